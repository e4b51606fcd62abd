/* Device-tree interrupts: the interrupt parent of a node, its specifiers
 * ("interrupts", "interrupts-extended", walked through "interrupt-map"),
 * their mapping to interrupt numbers, and the start of the interrupt
 * controllers of the tree, parents before children. */
#include <vemar/of_irq.h>
#include <vemar/of.h>
#include <vemar/irqdomain.h>
#include <vemar/irqchip.h>
#include <vemar/string.h>
#include <vemar/slab.h>
#include <vemar/list.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/irq.h>
#include <vemar/ioport.h>

namespace {

u32 cell_at(const void *p, size_t i)
{
	const u8 *b = (const u8 *)p + 4 * i;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

bool read_u32(const struct device_node *np, const char *name, u32 *out)
{
	int len;
	const void *p = of_get_property(np, name, &len);
	if (!p || len < 4)
		return false;
	*out = cell_at(p, 0);
	return true;
}

struct device_node *irq_parent_of(struct device_node *np)
{
	u32 ph;
	if (read_u32(np, "interrupt-parent", &ph))
		return of_find_node_by_phandle(ph);
	return np->parent;
}

} // namespace

struct device_node *of_irq_find_parent(struct device_node *child)
{
	struct device_node *p = child;
	u32 cells;
	do {
		p = irq_parent_of(p);
	} while (p && !read_u32(p, "#interrupt-cells", &cells));
	return p;
}

int of_irq_parse_raw(const __be32 *addr, struct phandle_args *out_irq)
{
	struct device_node *ipar = out_irq->np;
	u32 intsize = 0;
	/* The first node up from the specifier's parent that says how many
	 * cells its specifiers have. */
	while (ipar && !read_u32(ipar, "#interrupt-cells", &intsize))
		ipar = irq_parent_of(ipar);
	if (!ipar || (int)intsize != out_irq->args_count)
		return -EINVAL;
	u32 addrsize = 2;
	for (struct device_node *t = ipar; t; t = t->parent)
		if (read_u32(t, "#address-cells", &addrsize))
			break;
	if (WARN_ON(addrsize + intsize > 16))
		return -EFAULT;
	u32 initial_match[16] = {};
	for (u32 i = 0; i < addrsize; i++)
		initial_match[i] = addr ? cell_at(addr, i) : 0;
	for (u32 i = 0; i < intsize; i++)
		initial_match[addrsize + i] = out_irq->args[i];

	for (int guard = 0; ipar && guard < 64; guard++) {
		if (of_find_property(ipar, "interrupt-controller", nullptr)) {
			out_irq->np = ipar;
			return 0;
		}
		if (addrsize && !addr)
			return -EINVAL;
		int maplen;
		const void *imap = of_get_property(ipar, "interrupt-map", &maplen);
		if (!imap) {
			ipar = of_irq_find_parent(ipar);
			if (!ipar)
				return -ENOENT;
			continue;
		}
		u32 dummy_mask[16];
		for (auto &m : dummy_mask)
			m = ~0U;
		int masklen;
		const void *imask = of_get_property(ipar, "interrupt-map-mask", &masklen);
		size_t cells = (size_t)maplen / 4, pos = 0;
		struct device_node *newpar = nullptr;
		bool match = false;
		u32 newaddrsize = 0, newintsize = 0;
		while (cells - pos > addrsize + intsize + 1) {
			match = true;
			for (u32 i = 0; i < addrsize + intsize; i++) {
				u32 mask = imask && (int)(i * 4) < masklen ? cell_at(imask, i) : dummy_mask[i];
				match &= ((initial_match[i] ^ cell_at(imap, pos + i)) & mask) == 0;
			}
			pos += addrsize + intsize;
			newpar = of_find_node_by_phandle(cell_at(imap, pos++));
			if (!newpar || !read_u32(newpar, "#interrupt-cells", &newintsize))
				return -EINVAL;
			if (!of_device_is_available(newpar))
				match = false;
			if (!read_u32(newpar, "#address-cells", &newaddrsize))
				newaddrsize = 0;
			if (WARN_ON(newaddrsize + newintsize > 16))
				return -EFAULT;
			if (pos + newaddrsize + newintsize > cells)
				return -EFAULT;
			if (match)
				break;
			pos += newaddrsize + newintsize;
		}
		if (!match)
			return -EINVAL;
		for (u32 i = 0; i < newintsize; i++)
			out_irq->args[i] = cell_at(imap, pos + newaddrsize + i);
		for (u32 i = 0; i < newaddrsize; i++)
			initial_match[i] = cell_at(imap, pos + i);
		for (u32 i = 0; i < newintsize; i++)
			initial_match[newaddrsize + i] = out_irq->args[i];
		out_irq->args_count = (int)newintsize;
		addrsize = newaddrsize;
		intsize = newintsize;
		ipar = newpar;
		/* The map's parent unit address becomes the address matched next. */
		addr = addrsize ? (const __be32 *)((const u8 *)imap + pos * 4) : nullptr;
	}
	return -ENOENT;
}

int of_irq_parse_one(struct device_node *device, int index, struct phandle_args *out_irq)
{
	const __be32 *addr = (const __be32 *)of_get_property(device, "reg", nullptr);
	/* An "interrupts-extended" entry names its own parent. */
	if (!of_parse_phandle_with_args(device, "interrupts-extended", "#interrupt-cells", index, out_irq))
		return of_irq_parse_raw(addr, out_irq);
	int len;
	struct device_node *p = of_irq_find_parent(device);
	if (!p)
		return -EINVAL;
	u32 intsize;
	if (!read_u32(p, "#interrupt-cells", &intsize) || intsize > 16)
		return -EINVAL;
	const void *intspec = of_get_property(device, "interrupts", &len);
	if (!intspec || index < 0 || (size_t)len < ((size_t)index + 1) * intsize * 4)
		return intspec ? -EOVERFLOW : -EINVAL;
	out_irq->np = p;
	out_irq->args_count = (int)intsize;
	for (u32 i = 0; i < intsize; i++)
		out_irq->args[i] = cell_at(intspec, (size_t)index * intsize + i);
	return of_irq_parse_raw(addr, out_irq);
}

unsigned int irq_of_parse_and_map(struct device_node *dev, int index)
{
	struct phandle_args oirq;
	if (of_irq_parse_one(dev, index, &oirq))
		return 0;
	return irq_create_of_mapping(&oirq);
}

int of_irq_get(struct device_node *dev, int index)
{
	struct phandle_args oirq;
	int rc = of_irq_parse_one(dev, index, &oirq);
	if (rc)
		return rc;
	struct irq_domain *domain = irq_find_matching_fwnode(&oirq.np->fwnode, DOMAIN_BUS_WIRED);
	if (!domain)
		domain = irq_find_matching_fwnode(&oirq.np->fwnode, DOMAIN_BUS_ANY);
	if (!domain)
		return -EPROBE_DEFER;
	return (int)irq_create_of_mapping(&oirq);
}

int of_irq_get_byname(struct device_node *dev, const char *name)
{
	if (!name)
		return -EINVAL;
	int index = of_property_match_string(dev, "interrupt-names", name);
	if (index < 0)
		return index;
	return of_irq_get(dev, index);
}

namespace {
/* The index-th string of "interrupt-names", or null. */
const char *irq_name_at(struct device_node *np, int index)
{
	int len;
	const char *p = (const char *)of_get_property(np, "interrupt-names", &len);
	if (!p)
		return nullptr;
	for (int i = 0; len > 0; i++) {
		size_t l = strnlen(p, (size_t)len);
		if ((int)l >= len)
			return nullptr;
		if (i == index)
			return p;
		len -= (int)l + 1;
		p += l + 1;
	}
	return nullptr;
}
} // namespace

int of_irq_to_resource(struct device_node *dev, int index, struct resource *r)
{
	int irq = of_irq_get(dev, index);
	if (irq < 0)
		return irq;
	if (r && irq) {
		const char *name = irq_name_at(dev, index);
		memset(r, 0, sizeof(*r));
		r->start = r->end = (resource_size_t)irq;
		struct irq_data *d = irq_get_irq_data((unsigned int)irq);
		r->flags = IORESOURCE_IRQ | (d ? irqd_get_trigger_type(d) : 0);
		r->name = name ? name : dev->full_name;
	}
	return irq;
}

int of_irq_to_resource_table(struct device_node *dev, struct resource *res, int nr_irqs)
{
	int i = 0;
	for (; i < nr_irqs; i++, res++)
		if (of_irq_to_resource(dev, i, res) <= 0)
			break;
	return i;
}

int of_irq_count(struct device_node *dev)
{
	struct phandle_args irq;
	int nr = 0;
	while (of_irq_parse_one(dev, nr, &irq) == 0)
		nr++;
	return nr;
}

namespace {
struct of_intc_desc {
	struct list_head list;
	of_irq_init_cb_t irq_init_cb;
	struct device_node *dev;
	struct device_node *interrupt_parent;
};

const struct of_device_id *match_node(const struct of_device_id *matches, const struct device_node *np)
{
	for (; matches->compatible[0]; matches++)
		if (of_device_is_compatible(np, matches->compatible))
			return matches;
	return nullptr;
}
} // namespace

void __init of_irq_init(const struct of_device_id *matches)
{
	LIST_HEAD(intc_desc_list);
	LIST_HEAD(intc_parent_list);
	for (struct device_node *np = of_find_all_nodes(nullptr); np; np = of_find_all_nodes(np)) {
		if (!of_find_property(np, "interrupt-controller", nullptr) || !of_device_is_available(np))
			continue;
		const struct of_device_id *match = match_node(matches, np);
		if (!match)
			continue;
		if (WARN(!match->data, "of_irq_init: no init function for %s\n", match->compatible))
			continue;
		auto *desc = (struct of_intc_desc *)kzalloc(sizeof(struct of_intc_desc), GFP_KERNEL);
		if (!desc)
			break;
		desc->irq_init_cb = (of_irq_init_cb_t)match->data;
		desc->dev = np;
		desc->interrupt_parent = of_irq_find_parent(np);
		if (desc->interrupt_parent == np)
			desc->interrupt_parent = nullptr;
		list_add_tail(&desc->list, &intc_desc_list);
	}
	struct device_node *parent = nullptr;
	while (!list_empty(&intc_desc_list)) {
		struct list_head *pos = intc_desc_list.next;
		while (pos != &intc_desc_list) {
			struct list_head *next = pos->next;
			struct of_intc_desc *desc = container_of(pos, struct of_intc_desc, list);
			if (desc->interrupt_parent == parent) {
				list_del(&desc->list);
				of_node_set_flag(desc->dev, OF_POPULATED);
				int ret = desc->irq_init_cb(desc->dev, desc->interrupt_parent);
				if (ret) {
					__atomic_fetch_and(&desc->dev->_flags, ~(1UL << OF_POPULATED), __ATOMIC_RELAXED);
					kfree(desc);
				} else {
					list_add_tail(&desc->list, &intc_parent_list);
				}
			}
			pos = next;
		}
		if (list_empty(&intc_parent_list)) {
			if (!list_empty(&intc_desc_list))
				pr_err("OF: of_irq_init: children remain, but no parents\n");
			break;
		}
		struct of_intc_desc *desc = container_of(intc_parent_list.next, struct of_intc_desc, list);
		list_del(&desc->list);
		parent = desc->dev;
		kfree(desc);
	}
	while (!list_empty(&intc_parent_list)) {
		struct of_intc_desc *d = container_of(intc_parent_list.next, struct of_intc_desc, list);
		list_del(&d->list);
		kfree(d);
	}
	while (!list_empty(&intc_desc_list)) {
		struct of_intc_desc *d = container_of(intc_desc_list.next, struct of_intc_desc, list);
		list_del(&d->list);
		kfree(d);
	}
}
