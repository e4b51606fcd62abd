/* Device-tree addresses.  A "reg" entry is read by the rules of the bus its
 * node sits on (the parent's kind: PCI, ISA or the default memory-mapped
 * bus) and climbs the tree one level at a time: each bus node's "ranges"
 * maps an address of its children into its own parent's space, an empty
 * "ranges" is the identity, and a missing one stops the climb (the address
 * is then not visible to the CPU).  DMA addresses climb the same way
 * through "dma-ranges" and the DMA parents. */
#include <vemar/of_address.h>
#include <vemar/of_irq.h>
#include <vemar/of_device.h>
#include <vemar/of.h>
#include <vemar/ioport.h>
#include <vemar/string.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <asm/io.h>

namespace {

constexpr int max_addr_cells = 4;
constexpr unsigned int pci_base_address_0 = 0x10;

/* Cells are big-endian in the tree; addresses are kept as cells while
 * they climb so buses wider than 64 bits keep their flag cells. */
u32 cell_at(const __be32 *p, int i)
{
	const u8 *b = (const u8 *)(p + i);
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

void set_cell(__be32 *p, int i, u32 v)
{
	u8 *b = (u8 *)(p + i);
	b[0] = (u8)(v >> 24);
	b[1] = (u8)(v >> 16);
	b[2] = (u8)(v >> 8);
	b[3] = (u8)v;
}

u64 read_number(const __be32 *p, int n)
{
	u64 r = 0;
	for (int i = 0; i < n; i++)
		r = (r << 32) | cell_at(p, i);
	return r;
}

bool addr_count_ok(int na)
{
	return na > 0 && na <= max_addr_cells;
}

bool counts_ok(int na, int ns)
{
	return addr_count_ok(na) && ns > 0;
}

/* A bus node's own cell counts: the first "#address-cells" from the node
 * upward. */
int bus_cells(struct device_node *np, const char *name, int dflt)
{
	for (; np; np = np->parent) {
		int len;
		const void *p = of_get_property(np, name, &len);
		if (p && len >= 4)
			return (int)cell_at((const __be32 *)p, 0);
	}
	return dflt;
}

bool string_is(struct device_node *np, const char *prop, const char *s)
{
	const char *v;
	return of_property_read_string(np, prop, &v) == 0 && !strcmp(v, s);
}

/* Default bus: plain memory-mapped, the node's own cell counts. */
bool default_match(struct device_node *)
{
	return true;
}

void default_count_cells(struct device_node *dev, int *na, int *ns)
{
	if (na)
		*na = of_n_addr_cells(dev);
	if (ns)
		*ns = of_n_size_cells(dev);
}

/* The window rule shared by every bus: skip the flag cells, then the
 * address must fall inside [child, child + size). */
u64 window_map(const __be32 *addr, const __be32 *range, int na, int ns, int pna, int skip)
{
	u64 cp = read_number(range + skip, na - skip);
	u64 s = read_number(range + na + pna, ns);
	u64 da = read_number(addr + skip, na - skip);
	if (da < cp || da - cp >= s)
		return OF_BAD_ADDR;
	return da - cp;
}

u64 default_map(__be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	return window_map(addr, range, na, ns, pna, 0);
}

/* Adds the offset to the address and writes it back into the last two
 * cells (the low one alone for a one-cell address); the others clear. */
int add_offset(__be32 *addr, u64 offset, int na)
{
	u64 a = read_number(addr, na);
	memset(addr, 0, (size_t)na * 4);
	a += offset;
	if (na > 1)
		set_cell(addr, na - 2, (u32)(a >> 32));
	set_cell(addr, na - 1, (u32)a);
	return 0;
}

int default_translate(__be32 *addr, u64 offset, int na)
{
	return add_offset(addr, offset, na);
}

int flagged_translate(__be32 *addr, u64 offset, int na)
{
	return add_offset(addr + 1, offset, na - 1);
}

unsigned int default_get_flags(const __be32 *)
{
	return IORESOURCE_MEM;
}

/* PCI: three address cells (space code and flags, then 64 bits) and two
 * size cells, whatever the node says. */
bool pci_match(struct device_node *np)
{
	if (!np)
		return false;
	if (string_is(np, "device_type", "pci") || string_is(np, "device_type", "pciex") ||
	    string_is(np, "device_type", "vci") || string_is(np, "device_type", "ht"))
		return true;
	if (!of_find_property(np, "device_type", nullptr) && of_node_name_eq(np, "pcie")) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("OF: %pOF: Missing device_type\n", np);
		}
		return true;
	}
	return false;
}

