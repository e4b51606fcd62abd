/* The flattened device tree: validated and scanned in place at boot, before
 * any allocator exists (cell sizes, /chosen, memory, reserved memory), then
 * unflattened into the live tree of include/vemar/of.h.  libfdt reads the
 * blob; every offset handed around here is a libfdt node offset.  This file
 * owns the one pointer to the blob, initial_boot_params. */
#define pr_fmt(fmt) "OF: fdt: " fmt

#include <libfdt.h>
#include <vemar/of_fdt.h>
#include <vemar/of.h>
#include <vemar/of_reserved_mem.h>
#include <vemar/init.h>
#include <vemar/initrd.h>
#include <vemar/memblock.h>
#include <vemar/serial_core.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/errno.h>
#include <vemar/crc32.h>
#include <vemar/random.h>
#include <vemar/bug.h>
#include <vemar/kernel.h>
#include <vemar/slab.h>
#include <vemar/mutex.h>

void *initial_boot_params;
u32 of_fdt_crc32;
int dt_root_addr_cells;
int dt_root_size_cells;
int chosen_node_offset = -1;

__BEGIN_DECLS
extern const struct earlycon_id __earlycon_table[];
extern const struct earlycon_id __earlycon_table_end[];
__END_DECLS

namespace {

constexpr u64 dt_page_size = 4096;
constexpr int fdt_max_depth = 64;

/* The blob's own strings and cells are only trusted within the property's
 * length. */
u32 be32_at(const void *p)
{
	const u8 *b = (const u8 *)p;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

bool prop_is_string(const void *val, int len, const char *s)
{
	size_t n = strlen(s);
	return val && len > 0 && (size_t)len >= n + 1 && !memcmp(val, s, n + 1);
}

/* Cells of the root's number of cells, counted without overflow. */
u64 root_pair_cells(void)
{
	return (u64)(u32)dt_root_addr_cells + (u32)dt_root_size_cells;
}

int __init early_init_dt_scan_root(int node, const char *, int depth, void *)
{
	if (depth != 0)
		return 0;
	dt_root_size_cells = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
	dt_root_addr_cells = OF_ROOT_NODE_ADDR_CELLS_DEFAULT;

	int len;
	const void *prop = of_get_flat_dt_prop(node, "#size-cells", &len);
	if (prop && len >= 4)
		dt_root_size_cells = (int)be32_at(prop);
	prop = of_get_flat_dt_prop(node, "#address-cells", &len);
	if (prop && len >= 4)
		dt_root_addr_cells = (int)be32_at(prop);
	return 1;
}

void __init early_init_dt_check_for_initrd(int node)
{
	int len;
	const void *prop = of_get_flat_dt_prop(node, "vemar,initrd-start", &len);
	if (!prop)
		return;
	u64 start = of_read_number((const u32 *)prop, len / 4);
	prop = of_get_flat_dt_prop(node, "vemar,initrd-end", &len);
	if (!prop)
		return;
	u64 end = of_read_number((const u32 *)prop, len / 4);
	/* An end before the start would describe a disk across all memory. */
	if (end < start)
		return;

	phys_initrd_start = start;
	phys_initrd_size = end - start;
}

int __init early_init_dt_scan_chosen(int node, const char *uname, int depth, void *data)
{
	if (depth != 1 || !data || (strcmp(uname, "chosen") != 0 && strcmp(uname, "chosen@0") != 0))
		return 0;

	chosen_node_offset = node;
	early_init_dt_check_for_initrd(node);

	int l;
	const char *p = (const char *)of_get_flat_dt_prop(node, "bootargs", &l);
	if (p && l > 0)
		strscpy((char *)data, p, min_t(size_t, (size_t)l, COMMAND_LINE_SIZE));

	/* The seed is for this boot only: it must not be readable later from
	 * the blob. */
	const void *rng_seed = of_get_flat_dt_prop(node, "rng-seed", &l);
	if (rng_seed && l > 0) {
		add_bootloader_randomness(rng_seed, (size_t)l);
		fdt_nop_property(initial_boot_params, node, "rng-seed");
		of_fdt_crc32 = crc32_be(~0U, initial_boot_params, fdt_totalsize(initial_boot_params));
	}
	return 1;
}

int __init early_init_dt_scan_memory(int node, const char *, int, void *)
{
	int l;
	const void *type = of_get_flat_dt_prop(node, "device_type", &l);
	if (!prop_is_string(type, l, "memory"))
		return 0;

	const u32 *reg = (const u32 *)of_get_flat_dt_prop(node, "vemar,usable-memory", &l);
	if (!reg)
		reg = (const u32 *)of_get_flat_dt_prop(node, "reg", &l);
	if (!reg)
		return 0;

	/* Root cells of 0 would read nothing forever. */
	u64 pair = root_pair_cells();
	if (!pair)
		return 0;
	u64 cells = (u64)l / 4;
	bool hotpluggable = of_get_flat_dt_prop(node, "hotpluggable", nullptr) != nullptr;

	for (; cells >= pair; cells -= pair) {
		u64 base = dt_mem_next_cell(dt_root_addr_cells, &reg);
		u64 size = dt_mem_next_cell(dt_root_size_cells, &reg);
		if (size == 0)
			continue;
		early_init_dt_add_memory_arch(base, size);
		if (!hotpluggable)
			continue;
		if (memblock_mark_hotplug(base, size))
			pr_warn("failed to mark hotplug range 0x%llx - 0x%llx\n", (unsigned long long)base,
				(unsigned long long)(base + size));
	}
	return 0;
}

void __init early_init_dt_check_for_usable_mem_range(void)
{
	if (chosen_node_offset < 0)
		return;
	int len;
	const u32 *prop = (const u32 *)of_get_flat_dt_prop(chosen_node_offset, "vemar,usable-memory-range", &len);
	u64 pair = root_pair_cells();
	if (!prop || !pair || (u64)len < pair * 4)
		return;
	u64 base = dt_mem_next_cell(dt_root_addr_cells, &prop);
	u64 size = dt_mem_next_cell(dt_root_size_cells, &prop);
	memblock_cap_memory_range(base, size);
}

int __init early_init_dt_reserve_memory_arch(phys_addr_t base, phys_addr_t size, bool nomap)
{
	if (nomap) {
		/* A range the kernel already uses cannot be taken out of the
		 * linear map. */
		if (memblock_overlaps_region(&memblock.memory, base, size) &&
		    memblock_is_region_reserved(base, size))
			return -EBUSY;
		return memblock_mark_nomap(base, size);
	}
	return memblock_reserve(base, size);
}

bool __init fdt_node_is_available(int node)
{
	int len;
	const char *status = (const char *)of_get_flat_dt_prop(node, "status", &len);
	if (!status)
		return true;
	return prop_is_string(status, len, "okay") || prop_is_string(status, len, "ok");
}

/* Reserves every pair of the node's "reg"; the first one is recorded for
 * the reserved-memory set-up.  -ENOENT: the node has no "reg". */
int __init __reserved_mem_reserve_reg(int node, const char *uname)
{
	int len;
	const u32 *prop = (const u32 *)of_get_flat_dt_prop(node, "reg", &len);
	if (!prop)
		return -ENOENT;

	u64 t_len = root_pair_cells() * 4;
	if (len && (!t_len || (u64)len % t_len != 0)) {
		pr_err("Reserved memory: invalid reg property in '%s', skipping node.\n", uname);
		return -EINVAL;
	}

	bool nomap = of_get_flat_dt_prop(node, "no-map", nullptr) != nullptr;
	bool first = true;
	for (u64 left = (u64)len; t_len && left >= t_len; left -= t_len) {
		phys_addr_t base = dt_mem_next_cell(dt_root_addr_cells, &prop);
		phys_addr_t size = dt_mem_next_cell(dt_root_size_cells, &prop);

		if (!size || early_init_dt_reserve_memory_arch(base, size, nomap) != 0)
			pr_info("Reserved memory: failed to reserve memory for node '%s': base %pa, size %lu MiB\n",
				uname, &base, (unsigned long)(size >> 20));
		if (first) {
			fdt_reserved_mem_save_node(node, uname, base, size);
			first = false;
		}
	}
	return 0;
}

/* The reserved-memory node must use the root's cell sizes and map its
 * children's addresses one to one. */
int __init __reserved_mem_check_root(int node)
{
	int len;
	const void *prop = of_get_flat_dt_prop(node, "#size-cells", &len);
	if (!prop || len < 4 || be32_at(prop) != (u32)dt_root_size_cells)
		return -EINVAL;
	prop = of_get_flat_dt_prop(node, "#address-cells", &len);
	if (!prop || len < 4 || be32_at(prop) != (u32)dt_root_addr_cells)
		return -EINVAL;
	if (!of_get_flat_dt_prop(node, "ranges", nullptr))
		return -EINVAL;
	return 0;
}

bool reserved_mem_found __initdata;

int __init __fdt_scan_reserved_mem(int node, const char *uname, int depth, void *)
{
	if (!reserved_mem_found) {
		if (depth != 1 || strcmp(uname, "reserved-memory") != 0)
			return 0;
		if (__reserved_mem_check_root(node) != 0) {
			pr_err("Reserved memory: unsupported node format, ignoring\n");
			return 1;
		}
		reserved_mem_found = true;
		return 0;
	}
	/* Past the reserved-memory node's children. */
	if (depth < 2)
		return 1;
	if (!fdt_node_is_available(node))
		return 0;

	int err = __reserved_mem_reserve_reg(node, uname);
	if (err == -ENOENT && of_get_flat_dt_prop(node, "size", nullptr))
		fdt_reserved_mem_save_node(node, uname, 0, 0);
	return 0;
}

/* Unflattening: two walks over the blob, the first only counting the
 * space the second fills. */

void *unflatten_dt_alloc(uintptr_t *mem, size_t size, size_t align)
{
	*mem = ALIGN(*mem, (uintptr_t)align);
	void *res = (void *)*mem;
	*mem += size;
	return res;
}

void populate_properties(const void *blob, int offset, uintptr_t *mem, struct device_node *np,
			 const char *nodename, bool dryrun)
{
	/* Pass 1 places records from address 0: nothing may be touched. */
	struct property **pprev = dryrun ? nullptr : &np->properties;
	bool has_name = false;

	for (int cur = fdt_first_property_offset(blob, offset); cur >= 0;
	     cur = fdt_next_property_offset(blob, cur)) {
		const char *pname = nullptr;
		int sz;
		const void *val = fdt_getprop_by_offset(blob, cur, &pname, &sz);
		if (!val) {
			pr_warn("Cannot locate property at 0x%x\n", cur);
			continue;
		}
		if (!pname) {
			pr_warn("Cannot find property name at 0x%x\n", cur);
			continue;
		}
		if (!strcmp(pname, "name"))
			has_name = true;

		auto *pp = (struct property *)unflatten_dt_alloc(mem, sizeof(struct property),
								 alignof(struct property));
		if (dryrun)
			continue;

		/* "phandle" and its older spelling set it once; "ibm,phandle"
		 * always wins. */
		if (sz >= 4) {
			if ((!strcmp(pname, "phandle") || !strcmp(pname, "vemar,phandle")) && !np->phandle)
				np->phandle = be32_at(val);
			if (!strcmp(pname, "ibm,phandle"))
				np->phandle = be32_at(val);
		}
		pp->name = (char *)pname;
		pp->length = sz;
		pp->value = (void *)val;
		*pprev = pp;
		pprev = &pp->next;
	}

	/* Without a "name" property the unit name gives one: the part after
	 * the last '/', cut at the last '@' after it. */
	if (!has_name) {
		const char *p = nodename, *ps = p, *pa = nullptr;
		while (*p) {
			if (*p == '@')
				pa = p;
			else if (*p == '/')
				ps = p + 1;
			p++;
		}
		if (pa < ps)
			pa = p;
		int len = (int)(pa - ps) + 1;
		auto *pp = (struct property *)unflatten_dt_alloc(mem, sizeof(struct property) + (size_t)len,
								 alignof(struct property));
		if (!dryrun) {
			pp->name = (char *)"name";
			pp->length = len;
			pp->value = pp + 1;
			*pprev = pp;
			memcpy(pp->value, ps, (size_t)len - 1);
			((char *)pp->value)[len - 1] = 0;
		}
	}
}

bool populate_node(const void *blob, int offset, uintptr_t *mem, struct device_node *dad,
		   struct device_node **pnp, bool dryrun)
{
	int len;
	const char *pathp = fdt_get_name(blob, offset, &len);
	if (!pathp) {
		*pnp = nullptr;
		return false;
	}
	len++;

	auto *np = (struct device_node *)unflatten_dt_alloc(mem, sizeof(struct device_node) + (size_t)len,
							    alignof(struct device_node));
	if (!dryrun) {
		of_node_init(np);
		char *fn = (char *)np + sizeof(*np);
		np->full_name = fn;
		memcpy(fn, pathp, (size_t)len);
		if (dad) {
			np->parent = dad;
			np->sibling = dad->child;
			dad->child = np;
		}
	}

	populate_properties(blob, offset, mem, np, pathp, dryrun);
	if (!dryrun) {
		np->name = (const char *)__of_get_property(np, "name", nullptr);
		if (!np->name)
			np->name = "<NULL>";
	}
	*pnp = np;
	return true;
}

/* Nodes were linked in front of their siblings: put them in blob order. */
void reverse_nodes(struct device_node *parent)
{
	for (struct device_node *child = parent->child; child; child = child->sibling)
		reverse_nodes(child);

	struct device_node *child = parent->child;
	parent->child = nullptr;
	while (child) {
		struct device_node *next = child->sibling;
		child->sibling = parent->child;
		parent->child = child;
		child = next;
	}
}

/* Returns the bytes used (pass 1: the bytes needed) or -EINVAL. */
long unflatten_dt_nodes(const void *blob, void *mem, struct device_node *dad, struct device_node **nodepp)
{
	struct device_node *nps[fdt_max_depth] = {};
	uintptr_t base = (uintptr_t)mem;
	uintptr_t cur = base;
	bool dryrun = !mem;
	int depth = 0, initial_depth = 0;
	int offset;

	if (nodepp)
		*nodepp = nullptr;
	if (dad)
		depth = initial_depth = 1;
	struct device_node *root = dad;
	nps[depth] = dad;

	for (offset = 0; offset >= 0 && depth >= initial_depth; offset = fdt_next_node(blob, offset, &depth)) {
		if (WARN_ON_ONCE(depth >= fdt_max_depth - 1))
			continue;
		if (!populate_node(blob, offset, &cur, nps[depth], &nps[depth + 1], dryrun))
			return (long)(cur - base);
		if (!dryrun && nodepp && !*nodepp)
			*nodepp = nps[depth + 1];
		if (!dryrun && !root)
			root = nps[depth + 1];
	}

	if (offset < 0 && offset != -FDT_ERR_NOTFOUND) {
		pr_err("Error %d processing FDT\n", offset);
		return -EINVAL;
	}
	if (!dryrun && root)
		reverse_nodes(root);
	return (long)(cur - base);
}

void *kernel_tree_alloc(u64 size, u64)
{
	return kzalloc((size_t)size, GFP_KERNEL);
}

DEFINE_MUTEX(of_fdt_unflatten_mutex);

} // namespace

u64 __init dt_mem_next_cell(int s, const u32 **cellp)
{
	const u32 *p = *cellp;
	*cellp = p + s;
	return of_read_number(p, s);
}

bool __init early_init_dt_verify(void *params)
{
	if (!params)
		return false;
	/* libfdt reads the header's words in place. */
	if ((uintptr_t)params & 7)
		return false;
	if (fdt_check_header(params))
		return false;
	initial_boot_params = params;
	of_fdt_crc32 = crc32_be(~0U, initial_boot_params, fdt_totalsize(initial_boot_params));
	return true;
}

void __init early_init_dt_scan_nodes(void)
{
	of_scan_flat_dt(early_init_dt_scan_root, nullptr);
	int rc = of_scan_flat_dt(early_init_dt_scan_chosen, boot_command_line);
	if (!rc)
		pr_warn("No chosen node found, continuing without\n");
	of_scan_flat_dt(early_init_dt_scan_memory, nullptr);
	early_init_dt_check_for_usable_mem_range();
}

bool __init early_init_dt_scan(void *params)
{
	bool status = early_init_dt_verify(params);
	if (!status)
		return false;
	early_init_dt_scan_nodes();
	return true;
}

int __init of_scan_flat_dt(int (*it)(int node, const char *uname, int depth, void *data), void *data)
{
	const void *blob = initial_boot_params;
	if (!blob)
		return 0;
	int rc = 0, depth = -1;
	for (int offset = fdt_next_node(blob, -1, &depth); offset >= 0 && depth >= 0 && !rc;
	     offset = fdt_next_node(blob, offset, &depth)) {
		const char *pathp = fdt_get_name(blob, offset, nullptr);
		if (!pathp)
			break;
		rc = it(offset, pathp, depth, data);
	}
	return rc;
}

int __init of_scan_flat_dt_subnodes(int parent, int (*it)(int node, const char *uname, void *data),
				    void *data)
{
	const void *blob = initial_boot_params;
	int node;
	fdt_for_each_subnode(node, blob, parent) {
		const char *pathp = fdt_get_name(blob, node, nullptr);
		if (!pathp)
			break;
		int rc = it(node, pathp, data);
		if (rc)
			return rc;
	}
	return 0;
}

int __init of_get_flat_dt_subnode_by_name(int node, const char *uname)
{
	return fdt_subnode_offset(initial_boot_params, node, uname);
}

int __init of_get_flat_dt_root(void)
{
	return 0;
}

const void *__init of_get_flat_dt_prop(int node, const char *name, int *size)
{
	/* A value whose length is negative or runs past the structure block
	 * is damage: such a property counts as absent. */
	int len;
	const void *p = fdt_getprop(initial_boot_params, node, name, &len);
	if (p) {
		const char *fdt = (const char *)initial_boot_params;
		const char *end = fdt + fdt_off_dt_struct(fdt) + fdt_size_dt_struct(fdt);
		if (len < 0 || (const char *)p > end || len > end - (const char *)p) {
			p = nullptr;
			len = -FDT_ERR_BADSTRUCTURE;
		}
	}
	if (size)
		*size = len;
	return p;
}

u32 __init of_get_flat_dt_phandle(int node)
{
	return fdt_get_phandle(initial_boot_params, node);
}

unsigned int of_fdt_is_compatible(const void *blob, int node, const char *compat)
{
	int cplen;
	const char *cp = (const char *)fdt_getprop(blob, node, "compatible", &cplen);
	if (!cp)
		return 0;
	size_t want = strlen(compat);
	unsigned int score = 0;
	while (cplen > 0) {
		score++;
		size_t l = strnlen(cp, (size_t)cplen);
		if (l == want && of_compat_equal(cp, l, compat))
			return score;
		cp += l + 1;
		cplen -= (int)l + 1;
	}
	return 0;
}

unsigned int __init of_flat_dt_is_compatible(int node, const char *compat)
{
	return of_fdt_is_compatible(initial_boot_params, node, compat);
}

const char *__init of_flat_dt_get_machine_name(void)
{
	if (!initial_boot_params)
		return nullptr;
	int dt_root = of_get_flat_dt_root();
	int len;
	const char *name = (const char *)of_get_flat_dt_prop(dt_root, "model", &len);
	if (!name || len <= 0)
		name = (const char *)of_get_flat_dt_prop(dt_root, "compatible", &len);
	/* A name must end inside its property. */
	if (!name || len <= 0 || !memchr(name, 0, (size_t)len))
		return nullptr;
	return name;
}

const void *__init of_flat_dt_match_machine(const void *default_match,
					    const void *(*get_next_compat)(const char *const **))
{
	const void *data = nullptr;
	const void *best_data = default_match;
	const char *const *compat;
	unsigned int best_score = ~0U;
	int dt_root = of_get_flat_dt_root();

	while ((data = get_next_compat(&compat))) {
		unsigned int score = 0;
		for (; compat && *compat; compat++) {
			unsigned int s = of_flat_dt_is_compatible(dt_root, *compat);
			if (s > 0 && (score == 0 || s < score))
				score = s;
		}
		if (score > 0 && score < best_score) {
			best_data = data;
			best_score = score;
		}
	}
	if (!best_data) {
		pr_err("\n unrecognized device tree list:\n[ ");
		int size;
		const char *prop = (const char *)of_get_flat_dt_prop(dt_root, "compatible", &size);
		while (prop && size > 0) {
			size_t l = strnlen(prop, (size_t)size);
			printk(KERN_CONT "'%.*s' ", (int)l, prop);
			size -= (int)l + 1;
			prop += l + 1;
		}
		printk(KERN_CONT "]\n\n");
		return nullptr;
	}
	pr_info("Machine model: %s\n", of_flat_dt_get_machine_name());
	return best_data;
}

void __init early_init_dt_add_memory_arch(u64 base, u64 size)
{
	u64 in_page = base & (dt_page_size - 1);
	/* Less than the rest of its first page, or no page at all to round
	 * up to. */
	if (size < dt_page_size - in_page || base > ~(u64)0 - dt_page_size) {
		pr_warn("Ignoring memory block 0x%llx - 0x%llx\n", (unsigned long long)base,
			(unsigned long long)(base + size));
		return;
	}
	if (in_page) {
		size -= dt_page_size - in_page;
		base += dt_page_size - in_page;
	}
	size &= ~(dt_page_size - 1);
	memblock_add(base, size);
}

void *__init early_init_dt_alloc_memory_arch(u64 size, u64 align)
{
	void *ptr = memblock_alloc(size, align);
	if (!ptr)
		panic("%s: Failed to allocate %llu bytes align=0x%llx\n", __func__,
		      (unsigned long long)size, (unsigned long long)align);
	return ptr;
}

void __init early_init_fdt_scan_reserved_mem(void)
{
	if (!initial_boot_params)
		return;

	for (int n = 0;; n++) {
		uint64_t base, size;
		if (fdt_get_mem_rsv(initial_boot_params, n, &base, &size) < 0 || !size)
			break;
		memblock_reserve(base, size);
	}

	reserved_mem_found = false;
	of_scan_flat_dt(__fdt_scan_reserved_mem, nullptr);
	fdt_init_reserved_mem();
}

namespace {

/* The node a stdout-path names: a full path, or an alias with an optional
 * path below it.  The alias's value must itself be a full path: the
 * library's own lookup would follow an alias naming an alias without end. */
int __init stdout_path_offset(const void *fdt, const char *path, int len)
{
	if (len <= 0)
		return -FDT_ERR_BADPATH;
	if (path[0] == '/')
		return fdt_path_offset_namelen(fdt, path, len);
	const char *end = path + len;
	const char *slash = (const char *)memchr(path, '/', (size_t)len);
	int aliases = fdt_path_offset(fdt, "/aliases");
	if (aliases < 0)
		return aliases;
	int plen;
	const char *full = (const char *)fdt_getprop_namelen(fdt, aliases, path, slash ? (int)(slash - path) : len, &plen);
	if (!full || plen <= 0 || full[0] != '/')
		return -FDT_ERR_BADPATH;
	int node = fdt_path_offset_namelen(fdt, full, (int)strnlen(full, (size_t)plen));
	for (const char *p = slash; node >= 0 && p && p < end;) {
		p++;
		const char *next = (const char *)memchr(p, '/', (size_t)(end - p));
		int n = next ? (int)(next - p) : (int)(end - p);
		if (n)
			node = fdt_subnode_offset_namelen(fdt, node, p, n);
		p = next;
	}
	return node;
}

} // namespace

int __init early_init_dt_scan_chosen_stdout(void)
{
	const void *fdt = initial_boot_params;
	if (!fdt)
		return -ENOENT;

	int offset = fdt_path_offset(fdt, "/chosen");
	if (offset < 0)
		offset = fdt_path_offset(fdt, "/chosen@0");
	if (offset < 0)
		return -ENOENT;

	int l;
	const char *p = (const char *)fdt_getprop(fdt, offset, "stdout-path", &l);
	if (!p)
		p = (const char *)fdt_getprop(fdt, offset, "vemar,stdout-path", &l);
	if (!p || l <= 0)
		return -ENOENT;

	/* "path[:options]", both inside the property. */
	size_t text = strnlen(p, (size_t)l);
	const char *q = (const char *)memchr(p, ':', text);
	const char *options = q ? q + 1 : nullptr;
	int path_len = q ? (int)(q - p) : (int)text;

	offset = stdout_path_offset(fdt, p, path_len);
	if (offset < 0) {
		pr_warn("earlycon: stdout-path %.*s not found\n", path_len, p);
		return 0;
	}

	for (const struct earlycon_id *match = __earlycon_table; match < __earlycon_table_end; match++) {
		if (!match->compatible[0])
			continue;
		if (fdt_node_check_compatible(fdt, offset, match->compatible))
			continue;
		if (of_setup_earlycon(match, offset, options) == 0)
			return 0;
	}
	return -ENODEV;
}

void *__unflatten_device_tree(const void *blob, struct device_node *dad, struct device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached)
{
	if (mynodes)
		*mynodes = nullptr;
	if (!blob)
		return nullptr;
	if (fdt_check_header(blob)) {
		pr_err("Invalid device tree blob header\n");
		return nullptr;
	}

	long size = unflatten_dt_nodes(blob, nullptr, dad, nullptr);
	if (size <= 0)
		return nullptr;
	size = ALIGN(size, 4L);

	char *mem = (char *)dt_alloc((u64)size + 4, alignof(struct device_node));
	if (!mem)
		return nullptr;
	memset(mem, 0, (size_t)size);
	static constexpr u8 end_marker[4] = { 0xde, 0xad, 0xbe, 0xef };
	memcpy(mem + size, end_marker, 4);

	long ret = unflatten_dt_nodes(blob, mem, dad, mynodes);
	if (memcmp(mem + size, end_marker, 4) != 0)
		pr_warn("End of tree marker overwritten: %08x\n", be32_at(mem + size));
	if (ret <= 0)
		return nullptr;

	if (detached && mynodes && *mynodes)
		of_node_set_flag(*mynodes, OF_DETACHED);
	return mem;
}

void *of_fdt_unflatten_tree(const unsigned long *blob, struct device_node *dad,
			    struct device_node **mynodes)
{
	mutex_lock(&of_fdt_unflatten_mutex);
	void *mem = __unflatten_device_tree(blob, dad, mynodes, kernel_tree_alloc, true);
	mutex_unlock(&of_fdt_unflatten_mutex);
	return mem;
}

void __init unflatten_device_tree(void)
{
	__unflatten_device_tree(initial_boot_params, nullptr, &of_root, early_init_dt_alloc_memory_arch, false);
	of_alias_scan(early_init_dt_alloc_memory_arch);
}
