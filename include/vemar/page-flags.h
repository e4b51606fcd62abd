/* Page flag bits, the field layout of a page's flag word, page types and
 * compound-page tests.  Flags change with atomic bit operations, except
 * while the allocator owns a page exclusively (free and allocation paths),
 * where plain stores are used. */
#pragma once

#include <vemar/mm_types.h>
#include <vemar/bitops.h>
#include <vemar/compiler.h>

enum pageflags {
	PG_locked,
	PG_referenced,
	PG_uptodate,
	PG_dirty,
	PG_lru,
	PG_active,
	PG_workingset,
	PG_waiters,
	PG_error,
	PG_slab,
	PG_owner_priv_1,
	PG_arch_1,
	PG_reserved,
	PG_private,
	PG_private_2,
	PG_writeback,
	PG_head,
	PG_mappedtodisk,
	PG_reclaim,
	PG_swapbacked,
	PG_unevictable,
	PG_mlocked,
	PG_arch_2,
	__NR_PAGEFLAGS,
	/* First tail page: mapped both whole and by single pages. */
	PG_double_map = PG_workingset,
};
static_assert(__NR_PAGEFLAGS == 23);

#define PAGEFLAGS_MASK ((1UL << __NR_PAGEFLAGS) - 1)
#define PAGE_FLAGS_CHECK_AT_FREE                                                           \
	(1UL << PG_lru | 1UL << PG_locked | 1UL << PG_private | 1UL << PG_private_2 |      \
	 1UL << PG_writeback | 1UL << PG_reserved | 1UL << PG_slab | 1UL << PG_active |    \
	 1UL << PG_unevictable | 1UL << PG_mlocked)
#define PAGE_FLAGS_CHECK_AT_PREP PAGEFLAGS_MASK
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x30f231 && PAGE_FLAGS_CHECK_AT_PREP == 0x7fffff);

/* Fields of the flag word above the flags. */
#define LAST_CPUPID_PGSHIFT 37
#define LAST_CPUPID_MASK 0xffffUL
#define ZONES_PGSHIFT 53
#define ZONES_MASK 3UL
#define NODES_PGSHIFT 55
#define NODES_MASK 0x1ffUL
/* Node and zone together: pages compare equal here when they may merge. */
#define ZONEID_PGSHIFT ZONES_PGSHIFT

/* Page types live in mapcount when its top nibble is all ones; a type is
 * present when its bit is clear. */
#define PAGE_TYPE_BASE 0xf0000000u
#define PG_buddy 0x00000080u

static __always_inline int page_zonenum(const struct page *page)
{
	return (int)((page->flags >> ZONES_PGSHIFT) & ZONES_MASK);
}
static __always_inline int page_to_nid(const struct page *page)
{
	return (int)((page->flags >> NODES_PGSHIFT) & NODES_MASK);
}
static __always_inline unsigned long page_zone_id(const struct page *page)
{
	return page->flags >> ZONEID_PGSHIFT;
}
static inline void set_page_links(struct page *page, int zone, int nid)
{
	page->flags &= ~((ZONES_MASK << ZONES_PGSHIFT) | (NODES_MASK << NODES_PGSHIFT));
	page->flags |= ((unsigned long)zone & ZONES_MASK) << ZONES_PGSHIFT |
		       ((unsigned long)nid & NODES_MASK) << NODES_PGSHIFT;
}
static inline void page_cpupid_reset_last(struct page *page)
{
	page->flags |= LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT;
}

static __always_inline bool page_has_type(const struct page *page)
{
	return ((u32)page->mapcount & PAGE_TYPE_BASE) == PAGE_TYPE_BASE;
}
static __always_inline bool PageBuddy(const struct page *page)
{
	return ((u32)page->mapcount & (PAGE_TYPE_BASE | PG_buddy)) == PAGE_TYPE_BASE;
}
static __always_inline void __SetPageBuddy(struct page *page)
{
	page->mapcount = (s32)((u32)page->mapcount & ~PG_buddy);
}
static __always_inline void __ClearPageBuddy(struct page *page)
{
	page->mapcount = (s32)((u32)page->mapcount | PG_buddy);
}

