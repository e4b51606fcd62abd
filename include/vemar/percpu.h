/* Per-CPU data: each CPU reaches its copy through its offset in
 * __per_cpu_offset, held in TPIDR_EL1 (TPIDR_EL2 under VHE) while it runs. */
#pragma once

#include <vemar/types.h>

#define NR_CPUS 256

__BEGIN_DECLS
extern unsigned long __per_cpu_offset[NR_CPUS];
__END_DECLS
