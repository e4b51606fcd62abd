/* The flattened device tree (the blob the boot loader hands over): the
 * early scan that runs before any allocator, with blob offsets for nodes,
 * and the unflattening into the live tree of include/vemar/of.h.  The
 * architecture's set-up calls early_init_dt_scan, the early memory set-up
 * early_init_fdt_scan_reserved_mem, and unflatten_device_tree once boot
 * memory can be allocated. */
#pragma once

#include <vemar/types.h>

struct device_node;

__BEGIN_DECLS
/* The blob being scanned, null until early_init_dt_verify accepts one. */
extern void *initial_boot_params;
extern u32 of_fdt_crc32;
extern int dt_root_addr_cells;
extern int dt_root_size_cells;
extern int chosen_node_offset;

bool early_init_dt_verify(void *params);
bool early_init_dt_scan(void *params);
void early_init_dt_scan_nodes(void);
void early_init_fdt_scan_reserved_mem(void);
int early_init_dt_scan_chosen_stdout(void);
void early_init_dt_add_memory_arch(u64 base, u64 size);
void *early_init_dt_alloc_memory_arch(u64 size, u64 align);
u64 dt_mem_next_cell(int s, const u32 **cellp);

int of_scan_flat_dt(int (*it)(int node, const char *uname, int depth, void *data), void *data);
int of_scan_flat_dt_subnodes(int parent, int (*it)(int node, const char *uname, void *data), void *data);
int of_get_flat_dt_subnode_by_name(int node, const char *uname);
int of_get_flat_dt_root(void);
const void *of_get_flat_dt_prop(int node, const char *name, int *size);
u32 of_get_flat_dt_phandle(int node);
unsigned int of_fdt_is_compatible(const void *blob, int node, const char *compat);
unsigned int of_flat_dt_is_compatible(int node, const char *compat);
/* The root node's model, or its first compatible string, or null. */
const char *of_flat_dt_get_machine_name(void);
const void *of_flat_dt_match_machine(const void *default_match,
				     const void *(*get_next_compat)(const char *const **));

void *__unflatten_device_tree(const void *blob, struct device_node *dad, struct device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached);
void *of_fdt_unflatten_tree(const unsigned long *blob, struct device_node *dad,
			    struct device_node **mynodes);
void unflatten_device_tree(void);

/* The architecture's early mapping of the blob, for its own early readers. */
void *get_early_fdt_ptr(void);
void early_fdt_map(phys_addr_t dt_phys);
__END_DECLS
