/* The device core: a device's reference-counted life on its kobject, its
 * name and place under /sys/devices, its links into the bus and class
 * trees, its standard attributes and uevent environment, registration and
 * removal, and the device-prefixed log functions. */
#include "base.h"
#include <vemar/sysfs.h>
#include <vemar/fs.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/bug.h>
#include <vemar/of.h>
#include <vemar/fwnode.h>
#include <vemar/errno.h>
#include <vemar/user_namespace.h>

struct kset *devices_kset;
struct kobject *sysfs_dev_char_kobj;
struct kobject *sysfs_dev_block_kobj;

namespace {
struct kobject *dev_kobj;
struct kobject *virtual_dir;
DEFINE_MUTEX(gdp_mutex);

/* A glue directory: /sys/devices/.../<class name> holding the class
 * devices of one class under one parent. */
struct class_dir {
	struct kobject kobj;
	const struct class_ *class_;
};

void class_dir_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct class_dir, kobj));
}

const struct kobj_ns_type_operations *class_dir_child_ns_type(struct kobject *kobj)
{
	return container_of(kobj, struct class_dir, kobj)->class_->ns_type;
}

const struct kobj_type class_dir_ktype = {
	.release = class_dir_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.child_ns_type = class_dir_child_ns_type,
};

ssize_t dev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
	struct device *dev = kobj_to_dev(kobj);
	ssize_t ret = -EIO;

	if (dev_attr->show)
		ret = dev_attr->show(dev, dev_attr, buf);
	if (ret >= 4096)
		printk("dev_attr_show: %pS returned bad count\n", (void *)dev_attr->show);
	return ret;
}

ssize_t dev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
	struct device *dev = kobj_to_dev(kobj);
	return dev_attr->store ? dev_attr->store(dev, dev_attr, buf, count) : -EIO;
}

const struct sysfs_ops dev_sysfs_ops = {
	.show = dev_attr_show,
	.store = dev_attr_store,
};

void device_release(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	struct device_private *p = dev->p;

	devres_release_all(dev);
	dev->dma_range_map = nullptr;
	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->class_ && dev->class_->dev_release)
		dev->class_->dev_release(dev);
	else
		WARN(1, KERN_ERR "Device '%s' does not have a release() function, it is broken and must be fixed. See Documentation/core-api/kobject.rst.\n",
		     dev_name(dev));
	kfree(p);
}

const void *device_namespace(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	if (dev->class_ && dev->class_->ns_type && dev->class_->namespace_)
		return dev->class_->namespace_(dev);
	return nullptr;
}

void device_get_ownership(struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	struct device *dev = kobj_to_dev(kobj);
	if (dev->class_ && dev->class_->get_ownership)
		dev->class_->get_ownership(dev, uid, gid);
}

const struct kobj_type device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
	.namespace_ = device_namespace,
	.get_ownership = device_get_ownership,
};

int dev_uevent_filter(struct kset *, struct kobject *kobj)
{
	if (kobj->ktype == &device_ktype) {
		struct device *dev = kobj_to_dev(kobj);
		if (dev->bus)
			return 1;
		if (dev->class_)
			return 1;
	}
	return 0;
}

const char *dev_uevent_name(struct kset *, struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return nullptr;
}

int dev_uevent(struct kset *, struct kobject *kobj, struct kobj_uevent_env *env)
{
	struct device *dev = kobj_to_dev(kobj);
	int retval = 0;

	if (MAJOR(dev->devt)) {
		const char *tmp;
		const char *name;
		umode_t mode = 0;
		kuid_t uid = GLOBAL_ROOT_UID;
		kgid_t gid = GLOBAL_ROOT_GID;

		add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		name = device_get_devnode(dev, &mode, &uid, &gid, &tmp);
		if (name) {
			add_uevent_var(env, "DEVNAME=%s", name);
			if (mode)
				add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
			if (!uid_eq(uid, GLOBAL_ROOT_UID))
				add_uevent_var(env, "DEVUID=%u", from_kuid(&init_user_ns, uid));
			if (!gid_eq(gid, GLOBAL_ROOT_GID))
				add_uevent_var(env, "DEVGID=%u", from_kgid(&init_user_ns, gid));
			kfree(tmp);
		}
	}
	if (dev->type && dev->type->name)
		add_uevent_var(env, "DEVTYPE=%s", dev->type->name);
	if (dev->driver)
		add_uevent_var(env, "DRIVER=%s", dev->driver->name);
	if (dev->bus && dev->bus->uevent)
		retval = dev->bus->uevent(dev, env);
	if (dev->class_ && dev->class_->dev_uevent)
		retval = dev->class_->dev_uevent(dev, env);
	if (dev->type && dev->type->uevent)
		retval = dev->type->uevent(dev, env);
	return retval;
}

