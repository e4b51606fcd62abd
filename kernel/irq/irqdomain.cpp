/* Interrupt domains: creation and naming, the search for the domain that
 * serves a firmware specifier, flat mappings (association and disposal),
 * hierarchical allocation and free, activation, and the reverse map that
 * every interrupt is looked up through. */
#include <vemar/irqdomain.h>
#include <vemar/irqdesc.h>
#include <vemar/interrupt.h>
#include <vemar/of.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/list.h>
#include <vemar/rcupdate.h>
#include <vemar/atomic.h>
#include "internals.h"

#undef pr_fmt
#define pr_fmt(fmt) "irq: " fmt

namespace {

LIST_HEAD(irq_domain_list);
DEFINE_MUTEX(irq_domain_mutex);
struct irq_domain *irq_default_domain;
atomic_t unknown_domains;

const char *irqchip_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	return container_of((struct fwnode_handle *)fwnode, struct irqchip_fwid, fwnode)->name;
}

void irq_domain_set_mapping(struct irq_domain *domain, unsigned long hwirq, struct irq_data *irq_data)
{
	mutex_lock(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], irq_data);
	else
		xa_store(&domain->revmap_tree, hwirq, irq_data, GFP_KERNEL);
	mutex_unlock(&domain->revmap_mutex);
}

void irq_domain_clear_mapping(struct irq_domain *domain, unsigned long hwirq)
{
	mutex_lock(&domain->revmap_mutex);
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], (struct irq_data *)nullptr);
	else
		xa_erase(&domain->revmap_tree, hwirq);
	mutex_unlock(&domain->revmap_mutex);
}

int irq_domain_associate_locked(struct irq_domain *domain, unsigned int virq, unsigned long hwirq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", (int)hwirq, domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;
	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops->map) {
		int ret = domain->ops->map(domain, virq, hwirq);
		if (ret != 0) {
			if (ret != -EPERM)
				pr_info("%s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name, hwirq,
					virq, ret);
			irq_data->domain = nullptr;
			irq_data->hwirq = 0;
			return ret;
		}
	}
	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irq_data);
	return 0;
}

void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		struct irq_data *tail = irq_data->parent;
		irq_data->parent = nullptr;
		irq_data->domain = nullptr;
		while (tail) {
			struct irq_data *tmp = tail;
			tail = tail->parent;
			kfree(tmp);
		}
	}
}

int irq_domain_alloc_irq_data(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		irq_data->domain = domain;
		for (struct irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			struct irq_data *pd = (struct irq_data *)kzalloc(sizeof(struct irq_data), GFP_KERNEL);
			if (!pd) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
			pd->irq = virq + i;
			pd->common = irq_data->common;
			pd->domain = parent;
			irq_data->parent = pd;
			irq_data = pd;
		}
	}
	return 0;
}

void irq_domain_insert_irq(unsigned int virq)
{
	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent) {
		data->domain->mapcount++;
		irq_domain_set_mapping(data->domain, data->hwirq, data);
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

void irq_domain_remove_irq(unsigned int virq)
{
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(virq, nullptr, nullptr);
	synchronize_irq(virq);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent) {
		data->domain->mapcount--;
		irq_domain_clear_mapping(data->domain, data->hwirq);
	}
}

/* Cuts levels marked as having no hardware behind them. */
int irq_domain_trim_hierarchy(unsigned int virq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	if (!irq_data->chip || IS_ERR(irq_data->chip))
		return -EINVAL;
	struct irq_data *tail = nullptr;
	for (irq_data = irq_data->parent; irq_data; irq_data = irq_data->parent) {
		if (irq_data->chip && tail)
			return -EINVAL;
		if (!irq_data->chip && !tail)
			return -EINVAL;
		if (IS_ERR(irq_data->chip)) {
			if (PTR_ERR(irq_data->chip) != -ENOTCONN)
				return -EINVAL;
			if (!tail)
				tail = irq_data;
		}
	}
	if (!tail)
		return 0;
	pr_info("IRQ%d: trimming hierarchy from %s\n", virq, tail->parent->domain->name);
	struct irq_data *last = irq_get_irq_data(virq);
	while (last->parent != tail)
		last = last->parent;
	last->parent = nullptr;
	while (tail) {
		struct irq_data *t = tail;
		tail = tail->parent;
		kfree(t);
	}
	return 0;
}

