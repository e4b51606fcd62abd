/* The classic interval timers.  The real one is an hrtimer of the process
 * that sends SIGALRM to the thread-group leader; the dequeue of that
 * signal re-arms it by its reload period.  The virtual and profiling ones
 * count process CPU time: their expiries are absolute group CPU times
 * that the CPU-timer check compares with the group's clocks. */
#include <vemar/posix-timers.h>
#include <vemar/hrtimer.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/signal_group.h>
#include <vemar/task.h>
#include <vemar/pid.h>
#include <vemar/syscalls.h>
#include <vemar/uaccess.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/jiffies.h>

namespace {

struct itimerspec64 get_real_value(struct signal_group *sig)
{
	struct itimerspec64 v = {};
	struct hrtimer *tmr = &sig->real_timer;
	if (tmr->function && hrtimer_active(tmr)) {
		ktime_t rem = hrtimer_get_remaining(tmr);
		/* Expired, its callback not yet run. */
		if (rem <= 0)
			rem = NSEC_PER_USEC;
		v.it_value = ns_to_timespec64(rem);
	}
	v.it_interval = ns_to_timespec64(sig->it_real_incr);
	return v;
}

int put_itimerval(const struct itimerspec64 *i, struct __kernel_old_itimerval __user *o)
{
	struct __kernel_old_itimerval v = {
		{ i->it_interval.tv_sec, i->it_interval.tv_nsec / NSEC_PER_USEC },
		{ i->it_value.tv_sec, i->it_value.tv_nsec / NSEC_PER_USEC },
	};
	return copy_to_user(o, &v, sizeof(v)) ? -EFAULT : 0;
}

bool timeval_valid(const struct __kernel_old_timeval *tv)
{
	return tv->tv_sec >= 0 && tv->tv_usec >= 0 && tv->tv_usec < USEC_PER_SEC;
}

bool setitimer_null_warned;

/* The CPU interval timers: index 0 profiling, 1 virtual, as the CPU
 * clocks' sample kinds. */
inline unsigned int cpu_itimer_clock(int which)
{
	return which == ITIMER_PROF ? CPUCLOCK_PROF : CPUCLOCK_VIRT;
}

void get_cpu_itimer(struct task_struct *tsk, unsigned int clock_id, struct itimerspec64 *value)
{
	auto *it = &tsk->signal->it[clock_id];
	spin_lock_irq(&tsk->sighand->siglock);
	u64 val = it->expires, interval = it->incr;
	if (val) {
		u64 samples[CPUCLOCK_MAX];
		thread_group_sample_cputime(tsk, samples);
		u64 t = samples[clock_id];
		/* Passed, its signal not yet sent: one tick. */
		val = val < t ? (u64)TICK_NSEC : val - t;
	}
	spin_unlock_irq(&tsk->sighand->siglock);
	value->it_value = ns_to_timespec64((s64)val);
	value->it_interval = ns_to_timespec64((s64)interval);
}

void set_cpu_itimer(struct task_struct *tsk, unsigned int clock_id, const struct itimerspec64 *value,
		    struct itimerspec64 *ovalue)
{
	auto *it = &tsk->signal->it[clock_id];
	u64 nval = (u64)timespec64_to_ns(&value->it_value);
	u64 ninterval = (u64)timespec64_to_ns(&value->it_interval);
	spin_lock_irq(&tsk->sighand->siglock);
	u64 oval = it->expires, ointerval = it->incr;
	if (oval || nval) {
		/* The tick that is running does not count. */
		if (nval > 0)
			nval += TICK_NSEC;
		set_process_cpu_timer(tsk, clock_id, &nval, &oval);
	}
	it->expires = nval;
	it->incr = ninterval;
	spin_unlock_irq(&tsk->sighand->siglock);
	if (ovalue) {
		ovalue->it_value = ns_to_timespec64((s64)oval);
		ovalue->it_interval = ns_to_timespec64((s64)ointerval);
	}
}

} // namespace

enum hrtimer_restart it_real_fn(struct hrtimer *timer)
{
	struct signal_group *sig = container_of(timer, struct signal_group, real_timer);
	struct pid *leader_pid = sig->pids[PIDTYPE_TGID];
	kill_pid_info(SIGALRM, SEND_SIG_PRIV, leader_pid);
	return HRTIMER_NORESTART;
}

