/* Host layer: whole pages from the C library, aligned like real pages, and
 * a leak detector that ignores registrations.  Weak, so a test can count or
 * fail them with its own definitions. */
#include <cstdlib>
#include <cstring>
#include <vemar/gfp.h>
#include <vemar/kmemleak.h>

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

__attribute__((weak)) void kmemleak_alloc(const void *ptr, size_t size, int min_count, gfp_t gfp) {}

__attribute__((weak)) void kmemleak_free(const void *ptr) {}

} // extern "C"
