// The device tree as the boot loader hands it over: validation, the early
// scans (root cells, /chosen, memory, reserved memory, stdout-path) and
// unflattening with the alias scan, then lookups over the live tree.  The
// input is placed as the boot code maps it: 8-byte aligned, and only as far
// as its header's total size, which the mapping bounds.
// stand-ins: host_printk host_slab
// stand-ins: host_mutex host_wait_sbitmap host_memblock_open
#include <libfdt.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "host_support.h"
#include <vemar/init.h>
#include <vemar/of.h>
#include <vemar/list.h>
#include <vemar/of_fdt.h>
#include <vemar/of_reserved_mem.h>
#include <vemar/memblock.h>
#include <vemar/serial_core.h>

extern "C" {
void panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
int test_earlycon_setup(struct earlycon_device *, const char *)
{
	return 0;
}
__attribute__((used)) const struct earlycon_id fuzz_earlycons[1] = {
	{ "pl011", "arm,pl011", test_earlycon_setup },
};
int of_setup_earlycon(const struct earlycon_id *, int, const char *options)
{
	if (options)
		(void)strlen(options);
	return 0;
}
}
static_assert(sizeof(fuzz_earlycons) == 152);
__asm__(".globl __earlycon_table\n.globl __earlycon_table_end\n"
	".set __earlycon_table, fuzz_earlycons\n"
	".set __earlycon_table_end, fuzz_earlycons + 152\n");

static void walk(struct device_node *np, int depth)
{
	for (; np; np = np->sibling) {
		if (depth > 64)
			abort();
		for (struct property *pp = np->properties; pp; pp = pp->next) {
			(void)strlen(pp->name);
			u32 v;
			of_property_read_u32_index(np, pp->name, 0, &v);
			const char *s;
			of_property_read_string(np, pp->name, &s);
		}
		of_device_is_compatible(np, "arm,pl011");
		of_device_is_available(np);
		of_find_node_by_phandle(np->phandle);
		walk(np->child, depth + 1);
	}
}

/* The phandle cache outlives a tree only in this harness, which frees it. */
static void forget_phandles(struct device_node *np)
{
	for (; np; np = np->sibling) {
		__of_phandle_cache_inv_entry(np->phandle);
		forget_phandles(np->child);
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	host_memblock_release();
	initial_boot_params = nullptr;
	chosen_node_offset = -1;
	reserved_mem_count = 0;
	of_root = of_chosen = of_aliases = of_stdout = nullptr;
	INIT_LIST_HEAD(&aliases_lookup);
	host_log.clear();

	if (size < 40 || size > (2u << 20))
		return 0;
	/* The boot code maps no more than the header's total size. */
	u32 total = fdt_totalsize(data);
	if (total > size)
		return 0;
	std::vector<u64> copy(size / 8 + 1);
	memcpy(copy.data(), data, size);

	if (!early_init_dt_scan(copy.data()))
		return 0;
	early_init_fdt_scan_reserved_mem();
	early_init_dt_scan_chosen_stdout();
	(void)of_flat_dt_get_machine_name();
	unflatten_device_tree();
	walk(of_root, 0);
	of_find_node_by_path("/chosen");
	of_find_node_opts_by_path("serial0:x", nullptr);
	of_alias_get_highest_id("serial");
	forget_phandles(of_root);
	return 0;
}
