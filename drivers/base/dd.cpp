/* Probing and binding: matching devices with the drivers of their bus,
 * the probe with its full undo on failure, deferred probing retried after
 * every successful bind, and unbinding. */
#include "base.h"
#include <vemar/sysfs.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/workqueue.h>
#include <vemar/wait.h>
#include <vemar/init.h>
#include <vemar/async.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {
DEFINE_MUTEX(deferred_probe_mutex);
LIST_HEAD(deferred_probe_pending_list);
LIST_HEAD(deferred_probe_active_list);
atomic_t deferred_trigger_count = ATOMIC_INIT(0);
bool driver_deferred_probe_enable;
bool initcalls_done;
bool defer_all_probes;
atomic_t probe_count = ATOMIC_INIT(0);
DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);

void deferred_probe_work_func(struct work_item *)
{
	struct device *dev;
	struct device_private *priv;

	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&deferred_probe_active_list)) {
		priv = list_first_entry(&deferred_probe_active_list, struct device_private, deferred_probe);
		dev = priv->device;
		list_del_init(&priv->deferred_probe);
		get_device(dev);
		kfree(dev->p->deferred_probe_reason);
		dev->p->deferred_probe_reason = nullptr;
		mutex_unlock(&deferred_probe_mutex);
		bus_probe_device(dev);
		mutex_lock(&deferred_probe_mutex);
		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}
DECLARE_WORK(deferred_probe_work, deferred_probe_work_func);

int driver_sysfs_add(struct device *dev)
{
	int ret;

	bus_notify(dev, BUS_NOTIFY_BIND_DRIVER);
	ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret)
		goto fail;
	ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
	if (ret)
		goto rm_dev;
	return 0;
rm_dev:
	sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
fail:
	return ret;
}

void driver_sysfs_remove(struct device *dev)
{
	struct device_driver *drv = dev->driver;
	if (drv) {
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
		sysfs_remove_link(&dev->kobj, "driver");
	}
}

void driver_bound(struct device *dev)
{
	if (device_is_bound(dev)) {
		pr_warn("%s: device %s already bound\n", __func__, kobject_name(&dev->kobj));
		return;
	}
	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
	device_links_driver_bound(dev);
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();
	bus_notify(dev, BUS_NOTIFY_BOUND_DRIVER);
	kobject_uevent(&dev->kobj, KOBJ_BIND);
}

void device_unbind_cleanup(struct device *dev)
{
	dev->links.status = DL_DEV_NO_DRIVER;
	devres_release_all(dev);
	dev->dma_range_map = nullptr;
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
}

void device_remove(struct device *dev)
{
	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (dev->driver->remove)
		dev->driver->remove(dev);
}

