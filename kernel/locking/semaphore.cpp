/* Counting semaphores.  A unit released while sleepers wait passes to the
 * first of them directly: the count stays, the sleeper's up flag is set. */
#include <vemar/semaphore.h>
#include <vemar/sched.h>
#include <vemar/wait.h>
#include <asm/irqflags.h>

namespace {

struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up;
};

__sched int __down_common(struct semaphore *sem, unsigned int state, long timeout)
{
	struct semaphore_waiter waiter;
	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = current;
	waiter.up = false;
	for (;;) {
		if (sleep_signal_pending(state, current))
			goto interrupted;
		if (unlikely(timeout <= 0))
			goto timed_out;
		__set_current_state(state);
		spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		spin_lock_irq(&sem->lock);
		if (waiter.up)
			return 0;
	}
timed_out:
	list_del(&waiter.list);
	return -62;
interrupted:
	list_del(&waiter.list);
	return -4;
}

__sched void __up(struct semaphore *sem)
{
	struct semaphore_waiter *waiter = list_first_entry(&sem->wait_list, struct semaphore_waiter, list);
	list_del(&waiter->list);
	waiter->up = true;
	wake_up_process(waiter->task);
}

int down_state(struct semaphore *sem, unsigned int state, long timeout)
{
	unsigned long flags;
	int result = 0;
	cond_resched();
	spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_common(sem, state, timeout);
	spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

} // namespace

void down(struct semaphore *sem)
{
	might_sleep();
	down_state(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int down_interruptible(struct semaphore *sem)
{
	might_sleep();
	return down_state(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int down_killable(struct semaphore *sem)
{
	might_sleep();
	return down_state(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

int down_timeout(struct semaphore *sem, long timeout)
{
	might_sleep();
	return down_state(sem, TASK_UNINTERRUPTIBLE, timeout);
}

int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->lock, flags);
	int count = (int)sem->count - 1;
	if (likely(count >= 0))
		sem->count = (unsigned int)count;
	spin_unlock_irqrestore(&sem->lock, flags);
	return count < 0;
}

void up(struct semaphore *sem)
{
	unsigned long flags;
	spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list)))
		sem->count++;
	else
		__up(sem);
	spin_unlock_irqrestore(&sem->lock, flags);
}