const struct kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

ssize_t uevent_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct kobject *top_kobj;
	struct kset *kset;
	struct kobj_uevent_env *env = nullptr;
	size_t count = 0;

	top_kobj = &dev->kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		goto out;
	kset = top_kobj->kset;
	if (!kset->uevent_ops || !kset->uevent_ops->uevent)
		goto out;
	if (kset->uevent_ops->filter && !kset->uevent_ops->filter(kset, &dev->kobj))
		goto out;
	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;
	if (kset->uevent_ops->uevent(kset, &dev->kobj, env))
		goto out;
	for (int i = 0; i < env->envp_idx; i++)
		count += (size_t)sysfs_emit_at(buf, (int)count, "%s\n", env->envp[i]);
out:
	kfree(env);
	return (ssize_t)count;
}

ssize_t uevent_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&dev->kobj, buf, count);
	if (rc) {
		dev_err(dev, "uevent: failed to send synthetic uevent\n");
		return rc;
	}
	return (ssize_t)count;
}
DEVICE_ATTR_RW(uevent);

ssize_t dev_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}
DEVICE_ATTR_RO(dev);

ssize_t removable_show(struct device *dev, struct device_attribute *, char *buf)
{
	const char *loc;
	switch (dev->removable) {
	case DEVICE_REMOVABLE:
		loc = "removable";
		break;
	case DEVICE_FIXED:
		loc = "fixed";
		break;
	default:
		loc = "unknown";
	}
	return sysfs_emit(buf, "%s\n", loc);
}
DEVICE_ATTR_RO(removable);

void klist_children_get(struct klist_node *n)
{
	get_device(to_device_private_parent(n)->device);
}

void klist_children_put(struct klist_node *n)
{
	put_device(to_device_private_parent(n)->device);
}

int device_private_init(struct device *dev)
{
	dev->p = (struct device_private *)kzalloc(sizeof(*dev->p), GFP_KERNEL);
	if (!dev->p)
		return -ENOMEM;
	dev->p->device = dev;
	klist_init(&dev->p->klist_children, klist_children_get, klist_children_put);
	INIT_LIST_HEAD(&dev->p->deferred_probe);
	return 0;
}

struct kobject *get_device_parent(struct device *dev, struct device *parent)
{
	if (dev->class_) {
		struct kobject *kobj = nullptr;
		struct kobject *parent_kobj;
		struct kobject *k;
		struct class_dir *dir;

		if (!parent) {
			mutex_lock(&gdp_mutex);
			if (!virtual_dir)
				virtual_dir = kobject_create_and_add("virtual", &devices_kset->kobj);
			mutex_unlock(&gdp_mutex);
			parent_kobj = virtual_dir;
		} else if (parent->class_ && !dev->class_->ns_type) {
			return &parent->kobj;
		} else {
			parent_kobj = &parent->kobj;
		}
		if (!parent_kobj)
			return (struct kobject *)ERR_PTR(-ENOMEM);

		mutex_lock(&gdp_mutex);
		struct kset *glue = &dev->class_->p->glue_dirs;
		spin_lock(&glue->list_lock);
		list_for_each_entry(k, &glue->list, entry)
			if (k->parent == parent_kobj) {
				kobj = kobject_get(k);
				break;
			}
		spin_unlock(&glue->list_lock);
		if (kobj) {
			mutex_unlock(&gdp_mutex);
			return kobj;
		}
		dir = (struct class_dir *)kzalloc(sizeof(*dir), GFP_KERNEL);
		if (!dir) {
			mutex_unlock(&gdp_mutex);
			return (struct kobject *)ERR_PTR(-ENOMEM);
		}
		dir->class_ = dev->class_;
		kobject_init(&dir->kobj, &class_dir_ktype);
		dir->kobj.kset = glue;
		int retval = kobject_add(&dir->kobj, parent_kobj, "%s", dev->class_->name);
		if (retval < 0) {
			mutex_unlock(&gdp_mutex);
			kobject_put(&dir->kobj);
			return (struct kobject *)ERR_PTR(retval);
		}
		mutex_unlock(&gdp_mutex);
		return &dir->kobj;
	}
	if (!parent && dev->bus && dev->bus->dev_root)
		return &dev->bus->dev_root->kobj;
	if (parent)
		return &parent->kobj;
	return nullptr;
}

