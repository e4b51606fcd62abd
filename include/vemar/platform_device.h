/* Platform devices: memory-mapped controllers that no discoverable bus
 * announces, described by the device tree or created by code, and their
 * drivers on the "platform" bus. */
#pragma once

#include <vemar/device.h>
#include <vemar/ioport.h>

#define PLATFORM_DEVID_NONE (-1)
#define PLATFORM_DEVID_AUTO (-2)
#define PLATFORM_NAME_SIZE 20

struct platform_device_id {
	char name[PLATFORM_NAME_SIZE];
	unsigned long driver_data;
};

struct platform_device {
	const char *name;
	int id;
	bool id_auto;
	struct device dev;
	u64 platform_dma_mask;
	void *dma_parms;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry;
	const char *driver_override;
	void *mfd_cell;
	void *archdata;
};

struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	void (*shutdown)(struct platform_device *);
	int (*suspend)(struct platform_device *, pm_message_t state);
	int (*resume)(struct platform_device *);
	struct device_driver driver;
	const struct platform_device_id *id_table;
	bool prevent_deferred_probe;
};

static inline struct platform_device *to_platform_device(struct device *dev)
{
	return container_of(dev, struct platform_device, dev);
}

static inline struct platform_driver *to_platform_driver(struct device_driver *drv)
{
	return container_of(drv, struct platform_driver, driver);
}

static inline void *platform_get_drvdata(const struct platform_device *pdev)
{
	return dev_get_drvdata(&pdev->dev);
}

static inline void platform_set_drvdata(struct platform_device *pdev, void *data)
{
	dev_set_drvdata(&pdev->dev, data);
}

__BEGIN_DECLS
extern struct device platform_bus;
extern struct bus_type platform_bus_type;

struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num);
int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size);
int platform_device_add(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
int platform_device_register(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
int platform_add_devices(struct platform_device **devs, int num);
struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num);
struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name);
int platform_get_irq_optional(struct platform_device *dev, unsigned int num);
int platform_get_irq(struct platform_device *dev, unsigned int num);
int platform_irq_count(struct platform_device *dev);
void *devm_platform_ioremap_resource(struct platform_device *pdev, unsigned int index);
int __platform_driver_register(struct platform_driver *drv, struct module *owner);
void platform_driver_unregister(struct platform_driver *drv);
int __platform_register_drivers(struct platform_driver *const *drivers, unsigned int count, struct module *owner);
void platform_unregister_drivers(struct platform_driver *const *drivers, unsigned int count);
__END_DECLS

#define platform_driver_register(drv) __platform_driver_register(drv, nullptr)
