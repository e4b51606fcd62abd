/* Priority-inheritance mutexes.
 *
 * owner holds the owning task and RTM_WAITERS_BIT.  While the bit is clear
 * the fast paths change owner by compare-and-swap; once a locker sets it
 * (always under wait_lock), every change goes through wait_lock.  The
 * waiters tree is ordered by waiter priority; its leftmost entry, the top
 * waiter, is also queued in the owner's pi_donors, and the owner's
 * priority follows the top entry of pi_donors.  Lock order: an rt-mutex's
 * wait_lock before the pi_lock of its waiters and owner.  The boost walk,
 * which holds a task's pi_lock when it needs the wait_lock of the lock that
 * task waits for, only tries that lock and starts the step again on
 * failure. */
#include <vemar/rtmutex.h>
#include <vemar/sched.h>
#include <vemar/hrtimer.h>
#include <vemar/printk.h>
#include <vemar/rcupdate.h>
#include <vemar/bug.h>
#include <asm/processor.h>

int max_lock_depth = 1024;

namespace {

enum class chain_walk { minimal, full };

inline unsigned long owner_word(const struct rt_mutex_base *lock)
{
	return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED);
}

inline bool cmpxchg_owner(struct rt_mutex_base *lock, unsigned long old, unsigned long nw, int order)
{
	return __atomic_compare_exchange_n(&lock->owner, &old, nw, false, order, __ATOMIC_RELAXED);
}

inline bool has_waiters(const struct rt_mutex_base *lock)
{
	return !RB_EMPTY_ROOT(&lock->waiters.rb_root);
}

inline struct rt_waiter *tree_waiter(const struct rbtree_node *n)
{
	return (struct rt_waiter *)((char *)n - __builtin_offsetof(struct rt_waiter, tree));
}

inline struct rt_waiter *pi_waiter(const struct rbtree_node *n)
{
	return (struct rt_waiter *)((char *)n - __builtin_offsetof(struct rt_waiter, pi_tree));
}

/* The leftmost waiter; one whose lock is another is a corrupted tree. */
struct rt_waiter *top_waiter(struct rt_mutex_base *lock)
{
	struct rbtree_node *n = rb_first_cached(&lock->waiters);
	if (!n)
		return nullptr;
	struct rt_waiter *w = tree_waiter(n);
	BUG_ON(w->lock != lock);
	return w;
}

inline bool task_has_pi_waiters(struct task_struct *p)
{
	return !RB_EMPTY_ROOT(&p->pi_donors.rb_root);
}

inline struct rt_waiter *task_top_pi_waiter(struct task_struct *p)
{
	return pi_waiter(rb_first_cached(&p->pi_donors));
}

inline struct task_struct *top_donor(struct task_struct *p)
{
	return task_has_pi_waiters(p) ? task_top_pi_waiter(p)->task : nullptr;
}

inline struct rt_mutex_base *task_blocked_on_lock(struct task_struct *p)
{
	return p->blocked_on_waiter ? p->blocked_on_waiter->lock : nullptr;
}

/* Fair and idle waiters all count as 120: they are served in arrival order. */
inline int waiter_prio_of(const struct task_struct *p)
{
	return p->prio < MAX_RT_PRIO ? p->prio : DEFAULT_PRIO;
}

inline void waiter_update_prio(struct rt_waiter *w, struct task_struct *p)
{
	w->prio = waiter_prio_of(p);
	w->deadline = p->dl.deadline;
}

inline bool waiter_less(const struct rt_waiter *a, const struct rt_waiter *b)
{
	if (a->prio < b->prio)
		return true;
	if (a->prio == b->prio && a->prio < 0)
		return (s64)(a->deadline - b->deadline) < 0;
	return false;
}

inline bool waiter_equal(const struct rt_waiter *a, const struct rt_waiter *b)
{
	if (a->prio != b->prio)
		return false;
	return a->prio >= 0 || a->deadline == b->deadline;
}

inline bool waiter_equal_task(const struct rt_waiter *w, struct task_struct *p)
{
	struct rt_waiter probe;
	waiter_update_prio(&probe, p);
	return waiter_equal(w, &probe);
}

__sched bool lock_less(struct rbtree_node *a, const struct rbtree_node *b)
{
	return waiter_less(tree_waiter(a), tree_waiter(b));
}

