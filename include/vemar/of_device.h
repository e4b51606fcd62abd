/* Devices of the device tree: matching drivers' tables against a node,
 * and the platform and AMBA devices created from the tree at boot. */
#pragma once

#include <vemar/types.h>
#include <vemar/of.h>
#include <vemar/of_address.h>
#include <vemar/irqchip.h>

struct device;
struct device_driver;
struct platform_device;
struct kobj_uevent_env;


struct of_dev_auxdata {
	const char *compatible;
	u64 phys_addr;
	const char *name;
	void *platform_data;
};

__BEGIN_DECLS
extern const struct of_device_id of_default_bus_match_table[];

const struct of_device_id *of_match_node(const struct of_device_id *matches, const struct device_node *node);
const struct of_device_id *of_match_device(const struct of_device_id *matches, const struct device *dev);
int of_driver_match_device(struct device *dev, const struct device_driver *drv);
const void *of_device_get_match_data(const struct device *dev);
ssize_t of_device_get_modalias(const struct device *dev, char *str, ssize_t len);
int of_device_uevent_modalias(const struct device *dev, struct kobj_uevent_env *env);

int of_platform_populate(struct device_node *root, const struct of_device_id *matches,
			 const struct of_dev_auxdata *lookup, struct device *parent);
int of_platform_default_populate(struct device_node *root, const struct of_dev_auxdata *lookup,
				 struct device *parent);
struct platform_device *of_platform_device_create(struct device_node *np, const char *bus_id,
						  struct device *parent);
struct platform_device *of_find_device_by_node(struct device_node *np);
void of_platform_depopulate(struct device *parent);
int of_platform_device_destroy(struct device *dev, void *data);
__END_DECLS
