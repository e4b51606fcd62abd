/* The clock system calls and the POSIX timers of a process.  Every clock
 * id maps to one posix_clock_kind; the calls dispatch through its slots.
 * The hrtimer-based clocks (real, monotonic, boot, TAI) and the read-only
 * raw and coarse clocks are here.  Timers live in a global hash keyed by
 * their owning process and id, looked up under RCU, and notify by a
 * preallocated signal entry that is re-armed when the signal is taken. */
#include <vemar/posix-timers.h>
#include <vemar/hrtimer.h>
#include <vemar/timekeeping.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/signal_group.h>
#include <vemar/task.h>
#include <vemar/pid.h>
#include <vemar/slab.h>
#include <vemar/rculist.h>
#include <vemar/capability.h>
#include <vemar/syscalls.h>
#include <vemar/uaccess.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/jiffies.h>
#include <vemar/kernel.h>

namespace {

struct kmem_cache *posix_timers_cache;

inline struct pid *task_tgid(struct task_struct *t)
{
	return t->signal->pids[PIDTYPE_TGID];
}
struct hlist_head posix_timers_hashtable[512];
DEFINE_SPINLOCK(hash_lock);

/* ---- clocks ------------------------------------------------------------- */

int posix_get_hrtimer_res(clockid_t, struct timespec64 *tp)
{
	tp->tv_sec = 0;
	tp->tv_nsec = (long)hrtimer_resolution;
	return 0;
}

int posix_get_coarse_res(clockid_t, struct timespec64 *tp)
{
	*tp = ns_to_timespec64((s64)TICK_NSEC);
	return 0;
}

int posix_get_realtime_timespec(clockid_t, struct timespec64 *tp)
{
	ktime_get_real_ts64(tp);
	return 0;
}

ktime_t posix_get_realtime_ktime(clockid_t) { return ktime_get_real(); }

int posix_clock_realtime_set(clockid_t, const struct timespec64 *tp)
{
	if (!timespec64_valid_settod(tp))
		return -EINVAL;
	if (!capable(CAP_SYS_TIME))
		return -EPERM;
	return do_settimeofday64(tp);
}

int posix_get_monotonic_timespec(clockid_t, struct timespec64 *tp)
{
	ktime_get_ts64(tp);
	return 0;
}

ktime_t posix_get_monotonic_ktime(clockid_t) { return ktime_get(); }

int posix_get_monotonic_raw(clockid_t, struct timespec64 *tp)
{
	ktime_get_raw_ts64(tp);
	return 0;
}

int posix_get_realtime_coarse(clockid_t, struct timespec64 *tp)
{
	ktime_get_coarse_real_ts64(tp);
	return 0;
}

int posix_get_monotonic_coarse(clockid_t, struct timespec64 *tp)
{
	ktime_get_coarse_ts64(tp);
	return 0;
}

int posix_get_boottime_timespec(clockid_t, struct timespec64 *tp)
{
	*tp = ns_to_timespec64(ktime_get_boottime());
	return 0;
}

ktime_t posix_get_boottime_ktime(clockid_t) { return ktime_get_boottime(); }

int posix_get_tai_timespec(clockid_t, struct timespec64 *tp)
{
	*tp = ns_to_timespec64(ktime_get_clocktai());
	return 0;
}

ktime_t posix_get_tai_ktime(clockid_t) { return ktime_get_clocktai(); }

int common_nsleep(clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	ktime_t texp = timespec_to_ktime_sat(rqtp->tv_sec, rqtp->tv_nsec);
	return (int)hrtimer_nanosleep(texp, (flags & TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL,
				      which_clock);
}

/* Without time namespaces every task is in the initial one: no
 * translation of absolute times. */
int common_nsleep_timens(clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	return common_nsleep(which_clock, flags, rqtp);
}

/* ---- the hrtimer family's timer slots ----------------------------------- */

enum hrtimer_restart posix_timer_fn(struct hrtimer *timer);

int common_timer_create(struct k_itimer *new_timer)
{
	hrtimer_init(&new_timer->it.real.timer, new_timer->it_clock, HRTIMER_MODE_ABS);
	return 0;
}

void common_hrtimer_rearm(struct k_itimer *timr)
{
	struct hrtimer *timer = &timr->it.real.timer;
	timr->it_overrun += (s64)hrtimer_forward(timer, timer->base->get_time(), timr->it_interval);
	hrtimer_start(timer, hrtimer_get_expires(timer), HRTIMER_MODE_ABS);
}

s64 common_hrtimer_forward(struct k_itimer *timr, ktime_t now)
{
	return (s64)hrtimer_forward(&timr->it.real.timer, now, timr->it_interval);
}

ktime_t common_hrtimer_remaining(struct k_itimer *timr, ktime_t now)
{
	return ktime_sub(hrtimer_get_expires(&timr->it.real.timer), now);
}

int common_hrtimer_try_to_cancel(struct k_itimer *timr)
{
	return hrtimer_try_to_cancel(&timr->it.real.timer);
}

void common_hrtimer_arm(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none);

void common_timer_wait_running(struct k_itimer *timer)
{
	/* The callback runs with interrupts off on another CPU: wait it out. */
	struct hrtimer *t = &timer->it.real.timer;
	while (READ_ONCE(t->base->running) == t)
		cpu_relax();
}

#define HRTIMER_FAMILY                                                                          \
	.timer_set = common_timer_set,                                                         \
	.timer_del = common_timer_del, .timer_get = common_timer_get,                         \
	.timer_rearm = common_hrtimer_rearm, .timer_forward = common_hrtimer_forward,         \
	.timer_remaining = common_hrtimer_remaining,                                          \
	.timer_try_to_cancel = common_hrtimer_try_to_cancel, .timer_arm = common_hrtimer_arm, \
	.timer_wait_running = common_timer_wait_running

const struct posix_clock_kind clock_realtime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_set = posix_clock_realtime_set,
	.clock_get_timespec = posix_get_realtime_timespec,
	.clock_get_ktime = posix_get_realtime_ktime,
	.clock_adj = nullptr,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep,
	HRTIMER_FAMILY,
};

const struct posix_clock_kind clock_monotonic = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_timespec,
	.clock_get_ktime = posix_get_monotonic_ktime,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep_timens,
	HRTIMER_FAMILY,
};

