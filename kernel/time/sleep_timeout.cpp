/* Sleeping with a time limit on the timer wheel: schedule_timeout and its
 * state-setting forms.  The caller sets the task state first; an on-stack
 * timer wakes the task when the time runs out. */
#include <vemar/timer.h>
#include <vemar/sched.h>
#include <vemar/printk.h>
#include <vemar/dump_stack.h>
#include <vemar/percpu.h>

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

long schedule_timeout(long timeout)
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
	timer_setup(&timer.timer, process_timeout, TIMER_PINNED);
	mod_timer(&timer.timer, expire);
	schedule();
	del_timer_sync(&timer.timer);
	long left = (long)(expire - jiffies);
	return left < 0 ? 0 : left;
}

long schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}
