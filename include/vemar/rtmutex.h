/* Priority-inheritance mutexes.  Waiters are kept in priority order (fair
 * waiters count as equal and queue in arrival order); the owner runs at
 * the priority of its most important waiter while it holds the lock, and a
 * boost travels along chains of owners that are themselves blocked on
 * rt-mutexes.  The base record (lock, waiters, owner) also serves the
 * priority-inheritance futexes through the proxy operations, which block
 * or wake a task other than the caller.  Uncontended lock and unlock are
 * one compare-and-swap each; lock and unlock sleep and belong to tasks. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <vemar/spinlock.h>
#include <vemar/rbtree.h>

struct task_struct;
struct wake_q_head;
struct hrtimer_sleeper;

/* Bit 0 of owner: the lock has (or is getting) waiters; every fast path
 * fails while it is set. */
#define RTM_WAITERS_BIT 1UL

struct rt_mutex_base {
	raw_spinlock_t wait_lock;
	struct rb_root_cached waiters;
	unsigned long owner;
};

struct rt_mutex {
	struct rt_mutex_base rtmutex;
};

/* One blocked task, on its own stack.  A node in no tree points to itself. */
struct rt_waiter {
	struct rbtree_node tree;	/* in the lock's waiters */
	struct rbtree_node pi_tree;	/* in the owner's pi_donors */
	struct task_struct *task;
	struct rt_mutex_base *lock;
	unsigned int wake_mask;
	int prio;
	u64 deadline;
};

#define __RT_MUTEX_BASE_INITIALIZER(name)                                  \
	{ .wait_lock = __SPIN_LOCK_UNLOCKED((name).wait_lock),             \
	  .waiters = RB_ROOT_CACHED, .owner = 0 }
#define DEFINE_RT_MUTEX(name) struct rt_mutex name = { __RT_MUTEX_BASE_INITIALIZER(name.rtmutex) }

__BEGIN_DECLS
/* The longest chain of blocked-on locks a boost walk follows (sysctl
 * "max_lock_depth"). */
extern int max_lock_depth;

void rt_mutex_base_init(struct rt_mutex_base *lock);
void __rt_mutex_init(struct rt_mutex *lock, const char *name, void *key);
void rt_mutex_lock(struct rt_mutex *lock);
int rt_mutex_lock_interruptible(struct rt_mutex *lock);
int rt_mutex_trylock(struct rt_mutex *lock);
void rt_mutex_unlock(struct rt_mutex *lock);
void rt_mutex_adjust_pi(struct task_struct *task);
/* The scheduler's side: run task at the priority of donor (or its own). */
void rt_mutex_setprio(struct task_struct *task, struct task_struct *donor);

void rt_mutex_init_waiter(struct rt_waiter *waiter);
void rt_mutex_init_proxy_locked(struct rt_mutex_base *lock, struct task_struct *owner);
void rt_mutex_proxy_unlock(struct rt_mutex_base *lock);
int rt_mutex_futex_trylock(struct rt_mutex_base *lock);
int __rt_mutex_futex_trylock(struct rt_mutex_base *lock);
bool __rt_mutex_futex_unlock(struct rt_mutex_base *lock, struct wake_q_head *wqh);
void rt_mutex_futex_unlock(struct rt_mutex_base *lock);
void rt_mutex_postunlock(struct wake_q_head *wqh);
int __rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_waiter *waiter,
				struct task_struct *task);
int rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_waiter *waiter,
			      struct task_struct *task);
int rt_mutex_wait_proxy_lock(struct rt_mutex_base *lock, struct hrtimer_sleeper *to,
			     struct rt_waiter *waiter);
bool rt_mutex_cleanup_proxy_lock(struct rt_mutex_base *lock, struct rt_waiter *waiter);
__END_DECLS

#define rt_mutex_init(lock) __rt_mutex_init((lock), #lock, nullptr)

static inline struct task_struct *rt_mutex_owner(const struct rt_mutex_base *lock)
{
	return (struct task_struct *)(__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) & ~RTM_WAITERS_BIT);
}

static inline bool rt_mutex_base_is_locked(const struct rt_mutex_base *lock)
{
	return rt_mutex_owner(lock) != nullptr;
}