void pci_count_cells(struct device_node *, int *na, int *ns)
{
	if (na)
		*na = 3;
	if (ns)
		*ns = 2;
}

unsigned int pci_get_flags(const __be32 *addr)
{
	u32 w = cell_at(addr, 0);
	unsigned int flags = 0;
	switch ((w >> 24) & 3) {
	case 1:
		flags |= IORESOURCE_IO;
		break;
	case 2:
		flags |= IORESOURCE_MEM;
		break;
	case 3:
		flags |= IORESOURCE_MEM | IORESOURCE_MEM_64;
		break;
	}
	if (w & 0x40000000)
		flags |= IORESOURCE_PREFETCH;
	return flags;
}

u64 pci_map(__be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	unsigned int af = pci_get_flags(addr), rf = pci_get_flags(range);
	if ((af ^ rf) & (IORESOURCE_MEM | IORESOURCE_IO))
		return OF_BAD_ADDR;
	return window_map(addr, range, na, ns, pna, 1);
}

/* ISA: two address cells (bit 0 of the first: I/O space) and one size
 * cell. */
bool isa_match(struct device_node *np)
{
	return np && of_node_name_eq(np, "isa");
}

void isa_count_cells(struct device_node *, int *na, int *ns)
{
	if (na)
		*na = 2;
	if (ns)
		*ns = 1;
}

unsigned int isa_get_flags(const __be32 *addr)
{
	return cell_at(addr, 0) & 1 ? IORESOURCE_IO : IORESOURCE_MEM;
}

u64 isa_map(__be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	if ((cell_at(addr, 0) ^ cell_at(range, 0)) & 1)
		return OF_BAD_ADDR;
	return window_map(addr, range, na, ns, pna, 1);
}

} // namespace

struct of_bus {
	const char *name;
	const char *addresses;
	bool (*match)(struct device_node *parent);
	void (*count_cells)(struct device_node *child, int *na, int *ns);
	u64 (*map)(__be32 *addr, const __be32 *range, int na, int ns, int pna);
	int (*translate)(__be32 *addr, u64 offset, int na);
	bool has_flags;
	unsigned int (*get_flags)(const __be32 *addr);
};

