/* Buses and drivers: /sys/bus/<bus> with its "devices" and "drivers"
 * sets, the bus's device and driver lists, driver registration, and the
 * bus and driver attribute files. */
#include "base.h"
#include <vemar/sysfs.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

struct kset *bus_kset;
struct kset *system_kset;

namespace {
struct subsys_private *bus_to_subsys(const struct bus_type *bus)
{
	return bus ? bus->p : nullptr;
}

ssize_t drv_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	struct driver_private *drv_priv = to_driver(kobj);
	return drv_attr->show ? drv_attr->show(drv_priv->driver, buf) : -EIO;
}

ssize_t drv_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	struct driver_private *drv_priv = to_driver(kobj);
	return drv_attr->store ? drv_attr->store(drv_priv->driver, buf, count) : -EIO;
}

const struct sysfs_ops driver_sysfs_ops = {
	.show = drv_attr_show,
	.store = drv_attr_store,
};

void driver_release(struct kobject *kobj)
{
	kfree(to_driver(kobj));
}

const struct kobj_type driver_ktype = {
	.release = driver_release,
	.sysfs_ops = &driver_sysfs_ops,
};

ssize_t bus_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	struct subsys_private *subsys_priv = to_subsys_private(kobj);
	return bus_attr->show ? bus_attr->show(subsys_priv->bus, buf) : -EIO;
}

ssize_t bus_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	struct subsys_private *subsys_priv = to_subsys_private(kobj);
	return bus_attr->store ? bus_attr->store(subsys_priv->bus, buf, count) : -EIO;
}

const struct sysfs_ops bus_sysfs_ops = {
	.show = bus_attr_show,
	.store = bus_attr_store,
};

void bus_release(struct kobject *kobj)
{
	struct subsys_private *priv = to_subsys_private(kobj);
	struct bus_type *bus = (struct bus_type *)priv->bus;
	kfree(priv);
	bus->p = nullptr;
}

const struct kobj_type bus_ktype = {
	.release = bus_release,
	.sysfs_ops = &bus_sysfs_ops,
};

int bus_uevent_filter(struct kset *, struct kobject *kobj)
{
	return kobj->ktype == &bus_ktype;
}

const struct kset_uevent_ops bus_uevent_ops = {
	.filter = bus_uevent_filter,
};

struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? to_device_private_bus(n)->device : nullptr;
}

struct device_driver *next_driver(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? container_of(n, struct driver_private, knode_bus)->driver : nullptr;
}

void klist_devices_get(struct klist_node *n)
{
	get_device(to_device_private_bus(n)->device);
}

void klist_devices_put(struct klist_node *n)
{
	put_device(to_device_private_bus(n)->device);
}

ssize_t unbind_store(struct device_driver *drv, const char *buf, size_t count)
{
	struct device *dev = bus_find_device(drv->bus, nullptr, buf, device_match_name);
	int err = -ENODEV;
	if (dev && dev->driver == drv) {
		device_driver_detach(dev);
		err = (int)count;
	}
	put_device(dev);
	return err;
}
struct driver_attribute driver_attr_unbind = __ATTR_WO(unbind);

ssize_t bind_store(struct device_driver *drv, const char *buf, size_t count)
{
	struct device *dev = bus_find_device(drv->bus, nullptr, buf, device_match_name);
	int err = -ENODEV;
	if (dev && driver_match_device(drv, dev)) {
		err = device_driver_attach(drv, dev);
		if (!err)
			err = (int)count;
	}
	put_device(dev);
	return err;
}
struct driver_attribute driver_attr_bind = __ATTR_WO(bind);

ssize_t drivers_autoprobe_show(const struct bus_type *bus, char *buf)
{
	return sysfs_emit(buf, "%d\n", bus->p->drivers_autoprobe);
}

ssize_t drivers_autoprobe_store(const struct bus_type *bus, const char *buf, size_t count)
{
	bus->p->drivers_autoprobe = buf[0] == '0' ? 0 : 1;
	return (ssize_t)count;
}
struct bus_attribute bus_attr_drivers_autoprobe = __ATTR_RW(drivers_autoprobe);