int __irq_domain_activate_irq(struct irq_data *irqd, bool reserve)
{
	int ret = 0;
	if (irqd && irqd->domain) {
		struct irq_domain *domain = irqd->domain;
		if (irqd->parent)
			ret = __irq_domain_activate_irq(irqd->parent, reserve);
		if (!ret && domain->ops->activate) {
			ret = domain->ops->activate(domain, irqd, reserve);
			if (ret && irqd->parent) {
				struct irq_data *p = irqd->parent;
				if (p->domain && p->domain->ops->deactivate)
					p->domain->ops->deactivate(p->domain, p);
			}
		}
	}
	return ret;
}

void __irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irq_data && irq_data->domain) {
		struct irq_domain *domain = irq_data->domain;
		if (domain->ops->deactivate)
			domain->ops->deactivate(domain, irq_data);
		if (irq_data->parent)
			__irq_domain_deactivate_irq(irq_data->parent);
	}
}

unsigned int irq_get_trigger_type_of(unsigned int virq)
{
	struct irq_data *d = irq_get_irq_data(virq);
	return d ? irqd_get_trigger_type(d) : 0;
}

} // namespace

const struct fwnode_operations irqchip_fwnode_ops = {
	.get_name = irqchip_fwnode_get_name,
};

const struct irq_domain_ops irq_domain_simple_ops = {
	.xlate = irq_domain_xlate_onetwocell,
};

/* ---- creation and removal ---------------------------------------------------- */

struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa)
{
	struct irqchip_fwid *fwid = (struct irqchip_fwid *)kzalloc(sizeof(struct irqchip_fwid), GFP_KERNEL);
	char *n;
	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		n = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		n = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		n = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}
	if (!fwid || !n) {
		kfree(fwid);
		kfree(n);
		return nullptr;
	}
	fwid->type = (int)type;
	fwid->name = n;
	fwid->pa = pa;
	fwnode_init(&fwid->fwnode, &irqchip_fwnode_ops);
	return &fwid->fwnode;
}

void irq_domain_free_fwnode(struct fwnode_handle *fwnode)
{
	if (WARN_ON_ONCE(!is_fwnode_irqchip(fwnode)))
		return;
	struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);
	kfree(fwid->name);
	kfree(fwid);
}

struct irq_domain *__irq_domain_add(struct fwnode_handle *fwnode, unsigned int size, unsigned long hwirq_max,
				    int direct_max, const struct irq_domain_ops *ops, void *host_data)
{
	if (WARN_ON_ONCE(direct_max))
		return nullptr;
	struct irq_domain *domain = (struct irq_domain *)kzalloc(sizeof(struct irq_domain) + sizeof(struct irq_data *) * size, GFP_KERNEL);
	if (!domain)
		return nullptr;
	if (is_fwnode_irqchip(fwnode)) {
		struct irqchip_fwid *fwid = container_of(fwnode, struct irqchip_fwid, fwnode);
		switch (fwid->type) {
		case IRQCHIP_FWNODE_NAMED:
		case IRQCHIP_FWNODE_NAMED_ID:
			domain->name = kstrdup(fwid->name, GFP_KERNEL);
			if (!domain->name) {
				kfree(domain);
				return nullptr;
			}
			domain->flags |= DOMAIN_NAME_ALLOCATED;
			break;
		default:
			domain->name = fwid->name;
			break;
		}
	} else if (to_of_node(fwnode)) {
		char *name = kasprintf(GFP_KERNEL, "%pfw", fwnode);
		if (!name) {
			kfree(domain);
			return nullptr;
		}
		for (char *p = name; *p; p++)
			if (*p == '/')
				*p = ':';
		domain->name = name;
		domain->flags |= DOMAIN_NAME_ALLOCATED;
	}
	if (!domain->name) {
		if (fwnode)
			pr_err("Invalid fwnode type for irqdomain\n");
		domain->name = kasprintf(GFP_KERNEL, "unknown-%d", atomic_inc_return(&unknown_domains));
		if (!domain->name) {
			kfree(domain);
			return nullptr;
		}
		domain->flags |= DOMAIN_NAME_ALLOCATED;
	}
	domain->fwnode = fwnode_handle_get(fwnode);
	xa_init_flags(&domain->revmap_tree, GFP_KERNEL);
	mutex_init(&domain->revmap_mutex);
	domain->ops = ops;
	domain->host_data = host_data;
	domain->hwirq_max = hwirq_max;
	domain->revmap_size = size;
	if (ops->alloc)
		domain->flags |= DOMAIN_HIERARCHY;
	mutex_lock(&irq_domain_mutex);
	list_add(&domain->link, &irq_domain_list);
	mutex_unlock(&irq_domain_mutex);
	/* The controller's node is served without a device of its own. */
	fwnode_dev_initialized(fwnode, true);
	return domain;
}

