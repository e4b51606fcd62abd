/* The part of the page allocator that library code over pages uses
 * (scatter lists, I/O vector iterators): page descriptors, their linear-map
 * addresses and page frame numbers.  Consecutive descriptors describe
 * physically consecutive pages, so contiguity is a frame-number test. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>

#ifndef PAGE_SHIFT
#define PAGE_SHIFT 12
#define PAGE_SIZE (1 << PAGE_SHIFT)
#endif
#ifndef PAGE_MASK
#define PAGE_MASK (~((unsigned long)PAGE_SIZE - 1))
#endif
#ifndef PAGE_ALIGN
#define PAGE_ALIGN(addr) (((addr) + PAGE_SIZE - 1) & PAGE_MASK)
#endif
#ifndef offset_in_page
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)
#endif

struct page;

__BEGIN_DECLS
void *page_address(const struct page *page);
struct page *virt_to_page(const void *addr);
unsigned long page_to_pfn(const struct page *page);
struct page *pfn_to_page(unsigned long pfn);
struct page *alloc_pages(gfp_t gfp, unsigned int order);
void __free_pages(struct page *page, unsigned int order);
/* Makes the kernel's writes to a page visible to user mappings of it. */
void flush_dcache_page(struct page *page);
__END_DECLS

static inline struct page *nth_page(struct page *page, unsigned long n)
{
	return pfn_to_page(page_to_pfn(page) + n);
}
