/* The AMBA bus: PrimeCell peripherals that identify themselves through ID
 * registers at the end of their register window, matched to drivers by
 * that peripheral id. */
#pragma once

#include <vemar/device.h>
#include <vemar/ioport.h>

#define AMBA_NR_IRQS 9
#define AMBA_CID 0xb105f00d
#define CORESIGHT_CID 0xb105900d

struct clk;

struct amba_cs_uci_id {
	unsigned int devarch;
	unsigned int devarch_mask;
	unsigned int devtype;
	void *data;
};

struct amba_device {
	struct device dev;
	struct resource res;
	struct clk *pclk;
	void *dma_parms;
	unsigned int periphid;
	unsigned int cid;
	struct amba_cs_uci_id uci;
	unsigned int irq[AMBA_NR_IRQS];
	const char *driver_override;
};

struct amba_id {
	unsigned int id;
	unsigned int mask;
	void *data;
};

struct amba_driver {
	struct device_driver drv;
	int (*probe)(struct amba_device *, const struct amba_id *);
	void (*remove)(struct amba_device *);
	void (*shutdown)(struct amba_device *);
	const struct amba_id *id_table;
};

static inline struct amba_device *to_amba_device(struct device *d)
{
	return container_of(d, struct amba_device, dev);
}

static inline struct amba_driver *to_amba_driver(struct device_driver *d)
{
	return container_of(d, struct amba_driver, drv);
}

__BEGIN_DECLS
extern struct bus_type amba_bustype;

struct amba_device *amba_device_alloc(const char *name, u64 base, size_t size);
void amba_device_put(struct amba_device *dev);
int amba_device_add(struct amba_device *dev, struct resource *parent);
int amba_device_register(struct amba_device *dev, struct resource *parent);
void amba_device_unregister(struct amba_device *dev);
int amba_driver_register(struct amba_driver *drv);
void amba_driver_unregister(struct amba_driver *drv);
int amba_request_regions(struct amba_device *dev, const char *name);
void amba_release_regions(struct amba_device *dev);
__END_DECLS
