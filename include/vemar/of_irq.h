/* Device-tree interrupt parsing: finding a node's interrupt parent, reading
 * its specifiers, mapping them to interrupt numbers, and starting the
 * interrupt controllers described in the tree. */
#pragma once

#include <vemar/types.h>
#include <vemar/of.h>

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
void of_irq_init(const struct of_device_id *matches);
/* The index-th "reg" entry translated to a CPU physical address (default
 * buses through "ranges"); 0 or -22. */
int of_address_to_resource(struct device_node *dev, int index, struct resource *r);
void *of_iomap(struct device_node *node, int index);
__END_DECLS
