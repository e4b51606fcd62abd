/* The boot-time probe of interrupt controllers: each built-in driver puts
 * an entry (compatible string, initialisation function) into the
 * device-tree probe table; irqchip_init runs the table, parents first. */
#pragma once

#include <vemar/types.h>

struct device_node;

struct of_device_id {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};
static_assert(sizeof(struct of_device_id) == 200);

typedef int (*of_irq_init_cb_t)(struct device_node *node, struct device_node *parent);

#define IRQCHIP_DECLARE(tag, compat, fn)                                                        \
	static const struct of_device_id __of_table_##tag __section("__irqchip_of_table") __used \
		__aligned(8) = { .name = "", .type = "", .compatible = compat, .data = (const void *)(fn) }

__BEGIN_DECLS
void irqchip_init(void);
/* The architecture's interrupt set-up: interrupt stacks, then irqchip_init. */
void init_IRQ(void);
__END_DECLS
