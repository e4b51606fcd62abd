/* Classes: /sys/class/<name>, the class's device list and the glue
 * directories of its devices. */
#include "base.h"
#include <vemar/sysfs.h>
#include <vemar/slab.h>
#include <vemar/errno.h>

struct kset *class_kset;

namespace {
void class_release(struct kobject *kobj)
{
	struct subsys_private *cp = to_subsys_private(kobj);
	struct class_ *cls = (struct class_ *)cp->class_;
	if (cls->class_release)
		cls->class_release(cls);
	cls->p = nullptr;
	kfree(cp);
}

const struct kobj_ns_type_operations *class_child_ns_type(struct kobject *kobj)
{
	return to_subsys_private(kobj)->class_->ns_type;
}

const struct kobj_type class_ktype = {
	.release = class_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.child_ns_type = class_child_ns_type,
};

void klist_class_dev_get(struct klist_node *n)
{
	get_device(container_of(n, struct device_private, knode_class)->device);
}

void klist_class_dev_put(struct klist_node *n)
{
	put_device(container_of(n, struct device_private, knode_class)->device);
}
} // namespace

int class_register(struct class_ *cls)
{
	struct subsys_private *cp;
	int error;

	cp = (struct subsys_private *)kzalloc(sizeof(*cp), GFP_KERNEL);
	if (!cp)
		return -ENOMEM;
	klist_init(&cp->klist_devices, klist_class_dev_get, klist_class_dev_put);
	INIT_LIST_HEAD(&cp->interfaces);
	kset_init(&cp->glue_dirs);
	mutex_init(&cp->mutex);
	error = kobject_set_name(&cp->subsys.kobj, "%s", cls->name);
	if (error) {
		kfree(cp);
		return error;
	}
	if (!cls->dev_kobj)
		cls->dev_kobj = sysfs_dev_char_kobj;
	cp->subsys.kobj.kset = class_kset;
	cp->subsys.kobj.ktype = &class_ktype;
	cp->class_ = cls;
	cls->p = cp;
	error = kset_register(&cp->subsys);
	if (error) {
		kfree_const(cp->subsys.kobj.name);
		kfree(cp);
		cls->p = nullptr;
		return error;
	}
	error = sysfs_create_groups(&cp->subsys.kobj, cls->class_groups);
	if (error) {
		kobject_del(&cp->subsys.kobj);
		kfree_const(cp->subsys.kobj.name);
		kfree(cp);
		cls->p = nullptr;
	}
	return error;
}

void class_unregister(struct class_ *cls)
{
	sysfs_remove_groups(&cls->p->subsys.kobj, cls->class_groups);
	kset_unregister(&cls->p->subsys);
}

int classes_init(void)
{
	class_kset = kset_create_and_add("class", nullptr, nullptr);
	if (!class_kset)
		return -ENOMEM;
	return 0;
}
