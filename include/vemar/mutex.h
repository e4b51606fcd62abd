/* Sleeping mutual exclusion.  Only the interface lives here so far: the
 * owner word and wait list belong to the scheduler's locking code, which
 * provides mutex_lock and friends; callers may sleep while they hold one. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/spinlock.h>

struct mutex {
	atomic_long_t owner;
	spinlock_t wait_lock;
	struct list_head wait_list;
};

#define __MUTEX_INITIALIZER(name) \
	{ .owner = ATOMIC_LONG_INIT(0), .wait_lock = __SPIN_LOCK_UNLOCKED(name.wait_lock), .wait_list = { &(name).wait_list, &(name).wait_list } }
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

__BEGIN_DECLS
void __mutex_init(struct mutex *lock, const char *name);
void mutex_lock(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
__END_DECLS

#define mutex_init(lock) __mutex_init((lock), #lock)

static inline bool mutex_is_locked(struct mutex *lock) { return atomic_long_read(&lock->owner) != 0; }
