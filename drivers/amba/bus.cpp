/* The AMBA bus: PrimeCell devices are added once their peripheral id has
 * been read from the ID registers at the end of the register window, with
 * the bus clock on; devices whose clock is not there yet wait on a list
 * retried every 5 seconds.  Drivers match by masked peripheral id. */
#include <vemar/amba/bus.h>
#include <vemar/clk.h>
#include <vemar/clk-provider.h>
#include <vemar/io.h>
#include <vemar/of_device.h>
#include <vemar/sysfs.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/workqueue.h>
#include <vemar/jiffies.h>
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/errno.h>

namespace {
struct deferred_device {
	struct amba_device *dev;
	struct resource *parent;
	struct list_head node;
};

LIST_HEAD(deferred_devices);
DEFINE_MUTEX(deferred_devices_lock);
struct delayed_work deferred_retry_work;

constexpr unsigned int DEFERRED_DEVICE_TIMEOUT_MS = 5000;

const struct amba_id *amba_lookup(const struct amba_id *table, struct amba_device *dev)
{
	while (table->mask) {
		if (((dev->periphid & table->mask) == table->id) &&
		    ((dev->cid != CORESIGHT_CID) || !table->data ||
		     ((struct amba_cs_uci_id *)table->data)->devarch_mask == 0 ||
		     (((struct amba_cs_uci_id *)table->data)->devtype == dev->uci.devtype &&
		      (dev->uci.devarch & ((struct amba_cs_uci_id *)table->data)->devarch_mask) ==
			      ((struct amba_cs_uci_id *)table->data)->devarch)))
			return table;
		table++;
	}
	return nullptr;
}

ssize_t driver_override_show(struct device *_dev, struct device_attribute *, char *buf)
{
	struct amba_device *dev = to_amba_device(_dev);
	device_lock(_dev);
	ssize_t len = sysfs_emit(buf, "%s\n", dev->driver_override);
	device_unlock(_dev);
	return len;
}

ssize_t driver_override_store(struct device *_dev, struct device_attribute *, const char *buf, size_t count)
{
	struct amba_device *dev = to_amba_device(_dev);
	if (count >= 4095)
		return -EINVAL;
	char *newv = kmemdup_nul(buf, count, GFP_KERNEL);
	if (!newv)
		return -ENOMEM;
	char *cp = strchr(newv, '\n');
	if (cp)
		*cp = '\0';
	device_lock(_dev);
	const char *old = dev->driver_override;
	if (strlen(newv)) {
		dev->driver_override = newv;
	} else {
		kfree(newv);
		dev->driver_override = nullptr;
	}
	device_unlock(_dev);
	kfree(old);
	return (ssize_t)count;
}
DEVICE_ATTR_RW(driver_override);

ssize_t id_show(struct device *_dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%08x\n", to_amba_device(_dev)->periphid);
}
DEVICE_ATTR_RO(id);

ssize_t resource_show(struct device *_dev, struct device_attribute *, char *buf)
{
	struct amba_device *dev = to_amba_device(_dev);
	return sysfs_emit(buf, "\t%016llx\t%016llx\t%016lx\n", (unsigned long long)dev->res.start,
			  (unsigned long long)dev->res.end, dev->res.flags);
}
DEVICE_ATTR_RO(resource);

ssize_t irq0_show(struct device *_dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%u\n", to_amba_device(_dev)->irq[0]);
}
DEVICE_ATTR_RO(irq0);

ssize_t irq1_show(struct device *_dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%u\n", to_amba_device(_dev)->irq[1]);
}
DEVICE_ATTR_RO(irq1);

struct attribute *amba_dev_attrs[] = {
	&dev_attr_id.attr,
	&dev_attr_resource.attr,
	&dev_attr_driver_override.attr,
	nullptr,
};

const struct attribute_group amba_dev_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = amba_dev_attrs,
	.bin_attrs = nullptr,
};

const struct attribute_group *amba_dev_groups[] = { &amba_dev_group, nullptr };

int amba_match(struct device *dev, struct device_driver *drv)
{
	struct amba_device *pcdev = to_amba_device(dev);
	struct amba_driver *pcdrv = to_amba_driver(drv);

	if (pcdev->driver_override)
		return !strcmp(pcdev->driver_override, drv->name);
	return amba_lookup(pcdrv->id_table, pcdev) != nullptr;
}

