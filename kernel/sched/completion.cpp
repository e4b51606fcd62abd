/* Completions: a count of completions not yet consumed, with simple
 * waiters.  UINT_MAX means completed for good (complete_all) and is never
 * counted up or down. */
#include <vemar/wait.h>
#include <vemar/sched.h>
#include <asm/irqflags.h>
#include "swait.h"

namespace {

constexpr unsigned int COMPLETE_ALL = 0xffffffffU;

using action_fn = long (*)(long);

long do_schedule_timeout(long t) { return schedule_timeout(t); }
long do_io_schedule_timeout(long t) { return io_schedule_timeout(t); }

inline long do_wait_for_common(struct completion *x, action_fn action, long timeout, int state)
{
	if (!x->done) {
		struct swait_entry wait;
		wait.task = current;
		INIT_LIST_HEAD(&wait.task_list);
		do {
			if (unlikely(signal_pending(current)) && sleep_signal_pending((unsigned)state, current)) {
				timeout = -512;
				break;
			}
			swait::prepare(&x->wait, &wait);
			__set_current_state((unsigned)state);
			spin_unlock_irq(&x->wait.lock);
			/* An untimed wait sleeps with schedule itself. */
			if (timeout == MAX_SCHEDULE_TIMEOUT && action == do_schedule_timeout)
				schedule();
			else
				timeout = action(timeout);
			spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		swait::finish(&wait);
		if (!x->done)
			return timeout;
	}
	if (x->done != COMPLETE_ALL)
		x->done--;
	return timeout ? timeout : 1;
}

__always_inline long __wait_for_common(struct completion *x, action_fn action, long timeout, int state)
{
	cond_resched();
	spin_lock_irq(&x->wait.lock);
	timeout = do_wait_for_common(x, action, timeout, state);
	spin_unlock_irq(&x->wait.lock);
	return timeout;
}

} // namespace

void complete(struct completion *x)
{
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	if (x->done != COMPLETE_ALL)
		x->done++;
	swait::wake_first(&x->wait);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}

void complete_all(struct completion *x)
{
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	x->done = COMPLETE_ALL;
	swake_up_all_locked(&x->wait);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}

bool try_wait_for_completion(struct completion *x)
{
	unsigned long flags;
	bool ret = true;
	if (!READ_ONCE(x->done))
		return false;
	spin_lock_irqsave(&x->wait.lock, flags);
	if (!x->done)
		ret = false;
	else if (x->done != COMPLETE_ALL)
		x->done--;
	spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}

bool completion_done(struct completion *x)
{
	unsigned long flags;
	if (!READ_ONCE(x->done))
		return false;
	/* Let a complete still running elsewhere finish with the record. */
	spin_lock_irqsave(&x->wait.lock, flags);
	spin_unlock_irqrestore(&x->wait.lock, flags);
	return true;
}

__sched void wait_for_completion(struct completion *x)
{
	__wait_for_common(x, do_schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

__sched unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)__wait_for_common(x, do_schedule_timeout, (long)timeout, TASK_UNINTERRUPTIBLE);
}

__sched void wait_for_completion_io(struct completion *x)
{
	__wait_for_common(x, do_io_schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

__sched unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout)
{
	return (unsigned long)__wait_for_common(x, do_io_schedule_timeout, (long)timeout, TASK_UNINTERRUPTIBLE);
}

__sched int wait_for_completion_interruptible(struct completion *x)
{
	long t = __wait_for_common(x, do_schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
	return t == -512 ? -512 : 0;
}

__sched long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return __wait_for_common(x, do_schedule_timeout, (long)timeout, TASK_INTERRUPTIBLE);
}

__sched int wait_for_completion_killable(struct completion *x)
{
	long t = __wait_for_common(x, do_schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);
	return t == -512 ? -512 : 0;
}

__sched long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return __wait_for_common(x, do_schedule_timeout, (long)timeout, TASK_KILLABLE);
}