bool live_in_glue_dir(struct kobject *kobj, struct device *dev)
{
	if (!kobj || !dev->class_ || kobj->kset != &dev->class_->p->glue_dirs)
		return false;
	return true;
}

void cleanup_glue_dir(struct device *dev, struct kobject *glue_dir)
{
	if (!live_in_glue_dir(glue_dir, dev))
		return;
	mutex_lock(&gdp_mutex);
	/* An empty glue directory leaves sysfs before its last reference
	 * goes, so that no lookup can find one being removed. */
	if (glue_dir->sd && !glue_dir->sd->dir.subdirs && !glue_dir->sd->dir.children.rb_node &&
	    kref_read(&glue_dir->kref) == 1)
		kobject_del(glue_dir);
	kobject_put(glue_dir);
	mutex_unlock(&gdp_mutex);
}

int device_add_class_symlinks(struct device *dev)
{
	struct device_node *of_node = dev->of_node;
	int error;

	/* The "of_node" link needs the tree's own sysfs view, which is not
	 * built. */
	(void)of_node;
	if (!dev->class_)
		return 0;
	error = sysfs_create_link(&dev->kobj, &dev->class_->p->subsys.kobj, "subsystem");
	if (error)
		return error;
	if (dev->parent) {
		error = sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error)
			goto out_subsys;
	}
	error = sysfs_create_link(&dev->class_->p->subsys.kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_device;
	return 0;
out_device:
	sysfs_remove_link(&dev->kobj, "device");
out_subsys:
	sysfs_remove_link(&dev->kobj, "subsystem");
	return error;
}

void device_remove_class_symlinks(struct device *dev)
{
	if (!dev->class_)
		return;
	if (dev->parent)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_delete_link(&dev->class_->p->subsys.kobj, &dev->kobj, dev_name(dev));
}

int device_add_attrs(struct device *dev)
{
	const struct class_ *cls = dev->class_;
	const struct device_type *type = dev->type;
	int error;

	if (cls) {
		error = device_add_groups(dev, cls->dev_groups);
		if (error)
			return error;
	}
	if (type) {
		error = device_add_groups(dev, type->groups);
		if (error)
			goto err_remove_class_groups;
	}
	error = device_add_groups(dev, dev->groups);
	if (error)
		goto err_remove_type_groups;
	if (fw_devlink_waits() && dev->fwnode) {
		error = device_create_file(dev, &dev_attr_waiting_for_supplier);
		if (error)
			goto err_remove_dev_groups;
	}
	if (dev->removable != DEVICE_REMOVABLE_NOT_SUPPORTED) {
		error = device_create_file(dev, &dev_attr_removable);
		if (error)
			goto err_remove_dev_waiting;
	}
	return 0;

err_remove_dev_waiting:
	device_remove_file(dev, &dev_attr_waiting_for_supplier);
err_remove_dev_groups:
	device_remove_groups(dev, dev->groups);
err_remove_type_groups:
	if (type)
		device_remove_groups(dev, type->groups);
err_remove_class_groups:
	if (cls)
		device_remove_groups(dev, cls->dev_groups);
	return error;
}

void device_remove_attrs(struct device *dev)
{
	device_remove_file(dev, &dev_attr_removable);
	device_remove_file(dev, &dev_attr_waiting_for_supplier);
	device_remove_groups(dev, dev->groups);
	if (dev->type)
		device_remove_groups(dev, dev->type->groups);
	if (dev->class_)
		device_remove_groups(dev, dev->class_->dev_groups);
}

