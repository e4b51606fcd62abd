/* Regions below the device tree's /reserved-memory node, recorded by the
 * early scan (drivers/of/fdt.cpp) for placement and set-up afterwards. */
#pragma once

#include <vemar/types.h>

#define MAX_RESERVED_REGIONS 64

struct reserved_mem {
	const char *name;
	int fdt_node;
	phys_addr_t base;
	phys_addr_t size;
};

__BEGIN_DECLS
extern struct reserved_mem reserved_mem[MAX_RESERVED_REGIONS];
extern int reserved_mem_count;
void fdt_reserved_mem_save_node(int node, const char *uname, phys_addr_t base, phys_addr_t size);
void fdt_init_reserved_mem(void);
__END_DECLS
