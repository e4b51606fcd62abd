/* Sleeping on high-resolution timers: the on-stack sleeper that wakes its
 * task, schedule_hrtimeout, and nanosleep with its restart through the
 * task's restart record when a signal interrupts it. */
#include <vemar/posix-timers.h>
#include <vemar/hrtimer.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/syscalls.h>
#include <vemar/uaccess.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>

namespace {

enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;
	WRITE_ONCE(t->task, nullptr);
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

/* Sleeps until the sleeper fired or a signal is pending.  0 when it fired;
 * otherwise the remaining time goes where the restart record says, and
 * the result asks for a restart through the record. */
__sched int do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode)
{
	do {
		set_current_state(TASK_INTERRUPTIBLE);
		hrtimer_sleeper_start_expires(t, mode);
		if (likely(READ_ONCE(t->task)))
			schedule();
		hrtimer_cancel(&t->timer);
		mode = HRTIMER_MODE_ABS;
	} while (READ_ONCE(t->task) && !signal_pending(current));
	__set_current_state(TASK_RUNNING);
	if (!READ_ONCE(t->task))
		return 0;
	struct restart_block *restart = &current->restart_block;
	if (restart->nanosleep.type != TT_NONE) {
		ktime_t rem = ktime_sub(hrtimer_get_expires(&t->timer), t->timer.base->get_time());
		if (rem <= 0)
			return 0;
		struct timespec64 rmt = ns_to_timespec64(rem);
		return nanosleep_copyout(restart, &rmt);
	}
	return -ERESTART_RESTARTBLOCK;
}

long hrtimer_nanosleep_restart(struct restart_block *restart)
{
	struct hrtimer_sleeper t;
	hrtimer_init_sleeper(&t, restart->nanosleep.clockid, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t.timer, (ktime_t)restart->nanosleep.expires);
	return do_nanosleep(&t, HRTIMER_MODE_ABS);
}

} // namespace

void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, int clock_id, enum hrtimer_mode mode)
{
	hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = current;
}

void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	struct hrtimer *timer = &sl->timer;
	u64 delta = (u64)ktime_sub(hrtimer_get_expires(timer), hrtimer_get_softexpires(timer));
	hrtimer_start_range_ns(timer, hrtimer_get_softexpires(timer), delta, mode);
}

int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts)
{
	switch (restart->nanosleep.type) {
	case TT_NATIVE:
		if (put_timespec64(ts, restart->nanosleep.rmtp))
			return -EFAULT;
		break;
	default:
		/* No 32-bit layout in this system: nothing is written. */
		break;
	}
	return -ERESTART_RESTARTBLOCK;
}

long hrtimer_nanosleep(ktime_t rqtp, const enum hrtimer_mode mode, const clockid_t clockid)
{
	u64 slack = current->timer_slack_ns;
	/* Real-time and deadline tasks sleep without slack. */
	if (current->prio < MAX_RT_PRIO)
		slack = 0;
	struct hrtimer_sleeper t;
	hrtimer_init_sleeper(&t, clockid, mode);
	hrtimer_set_expires_range_ns(&t.timer, rqtp, slack);
	long ret = do_nanosleep(&t, mode);
	if (ret != -ERESTART_RESTARTBLOCK)
		return ret;
	/* An absolute sleep is simply called again. */
	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;
	struct restart_block *restart = &current->restart_block;
	restart->nanosleep.clockid = t.timer.base->clockid;
	restart->nanosleep.expires = (u64)hrtimer_get_expires(&t.timer);
	restart->fn = hrtimer_nanosleep_restart;
	return ret;
}

__sched int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, const enum hrtimer_mode mode, clockid_t clock_id)
{
	if (expires && *expires == 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	if (!expires) {
		schedule();
		return -EINTR;
	}
	/* Expiry plus slack must not overflow. */
	if (delta > (u64)(KTIME_MAX - *expires) && *expires > 0)
		delta = (u64)(KTIME_MAX - *expires);
	struct hrtimer_sleeper t;
	hrtimer_init_sleeper(&t, clock_id, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_sleeper_start_expires(&t, mode);
	if (likely(READ_ONCE(t.task)))
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return !READ_ONCE(t.task) ? 0 : -EINTR;
}

__sched int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

__sched int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

SYSCALL_DEFINE2(nanosleep, struct timespec64 __user *, rqtp, struct timespec64 __user *, rmtp)
{
	struct timespec64 tu;
	if (get_timespec64(&tu, rqtp))
		return -EFAULT;
	if (!user_timespec_valid(tu.tv_sec, tu.tv_nsec))
		return -EINVAL;
	current->restart_block.fn = do_no_restart_syscall;
	current->restart_block.nanosleep.type = rmtp ? TT_NATIVE : TT_NONE;
	current->restart_block.nanosleep.rmtp = rmtp;
	return hrtimer_nanosleep(timespec_to_ktime_sat(tu.tv_sec, tu.tv_nsec), HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}
