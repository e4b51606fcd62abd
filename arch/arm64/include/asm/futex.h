/* Atomic operations on a futex word in user memory: compare-and-exchange
 * and the read-modify-write operations of the wake-with-operation call.
 * Both report a fault (-14) instead of faulting the page in, so they may
 * run under a hash-bucket lock; the caller disables preemption so that
 * the fault handler takes the fix-up at once. */
#pragma once

#include <vemar/types.h>

/* The operations of the wake-with-operation encoding. */
#define FUTEX_OP_SET 0
#define FUTEX_OP_ADD 1
#define FUTEX_OP_OR 2
#define FUTEX_OP_ANDN 3
#define FUTEX_OP_XOR 4

__BEGIN_DECLS
/* *uval = the old word; the new value is stored only when it was oldval.
 * 0, or -14 on a fault. */
int futex_atomic_cmpxchg_inatomic(u32 *uval, u32 *uaddr, u32 oldval, u32 newval);
/* Applies op with oparg atomically; *oval = the old word.  0, -14 on a
 * fault, -38 for an unknown op. */
int arch_futex_atomic_op_inuser(int op, u32 oparg, int *oval, u32 *uaddr);
__END_DECLS