const struct posix_clock_kind clock_monotonic_raw = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_raw,
};

const struct posix_clock_kind clock_realtime_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_realtime_coarse,
};

const struct posix_clock_kind clock_monotonic_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_monotonic_coarse,
};

const struct posix_clock_kind clock_boottime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_boottime_timespec,
	.clock_get_ktime = posix_get_boottime_ktime,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep_timens,
	HRTIMER_FAMILY,
};

const struct posix_clock_kind clock_tai = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_tai_timespec,
	.clock_get_ktime = posix_get_tai_ktime,
	.timer_create = common_timer_create,
	.nsleep = common_nsleep,
	HRTIMER_FAMILY,
};

/* The alarm clocks (8, 9) are not built: they resolve to nothing. */
const struct posix_clock_kind *const posix_clocks[12] = {
	&clock_realtime, &clock_monotonic, &clock_process, &clock_thread, &clock_monotonic_raw, &clock_realtime_coarse,
	&clock_monotonic_coarse, &clock_boottime, nullptr, nullptr, nullptr, &clock_tai,
};

const struct posix_clock_kind *clockid_to_kclock(const clockid_t id)
{
	/* Negative ids are CPU clocks, or dynamic clocks (low bits 3), which
	 * are not built. */
	if (id < 0)
		return (id & 7) == CLOCKFD ? nullptr : &clock_posix_cpu;
	if (id >= (clockid_t)ARRAY_SIZE(posix_clocks))
		return nullptr;
	/* The position is clamped before the load. */
	unsigned int idx = (unsigned int)id & 15U;
	__asm__ volatile("" : "+r"(idx));
	if (idx >= ARRAY_SIZE(posix_clocks))
		return nullptr;
	return posix_clocks[idx];
}

