/* Host layer: the memory map of page-allocator tests.  A test allocates the
 * descriptors of its "RAM" itself and points host_vmemmap_base at the
 * descriptor frame 0 would have, so populating the map succeeds at once.
 * Weak, so the architecture's definitions replace these. */
#include <vemar/types.h>
#include <asm/memory.h>

uintptr_t host_vmemmap_base;

extern "C" {
__attribute__((weak)) s64 memstart_addr;

__attribute__((weak)) int vmemmap_populate(unsigned long, unsigned long, int, void *)
{
	return 0;
}
}