struct irq_domain *irq_domain_create_hierarchy(struct irq_domain *parent, unsigned int flags, unsigned int size,
					       struct fwnode_handle *fwnode, const struct irq_domain_ops *ops,
					       void *host_data)
{
	struct irq_domain *domain = size ? irq_domain_create_linear(fwnode, size, ops, host_data)
					 : irq_domain_create_tree(fwnode, ops, host_data);
	if (domain) {
		domain->parent = parent;
		domain->flags |= flags;
	}
	return domain;
}

struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size,
					    unsigned int first_irq, const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain = irq_domain_create_linear(fwnode, size, ops, host_data);
	if (!domain)
		return nullptr;
	if (first_irq > 0) {
		if (irq_alloc_descs((int)first_irq, first_irq, size, 0) < 0)
			pr_info("Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", first_irq);
		irq_domain_associate_many(domain, first_irq, 0, (int)size);
	}
	return domain;
}

struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size,
					    unsigned int first_irq, unsigned long first_hwirq,
					    const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain *domain =
		__irq_domain_add(fwnode, (unsigned int)(first_hwirq + size), first_hwirq + size, 0, ops, host_data);
	if (domain)
		irq_domain_associate_many(domain, first_irq, first_hwirq, (int)size);
	return domain;
}

void irq_domain_remove(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	WARN_ON(!xa_empty(&domain->revmap_tree));
	list_del(&domain->link);
	if (irq_default_domain == domain)
		irq_default_domain = nullptr;
	mutex_unlock(&irq_domain_mutex);
	fwnode_handle_put(domain->fwnode);
	if (domain->flags & DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
}

void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	if (domain->bus_token == bus_token)
		return;
	mutex_lock(&irq_domain_mutex);
	domain->bus_token = bus_token;
	char *name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, (int)bus_token);
	if (name) {
		if (domain->flags & DOMAIN_NAME_ALLOCATED)
			kfree(domain->name);
		domain->name = name;
		domain->flags |= DOMAIN_NAME_ALLOCATED;
	}
	mutex_unlock(&irq_domain_mutex);
}

void irq_set_default_host(struct irq_domain *domain)
{
	irq_default_domain = domain;
}

struct irq_domain *irq_get_default_host(void)
{
	return irq_default_domain;
}

/* ---- search ------------------------------------------------------------------------- */

struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	struct fwnode_handle *fwnode = fwspec->fwnode;
	struct irq_domain *found = nullptr;
	mutex_lock(&irq_domain_mutex);
	for (struct list_head *p = irq_domain_list.next; p != &irq_domain_list; p = p->next) {
		struct irq_domain *h = container_of(p, struct irq_domain, link);
		int rc;
		if (h->ops->select && fwspec->param_count)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops->match)
			rc = h->ops->match(h, to_of_node(fwnode), bus_token);
		else
			rc = fwnode != nullptr && h->fwnode == fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc) {
			found = h;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return found;
}

