/* Counting semaphores: a count of free units and a FIFO of sleepers under
 * one spinlock; up hands a unit straight to the first sleeper.  May be
 * released by another task than the one that took it, and from interrupt
 * context; down and its forms sleep. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>

struct semaphore {
	spinlock_t lock;
	unsigned int count;
	struct list_head wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n) { __SPIN_LOCK_UNLOCKED((name).lock), (n), { &(name).wait_list, &(name).wait_list } }
#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

static inline void sema_init(struct semaphore *sem, int val)
{
	spin_lock_init(&sem->lock);
	sem->count = (unsigned int)val;
	INIT_LIST_HEAD(&sem->wait_list);
}

__BEGIN_DECLS
void down(struct semaphore *sem);
int down_interruptible(struct semaphore *sem);
int down_killable(struct semaphore *sem);
int down_trylock(struct semaphore *sem);
int down_timeout(struct semaphore *sem, long jiffies);
void up(struct semaphore *sem);
__END_DECLS
