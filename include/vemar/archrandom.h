/* The machine's sources of seed material for the random-number driver. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
/* One 64-bit seed word from the firmware's random service or the CPU's
 * random-number register, whichever answers first; false when neither. */
bool arch_get_random_seed_u64(u64 *v);
/* The cycle counter: varies fast, counts as no entropy; 0 before it runs. */
unsigned long random_get_entropy(void);
/* The instruction address the current interrupt interrupted, or 0 outside
 * an interrupt. */
unsigned long random_irq_ip(void);
__END_DECLS
