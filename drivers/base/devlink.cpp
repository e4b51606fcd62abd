/* Device links: a consumer depends on a supplier.  Managed links hold the
 * consumer's probe until the supplier is bound, unbind consumers before
 * their supplier, keep consumers after their suppliers in the device list,
 * and delay a supplier's sync_state until all its consumers have probed.
 * fw_devlink makes such links from the dependencies the firmware layers
 * record between their nodes.
 *
 * Runtime power management of devices is not built: the runtime-PM flags
 * of a link are kept and shown, and the supplier is taken as resumed. */
#include "base.h"
#include <vemar/property.h>
#include <vemar/sysfs.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/srcu.h>
#include <vemar/rculist.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {

DEFINE_MUTEX(device_links_lock);
struct srcu_struct device_links_srcu;
bool device_links_srcu_ready;

u32 fw_devlink_flags = FW_DEVLINK_FLAGS_ON;
bool fw_devlink_strict;
bool fw_devlink_drv_reg_done;

unsigned int defer_sync_state_count = 1;
LIST_HEAD(deferred_sync);

constexpr u32 DL_MANAGED_LINK_FLAGS = DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER |
				      DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_SYNC_STATE_ONLY | DL_FLAG_INFERRED;
constexpr u32 DL_ADD_VALID_FLAGS = DL_MANAGED_LINK_FLAGS | DL_FLAG_STATELESS | DL_FLAG_PM_RUNTIME |
				   DL_FLAG_RPM_ACTIVE;

void device_links_write_lock()
{
	mutex_lock(&device_links_lock);
}

void device_links_write_unlock()
{
	mutex_unlock(&device_links_lock);
}

bool fw_devlink_is_permissive()
{
	return fw_devlink_flags == FW_DEVLINK_FLAGS_PERMISSIVE;
}

/* A managed link that only delays sync_state. */
bool sync_state_only_managed(const struct device_link *link)
{
	return (link->flags & ~DL_FLAG_INFERRED) == (DL_FLAG_SYNC_STATE_ONLY | DL_FLAG_MANAGED);
}

const char *dev_bus_name(const struct device *dev)
{
	return dev->bus ? dev->bus->name : dev->class_ ? dev->class_->name : "";
}

/* With no power-management list built, a device counts as set up for power
 * management once it is registered. */
bool device_pm_initialized(struct device *dev)
{
	return device_is_registered(dev);
}

void devices_kset_move_last(struct device *dev)
{
	if (!devices_kset)
		return;
	spin_lock(&devices_kset->list_lock);
	list_move_tail(&dev->kobj.entry, &devices_kset->list);
	spin_unlock(&devices_kset->list_lock);
}

int device_reorder_to_tail(struct device *dev, void *)
{
	if (device_is_registered(dev))
		devices_kset_move_last(dev);
	device_for_each_child(dev, nullptr, device_reorder_to_tail);
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (sync_state_only_managed(link))
			continue;
		device_reorder_to_tail(link->consumer, nullptr);
	}
	return 0;
}

void device_link_init_status(struct device_link *link, struct device *consumer, struct device *supplier)
{
	switch (supplier->links.status) {
	case DL_DEV_PROBING:
		link->status = consumer->links.status == DL_DEV_PROBING ? DL_STATE_CONSUMER_PROBE : DL_STATE_DORMANT;
		break;
	case DL_DEV_DRIVER_BOUND:
		switch (consumer->links.status) {
		case DL_DEV_PROBING: link->status = DL_STATE_CONSUMER_PROBE; break;
		case DL_DEV_DRIVER_BOUND: link->status = DL_STATE_ACTIVE; break;
		default: link->status = DL_STATE_AVAILABLE; break;
		}
		break;
	case DL_DEV_UNBINDING:
		link->status = DL_STATE_SUPPLIER_UNBIND;
		break;
	default:
		link->status = DL_STATE_DORMANT;
		break;
	}
}

struct device_link *to_devlink(struct device *dev)
{
	return container_of(dev, struct device_link, link_dev);
}

/* sysfs of the link devices. */

ssize_t status_show(struct device *dev, struct device_attribute *, char *buf)
{
	static const char *const names[] = {"not tracked", "dormant", "available", "consumer probing", "active",
					    "supplier unbinding"};
	int s = (int)to_devlink(dev)->status;
	return sysfs_emit(buf, "%s\n", s >= -1 && s <= 4 ? names[s + 1] : "unknown");
}
DEVICE_ATTR_RO(status);