int amba_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	struct amba_device *pcdev = to_amba_device(dev);
	int retval = add_uevent_var(env, "AMBA_ID=%08x", pcdev->periphid);
	if (retval)
		return retval;
	return add_uevent_var(env, "MODALIAS=amba:d%08X", pcdev->periphid);
}

int amba_get_enable_pclk(struct amba_device *pcdev)
{
	pcdev->pclk = clk_get(&pcdev->dev, "apb_pclk");
	if (IS_ERR(pcdev->pclk))
		return (int)PTR_ERR(pcdev->pclk);
	int ret = clk_prepare_enable(pcdev->pclk);
	if (ret)
		clk_put(pcdev->pclk);
	return ret;
}

void amba_put_disable_pclk(struct amba_device *pcdev)
{
	clk_disable_unprepare(pcdev->pclk);
	clk_put(pcdev->pclk);
}

int amba_probe(struct device *dev)
{
	struct amba_device *pcdev = to_amba_device(dev);
	struct amba_driver *pcdrv = to_amba_driver(dev->driver);
	const struct amba_id *id = amba_lookup(pcdrv->id_table, pcdev);
	int ret = of_clk_set_defaults(dev->of_node, false);
	if (ret < 0)
		return ret;
	ret = amba_get_enable_pclk(pcdev);
	if (ret)
		return ret;
	ret = pcdrv->probe(pcdev, id);
	if (ret)
		amba_put_disable_pclk(pcdev);
	return ret;
}

void amba_remove(struct device *dev)
{
	struct amba_device *pcdev = to_amba_device(dev);
	struct amba_driver *drv = to_amba_driver(dev->driver);
	if (drv->remove)
		drv->remove(pcdev);
	amba_put_disable_pclk(pcdev);
}

void amba_shutdown(struct device *dev)
{
	if (!dev->driver)
		return;
	struct amba_driver *drv = to_amba_driver(dev->driver);
	if (drv->shutdown)
		drv->shutdown(to_amba_device(dev));
}

void amba_device_release(struct device *dev)
{
	struct amba_device *d = to_amba_device(dev);
	of_node_put(d->dev.of_node);
	if (d->res.parent)
		release_resource(&d->res);
	kfree(d->driver_override);
	kfree(d);
}

int amba_read_periphid(struct amba_device *dev)
{
	u32 size;
	void *tmp;
	int ret;

	size = (u32)resource_size(&dev->res);
	tmp = ioremap(dev->res.start, size);
	if (!tmp)
		return -ENOMEM;
	ret = amba_get_enable_pclk(dev);
	if (ret == 0) {
		u32 pid = 0, cid = 0;
		const u8 *base = (const u8 *)tmp;
		for (int i = 0; i < 4; i++)
			pid |= (readl(base + size - 0x20 + 4 * i) & 255) << (i * 8);
		for (int i = 0; i < 4; i++)
			cid |= (readl(base + size - 0x10 + 4 * i) & 255) << (i * 8);
		if (cid == CORESIGHT_CID) {
			const u8 *csbase = base + size - 4096;
			dev->uci.devarch = readl(csbase + 0xfbc);
			dev->uci.devtype = readl(csbase + 0xfcc) & 0xff;
		}
		amba_put_disable_pclk(dev);
		if (cid == AMBA_CID || cid == CORESIGHT_CID) {
			dev->periphid = pid;
			dev->cid = cid;
		}
		if (!dev->periphid)
			ret = -ENODEV;
	}
	iounmap(tmp);
	return ret;
}

int amba_device_try_add(struct amba_device *dev, struct resource *parent)
{
	int ret = request_resource(parent, &dev->res);
	if (ret)
		goto err_out;

	if (!dev->periphid) {
		ret = amba_read_periphid(dev);
		if (ret)
			goto err_release;
	}
	ret = device_add(&dev->dev);
	if (ret)
		goto err_release;
	if (dev->irq[0])
		ret = device_create_file(&dev->dev, &dev_attr_irq0);
	if (ret == 0 && dev->irq[1])
		ret = device_create_file(&dev->dev, &dev_attr_irq1);
	if (ret == 0)
		return ret;
	device_unregister(&dev->dev);
err_release:
	release_resource(&dev->res);
err_out:
	return ret;
}

