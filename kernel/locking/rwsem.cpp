/* Read-write semaphores.  count: bit 0 writer, bit 1 waiters, bit 2
 * hand-off, readers from bit 8.  owner: the writer, or the last reader with
 * READER_OWNED (a hint; readers do not clear it), plus NONSPINNABLE.  The
 * wait list and its records change only under wait_lock with interrupts
 * masked, except that a sleeping reader reads its own task field (acquire)
 * after the waker cleared it (release) to grant the lock. */
#include <vemar/rwsem.h>
#include <vemar/sched.h>
#include <vemar/wait.h>
#include <vemar/bug.h>
#include <vemar/jiffies.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

namespace {

constexpr int MAX_READERS_WAKEUP = 0x100;
constexpr unsigned long RWSEM_WAIT_TIMEOUT = 2; /* jiffies */

enum rwsem_waiter_type { RWSEM_WAITING_FOR_WRITE, RWSEM_WAITING_FOR_READ };
enum rwsem_wake_type { RWSEM_WAKE_ANY, RWSEM_WAKE_READERS, RWSEM_WAKE_READ_OWNED };
enum owner_state { OWNER_NULL = 1, OWNER_WRITER = 2, OWNER_READER = 4, OWNER_NONSPINNABLE = 8 };
constexpr int OWNER_SPINNABLE = OWNER_NULL | OWNER_WRITER | OWNER_READER;

struct rwsem_waiter {
	struct list_head list;
	struct task_struct *task;
	enum rwsem_waiter_type type;
	unsigned long timeout;
	bool handoff_set;
};

inline long *cnt(struct rw_semaphore *sem) { return &sem->count.counter; }
inline long *own(struct rw_semaphore *sem) { return &sem->owner.counter; }

inline void rwsem_set_owner(struct rw_semaphore *sem)
{
	__atomic_store_n(own(sem), (long)current, __ATOMIC_RELAXED);
}
inline void rwsem_clear_owner(struct rw_semaphore *sem)
{
	__atomic_store_n(own(sem), 0L, __ATOMIC_RELAXED);
}

inline void __rwsem_set_reader_owned(struct rw_semaphore *sem, struct task_struct *owner)
{
	unsigned long val = (unsigned long)owner | RWSEM_READER_OWNED |
			    ((unsigned long)__atomic_load_n(own(sem), __ATOMIC_RELAXED) & RWSEM_NONSPINNABLE);
	__atomic_store_n(own(sem), (long)val, __ATOMIC_RELAXED);
}
inline void rwsem_set_reader_owned(struct rw_semaphore *sem)
{
	__rwsem_set_reader_owned(sem, current);
}

void rwsem_set_nonspinnable(struct rw_semaphore *sem)
{
	long owner = __atomic_load_n(own(sem), __ATOMIC_RELAXED);
	do {
		if (!(owner & (long)RWSEM_READER_OWNED))
			break;
		if (owner & (long)RWSEM_NONSPINNABLE)
			break;
	} while (!__atomic_compare_exchange_n(own(sem), &owner, owner | (long)RWSEM_NONSPINNABLE, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
}

inline void clear_nonspinnable(struct rw_semaphore *sem)
{
	if (__atomic_load_n(own(sem), __ATOMIC_RELAXED) & (long)RWSEM_NONSPINNABLE)
		__atomic_fetch_and(own(sem), ~(long)RWSEM_NONSPINNABLE, __ATOMIC_RELAXED);
}

inline struct task_struct *rwsem_owner_flags(struct rw_semaphore *sem, unsigned long *pflags)
{
	unsigned long owner = (unsigned long)__atomic_load_n(own(sem), __ATOMIC_RELAXED);
	*pflags = owner & RWSEM_OWNER_FLAGS_MASK;
	return (struct task_struct *)(owner & ~RWSEM_OWNER_FLAGS_MASK);
}

inline struct rwsem_waiter *rwsem_first_waiter(struct rw_semaphore *sem)
{
	return list_first_entry(&sem->wait_list, struct rwsem_waiter, list);
}

void rwsem_mark_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type, struct wake_q_head *wake_q)
{
	struct rwsem_waiter *waiter = rwsem_first_waiter(sem), *tmp;
	long oldcount, woken = 0, adjustment = 0;
	struct list_head wlist;

	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}
	if (unlikely(atomic_long_read(&sem->count) < 0))
		return;
	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		struct task_struct *owner;
		adjustment = RWSEM_READER_BIAS;
		oldcount = __atomic_fetch_add(cnt(sem), adjustment, __ATOMIC_SEQ_CST);
		if (unlikely(oldcount & RWSEM_WRITER_MASK)) {
			if (time_after(jiffies, waiter->timeout)) {
				if (!(oldcount & RWSEM_FLAG_HANDOFF)) {
					adjustment -= RWSEM_FLAG_HANDOFF;
				}
				waiter->handoff_set = true;
			}
			__atomic_fetch_sub(cnt(sem), adjustment, __ATOMIC_SEQ_CST);
			return;
		}
		owner = waiter->task;
		__rwsem_set_reader_owned(sem, owner);
	}