namespace {

/* Tried in order; the default bus matches anything. */
const struct of_bus of_busses[] = {
	{
		.name = "pci",
		.addresses = "assigned-addresses",
		.match = pci_match,
		.count_cells = pci_count_cells,
		.map = pci_map,
		.translate = flagged_translate,
		.has_flags = true,
		.get_flags = pci_get_flags,
	},
	{
		.name = "isa",
		.addresses = "reg",
		.match = isa_match,
		.count_cells = isa_count_cells,
		.map = isa_map,
		.translate = flagged_translate,
		.has_flags = true,
		.get_flags = isa_get_flags,
	},
	{
		.name = "default",
		.addresses = "reg",
		.match = default_match,
		.count_cells = default_count_cells,
		.map = default_map,
		.translate = default_translate,
		.has_flags = false,
		.get_flags = default_get_flags,
	},
};

const struct of_bus *of_match_bus(struct device_node *np)
{
	for (const auto &bus : of_busses)
		if (bus.match(np))
			return &bus;
	return &of_busses[2];
}

/* One level: the address, in the child space of `parent_bus`, is moved
 * into that node's own parent's space.  False when it cannot be. */
bool translate_one(struct device_node *parent_bus, const struct of_bus *bus, const struct of_bus *pbus,
		   __be32 *addr, int na, int ns, int pna, const char *rprop)
{
	int rlen;
	const __be32 *ranges = (const __be32 *)of_get_property(parent_bus, rprop, &rlen);
	u64 offset = OF_BAD_ADDR;
	if (!ranges) {
		if (strcmp(rprop, "dma-ranges"))
			return false;
		rlen = 0;
	}
	if (rlen <= 0) {
		/* Identity: the parent address starts from zero. */
		offset = read_number(addr, na);
		memset(addr, 0, (size_t)pna * 4);
	} else {
		int rone = na + pna + ns;
		int cells = rlen / 4;
		for (; cells >= rone; cells -= rone, ranges += rone) {
			offset = bus->map(addr, ranges, na, ns, pna);
			if (offset != OF_BAD_ADDR)
				break;
		}
		if (offset == OF_BAD_ADDR)
			return false;
		memcpy(addr, ranges + na, (size_t)pna * 4);
	}
	return pbus->translate(addr, offset, pna) == 0;
}

u64 __of_translate_address(struct device_node *dev,
			   struct device_node *(*get_parent)(const struct device_node *), const __be32 *in_addr,
			   const char *rprop)
{
	struct device_node *parent = get_parent(dev);
	if (!parent)
		return OF_BAD_ADDR;
	const struct of_bus *bus = of_match_bus(parent);
	int na, ns;
	bus->count_cells(dev, &na, &ns);
	if (!counts_ok(na, ns))
		return OF_BAD_ADDR;
	__be32 addr[max_addr_cells];
	memcpy(addr, in_addr, (size_t)na * 4);

	for (;;) {
		dev = parent;
		parent = get_parent(dev);
		if (!parent)
			return read_number(addr, na);
		const struct of_bus *pbus = of_match_bus(parent);
		int pna, pns;
		pbus->count_cells(dev, &pna, &pns);
		if (!counts_ok(pna, pns)) {
			pr_err("OF: Bad cell count for %pOF\n", dev);
			return OF_BAD_ADDR;
		}
		if (!translate_one(dev, bus, pbus, addr, na, ns, pna, rprop))
			return OF_BAD_ADDR;
		na = pna;
		ns = pns;
		bus = pbus;
	}
}

struct device_node *tree_parent(const struct device_node *np)
{
	return of_get_parent(np);
}

int read_string_index(struct device_node *np, const char *prop, int index, const char **out)
{
	int len;
	const char *p = (const char *)of_get_property(np, prop, &len);
	if (!p || index < 0)
		return -EINVAL;
	const char *end = p + len;
	for (int i = 0; p < end; i++) {
		size_t l = strnlen(p, (size_t)(end - p));
		if (p + l >= end)
			return -EILSEQ;
		if (i == index) {
			*out = p;
			return 0;
		}
		p += l + 1;
	}
	return -ENODATA;
}

u64 translate_ioport(struct device_node *dev, const __be32 *in_addr)
{
	u64 taddr = __of_translate_address(dev, tree_parent, in_addr, "ranges");
	if (taddr == OF_BAD_ADDR)
		return OF_BAD_ADDR;
	unsigned long port = pci_address_to_pio(taddr);
	return port == (unsigned long)-1 ? OF_BAD_ADDR : port;
}

} // namespace

/* No I/O windows are registered before PCI host bridges exist, so no CPU
 * address is an I/O port yet. */
__attribute__((weak)) unsigned long pci_address_to_pio(phys_addr_t)
{
	return (unsigned long)-1;
}

__attribute__((weak)) int pci_register_io_range(struct fwnode_handle *, phys_addr_t, resource_size_t)
{
	return -ENODEV;
}

u64 of_translate_address(struct device_node *dev, const __be32 *in_addr)
{
	if (!dev || !in_addr)
		return OF_BAD_ADDR;
	return __of_translate_address(dev, tree_parent, in_addr, "ranges");
}

struct device_node *__of_get_dma_parent(const struct device_node *np)
{
	int index = of_property_match_string(np, "interconnect-names", "dma-mem");
	if (index >= 0) {
		struct phandle_args args;
		if (!of_parse_phandle_with_args(np, "interconnects", "#interconnect-cells", index, &args))
			return args.np;
	}
	return of_get_parent(np);
}

u64 of_translate_dma_address(struct device_node *dev, const __be32 *in_addr)
{
	if (!dev || !in_addr)
		return OF_BAD_ADDR;
	return __of_translate_address(dev, __of_get_dma_parent, in_addr, "dma-ranges");
}