/* ---- timer records -------------------------------------------------------- */

struct hlist_head *hash_bucket(struct signal_group *sig, int nr)
{
	return &posix_timers_hashtable[posix_timer_hash_index((unsigned long)sig, nr)];
}

struct k_itimer *__posix_timers_find(struct hlist_head *head, struct signal_group *sig, int id)
{
	struct k_itimer *timer;
	hlist_for_each_entry_rcu(timer, head, hash_link) {
		if (timer->it_signal == sig && timer->it_id == id)
			return timer;
	}
	return nullptr;
}

/* Takes the next free id of the process and hashes the timer under it. */
int posix_timer_add(struct k_itimer *timer)
{
	struct signal_group *sig = current->signal;
	int first_free_id = sig->next_posix_timer_id;
	do {
		spin_lock(&hash_lock);
		int id = sig->next_posix_timer_id;
		struct hlist_head *head = hash_bucket(sig, id);
		/* Ids advance under hash_lock, so concurrent creators never
		 * try the same one; only timers with an owner hold an id. */
		bool taken = __posix_timers_find(head, sig, id) != nullptr;
		/* Wrap from the largest id back to 0. */
		sig->next_posix_timer_id = (id == 0x7fffffff) ? 0 : id + 1;
		if (!taken) {
			timer->it_id = id;
			hlist_add_head_rcu(&timer->hash_link, head);
			spin_unlock(&hash_lock);
			return id;
		}
		spin_unlock(&hash_lock);
	} while (sig->next_posix_timer_id != first_free_id);
	return -EAGAIN;
}

void k_itimer_rcu_free(struct rcu_head *head)
{
	struct k_itimer *tmr = container_of(head, struct k_itimer, rcu);
	kmem_cache_free(posix_timers_cache, tmr);
}

void posix_timer_unhash_and_free(struct k_itimer *tmr)
{
	spin_lock(&hash_lock);
	hlist_del_rcu(&tmr->hash_link);
	spin_unlock(&hash_lock);
	put_pid(tmr->it_pid);
	tmr->it_pid = nullptr;
	if (tmr->sigq)
		sigqueue_free(tmr->sigq);
	call_rcu(&tmr->rcu, k_itimer_rcu_free);
}

struct k_itimer *alloc_posix_timer(void)
{
	auto *tmr = static_cast<struct k_itimer *>(kmem_cache_zalloc(posix_timers_cache, GFP_KERNEL));
	if (!tmr)
		return nullptr;
	tmr->sigq = sigqueue_alloc();
	if (!tmr->sigq) {
		kmem_cache_free(posix_timers_cache, tmr);
		return nullptr;
	}
	clear_siginfo(&tmr->sigq->info);
	return tmr;
}

struct pid *good_sigevent(const struct user_sigevent *event)
{
	struct pid *pid = task_tgid(current);
	switch (event->sigev_notify) {
	case SIGEV_SIGNAL | SIGEV_THREAD_ID: {
		pid = find_vpid(event->sigev_notify_thread_id);
		struct task_struct *rtn = pid_task(pid, PIDTYPE_PID);
		if (!rtn || !same_thread_group(rtn, current))
			return nullptr;
		[[fallthrough]];
	}
	case SIGEV_SIGNAL:
	case SIGEV_THREAD:
		if (event->sigev_signo <= 0 || event->sigev_signo > 64)
			return nullptr;
		[[fallthrough]];
	case SIGEV_NONE:
		return pid;
	default:
		return nullptr;
	}
}

/* Looks the caller's timer up and returns it locked (interrupts off). */
struct k_itimer *lock_timer(int timer_id, unsigned long *flags)
{
	if (timer_id < 0)
		return nullptr;
	struct signal_group *sig = current->signal;
	rcu_read_lock();
	struct k_itimer *timr = __posix_timers_find(hash_bucket(sig, timer_id), sig, timer_id);
	if (timr) {
		spin_lock_irqsave(&timr->it_lock, *flags);
		if (timr->it_signal == sig) {
			rcu_read_unlock();
			return timr;
		}
		spin_unlock_irqrestore(&timr->it_lock, *flags);
	}
	rcu_read_unlock();
	return nullptr;
}

