/* Cache maintenance by virtual address range [start, end), for code that
 * writes instructions or data that something with the MMU or caches off
 * must see (arch/arm64/mm/cache.S). */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
void caches_clean_inval_pou(unsigned long start, unsigned long end);
void dcache_clean_inval_poc(unsigned long start, unsigned long end);
__END_DECLS
