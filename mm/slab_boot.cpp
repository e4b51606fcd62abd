/* Until the slab allocator exists, small allocations fail: callers see the
 * out-of-memory result they already handle.  The allocator's strong
 * definitions replace these. */
#include <vemar/slab.h>

__weak void *__kmalloc(size_t size, gfp_t flags)
{
	return nullptr;
}

__weak void kfree(const void *ptr)
{
}
