/* Host layer: the fixmap slots of the boot-time remapping windows.  Tests
 * define __set_fixmap to watch what the code under test maps. */
#pragma once

#include <vemar/types.h>

#define PAGE_SHIFT 12
enum fixed_addresses : unsigned int {
	FIX_BTMAP_END = 0x407,
	FIX_BTMAP_BEGIN = 0x5c6,
};
#define FIXADDR_TOP 0xfffffbfffe000000UL
#define NR_FIX_BTMAPS 64
#define FIX_BTMAPS_SLOTS 7
#define FIXMAP_PAGE_IO 0x68000000000713UL
#define FIXMAP_PAGE_NORMAL 0x68000000000703UL
#define FIXMAP_PAGE_RO 0x60000000000783UL
#define FIXMAP_PAGE_CLEAR 0UL

static constexpr unsigned long fix_to_virt(unsigned int idx)
{
	return FIXADDR_TOP - ((unsigned long)idx << PAGE_SHIFT);
}

__BEGIN_DECLS
void __set_fixmap(unsigned int idx, phys_addr_t phys, unsigned long prot);
__END_DECLS
#define __early_set_fixmap __set_fixmap
#define __late_set_fixmap __set_fixmap
#define __late_clear_fixmap(idx) __set_fixmap((idx), 0, FIXMAP_PAGE_CLEAR)
