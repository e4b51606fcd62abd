/* The regions of /reserved-memory as the early scan found them.  Statically
 * placed regions are already reserved by the scan; placing the ones that
 * only give a size, and running their set-up hooks, is still to come. */
#include <vemar/of_reserved_mem.h>
#include <vemar/init.h>
#include <vemar/printk.h>

struct reserved_mem reserved_mem[MAX_RESERVED_REGIONS];
int reserved_mem_count;

void __init fdt_reserved_mem_save_node(int node, const char *uname, phys_addr_t base, phys_addr_t size)
{
	if (reserved_mem_count == MAX_RESERVED_REGIONS) {
		pr_err("OF: reserved mem: not enough space for all defined regions.\n");
		return;
	}
	struct reserved_mem *rmem = &reserved_mem[reserved_mem_count++];
	rmem->fdt_node = node;
	rmem->name = uname;
	rmem->base = base;
	rmem->size = size;
}

void __init fdt_init_reserved_mem(void)
{
}