__sched bool pi_less(struct rbtree_node *a, const struct rbtree_node *b)
{
	return waiter_less(pi_waiter(a), pi_waiter(b));
}

__sched void rt_mutex_enqueue(struct rt_mutex_base *lock, struct rt_waiter *w)
{
	rb_add_cached(&w->tree, &lock->waiters, lock_less);
}

__sched void rt_mutex_dequeue(struct rt_mutex_base *lock, struct rt_waiter *w)
{
	if (RB_EMPTY_NODE(&w->tree))
		return;
	rb_erase_cached(&w->tree, &lock->waiters);
	RB_CLEAR_NODE(&w->tree);
}

__sched void rt_mutex_enqueue_pi(struct task_struct *p, struct rt_waiter *w)
{
	rb_add_cached(&w->pi_tree, &p->pi_donors, pi_less);
}

__sched void rt_mutex_dequeue_pi(struct task_struct *p, struct rt_waiter *w)
{
	if (RB_EMPTY_NODE(&w->pi_tree))
		return;
	rb_erase_cached(&w->pi_tree, &p->pi_donors);
	RB_CLEAR_NODE(&w->pi_tree);
}

/* The task's priority follows its top donor; its pi_lock is held. */
inline void rt_mutex_adjust_prio(struct task_struct *p)
{
	rt_mutex_setprio(p, top_donor(p));
}

__sched void rt_mutex_set_owner(struct rt_mutex_base *lock, struct task_struct *owner)
{
	unsigned long val = (unsigned long)owner;
	if (has_waiters(lock))
		val |= RTM_WAITERS_BIT;
	__atomic_store_n(&lock->owner, val, __ATOMIC_RELEASE);
}