inline void unlock_timer(struct k_itimer *timr, unsigned long flags)
{
	spin_unlock_irqrestore(&timr->it_lock, flags);
}

int do_timer_create(clockid_t which_clock, const struct user_sigevent *event, int __user *created_timer_id)
{
	const struct posix_clock_kind *kc = clockid_to_kclock(which_clock);
	if (!kc)
		return -EINVAL;
	if (!kc->timer_create)
		return -EOPNOTSUPP;
	struct k_itimer *new_timer = alloc_posix_timer();
	if (unlikely(!new_timer))
		return -EAGAIN;
	spin_lock_init(&new_timer->it_lock);
	int new_timer_id = posix_timer_add(new_timer);
	if (new_timer_id < 0) {
		put_pid(new_timer->it_pid);
		sigqueue_free(new_timer->sigq);
		call_rcu(&new_timer->rcu, k_itimer_rcu_free);
		return new_timer_id;
	}
	new_timer->it_id = new_timer_id;
	new_timer->it_clock = which_clock;
	new_timer->clock_kind = kc;
	new_timer->it_overrun = -1LL;
	int error;
	if (event) {
		rcu_read_lock();
		new_timer->it_pid = get_pid(good_sigevent(event));
		rcu_read_unlock();
		if (!new_timer->it_pid) {
			error = -EINVAL;
			goto out;
		}
		new_timer->it_sigev_notify = event->sigev_notify;
		new_timer->sigq->info.si_signo = event->sigev_signo;
		new_timer->sigq->info.si_value.sival_ptr = (void __user *)(unsigned long)event->sigev_value;
	} else {
		new_timer->it_sigev_notify = SIGEV_SIGNAL;
		new_timer->sigq->info.si_signo = SIGALRM;
		memset(&new_timer->sigq->info.si_value, 0, sizeof(new_timer->sigq->info.si_value));
		new_timer->sigq->info.si_value.sival_int = new_timer->it_id;
		new_timer->it_pid = get_pid(task_tgid(current));
	}
	new_timer->sigq->info.si_tid = new_timer->it_id;
	new_timer->sigq->info.si_code = SI_TIMER;
	if (put_user_u32((u32)new_timer_id, created_timer_id)) {
		error = -EFAULT;
		goto out;
	}
	error = kc->timer_create(new_timer);
	if (error)
		goto out;
	spin_lock_irq(&current->sighand->siglock);
	WRITE_ONCE(new_timer->it_signal, current->signal);
	list_add(&new_timer->list, &current->signal->posix_timers);
	spin_unlock_irq(&current->sighand->siglock);
	return 0;
out:
	posix_timer_unhash_and_free(new_timer);
	return error;
}

/* Deletes one timer, which is locked; unlocks it. */
int timer_delete_hook(struct k_itimer *timer)
{
	const struct posix_clock_kind *kc = timer->clock_kind;
	if (WARN_ON_ONCE(!kc || !kc->timer_del))
		return -EINVAL;
	return kc->timer_del(timer);
}

} // namespace

/* ---- the hrtimer family (also used by the alarm clocks) ------------------ */