	INIT_LIST_HEAD(&wlist);
	list_for_each_entry_safe (waiter, tmp, &sem->wait_list, list) {
		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		woken++;
		list_move_tail(&waiter->list, &wlist);
		if (woken >= MAX_READERS_WAKEUP)
			break;
	}

	adjustment = woken * RWSEM_READER_BIAS - adjustment;
	oldcount = atomic_long_read(&sem->count);
	if (list_empty(&sem->wait_list)) {
		adjustment -= RWSEM_FLAG_WAITERS;
		if (oldcount & RWSEM_FLAG_HANDOFF)
			adjustment -= RWSEM_FLAG_HANDOFF;
	} else if (woken && (oldcount & RWSEM_FLAG_HANDOFF)) {
		adjustment -= RWSEM_FLAG_HANDOFF;
	}
	if (adjustment)
		__atomic_fetch_add(cnt(sem), adjustment, __ATOMIC_RELAXED);

	list_for_each_entry_safe (waiter, tmp, &wlist, list) {
		struct task_struct *tsk = waiter->task;
		get_task_struct(tsk);
		/* Granted: the reader may run off with its stack frame now. */
		smp_store_release(&waiter->task, (struct task_struct *)nullptr);
		wake_q_add_safe(wake_q, tsk);
	}
}

bool rwsem_try_write_lock(struct rw_semaphore *sem, struct rwsem_waiter *waiter)
{
	struct rwsem_waiter *first = rwsem_first_waiter(sem);
	long count = atomic_long_read(&sem->count), nw;
	do {
		bool has_handoff = !!(count & RWSEM_FLAG_HANDOFF);
		if (has_handoff) {
			if (first->handoff_set && first != waiter)
				return false;
			if (first == waiter)
				waiter->handoff_set = true;
		}
		nw = count;
		if (count & RWSEM_LOCK_MASK) {
			if (has_handoff ||
			    (current->prio >= MAX_RT_PRIO && !time_after(jiffies, waiter->timeout)))
				return false;
			nw |= RWSEM_FLAG_HANDOFF;
		} else {
			nw |= RWSEM_WRITER_LOCKED;
			nw &= ~RWSEM_FLAG_HANDOFF;
			if (list_is_singular(&sem->wait_list))
				nw &= ~RWSEM_FLAG_WAITERS;
		}
	} while (!__atomic_compare_exchange_n(cnt(sem), &count, nw, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));

	if (nw & RWSEM_FLAG_HANDOFF) {
		waiter->handoff_set = true;
		return false;
	}
	list_del(&waiter->list);
	rwsem_set_owner(sem);
	return true;
}

bool rwsem_try_write_lock_unqueued(struct rw_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);
	while (!(count & (RWSEM_LOCK_MASK | RWSEM_FLAG_HANDOFF))) {
		if (__atomic_compare_exchange_n(cnt(sem), &count, count | RWSEM_WRITER_LOCKED, false,
						__ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
			rwsem_set_owner(sem);
			return true;
		}
	}
	return false;
}

