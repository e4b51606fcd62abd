/* System-wide ids for memory regions (persistent memory, CXL regions),
 * handed out smallest first by the region drivers. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>

__BEGIN_DECLS
/* The smallest free id, or a negative error. */
int memregion_alloc(gfp_t gfp);
void memregion_free(int id);
__END_DECLS