namespace {

enum hrtimer_restart posix_timer_fn(struct hrtimer *timer)
{
	struct k_itimer *timr = container_of(timer, struct k_itimer, it.real.timer);
	enum hrtimer_restart ret = HRTIMER_NORESTART;
	unsigned long flags;
	spin_lock_irqsave(&timr->it_lock, flags);
	timr->it_active = 0;
	int si_private = 0;
	if (timr->it_interval != 0)
		si_private = ++timr->it_requeue_pending;
	if (posix_timer_event(timr, si_private)) {
		/* The signal is ignored: keep the periodic timer running here,
		 * at least one tick apart. */
		if (timr->it_interval != 0) {
			ktime_t now = hrtimer_cb_get_time(timer);
			if (timr->it_interval < (ktime_t)TICK_NSEC)
				now = ktime_add(now, (ktime_t)TICK_NSEC);
			timr->it_overrun += (s64)hrtimer_forward(timer, now, timr->it_interval);
			ret = HRTIMER_RESTART;
			++timr->it_requeue_pending;
			timr->it_active = 1;
		}
	}
	spin_unlock_irqrestore(&timr->it_lock, flags);
	return ret;
}

void common_hrtimer_arm(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none)
{
	struct hrtimer *timer = &timr->it.real.timer;
	enum hrtimer_mode mode = absolute ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	if (timr->it_clock == CLOCK_REALTIME)
		timr->clock_kind = absolute ? &clock_realtime : &clock_monotonic;
	hrtimer_init(&timr->it.real.timer, timr->it_clock, mode);
	timr->it.real.timer.function = posix_timer_fn;
	if (!absolute)
		expires = ktime_add_safe(expires, timer->base->get_time());
	hrtimer_set_expires(timer, expires);
	if (!sigev_none)
		hrtimer_start(timer, expires, HRTIMER_MODE_ABS);
}

} // namespace

bool posix_timer_event(struct k_itimer *timr, int si_private)
{
	enum pid_type type = (timr->it_sigev_notify & SIGEV_THREAD_ID) ? PIDTYPE_PID : PIDTYPE_TGID;
	timr->sigq->info.si_sys_private = si_private;
	int ret = send_sigqueue(timr->sigq, timr->it_pid, type);
	/* A positive answer: the signal was ignored. */
	return ret > 0;
}

void common_timer_get(struct k_itimer *timr, struct itimerspec64 *cur_setting)
{
	const struct posix_clock_kind *kc = timr->clock_kind;
	bool sig_none = timr->it_sigev_notify == SIGEV_NONE;
	ktime_t iv = timr->it_interval;
	if (iv) {
		cur_setting->it_interval = ns_to_timespec64(iv);
	} else if (!timr->it_active) {
		if (!sig_none)
			return;
	}
	ktime_t now = kc->clock_get_ktime(timr->it_clock);
	if (iv && ((timr->it_requeue_pending & 1) || sig_none))
		timr->it_overrun += kc->timer_forward(timr, now);
	ktime_t remaining = kc->timer_remaining(timr, now);
	if (remaining > 0) {
		cur_setting->it_value = ns_to_timespec64(remaining);
	} else if (!sig_none) {
		/* Expired, its signal pending: report 1 ns. */
		cur_setting->it_value.tv_nsec = 1;
	}
}

int common_timer_set(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
		     struct itimerspec64 *old_setting)
{
	const struct posix_clock_kind *kc = timr->clock_kind;
	if (old_setting)
		common_timer_get(timr, old_setting);
	/* No re-arm by a concurrent expiry. */
	timr->it_interval = 0;
	if (kc->timer_try_to_cancel(timr) < 0)
		return 1;
	timr->it_active = 0;
	timr->it_requeue_pending = (timr->it_requeue_pending + 2) & ~1;
	timr->it_overrun_last = 0;
	if (!new_setting->it_value.tv_sec && !new_setting->it_value.tv_nsec)
		return 0;
	timr->it_interval = timespec_to_ktime_sat(new_setting->it_interval.tv_sec, new_setting->it_interval.tv_nsec);
	ktime_t expires = timespec_to_ktime_sat(new_setting->it_value.tv_sec, new_setting->it_value.tv_nsec);
	bool sigev_none = timr->it_sigev_notify == SIGEV_NONE;
	kc->timer_arm(timr, expires, flags & TIMER_ABSTIME, sigev_none);
	timr->it_active = !sigev_none;
	return 0;
}

int common_timer_del(struct k_itimer *timer)
{
	const struct posix_clock_kind *kc = timer->clock_kind;
	timer->it_interval = 0;
	if (kc->timer_try_to_cancel(timer) < 0)
		return 1;
	timer->it_active = 0;
	return 0;
}

