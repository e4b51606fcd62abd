/* Multiprocessor start-up as start_kernel sees it.  Only the boot CPU's
 * part exists so far: the secondary CPUs are not enumerated or started. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
/* Moves the boot CPU onto its own per-CPU unit, once setup_per_cpu_areas
 * has built the units. */
void smp_prepare_boot_cpu(void);
__END_DECLS