/* Sets the waiters bit so that every fast path fails from now on. */
__sched void mark_rt_mutex_waiters(struct rt_mutex_base *lock)
{
	unsigned long owner = owner_word(lock);
	while (!(owner & RTM_WAITERS_BIT) &&
	       !__atomic_compare_exchange_n(&lock->owner, &owner, owner | RTM_WAITERS_BIT, false,
					    __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		;
}

__sched void fixup_rt_mutex_waiters(struct rt_mutex_base *lock)
{
	unsigned long owner = owner_word(lock);
	if (!has_waiters(lock) && (owner & RTM_WAITERS_BIT))
		__atomic_store_n(&lock->owner, owner & ~RTM_WAITERS_BIT, __ATOMIC_RELAXED);
}

/* wait_lock held.  Without a waiter, task may take the lock past queued
 * waiters only when it is strictly more important than the top one. */
__sched int try_to_take_rt_mutex(struct rt_mutex_base *lock, struct task_struct *task, struct rt_waiter *waiter)
{
	mark_rt_mutex_waiters(lock);
	if (rt_mutex_owner(lock))
		return 0;
	if (waiter) {
		struct rt_waiter *top = top_waiter(lock);
		if (waiter != top && !waiter_less(waiter, top))
			return 0;
		rt_mutex_dequeue(lock, waiter);
	} else if (has_waiters(lock)) {
		struct rt_waiter probe;
		waiter_update_prio(&probe, task);
		if (!waiter_less(&probe, top_waiter(lock)))
			return 0;
	} else {
		rt_mutex_set_owner(lock, task);
		return 1;
	}
	raw_spin_lock(&task->pi_lock);
	task->blocked_on_waiter = nullptr;
	if (has_waiters(lock))
		rt_mutex_enqueue_pi(task, top_waiter(lock));
	raw_spin_unlock(&task->pi_lock);
	rt_mutex_set_owner(lock, task);
	return 1;
}

/* The walk's step limit was exceeded: say so once for each limit value. */
__sched int max_depth_reached(struct task_struct *top_task)
{
	static int reported_depth;
	if (reported_depth != max_lock_depth) {
		reported_depth = max_lock_depth;
		pr_warn("Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth, top_task->comm,
			top_task->pid);
	}
	return -35;
}

/* Propagates a priority change of task along the chain of locks it and
 * the owners after it are blocked on.  The caller holds a reference on
 * task, which is dropped here. */
__sched int rt_mutex_adjust_prio_chain(struct task_struct *task, chain_walk mode, struct rt_mutex_base *orig_lock,
			       struct rt_mutex_base *next_lock, struct rt_waiter *orig_waiter,
			       struct task_struct *top_task)
{
	const bool detect = mode == chain_walk::full;
	struct rt_waiter *known_top = nullptr;
	int depth = 0;
	int ret = 0;

again:
	if (++depth > max_lock_depth) {
		put_task_struct(task);
		return max_depth_reached(top_task);
	}
retry : {
	bool requeue = true;
	raw_spin_lock_irq(&task->pi_lock);
	struct rt_waiter *waiter = task->blocked_on_waiter;
	if (!waiter)
		goto out_unlock_pi;
	if (orig_waiter && !rt_mutex_owner(orig_lock))
		goto out_unlock_pi;
	if (next_lock != waiter->lock)
		goto out_unlock_pi;
	if (known_top) {
		if (!task_has_pi_waiters(task))
			goto out_unlock_pi;
		if (known_top != task_top_pi_waiter(task)) {
			if (!detect)
				goto out_unlock_pi;
			requeue = false;
		}
	}
	if (waiter_equal_task(waiter, task)) {
		if (!detect)
			goto out_unlock_pi;
		requeue = false;
	}

	struct rt_mutex_base *lock = waiter->lock;
	if (!raw_spin_trylock(&lock->wait_lock)) {
		raw_spin_unlock_irq(&task->pi_lock);
		cpu_relax();
		goto retry;
	}
	if (lock == orig_lock || rt_mutex_owner(lock) == top_task) {
		raw_spin_unlock(&lock->wait_lock);
		ret = -35;
		goto out_unlock_pi;
	}

	if (!requeue) {
		/* Deadlock detection only: follow the chain, change nothing. */
		raw_spin_unlock(&task->pi_lock);
		put_task_struct(task);
		if (!rt_mutex_owner(lock)) {
			raw_spin_unlock_irq(&lock->wait_lock);
			return 0;
		}
		task = get_task_struct(rt_mutex_owner(lock));
		raw_spin_lock(&task->pi_lock);
		next_lock = task_blocked_on_lock(task);
		known_top = top_waiter(lock);
		raw_spin_unlock(&task->pi_lock);
		raw_spin_unlock_irq(&lock->wait_lock);
		if (!next_lock)
			goto out_put_task;
		goto again;
	}

	struct rt_waiter *prerequeue_top = top_waiter(lock);
	rt_mutex_dequeue(lock, waiter);
	waiter_update_prio(waiter, task);
	rt_mutex_enqueue(lock, waiter);
	raw_spin_unlock(&task->pi_lock);
	put_task_struct(task);

	if (!rt_mutex_owner(lock)) {
		/* Being handed over: a new top waiter must go and take it. */
		struct rt_waiter *top = top_waiter(lock);
		if (prerequeue_top != top)
			wake_up_state(top->task, top->wake_mask);
		raw_spin_unlock_irq(&lock->wait_lock);
		return 0;
	}

	task = get_task_struct(rt_mutex_owner(lock));
	raw_spin_lock(&task->pi_lock);
	if (waiter == top_waiter(lock)) {
		rt_mutex_dequeue_pi(task, prerequeue_top);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(task);
	} else if (prerequeue_top == waiter) {
		rt_mutex_dequeue_pi(task, waiter);
		waiter = top_waiter(lock);
		rt_mutex_enqueue_pi(task, waiter);
		rt_mutex_adjust_prio(task);
	}
	next_lock = task_blocked_on_lock(task);
	known_top = top_waiter(lock);
	raw_spin_unlock(&task->pi_lock);
	raw_spin_unlock_irq(&lock->wait_lock);

	if (!next_lock)
		goto out_put_task;
	if (!detect && waiter != known_top)
		goto out_put_task;
	goto again;
}

out_unlock_pi:
	raw_spin_unlock_irq(&task->pi_lock);
out_put_task:
	put_task_struct(task);
	return ret;
}

/* wait_lock held (interrupts masked); may drop it for the walk. */
__sched int task_blocks_on_rt_mutex(struct rt_mutex_base *lock, struct rt_waiter *waiter, struct task_struct *task,
			    chain_walk mode)
{
	struct task_struct *owner = rt_mutex_owner(lock);
	if (owner == task)
		return -35;

	raw_spin_lock(&task->pi_lock);
	waiter->task = task;
	waiter->lock = lock;
	waiter_update_prio(waiter, task);
	struct rt_waiter *top = has_waiters(lock) ? top_waiter(lock) : waiter;
	rt_mutex_enqueue(lock, waiter);
	task->blocked_on_waiter = waiter;
	raw_spin_unlock(&task->pi_lock);

	if (!owner)
		return 0;

	bool walk = false;
	raw_spin_lock(&owner->pi_lock);
	if (waiter == top_waiter(lock)) {
		rt_mutex_dequeue_pi(owner, top);
		rt_mutex_enqueue_pi(owner, waiter);
		rt_mutex_adjust_prio(owner);
		if (owner->blocked_on_waiter)
			walk = true;
	} else if (mode == chain_walk::full) {
		walk = true;
	}
	struct rt_mutex_base *next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!walk || !next_lock)
		return 0;
	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	int res = rt_mutex_adjust_prio_chain(owner, mode, lock, next_lock, waiter, task);
	raw_spin_lock_irq(&lock->wait_lock);
	return res;
}

/* wait_lock held.  Takes the waiter off the lock; when it was the top
 * waiter the owner's boost is recomputed and passed down the chain. */
__sched void remove_waiter(struct rt_mutex_base *lock, struct rt_waiter *waiter)
{
	/* Refused before queueing, or already given the lock. */
	if (RB_EMPTY_NODE(&waiter->tree))
		return;
	struct task_struct *task = waiter->task;
	bool is_top = waiter == top_waiter(lock);
	struct task_struct *owner = rt_mutex_owner(lock);

	raw_spin_lock(&task->pi_lock);
	rt_mutex_dequeue(lock, waiter);
	task->blocked_on_waiter = nullptr;
	raw_spin_unlock(&task->pi_lock);

	if (!owner || !is_top)
		return;

	raw_spin_lock(&owner->pi_lock);
	rt_mutex_dequeue_pi(owner, waiter);
	if (has_waiters(lock))
		rt_mutex_enqueue_pi(owner, top_waiter(lock));
	rt_mutex_adjust_prio(owner);
	struct rt_mutex_base *next_lock = task_blocked_on_lock(owner);
	raw_spin_unlock(&owner->pi_lock);

	if (!next_lock)
		return;
	get_task_struct(owner);
	raw_spin_unlock_irq(&lock->wait_lock);
	rt_mutex_adjust_prio_chain(owner, chain_walk::minimal, lock, next_lock, nullptr, task);
	raw_spin_lock_irq(&lock->wait_lock);
}

/* Spins while owner keeps the lock and runs, and we stay the top waiter;
 * true when the spin ended because the owner changed (try again at once). */
__sched bool rtmutex_spin_on_owner(struct rt_mutex_base *lock, struct rt_waiter *waiter, struct task_struct *owner)
{
	bool res = true;
	rcu_read_lock();
	for (;;) {
		if (owner != rt_mutex_owner(lock))
			break;
		barrier();
		if (!READ_ONCE(owner->on_cpu) || need_resched() ||
		    rb_first_cached(&lock->waiters) != &waiter->tree) {
			res = false;
			break;
		}
		cpu_relax();
	}
	rcu_read_unlock();
	return res;
}

/* wait_lock held with interrupts masked. */
__sched int rt_mutex_slowlock_block(struct rt_mutex_base *lock, unsigned int state, struct hrtimer_sleeper *timeout,
			    struct rt_waiter *waiter)
{
	int ret = 0;
	for (;;) {
		if (try_to_take_rt_mutex(lock, current, waiter))
			break;
		if (timeout && !READ_ONCE(timeout->task)) {
			ret = -110;
			break;
		}
		if (state == TASK_INTERRUPTIBLE && signal_pending(current)) {
			ret = -4;
			break;
		}
		struct task_struct *owner = waiter == top_waiter(lock) ? rt_mutex_owner(lock) : nullptr;
		raw_spin_unlock_irq(&lock->wait_lock);
		if (!owner || !rtmutex_spin_on_owner(lock, waiter, owner))
			schedule();
		raw_spin_lock_irq(&lock->wait_lock);
		set_current_state(state);
	}
	__set_current_state(TASK_RUNNING);
	return ret;
}

[[noreturn]] void rt_mutex_handle_deadlock()
{
	pr_warn("rtmutex deadlock detected\n");
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		schedule();
	}
}

