/* Allocation flags: the 25-bit word every page and object allocator takes,
 * the zone and migrate type a word selects, and the page allocator's entry
 * points. */
#pragma once

#include <vemar/types.h>

#define ___GFP_DMA 0x01u
#define ___GFP_HIGHMEM 0x02u
#define ___GFP_DMA32 0x04u
#define ___GFP_MOVABLE 0x08u
#define ___GFP_RECLAIMABLE 0x10u
#define ___GFP_HIGH 0x20u
#define ___GFP_IO 0x40u
#define ___GFP_FS 0x80u
#define ___GFP_ZERO 0x100u
#define ___GFP_ATOMIC 0x200u
#define ___GFP_DIRECT_RECLAIM 0x400u
#define ___GFP_KSWAPD_RECLAIM 0x800u
#define ___GFP_WRITE 0x1000u
#define ___GFP_NOWARN 0x2000u
#define ___GFP_RETRY_MAYFAIL 0x4000u
#define ___GFP_NOFAIL 0x8000u
#define ___GFP_NORETRY 0x10000u
#define ___GFP_MEMALLOC 0x20000u
#define ___GFP_COMP 0x40000u
#define ___GFP_NOMEMALLOC 0x80000u
#define ___GFP_HARDWALL 0x100000u
#define ___GFP_THISNODE 0x200000u
#define ___GFP_ACCOUNT 0x400000u
#define ___GFP_ZEROTAGS 0x800000u
#define ___GFP_SKIP_KASAN_POISON 0x1000000u
#define __GFP_BITS_MASK ((gfp_t)0x1ffffffu)

#define GFP_DMA ((gfp_t)___GFP_DMA)
#define __GFP_DMA GFP_DMA
#define __GFP_HIGHMEM ((gfp_t)___GFP_HIGHMEM)
#define GFP_DMA32 ((gfp_t)___GFP_DMA32)
#define __GFP_DMA32 GFP_DMA32
#define __GFP_MOVABLE ((gfp_t)___GFP_MOVABLE)
#define __GFP_RECLAIMABLE ((gfp_t)___GFP_RECLAIMABLE)
#define GFP_ZONEMASK (__GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE)
#define __GFP_WRITE ((gfp_t)___GFP_WRITE)
#define __GFP_MEMALLOC ((gfp_t)___GFP_MEMALLOC)
#define __GFP_NOMEMALLOC ((gfp_t)___GFP_NOMEMALLOC)
#define __GFP_HARDWALL ((gfp_t)___GFP_HARDWALL)
#define __GFP_THISNODE ((gfp_t)___GFP_THISNODE)
#define __GFP_ZEROTAGS ((gfp_t)___GFP_ZEROTAGS)
#define __GFP_SKIP_KASAN_POISON ((gfp_t)___GFP_SKIP_KASAN_POISON)
#define __GFP_ZERO ((gfp_t)___GFP_ZERO)
#define __GFP_NOWARN ((gfp_t)___GFP_NOWARN)
#define __GFP_ACCOUNT ((gfp_t)___GFP_ACCOUNT)
#define __GFP_HIGH ((gfp_t)___GFP_HIGH)
#define __GFP_ATOMIC ((gfp_t)___GFP_ATOMIC)
#define __GFP_IO ((gfp_t)___GFP_IO)
#define __GFP_FS ((gfp_t)___GFP_FS)
#define __GFP_DIRECT_RECLAIM ((gfp_t)___GFP_DIRECT_RECLAIM)
#define __GFP_KSWAPD_RECLAIM ((gfp_t)___GFP_KSWAPD_RECLAIM)
#define __GFP_RECLAIM (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)
#define __GFP_NORETRY ((gfp_t)___GFP_NORETRY)
#define __GFP_NOFAIL ((gfp_t)___GFP_NOFAIL)
#define __GFP_RETRY_MAYFAIL ((gfp_t)___GFP_RETRY_MAYFAIL)
#define __GFP_COMP ((gfp_t)___GFP_COMP)

#define GFP_ATOMIC (__GFP_HIGH | __GFP_ATOMIC | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_KERNEL_ACCOUNT (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_NOWAIT (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO (__GFP_RECLAIM)
#define GFP_NOFS (__GFP_RECLAIM | __GFP_IO)
#define GFP_USER (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE | __GFP_SKIP_KASAN_POISON)
#define GFP_TRANSHUGE_LIGHT \
	((GFP_HIGHUSER_MOVABLE | __GFP_COMP | __GFP_NOMEMALLOC | __GFP_NOWARN) & ~__GFP_RECLAIM)
#define GFP_TRANSHUGE (GFP_TRANSHUGE_LIGHT | __GFP_DIRECT_RECLAIM)
static_assert(GFP_TRANSHUGE == 0x11c24ca && GFP_TRANSHUGE_LIGHT == 0x11c20ca);
static_assert(GFP_HIGHUSER_MOVABLE == 0x1100cca && GFP_USER == 0x100cc0 && GFP_KERNEL == 0xcc0);
static_assert(GFP_ATOMIC == 0xa20 && GFP_NOFS == 0xc40 && GFP_NOIO == 0xc00);

/* What an allocator's own internal allocations keep of a caller's flags:
 * the reclaim, retry and reserve policy. */
#define GFP_RECLAIM_MASK                                                                                 \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN | __GFP_RETRY_MAYFAIL | __GFP_NOFAIL | \
	 __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC | __GFP_ATOMIC)
static_assert(GFP_RECLAIM_MASK == 0xbeee0);

/* Highest zone index a word may use: a 2-bit table indexed by the four
 * zone bits; invalid combinations give the DMA zone. */
#define GFP_ZONE_TABLE 0x1320122u
static inline int gfp_zone(gfp_t flags)
{
	return (int)((GFP_ZONE_TABLE >> ((flags & 0xf) * 2)) & 3);
}

#define GFP_MOVABLE_MASK (__GFP_RECLAIMABLE | __GFP_MOVABLE)
#define GFP_MOVABLE_SHIFT 3

static inline bool gfpflags_allow_blocking(gfp_t gfp)
{
	return !!(gfp & __GFP_DIRECT_RECLAIM);
}

struct page;
struct list_head;

/* Whole pages from the page allocator (mm/): the kernel address of 2^order
 * contiguous pages, or 0 when none are free. */
__BEGIN_DECLS
extern gfp_t gfp_allowed_mask;
/* Mobility grouping decided by build_all_zonelists: off on tiny machines. */
extern int page_group_by_mobility_disabled;
void *alloc_pages_exact(size_t size, gfp_t gfp_mask);
void free_pages_exact(void *virt, size_t size);
bool gfp_pfmemalloc_allowed(gfp_t gfp_mask);
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
void free_pages(unsigned long addr, unsigned int order);
__END_DECLS
#define __get_free_page(gfp_mask) __get_free_pages((gfp_mask), 0)
#define free_page(addr) free_pages((addr), 0)

/* The migrate type a word asks for (the mm's enum migratetype). */
static inline int gfp_migratetype(gfp_t flags)
{
	if (page_group_by_mobility_disabled)
		return 0;
	return (int)((flags & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT);
}
