/* Stands in for the device-tree code's memory scan and the NUMA description
 * until those exist: every node whose device_type is "memory" adds its
 * "reg" ranges to the boot allocator (as early_init_dt_add_memory_arch
 * will), "/chosen" "vemar,initrd-start"/"vemar,initrd-end" give the RAM
 * disk, and a memory node's "numa-node-id" names the node of its ranges.
 * Delete with the device-tree scan and the NUMA set-up taking over. */
#include <vemar/memblock.h>
#include <vemar/initrd.h>
#include <vemar/of_fdt.h>
#include <vemar/string.h>
#include <libfdt.h>

__BEGIN_DECLS
void arm64_dt_scan_memory(const void *fdt);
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

void __init arm64_dt_scan_memory(const void *fdt)
{
	for_each_memory_range(fdt, [](u64 base, u64 size, int) { memblock_add(base, size); });

	int chosen = fdt_path_offset(fdt, "/chosen");
	if (chosen < 0)
		return;
	int slen, elen;
	const fdt32_t *s = (const fdt32_t *)fdt_getprop(fdt, chosen, "vemar,initrd-start", &slen);
	const fdt32_t *e = (const fdt32_t *)fdt_getprop(fdt, chosen, "vemar,initrd-end", &elen);
	if (!s || !e || slen <= 0 || elen <= 0 || slen > 8 || elen > 8 || slen % 4 || elen % 4)
		return;
	u64 start = read_cells(s, slen / 4), stop = read_cells(e, elen / 4);
	if (stop > start) {
		phys_initrd_start = start;
		phys_initrd_size = (unsigned long)(stop - start);
	}
}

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