struct irq_domain *irq_find_matching_fwnode(struct fwnode_handle *fwnode, enum irq_domain_bus_token bus_token)
{
	struct irq_fwspec fwspec = {};
	fwspec.fwnode = fwnode;
	return irq_find_matching_fwspec(&fwspec, bus_token);
}

bool irq_domain_hierarchical_is_msi_remap(struct irq_domain *domain)
{
	for (; domain; domain = domain->parent)
		if (domain->flags & DOMAIN_MSI_REMAP)
			return true;
	return false;
}

bool irq_domain_check_msi_remap(void)
{
	bool ret = true;
	mutex_lock(&irq_domain_mutex);
	for (struct list_head *p = irq_domain_list.next; p != &irq_domain_list; p = p->next) {
		struct irq_domain *h = container_of(p, struct irq_domain, link);
		if ((h->flags & DOMAIN_MSI) && !irq_domain_hierarchical_is_msi_remap(h)) {
			ret = false;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return ret;
}

/* ---- flat mappings ------------------------------------------------------------------- */

int irq_domain_associate(struct irq_domain *domain, unsigned int virq, unsigned long hwirq)
{
	mutex_lock(&irq_domain_mutex);
	int ret = irq_domain_associate_locked(domain, virq, hwirq);
	mutex_unlock(&irq_domain_mutex);
	if (!ret)
		irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return ret;
}

void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, unsigned long hwirq_base, int count)
{
	for (int i = 0; i < count; i++)
		irq_domain_associate(domain, irq_base + (unsigned int)i, hwirq_base + (unsigned long)i);
}

int irq_domain_alloc_descs(int virq, unsigned int cnt, unsigned long hwirq, int node,
			   const struct irq_affinity_desc *affinity)
{
	if (virq >= 0)
		return __irq_alloc_descs(virq, (unsigned int)virq, cnt, node, nullptr, affinity);
	unsigned int hint = (unsigned int)(hwirq % (unsigned long)nr_irqs);
	if (hint == 0)
		hint = 1;
	int ret = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
	if (ret <= 0 && hint > 1)
		ret = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	return ret;
}

unsigned int irq_create_mapping_affinity(struct irq_domain *domain, unsigned long hwirq,
					 const struct irq_affinity_desc *affinity)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", "irq_create_mapping_affinity", hwirq);
		return 0;
	}
	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (virq)
		return virq;
	int v = irq_domain_alloc_descs(-1, 1, hwirq, 0, affinity);
	if (v <= 0)
		return 0;
	if (irq_domain_associate(domain, (unsigned int)v, hwirq)) {
		irq_free_descs((unsigned int)v, 1);
		return 0;
	}
	return (unsigned int)v;
}

struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, unsigned long hwirq, unsigned int *irq)
{
	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return nullptr;
	struct irq_desc *desc = nullptr;
	rcu_read_lock();
	struct irq_data *data = hwirq < domain->revmap_size ? rcu_dereference(domain->revmap[hwirq])
							    : (struct irq_data *)xa_load(&domain->revmap_tree, hwirq);
	if (likely(data)) {
		desc = irq_data_to_desc(data);
		if (irq)
			*irq = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	if (!virq || !irq_data)
		return;
	struct irq_domain *domain = irq_data->domain;
	if (WARN_ON(domain == nullptr))
		return;
	if (irq_domain_is_hierarchy(domain)) {
		irq_domain_free_irqs(virq, 1);
		return;
	}
	if (WARN(irq_data->domain != domain, "virq%i doesn't exist; cannot disassociate\n", virq))
		return;
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(virq, nullptr, nullptr);
	synchronize_irq(virq);
	if (domain->ops->unmap)
		domain->ops->unmap(domain, virq);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	unsigned long hwirq = irq_data->hwirq;
	irq_data->domain = nullptr;
	irq_data->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
	irq_free_descs(virq, 1);
}

/* ---- firmware specifiers ---------------------------------------------------------------- */

void of_phandle_args_to_fwspec(struct device_node *np, const u32 *args, unsigned int count,
			       struct irq_fwspec *fwspec)
{
	fwspec->fwnode = np ? &np->fwnode : nullptr;
	fwspec->param_count = (int)count;
	for (unsigned int i = 0; i < count && i < IRQ_DOMAIN_IRQ_SPEC_PARAMS; i++)
		fwspec->param[i] = args[i];
}

unsigned int irq_create_of_mapping(struct phandle_args *irq_data)
{
	struct irq_fwspec fwspec;
	of_phandle_args_to_fwspec(irq_data->np, irq_data->args, (unsigned int)irq_data->args_count, &fwspec);
	return irq_create_fwspec_mapping(&fwspec);
}

unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_default_domain;
	}
	struct device_node *np = to_of_node(fwspec->fwnode);
	if (!domain) {
		if (np)
			pr_warn("no irq domain found for %pOF !\n", np);
		else
			pr_warn("no irq domain found for %s !\n", "<no-node>");
		return 0;
	}
	unsigned long hwirq;
	unsigned int type = TRIGGER_NONE;
	int ret;
	if (domain->ops->translate) {
		ret = domain->ops->translate(domain, fwspec, &hwirq, &type);
	} else if (domain->ops->xlate) {
		ret = domain->ops->xlate(domain, np, fwspec->param, (unsigned int)fwspec->param_count, &hwirq, &type);
	} else {
		hwirq = fwspec->param[0];
		ret = 0;
	}
	if (ret)
		return 0;
	if (WARN_ON(type & ~TRIGGER_SENSE_MASK))
		type &= TRIGGER_SENSE_MASK;

	unsigned int virq = irq_find_mapping(domain, hwirq);
	if (virq) {
		if (type == TRIGGER_NONE || type == irq_get_trigger_type_of(virq))
			return virq;
		struct irq_data *d = irq_get_irq_data(virq);
		if (irqd_get_trigger_type(d) == TRIGGER_NONE) {
			irqd_set_trigger_type(d, type);
			return virq;
		}
		if (np)
			pr_warn("type mismatch, failed to map hwirq-%lu for %pOF!\n", hwirq, np);
		else
			pr_warn("type mismatch, failed to map hwirq-%lu for %s!\n", hwirq, "<no-node>");
		return 0;
	}
	if (irq_domain_is_hierarchy(domain)) {
		int v = __irq_domain_alloc_irqs(domain, -1, 1, -1, fwspec, false, nullptr);
		if (v <= 0)
			return 0;
		virq = (unsigned int)v;
	} else {
		virq = irq_create_mapping_affinity(domain, hwirq, nullptr);
		if (!virq)
			return 0;
	}
	struct irq_data *irq_data = irq_get_irq_data(virq);
	if (!irq_data) {
		if (irq_domain_is_hierarchy(domain))
			irq_domain_free_irqs(virq, 1);
		else
			irq_dispose_mapping(virq);
		return 0;
	}
	irqd_set_trigger_type(irq_data, type);
	return virq;
}

int irq_domain_xlate_onecell(struct irq_domain *, struct device_node *, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = TRIGGER_NONE;
	return 0;
}

int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	struct irq_fwspec fwspec;
	of_phandle_args_to_fwspec(ctrlr, intspec, intsize, &fwspec);
	return irq_domain_translate_twocell(d, &fwspec, out_hwirq, out_type);
}

int irq_domain_xlate_onetwocell(struct irq_domain *, struct device_node *, const u32 *intspec,
				unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = intsize > 1 ? (intspec[1] & TRIGGER_SENSE_MASK) : TRIGGER_NONE;
	return 0;
}

int irq_domain_translate_onecell(struct irq_domain *, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = TRIGGER_NONE;
	return 0;
}

int irq_domain_translate_twocell(struct irq_domain *, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & TRIGGER_SENSE_MASK;
	return 0;
}

/* ---- hierarchies ------------------------------------------------------------------------ */

struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *d = irq_get_irq_data(virq); d; d = d->parent)
		if (d->domain == domain)
			return d;
	return nullptr;
}

int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, unsigned long hwirq,
				  struct irq_chip *chip, void *chip_data)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq);
	if (!irq_data)
		return -ENOENT;
	irq_data->hwirq = hwirq;
	irq_data->chip = chip ? chip : &no_irq_chip;
	irq_data->chip_data = chip_data;
	return 0;
}

void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, unsigned long hwirq, struct irq_chip *chip,
			 void *chip_data, irq_flow_handler_t handler, void *handler_data, const char *handler_name)
{
	irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = &no_irq_chip;
	irq_data->chip_data = nullptr;
}

int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *irqd = irq_domain_get_irq_data(domain, virq);
	if (!irqd)
		return -EINVAL;
	irqd->chip = (struct irq_chip *)ERR_PTR(-ENOTCONN);
	return 0;
}

void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq + i);
		if (irq_data)
			irq_domain_reset_irq_data(irq_data);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_handler_data(virq + i, nullptr);
		irq_set_handler(virq + i, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (!domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++)
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
}

int irq_domain_alloc_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs,
				    void *arg)
{
	if (!domain->ops->alloc)
		return -ENOSYS;
	return domain->ops->alloc(domain, irq_base, nr_irqs, arg);
}

int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg)
{
	if (!domain->parent)
		return -ENOSYS;
	return irq_domain_alloc_irqs_hierarchy(domain->parent, irq_base, nr_irqs, arg);
}

void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (!domain->parent)
		return;
	irq_domain_free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const struct irq_affinity_desc *affinity)
{
	if (!domain) {
		domain = irq_default_domain;
		if (WARN(!domain, "domain is NULL; cannot allocate IRQ\n"))
			return -EINVAL;
	}
	int virq;
	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0)
			return virq;
	}
	unsigned int v = (unsigned int)virq;
	int ret;
	if (irq_domain_alloc_irq_data(domain, v, nr_irqs)) {
		ret = -ENOMEM;
		goto out_free_desc;
	}
	mutex_lock(&irq_domain_mutex);
	ret = irq_domain_alloc_irqs_hierarchy(domain, v, nr_irqs, arg);
	if (ret < 0) {
		mutex_unlock(&irq_domain_mutex);
		goto out_free_irq_data;
	}
	for (unsigned int i = 0; i < nr_irqs; i++) {
		ret = irq_domain_trim_hierarchy(v + i);
		if (ret) {
			mutex_unlock(&irq_domain_mutex);
			irq_domain_free_irqs_hierarchy(domain, v, nr_irqs);
			goto out_free_irq_data;
		}
	}
	for (unsigned int i = 0; i < nr_irqs; i++)
		irq_domain_insert_irq(v + i);
	mutex_unlock(&irq_domain_mutex);
	return virq;

out_free_irq_data:
	irq_domain_free_irq_data(v, nr_irqs);
out_free_desc:
	if (!(realloc && irq_base >= 0))
		irq_free_descs(v, nr_irqs);
	return ret;
}

void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *data = irq_get_irq_data(virq);
	if (WARN(!data || !data->domain || !data->domain->ops->free, "NULL pointer, cannot free irq\n"))
		return;
	mutex_lock(&irq_domain_mutex);
	for (unsigned int i = 0; i < nr_irqs; i++)
		irq_domain_remove_irq(virq + i);
	irq_domain_free_irqs_hierarchy(data->domain, virq, nr_irqs);
	mutex_unlock(&irq_domain_mutex);
	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	int ret = 0;
	if (!irqd_state(irq_data, ST_ACTIVATED)) {
		ret = __irq_domain_activate_irq(irq_data, reserve);
		if (!ret)
			irqd_set(irq_data, ST_ACTIVATED);
	}
	return ret;
}

void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irqd_state(irq_data, ST_ACTIVATED)) {
		__irq_domain_deactivate_irq(irq_data);
		irqd_clear(irq_data, ST_ACTIVATED);
	}
}