void amba_deferred_retry(void)
{
	struct deferred_device *ddev, *tmp;

	mutex_lock(&deferred_devices_lock);
	list_for_each_entry_safe(ddev, tmp, &deferred_devices, node) {
		int ret = amba_device_try_add(ddev->dev, ddev->parent);
		if (ret == -EPROBE_DEFER)
			continue;
		list_del_init(&ddev->node);
		kfree(ddev);
	}
	mutex_unlock(&deferred_devices_lock);
}

void amba_deferred_retry_func(struct work_item *)
{
	amba_deferred_retry();
	if (!list_empty(&deferred_devices))
		schedule_delayed_work(&deferred_retry_work, msecs_to_jiffies(DEFERRED_DEVICE_TIMEOUT_MS));
}

void amba_device_initialize(struct amba_device *dev, const char *name)
{
	device_initialize(&dev->dev);
	if (name)
		dev_set_name(&dev->dev, "%s", name);
	dev->dev.release = amba_device_release;
	dev->dev.bus = &amba_bustype;
	dev->dev.dma_mask = &dev->dev.coherent_dma_mask;
	dev->res.name = dev_name(&dev->dev);
}
} // namespace

struct bus_type amba_bustype = {
	.name = "amba",
	.dev_groups = amba_dev_groups,
	.match = amba_match,
	.uevent = amba_uevent,
	.probe = amba_probe,
	.remove = amba_remove,
	.shutdown = amba_shutdown,
};

extern "C" int amba_init(void);
int amba_init(void)
{
	INIT_DELAYED_WORK(&deferred_retry_work, amba_deferred_retry_func);
	return bus_register(&amba_bustype);
}
postcore_initcall(amba_init);

extern "C" int amba_stub_drv_init(void);
/* The deferred list is tried once more when the late initcalls run. */
int amba_stub_drv_init(void)
{
	amba_deferred_retry();
	return 0;
}
late_initcall(amba_stub_drv_init);

int amba_device_add(struct amba_device *dev, struct resource *parent)
{
	int ret = amba_device_try_add(dev, parent);
	if (ret == -EPROBE_DEFER) {
		struct deferred_device *ddev = (struct deferred_device *)kmalloc(sizeof(*ddev), GFP_KERNEL);
		if (!ddev)
			return -ENOMEM;
		ddev->dev = dev;
		ddev->parent = parent;
		ret = 0;
		mutex_lock(&deferred_devices_lock);
		if (list_empty(&deferred_devices))
			schedule_delayed_work(&deferred_retry_work, msecs_to_jiffies(DEFERRED_DEVICE_TIMEOUT_MS));
		list_add_tail(&ddev->node, &deferred_devices);
		mutex_unlock(&deferred_devices_lock);
	}
	return ret;
}

struct amba_device *amba_device_alloc(const char *name, u64 base, size_t size)
{
	struct amba_device *dev = (struct amba_device *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (dev) {
		amba_device_initialize(dev, name);
		dev->res.start = base;
		dev->res.end = base + size - 1;
		dev->res.flags = IORESOURCE_MEM;
	}
	return dev;
}

int amba_device_register(struct amba_device *dev, struct resource *parent)
{
	amba_device_initialize(dev, dev->dev.init_name);
	dev->dev.init_name = nullptr;
	return amba_device_add(dev, parent);
}

void amba_device_put(struct amba_device *dev)
{
	put_device(&dev->dev);
}

void amba_device_unregister(struct amba_device *dev)
{
	device_unregister(&dev->dev);
}

int amba_driver_register(struct amba_driver *drv)
{
	if (!drv->probe)
		return -EINVAL;
	drv->drv.bus = &amba_bustype;
	return driver_register(&drv->drv);
}

void amba_driver_unregister(struct amba_driver *drv)
{
	driver_unregister(&drv->drv);
}

int amba_request_regions(struct amba_device *dev, const char *name)
{
	if (!name)
		name = dev->dev.driver->name;
	struct resource *r = (struct resource *)kzalloc(sizeof(*r), GFP_KERNEL);
	if (!r)
		return -EBUSY;
	r->name = name;
	r->start = dev->res.start;
	r->end = dev->res.end;
	r->flags = IORESOURCE_MEM | IORESOURCE_BUSY;
	if (request_resource(&dev->res, r)) {
		kfree(r);
		return -EBUSY;
	}
	return 0;
}

void amba_release_regions(struct amba_device *dev)
{
	struct resource *r = dev->res.child;
	if (r) {
		release_resource(r);
		kfree(r);
	}
}
