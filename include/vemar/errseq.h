/* Error sequence words: a 32-bit word recording the last write-back error
 * of an object, whether anybody has seen it, and a counter that changes
 * whenever a new error follows a seen one, so every reader holding a
 * sampled cursor learns of each error exactly once. */
#pragma once

#include <vemar/types.h>

typedef u32 errseq_t;

#define ERRSEQ_SHIFT 13
#define ERRSEQ_SEEN (1U << 12)
#define ERRSEQ_CTR_INC (1U << ERRSEQ_SHIFT)
#define ERRSEQ_ERRNO_MASK (ERRSEQ_SEEN - 1)
static_assert(ERRSEQ_SEEN == 0x1000 && ERRSEQ_CTR_INC == 0x2000);
static_assert(ERRSEQ_ERRNO_MASK >= 4095);

__BEGIN_DECLS
errseq_t errseq_set(errseq_t *eseq, int err);
errseq_t errseq_sample(errseq_t *eseq);
int errseq_check(errseq_t *eseq, errseq_t since);
int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);
__END_DECLS
