/* Sleeping mutual exclusion with a single owner.  The owner word holds the
 * owning task and three flag bits (waiters, hand-off demanded, hand-off
 * done), so uncontended lock and unlock are one compare-and-swap each.  A
 * contended locker spins while the owner runs (one spinner per mutex), then
 * sleeps in arrival order; a first waiter that keeps losing can demand that
 * the next unlock hands the mutex to it.  Callers may sleep while holding
 * one; a mutex is never taken or released in interrupt context. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/spinlock.h>
#include <vemar/osq_lock.h>

#define MUTEX_FLAG_WAITERS 0x01UL
#define MUTEX_FLAG_HANDOFF 0x02UL
#define MUTEX_FLAG_PICKUP 0x04UL
#define MUTEX_FLAGS 0x07UL
#define MUTEX_WAITERS MUTEX_FLAG_WAITERS
#define MUTEX_HANDOFF MUTEX_FLAG_HANDOFF
#define MUTEX_PICKUP MUTEX_FLAG_PICKUP

struct task_struct;

struct mutex {
	atomic_long_t owner;
	spinlock_t wait_lock;
	struct optimistic_spin_queue spin_queue;
	struct list_head wait_list;
};

struct mutex_waiter {
	struct list_head list;
	struct task_struct *task;
	struct acquire_context *ww_ctx;
};

#define __MUTEX_INITIALIZER(name)                                                                  \
	{ .owner = ATOMIC_LONG_INIT(0), .wait_lock = __SPIN_LOCK_UNLOCKED(name.wait_lock),        \
	  .spin_queue = OSQ_LOCK_UNLOCKED, .wait_list = { &(name).wait_list, &(name).wait_list } }
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

__BEGIN_DECLS
void __mutex_init(struct mutex *lock, const char *name, void *key);
void mutex_lock(struct mutex *lock);
int mutex_lock_interruptible(struct mutex *lock);
int mutex_lock_killable(struct mutex *lock);
void mutex_lock_io(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
bool mutex_is_locked(struct mutex *lock);
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock);
__END_DECLS

#define mutex_init(lock) __mutex_init((lock), #lock, nullptr)

static inline struct task_struct *__mutex_owner(struct mutex *lock)
{
	return (struct task_struct *)(atomic_long_read(&lock->owner) & ~MUTEX_FLAGS);
}