__sched int rt_mutex_slowlock(struct rt_mutex_base *lock, unsigned int state)
{
	struct rt_waiter waiter;
	unsigned long flags;
	int ret = 0;

	rt_mutex_init_waiter(&waiter);
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	if (!try_to_take_rt_mutex(lock, current, nullptr)) {
		set_current_state(state);
		ret = task_blocks_on_rt_mutex(lock, &waiter, current, chain_walk::minimal);
		if (!ret)
			ret = rt_mutex_slowlock_block(lock, state, nullptr, &waiter);
		if (unlikely(ret)) {
			__set_current_state(TASK_RUNNING);
			remove_waiter(lock, &waiter);
			if (ret == -35) {
				raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
				rt_mutex_handle_deadlock();
			}
		}
	}
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

/* wait_lock held, the lock has waiters: deboost the owner first, then
 * leave the lock ownerless with the bit set for the top waiter to take. */
__sched void mark_wakeup_next_waiter(struct wake_q_head *wqh, struct rt_mutex_base *lock)
{
	struct task_struct *curr = current;
	raw_spin_lock(&curr->pi_lock);
	struct rt_waiter *waiter = top_waiter(lock);
	rt_mutex_dequeue_pi(curr, waiter);
	rt_mutex_adjust_prio(curr);
	__atomic_store_n(&lock->owner, RTM_WAITERS_BIT, __ATOMIC_RELEASE);
	wake_q_add(wqh, waiter->task);
	raw_spin_unlock(&curr->pi_lock);
}

__sched void rt_mutex_slowunlock(struct rt_mutex_base *lock)
{
	DEFINE_WAKE_Q(wqh);
	unsigned long flags;
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	while (!has_waiters(lock)) {
		__atomic_store_n(&lock->owner, owner_word(lock) & ~RTM_WAITERS_BIT, __ATOMIC_RELAXED);
		raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
		/* A locker that set the bit meanwhile makes this fail. */
		if (cmpxchg_owner(lock, (unsigned long)current, 0, __ATOMIC_RELEASE))
			return;
		raw_spin_lock_irqsave(&lock->wait_lock, flags);
	}
	mark_wakeup_next_waiter(&wqh, lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	rt_mutex_postunlock(&wqh);
}

inline bool rt_mutex_cmpxchg_acquire(struct rt_mutex_base *lock, struct task_struct *old, struct task_struct *nw)
{
	return cmpxchg_owner(lock, (unsigned long)old, (unsigned long)nw, __ATOMIC_ACQUIRE);
}

__sched int __rt_mutex_lock(struct rt_mutex_base *lock, unsigned int state)
{
	might_sleep();
	cond_resched();
	if (likely(rt_mutex_cmpxchg_acquire(lock, nullptr, current)))
		return 0;
	return rt_mutex_slowlock(lock, state);
}

} // namespace

void rt_mutex_base_init(struct rt_mutex_base *lock)
{
	raw_spin_lock_init(&lock->wait_lock);
	lock->waiters = RB_ROOT_CACHED;
	lock->owner = 0;
}

__sched void __rt_mutex_init(struct rt_mutex *lock, const char *, void *)
{
	rt_mutex_base_init(&lock->rtmutex);
}

__sched void rt_mutex_init_waiter(struct rt_waiter *waiter)
{
	RB_CLEAR_NODE(&waiter->tree);
	RB_CLEAR_NODE(&waiter->pi_tree);
	waiter->task = nullptr;
	waiter->lock = nullptr;
	waiter->wake_mask = TASK_NORMAL;
	waiter->prio = 0;
	waiter->deadline = 0;
}

__sched void rt_mutex_lock(struct rt_mutex *lock)
{
	__rt_mutex_lock(&lock->rtmutex, TASK_UNINTERRUPTIBLE);
}

__sched int rt_mutex_lock_interruptible(struct rt_mutex *lock)
{
	return __rt_mutex_lock(&lock->rtmutex, TASK_INTERRUPTIBLE);
}

__sched int rt_mutex_trylock(struct rt_mutex *lock)
{
	struct rt_mutex_base *base = &lock->rtmutex;
	if (rt_mutex_cmpxchg_acquire(base, nullptr, current))
		return 1;
	if (owner_word(base) > RTM_WAITERS_BIT)
		return 0;
	return rt_mutex_futex_trylock(base);
}

__sched void rt_mutex_unlock(struct rt_mutex *lock)
{
	struct rt_mutex_base *base = &lock->rtmutex;
	if (likely(cmpxchg_owner(base, (unsigned long)current, 0, __ATOMIC_RELEASE)))
		return;
	rt_mutex_slowunlock(base);
}

__sched void rt_mutex_adjust_pi(struct task_struct *task)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&task->pi_lock, flags);
	struct rt_waiter *waiter = task->blocked_on_waiter;
	if (!waiter || waiter_equal_task(waiter, task)) {
		raw_spin_unlock_irqrestore(&task->pi_lock, flags);
		return;
	}
	struct rt_mutex_base *next_lock = waiter->lock;
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
	get_task_struct(task);
	rt_mutex_adjust_prio_chain(task, chain_walk::minimal, nullptr, next_lock, nullptr, task);
}

