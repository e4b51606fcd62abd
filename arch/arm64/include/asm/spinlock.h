/* The lock word: a ticket lock (next ticket in the high half, owner in the
 * low half) so waiters are served in order.  Waiters sleep in WFE on the
 * exclusive monitor and are woken by the owner's release store. */
#pragma once

#include <vemar/types.h>

typedef struct {
	u32 val;
} arch_spinlock_t;
#define __ARCH_SPIN_LOCK_UNLOCKED { 0 }

static inline void arch_spin_lock(arch_spinlock_t *lock)
{
	u32 old = __atomic_fetch_add(&lock->val, 1U << 16, __ATOMIC_ACQUIRE);
	u16 ticket = (u16)(old >> 16);
	if ((u16)old == ticket)
		return;
	/* The exclusive load arms the monitor, so the owner's release store
	 * ends the WFE. */
	__asm__ volatile("sevl" ::: "memory");
	for (;;) {
		u32 cur;
		__asm__ volatile("wfe\n\tldaxrh %w0, [%1]" : "=&r"(cur) : "r"(&lock->val) : "memory");
		if ((u16)cur == ticket)
			return;
	}
}

static inline bool arch_spin_trylock(arch_spinlock_t *lock)
{
	u32 old = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	if ((u16)old != (u16)(old >> 16))
		return false;
	return __atomic_compare_exchange_n(&lock->val, &old, old + (1U << 16), false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

static inline void arch_spin_unlock(arch_spinlock_t *lock)
{
	u16 owner = (u16)__atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	__atomic_store_n((u16 *)&lock->val, (u16)(owner + 1), __ATOMIC_RELEASE);
}

static inline bool arch_spin_is_locked(arch_spinlock_t *lock)
{
	u32 v = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	return (u16)v != (u16)(v >> 16);
}
