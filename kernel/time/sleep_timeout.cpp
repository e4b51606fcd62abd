/* Sleeping for a number of jiffies on the timer wheel: schedule_timeout
 * and its state-setting forms, msleep.  The caller of schedule_timeout
 * sets its task state first; an on-stack timer wakes the task when the
 * time is up, and is gone (its callback finished) before the call
 * returns. */
#include <vemar/timer.h>
#include <vemar/jiffies.h>
#include <vemar/sched.h>
#include <vemar/printk.h>
#include <vemar/dump_stack.h>
#include <vemar/kernel.h>
#include <vemar/delay.h>

namespace {

struct process_timer {
	struct timer_list timer;
	struct task_struct *task;
};

void process_timeout(struct timer_list *t)
{
	struct process_timer *timeout = container_of(t, struct process_timer, timer);
	wake_up_process(timeout->task);
}

} // namespace

__sched long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		pr_err("schedule_timeout: wrong timeout value %lx\n", (unsigned long)timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	unsigned long expire = jiffies + (unsigned long)timeout;
	struct process_timer timer;
	timer.task = current;
	timer_setup(&timer.timer, process_timeout, 0);
	/* A fresh timer: arming it cannot find it pending. */
	timer.timer.expires = expire;
	add_timer(&timer.timer);
	schedule();
	del_timer_sync(&timer.timer);
	long left = (long)(expire - jiffies);
	return left < 0 ? 0 : left;
}

__sched long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

__sched long schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

__sched long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

__sched long schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}

void msleep(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout)
		timeout = (unsigned long)schedule_timeout_uninterruptible((long)timeout);
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout && !signal_pending(current))
		timeout = (unsigned long)schedule_timeout_interruptible((long)timeout);
	return jiffies_to_msecs(timeout);
}
