/* The line-discipline semaphore: many readers (file reads, writes, polls,
 * ioctls and the flip-buffer worker) and one writer (a discipline change,
 * hang-up or final close) that waits for them with a timeout.  Writers are
 * preferred at wake-up; queued readers are granted in one batch. */
#include "tty_internal.h"
#include <vemar/sched.h>
#include <vemar/spinlock.h>
#include <vemar/wait.h>

namespace {

struct ldsem_waiter {
	struct list_head list;
	struct task_struct *task;
};

long ldsem_atomic_update(long delta, struct ld_semaphore *sem)
{
	return atomic_long_add_return(delta, &sem->count);
}

/* Replaces count when it still holds *old; updates *old otherwise. */
bool ldsem_cmpxchg(long *old, long new_count, struct ld_semaphore *sem)
{
	return atomic_long_try_cmpxchg(&sem->count, old, new_count);
}

/* Grants every queued reader at once (wait_lock held). */
void __ldsem_wake_readers(struct ld_semaphore *sem)
{
	long adjust = (long)sem->wait_readers * (LDSEM_ACTIVE_BIAS - LDSEM_WAIT_BIAS);
	long count = atomic_long_add_return(adjust, &sem->count);
	/* A writer got in while the batch was counted: undo unless the count
	 * has turned positive (then the readers own it after all). */
	do {
		if (count > 0)
			break;
		if (atomic_long_try_cmpxchg(&sem->count, &count, count - adjust))
			return;
	} while (1);

	struct ldsem_waiter *waiter, *next;
	list_for_each_entry_safe(waiter, next, &sem->read_wait, list) {
		struct task_struct *tsk = waiter->task;
		__atomic_store_n(&waiter->task, (struct task_struct *)nullptr, __ATOMIC_RELEASE);
		wake_up_process(tsk);
		put_task_struct(tsk);
	}
	INIT_LIST_HEAD(&sem->read_wait);
	sem->wait_readers = 0;
}

int writer_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_add_return(LDSEM_ACTIVE_BIAS, &sem->count);
	do {
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS)
			return 1;
	} while (!atomic_long_try_cmpxchg(&sem->count, &count, count - LDSEM_ACTIVE_BIAS));
	return 0;
}

void __ldsem_wake_writer(struct ld_semaphore *sem)
{
	struct ldsem_waiter *waiter = list_first_entry(&sem->write_wait, struct ldsem_waiter, list);
	wake_up_process(waiter->task);
}

void __ldsem_wake(struct ld_semaphore *sem)
{
	if (!list_empty(&sem->write_wait))
		__ldsem_wake_writer(sem);
	else if (!list_empty(&sem->read_wait))
		__ldsem_wake_readers(sem);
}

void ldsem_wake(struct ld_semaphore *sem)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	__ldsem_wake(sem);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
}

int down_read_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	long adjust = -LDSEM_ACTIVE_BIAS + LDSEM_WAIT_BIAS;

	raw_spin_lock_irq(&sem->wait_lock);
	/* Turn the attempt into a waiting entry, unless the lock was granted
	 * meanwhile. */
	do {
		if (ldsem_cmpxchg(&count, count + adjust, sem)) {
			count += adjust;
			break;
		}
		if (count > 0) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->read_wait);
	sem->wait_readers++;
	waiter.task = current;
	get_task_struct(current);

	if ((count & LDSEM_ACTIVE_MASK) == 0)
		__ldsem_wake(sem);

	raw_spin_unlock_irq(&sem->wait_lock);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE))
			break;
		if (!timeout)
			break;
		timeout = schedule_timeout(timeout);
	}
	__set_current_state(TASK_RUNNING);

	if (!timeout) {
		raw_spin_lock_irq(&sem->wait_lock);
		if (waiter.task) {
			atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
			sem->wait_readers--;
			list_del(&waiter.list);
			raw_spin_unlock_irq(&sem->wait_lock);
			put_task_struct(waiter.task);
			return 0;
		}
		raw_spin_unlock_irq(&sem->wait_lock);
	}
	return 1;
}

int down_write_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	long adjust = -LDSEM_ACTIVE_BIAS;
	int locked = 0;

	raw_spin_lock_irq(&sem->wait_lock);
	/* Keep the waiting part, undo the active part, unless the lock was
	 * handed over meanwhile. */
	do {
		if (ldsem_cmpxchg(&count, count + adjust, sem))
			break;
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS) {
			raw_spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (1);

	list_add_tail(&waiter.list, &sem->write_wait);
	waiter.task = current;

	set_current_state(TASK_UNINTERRUPTIBLE);
	for (;;) {
		if (!timeout)
			break;
		raw_spin_unlock_irq(&sem->wait_lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->wait_lock);
		set_current_state(TASK_UNINTERRUPTIBLE);
		locked = writer_trylock(sem);
		if (locked)
			break;
	}

	if (!locked)
		atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
	list_del(&waiter.list);

	/* Readers that gave way to this writer must not be left split when it
	 * gives up. */
	if (!locked && list_empty(&sem->write_wait))
		__ldsem_wake_readers(sem);

	raw_spin_unlock_irq(&sem->wait_lock);
	__set_current_state(TASK_RUNNING);
	return locked;
}

} // namespace

extern "C" void __init_ldsem(struct ld_semaphore *sem, const char *, void *)
{
	atomic_long_set(&sem->count, LDSEM_UNLOCKED);
	sem->wait_readers = 0;
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->read_wait);
	INIT_LIST_HEAD(&sem->write_wait);
}

extern "C" int ldsem_down_read(struct ld_semaphore *sem, long timeout)
{
	might_sleep();
	long count = ldsem_atomic_update(LDSEM_READ_BIAS, sem);
	if (count <= 0)
		return down_read_failed(sem, count, timeout);
	return 1;
}

extern "C" int ldsem_down_read_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);
	while (count >= 0) {
		if (ldsem_cmpxchg(&count, count + LDSEM_READ_BIAS, sem))
			return 1;
	}
	return 0;
}

extern "C" int ldsem_down_write(struct ld_semaphore *sem, long timeout)
{
	might_sleep();
	long count = ldsem_atomic_update(LDSEM_WRITE_BIAS, sem);
	if ((count & LDSEM_ACTIVE_MASK) != LDSEM_ACTIVE_BIAS)
		return down_write_failed(sem, count, timeout);
	return 1;
}

extern "C" int ldsem_down_write_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);
	while ((count & LDSEM_ACTIVE_MASK) == 0) {
		if (ldsem_cmpxchg(&count, count + LDSEM_WRITE_BIAS, sem))
			return 1;
	}
	return 0;
}

extern "C" void ldsem_up_read(struct ld_semaphore *sem)
{
	long count = ldsem_atomic_update(-LDSEM_READ_BIAS, sem);
	if (count < 0 && (count & LDSEM_ACTIVE_MASK) == 0)
		ldsem_wake(sem);
}

extern "C" void ldsem_up_write(struct ld_semaphore *sem)
{
	long count = ldsem_atomic_update(-LDSEM_WRITE_BIAS, sem);
	if (count < 0)
		ldsem_wake(sem);
}
