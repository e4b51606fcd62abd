/* Fixed virtual slots, one page each, counted down from FIXADDR_TOP: the
 * device-tree window, early console, text patching, trampoline aliases,
 * boot-time I/O windows and temporary views of page-table pages. */
#pragma once

#include <vemar/types.h>
#include <asm/memory.h>
#include <asm/pgtable-prot.h>

enum fixed_addresses : unsigned int {
	FIX_HOLE = 0,
	FIX_FDT_END = 0x001,
	FIX_FDT = 0x400,
	FIX_EARLYCON_MEM_BASE = 0x401,
	FIX_TEXT_POKE0 = 0x402,
	FIX_ENTRY_TRAMP_TEXT3 = 0x403,
	FIX_ENTRY_TRAMP_TEXT1 = 0x405,
	FIX_BTMAP_END = 0x407,
	FIX_BTMAP_BEGIN = 0x5c6,
	FIX_PTE = 0x5c7,
	FIX_PMD = 0x5c8,
	FIX_PUD = 0x5c9,
	FIX_PGD = 0x5ca,
	__end_of_fixed_addresses
};

#define FIXMAP_PAGE_IO KPROT_DEVICE_nGnRE
#define FIXMAP_PAGE_NORMAL KPROT_RW
#define FIXMAP_PAGE_RO KPROT_RO
#define FIXMAP_PAGE_CLEAR 0UL

/* Boot-time I/O remapping: 7 windows of 64 pages, counted down from
 * FIX_BTMAP_BEGIN. */
#define NR_FIX_BTMAPS 64
#define FIX_BTMAPS_SLOTS 7
static_assert(FIX_BTMAP_BEGIN - FIX_BTMAP_END + 1 == NR_FIX_BTMAPS * FIX_BTMAPS_SLOTS);

/* One setter serves before and after the final page tables: the fixmap's
 * tables are the same static pages in both. */
#define __early_set_fixmap __set_fixmap
#define __late_set_fixmap __set_fixmap
#define __late_clear_fixmap(idx) __set_fixmap((idx), 0, FIXMAP_PAGE_CLEAR)
#define MAX_FDT_SIZE SZ_2M

static constexpr unsigned long fix_to_virt(unsigned int idx)
{
	return FIXADDR_TOP - ((unsigned long)idx << PAGE_SHIFT);
}
static_assert(fix_to_virt(FIX_FDT) == 0xfffffbfffdc00000UL);
static_assert(fix_to_virt(FIX_ENTRY_TRAMP_TEXT1) == 0xfffffbfffdbfb000UL);

__BEGIN_DECLS
void early_fixmap_init(void);
void __set_fixmap(unsigned int idx, phys_addr_t phys, unsigned long prot);
void *fixmap_remap_fdt(phys_addr_t dt_phys, int *size, unsigned long prot);
__END_DECLS