ssize_t auto_remove_on_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct device_link *link = to_devlink(dev);
	const char *output = link->flags & DL_FLAG_AUTOREMOVE_SUPPLIER	 ? "supplier unbind"
			     : link->flags & DL_FLAG_AUTOREMOVE_CONSUMER ? "consumer unbind"
									 : "never";
	return sysfs_emit(buf, "%s\n", output);
}
DEVICE_ATTR_RO(auto_remove_on);

ssize_t runtime_pm_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", !!(to_devlink(dev)->flags & DL_FLAG_PM_RUNTIME));
}
DEVICE_ATTR_RO(runtime_pm);

ssize_t sync_state_only_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", !!(to_devlink(dev)->flags & DL_FLAG_SYNC_STATE_ONLY));
}
DEVICE_ATTR_RO(sync_state_only);

struct attribute *devlink_attrs[] = {
	&dev_attr_status.attr,
	&dev_attr_auto_remove_on.attr,
	&dev_attr_runtime_pm.attr,
	&dev_attr_sync_state_only.attr,
	nullptr,
};
const struct attribute_group devlink_group = {.attrs = devlink_attrs};
const struct attribute_group *devlink_groups[] = {&devlink_group, nullptr};

void device_link_release_fn(struct work_item *work)
{
	struct device_link *link = container_of(work, struct device_link, rm_work);
	/* Readers of the lists may still hold the record. */
	if (device_links_srcu_ready)
		synchronize_srcu(&device_links_srcu);
	put_device(link->consumer);
	put_device(link->supplier);
	kfree(link);
}

void devlink_dev_release(struct device *dev)
{
	struct device_link *link = to_devlink(dev);
	INIT_WORK(&link->rm_work, device_link_release_fn);
	/* Before the workqueues exist nothing can be reading the lists
	 * from another thread. */
	if (system_long_wq)
		queue_work(system_long_wq, &link->rm_work);
	else
		device_link_release_fn(&link->rm_work);
}

char *link_name(const char *prefix, struct device *dev)
{
	return kasprintf(GFP_KERNEL, "%s:%s:%s", prefix, dev_bus_name(dev), dev_name(dev));
}

int devlink_add_symlinks(struct device_link *link)
{
	struct device *sup = link->supplier, *con = link->consumer;
	int ret = sysfs_create_link(&link->link_dev.kobj, &sup->kobj, "supplier");
	if (ret)
		return ret;
	ret = sysfs_create_link(&link->link_dev.kobj, &con->kobj, "consumer");
	if (ret)
		goto out_sup;
	{
		char *buf = link_name("consumer", con);
		if (!buf) {
			ret = -ENOMEM;
			goto out_con;
		}
		ret = sysfs_create_link(&sup->kobj, &link->link_dev.kobj, buf);
		kfree(buf);
		if (ret)
			goto out_con;
	}
	{
		char *buf = link_name("supplier", sup);
		if (!buf) {
			ret = -ENOMEM;
			goto out_sup_dev;
		}
		ret = sysfs_create_link(&con->kobj, &link->link_dev.kobj, buf);
		kfree(buf);
		if (ret)
			goto out_sup_dev;
	}
	return 0;

out_sup_dev:
	{
		char *buf = link_name("consumer", con);
		if (buf)
			sysfs_remove_link(&sup->kobj, buf);
		kfree(buf);
	}
out_con:
	sysfs_remove_link(&link->link_dev.kobj, "consumer");
out_sup:
	sysfs_remove_link(&link->link_dev.kobj, "supplier");
	return ret;
}

void devlink_remove_symlinks(struct device_link *link)
{
	struct device *sup = link->supplier, *con = link->consumer;
	sysfs_remove_link(&link->link_dev.kobj, "consumer");
	sysfs_remove_link(&link->link_dev.kobj, "supplier");
	char *sbuf = link_name("supplier", sup), *cbuf = link_name("consumer", con);
	if (!sbuf || !cbuf) {
		WARN(1, "Unable to properly free device link symlinks!\n");
	} else {
		if (device_is_registered(con))
			sysfs_remove_link(&con->kobj, sbuf);
		sysfs_remove_link(&sup->kobj, cbuf);
	}
	kfree(sbuf);
	kfree(cbuf);
}

void __device_link_del(struct kref *kref)
{
	struct device_link *link = container_of(kref, struct device_link, kref);
	list_del_rcu(&link->s_node);
	list_del_rcu(&link->c_node);
	devlink_remove_symlinks(link);
	device_unregister(&link->link_dev);
}

void device_link_put_kref(struct device_link *link)
{
	if (link->flags & DL_FLAG_STATELESS)
		kref_put(&link->kref, __device_link_del);
	else if (!device_is_registered(link->consumer))
		__device_link_del(&link->kref);
	else
		WARN(1, "Unable to drop a managed device link reference\n");
}

