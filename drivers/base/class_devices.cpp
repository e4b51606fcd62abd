/* Classes made at run time and the simple class devices drivers create for
 * their device numbers (the nodes of terminals, memory devices, misc
 * devices): allocated records that free themselves on their last reference. */
#include "base.h"
#include <vemar/slab.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/fs.h>
#include <stdarg.h>

namespace {

void class_create_release(struct class_ *cls)
{
	kfree(cls);
}

void device_create_release(struct device *dev)
{
	kfree(dev);
}

struct device *next_class_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? container_of(n, struct device_private, knode_class)->device : nullptr;
}

struct device *device_create_groups_vargs(const struct class_ *cls, struct device *parent, dev_t devt,
					  void *drvdata, const struct attribute_group **groups,
					  const char *fmt, va_list args)
{
	if (IS_ERR_OR_NULL(cls))
		return (struct device *)ERR_PTR(-ENODEV);
	auto *dev = (struct device *)kzalloc(sizeof(struct device), GFP_KERNEL);
	if (!dev)
		return (struct device *)ERR_PTR(-ENOMEM);
	device_initialize(dev);
	dev->devt = devt;
	dev->class_ = cls;
	dev->parent = parent;
	dev->groups = groups;
	dev->release = device_create_release;
	dev_set_drvdata(dev, drvdata);
	int err = kobject_set_name_vargs(&dev->kobj, fmt, args);
	if (!err)
		err = device_add(dev);
	if (err) {
		put_device(dev);
		return (struct device *)ERR_PTR(err);
	}
	return dev;
}

} // namespace

struct class_ *__class_create(struct module *owner, const char *name, void *)
{
	auto *cls = (struct class_ *)kzalloc(sizeof(struct class_), GFP_KERNEL);
	if (!cls)
		return (struct class_ *)ERR_PTR(-ENOMEM);
	cls->name = name;
	cls->owner = owner;
	cls->class_release = class_create_release;
	int err = class_register(cls);
	if (err) {
		kfree(cls);
		return (struct class_ *)ERR_PTR(err);
	}
	return cls;
}

void class_destroy(struct class_ *cls)
{
	if (IS_ERR_OR_NULL(cls))
		return;
	class_unregister(cls);
}

int class_for_each_device(const struct class_ *cls, struct device *start, void *data,
			  int (*fn)(struct device *dev, void *data))
{
	if (!cls || !cls->p)
		return -EINVAL;
	struct klist_iter i;
	klist_iter_init_node(&cls->p->klist_devices, &i, start ? &start->p->knode_class : nullptr);
	int error = 0;
	struct device *dev;
	while (!error && (dev = next_class_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	return error;
}

struct device *class_find_device(const struct class_ *cls, struct device *start, const void *data,
				 int (*match)(struct device *dev, const void *data))
{
	if (!cls || !cls->p)
		return nullptr;
	struct klist_iter i;
	klist_iter_init_node(&cls->p->klist_devices, &i, start ? &start->p->knode_class : nullptr);
	struct device *dev;
	while ((dev = next_class_device(&i))) {
		if (match(dev, data)) {
			get_device(dev);
			break;
		}
	}
	klist_iter_exit(&i);
	return dev;
}

struct device *device_create(const struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
			     const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, nullptr, fmt, args);
	va_end(args);
	return dev;
}

struct device *device_create_with_groups(const struct class_ *cls, struct device *parent, dev_t devt,
					 void *drvdata, const struct attribute_group **groups,
					 const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, groups, fmt, args);
	va_end(args);
	return dev;
}

void device_destroy(const struct class_ *cls, dev_t devt)
{
	struct device *dev = class_find_device(cls, nullptr, &devt, device_match_devt);
	if (dev) {
		put_device(dev);
		device_unregister(dev);
	}
}
