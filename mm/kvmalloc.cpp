/* Memory that is physically contiguous when it can be: kmalloc first, with
 * a fall-back to vmalloc for large sleeping requests, and the free that
 * takes either.  Apart from the other utilities so that code using only
 * those does not pull in vmalloc. */
#include <vemar/slab.h>
#include <vemar/vmalloc.h>
#include <vemar/bug.h>

void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	/* Only a full sleeping kernel allocation may fall back; small sizes
	 * never do. */
	if ((flags & GFP_KERNEL) != GFP_KERNEL || size <= PAGE_SIZE)
		return kmalloc_node(size, flags, node);

	/* The slab attempt fails fast and quietly: vmalloc is the real
	 * answer for large sizes. */
	gfp_t kmalloc_flags = flags | __GFP_NOWARN;
	if (!(kmalloc_flags & __GFP_RETRY_MAYFAIL))
		kmalloc_flags |= __GFP_NORETRY;
	void *ret = kmalloc_node(size, kmalloc_flags, node);
	if (ret || size <= PAGE_SIZE)
		return ret;

	/* From 2 GiB up nothing is tried. */
	if (size >= (1UL << 31)) {
		WARN_ONCE(!(flags & __GFP_NOWARN), "kvmalloc_node: size %zu too large\n", size);
		return nullptr;
	}
	return __vmalloc_node(size, 1, flags, node, __builtin_return_address(0));
}

void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}
