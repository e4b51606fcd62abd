/* The queued spinlock: one 32-bit word (locked byte, pending byte, queue
 * tail), taken with one compare-and-swap and released with one byte store
 * when uncontended.  A second contender waits on the pending bit; further
 * contenders queue on per-CPU nodes and each spins on its own node, so the
 * lock passes from CPU to CPU in arrival order.  Every spinlock of the
 * kernel is one (vemar/spinlock.h); the fast paths are expanded in line and
 * only the slow path (kernel/locking/qspinlock.cpp) is a call. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <asm/processor.h>

struct qspinlock {
	u32 val;
};

#define _Q_LOCKED_VAL 0x1U
#define _Q_LOCKED_MASK 0xffU
#define _Q_PENDING_VAL 0x100U
#define _Q_PENDING_MASK 0xff00U
#define _Q_LOCKED_PENDING_MASK 0xffffU
#define _Q_TAIL_IDX_OFFSET 16
#define _Q_TAIL_IDX_MASK 0x30000U
#define _Q_TAIL_CPU_OFFSET 18
#define _Q_TAIL_MASK 0xffff0000U
#define _Q_MAX_NODES 4
static_assert((_Q_LOCKED_MASK | _Q_PENDING_MASK | _Q_TAIL_MASK) == 0xffffffffU);
static_assert(_Q_TAIL_IDX_MASK == (3U << _Q_TAIL_IDX_OFFSET));

#define __ARCH_SPIN_LOCK_UNLOCKED { 0 }

/* The bytes and halfwords of the word (little-endian). */
static __always_inline u8 *qspinlock_locked_byte(struct qspinlock *lock) { return (u8 *)&lock->val; }
static __always_inline u8 *qspinlock_pending_byte(struct qspinlock *lock) { return (u8 *)&lock->val + 1; }
static __always_inline u16 *qspinlock_locked_pending(struct qspinlock *lock) { return (u16 *)&lock->val; }
static __always_inline u16 *qspinlock_tail(struct qspinlock *lock) { return (u16 *)&lock->val + 1; }

__BEGIN_DECLS
void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
__END_DECLS

#ifdef __cplusplus
/* Reads *p with acquire ordering until cond holds of the value, waiting
 * for a change between reads instead of polling; returns that value. */
template <typename T, typename Cond>
static __always_inline T smp_cond_load_acquire_fn(T *p, Cond cond)
{
	for (;;) {
		T v = __atomic_load_n(p, __ATOMIC_ACQUIRE);
		if (cond(v))
			return v;
		__cmpwait_relaxed((volatile T *)p, v);
	}
}
template <typename T, typename Cond>
static __always_inline T smp_cond_load_relaxed_fn(T *p, Cond cond)
{
	for (;;) {
		T v = __atomic_load_n(p, __ATOMIC_RELAXED);
		if (cond(v))
			return v;
		__cmpwait_relaxed((volatile T *)p, v);
	}
}
#endif

static __always_inline void queued_spin_lock(struct qspinlock *lock)
{
	u32 val = 0;
	if (likely(__atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					       __ATOMIC_RELAXED)))
		return;
	queued_spin_lock_slowpath(lock, val);
}

static __always_inline bool queued_spin_trylock(struct qspinlock *lock)
{
	u32 val = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	if (unlikely(val))
		return false;
	return likely(__atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
						  __ATOMIC_RELAXED));
}

static __always_inline void queued_spin_unlock(struct qspinlock *lock)
{
	__atomic_store_n(qspinlock_locked_byte(lock), (u8)0, __ATOMIC_RELEASE);
}

static __always_inline bool queued_spin_is_locked(struct qspinlock *lock)
{
	return __atomic_load_n(&lock->val, __ATOMIC_RELAXED) != 0;
}

static __always_inline bool queued_spin_value_unlocked(struct qspinlock lock)
{
	return !(lock.val & _Q_LOCKED_MASK);
}