void device_link_drop_managed(struct device_link *link)
{
	link->flags &= ~DL_FLAG_MANAGED;
	WRITE_ONCE(link->status, DL_STATE_NONE);
	kref_put(&link->kref, __device_link_del);
}

/* sync_state */

bool dev_has_sync_state(struct device *dev)
{
	return (dev->driver && dev->driver->sync_state) || (dev->bus && dev->bus->sync_state);
}

void __device_links_queue_sync_state(struct device *dev, struct list_head *list)
{
	if (!dev_has_sync_state(dev))
		return;
	if (dev->state_synced || !list_empty(&dev->links.defer_sync))
		return;
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (!(link->flags & DL_FLAG_MANAGED))
			continue;
		if (link->status != DL_STATE_ACTIVE)
			return;
	}
	dev->state_synced = true;
	get_device(dev);
	list_add_tail(&dev->links.defer_sync, list);
}

void __device_links_supplier_defer_sync(struct device *sup)
{
	if (list_empty(&sup->links.defer_sync) && dev_has_sync_state(sup))
		list_add_tail(&sup->links.defer_sync, &deferred_sync);
}

void device_links_flush_sync_list(struct list_head *list, struct device *dont_lock_dev)
{
	struct device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, list, links.defer_sync) {
		list_del_init(&dev->links.defer_sync);
		if (dev != dont_lock_dev)
			device_lock(dev);
		if (dev->bus && dev->bus->sync_state)
			dev->bus->sync_state(dev);
		else if (dev->driver && dev->driver->sync_state)
			dev->driver->sync_state(dev);
		if (dev != dont_lock_dev)
			device_unlock(dev);
		put_device(dev);
	}
}

void queue_or_defer_sync(struct device *dev, struct list_head *list)
{
	if (defer_sync_state_count)
		__device_links_supplier_defer_sync(dev);
	else
		__device_links_queue_sync_state(dev, list);
}

void __device_links_no_driver(struct device *dev)
{
	struct device_link *link, *ln;
	list_for_each_entry_safe_reverse(link, ln, &dev->links.suppliers, c_node) {
		if (!(link->flags & DL_FLAG_MANAGED))
			continue;
		if (link->flags & DL_FLAG_AUTOREMOVE_CONSUMER) {
			device_link_drop_managed(link);
			continue;
		}
		if (link->status != DL_STATE_CONSUMER_PROBE && link->status != DL_STATE_ACTIVE)
			continue;
		if (link->supplier->links.status == DL_DEV_DRIVER_BOUND) {
			WRITE_ONCE(link->status, DL_STATE_AVAILABLE);
		} else {
			WARN_ON(!(link->flags & DL_FLAG_SYNC_STATE_ONLY));
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
		}
	}
	dev->links.status = DL_DEV_NO_DRIVER;
}

/* Moves the supplier links a failed check had taken to "consumer probing"
 * back. */
void device_links_missing_supplier(struct device *dev)
{
	struct device_link *link;
	list_for_each_entry(link, &dev->links.suppliers, c_node) {
		if (link->status != DL_STATE_CONSUMER_PROBE)
			continue;
		if (link->supplier->links.status == DL_DEV_DRIVER_BOUND) {
			WRITE_ONCE(link->status, DL_STATE_AVAILABLE);
		} else {
			WARN_ON(!(link->flags & DL_FLAG_SYNC_STATE_ONLY));
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
		}
	}
}

struct fwnode_handle *fwnode_links_check_suppliers(struct fwnode_handle *fwnode)
{
	if (!fwnode || fw_devlink_is_permissive())
		return nullptr;
	struct fwnode_link *link;
	list_for_each_entry(link, &fwnode->suppliers, c_hook)
		return link->supplier;
	return nullptr;
}

/* fw_devlink */

void fw_devlink_relax_link(struct device_link *link)
{
	if (!(link->flags & DL_FLAG_INFERRED))
		return;
	if (link->flags == (DL_FLAG_MANAGED | FW_DEVLINK_FLAGS_PERMISSIVE))
		return;
	link->flags = DL_FLAG_MANAGED | FW_DEVLINK_FLAGS_PERMISSIVE;
}

int fw_devlink_no_driver(struct device *dev, void *)
{
	struct device_link *link = to_devlink(dev);
	if (!link->supplier->can_match)
		fw_devlink_relax_link(link);
	return 0;
}

/* True when sup is con, below con, or reached through con's consumers;
 * the inferred links on the way are relaxed. */