ssize_t drivers_probe_store(const struct bus_type *bus, const char *buf, size_t count)
{
	struct device *dev = bus_find_device(bus, nullptr, buf, device_match_name);
	int err = -EINVAL;
	if (!dev)
		return -ENODEV;
	if (dev->driver || device_attach(dev) >= 0)
		err = (int)count;
	put_device(dev);
	return err;
}
struct bus_attribute bus_attr_drivers_probe = __ATTR_WO(drivers_probe);

ssize_t bus_uevent_store(const struct bus_type *bus, const char *buf, size_t count)
{
	int ret = kobject_synth_uevent(&bus->p->subsys.kobj, buf, count);
	return ret ? ret : (ssize_t)count;
}
struct bus_attribute bus_attr_uevent = { .attr = { .name = "uevent", .mode = 0200 }, .show = nullptr, .store = bus_uevent_store };

ssize_t driver_uevent_store(struct device_driver *drv, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&drv->p->kobj, buf, count);
	return rc ? rc : (ssize_t)count;
}
struct driver_attribute driver_attr_uevent = { .attr = { .name = "uevent", .mode = 0200 }, .show = nullptr, .store = driver_uevent_store };

int add_bind_files(struct device_driver *drv)
{
	int ret = driver_create_file(drv, &driver_attr_unbind);
	if (ret == 0) {
		ret = driver_create_file(drv, &driver_attr_bind);
		if (ret)
			driver_remove_file(drv, &driver_attr_unbind);
	}
	return ret;
}

void remove_bind_files(struct device_driver *drv)
{
	driver_remove_file(drv, &driver_attr_bind);
	driver_remove_file(drv, &driver_attr_unbind);
}
} // namespace

void bus_notify(struct device *dev, unsigned long action)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	if (sp)
		blocking_notifier_call_chain(&sp->bus_notifier, action, dev);
}

int bus_create_file(const struct bus_type *bus, struct bus_attribute *attr)
{
	return sysfs_create_file(&bus->p->subsys.kobj, &attr->attr);
}

void bus_remove_file(const struct bus_type *bus, struct bus_attribute *attr)
{
	sysfs_remove_file(&bus->p->subsys.kobj, &attr->attr);
}

int driver_create_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (!drv)
		return -EINVAL;
	return sysfs_create_file(&drv->p->kobj, &attr->attr);
}

void driver_remove_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (drv)
		sysfs_remove_file(&drv->p->kobj, &attr->attr);
}

int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	return sysfs_create_groups(&drv->p->kobj, groups);
}

void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	sysfs_remove_groups(&drv->p->kobj, groups);
}

int bus_for_each_dev(const struct bus_type *bus, struct device *start, void *data,
		     int (*fn)(struct device *, void *))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct klist_iter i;
	struct device *dev;
	int error = 0;

	if (!sp)
		return -EINVAL;
	klist_iter_init_node(&sp->klist_devices, &i, (start ? &start->p->knode_bus : nullptr));
	while (!error && (dev = next_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	return error;
}

struct device *bus_find_device(const struct bus_type *bus, struct device *start, const void *data,
			       int (*match)(struct device *dev, const void *data))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct klist_iter i;
	struct device *dev;

	if (!sp)
		return nullptr;
	klist_iter_init_node(&sp->klist_devices, &i, (start ? &start->p->knode_bus : nullptr));
	while ((dev = next_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	return dev;
}

int bus_for_each_drv(const struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *, void *))
{
	struct subsys_private *sp = bus_to_subsys(bus);
	struct klist_iter i;
	struct device_driver *drv;
	int error = 0;

	if (!sp)
		return -EINVAL;
	klist_iter_init_node(&sp->klist_drivers, &i, start ? &start->p->knode_bus : nullptr);
	while ((drv = next_driver(&i)) && !error)
		error = fn(drv, data);
	klist_iter_exit(&i);
	return error;
}

int bus_add_device(struct device *dev)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	int error;

	if (!sp)
		return 0;
	error = device_add_groups(dev, sp->bus->dev_groups);
	if (error)
		return error;
	error = sysfs_create_link(&sp->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_groups;
	error = sysfs_create_link(&dev->kobj, &sp->subsys.kobj, "subsystem");
	if (error)
		goto out_subsys;
	klist_add_tail(&dev->p->knode_bus, &sp->klist_devices);
	return 0;

out_subsys:
	sysfs_remove_link(&sp->devices_kset->kobj, dev_name(dev));
out_groups:
	device_remove_groups(dev, sp->bus->dev_groups);
	return error;
}

void bus_probe_device(struct device *dev)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	if (!sp)
		return;
	if (sp->drivers_autoprobe)
		device_initial_probe(dev);
}