const __be32 *__of_get_address(struct device_node *dev, int index, int bar_no, u64 *size, unsigned int *flags)
{
	if (!dev)
		return nullptr;
	struct device_node *parent = of_get_parent(dev);
	if (!parent)
		return nullptr;
	const struct of_bus *bus = of_match_bus(parent);
	if (bar_no >= 0 && strcmp(bus->name, "pci"))
		return nullptr;
	int na, ns;
	bus->count_cells(dev, &na, &ns);
	if (!addr_count_ok(na) || ns < 0)
		return nullptr;
	int psize;
	const __be32 *prop = (const __be32 *)of_get_property(dev, bus->addresses, &psize);
	if (!prop)
		return nullptr;
	int cells = psize / 4, onesize = na + ns;
	for (int i = 0; cells >= onesize; cells -= onesize, prop += onesize, i++) {
		u32 val = cell_at(prop, 0);
		if (i == index || (bar_no >= 0 && (val & 0xff) == (u32)bar_no * 4 + pci_base_address_0)) {
			if (size)
				*size = read_number(prop + na, ns);
			if (flags)
				*flags = bus->get_flags(prop);
			return prop;
		}
	}
	return nullptr;
}

int __of_address_to_resource(struct device_node *dev, int index, int bar_no, struct resource *r)
{
	u64 size;
	unsigned int flags;
	const __be32 *addrp = __of_get_address(dev, index, bar_no, &size, &flags);
	if (!addrp)
		return -EINVAL;
	const char *name = nullptr;
	if (bar_no < 0)
		read_string_index(dev, "reg-names", index, &name);
	u64 taddr;
	if (flags & IORESOURCE_MEM)
		taddr = of_translate_address(dev, addrp);
	else if (flags & IORESOURCE_IO)
		taddr = translate_ioport(dev, addrp);
	else
		return -EINVAL;
	if (taddr == OF_BAD_ADDR)
		return -EINVAL;
	memset(r, 0, sizeof(*r));
	r->start = taddr;
	r->end = taddr + size - 1;
	r->flags = flags;
	r->name = name ? name : dev->full_name;
	if (dev->parent && of_find_property(dev->parent, "nonposted-mmio", nullptr))
		r->flags |= IORESOURCE_MEM_NONPOSTED;
	return 0;
}

int of_address_to_resource(struct device_node *dev, int index, struct resource *r)
{
	return __of_address_to_resource(dev, index, -1, r);
}

int of_pci_address_to_resource(struct device_node *dev, int bar, struct resource *r)
{
	if (bar < 0)
		return -EINVAL;
	return __of_address_to_resource(dev, -1, bar, r);
}

void *of_iomap(struct device_node *np, int index)
{
	struct resource res;
	if (of_address_to_resource(np, index, &res))
		return nullptr;
	size_t size = (size_t)(res.end - res.start + 1);
	if (res.flags & IORESOURCE_MEM_NONPOSTED)
		return ioremap_np(res.start, size);
	return ioremap(res.start, size);
}

namespace {

int parser_init(struct of_pci_range_parser *parser, struct device_node *node, const char *name)
{
	int rlen;
	parser->node = node;
	parser->pna = of_n_addr_cells(node);
	parser->na = bus_cells(node, "#address-cells", OF_ROOT_NODE_ADDR_CELLS_DEFAULT);
	parser->ns = bus_cells(node, "#size-cells", OF_ROOT_NODE_SIZE_CELLS_DEFAULT);
	parser->dma = !strcmp(name, "dma-ranges");
	parser->bus = of_match_bus(node);
	parser->range = (const __be32 *)of_get_property(node, name, &rlen);
	if (!parser->range)
		return -ENOENT;
	parser->end = parser->range + rlen / 4;
	return 0;
}

/* Reads the entry at the parser's position without moving it. */
void read_range(const struct of_pci_range_parser *p, struct of_pci_range *r)
{
	int flag_cells = p->bus->has_flags ? 1 : 0;
	r->flags = p->bus->get_flags(p->range);
	r->bus_addr = read_number(p->range + flag_cells, p->na - flag_cells);
	if (p->dma)
		r->cpu_addr = of_translate_dma_address(p->node, p->range + p->na);
	else
		r->cpu_addr = of_translate_address(p->node, p->range + p->na);
	r->size = read_number(p->range + p->pna + p->na, p->ns);
}

} // namespace

int of_pci_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node)
{
	return parser_init(parser, node, "ranges");
}

int of_pci_dma_range_parser_init(struct of_pci_range_parser *parser, struct device_node *node)
{
	return parser_init(parser, node, "dma-ranges");
}

