/* Interrupt domains: translate a controller's hardware interrupt numbers
 * into the kernel's interrupt numbers and back, flat (a map operation per
 * number) or hierarchical (one irq_data per level down to the root
 * controller).  Controller drivers create domains; firmware specifiers are
 * resolved here to interrupt numbers. */
#pragma once

#include <vemar/types.h>
#include <vemar/mutex.h>
#include <vemar/xarray.h>
#include <vemar/fwnode.h>
#include <vemar/irq.h>

struct device_node;
struct phandle_args;
struct irq_desc;
struct irq_affinity_desc;

#define IRQ_DOMAIN_IRQ_SPEC_PARAMS 16

/* A firmware interrupt specifier. */
struct irq_fwspec {
	struct fwnode_handle *fwnode;
	int param_count;
	u32 param[IRQ_DOMAIN_IRQ_SPEC_PARAMS];
};

/* Bus tokens: a domain's role when several share a firmware node. */
enum irq_domain_bus_token : u32 {
	DOMAIN_BUS_ANY = 0,
	DOMAIN_BUS_WIRED = 1,
	DOMAIN_BUS_GENERIC_MSI = 2,
	DOMAIN_BUS_PCI_MSI = 3,
	DOMAIN_BUS_PLATFORM_MSI = 4,
	DOMAIN_BUS_NEXUS = 5,
	DOMAIN_BUS_IPI = 6,
	DOMAIN_BUS_FSL_MC_MSI = 7,
	DOMAIN_BUS_WAKEUP = 9,
	DOMAIN_BUS_VMD_MSI = 10,
};

/* Domain flags. */
#define DOMAIN_HIERARCHY (1U << 0)
#define DOMAIN_NAME_ALLOCATED (1U << 1)
#define DOMAIN_IPI_PER_CPU (1U << 2)
#define DOMAIN_IPI_SINGLE (1U << 3)
#define DOMAIN_MSI (1U << 4)
#define DOMAIN_MSI_REMAP (1U << 5)
#define DOMAIN_MSI_NOMASK_QUIRK (1U << 6)
#define DOMAIN_NONCORE (1U << 16)

struct irq_domain;

struct irq_domain_ops {
	int (*match)(struct irq_domain *d, struct device_node *node, enum irq_domain_bus_token bus_token);
	int (*select)(struct irq_domain *d, struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token);
	int (*map)(struct irq_domain *d, unsigned int virq, unsigned long hw);
	void (*unmap)(struct irq_domain *d, unsigned int virq);
	int (*xlate)(struct irq_domain *d, struct device_node *node, const u32 *intspec, unsigned int intsize,
		     unsigned long *out_hwirq, unsigned int *out_type);
	int (*alloc)(struct irq_domain *d, unsigned int virq, unsigned int nr_irqs, void *arg);
	void (*free)(struct irq_domain *d, unsigned int virq, unsigned int nr_irqs);
	int (*activate)(struct irq_domain *d, struct irq_data *irqd, bool reserve);
	void (*deactivate)(struct irq_domain *d, struct irq_data *irq_data);
	int (*translate)(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
			 unsigned int *out_type);
};

struct irq_domain {
	struct list_head link;
	const char *name;
	const struct irq_domain_ops *ops;
	void *host_data;
	unsigned int flags;
	unsigned int mapcount;
	struct fwnode_handle *fwnode;
	enum irq_domain_bus_token bus_token;
	void *gc;
	struct irq_domain *parent;
	unsigned long hwirq_max;
	unsigned int revmap_size;
	struct xarray revmap_tree;
	struct mutex revmap_mutex;
	struct irq_data *revmap[];
};

/* A firmware node made up for a controller firmware describes without one. */
enum irqchip_fwnode_kind : int {
	IRQCHIP_FWNODE_REAL = 0,
	IRQCHIP_FWNODE_NAMED = 1,
	IRQCHIP_FWNODE_NAMED_ID = 2,
};
struct irqchip_fwid {
	struct fwnode_handle fwnode;
	int type;
	char *name;
	phys_addr_t *pa;
};

__BEGIN_DECLS
extern const struct irq_domain_ops irq_domain_simple_ops;
extern const struct fwnode_operations irqchip_fwnode_ops;

struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size, unsigned long hwirq_max,
				    int direct_max, const struct irq_domain_ops *ops, void *host_data);
struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags, unsigned int size,
					       struct fwnode_handle *fwnode, const struct irq_domain_ops *ops,
					       void *host_data);
struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size,
					    unsigned int first_irq, const struct irq_domain_ops *ops, void *host_data);
struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size,
					    unsigned int first_irq, unsigned long first_hwirq,
					    const struct irq_domain_ops *ops, void *host_data);
void irq_domain_remove(struct irq_domain *domain);
void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token);
struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa);
void irq_domain_free_fwnode(struct fwnode_handle *fwnode);
void irq_set_default_host(struct irq_domain *host);
struct irq_domain *irq_get_default_host(void);

struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token);
struct irq_domain *irq_find_matching_fwnode(struct fwnode_handle *fwnode, enum irq_domain_bus_token bus_token);
bool irq_domain_check_msi_remap(void);
bool irq_domain_hierarchical_is_msi_remap(struct irq_domain *domain);

unsigned int irq_create_mapping_affinity(struct irq_domain *host, unsigned long hwirq,
					 const struct irq_affinity_desc *affinity);
int irq_domain_associate(struct irq_domain *domain, unsigned int irq, unsigned long hwirq);
void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, unsigned long hwirq_base,
			       int count);
void irq_dispose_mapping(unsigned int virq);
struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, unsigned long hwirq, unsigned int *irq);

unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec);
unsigned int irq_create_of_mapping(struct phandle_args *irq_data);
void of_phandle_args_to_fwspec(struct device_node *np, const u32 *args, unsigned int count,
			       struct irq_fwspec *fwspec);

int irq_domain_xlate_onecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_xlate_onetwocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
				unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type);
int irq_domain_translate_onecell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);
int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type);

int irq_domain_alloc_descs(int virq, unsigned int nr_irqs, unsigned long hwirq, int node,
			   const struct irq_affinity_desc *affinity);
int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const struct irq_affinity_desc *affinity);
void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs);
int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs,
				 void *arg);
void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs);
int irq_domain_alloc_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs,
				    void *arg);
void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs);
void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs);
struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq);
int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
				  struct irq_chip *chip, void *chip_data);
void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
			 struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler, void *handler_data,
			 const char *handler_name);
void irq_domain_reset_irq_data(struct irq_data *irq_data);
int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq);
int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve);
void irq_domain_deactivate_irq(struct irq_data *irq_data);
__END_DECLS

static inline struct irq_domain *irq_domain_create_linear(struct fwnode_handle *fwnode, unsigned int size,
							  const struct irq_domain_ops *ops, void *host_data)
{
	return __irq_domain_add(fwnode, size, size, 0, ops, host_data);
}
static inline struct irq_domain *irq_domain_create_tree(struct fwnode_handle *fwnode,
							const struct irq_domain_ops *ops, void *host_data)
{
	return __irq_domain_add(fwnode, 0, ~0UL, 0, ops, host_data);
}
static inline unsigned int irq_create_mapping(struct irq_domain *host, unsigned long hwirq)
{
	return irq_create_mapping_affinity(host, hwirq, nullptr);
}
static inline unsigned int irq_find_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	unsigned int irq;
	if (__irq_resolve_mapping(domain, hwirq, &irq))
		return irq;
	return 0;
}
static inline int irq_domain_alloc_irqs(struct irq_domain *domain, unsigned int nr_irqs, int node, void *arg)
{
	return __irq_domain_alloc_irqs(domain, -1, nr_irqs, node, arg, false, nullptr);
}
static inline bool irq_domain_is_hierarchy(const struct irq_domain *domain)
{
	return domain->flags & DOMAIN_HIERARCHY;
}
static inline bool is_fwnode_irqchip(const struct fwnode_handle *fwnode)
{
	return fwnode && !IS_ERR(fwnode) && fwnode->ops == &irqchip_fwnode_ops;
}
static inline struct fwnode_handle *irq_domain_alloc_fwnode(phys_addr_t *pa)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_REAL, 0, nullptr, pa);
}
static inline struct fwnode_handle *irq_domain_alloc_named_fwnode(const char *name)
{
	return __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED, 0, name, nullptr);
}
