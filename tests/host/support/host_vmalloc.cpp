/* Host layer: virtually contiguous memory and the kmalloc-or-vmalloc
 * helpers, on top of kmalloc.  Weak, so a test can replace them. */
#include <vemar/slab.h>

extern "C" {

__attribute__((weak)) void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags, node);
}

__attribute__((weak)) void kvfree(const void *ptr)
{
	kfree(ptr);
}

__attribute__((weak)) void *vmalloc(unsigned long size)
{
	return __kmalloc(size, 0);
}

__attribute__((weak)) void *vzalloc(unsigned long size)
{
	return __kmalloc(size, __GFP_ZERO);
}

__attribute__((weak)) void vfree(const void *addr)
{
	kfree(addr);
}

} // extern "C"