void exit_itimer_real(struct signal_group *sig)
{
	if (sig->real_timer.function)
		hrtimer_cancel(&sig->real_timer);
}

void itimer_real_rearm(struct signal_group *sig)
{
	struct hrtimer *tmr = &sig->real_timer;
	if (tmr->function && !hrtimer_is_queued(tmr) && sig->it_real_incr != 0) {
		hrtimer_forward(tmr, tmr->base->get_time(), sig->it_real_incr);
		hrtimer_start(tmr, hrtimer_get_expires(tmr), HRTIMER_MODE_ABS);
	}
}

int do_getitimer(int which, struct itimerspec64 *value)
{
	struct task_struct *tsk = current;
	switch (which) {
	case ITIMER_REAL:
		spin_lock_irq(&tsk->sighand->siglock);
		*value = get_real_value(tsk->signal);
		spin_unlock_irq(&tsk->sighand->siglock);
		return 0;
	case ITIMER_VIRTUAL:
	case ITIMER_PROF:
		get_cpu_itimer(tsk, cpu_itimer_clock(which), value);
		return 0;
	default:
		return -EINVAL;
	}
}

int do_setitimer(int which, struct itimerspec64 *value, struct itimerspec64 *ovalue)
{
	struct task_struct *tsk = current;
	switch (which) {
	case ITIMER_REAL: {
		struct hrtimer *timer = &tsk->signal->real_timer;
		/* The group's timer is set up on first use. */
		spin_lock_irq(&tsk->sighand->siglock);
		if (!timer->function) {
			hrtimer_init(timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
			timer->function = it_real_fn;
		}
		spin_unlock_irq(&tsk->sighand->siglock);
		for (;;) {
			spin_lock_irq(&tsk->sighand->siglock);
			if (ovalue)
				*ovalue = get_real_value(tsk->signal);
			if (hrtimer_try_to_cancel(timer) >= 0)
				break;
			spin_unlock_irq(&tsk->sighand->siglock);
			while (READ_ONCE(timer->base->running) == timer)
				cpu_relax();
		}
		ktime_t expires = timespec64_to_ktime(value->it_value);
		if (expires != 0) {
			tsk->signal->it_real_incr = timespec64_to_ktime(value->it_interval);
			hrtimer_start(timer, expires, HRTIMER_MODE_REL);
		} else {
			tsk->signal->it_real_incr = 0;
		}
		spin_unlock_irq(&tsk->sighand->siglock);
		return 0;
	}
	case ITIMER_VIRTUAL:
	case ITIMER_PROF:
		set_cpu_itimer(tsk, cpu_itimer_clock(which), value, ovalue);
		return 0;
	default:
		return -EINVAL;
	}
}

SYSCALL_DEFINE2(getitimer, int, which, struct __kernel_old_itimerval __user *, value)
{
	struct itimerspec64 get_buffer;
	int error = do_getitimer(which, &get_buffer);
	if (!error && put_itimerval(&get_buffer, value))
		error = -EFAULT;
	return error;
}

SYSCALL_DEFINE3(setitimer, int, which, struct __kernel_old_itimerval __user *, value,
		struct __kernel_old_itimerval __user *, ovalue)
{
	struct itimerspec64 set_buffer, get_buffer;
	if (value) {
		struct __kernel_old_itimerval v;
		if (copy_from_user(&v, value, sizeof(v)))
			return -EFAULT;
		if (!timeval_valid(&v.it_value) || !timeval_valid(&v.it_interval))
			return -EINVAL;
		set_buffer.it_interval = { v.it_interval.tv_sec, v.it_interval.tv_usec * NSEC_PER_USEC };
		set_buffer.it_value = { v.it_value.tv_sec, v.it_value.tv_usec * NSEC_PER_USEC };
	} else {
		memset(&set_buffer, 0, sizeof(set_buffer));
		if (!setitimer_null_warned) {
			setitimer_null_warned = true;
			pr_warn("%s calls setitimer() with new_value NULL pointer. Misfeature support will be removed\n",
				current->comm);
		}
	}
	int error = do_setitimer(which, &set_buffer, ovalue ? &get_buffer : nullptr);
	if (error || !ovalue)
		return error;
	return put_itimerval(&get_buffer, ovalue);
}