void posixtimer_rearm(struct ksiginfo *info)
{
	unsigned long flags;
	struct k_itimer *timr = lock_timer(info->si_tid, &flags);
	if (!timr)
		return;
	if (timr->it_interval && timr->it_requeue_pending == info->si_sys_private) {
		timr->clock_kind->timer_rearm(timr);
		timr->it_active = 1;
		timr->it_overrun_last = timr->it_overrun;
		timr->it_overrun = -1LL;
		++timr->it_requeue_pending;
		s64 total = (s64)info->si_overrun + timr->it_overrun_last;
		info->si_overrun = (int)(total > 0x7fffffff ? 0x7fffffff : total);
	}
	unlock_timer(timr, flags);
}

void exit_itimers(struct task_struct *tsk)
{
	struct signal_group *sig = tsk->signal;
	if (list_empty(&sig->posix_timers))
		return;
	struct list_head timers;
	INIT_LIST_HEAD(&timers);
	spin_lock_irq(&tsk->sighand->siglock);
	list_splice_init(&sig->posix_timers, &timers);
	spin_unlock_irq(&tsk->sighand->siglock);
	while (!list_empty(&timers)) {
		struct k_itimer *tmr = list_first_entry(&timers, struct k_itimer, list);
		unsigned long flags;
		for (;;) {
			spin_lock_irqsave(&tmr->it_lock, flags);
			if (timer_delete_hook(tmr) != 1)
				break;
			spin_unlock_irqrestore(&tmr->it_lock, flags);
			cpu_relax();
		}
		list_del(&tmr->list);
		WRITE_ONCE(tmr->it_signal, nullptr);
		spin_unlock_irqrestore(&tmr->it_lock, flags);
		posix_timer_unhash_and_free(tmr);
	}
}

extern "C" int __init init_posix_timers(void)
{
	posix_timers_cache = kmem_cache_create("posix_timers_cache", sizeof(struct k_itimer), 0,
					       SLAB_PANIC, nullptr);
	return 0;
}
device_initcall(init_posix_timers);

/* ---- the clock calls -------------------------------------------------------- */

SYSCALL_DEFINE2(clock_settime, const clockid_t, which_clock, const struct timespec64 __user *, tp)
{
	const struct posix_clock_kind *kc = clockid_to_kclock(which_clock);
	if (!kc || !kc->clock_set)
		return -EINVAL;
	struct timespec64 new_tp;
	if (get_timespec64(&new_tp, tp))
		return -EFAULT;
	return kc->clock_set(which_clock, &new_tp);
}

SYSCALL_DEFINE2(clock_gettime, const clockid_t, which_clock, struct timespec64 __user *, tp)
{
	const struct posix_clock_kind *kc = clockid_to_kclock(which_clock);
	if (!kc)
		return -EINVAL;
	struct timespec64 kernel_tp;
	int error = kc->clock_get_timespec(which_clock, &kernel_tp);
	if (!error && put_timespec64(&kernel_tp, tp))
		error = -EFAULT;
	return error;
}

SYSCALL_DEFINE2(clock_getres, const clockid_t, which_clock, struct timespec64 __user *, tp)
{
	const struct posix_clock_kind *kc = clockid_to_kclock(which_clock);
	if (!kc)
		return -EINVAL;
	struct timespec64 rtn_tp;
	int error = kc->clock_getres(which_clock, &rtn_tp);
	if (!error && tp && put_timespec64(&rtn_tp, tp))
		error = -EFAULT;
	return error;
}

SYSCALL_DEFINE4(clock_nanosleep, const clockid_t, which_clock, int, flags, const struct timespec64 __user *,
		rqtp, struct timespec64 __user *, rmtp)
{
	const struct posix_clock_kind *kc = clockid_to_kclock(which_clock);
	if (!kc)
		return -EINVAL;
	if (!kc->nsleep)
		return -EOPNOTSUPP;
	struct timespec64 t;
	if (get_timespec64(&t, rqtp))
		return -EFAULT;
	if (!user_timespec_valid(t.tv_sec, t.tv_nsec))
		return -EINVAL;
	if (flags & TIMER_ABSTIME)
		rmtp = nullptr;
	current->restart_block.fn = do_no_restart_syscall;
	current->restart_block.nanosleep.type = rmtp ? TT_NATIVE : TT_NONE;
	current->restart_block.nanosleep.rmtp = rmtp;
	return kc->nsleep(which_clock, flags, &t);
}