#define __PAGEFLAG(uname, lname)                                                                   \
	static __always_inline bool Page##uname(const struct page *page)                           \
	{                                                                                          \
		return (page->flags >> PG_##lname) & 1;                                            \
	}                                                                                          \
	static __always_inline void SetPage##uname(struct page *page)                              \
	{                                                                                          \
		__atomic_fetch_or(&page->flags, 1UL << PG_##lname, __ATOMIC_RELAXED);              \
	}                                                                                          \
	static __always_inline void ClearPage##uname(struct page *page)                            \
	{                                                                                          \
		__atomic_fetch_and(&page->flags, ~(1UL << PG_##lname), __ATOMIC_RELAXED);          \
	}                                                                                          \
	static __always_inline void __SetPage##uname(struct page *page)                            \
	{                                                                                          \
		page->flags |= 1UL << PG_##lname;                                                  \
	}                                                                                          \
	static __always_inline void __ClearPage##uname(struct page *page)                          \
	{                                                                                          \
		page->flags &= ~(1UL << PG_##lname);                                               \
	}

__PAGEFLAG(Locked, locked)
__PAGEFLAG(Uptodate, uptodate)
__PAGEFLAG(Lru, lru)
__PAGEFLAG(Slab, slab)
__PAGEFLAG(Reserved, reserved)
__PAGEFLAG(Private, private)
__PAGEFLAG(Head, head)
__PAGEFLAG(Mlocked, mlocked)
__PAGEFLAG(DoubleMap, double_map)
__PAGEFLAG(Referenced, referenced)
__PAGEFLAG(Dirty, dirty)
__PAGEFLAG(Active, active)
__PAGEFLAG(Workingset, workingset)
__PAGEFLAG(Waiters, waiters)
__PAGEFLAG(Error, error)
__PAGEFLAG(Private2, private_2)
__PAGEFLAG(Writeback, writeback)
__PAGEFLAG(MappedToDisk, mappedtodisk)
__PAGEFLAG(Reclaim, reclaim)
__PAGEFLAG(SwapBacked, swapbacked)
__PAGEFLAG(Unevictable, unevictable)
#undef __PAGEFLAG

/* Atomic test-and-change forms, full ordering. */
#define __TESTPAGEFLAG(uname, lname)                                                               \
	static __always_inline bool TestSetPage##uname(struct page *page)                          \
	{                                                                                          \
		return __atomic_fetch_or(&page->flags, 1UL << PG_##lname, __ATOMIC_SEQ_CST) &      \
		       (1UL << PG_##lname);                                                        \
	}                                                                                          \
	static __always_inline bool TestClearPage##uname(struct page *page)                        \
	{                                                                                          \
		return __atomic_fetch_and(&page->flags, ~(1UL << PG_##lname), __ATOMIC_SEQ_CST) &  \
		       (1UL << PG_##lname);                                                        \
	}
__TESTPAGEFLAG(Dirty, dirty)
__TESTPAGEFLAG(Writeback, writeback)
__TESTPAGEFLAG(Reclaim, reclaim)
__TESTPAGEFLAG(Error, error)
__TESTPAGEFLAG(Private2, private_2)
#undef __TESTPAGEFLAG

static __always_inline bool PageTail(const struct page *page)
{
	return READ_ONCE(page->compound_head) & 1;
}
static __always_inline bool PageCompound(const struct page *page)
{
	return PageHead(page) || PageTail(page);
}
static __always_inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);
	if (head & 1)
		return (struct page *)(head - 1);
	return (struct page *)page;
}
static inline unsigned int compound_order(const struct page *page)
{
	return PageHead(page) ? page[1].compound_order : 0;
}

#define PAGE_MAPPING_ANON 0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_FLAGS (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
#define TAIL_MAPPING ((struct address_space *)(0x400 + 0xdead000000000000ULL))