void bus_remove_device(struct device *dev)
{
	struct subsys_private *sp = bus_to_subsys(dev->bus);
	if (!sp)
		return;
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&sp->devices_kset->kobj, dev_name(dev));
	device_remove_groups(dev, dev->bus->dev_groups);
	if (klist_node_attached(&dev->p->knode_bus))
		klist_del(&dev->p->knode_bus);
	device_release_driver(dev);
}

int bus_add_driver(struct device_driver *drv)
{
	struct subsys_private *sp = bus_to_subsys(drv->bus);
	struct driver_private *priv;
	int error = 0;

	if (!sp)
		return -EINVAL;
	priv = (struct driver_private *)kzalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = sp->drivers_kset;
	error = kobject_init_and_add(&priv->kobj, &driver_ktype, nullptr, "%s", drv->name);
	if (error)
		goto out_put_kobj;

	klist_add_tail(&priv->knode_bus, &sp->klist_drivers);
	if (sp->drivers_autoprobe) {
		error = driver_attach(drv);
		if (error)
			goto out_del_list;
	}
	error = driver_create_file(drv, &driver_attr_uevent);
	if (error)
		pr_err("%s: uevent attr (%s) failed\n", __func__, drv->name);
	error = driver_add_groups(drv, sp->bus->drv_groups);
	if (error)
		pr_err("%s: driver_add_groups(%s) failed\n", __func__, drv->name);
	if (!drv->suppress_bind_attrs) {
		error = add_bind_files(drv);
		if (error)
			pr_err("%s: add_bind_files(%s) failed\n", __func__, drv->name);
	}
	return 0;

out_del_list:
	klist_del(&priv->knode_bus);
out_put_kobj:
	kobject_put(&priv->kobj);
	drv->p = nullptr;
	return error;
}

void bus_remove_driver(struct device_driver *drv)
{
	if (!drv->bus)
		return;
	if (!drv->suppress_bind_attrs)
		remove_bind_files(drv);
	driver_remove_groups(drv, drv->bus->drv_groups);
	driver_remove_file(drv, &driver_attr_uevent);
	klist_remove(&drv->p->knode_bus);
	driver_detach(drv);
	kobject_put(&drv->p->kobj);
	drv->p = nullptr;
}

int bus_rescan_devices(const struct bus_type *bus)
{
	return bus_for_each_dev(bus, nullptr, nullptr, [](struct device *dev, void *) -> int {
		int ret = 0;
		if (!dev->driver) {
			ret = device_attach(dev);
			if (ret > 0)
				ret = 0;
		}
		return ret < 0 ? ret : 0;
	});
}

int bus_register_notifier(const struct bus_type *bus, struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&bus->p->bus_notifier, nb);
}

int bus_unregister_notifier(const struct bus_type *bus, struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&bus->p->bus_notifier, nb);
}

