// SPDX-License-Identifier: GPL-2.0
/* Shutting every device down before the machine halts, powers off or
 * restarts: the last device of the global list goes first, so children go
 * before their parents and consumers before their suppliers. */
#include <vemar/device.h>
#include <vemar/kobject.h>
#include <vemar/reboot.h>
#include <vemar/init.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>

void device_shutdown(void)
{
	wait_for_device_probe();
	device_block_probing();
	if (!devices_kset)
		return;

	spin_lock(&devices_kset->list_lock);
	while (!list_empty(&devices_kset->list)) {
		struct device *dev = list_entry(devices_kset->list.prev, struct device, kobj.entry);
		/* Hold the parent: its lock is taken before the child's. */
		struct device *parent = get_device(dev->parent);
		get_device(dev);
		list_del_init(&dev->kobj.entry);
		spin_unlock(&devices_kset->list_lock);

		if (parent)
			device_lock(parent);
		device_lock(dev);
		if (dev->class_ && dev->class_->shutdown_pre) {
			if (initcall_debug)
				dev_info(dev, "shutdown_pre\n");
			dev->class_->shutdown_pre(dev);
		}
		if (dev->bus && dev->bus->shutdown) {
			if (initcall_debug)
				dev_info(dev, "shutdown\n");
			dev->bus->shutdown(dev);
		} else if (dev->driver && dev->driver->shutdown) {
			if (initcall_debug)
				dev_info(dev, "shutdown\n");
			dev->driver->shutdown(dev);
		}
		device_unlock(dev);
		if (parent)
			device_unlock(parent);
		put_device(dev);
		put_device(parent);

		spin_lock(&devices_kset->list_lock);
	}
	spin_unlock(&devices_kset->list_lock);
}
