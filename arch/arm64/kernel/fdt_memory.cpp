/* Stands in for the NUMA description until it exists: a memory node's
 * "numa-node-id" names the node of its ranges.  Delete with the NUMA set-up
 * taking over. */
#include <vemar/memblock.h>
#include <vemar/of_fdt.h>
#include <vemar/string.h>
#include <libfdt.h>

__BEGIN_DECLS
bool arm64_dt_numa_init(void);
__END_DECLS

namespace {

u64 read_cells(const fdt32_t *&c, int n)
{
	u64 v = 0;
	while (n--)
		v = v << 32 | fdt32_to_cpu(*c++);
	return v;
}

/* Calls fn(base, size, node offset) for each range of each memory node. */
template <typename Fn> void for_each_memory_range(const void *fdt, Fn fn)
{
	int ac = 2, sc = 1;
	if (const fdt32_t *p = (const fdt32_t *)fdt_getprop(fdt, 0, "#address-cells", nullptr))
		ac = (int)fdt32_to_cpu(*p);
	if (const fdt32_t *p = (const fdt32_t *)fdt_getprop(fdt, 0, "#size-cells", nullptr))
		sc = (int)fdt32_to_cpu(*p);
	if (ac < 1 || ac > 2 || sc < 1 || sc > 2)
		return;
	for (int node = fdt_next_node(fdt, -1, nullptr); node >= 0; node = fdt_next_node(fdt, node, nullptr)) {
		const char *type = (const char *)fdt_getprop(fdt, node, "device_type", nullptr);
		if (!type || strcmp(type, "memory"))
			continue;
		int len;
		const fdt32_t *reg = (const fdt32_t *)fdt_getprop(fdt, node, "reg", &len);
		if (!reg || len <= 0)
			continue;
		const fdt32_t *end = reg + len / 4;
		while (end - reg >= ac + sc) {
			u64 base = read_cells(reg, ac);
			u64 size = read_cells(reg, sc);
			if (size)
				fn(base, size, node);
		}
	}
}

} // namespace

/* True when the tree gave memory nodes; the caller puts everything on node
 * 0 otherwise. */
bool __init arm64_dt_numa_init(void)
{
	const void *fdt = initial_boot_params;
	if (!fdt)
		return false;
	bool found = false;
	for_each_memory_range(fdt, [&](u64 base, u64 size, int node) {
		int len;
		const fdt32_t *id = (const fdt32_t *)fdt_getprop(fdt, node, "numa-node-id", &len);
		if (!id || len != 4)
			return;
		u32 nid = fdt32_to_cpu(*id);
		if (nid >= MAX_NUMNODES)
			return;
		memblock_set_node(base, size, &memblock.memory, (int)nid);
		found = true;
	});
	return found;
}
