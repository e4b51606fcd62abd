/* The platform bus: platform devices with their naming and id rules and
 * their resources in the I/O trees, the match order (override, device
 * tree, id table, name), and the probe and remove wrappers. */
#include "base.h"
#include <vemar/platform_device.h>
#include <vemar/of_device.h>
#include <vemar/of_irq.h>
#include <vemar/clk-provider.h>
#include <vemar/idr.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sysfs.h>
#include <vemar/irqdesc.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

struct device platform_bus = {
	.init_name = "platform",
};

namespace {
DEFINE_IDA(platform_devid_ida);

struct platform_object {
	struct platform_device pdev;
	char name[];
};

void platform_device_release(struct device *dev)
{
	struct platform_object *pa = container_of(dev, struct platform_object, pdev.dev);
	of_node_put(pa->pdev.dev.of_node);
	kfree(pa->pdev.dev.platform_data);
	kfree(pa->pdev.mfd_cell);
	kfree(pa->pdev.resource);
	kfree(pa->pdev.driver_override);
	kfree(pa);
}

void setup_pdev_dma_masks(struct platform_device *pdev)
{
	if (!pdev->dev.coherent_dma_mask)
		pdev->dev.coherent_dma_mask = 0xffffffffULL;
	if (!pdev->dev.dma_mask) {
		pdev->platform_dma_mask = 0xffffffffULL;
		pdev->dev.dma_mask = &pdev->platform_dma_mask;
	}
}

int platform_match(struct device *dev, struct device_driver *drv)
{
	struct platform_device *pdev = to_platform_device(dev);
	struct platform_driver *pdrv = to_platform_driver(drv);

	if (pdev->driver_override)
		return !strcmp(pdev->driver_override, drv->name);
	if (of_driver_match_device(dev, drv))
		return 1;
	if (pdrv->id_table) {
		for (const struct platform_device_id *id = pdrv->id_table; id->name[0]; id++) {
			if (strcmp(pdev->name, id->name) == 0) {
				pdev->id_entry = id;
				return 1;
			}
		}
		return 0;
	}
	return strcmp(pdev->name, drv->name) == 0;
}

int platform_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	struct platform_device *pdev = to_platform_device(dev);
	int rc = of_device_uevent_modalias(dev, env);
	if (rc != -ENODEV)
		return rc;
	add_uevent_var(env, "MODALIAS=%s%s", "platform:", pdev->name);
	return 0;
}

int platform_probe(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);
	int ret = of_clk_set_defaults(_dev->of_node, false);
	if (ret < 0)
		return ret;

	if (drv->probe)
		ret = drv->probe(dev);
	if (drv->prevent_deferred_probe && ret == -EPROBE_DEFER) {
		dev_warn(_dev, "probe deferral not supported\n");
		ret = -ENXIO;
	}
	return ret;
}

void platform_remove(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);
	if (drv->remove) {
		int ret = drv->remove(dev);
		if (ret)
			dev_warn(_dev, "remove callback returned a non-zero value. This will be ignored.\n");
	}
}

void platform_shutdown(struct device *_dev)
{
	struct platform_device *dev = to_platform_device(_dev);
	if (!_dev->driver)
		return;
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	if (drv->shutdown)
		drv->shutdown(dev);
}

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct platform_device *pdev = to_platform_device(dev);
	ssize_t len = of_device_get_modalias(dev, buf, 4096 - 2);
	if (len >= 0 && len < 4096 - 2) {
		buf[len] = '\n';
		buf[len + 1] = 0;
		return len + 1;
	}
	return sysfs_emit(buf, "platform:%s\n", pdev->name);
}
DEVICE_ATTR_RO(modalias);

ssize_t numa_node_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", dev_to_node(dev));
}
DEVICE_ATTR_RO(numa_node);

ssize_t driver_override_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct platform_device *pdev = to_platform_device(dev);
	device_lock(dev);
	ssize_t len = sysfs_emit(buf, "%s\n", pdev->driver_override);
	device_unlock(dev);
	return len;
}