int fw_devlink_relax_cycle(struct device *con, void *sup)
{
	if (con == sup)
		return 1;
	int ret = device_for_each_child(con, sup, fw_devlink_relax_cycle);
	if (ret)
		return ret;
	struct device_link *link;
	list_for_each_entry(link, &con->links.consumers, s_node) {
		if (sync_state_only_managed(link))
			continue;
		if (!fw_devlink_relax_cycle(link->consumer, sup))
			continue;
		ret = 1;
		fw_devlink_relax_link(link);
	}
	return ret;
}

void fw_devlink_parse_fwtree(struct fwnode_handle *fwnode)
{
	if (!(fwnode->flags & FWNODE_FLAG_LINKS_ADDED)) {
		(void)fwnode_call_int_op(fwnode, add_links);
		fwnode->flags |= FWNODE_FLAG_LINKS_ADDED;
	}
	struct fwnode_handle *child;
	fwnode_for_each_available_child_node(fwnode, child)
		fw_devlink_parse_fwtree(child);
}

struct device *get_dev_from_fwnode(struct fwnode_handle *fwnode)
{
	return get_device(fwnode->dev);
}

int fw_devlink_create_devlink(struct device *con, struct fwnode_handle *sup_handle, u32 flags)
{
	if (sup_handle->flags & FWNODE_FLAG_NEEDS_CHILD_BOUND_ON_ADD && fwnode_is_ancestor_of(sup_handle, con->fwnode))
		return -EINVAL;

	struct device *sup_dev = get_dev_from_fwnode(sup_handle);
	int ret = 0;
	if (sup_dev) {
		if (sup_dev->links.status == DL_DEV_NO_DRIVER && sup_handle->flags & FWNODE_FLAG_INITIALIZED) {
			ret = -EINVAL;
		} else if (!device_link_add(con, sup_dev, flags) && !(flags & DL_FLAG_SYNC_STATE_ONLY)) {
			dev_info(con, "Fixing up cyclic dependency with %s\n", dev_name(sup_dev));
			device_links_write_lock();
			fw_devlink_relax_cycle(con, sup_dev);
			device_links_write_unlock();
			device_link_add(con, sup_dev, FW_DEVLINK_FLAGS_PERMISSIVE);
			ret = -EINVAL;
		}
		put_device(sup_dev);
		return ret;
	}

	if (sup_handle->flags & FWNODE_FLAG_INITIALIZED)
		return -EINVAL;
	if (flags & DL_FLAG_SYNC_STATE_ONLY)
		return -EAGAIN;

	sup_dev = fwnode_get_next_parent_dev(sup_handle);
	if (sup_dev && device_is_dependent(con, sup_dev)) {
		dev_info(con, "Fixing up cyclic dependency with %pfwP (%s)\n", sup_handle, dev_name(sup_dev));
		device_links_write_lock();
		fw_devlink_relax_cycle(con, sup_dev);
		device_links_write_unlock();
		ret = -EINVAL;
	} else {
		ret = -EAGAIN;
	}
	put_device(sup_dev);
	return ret;
}

void __fw_devlink_link_to_consumers(struct device *dev)
{
	struct fwnode_handle *fwnode = dev->fwnode;
	struct fwnode_link *link, *tmp;
	list_for_each_entry_safe(link, tmp, &fwnode->consumers, s_hook) {
		u32 dl_flags = fw_devlink_get_flags();
		bool own_link = true;
		struct device *con_dev = get_dev_from_fwnode(link->consumer);
		if (!con_dev) {
			con_dev = fwnode_get_next_parent_dev(link->consumer);
			/* A consumer inside this node depends on its own
			 * ancestor: nothing to order. */
			if (con_dev && fwnode_is_ancestor_of(con_dev->fwnode, fwnode)) {
				put_device(con_dev);
				con_dev = nullptr;
			} else {
				own_link = false;
				dl_flags = FW_DEVLINK_FLAGS_PERMISSIVE;
			}
		}
		if (!con_dev)
			continue;
		int ret = fw_devlink_create_devlink(con_dev, fwnode, dl_flags);
		put_device(con_dev);
		if (!own_link || ret == -EAGAIN)
			continue;
		__fwnode_link_del(link);
	}
}

void __fw_devlink_link_to_suppliers(struct device *dev, struct fwnode_handle *fwnode)
{
	bool own_link = dev->fwnode == fwnode;
	u32 dl_flags = own_link ? fw_devlink_get_flags() : FW_DEVLINK_FLAGS_PERMISSIVE;
	struct fwnode_link *link, *tmp;
	list_for_each_entry_safe(link, tmp, &fwnode->suppliers, c_hook) {
		struct fwnode_handle *sup = link->supplier;
		int ret = fw_devlink_create_devlink(dev, sup, dl_flags);
		if (!own_link || ret == -EAGAIN)
			continue;
		__fwnode_link_del(link);
		if (ret)
			continue;
		/* The supplier's own suppliers may have been waiting for
		 * it to have a device. */
		struct device *sup_dev = get_dev_from_fwnode(sup);
		if (sup_dev) {
			__fw_devlink_link_to_suppliers(sup_dev, sup_dev->fwnode);
			put_device(sup_dev);
		}
	}
	struct fwnode_handle *child;
	fwnode_for_each_available_child_node(fwnode, child)
		__fw_devlink_link_to_suppliers(dev, child);
}