int call_driver_probe(struct device *dev, struct device_driver *drv)
{
	int ret = 0;

	if (dev->bus->probe)
		ret = dev->bus->probe(dev);
	else if (drv->probe)
		ret = drv->probe(dev);

	switch (ret) {
	case 0:
		break;
	case -EPROBE_DEFER:
	case -ENODEV:
	case -ENXIO:
		break;
	default:
		pr_warn("%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
		break;
	}
	return ret;
}

int really_probe(struct device *dev, struct device_driver *drv)
{
	int ret;

	if (!list_empty(&dev->devres_head)) {
		dev_crit(dev, "Resources present before probing\n");
		return -EBUSY;
	}
	dev->driver = drv;

	if (dev->bus->dma_configure) {
		ret = dev->bus->dma_configure(dev);
		if (ret)
			goto pinctrl_bind_failed;
	}
	ret = driver_sysfs_add(dev);
	if (ret) {
		pr_err("%s: driver_sysfs_add(%s) failed\n", __func__, dev_name(dev));
		goto sysfs_failed;
	}
	ret = call_driver_probe(dev, drv);
	if (ret) {
		/* Probe errors travel as positive values, apart from the
		 * core's own. */
		ret = -ret;
		goto probe_failed;
	}
	ret = device_add_groups(dev, drv->dev_groups);
	if (ret) {
		dev_err(dev, "device_add_groups() failed\n");
		goto dev_groups_failed;
	}
	driver_bound(dev);
	return 0;

dev_groups_failed:
	device_remove(dev);
probe_failed:
	driver_sysfs_remove(dev);
sysfs_failed:
	bus_notify(dev, BUS_NOTIFY_DRIVER_NOT_BOUND);
pinctrl_bind_failed:
	device_links_no_driver(dev);
	device_unbind_cleanup(dev);
	return ret;
}

int __driver_probe_device(struct device_driver *drv, struct device *dev)
{
	if (dev->p->dead || !device_is_registered(dev))
		return -ENODEV;
	if (dev->driver)
		return -EBUSY;
	dev->can_match = true;
	if (defer_all_probes)
		return -EPROBE_DEFER;
	int ret = device_links_check_suppliers(dev);
	if (ret)
		return ret;
	return really_probe(dev, drv);
}

int driver_probe_device(struct device_driver *drv, struct device *dev)
{
	int trigger_count = atomic_read(&deferred_trigger_count);
	int ret;

	atomic_inc(&probe_count);
	ret = __driver_probe_device(drv, dev);
	if (ret == -EPROBE_DEFER || ret == EPROBE_DEFER) {
		driver_deferred_probe_add(dev);
		/* A supplier bound while this device was probing. */
		if (trigger_count != atomic_read(&deferred_trigger_count) && !defer_all_probes)
			driver_deferred_probe_trigger();
	}
	atomic_dec(&probe_count);
	wake_up_all(&probe_waitqueue);
	return ret;
}

struct device_attach_data {
	struct device *dev;
	bool check_async;
	bool want_async;
	bool have_async;
};

int __device_attach_driver(struct device_driver *drv, void *_data)
{
	struct device_attach_data *data = (struct device_attach_data *)_data;
	struct device *dev = data->dev;
	bool async_allowed;
	int ret;

	ret = driver_match_device(drv, dev);
	if (ret == 0)
		return 0;
	if (ret == -EPROBE_DEFER) {
		dev->can_match = true;
		driver_deferred_probe_add(dev);
		return ret;
	}
	if (ret < 0)
		return ret;

	async_allowed = driver_allows_async_probing(drv);
	if (async_allowed)
		data->have_async = true;
	if (data->check_async && async_allowed != data->want_async)
		return 0;
	ret = driver_probe_device(drv, dev);
	if (ret < 0)
		return ret;
	return ret == 0;
}

int __device_attach(struct device *dev, bool allow_async)
{
	int ret = 0;

	device_lock(dev);
	if (dev->p->dead)
		goto out_unlock;
	if (dev->driver) {
		if (device_is_bound(dev)) {
			ret = 1;
			goto out_unlock;
		}
		device_links_force_bind(dev);
		ret = driver_sysfs_add(dev);
		if (!ret) {
			driver_bound(dev);
			ret = 1;
		} else {
			bus_notify(dev, BUS_NOTIFY_DRIVER_NOT_BOUND);
			dev->driver = nullptr;
			device_links_no_driver(dev);
			ret = 0;
		}
	} else {
		struct device_attach_data data = {
			.dev = dev,
			.check_async = allow_async,
			.want_async = false,
			.have_async = false,
		};
		ret = bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
		/* Asynchronous probing needs the per-node async service;
		 * such drivers are probed here, synchronously. */
		if (!ret && allow_async && data.have_async) {
			data.check_async = false;
			ret = bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
		}
	}
out_unlock:
	device_unlock(dev);
	return ret;
}

int __driver_attach(struct device *dev, void *data)
{
	struct device_driver *drv = (struct device_driver *)data;
	int ret;

	ret = driver_match_device(drv, dev);
	if (ret == 0)
		return 0;
	if (ret == -EPROBE_DEFER) {
		dev->can_match = true;
		driver_deferred_probe_add(dev);
		return 0;
	}
	if (ret < 0)
		return ret;

	if (dev->parent && dev->bus->need_parent_lock)
		device_lock(dev->parent);
	device_lock(dev);
	if (!dev->p->dead && !dev->driver)
		driver_probe_device(drv, dev);
	device_unlock(dev);
	if (dev->parent && dev->bus->need_parent_lock)
		device_unlock(dev->parent);
	return 0;
}

void device_driver_unlock_pair(struct device *dev, struct device *parent)
{
	device_unlock(dev);
	if (parent && dev->bus->need_parent_lock)
		device_unlock(parent);
}

void device_driver_lock_pair(struct device *dev, struct device *parent)
{
	if (parent && dev->bus->need_parent_lock)
		device_lock(parent);
	device_lock(dev);
}

/* Called with the device (and, where the bus wants it, the parent)
 * locked; consumers bound through managed links are unbound first. */
void __device_release_driver(struct device *dev, struct device *parent)
{
	struct device_driver *drv = dev->driver;
	if (!drv)
		return;
	while (device_links_busy(dev)) {
		device_driver_unlock_pair(dev, parent);
		device_links_unbind_consumers(dev);
		device_driver_lock_pair(dev, parent);
		if (drv != dev->driver)
			return;
	}
	driver_sysfs_remove(dev);
	bus_notify(dev, BUS_NOTIFY_UNBIND_DRIVER);
	device_remove_groups(dev, drv->dev_groups);
	device_remove(dev);
	device_links_driver_cleanup(dev);
	device_unbind_cleanup(dev);
	klist_remove(&dev->p->knode_driver);
	bus_notify(dev, BUS_NOTIFY_UNBOUND_DRIVER);
	kobject_uevent(&dev->kobj, KOBJ_UNBIND);
}

} // namespace

extern "C" int deferred_probe_initcall(void);
int deferred_probe_initcall(void)
{
	driver_deferred_probe_enable = true;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	initcalls_done = true;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	return 0;
}
late_initcall(deferred_probe_initcall);