/* ---- the timer calls ----------------------------------------------------- */

SYSCALL_DEFINE3(timer_create, const clockid_t, which_clock, struct user_sigevent __user *, timer_event_spec,
		int __user *, created_timer_id)
{
	if (timer_event_spec) {
		struct user_sigevent event;
		if (copy_from_user(&event, timer_event_spec, sizeof(event)))
			return -EFAULT;
		return do_timer_create(which_clock, &event, created_timer_id);
	}
	return do_timer_create(which_clock, nullptr, created_timer_id);
}

SYSCALL_DEFINE4(timer_settime, int, timer_id, int, flags, const struct itimerspec64 __user *, new_setting,
		struct itimerspec64 __user *, old_setting)
{
	if (!new_setting)
		return -EINVAL;
	struct itimerspec64 new_spec, old_spec;
	if (get_itimerspec64(&new_spec, new_setting))
		return -EFAULT;
	if (!user_timespec_valid(new_spec.it_interval.tv_sec, new_spec.it_interval.tv_nsec) ||
	    !user_timespec_valid(new_spec.it_value.tv_sec, new_spec.it_value.tv_nsec))
		return -EINVAL;
	struct itimerspec64 *rtn = old_setting ? &old_spec : nullptr;
	if (rtn)
		memset(rtn, 0, sizeof(*rtn));
	int error;
	for (;;) {
		unsigned long fl;
		struct k_itimer *timr = lock_timer(timer_id, &fl);
		if (!timr)
			return -EINVAL;
		const struct posix_clock_kind *kc = timr->clock_kind;
		if (WARN_ON_ONCE(!kc || !kc->timer_set))
			error = -EINVAL;
		else
			error = kc->timer_set(timr, flags, &new_spec, rtn);
		if (error == 1) {
			/* The old setting is captured already. */
			rtn = nullptr;
			unlock_timer(timr, fl);
			kc->timer_wait_running(timr);
			continue;
		}
		unlock_timer(timr, fl);
		break;
	}
	if (!error && old_setting && put_itimerspec64(&old_spec, old_setting))
		error = -EFAULT;
	return error;
}

SYSCALL_DEFINE2(timer_gettime, int, timer_id, struct itimerspec64 __user *, setting)
{
	unsigned long flags;
	struct k_itimer *timr = lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;
	struct itimerspec64 cur;
	memset(&cur, 0, sizeof(cur));
	const struct posix_clock_kind *kc = timr->clock_kind;
	int ret = 0;
	if (WARN_ON_ONCE(!kc || !kc->timer_get))
		ret = -EINVAL;
	else
		kc->timer_get(timr, &cur);
	unlock_timer(timr, flags);
	if (!ret && put_itimerspec64(&cur, setting))
		ret = -EFAULT;
	return ret;
}

SYSCALL_DEFINE1(timer_getoverrun, int, timer_id)
{
	unsigned long flags;
	struct k_itimer *timr = lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;
	s64 overrun = timr->it_overrun_last;
	unlock_timer(timr, flags);
	return overrun > 0x7fffffff ? 0x7fffffff : (int)overrun;
}

SYSCALL_DEFINE1(timer_delete, int, timer_id)
{
	unsigned long flags;
	struct k_itimer *timer;
	for (;;) {
		timer = lock_timer(timer_id, &flags);
		if (!timer)
			return -EINVAL;
		if (timer_delete_hook(timer) != 1)
			break;
		const struct posix_clock_kind *kc = timer->clock_kind;
		unlock_timer(timer, flags);
		kc->timer_wait_running(timer);
	}
	spin_lock(&current->sighand->siglock);
	list_del(&timer->list);
	spin_unlock(&current->sighand->siglock);
	WRITE_ONCE(timer->it_signal, nullptr);
	unlock_timer(timer, flags);
	posix_timer_unhash_and_free(timer);
	return 0;
}