struct kobject *device_to_dev_kobj(struct device *dev)
{
	if (dev->class_)
		return dev->class_->dev_kobj;
	return sysfs_dev_char_kobj;
}

int device_create_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	char devt_str[15];
	if (!kobj)
		return 0;
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	return sysfs_create_link(kobj, &dev->kobj, devt_str);
}

void device_remove_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	char devt_str[15];
	if (kobj) {
		snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
		sysfs_remove_link(kobj, devt_str);
	}
}

struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? to_device_private_parent(n)->device : nullptr;
}

struct device *prev_device(struct klist_iter *i)
{
	struct klist_node *n = klist_prev(i);
	return n ? to_device_private_parent(n)->device : nullptr;
}

/* Compares as sysfs does: one trailing newline of a is ignored. */
bool sysfs_streq_name(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	if (*a == *b)
		return true;
	return *a == '\n' && a[1] == '\0' && *b == '\0';
}

int match_name(struct device *dev, void *data)
{
	return sysfs_streq_name((const char *)data, dev_name(dev));
}
} // namespace

void device_initialize(struct device *dev)
{
	dev->kobj.kset = devices_kset;
	kobject_init(&dev->kobj, &device_ktype);
	INIT_LIST_HEAD(&dev->dma_pools);
	mutex_init(&dev->mutex);
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
	set_dev_node(dev, -1);
	INIT_LIST_HEAD(&dev->links.consumers);
	INIT_LIST_HEAD(&dev->links.suppliers);
	INIT_LIST_HEAD(&dev->links.defer_sync);
	dev->links.status = DL_DEV_NO_DRIVER;
	dev->dma_coherent = false;
}

const char *device_get_devnode(struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid, const char **tmp)
{
	*tmp = nullptr;
	if (dev->type && dev->type->devnode)
		*tmp = dev->type->devnode(dev, mode, uid, gid);
	if (*tmp)
		return *tmp;
	if (dev->class_ && dev->class_->devnode)
		*tmp = dev->class_->devnode(dev, mode);
	if (*tmp)
		return *tmp;
	const char *name = dev_name(dev);
	if (!strchr(name, '!'))
		return name;
	char *s = kstrdup(name, GFP_KERNEL);
	if (!s)
		return nullptr;
	for (char *c = s; *c; c++)
		if (*c == '!')
			*c = '/';
	*tmp = s;
	return s;
}

int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	int err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	return err;
}

int device_add(struct device *dev)
{
	struct device *parent;
	struct kobject *kobj;
	int error = -EINVAL;
	struct kobject *glue_dir = nullptr;

	dev = get_device(dev);
	if (!dev)
		goto done;
	if (!dev->p) {
		error = device_private_init(dev);
		if (error)
			goto done;
	}
	error = 0;
	if (dev->init_name) {
		error = dev_set_name(dev, "%s", dev->init_name);
		dev->init_name = nullptr;
	} else if (dev->bus && dev->bus->dev_name) {
		error = dev_set_name(dev, "%s%u", dev->bus->dev_name, dev->id);
	}
	if (!dev_name(dev)) {
		error = -EINVAL;
		goto name_error;
	}
	if (error)
		goto name_error;

	parent = get_device(dev->parent);
	kobj = get_device_parent(dev, parent);
	if (IS_ERR(kobj)) {
		error = (int)PTR_ERR(kobj);
		goto parent_error;
	}
	if (kobj)
		dev->kobj.parent = kobj;
	if (parent && (dev_to_node(dev) == -1))
		set_dev_node(dev, dev_to_node(parent));

	error = kobject_add(&dev->kobj, dev->kobj.parent, nullptr);
	if (error) {
		glue_dir = kobj;
		goto Error;
	}

	error = device_create_file(dev, &dev_attr_uevent);
	if (error)
		goto attrError;
	error = device_add_class_symlinks(dev);
	if (error)
		goto SymlinkError;
	error = device_add_attrs(dev);
	if (error)
		goto AttrsError;
	error = bus_add_device(dev);
	if (error)
		goto BusError;

	if (MAJOR(dev->devt)) {
		error = device_create_file(dev, &dev_attr_dev);
		if (error)
			goto DevAttrError;
		error = device_create_sys_dev_entry(dev);
		if (error)
			goto SysEntryError;
		devtmpfs_create_node(dev);
	}

	bus_notify(dev, BUS_NOTIFY_ADD_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_ADD);

	/* The first device made for a firmware node owns it, and the
	 * dependencies recorded for the node become device links. */
	if (dev->fwnode && !dev->fwnode->dev) {
		dev->fwnode->dev = dev;
		fw_devlink_link_device(dev);
	}

	bus_probe_device(dev);

	/* All drivers are there and none matched: consumers waiting for
	 * this device would wait for ever. */
	if (dev->fwnode && fw_devlink_drivers_registered() && !dev->can_match)
		fw_devlink_unblock_consumers(dev);

	if (parent)
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);
	if (dev->class_) {
		mutex_lock(&dev->class_->p->mutex);
		klist_add_tail(&dev->p->knode_class, &dev->class_->p->klist_devices);
		mutex_unlock(&dev->class_->p->mutex);
	}