ssize_t waiting_for_supplier_show(struct device *dev, struct device_attribute *, char *buf)
{
	device_lock(dev);
	bool val = fwnode_links_check_suppliers(dev->fwnode) != nullptr;
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}

} // namespace

extern "C" int fw_devlink_setup(char *arg);
extern "C" int fw_devlink_strict_setup(char *arg);

int fw_devlink_setup(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "off"))
		fw_devlink_flags = 0;
	else if (!strcmp(arg, "permissive"))
		fw_devlink_flags = FW_DEVLINK_FLAGS_PERMISSIVE;
	else if (!strcmp(arg, "on"))
		fw_devlink_flags = FW_DEVLINK_FLAGS_ON;
	else if (!strcmp(arg, "rpm"))
		fw_devlink_flags = FW_DEVLINK_FLAGS_RPM;
	return 0;
}
early_param("fw_devlink", fw_devlink_setup);

int fw_devlink_strict_setup(char *arg)
{
	return kstrtobool(arg, &fw_devlink_strict);
}
early_param("fw_devlink.strict", fw_devlink_strict_setup);

const struct device_attribute dev_attr_waiting_for_supplier = __ATTR_RO(waiting_for_supplier);

struct class_ devlink_class = {
	.name = "devlink",
	.dev_groups = devlink_groups,
};

/* Until the read side exists there are no readers to wait for. */
extern "C" int device_links_srcu_init(void);
int device_links_srcu_init(void)
{
	int ret = init_srcu_struct(&device_links_srcu);
	device_links_srcu_ready = ret == 0;
	return ret;
}
core_initcall(device_links_srcu_init);

extern "C" int devlink_class_init(void);
int devlink_class_init(void)
{
	return class_register(&devlink_class);
}
postcore_initcall(devlink_class_init);

extern "C" int sync_state_resume_initcall(void);
int sync_state_resume_initcall(void)
{
	device_links_supplier_sync_state_resume();
	return 0;
}
late_initcall(sync_state_resume_initcall);

int device_links_read_lock(void)
{
	return device_links_srcu_ready ? srcu_read_lock(&device_links_srcu) : 0;
}

void device_links_read_unlock(int idx)
{
	if (device_links_srcu_ready)
		srcu_read_unlock(&device_links_srcu, idx);
}

int device_links_read_lock_held(void)
{
	return 1;
}

int device_is_dependent(struct device *dev, void *target)
{
	if (dev == target)
		return 1;
	int ret = device_for_each_child(dev, target, device_is_dependent);
	if (ret)
		return ret;
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (sync_state_only_managed(link))
			continue;
		if (link->consumer == target)
			return 1;
		ret = device_is_dependent(link->consumer, target);
		if (ret)
			break;
	}
	return ret;
}

struct device_link *device_link_add(struct device *consumer, struct device *supplier, u32 flags)
{
	struct device_link *link;

	if (!consumer || !supplier || consumer == supplier || flags & ~DL_ADD_VALID_FLAGS ||
	    (flags & DL_FLAG_STATELESS && flags & DL_MANAGED_LINK_FLAGS) ||
	    (flags & DL_FLAG_SYNC_STATE_ONLY && (flags & ~DL_FLAG_INFERRED) != DL_FLAG_SYNC_STATE_ONLY) ||
	    (flags & DL_FLAG_AUTOPROBE_CONSUMER &&
	     flags & (DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER)))
		return nullptr;
	/* Only a registered class lets link devices exist. */
	if (!devlink_class.p)
		return nullptr;

	if (!(flags & DL_FLAG_STATELESS))
		flags |= DL_FLAG_MANAGED;

	device_links_write_lock();

	if (!device_pm_initialized(supplier) ||
	    (!(flags & DL_FLAG_SYNC_STATE_ONLY) && device_is_dependent(consumer, supplier))) {
		link = nullptr;
		goto out;
	}
	if (flags & DL_FLAG_SYNC_STATE_ONLY && consumer->links.status != DL_DEV_NO_DRIVER &&
	    consumer->links.status != DL_DEV_PROBING) {
		link = nullptr;
		goto out;
	}
	if (flags & DL_FLAG_AUTOREMOVE_SUPPLIER)
		flags &= ~DL_FLAG_AUTOREMOVE_CONSUMER;

