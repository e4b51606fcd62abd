/* The flattened device tree as the early boot code reads it, before the
 * tree is unflattened. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
/* Validates the tree and reads /chosen (command line) and the root node;
 * false when the tree is not valid. */
bool early_init_dt_scan(void *params);
/* The root node's model, or its first compatible string, or null. */
const char *of_flat_dt_get_machine_name(void);
void *get_early_fdt_ptr(void);
void early_fdt_map(phys_addr_t dt_phys);
extern void *initial_boot_params;
__END_DECLS
