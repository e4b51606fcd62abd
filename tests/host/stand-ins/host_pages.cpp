/* Host layer: whole pages from the C library, aligned like real pages.  Weak, so a test can count or
 * fail them with its own definitions; for tests of library code that want
 * them in place of the real page allocator. */
#include <cstdlib>
#include <cstring>
#include <vemar/gfp.h>

extern "C" {

__attribute__((weak)) unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	size_t size = (size_t)4096 << order;
	void *p = aligned_alloc(4096, size);
	if (p && (gfp_mask & __GFP_ZERO))
		memset(p, 0, size);
	return (unsigned long)p;
}

__attribute__((weak)) unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return __get_free_pages(gfp_mask | __GFP_ZERO, 0);
}

__attribute__((weak)) void free_pages(unsigned long addr, unsigned int order)
{
	free((void *)addr);
}

} // extern "C"