	list_for_each_entry(link, &supplier->links.consumers, s_node) {
		if (link->consumer != consumer)
			continue;
		if (link->flags & DL_FLAG_INFERRED && !(flags & DL_FLAG_INFERRED))
			link->flags &= ~DL_FLAG_INFERRED;
		if (flags & DL_FLAG_PM_RUNTIME) {
			link->flags |= DL_FLAG_PM_RUNTIME;
			if (flags & DL_FLAG_RPM_ACTIVE)
				refcount_inc(&link->rpm_active);
		}
		if (flags & DL_FLAG_STATELESS) {
			kref_get(&link->kref);
			bool was_sync_only = link->flags & DL_FLAG_SYNC_STATE_ONLY && !(link->flags & DL_FLAG_STATELESS);
			link->flags |= DL_FLAG_STATELESS;
			if (was_sync_only)
				goto reorder;
			goto out;
		}
		/* The longer lifetime wins. */
		if (flags & DL_FLAG_AUTOREMOVE_SUPPLIER) {
			if (link->flags & DL_FLAG_AUTOREMOVE_CONSUMER) {
				link->flags &= ~DL_FLAG_AUTOREMOVE_CONSUMER;
				link->flags |= DL_FLAG_AUTOREMOVE_SUPPLIER;
			}
		} else if (!(flags & DL_FLAG_AUTOREMOVE_CONSUMER)) {
			link->flags &= ~(DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER);
		}
		if (!(link->flags & DL_FLAG_MANAGED)) {
			kref_get(&link->kref);
			link->flags |= DL_FLAG_MANAGED;
			device_link_init_status(link, consumer, supplier);
		}
		if (link->flags & DL_FLAG_SYNC_STATE_ONLY && !(flags & DL_FLAG_SYNC_STATE_ONLY)) {
			link->flags &= ~DL_FLAG_SYNC_STATE_ONLY;
			goto reorder;
		}
		goto out;
	}

	link = (struct device_link *)kzalloc(sizeof(*link), GFP_KERNEL);
	if (!link)
		goto out;
	refcount_set(&link->rpm_active, 1);
	link->supplier = get_device(supplier);
	INIT_LIST_HEAD(&link->s_node);
	link->consumer = get_device(consumer);
	INIT_LIST_HEAD(&link->c_node);
	link->flags = flags;
	kref_init(&link->kref);
	link->status = DL_STATE_NONE;
	device_initialize(&link->link_dev);
	link->link_dev.class_ = &devlink_class;
	link->link_dev.release = devlink_dev_release;
	if (dev_set_name(&link->link_dev, "%s:%s--%s:%s", dev_bus_name(supplier), dev_name(supplier),
			 dev_bus_name(consumer), dev_name(consumer)) ||
	    device_add(&link->link_dev)) {
		put_device(&link->link_dev);
		link = nullptr;
		goto out;
	}
	if (devlink_add_symlinks(link))
		dev_warn(&link->link_dev, "Failed to create link symlinks\n");
	if (flags & DL_FLAG_PM_RUNTIME && flags & DL_FLAG_RPM_ACTIVE)
		refcount_inc(&link->rpm_active);

	if (!(flags & DL_FLAG_STATELESS))
		device_link_init_status(link, consumer, supplier);

	list_add_tail_rcu(&link->s_node, &supplier->links.consumers);
	list_add_tail_rcu(&link->c_node, &consumer->links.suppliers);

	if (flags & DL_FLAG_SYNC_STATE_ONLY)
		goto out;
reorder:
	device_reorder_to_tail(consumer, nullptr);
out:
	device_links_write_unlock();
	return link;
}

void device_link_del(struct device_link *link)
{
	device_links_write_lock();
	device_link_put_kref(link);
	device_links_write_unlock();
}

void device_link_remove(void *consumer, struct device *supplier)
{
	if (WARN_ON(consumer == supplier))
		return;
	device_links_write_lock();
	struct device_link *link;
	list_for_each_entry(link, &supplier->links.consumers, s_node) {
		if (link->consumer == consumer) {
			device_link_put_kref(link);
			break;
		}
	}
	device_links_write_unlock();
}

void device_pm_move_to_tail(struct device *dev)
{
	int idx = device_links_read_lock();
	device_reorder_to_tail(dev, nullptr);
	device_links_read_unlock(idx);
}

