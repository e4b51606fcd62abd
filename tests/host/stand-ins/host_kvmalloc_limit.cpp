/* Host layer: kvmalloc on a machine of 256 MiB.  Larger requests fail as
 * the kernel's do when memory runs out, so that code sizing its buffers
 * from its input (a decompressor's window) meets that failure under test
 * instead of the host handing out gigabytes it never touches. */
#include <vemar/slab.h>

extern "C" {

void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	if (size > (256UL << 20))
		return nullptr;
	return __kmalloc_node(size, flags, node);
}

void kvfree(const void *ptr)
{
	kfree(ptr);
}
}