ssize_t driver_override_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct platform_device *pdev = to_platform_device(dev);
	const char *old;
	char *cp;

	if (count >= 4095)
		return -EINVAL;
	char *newv = kmemdup_nul(buf, count, GFP_KERNEL);
	if (!newv)
		return -ENOMEM;
	cp = strchr(newv, '\n');
	if (cp)
		*cp = '\0';
	device_lock(dev);
	old = pdev->driver_override;
	if (strlen(newv)) {
		pdev->driver_override = newv;
	} else {
		kfree(newv);
		pdev->driver_override = nullptr;
	}
	device_unlock(dev);
	kfree(old);
	return (ssize_t)count;
}
DEVICE_ATTR_RW(driver_override);

struct attribute *platform_dev_attrs[] = {
	&dev_attr_modalias.attr,
	&dev_attr_numa_node.attr,
	&dev_attr_driver_override.attr,
	nullptr,
};

umode_t platform_dev_attrs_visible(struct kobject *kobj, struct attribute *a, int)
{
	struct device *dev = kobj_to_dev(kobj);
	if (a == &dev_attr_numa_node.attr && dev_to_node(dev) == -1)
		return 0;
	return a->mode;
}

const struct attribute_group platform_dev_group = {
	.name = nullptr,
	.is_visible = platform_dev_attrs_visible,
	.is_bin_visible = nullptr,
	.attrs = platform_dev_attrs,
	.bin_attrs = nullptr,
};

const struct attribute_group *platform_dev_groups[] = { &platform_dev_group, nullptr };
} // namespace

struct bus_type platform_bus_type = {
	.name = "platform",
	.dev_groups = platform_dev_groups,
	.match = platform_match,
	.uevent = platform_uevent,
	.probe = platform_probe,
	.remove = platform_remove,
	.shutdown = platform_shutdown,
};

struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];
		if (type == resource_type(r) && num-- == 0)
			return r;
	}
	return nullptr;
}

struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];
		if (unlikely(!r->name))
			continue;
		if (type == resource_type(r) && !strcmp(r->name, name))
			return r;
	}
	return nullptr;
}

int platform_get_irq_optional(struct platform_device *dev, unsigned int num)
{
	int ret;
	if (dev->dev.of_node) {
		ret = of_irq_get(dev->dev.of_node, (int)num);
		if (ret > 0 || ret == -EPROBE_DEFER)
			goto out;
	}
	{
		struct resource *r = platform_get_resource(dev, IORESOURCE_IRQ, num);
		if (r) {
			ret = (int)r->start;
			goto out;
		}
	}
	ret = -ENXIO;
out:
	if (WARN(!ret, "0 is an invalid IRQ number\n"))
		return -EINVAL;
	return ret;
}

int platform_get_irq(struct platform_device *dev, unsigned int num)
{
	int ret = platform_get_irq_optional(dev, num);
	if (ret < 0 && ret != -EPROBE_DEFER)
		dev_err(&dev->dev, "IRQ index %u not found\n", num);
	return ret;
}

int platform_irq_count(struct platform_device *dev)
{
	int ret, nr = 0;
	while ((ret = platform_get_irq_optional(dev, (unsigned int)nr)) >= 0)
		nr++;
	if (ret == -EPROBE_DEFER)
		return ret;
	return nr;
}

void *devm_platform_ioremap_resource(struct platform_device *pdev, unsigned int index)
{
	return devm_ioremap_resource(&pdev->dev, platform_get_resource(pdev, IORESOURCE_MEM, index));
}

struct platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name) + 1;
	struct platform_object *pa = (struct platform_object *)kzalloc(sizeof(*pa) + len, GFP_KERNEL);
	if (pa) {
		memcpy(pa->name, name, len);
		pa->pdev.name = pa->name;
		pa->pdev.id = id;
		device_initialize(&pa->pdev.dev);
		pa->pdev.dev.release = platform_device_release;
		setup_pdev_dma_masks(&pa->pdev);
	}
	return pa ? &pa->pdev : nullptr;
}

int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num)
{
	struct resource *r = nullptr;
	if (res) {
		r = (struct resource *)kmemdup(res, sizeof(struct resource) * num, GFP_KERNEL);
		if (!r)
			return -ENOMEM;
	}
	kfree(pdev->resource);
	pdev->resource = r;
	pdev->num_resources = num;
	return 0;
}