done:
	put_device(dev);
	return error;

SysEntryError:
	if (MAJOR(dev->devt))
		device_remove_file(dev, &dev_attr_dev);
DevAttrError:
	bus_remove_device(dev);
BusError:
	device_remove_attrs(dev);
AttrsError:
	device_remove_class_symlinks(dev);
SymlinkError:
	device_remove_file(dev, &dev_attr_uevent);
attrError:
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = dev->kobj.parent;
	kobject_del(&dev->kobj);
Error:
	cleanup_glue_dir(dev, glue_dir);
parent_error:
	put_device(parent);
name_error:
	kfree(dev->p);
	dev->p = nullptr;
	goto done;
}

int device_register(struct device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

struct device *get_device(struct device *dev)
{
	return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr;
}

void put_device(struct device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}

bool kill_device(struct device *dev)
{
	if (dev->p->dead)
		return false;
	dev->p->dead = true;
	return true;
}

void device_del(struct device *dev)
{
	struct device *parent = dev->parent;
	struct kobject *glue_dir = nullptr;

	device_lock(dev);
	kill_device(dev);
	if (dev->fwnode && dev->fwnode->dev == dev)
		dev->fwnode->dev = nullptr;
	device_unlock(dev);

	bus_notify(dev, BUS_NOTIFY_DEL_DEVICE);
	if (parent)
		klist_del(&dev->p->knode_parent);
	if (MAJOR(dev->devt)) {
		devtmpfs_delete_node(dev);
		device_remove_sys_dev_entry(dev);
		device_remove_file(dev, &dev_attr_dev);
	}
	if (dev->class_) {
		device_remove_class_symlinks(dev);
		mutex_lock(&dev->class_->p->mutex);
		klist_del(&dev->p->knode_class);
		mutex_unlock(&dev->class_->p->mutex);
	}
	device_remove_file(dev, &dev_attr_uevent);
	device_remove_attrs(dev);
	bus_remove_device(dev);
	driver_deferred_probe_del(dev);
	device_links_purge(dev);
	bus_notify(dev, BUS_NOTIFY_REMOVED_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = dev->kobj.parent;
	kobject_del(&dev->kobj);
	cleanup_glue_dir(dev, glue_dir);
	put_device(parent);
}

void device_unregister(struct device *dev)
{
	device_del(dev);
	put_device(dev);
}

const char *dev_driver_string(const struct device *dev)
{
	struct device_driver *drv = READ_ONCE(dev->driver);
	return drv ? drv->name : dev->bus ? dev->bus->name : dev->class_ ? dev->class_->name : "";
}

int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	int error = 0;
	if (dev) {
		WARN(((attr->attr.mode & 0444) && !attr->show), "Attribute %s: read permission without 'show'\n",
		     attr->attr.name);
		WARN(((attr->attr.mode & 0222) && !attr->store), "Attribute %s: write permission without 'store'\n",
		     attr->attr.name);
		error = sysfs_create_file(&dev->kobj, &attr->attr);
	}
	return error;
}

void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}

int device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	return sysfs_create_groups(&dev->kobj, groups);
}

void device_remove_groups(struct device *dev, const struct attribute_group **groups)
{
	sysfs_remove_groups(&dev->kobj, groups);
}