struct of_pci_range *of_pci_range_parser_one(struct of_pci_range_parser *parser, struct of_pci_range *range)
{
	if (!range || !parser->range)
		return nullptr;
	if (!addr_count_ok(parser->na) || !addr_count_ok(parser->pna) || parser->ns < 1)
		return nullptr;
	int np = parser->pna + parser->na + parser->ns;
	if (parser->end - parser->range < np)
		return nullptr;
	read_range(parser, range);
	parser->range += np;
	/* Entries that continue the range exactly are merged into it. */
	while (parser->end - parser->range >= np) {
		struct of_pci_range next;
		read_range(parser, &next);
		if (next.flags != range->flags || next.bus_addr != range->bus_addr + range->size ||
		    next.cpu_addr != range->cpu_addr + range->size)
			break;
		range->size += next.size;
		parser->range += np;
	}
	return range;
}

int of_pci_range_to_resource(struct of_pci_range *range, struct device_node *np, struct resource *res)
{
	res->flags = range->flags;
	res->parent = res->child = res->sibling = nullptr;
	res->name = np->full_name;
	int err = 0;
	if (res->flags & IORESOURCE_IO) {
		err = pci_register_io_range(&np->fwnode, range->cpu_addr, range->size);
		if (!err) {
			unsigned long port = pci_address_to_pio(range->cpu_addr);
			if (port == (unsigned long)-1)
				err = -EINVAL;
			else
				res->start = port;
		}
	} else {
		res->start = range->cpu_addr;
	}
	if (err) {
		res->start = (resource_size_t)-1;
		res->end = (resource_size_t)-1;
		return err;
	}
	res->end = res->start + range->size - 1;
	return 0;
}

int of_dma_get_range(struct device_node *np, const struct bus_dma_region **map)
{
	struct device_node *node = np;
	bool found = false;
	while (node) {
		int len;
		const void *ranges = of_get_property(node, "dma-ranges", &len);
		/* Past the starting node, a bus without "dma-ranges" has no DMA
		 * to its parent. */
		if (!ranges && node != np)
			break;
		if (ranges && len > 0) {
			found = true;
			break;
		}
		node = __of_get_dma_parent(node);
	}
	if (!found)
		return -ENODEV;

	struct of_pci_range_parser parser;
	struct of_pci_range range;
	if (of_pci_dma_range_parser_init(&parser, node))
		return -ENODEV;
	size_t count = 0;
	while (of_pci_range_parser_one(&parser, &range))
		count++;
	auto *r = (struct bus_dma_region *)kcalloc(count + 1, sizeof(struct bus_dma_region), GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	*map = r;
	of_pci_dma_range_parser_init(&parser, node);
	while (of_pci_range_parser_one(&parser, &range)) {
		if (range.cpu_addr == OF_BAD_ADDR) {
			pr_err("OF: translation of DMA address(%llx) to CPU address failed node(%pOF)\n",
			       (unsigned long long)range.bus_addr, node);
			continue;
		}
		r->cpu_start = range.cpu_addr;
		r->dma_start = range.bus_addr;
		r->size = range.size;
		r->offset = range.cpu_addr - range.bus_addr;
		r++;
	}
	return 0;
}

bool of_dma_is_coherent(struct device_node *np)
{
	for (struct device_node *node = np; node; node = __of_get_dma_parent(node))
		if (of_find_property(node, "dma-coherent", nullptr))
			return true;
	return false;
}

phys_addr_t of_dma_get_max_cpu_address(struct device_node *np)
{
	phys_addr_t max_cpu_addr = (phys_addr_t)-1;
	if (!np)
		np = of_root;
	if (!np)
		return max_cpu_addr;
	int len;
	const void *ranges = of_get_property(np, "dma-ranges", &len);
	if (ranges && len > 0) {
		struct of_pci_range_parser parser;
		struct of_pci_range range;
		u64 subtree_max = 0;
		of_pci_dma_range_parser_init(&parser, np);
		while (of_pci_range_parser_one(&parser, &range))
			if (range.cpu_addr + range.size > subtree_max)
				subtree_max = range.cpu_addr + range.size;
		if (subtree_max && subtree_max - 1 < max_cpu_addr)
			max_cpu_addr = subtree_max - 1;
	}
	for (struct device_node *child = np->child; child; child = child->sibling) {
		if (!of_device_is_available(child))
			continue;
		phys_addr_t v = of_dma_get_max_cpu_address(child);
		if (v < max_cpu_addr)
			max_cpu_addr = v;
	}
	return max_cpu_addr;
}
