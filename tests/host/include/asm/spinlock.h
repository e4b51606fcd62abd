/* Host layer: the lock word of host tests, a ticket lock spinning with yields
 * so that sanitizers and many threads behave. */
#pragma once

/* The C library's yield, declared alone: its <sched.h> would bring in the
 * scheduler calls the kernel defines under the same names. */
extern "C" int sched_yield(void) noexcept;

typedef struct {
	unsigned int val;
} arch_spinlock_t;
#define __ARCH_SPIN_LOCK_UNLOCKED { 0 }

static inline void arch_spin_lock(arch_spinlock_t *lock)
{
	unsigned int old = __atomic_fetch_add(&lock->val, 1U << 16, __ATOMIC_ACQUIRE);
	unsigned short ticket = (unsigned short)(old >> 16);
	while ((unsigned short)__atomic_load_n(&lock->val, __ATOMIC_ACQUIRE) != ticket)
		sched_yield();
}

static inline bool arch_spin_trylock(arch_spinlock_t *lock)
{
	unsigned int old = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	if ((unsigned short)old != (unsigned short)(old >> 16))
		return false;
	return __atomic_compare_exchange_n(&lock->val, &old, old + (1U << 16), false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

static inline void arch_spin_unlock(arch_spinlock_t *lock)
{
	/* Only the owner changes the low half; store it alone so the ticket
	 * counter in the high half never takes a carry. */
	unsigned short owner = (unsigned short)__atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	__atomic_store_n((unsigned short *)&lock->val, (unsigned short)(owner + 1), __ATOMIC_RELEASE);
}

static inline bool arch_spin_is_locked(arch_spinlock_t *lock)
{
	unsigned int v = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	return (unsigned short)v != (unsigned short)(v >> 16);
}