int bus_register(const struct bus_type *cbus)
{
	struct bus_type *bus = (struct bus_type *)cbus;
	struct subsys_private *priv;
	int retval;

	priv = (struct subsys_private *)kzalloc(sizeof(*priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	priv->bus = bus;
	bus->p = priv;
	BLOCKING_INIT_NOTIFIER_HEAD(&priv->bus_notifier);

	retval = kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	if (retval)
		goto out;
	priv->subsys.kobj.kset = bus_kset;
	priv->subsys.kobj.ktype = &bus_ktype;
	priv->drivers_autoprobe = 1;
	retval = kset_register(&priv->subsys);
	if (retval)
		goto out;

	retval = bus_create_file(bus, &bus_attr_uevent);
	if (retval)
		goto bus_uevent_fail;
	priv->devices_kset = kset_create_and_add("devices", nullptr, &priv->subsys.kobj);
	if (!priv->devices_kset) {
		retval = -ENOMEM;
		goto bus_devices_fail;
	}
	priv->drivers_kset = kset_create_and_add("drivers", nullptr, &priv->subsys.kobj);
	if (!priv->drivers_kset) {
		retval = -ENOMEM;
		goto bus_drivers_fail;
	}
	INIT_LIST_HEAD(&priv->interfaces);
	mutex_init(&priv->mutex);
	klist_init(&priv->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&priv->klist_drivers, nullptr, nullptr);

	retval = bus_create_file(bus, &bus_attr_drivers_probe);
	if (retval)
		goto bus_probe_files_fail;
	retval = bus_create_file(bus, &bus_attr_drivers_autoprobe);
	if (retval)
		goto bus_autoprobe_fail;
	retval = sysfs_create_groups(&priv->subsys.kobj, bus->bus_groups);
	if (retval)
		goto bus_groups_fail;
	return 0;

bus_groups_fail:
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
bus_autoprobe_fail:
	bus_remove_file(bus, &bus_attr_drivers_probe);
bus_probe_files_fail:
	kset_unregister(priv->drivers_kset);
bus_drivers_fail:
	kset_unregister(priv->devices_kset);
bus_devices_fail:
	bus_remove_file(bus, &bus_attr_uevent);
bus_uevent_fail:
	kset_unregister(&priv->subsys);
	return retval;
out:
	kfree(priv);
	bus->p = nullptr;
	return retval;
}

void bus_unregister(const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	if (!sp)
		return;
	if (bus->dev_root)
		device_unregister(bus->dev_root);
	sysfs_remove_groups(&sp->subsys.kobj, bus->bus_groups);
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
	kset_unregister(sp->drivers_kset);
	kset_unregister(sp->devices_kset);
	bus_remove_file(bus, &bus_attr_uevent);
	kset_unregister(&sp->subsys);
}

struct device_driver *driver_find(const char *name, const struct bus_type *bus)
{
	struct subsys_private *sp = bus_to_subsys(bus);
	if (!sp)
		return nullptr;
	struct kobject *k = kset_find_obj(sp->drivers_kset, name);
	if (!k)
		return nullptr;
	/* The driver stays registered while its caller uses it. */
	kobject_put(k);
	return to_driver(k)->driver;
}

int driver_register(struct device_driver *drv)
{
	int ret;
	struct device_driver *other;

	if (!bus_to_subsys(drv->bus)) {
		pr_err("Driver '%s' was unable to register with bus_type '%s' because the bus was not initialized.\n",
		       drv->name, drv->bus->name);
		return -EINVAL;
	}
	if ((drv->bus->probe && drv->probe) || (drv->bus->remove && drv->remove) ||
	    (drv->bus->shutdown && drv->shutdown))
		pr_warn("Driver '%s' needs updating - please use bus_type methods\n", drv->name);

	other = driver_find(drv->name, drv->bus);
	if (other) {
		pr_err("Error: Driver '%s' is already registered, aborting...\n", drv->name);
		return -EBUSY;
	}
	ret = bus_add_driver(drv);
	if (ret)
		return ret;
	ret = driver_add_groups(drv, drv->groups);
	if (ret) {
		bus_remove_driver(drv);
		return ret;
	}
	kobject_uevent(&drv->p->kobj, KOBJ_ADD);
	return ret;
}

void driver_unregister(struct device_driver *drv)
{
	if (!drv || !drv->p) {
		WARN(1, "Unexpected driver unregister!\n");
		return;
	}
	driver_remove_groups(drv, drv->groups);
	bus_remove_driver(drv);
}

int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
			   int (*fn)(struct device *, void *))
{
	struct klist_iter i;
	struct device *dev;
	int error = 0;

	if (!drv)
		return -EINVAL;
	klist_iter_init_node(&drv->p->klist_devices, &i, start ? &start->p->knode_driver : nullptr);
	while (!error) {
		struct klist_node *n = klist_next(&i);
		if (!n)
			break;
		dev = to_device_private_driver(n)->device;
		error = fn(dev, data);
	}
	klist_iter_exit(&i);
	return error;
}

int buses_init(void)
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	if (!bus_kset)
		return -ENOMEM;
	system_kset = kset_create_and_add("system", nullptr, &devices_kset->kobj);
	if (!system_kset)
		return -ENOMEM;
	return 0;
}
