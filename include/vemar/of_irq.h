/* Device-tree interrupt parsing: finding a node's interrupt parent, reading
 * its specifiers, mapping them to interrupt numbers, and starting the
 * interrupt controllers described in the tree. */
#pragma once

#include <vemar/types.h>
#include <vemar/of.h>
#include <vemar/of_address.h>

struct of_device_id;
struct resource;

__BEGIN_DECLS
struct device_node *of_irq_find_parent(struct device_node *child);
int of_irq_parse_one(struct device_node *device, int index, struct phandle_args *out_irq);
int of_irq_parse_raw(const __be32 *addr, struct phandle_args *out_irq);
unsigned int irq_of_parse_and_map(struct device_node *node, int index);
int of_irq_get(struct device_node *dev, int index);
int of_irq_get_byname(struct device_node *dev, const char *name);
int of_irq_count(struct device_node *dev);
int of_irq_to_resource(struct device_node *dev, int index, struct resource *r);
int of_irq_to_resource_table(struct device_node *dev, struct resource *res, int nr_irqs);
void of_irq_init(const struct of_device_id *matches);
__END_DECLS