int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size)
{
	void *d = nullptr;
	if (data) {
		d = kmemdup(data, size, GFP_KERNEL);
		if (!d)
			return -ENOMEM;
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = d;
	return 0;
}

int platform_device_add(struct platform_device *pdev)
{
	u32 i;
	int ret;

	if (!pdev)
		return -EINVAL;
	if (!pdev->dev.parent)
		pdev->dev.parent = &platform_bus;
	pdev->dev.bus = &platform_bus_type;

	switch (pdev->id) {
	default:
		dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
		break;
	case PLATFORM_DEVID_NONE:
		dev_set_name(&pdev->dev, "%s", pdev->name);
		break;
	case PLATFORM_DEVID_AUTO:
		ret = ida_alloc(&platform_devid_ida, GFP_KERNEL);
		if (ret < 0)
			goto err_out;
		pdev->id = ret;
		pdev->id_auto = true;
		dev_set_name(&pdev->dev, "%s.%d.auto", pdev->name, pdev->id);
		break;
	}

	for (i = 0; i < pdev->num_resources; i++) {
		struct resource *p, *r = &pdev->resource[i];
		if (r->name == nullptr)
			r->name = dev_name(&pdev->dev);
		p = r->parent;
		if (!p) {
			if (resource_type(r) == IORESOURCE_MEM)
				p = &iomem_resource;
			else if (resource_type(r) == IORESOURCE_IO)
				p = &ioport_resource;
		}
		if (p) {
			ret = insert_resource(p, r);
			if (ret) {
				dev_err(&pdev->dev, "failed to claim resource %d: %pR\n", i, r);
				goto failed;
			}
		}
	}

	ret = device_add(&pdev->dev);
	if (ret == 0)
		return ret;

failed:
	if (pdev->id_auto) {
		ida_free(&platform_devid_ida, (unsigned int)pdev->id);
		pdev->id = PLATFORM_DEVID_AUTO;
	}
	while (i--) {
		struct resource *r = &pdev->resource[i];
		if (r->parent)
			release_resource(r);
	}
err_out:
	return ret;
}

void platform_device_del(struct platform_device *pdev)
{
	if (!IS_ERR_OR_NULL(pdev)) {
		device_del(&pdev->dev);
		if (pdev->id_auto) {
			ida_free(&platform_devid_ida, (unsigned int)pdev->id);
			pdev->id = PLATFORM_DEVID_AUTO;
		}
		for (u32 i = pdev->num_resources; i-- > 0;) {
			struct resource *r = &pdev->resource[i];
			if (r->parent)
				release_resource(r);
		}
	}
}

void platform_device_put(struct platform_device *pdev)
{
	if (!IS_ERR_OR_NULL(pdev))
		put_device(&pdev->dev);
}

int platform_device_register(struct platform_device *pdev)
{
	device_initialize(&pdev->dev);
	setup_pdev_dma_masks(pdev);
	return platform_device_add(pdev);
}

void platform_device_unregister(struct platform_device *pdev)
{
	if (!IS_ERR_OR_NULL(pdev)) {
		platform_device_del(pdev);
		platform_device_put(pdev);
	}
}

int platform_add_devices(struct platform_device **devs, int num)
{
	int i, ret = 0;
	for (i = 0; i < num; i++) {
		ret = platform_device_register(devs[i]);
		if (ret) {
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			break;
		}
	}
	return ret;
}

int __platform_driver_register(struct platform_driver *drv, struct module *owner)
{
	drv->driver.owner = owner;
	drv->driver.bus = &platform_bus_type;
	return driver_register(&drv->driver);
}

void platform_driver_unregister(struct platform_driver *drv)
{
	driver_unregister(&drv->driver);
}

int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count, struct module *owner)
{
	unsigned int i;
	int err;

	for (i = 0; i < count; i++) {
		err = __platform_driver_register(drivers[i], owner);
		if (err < 0) {
			pr_err("failed to register platform driver %ps: %d\n", drivers[i], err);
			while (i--)
				platform_driver_unregister(drivers[i]);
			return err;
		}
	}
	return 0;
}

void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count)
{
	while (count--)
		platform_driver_unregister(drivers[count]);
}

int platform_bus_init(void)
{
	int error = device_register(&platform_bus);
	if (error) {
		put_device(&platform_bus);
		return error;
	}
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}
