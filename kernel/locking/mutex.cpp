/* Mutexes.  The owner word holds the owning task and the flags WAITERS
 * (the unlocker must wake the first waiter), HANDOFF (the first waiter
 * demands the mutex be handed to it) and PICKUP (it has been: only that
 * task may complete the acquisition).  wait_list is changed only under
 * wait_lock; the owner word only by compare-and-swap and atomic OR/AND. */
#include <vemar/mutex.h>
#include <vemar/ww_mutex.h>
#include <vemar/sched.h>
#include <vemar/wait.h>
#include <vemar/list.h>
#include <asm/processor.h>

namespace {

inline unsigned long owner_word(struct mutex *lock)
{
	return (unsigned long)atomic_long_read(&lock->owner);
}
inline struct task_struct *owner_task(unsigned long owner)
{
	return (struct task_struct *)(owner & ~MUTEX_FLAGS);
}
inline unsigned long owner_flags(unsigned long owner)
{
	return owner & MUTEX_FLAGS;
}

inline bool cmpxchg_owner(struct mutex *lock, unsigned long *old, unsigned long nw, int order)
{
	return __atomic_compare_exchange_n((unsigned long *)&lock->owner.counter, old, nw, false, order,
					   __ATOMIC_RELAXED);
}

/* The try-own step: true when current owns the mutex now.  With handoff
 * allowed (the first waiter), an owned mutex gets HANDOFF set instead. */
bool __mutex_trylock_common(struct mutex *lock, bool handoff)
{
	struct task_struct *curr = current;
	unsigned long owner = owner_word(lock);
	for (;;) {
		unsigned long flags = owner_flags(owner);
		struct task_struct *task = owner_task(owner);
		if (task) {
			if (flags & MUTEX_FLAG_PICKUP) {
				if (task != curr)
					return false;
				flags &= ~MUTEX_FLAG_PICKUP;
			} else if (handoff) {
				if (flags & MUTEX_FLAG_HANDOFF)
					return false;
				flags |= MUTEX_FLAG_HANDOFF;
			} else {
				return false;
			}
		} else {
			task = curr;
		}
		if (cmpxchg_owner(lock, &owner, (unsigned long)task | flags, __ATOMIC_ACQUIRE))
			return task == curr;
	}
}

inline bool __mutex_trylock(struct mutex *lock)
{
	return __mutex_trylock_common(lock, false);
}

inline bool __mutex_trylock_fast(struct mutex *lock)
{
	unsigned long zero = 0;
	return cmpxchg_owner(lock, &zero, (unsigned long)current, __ATOMIC_ACQUIRE);
}

inline bool __mutex_unlock_fast(struct mutex *lock)
{
	unsigned long curr = (unsigned long)current;
	return cmpxchg_owner(lock, &curr, 0UL, __ATOMIC_RELEASE);
}

inline void __mutex_set_flag(struct mutex *lock, unsigned long flag)
{
	__atomic_fetch_or((unsigned long *)&lock->owner.counter, flag, __ATOMIC_RELAXED);
}
inline void __mutex_clear_flag(struct mutex *lock, unsigned long flag)
{
	__atomic_fetch_and((unsigned long *)&lock->owner.counter, ~flag, __ATOMIC_RELAXED);
}

inline bool __mutex_waiter_is_first(struct mutex *lock, struct mutex_waiter *waiter)
{
	return list_first_entry(&lock->wait_list, struct mutex_waiter, list) == waiter;
}

void __mutex_add_waiter(struct mutex *lock, struct mutex_waiter *waiter, struct list_head *list)
{
	list_add_tail(&waiter->list, list);
	if (__mutex_waiter_is_first(lock, waiter))
		__mutex_set_flag(lock, MUTEX_FLAG_WAITERS);
}

void __mutex_remove_waiter(struct mutex *lock, struct mutex_waiter *waiter)
{
	list_del(&waiter->list);
	if (likely(list_empty(&lock->wait_list)))
		__mutex_clear_flag(lock, MUTEX_FLAGS);
}

inline bool owner_on_cpu(struct task_struct *owner)
{
	return READ_ONCE(owner->on_cpu);
}

/* ---- wound/wait ----------------------------------------------------------
 * A ww mutex's waiters are queued in stamp order among those with a
 * context; the holder's context is ww->ctx.  All of these run under
 * wait_lock. */

inline struct ww_mutex *ww_of(struct mutex *lock)
{
	return container_of(lock, struct ww_mutex, base);
}

/* a is younger than b: it took its ticket later. */
inline bool ctx_younger(const struct acquire_context *a, const struct acquire_context *b)
{
	return (long)(a->stamp - b->stamp) > 0;
}

/* Wait-die: a waiter that already holds mutexes of the class and is
 * younger than ctx must back off; wake it so that it sees so. */
void __ww_mutex_die(struct mutex_waiter *waiter, struct acquire_context *ctx)
{
	if (waiter->ww_ctx->acquired > 0 && ctx_younger(waiter->ww_ctx, ctx))
		wake_up_process(waiter->task);
}

/* Wound-wait: the waiter's context ww_ctx, holding mutexes of the class,
 * wounds a younger holder context; the holder backs off at its next wait. */
bool __ww_mutex_wound(struct mutex *lock, struct acquire_context *ww_ctx, struct acquire_context *hold_ctx)
{
	struct task_struct *owner = __mutex_owner(lock);
	if (!hold_ctx || !owner)
		return false;
	if (ww_ctx->acquired > 0 && ctx_younger(hold_ctx, ww_ctx)) {
		WRITE_ONCE(hold_ctx->wounded, 1);
		if (owner != current)
			wake_up_process(owner);
		return true;
	}
	return false;
}

/* The lock was just taken by ctx's task: settle it with the first
 * waiter that has a context (wound-wait: the first one that wounds). */
void __ww_mutex_check_waiters(struct mutex *lock, struct acquire_context *ctx)
{
	struct mutex_waiter *cur;
	list_for_each_entry(cur, &lock->wait_list, list) {
		if (!cur->ww_ctx)
			continue;
		if (ctx->wait_die) {
			__ww_mutex_die(cur, ctx);
			break;
		}
		if (__ww_mutex_wound(lock, cur->ww_ctx, ctx))
			break;
	}
}

inline void ww_mutex_lock_acquired(struct ww_mutex *ww, struct acquire_context *ctx)
{
	ctx->acquired++;
	ww->ctx = ctx;
}

/* Taken outside wait_lock: record it, then settle with the waiters that
 * may have queued meanwhile. */
void ww_mutex_set_context_fastpath(struct ww_mutex *ww, struct acquire_context *ctx)
{
	ww_mutex_lock_acquired(ww, ctx);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (likely(!(owner_word(&ww->base) & MUTEX_FLAG_WAITERS)))
		return;
	spin_lock(&ww->base.wait_lock);
	__ww_mutex_check_waiters(&ww->base, ctx);
	spin_unlock(&ww->base.wait_lock);
}

/* Queues waiter in stamp order; under wait-die a context holding mutexes
 * of the class that would wait behind an older one gets -35 unqueued. */
int __ww_mutex_add_waiter(struct mutex_waiter *waiter, struct mutex *lock, struct acquire_context *ctx)
{
	if (!ctx) {
		__mutex_add_waiter(lock, waiter, &lock->wait_list);
		return 0;
	}
	const bool wait_die = ctx->wait_die;
	struct list_head *pos = &lock->wait_list;
	for (struct list_head *n = lock->wait_list.prev; n != &lock->wait_list; n = n->prev) {
		struct mutex_waiter *cur = list_entry(n, struct mutex_waiter, list);
		if (!cur->ww_ctx)
			continue;
		if (ctx_younger(ctx, cur->ww_ctx)) {
			if (wait_die && ctx->acquired > 0)
				return -35;
			break;
		}
		pos = n;
		if (wait_die)
			__ww_mutex_die(cur, ctx);
	}
	__mutex_add_waiter(lock, waiter, pos);
	if (!wait_die) {
		/* Pairs with the holder's barrier after recording its context. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		__ww_mutex_wound(lock, ctx, READ_ONCE(ww_of(lock)->ctx));
	}
	return 0;
}

/* Whether a waiting context must give up (-35) instead of sleeping on. */
int __ww_mutex_check_kill(struct mutex *lock, struct mutex_waiter *waiter, struct acquire_context *ctx)
{
	if (ctx->acquired == 0)
		return 0;
	if (!ctx->wait_die)
		return READ_ONCE(ctx->wounded) ? -35 : 0;
	struct acquire_context *hold_ctx = READ_ONCE(ww_of(lock)->ctx);
	if (hold_ctx && ctx_younger(ctx, hold_ctx))
		return -35;
	for (struct list_head *n = waiter->list.prev; n != &lock->wait_list; n = n->prev)
		if (list_entry(n, struct mutex_waiter, list)->ww_ctx)
			return -35;
	return 0;
}

/* Spins while the owner stays the same and runs; false when spinning
 * should stop. */
bool mutex_spin_on_owner(struct mutex *lock, struct task_struct *owner, struct acquire_context *ww_ctx,
			 struct mutex_waiter *waiter)
{
	bool ret = true;
	while (owner_task(owner_word(lock)) == owner) {
		barrier();
		if (!owner_on_cpu(owner) || need_resched()) {
			ret = false;
			break;
		}
		if (waiter && !__mutex_waiter_is_first(lock, waiter)) {
			ret = false;
			break;
		}
		/* A context holding mutexes of the class must not outwait
		 * another context, nor spin past queued waiters. */
		if (ww_ctx && ((ww_ctx->acquired > 0 && READ_ONCE(ww_of(lock)->ctx)) ||
			       (!waiter && (owner_word(lock) & MUTEX_FLAG_WAITERS)))) {
			ret = false;
			break;
		}
		cpu_relax();
	}
	return ret;
}

bool mutex_can_spin_on_owner(struct mutex *lock)
{
	if (need_resched())
		return false;
	struct task_struct *owner = owner_task(owner_word(lock));
	if (owner)
		return owner_on_cpu(owner);
	return true;
}

bool mutex_optimistic_spin(struct mutex *lock, struct acquire_context *ww_ctx, struct mutex_waiter *waiter)
{
	if (!waiter) {
		if (!mutex_can_spin_on_owner(lock))
			goto fail;
		if (!osq_lock(&lock->spin_queue))
			goto fail;
	}
	for (;;) {
		if (__mutex_trylock(lock)) {
			if (!waiter)
				osq_unlock(&lock->spin_queue);
			return true;
		}
		struct task_struct *owner = owner_task(owner_word(lock));
		if (owner && !mutex_spin_on_owner(lock, owner, ww_ctx, waiter))
			break;
		cpu_relax();
	}
	if (!waiter)
		osq_unlock(&lock->spin_queue);
fail:
	if (need_resched()) {
		__set_current_state(TASK_RUNNING);
		schedule_preempt_disabled();
	}
	return false;
}

/* The slow path; use_ww builds the wound/wait form, whose ww_ctx may
 * still be none (a ww mutex taken without a context). */
template <bool use_ww>
__sched int __mutex_lock_common(struct mutex *lock, unsigned int state, struct acquire_context *ww_ctx)
{
	struct mutex_waiter waiter;
	int ret = 0;

	might_sleep();
	cond_resched();

	struct ww_mutex *ww = use_ww ? ww_of(lock) : nullptr;
	if (use_ww && ww_ctx) {
		if (unlikely(READ_ONCE(ww->ctx) == ww_ctx))
			return -114;
		if (ww_ctx->acquired == 0)
			ww_ctx->wounded = 0;
	}

	if (__mutex_trylock(lock) || mutex_optimistic_spin(lock, use_ww ? ww_ctx : nullptr, nullptr)) {
		if (use_ww && ww_ctx)
			ww_mutex_set_context_fastpath(ww, ww_ctx);
		return 0;
	}

	spin_lock(&lock->wait_lock);
	if (__mutex_trylock(lock)) {
		if (use_ww && ww_ctx) {
			__ww_mutex_check_waiters(lock, ww_ctx);
			ww_mutex_lock_acquired(ww, ww_ctx);
		}
		spin_unlock(&lock->wait_lock);
		return 0;
	}

	waiter.task = current;
	waiter.ww_ctx = use_ww ? ww_ctx : nullptr;
	if (use_ww) {
		ret = __ww_mutex_add_waiter(&waiter, lock, ww_ctx);
		if (ret) {
			spin_unlock(&lock->wait_lock);
			return ret;
		}
	} else {
		__mutex_add_waiter(lock, &waiter, &lock->wait_list);
	}
	set_current_state(state);

	for (;;) {
		if (__mutex_trylock(lock))
			goto acquired;
		if (sleep_signal_pending(state, current)) {
			ret = -4;
			goto err;
		}
		if (use_ww && ww_ctx) {
			ret = __ww_mutex_check_kill(lock, &waiter, ww_ctx);
			if (ret)
				goto err;
		}
		spin_unlock(&lock->wait_lock);
		schedule_preempt_disabled();

		bool first = __mutex_waiter_is_first(lock, &waiter);
		set_current_state(state);
		if (__mutex_trylock_common(lock, first))
			break;
		if (first && mutex_optimistic_spin(lock, use_ww ? ww_ctx : nullptr, &waiter))
			break;
		spin_lock(&lock->wait_lock);
	}
	spin_lock(&lock->wait_lock);
acquired:
	__set_current_state(TASK_RUNNING);
	if (use_ww && ww_ctx) {
		/* Taken past earlier waiters: settle with them. */
		if (!ww_ctx->wait_die && !__mutex_waiter_is_first(lock, &waiter))
			__ww_mutex_check_waiters(lock, ww_ctx);
	}
	__mutex_remove_waiter(lock, &waiter);
	if (use_ww && ww_ctx)
		ww_mutex_lock_acquired(ww, ww_ctx);
	spin_unlock(&lock->wait_lock);
	return 0;
err:
	__set_current_state(TASK_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
	spin_unlock(&lock->wait_lock);
	return ret;
}

__sched int __mutex_lock(struct mutex *lock, unsigned int state)
{
	return __mutex_lock_common<false>(lock, state, nullptr);
}

__sched void __mutex_unlock_slowpath(struct mutex *lock)
{
	struct task_struct *next = nullptr;
	DEFINE_WAKE_Q(wake_q);
	unsigned long owner = owner_word(lock);
	for (;;) {
		if (owner & MUTEX_FLAG_HANDOFF)
			break;
		if (cmpxchg_owner(lock, &owner, owner_flags(owner), __ATOMIC_RELEASE)) {
			if (owner & MUTEX_FLAG_WAITERS)
				break;
			return;
		}
	}

	spin_lock(&lock->wait_lock);
	if (!list_empty(&lock->wait_list)) {
		struct mutex_waiter *waiter = list_first_entry(&lock->wait_list, struct mutex_waiter, list);
		next = waiter->task;
		wake_q_add(&wake_q, next);
	}
	if (owner & MUTEX_FLAG_HANDOFF) {
		/* Give the mutex to the first waiter; only it may pick it up. */
		unsigned long cur = owner_word(lock);
		for (;;) {
			unsigned long nw = (cur & MUTEX_FLAG_WAITERS) | (unsigned long)next;
			if (next)
				nw |= MUTEX_FLAG_PICKUP;
			if (cmpxchg_owner(lock, &cur, nw, __ATOMIC_RELEASE))
				break;
		}
	}
	spin_unlock(&lock->wait_lock);
	wake_up_q(&wake_q);
}

} // namespace

void __mutex_init(struct mutex *lock, const char *, void *)
{
	atomic_long_set(&lock->owner, 0);
	spin_lock_init(&lock->wait_lock);
	osq_lock_init(&lock->spin_queue);
	INIT_LIST_HEAD(&lock->wait_list);
}

bool mutex_is_locked(struct mutex *lock)
{
	return owner_word(lock) > MUTEX_FLAGS;
}

__sched void mutex_lock(struct mutex *lock)
{
	might_sleep();
	cond_resched();
	if (!__mutex_trylock_fast(lock))
		__mutex_lock(lock, TASK_UNINTERRUPTIBLE);
}

__sched int mutex_lock_interruptible(struct mutex *lock)
{
	cond_resched();
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock(lock, TASK_INTERRUPTIBLE);
}

__sched int mutex_lock_killable(struct mutex *lock)
{
	cond_resched();
	if (__mutex_trylock_fast(lock))
		return 0;
	return __mutex_lock(lock, TASK_KILLABLE);
}

__sched void mutex_lock_io(struct mutex *lock)
{
	int token = io_schedule_prepare();
	mutex_lock(lock);
	io_schedule_finish(token);
}

__sched int mutex_trylock(struct mutex *lock)
{
	return __mutex_trylock(lock) ? 1 : 0;
}

__sched void mutex_unlock(struct mutex *lock)
{
	if (__mutex_unlock_fast(lock))
		return;
	__mutex_unlock_slowpath(lock);
}

int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	int old = atomic_read(cnt);
	for (;;) {
		if (old == 1)
			break;
		if (__atomic_compare_exchange_n(&cnt->counter, &old, old - 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return 0;
	}
	mutex_lock(lock);
	if (__atomic_sub_fetch(&cnt->counter, 1, __ATOMIC_SEQ_CST) != 0) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}

/* ---- wound/wait mutexes ------------------------------------------------ */

__sched int ww_mutex_lock(struct ww_mutex *lock, struct acquire_context *ctx)
{
	might_sleep();
	cond_resched();
	if (__mutex_trylock_fast(&lock->base)) {
		if (ctx)
			ww_mutex_set_context_fastpath(lock, ctx);
		return 0;
	}
	return __mutex_lock_common<true>(&lock->base, TASK_UNINTERRUPTIBLE, ctx);
}

__sched int ww_mutex_lock_interruptible(struct ww_mutex *lock, struct acquire_context *ctx)
{
	might_sleep();
	cond_resched();
	if (__mutex_trylock_fast(&lock->base)) {
		if (ctx)
			ww_mutex_set_context_fastpath(lock, ctx);
		return 0;
	}
	return __mutex_lock_common<true>(&lock->base, TASK_INTERRUPTIBLE, ctx);
}

__sched void ww_mutex_unlock(struct ww_mutex *lock)
{
	if (lock->ctx) {
		if (lock->ctx->acquired > 0)
			lock->ctx->acquired--;
		lock->ctx = nullptr;
	}
	mutex_unlock(&lock->base);
}
