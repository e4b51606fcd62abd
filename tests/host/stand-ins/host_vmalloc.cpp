/* Host layer: virtually contiguous memory as plain host memory, for tests
 * of code that uses vmalloc or kvmalloc as an allocator rather than of the
 * allocator itself (which maps nothing on the host). */
#include <vemar/slab.h>

extern "C" {

void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags, node);
}

void kvfree(const void *ptr)
{
	kfree(ptr);
}

void *vmalloc(unsigned long size)
{
	return __kmalloc(size, 0);
}

void *vzalloc(unsigned long size)
{
	return __kmalloc(size, __GFP_ZERO);
}

void vfree(const void *addr)
{
	kfree(addr);
}

} // extern "C"
