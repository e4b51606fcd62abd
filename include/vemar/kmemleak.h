/* The memory-leak detector's registration hooks, for allocations that do
 * not come from the slab allocator (whole pages used as tree nodes).  They
 * do nothing while the detector is off and never fail. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
void kmemleak_alloc(const void *ptr, size_t size, int min_count, gfp_t gfp);
void kmemleak_free(const void *ptr);
__END_DECLS