/* ---- proxy operations for the priority-inheritance futexes ------------ */

__sched void rt_mutex_init_proxy_locked(struct rt_mutex_base *lock, struct task_struct *owner)
{
	rt_mutex_base_init(lock);
	rt_mutex_set_owner(lock, owner);
}

__sched void rt_mutex_proxy_unlock(struct rt_mutex_base *lock)
{
	__atomic_store_n(&lock->owner, has_waiters(lock) ? RTM_WAITERS_BIT : 0UL, __ATOMIC_RELEASE);
}

__sched int __rt_mutex_futex_trylock(struct rt_mutex_base *lock)
{
	int ret = try_to_take_rt_mutex(lock, current, nullptr);
	fixup_rt_mutex_waiters(lock);
	return ret;
}

__sched int rt_mutex_futex_trylock(struct rt_mutex_base *lock)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	int ret = __rt_mutex_futex_trylock(lock);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	return ret;
}

__sched bool __rt_mutex_futex_unlock(struct rt_mutex_base *lock, struct wake_q_head *wqh)
{
	if (!has_waiters(lock)) {
		__atomic_store_n(&lock->owner, 0UL, __ATOMIC_RELEASE);
		return false;
	}
	mark_wakeup_next_waiter(wqh, lock);
	return true;
}