void driver_deferred_probe_add(struct device *dev)
{
	if (!dev->can_match)
		return;
	mutex_lock(&deferred_probe_mutex);
	if (list_empty(&dev->p->deferred_probe))
		list_add_tail(&dev->p->deferred_probe, &deferred_probe_pending_list);
	mutex_unlock(&deferred_probe_mutex);
}

void driver_deferred_probe_del(struct device *dev)
{
	mutex_lock(&deferred_probe_mutex);
	if (!list_empty(&dev->p->deferred_probe))
		list_del_init(&dev->p->deferred_probe);
	kfree(dev->p->deferred_probe_reason);
	dev->p->deferred_probe_reason = nullptr;
	mutex_unlock(&deferred_probe_mutex);
}

void driver_deferred_probe_trigger(void)
{
	if (!driver_deferred_probe_enable)
		return;
	mutex_lock(&deferred_probe_mutex);
	atomic_inc(&deferred_trigger_count);
	list_splice_tail_init(&deferred_probe_pending_list, &deferred_probe_active_list);
	mutex_unlock(&deferred_probe_mutex);
	queue_work(system_unbound_wq, &deferred_probe_work);
}

void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf)
{
	const char *drv = dev_driver_string(dev);
	char *reason;

	mutex_lock(&deferred_probe_mutex);
	kfree(dev->p->deferred_probe_reason);
	reason = kasprintf(GFP_KERNEL, "%s: %pV", drv, vaf);
	dev->p->deferred_probe_reason = reason;
	mutex_unlock(&deferred_probe_mutex);
}

int driver_deferred_probe_check_state(struct device *dev)
{
	if (!initcalls_done)
		return -EPROBE_DEFER;
	dev_warn(dev, "deferred probe timeout, ignoring dependency\n");
	return -ETIMEDOUT;
}

void device_block_probing(void)
{
	defer_all_probes = true;
	wait_for_device_probe();
}

void device_unblock_probing(void)
{
	defer_all_probes = false;
	driver_deferred_probe_trigger();
}

bool device_is_bound(struct device *dev)
{
	return dev->p && klist_node_attached(&dev->p->knode_driver);
}

int device_bind_driver(struct device *dev)
{
	int ret = driver_sysfs_add(dev);
	if (!ret) {
		device_links_force_bind(dev);
		driver_bound(dev);
	} else {
		bus_notify(dev, BUS_NOTIFY_DRIVER_NOT_BOUND);
	}
	return ret;
}

int driver_probe_done(void)
{
	int local_probe_count = atomic_read(&probe_count);
	return local_probe_count != 0 ? -EBUSY : 0;
}

void wait_for_device_probe(void)
{
	flush_work(&deferred_probe_work);
	wait_event(probe_waitqueue, atomic_read(&probe_count) == 0);
	async_synchronize_full();
}

bool driver_allows_async_probing(struct device_driver *drv)
{
	return drv->probe_type == PROBE_PREFER_ASYNCHRONOUS;
}

int device_attach(struct device *dev)
{
	return __device_attach(dev, false);
}

void device_initial_probe(struct device *dev)
{
	__device_attach(dev, true);
}

int device_driver_attach(struct device_driver *drv, struct device *dev)
{
	int ret;

	if (dev->parent && dev->bus->need_parent_lock)
		device_lock(dev->parent);
	device_lock(dev);
	ret = dev->driver ? -EBUSY : driver_probe_device(drv, dev);
	device_unlock(dev);
	if (dev->parent && dev->bus->need_parent_lock)
		device_unlock(dev->parent);
	if (ret > 0)
		ret = -ret;
	if (ret == -EPROBE_DEFER)
		return -EAGAIN;
	return ret;
}

int driver_attach(struct device_driver *drv)
{
	return bus_for_each_dev(drv->bus, nullptr, drv, __driver_attach);
}

void device_release_driver_internal(struct device *dev, struct device_driver *drv, struct device *parent)
{
	if (parent && dev->bus->need_parent_lock)
		device_lock(parent);
	device_lock(dev);
	if (!drv || drv == dev->driver)
		__device_release_driver(dev, parent);
	device_unlock(dev);
	if (parent && dev->bus->need_parent_lock)
		device_unlock(parent);
}

void device_release_driver(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, nullptr);
}

void device_driver_detach(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, dev->parent);
}

void driver_detach(struct device_driver *drv)
{
	struct device_private *dev_prv;
	struct device *dev;

	for (;;) {
		spin_lock(&drv->p->klist_devices.k_lock);
		if (list_empty(&drv->p->klist_devices.k_list)) {
			spin_unlock(&drv->p->klist_devices.k_lock);
			break;
		}
		dev_prv = list_last_entry(&drv->p->klist_devices.k_list, struct device_private, knode_driver.n_node);
		dev = dev_prv->device;
		get_device(dev);
		spin_unlock(&drv->p->klist_devices.k_lock);
		device_release_driver_internal(dev, drv, dev->parent);
		put_device(dev);
	}
}
