/* Host layer: kernel TLB invalidation, recorded instead of performed
 * (tests/host/support/host_vmap.cpp). */
#pragma once

#include <vemar/types.h>

#define MAX_TLBI_RANGE 0x200000UL

__BEGIN_DECLS
void flush_tlb_all(void);
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
__END_DECLS