inline int rwsem_owner_state(struct task_struct *owner, unsigned long flags)
{
	if (flags & RWSEM_NONSPINNABLE)
		return OWNER_NONSPINNABLE;
	if (flags & RWSEM_READER_OWNED)
		return OWNER_READER;
	return owner ? OWNER_WRITER : OWNER_NULL;
}

int rwsem_spin_on_owner(struct rw_semaphore *sem)
{
	unsigned long flags, new_flags;
	struct task_struct *owner = rwsem_owner_flags(sem, &flags), *new_owner;
	int state = rwsem_owner_state(owner, flags);
	if (state != OWNER_WRITER)
		return state;
	for (;;) {
		new_owner = rwsem_owner_flags(sem, &new_flags);
		if (new_owner != owner || new_flags != flags) {
			state = rwsem_owner_state(new_owner, new_flags);
			break;
		}
		if (need_resched() || !READ_ONCE(owner->on_cpu)) {
			state = OWNER_NONSPINNABLE;
			break;
		}
		cpu_relax();
	}
	return state;
}

bool rwsem_can_spin_on_owner(struct rw_semaphore *sem)
{
	if (need_resched())
		return false;
	unsigned long flags;
	struct task_struct *owner = rwsem_owner_flags(sem, &flags);
	if (flags & RWSEM_NONSPINNABLE)
		return false;
	if (owner && !(flags & RWSEM_READER_OWNED))
		return READ_ONCE(owner->on_cpu);
	return true;
}

bool rwsem_optimistic_spin(struct rw_semaphore *sem)
{
	bool taken = false;
	int prev_owner_state = OWNER_NULL;
	int loop = 0;
	u64 rspin_threshold = 0;
	if (!osq_lock(&sem->spin_queue))
		return false;
	for (;;) {
		int owner_state = rwsem_spin_on_owner(sem);
		if (!(owner_state & OWNER_SPINNABLE))
			break;
		taken = rwsem_try_write_lock_unqueued(sem);
		if (taken)
			break;
		if (owner_state == OWNER_READER) {
			if (prev_owner_state != OWNER_READER) {
				if (__atomic_load_n(own(sem), __ATOMIC_RELAXED) & (long)RWSEM_NONSPINNABLE)
					break;
				long readers = atomic_long_read(&sem->count) >> RWSEM_READER_SHIFT;
				if (readers > 30)
					readers = 30;
				rspin_threshold = sched_clock() + (u64)(20 + readers) * 1000 / 2;
				loop = 0;
			} else if (!(++loop & 0xf) && sched_clock() > rspin_threshold) {
				rwsem_set_nonspinnable(sem);
				break;
			}
		}
		if (owner_state != OWNER_WRITER) {
			if (need_resched())
				break;
			if (current->prio < MAX_RT_PRIO && prev_owner_state != OWNER_WRITER)
				break;
		}
		prev_owner_state = owner_state;
		cpu_relax();
	}
	osq_unlock(&sem->spin_queue);
	return taken;
}

void rwsem_wake(struct rw_semaphore *sem)
{
	unsigned long flags;
	DEFINE_WAKE_Q(wake_q);
	spin_lock_irqsave(&sem->wait_lock, flags);
	if (!list_empty(&sem->wait_list))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	spin_unlock_irqrestore(&sem->wait_lock, flags);
	wake_up_q(&wake_q);
}