int device_links_check_suppliers(struct device *dev)
{
	mutex_lock(&fwnode_link_lock);
	struct fwnode_handle *sup_fw = fwnode_links_check_suppliers(dev->fwnode);
	if (sup_fw) {
		dev_err_probe(dev, -EPROBE_DEFER, "wait for supplier %pfwP\n", sup_fw);
		mutex_unlock(&fwnode_link_lock);
		return -EPROBE_DEFER;
	}
	mutex_unlock(&fwnode_link_lock);

	int ret = 0;
	device_links_write_lock();
	struct device_link *link;
	list_for_each_entry(link, &dev->links.suppliers, c_node) {
		if (!(link->flags & DL_FLAG_MANAGED))
			continue;
		if (link->status != DL_STATE_AVAILABLE && !(link->flags & DL_FLAG_SYNC_STATE_ONLY)) {
			device_links_missing_supplier(dev);
			dev_err_probe(dev, -EPROBE_DEFER, "supplier %s not ready\n", dev_name(link->supplier));
			ret = -EPROBE_DEFER;
			break;
		}
		WRITE_ONCE(link->status, DL_STATE_CONSUMER_PROBE);
	}
	dev->links.status = DL_DEV_PROBING;
	device_links_write_unlock();
	return ret;
}

void fw_devlink_purge_absent_suppliers(struct fwnode_handle *fwnode)
{
	if (fwnode->dev)
		return;
	fwnode->flags |= FWNODE_FLAG_NOT_DEVICE;
	fwnode_links_purge_consumers(fwnode);
	struct fwnode_handle *child;
	fwnode_for_each_available_child_node(fwnode, child)
		fw_devlink_purge_absent_suppliers(child);
}

void device_links_driver_bound(struct device *dev)
{
	LIST_HEAD(sync_list);

	if (dev->fwnode && dev->fwnode->dev == dev) {
		fwnode_links_purge_suppliers(dev->fwnode);
		struct fwnode_handle *child;
		fwnode_for_each_available_child_node(dev->fwnode, child)
			fw_devlink_purge_absent_suppliers(child);
	}
	device_remove_file(dev, &dev_attr_waiting_for_supplier);

	device_links_write_lock();
	struct device_link *link, *ln;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (!(link->flags & DL_FLAG_MANAGED))
			continue;
		if (link->status == DL_STATE_CONSUMER_PROBE || link->status == DL_STATE_ACTIVE)
			continue;
		WARN_ON(link->status != DL_STATE_DORMANT);
		WRITE_ONCE(link->status, DL_STATE_AVAILABLE);
		if (link->flags & DL_FLAG_AUTOPROBE_CONSUMER)
			driver_deferred_probe_add(link->consumer);
	}
	queue_or_defer_sync(dev, &sync_list);

	list_for_each_entry_safe(link, ln, &dev->links.suppliers, c_node) {
		if (!(link->flags & DL_FLAG_MANAGED))
			continue;
		struct device *supplier = link->supplier;
		if (link->flags & DL_FLAG_SYNC_STATE_ONLY) {
			device_link_drop_managed(link);
		} else {
			WARN_ON(link->status != DL_STATE_CONSUMER_PROBE);
			WRITE_ONCE(link->status, DL_STATE_ACTIVE);
		}
		/* Also for a dropped link: it may have been the supplier's
		 * last consumer to probe. */
		queue_or_defer_sync(supplier, &sync_list);
	}
	dev->links.status = DL_DEV_DRIVER_BOUND;
	device_links_write_unlock();
	device_links_flush_sync_list(&sync_list, dev);
}

void device_links_no_driver(struct device *dev)
{
	device_links_write_lock();
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (!(link->flags & DL_FLAG_MANAGED))
			continue;
		if (link->status == DL_STATE_CONSUMER_PROBE || link->status == DL_STATE_ACTIVE)
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
	}
	__device_links_no_driver(dev);
	device_links_write_unlock();
}

void device_links_driver_cleanup(struct device *dev)
{
	device_links_write_lock();
	struct device_link *link, *ln;
	list_for_each_entry_safe(link, ln, &dev->links.consumers, s_node) {
		if (!(link->flags & DL_FLAG_MANAGED))
			continue;
		WARN_ON(link->flags & DL_FLAG_AUTOREMOVE_CONSUMER);
		WARN_ON(link->status != DL_STATE_SUPPLIER_UNBIND);
		if (link->status == DL_STATE_SUPPLIER_UNBIND && link->flags & DL_FLAG_AUTOREMOVE_SUPPLIER)
			device_link_drop_managed(link);
		else
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
	}
	list_del_init(&dev->links.defer_sync);
	__device_links_no_driver(dev);
	device_links_write_unlock();
}

