/* Per-CPU memory for the page allocator's own records until the per-CPU
 * allocator exists.  Only the boot CPU runs and every per-CPU offset is
 * still 0, so one zeroed copy from the page allocator is every CPU's copy.
 * Weak: the per-CPU allocator's definitions replace these. */
#include <vemar/mm.h>
#include <vemar/percpu.h>
#include <vemar/string.h>

__weak void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	if (!size || align > PAGE_SIZE)
		return nullptr;
	return alloc_pages_exact(size, (gfp & ~__GFP_COMP) | __GFP_ZERO);
}

__weak void *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, GFP_KERNEL);
}

__weak void free_percpu(void *ptr)
{
	/* The size is not recorded: the page allocator's records live for
	 * ever, so nothing is given back. */
}