__sched int rwsem_down_read_slowpath(struct rw_semaphore *sem, long count, unsigned int state)
{
	long adjustment = -RWSEM_READER_BIAS;
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	unsigned long oflags;
	(void)rwsem_owner_flags(sem, &oflags);
	if ((oflags & RWSEM_READER_OWNED) && (count >> RWSEM_READER_SHIFT) > 1 && !(count & RWSEM_WRITER_LOCKED))
		goto queue;

	if (!(count & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
		rwsem_set_reader_owned(sem);
		if ((count >> RWSEM_READER_SHIFT) == 1 && (count & RWSEM_FLAG_WAITERS)) {
			spin_lock_irq(&sem->wait_lock);
			if (!list_empty(&sem->wait_list))
				rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
			spin_unlock_irq(&sem->wait_lock);
			wake_up_q(&wake_q);
		}
		return 0;
	}

queue:
	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	spin_lock_irq(&sem->wait_lock);
	if (list_empty(&sem->wait_list)) {
		if (!(atomic_long_read(&sem->count) & (RWSEM_WRITER_MASK | RWSEM_FLAG_HANDOFF))) {
			smp_rmb();
			spin_unlock_irq(&sem->wait_lock);
			rwsem_set_reader_owned(sem);
			return 0;
		}
		adjustment += RWSEM_FLAG_WAITERS;
	}
	list_add_tail(&waiter.list, &sem->wait_list);

	count = __atomic_add_fetch(cnt(sem), adjustment, __ATOMIC_SEQ_CST);
	if (!(count & RWSEM_LOCK_MASK)) {
		clear_nonspinnable(sem);
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	} else if (!(count & RWSEM_WRITER_MASK) && (adjustment & RWSEM_FLAG_WAITERS)) {
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	}
	spin_unlock_irq(&sem->wait_lock);
	wake_up_q(&wake_q);

	for (;;) {
		set_current_state(state);
		if (!smp_load_acquire(&waiter.task))
			break;
		if (sleep_signal_pending(state, current)) {
			spin_lock_irq(&sem->wait_lock);
			if (waiter.task)
				goto out_nolock;
			spin_unlock_irq(&sem->wait_lock);
			break;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;

out_nolock:
	list_del(&waiter.list);
	if (list_empty(&sem->wait_list))
		__atomic_fetch_and(cnt(sem), ~(RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF), __ATOMIC_RELAXED);
	spin_unlock_irq(&sem->wait_lock);
	__set_current_state(TASK_RUNNING);
	return -4;
}

int rwsem_down_write_slowpath(struct rw_semaphore *sem, unsigned int state)
{
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	if (rwsem_can_spin_on_owner(sem) && rwsem_optimistic_spin(sem))
		return 0;

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.handoff_set = false;

	spin_lock_irq(&sem->wait_lock);
	list_add_tail(&waiter.list, &sem->wait_list);
	if (rwsem_first_waiter(sem) != &waiter) {
		long count = atomic_long_read(&sem->count);
		if (!(count & RWSEM_WRITER_MASK)) {
			rwsem_mark_wake(sem, (count & RWSEM_READER_MASK) ? RWSEM_WAKE_READERS : RWSEM_WAKE_ANY,
					&wake_q);
			if (wake_q.first != WAKE_Q_TAIL) {
				spin_unlock_irq(&sem->wait_lock);
				wake_up_q(&wake_q);
				wake_q.first = WAKE_Q_TAIL;
				wake_q.lastp = &wake_q.first;
				spin_lock_irq(&sem->wait_lock);
			}
		}
	} else {
		__atomic_fetch_or(cnt(sem), RWSEM_FLAG_WAITERS, __ATOMIC_RELAXED);
	}

	set_current_state(state);
	for (;;) {
		if (rwsem_try_write_lock(sem, &waiter))
			break;
		spin_unlock_irq(&sem->wait_lock);
		if (sleep_signal_pending(state, current))
			goto out_nolock;
		if (waiter.handoff_set) {
			if (rwsem_spin_on_owner(sem) == OWNER_NULL)
				goto trylock_again;
		}
		schedule();
		set_current_state(state);
	trylock_again:
		spin_lock_irq(&sem->wait_lock);
	}
	__set_current_state(TASK_RUNNING);
	spin_unlock_irq(&sem->wait_lock);
	return 0;

out_nolock:
	__set_current_state(TASK_RUNNING);
	spin_lock_irq(&sem->wait_lock);
	list_del(&waiter.list);
	if (list_empty(&sem->wait_list))
		__atomic_fetch_and(cnt(sem), ~(RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF), __ATOMIC_RELAXED);
	else
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	spin_unlock_irq(&sem->wait_lock);
	wake_up_q(&wake_q);
	return -4;
}

inline int __down_read_common(struct rw_semaphore *sem, unsigned int state)
{
	might_sleep();
	cond_resched();
	long count = __atomic_add_fetch(cnt(sem), RWSEM_READER_BIAS, __ATOMIC_ACQUIRE);
	if (WARN_ON_ONCE(count < 0))
		rwsem_set_nonspinnable(sem);
	if (likely(!(count & RWSEM_READ_FAILED_MASK))) {
		rwsem_set_reader_owned(sem);
		return 0;
	}
	return rwsem_down_read_slowpath(sem, count, state);
}

inline int __down_write_common(struct rw_semaphore *sem, unsigned int state)
{
	might_sleep();
	cond_resched();
	long zero = 0;
	if (likely(__atomic_compare_exchange_n(cnt(sem), &zero, RWSEM_WRITER_LOCKED, false, __ATOMIC_ACQUIRE,
					       __ATOMIC_RELAXED))) {
		rwsem_set_owner(sem);
		return 0;
	}
	return rwsem_down_write_slowpath(sem, state);
}

} // namespace

void __init_rwsem(struct rw_semaphore *sem, const char *, void *)
{
	atomic_long_set(&sem->count, 0);
	atomic_long_set(&sem->owner, 0);
	osq_lock_init(&sem->spin_queue);
	spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
}

__sched void down_read(struct rw_semaphore *sem)
{
	__down_read_common(sem, TASK_UNINTERRUPTIBLE);
}

__sched int down_read_interruptible(struct rw_semaphore *sem)
{
	return __down_read_common(sem, TASK_INTERRUPTIBLE) ? -4 : 0;
}

__sched int down_read_killable(struct rw_semaphore *sem)
{
	return __down_read_common(sem, TASK_KILLABLE) ? -4 : 0;
}

int down_read_trylock(struct rw_semaphore *sem)
{
	long tmp = 0;
	do {
		if (__atomic_compare_exchange_n(cnt(sem), &tmp, tmp + RWSEM_READER_BIAS, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED)) {
			rwsem_set_reader_owned(sem);
			return 1;
		}
	} while (!(tmp & RWSEM_READ_FAILED_MASK));
	return 0;
}

__sched void down_write(struct rw_semaphore *sem)
{
	__down_write_common(sem, TASK_UNINTERRUPTIBLE);
}

__sched int down_write_killable(struct rw_semaphore *sem)
{
	return __down_write_common(sem, TASK_KILLABLE) ? -4 : 0;
}

int down_write_trylock(struct rw_semaphore *sem)
{
	long zero = 0;
	if (__atomic_compare_exchange_n(cnt(sem), &zero, RWSEM_WRITER_LOCKED, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED)) {
		rwsem_set_owner(sem);
		return 1;
	}
	return 0;
}

void up_read(struct rw_semaphore *sem)
{
	long tmp = __atomic_add_fetch(cnt(sem), -RWSEM_READER_BIAS, __ATOMIC_RELEASE);
	if (unlikely((tmp & (RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == RWSEM_FLAG_WAITERS)) {
		clear_nonspinnable(sem);
		rwsem_wake(sem);
	}
}

void up_write(struct rw_semaphore *sem)
{
	rwsem_clear_owner(sem);
	long tmp = __atomic_fetch_add(cnt(sem), -RWSEM_WRITER_LOCKED, __ATOMIC_RELEASE);
	if (unlikely(tmp & RWSEM_FLAG_WAITERS))
		rwsem_wake(sem);
}

void downgrade_write(struct rw_semaphore *sem)
{
	long tmp = __atomic_fetch_add(cnt(sem), -RWSEM_WRITER_LOCKED + RWSEM_READER_BIAS, __ATOMIC_RELEASE);
	rwsem_set_reader_owned(sem);
	if (tmp & RWSEM_FLAG_WAITERS) {
		unsigned long flags;
		DEFINE_WAKE_Q(wake_q);
		spin_lock_irqsave(&sem->wait_lock, flags);
		if (!list_empty(&sem->wait_list))
			rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
		spin_unlock_irqrestore(&sem->wait_lock, flags);
		wake_up_q(&wake_q);
	}
}