bool device_links_busy(struct device *dev)
{
	bool ret = false;
	device_links_write_lock();
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (!(link->flags & DL_FLAG_MANAGED))
			continue;
		if (link->status == DL_STATE_CONSUMER_PROBE || link->status == DL_STATE_ACTIVE) {
			ret = true;
			break;
		}
		WRITE_ONCE(link->status, DL_STATE_SUPPLIER_UNBIND);
	}
	dev->links.status = DL_DEV_UNBINDING;
	device_links_write_unlock();
	return ret;
}

void device_links_unbind_consumers(struct device *dev)
{
start:
	device_links_write_lock();
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (!(link->flags & DL_FLAG_MANAGED) || link->flags & DL_FLAG_SYNC_STATE_ONLY)
			continue;
		enum device_link_state status = link->status;
		if (status == DL_STATE_CONSUMER_PROBE) {
			device_links_write_unlock();
			wait_for_device_probe();
			goto start;
		}
		WRITE_ONCE(link->status, DL_STATE_SUPPLIER_UNBIND);
		if (status == DL_STATE_ACTIVE) {
			struct device *consumer = get_device(link->consumer);
			device_links_write_unlock();
			device_release_driver_internal(consumer, nullptr, consumer->parent);
			put_device(consumer);
			goto start;
		}
	}
	device_links_write_unlock();
}

void device_links_force_bind(struct device *dev)
{
	device_links_write_lock();
	struct device_link *link, *ln;
	list_for_each_entry_safe(link, ln, &dev->links.suppliers, c_node) {
		if (!(link->flags & DL_FLAG_MANAGED))
			continue;
		if (link->status != DL_STATE_AVAILABLE) {
			device_link_drop_managed(link);
			continue;
		}
		WRITE_ONCE(link->status, DL_STATE_CONSUMER_PROBE);
	}
	dev->links.status = DL_DEV_PROBING;
	device_links_write_unlock();
}

void device_links_purge(struct device *dev)
{
	if (dev->class_ == &devlink_class)
		return;
	device_links_write_lock();
	struct device_link *link, *ln;
	list_for_each_entry_safe_reverse(link, ln, &dev->links.suppliers, c_node) {
		WARN_ON(link->status == DL_STATE_ACTIVE);
		__device_link_del(&link->kref);
	}
	list_for_each_entry_safe_reverse(link, ln, &dev->links.consumers, s_node) {
		WARN_ON(link->status != DL_STATE_DORMANT && link->status != DL_STATE_NONE);
		__device_link_del(&link->kref);
	}
	device_links_write_unlock();
}

void device_links_supplier_sync_state_pause(void)
{
	device_links_write_lock();
	defer_sync_state_count++;
	device_links_write_unlock();
}

void device_links_supplier_sync_state_resume(void)
{
	LIST_HEAD(sync_list);
	device_links_write_lock();
	if (!defer_sync_state_count) {
		WARN(true, "Unmatched sync_state pause/resume!");
	} else if (!--defer_sync_state_count) {
		struct device *dev, *tmp;
		list_for_each_entry_safe(dev, tmp, &deferred_sync, links.defer_sync) {
			list_del_init(&dev->links.defer_sync);
			__device_links_queue_sync_state(dev, &sync_list);
		}
	}
	device_links_write_unlock();
	device_links_flush_sync_list(&sync_list, nullptr);
}

u32 fw_devlink_get_flags(void)
{
	return fw_devlink_flags;
}

bool fw_devlink_is_strict(void)
{
	return fw_devlink_strict && !fw_devlink_is_permissive();
}

bool fw_devlink_waits(void)
{
	return fw_devlink_flags && !fw_devlink_is_permissive();
}

bool fw_devlink_drivers_registered(void)
{
	return fw_devlink_drv_reg_done;
}

void fw_devlink_drivers_done(void)
{
	fw_devlink_drv_reg_done = true;
	device_links_write_lock();
	class_for_each_device(&devlink_class, nullptr, nullptr, fw_devlink_no_driver);
	device_links_write_unlock();
}

void fw_devlink_unblock_consumers(struct device *dev)
{
	if (!fw_devlink_waits())
		return;
	device_links_write_lock();
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node)
		fw_devlink_relax_link(link);
	device_links_write_unlock();
}

void fw_devlink_link_device(struct device *dev)
{
	struct fwnode_handle *fwnode = dev->fwnode;
	if (!fw_devlink_flags)
		return;
	fw_devlink_parse_fwtree(fwnode);
	mutex_lock(&fwnode_link_lock);
	__fw_devlink_link_to_consumers(dev);
	__fw_devlink_link_to_suppliers(dev, fwnode);
	mutex_unlock(&fwnode_link_lock);
}