__sched void rt_mutex_futex_unlock(struct rt_mutex_base *lock)
{
	DEFINE_WAKE_Q(wqh);
	unsigned long flags;
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	bool postunlock = __rt_mutex_futex_unlock(lock, &wqh);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	if (postunlock)
		rt_mutex_postunlock(&wqh);
}

__sched void rt_mutex_postunlock(struct wake_q_head *wqh)
{
	if (wqh->first != WAKE_Q_TAIL)
		wake_up_q(wqh);
}

__sched int __rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_waiter *waiter, struct task_struct *task)
{
	if (try_to_take_rt_mutex(lock, task, nullptr))
		return 1;
	int ret = task_blocks_on_rt_mutex(lock, waiter, task, chain_walk::full);
	/* Ownerless by now: the waiter will be given the lock. */
	if (ret && !rt_mutex_owner(lock))
		ret = 0;
	return ret;
}

__sched int rt_mutex_start_proxy_lock(struct rt_mutex_base *lock, struct rt_waiter *waiter, struct task_struct *task)
{
	raw_spin_lock_irq(&lock->wait_lock);
	int ret = __rt_mutex_start_proxy_lock(lock, waiter, task);
	if (unlikely(ret))
		remove_waiter(lock, waiter);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

__sched int rt_mutex_wait_proxy_lock(struct rt_mutex_base *lock, struct hrtimer_sleeper *to, struct rt_waiter *waiter)
{
	raw_spin_lock_irq(&lock->wait_lock);
	set_current_state(TASK_INTERRUPTIBLE);
	int ret = rt_mutex_slowlock_block(lock, TASK_INTERRUPTIBLE, to, waiter);
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irq(&lock->wait_lock);
	return ret;
}

__sched bool rt_mutex_cleanup_proxy_lock(struct rt_mutex_base *lock, struct rt_waiter *waiter)
{
	bool cleanup = false;
	raw_spin_lock_irq(&lock->wait_lock);
	try_to_take_rt_mutex(lock, current, waiter);
	if (rt_mutex_owner(lock) != current) {
		remove_waiter(lock, waiter);
		cleanup = true;
	}
	fixup_rt_mutex_waiters(lock);
	raw_spin_unlock_irq(&lock->wait_lock);
	return cleanup;
}
