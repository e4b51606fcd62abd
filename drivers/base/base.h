/* The driver core's private records and the calls between its parts. */
#pragma once

#include <vemar/device.h>
#include <vemar/fwnode.h>

struct subsys_private {
	struct kset subsys;
	struct kset *devices_kset;
	struct list_head interfaces;
	struct mutex mutex;
	struct kset *drivers_kset;
	struct klist klist_devices;
	struct klist klist_drivers;
	struct blocking_chain bus_notifier;
	unsigned int drivers_autoprobe : 1;
	const struct bus_type *bus;
	struct kset glue_dirs;
	const struct class_ *class_;
};

struct driver_private {
	struct kobject kobj;
	struct klist klist_devices;
	struct klist_node knode_bus;
	void *mkobj;
	struct device_driver *driver;
};

struct device_private {
	struct klist klist_children;
	struct klist_node knode_parent;
	struct klist_node knode_driver;
	struct klist_node knode_bus;
	struct klist_node knode_class;
	struct list_head deferred_probe;
	struct device_driver *async_driver;
	char *deferred_probe_reason;
	struct device *device;
	u8 dead : 1;
};

static inline struct subsys_private *to_subsys_private(struct kobject *kobj)
{
	return container_of(kobj, struct subsys_private, subsys.kobj);
}

static inline struct driver_private *to_driver(struct kobject *kobj)
{
	return container_of(kobj, struct driver_private, kobj);
}

static inline struct device_private *to_device_private_parent(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_parent);
}

static inline struct device_private *to_device_private_driver(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_driver);
}

static inline struct device_private *to_device_private_bus(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_bus);
}

static inline int driver_match_device(struct device_driver *drv, struct device *dev)
{
	return drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

/* Holds a mutex for the rest of the scope. */
class scoped_mutex {
public:
	explicit scoped_mutex(struct mutex *m) : m_(m) { mutex_lock(m_); }
	~scoped_mutex() { mutex_unlock(m_); }
	scoped_mutex(const scoped_mutex &) = delete;
	scoped_mutex &operator=(const scoped_mutex &) = delete;

private:
	struct mutex *m_;
};

__BEGIN_DECLS
extern struct kset *bus_kset;
extern struct kset *system_kset;
extern struct kset *class_kset;

int bus_add_device(struct device *dev);
void bus_probe_device(struct device *dev);
void bus_remove_device(struct device *dev);
int bus_add_driver(struct device_driver *drv);
void bus_remove_driver(struct device_driver *drv);
void bus_notify(struct device *dev, unsigned long action);
int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups);
void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups);
void device_release_driver_internal(struct device *dev, struct device_driver *drv, struct device *parent);
extern struct mutex fwnode_link_lock;
int device_links_check_suppliers(struct device *dev);
void device_links_driver_bound(struct device *dev);
void device_links_no_driver(struct device *dev);
void device_links_driver_cleanup(struct device *dev);
bool device_links_busy(struct device *dev);
void device_links_unbind_consumers(struct device *dev);
void device_links_force_bind(struct device *dev);
void device_links_purge(struct device *dev);
void fw_devlink_link_device(struct device *dev);
void fw_devlink_unblock_consumers(struct device *dev);
bool fw_devlink_drivers_registered(void);
bool fw_devlink_waits(void);
void fwnode_links_purge_suppliers(struct fwnode_handle *fwnode);
void fwnode_links_purge_consumers(struct fwnode_handle *fwnode);
void __fwnode_link_del(struct fwnode_link *link);
extern const struct device_attribute dev_attr_waiting_for_supplier;
extern struct class_ devlink_class;
void driver_deferred_probe_del(struct device *dev);
int platform_bus_init(void);
void class_add_device_link(struct device *dev);
__END_DECLS