int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;
	int error = 0;

	if (!parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while (!error && (child = next_device(&i)))
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}

int device_for_each_child_reverse(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;
	int error = 0;

	if (!parent->p)
		return 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while ((child = prev_device(&i)) && !error)
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}

struct device *device_find_child(struct device *parent, void *data, int (*match)(struct device *dev, void *data))
{
	struct klist_iter i;
	struct device *child;

	if (!parent || !parent->p)
		return nullptr;
	klist_iter_init(&parent->p->klist_children, &i);
	while ((child = next_device(&i)))
		if (match(child, data) && get_device(child))
			break;
	klist_iter_exit(&i);
	return child;
}

struct device *device_find_child_by_name(struct device *parent, const char *name)
{
	return device_find_child(parent, (void *)name, match_name);
}

int device_match_name(struct device *dev, const void *name)
{
	return sysfs_streq_name((const char *)name, dev_name(dev));
}

int device_match_of_node(struct device *dev, const void *np)
{
	return dev->of_node == np;
}

int device_match_fwnode(struct device *dev, const void *fwnode)
{
	return dev->fwnode == fwnode;
}

int device_match_devt(struct device *dev, const void *pdevt)
{
	return dev->devt == *(const u32 *)pdevt;
}

int device_match_any(struct device *, const void *)
{
	return 1;
}

void device_set_node(struct device *dev, struct fwnode_handle *fwnode)
{
	dev->fwnode = fwnode;
	dev->of_node = to_of_node(fwnode);
}

void device_set_of_node_from_dev(struct device *dev, const struct device *dev2)
{
	of_node_put(dev->of_node);
	dev->of_node = of_node_get(dev2->of_node);
	dev->fwnode = dev2->of_node ? &dev2->of_node->fwnode : nullptr;
	dev->of_node_reused = true;
}

int dev_err_probe(const struct device *dev, int err, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (err != -EPROBE_DEFER)
		dev_err(dev, "error %pe: %pV", ERR_PTR(err), &vaf);
	else
		device_set_deferred_probe_reason(dev, &vaf);
	va_end(args);
	return err;
}

namespace {
void __dev_printk(const char *level, const struct device *dev, struct va_format *vaf)
{
	if (dev)
		printk("%s%s %s: %pV", level, dev_driver_string(dev), dev_name(dev), vaf);
	else
		printk("%s(NULL device *): %pV", level, vaf);
}
} // namespace

void _dev_printk(const char *level, const struct device *dev, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;
	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	__dev_printk(level, dev, &vaf);
	va_end(args);
}

#define define_dev_printk_level(func, kern_level)                    \
	void func(const struct device *dev, const char *fmt, ...)    \
	{                                                            \
		struct va_format vaf;                                \
		va_list args;                                        \
		va_start(args, fmt);                                 \
		vaf.fmt = fmt;                                       \
		vaf.va = &args;                                      \
		__dev_printk(kern_level, dev, &vaf);                 \
		va_end(args);                                        \
	}

define_dev_printk_level(_dev_emerg, KERN_EMERG)
define_dev_printk_level(_dev_alert, KERN_ALERT)
define_dev_printk_level(_dev_crit, KERN_CRIT)
define_dev_printk_level(_dev_err, KERN_ERR)
define_dev_printk_level(_dev_warn, KERN_WARNING)
define_dev_printk_level(_dev_notice, KERN_NOTICE)
define_dev_printk_level(_dev_info, KERN_INFO)

int devices_init(void)
{
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (!devices_kset)
		return -ENOMEM;
	dev_kobj = kobject_create_and_add("dev", nullptr);
	if (!dev_kobj)
		goto dev_kobj_err;
	sysfs_dev_block_kobj = kobject_create_and_add("block", dev_kobj);
	if (!sysfs_dev_block_kobj)
		goto block_kobj_err;
	sysfs_dev_char_kobj = kobject_create_and_add("char", dev_kobj);
	if (!sysfs_dev_char_kobj)
		goto char_kobj_err;
	return 0;

char_kobj_err:
	kobject_put(sysfs_dev_block_kobj);
block_kobj_err:
	kobject_put(dev_kobj);
dev_kobj_err:
	kset_unregister(devices_kset);
	return -ENOMEM;
}
