/* Device-tree register addresses: the index-th "reg" entry of a node,
 * translated to a CPU physical address through the "ranges" of every bus
 * above it, and mapped for the kernel.  Only the default bus rules are
 * needed by the drivers built so far (memory-mapped buses). */
#include <vemar/of_irq.h>
#include <vemar/of.h>
#include <vemar/of_device.h>
#include <vemar/ioport.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <asm/io.h>

namespace {



u32 cell_at(const void *p, size_t i)
{
	const u8 *b = (const u8 *)p + 4 * i;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

u64 read_number(const void *p, size_t at, int n)
{
	u64 r = 0;
	for (int i = 0; i < n; i++)
		r = (r << 32) | cell_at(p, at + (size_t)i);
	return r;
}

int own_cells(const struct device_node *np, const char *name, int dflt)
{
	int len;
	const void *p = of_get_property(np, name, &len);
	return p && len >= 4 ? (int)cell_at(p, 0) : dflt;
}

/* Walks from the bus that holds the address up to the root. */
u64 translate(struct device_node *bus, u64 addr)
{
	for (struct device_node *cur = bus; cur && cur->parent; cur = cur->parent) {
		int len;
		const void *ranges = of_get_property(cur, "ranges", &len);
		if (!ranges)
			return OF_BAD_ADDR;
		if (len == 0)
			continue;
		int na = own_cells(cur, "#address-cells", 2), ns = own_cells(cur, "#size-cells", 1);
		int pna = of_n_addr_cells(cur);
		if (na < 1 || na > 4 || ns < 0 || pna < 1 || pna > 4)
			return OF_BAD_ADDR;
		size_t rone = (size_t)(na + pna + ns), cells = (size_t)len / 4;
		bool found = false;
		for (size_t pos = 0; pos + rone <= cells; pos += rone) {
			u64 cp = read_number(ranges, pos, na);
			u64 pp = read_number(ranges, pos + (size_t)na, pna);
			u64 s = read_number(ranges, pos + (size_t)(na + pna), ns);
			if (addr >= cp && addr - cp < s) {
				addr = pp + (addr - cp);
				found = true;
				break;
			}
		}
		if (!found)
			return OF_BAD_ADDR;
	}
	return addr;
}

} // namespace

int of_address_to_resource(struct device_node *dev, int index, struct resource *r)
{
	if (!dev || !dev->parent || index < 0)
		return -EINVAL;
	int na = of_n_addr_cells(dev), ns = of_n_size_cells(dev);
	if (na < 1 || na > 4 || ns < 0 || ns > 4)
		return -EINVAL;
	int len;
	const void *reg = of_get_property(dev, "reg", &len);
	size_t one = (size_t)(na + ns);
	if (!reg || (size_t)len / 4 < ((size_t)index + 1) * one)
		return -EINVAL;
	u64 addr = read_number(reg, (size_t)index * one, na);
	u64 size = read_number(reg, (size_t)index * one + (size_t)na, ns);
	u64 taddr = translate(dev->parent, addr);
	if (taddr == OF_BAD_ADDR)
		return -EINVAL;
	memset(r, 0, sizeof(*r));
	r->start = taddr;
	r->end = taddr + size - 1;
	r->flags = IORESOURCE_MEM;
	r->name = dev->full_name;
	return 0;
}

void *of_iomap(struct device_node *np, int index)
{
	struct resource res;
	if (of_address_to_resource(np, index, &res))
		return nullptr;
	return ioremap(res.start, (size_t)(res.end - res.start + 1));
}

/* A "reg" address of the node, translated through the buses above it;
 * OF_BAD_ADDR when some bus cannot translate it. */
u64 of_translate_address(struct device_node *dev, const __be32 *in_addr)
{
	if (!dev || !dev->parent)
		return OF_BAD_ADDR;
	int na = of_n_addr_cells(dev);
	if (na < 1 || na > 4)
		return OF_BAD_ADDR;
	return translate(dev->parent, read_number(in_addr, 0, na));
}
