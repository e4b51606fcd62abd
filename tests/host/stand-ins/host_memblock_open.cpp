/* Stand-in for the boot-time memory map, for tests that unflatten or scan a
 * device tree without one: every region is accepted and none is reserved,
 * and allocations come from the host heap (at most 64 MiB each) until
 * host_memblock_release frees them all. */
#include <cstdlib>
#include <vector>
#include <vemar/init.h>
#include <vemar/memblock.h>
#include "host_support.h"

char boot_command_line[COMMAND_LINE_SIZE];
struct memblock memblock;

namespace {
std::vector<void *> blocks;
} // namespace

void host_memblock_release(void)
{
	for (void *b : blocks)
		free(b);
	blocks.clear();
}

extern "C" {
int memblock_add(phys_addr_t, phys_addr_t)
{
	return 0;
}
int memblock_reserve(phys_addr_t, phys_addr_t)
{
	return 0;
}
int memblock_mark_nomap(phys_addr_t, phys_addr_t)
{
	return 0;
}
int memblock_mark_hotplug(phys_addr_t, phys_addr_t)
{
	return 0;
}
void memblock_cap_memory_range(phys_addr_t, phys_addr_t)
{
}
bool memblock_overlaps_region(struct memblock_table *, phys_addr_t, phys_addr_t)
{
	return false;
}
bool memblock_is_region_reserved(phys_addr_t, phys_addr_t)
{
	return false;
}
void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t, phys_addr_t, int)
{
	if (size > (64u << 20))
		return nullptr;
	void *p = aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~15ULL);
	blocks.push_back(p);
	return p;
}
}
