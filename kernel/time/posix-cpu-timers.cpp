/* CPU-time clocks and timers.  A CPU clock reads the CPU time of one
 * thread or of a whole thread group, in one of three samples: profiling
 * (user + system), virtual (user) or scheduler (exact run time).  Timers
 * on these clocks sit in per-thread and per-group queues, one per sample
 * kind, ordered by expiry; each queue's nextevt caches the earliest
 * expiry of anything on it (timers, the CPU interval timers, RLIMIT_CPU).
 * The tick of the running task compares its samples against the cached
 * expiries without a lock, and only when one is due takes the sighand
 * lock, collects the due timers and fires them after dropping it.
 *
 * The group's samples come from running counters that the scheduler and
 * the tick advance only while the group has CPU timers in use; they start
 * from the sum over the threads when a group-wide timer is first armed. */
#include <vemar/posix-timers.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/signal_group.h>
#include <vemar/resource.h>
#include <vemar/pid.h>
#include <vemar/rcupdate.h>
#include <vemar/jiffies.h>
#include <vemar/printk.h>
#include <vemar/errno.h>
#include <vemar/bug.h>
#include <vemar/kernel.h>
#include <vemar/string.h>

namespace {

constexpr u64 NEVER = ~0ULL;
/* At most this many timers are looked at per queue and tick. */
constexpr int MAX_COLLECTED = 20;
constexpr int TIMER_RETRY = 1;

inline u64 secs_to_ns_sat(u64 secs)
{
	return secs >= NEVER / NSEC_PER_SEC ? NEVER - 1 : secs * NSEC_PER_SEC;
}

inline enum pid_type clock_pid_type(const clockid_t clock)
{
	return cpuclock_perthread(clock) ? PIDTYPE_PID : PIDTYPE_TGID;
}

/* The pid a CPU clock id names, under RCU; none when it names nothing
 * the caller may read. */
struct pid *pid_for_clock(const clockid_t clock, bool gettime)
{
	const bool thread = cpuclock_perthread(clock);
	const pid_t upid = cpuclock_pid(clock);
	if (cpuclock_which(clock) >= CPUCLOCK_MAX)
		return nullptr;
	if (upid == 0)
		return thread ? current->thread_pid : task_tgid(current);
	struct pid *pid = find_vpid(upid);
	if (!pid)
		return nullptr;
	if (thread) {
		struct task_struct *tsk = pid_task(pid, PIDTYPE_PID);
		return (tsk && same_thread_group(tsk, current)) ? pid : nullptr;
	}
	/* Reading a process clock, the caller's own thread id stands for its
	 * process. */
	if (gettime && pid == current->thread_pid)
		return task_tgid(current);
	return pid_task(pid, PIDTYPE_TGID) ? pid : nullptr;
}

int validate_clock_permissions(const clockid_t clock)
{
	rcu_read_lock();
	int ret = pid_for_clock(clock, false) ? 0 : -EINVAL;
	rcu_read_unlock();
	return ret;
}

inline struct task_struct *cpu_timer_task_rcu(struct k_itimer *timr)
{
	return pid_task(timr->it.cpu.pid, clock_pid_type(timr->it_clock));
}

inline u64 cpu_timer_getexpires(const struct cpu_timer *ctmr) { return (u64)ctmr->node.expires; }
inline void cpu_timer_setexpires(struct cpu_timer *ctmr, u64 exp) { ctmr->node.expires = (s64)exp; }

/* True when the timer became the queue's earliest. */
bool cpu_timer_enqueue(struct timerqueue_head *head, struct cpu_timer *ctmr)
{
	ctmr->head = head;
	return timerqueue_add(head, &ctmr->node);
}

bool cpu_timer_dequeue(struct cpu_timer *ctmr)
{
	if (!ctmr->head)
		return false;
	timerqueue_del(ctmr->head, &ctmr->node);
	ctmr->head = nullptr;
	return true;
}

inline bool cpu_timer_queued(const struct cpu_timer *ctmr) { return ctmr->head != nullptr; }

inline bool expiry_cache_is_inactive(const struct posix_cputimers *pct)
{
	return !(~READ_ONCE(pct->bases[CPUCLOCK_PROF].nextevt) | ~READ_ONCE(pct->bases[CPUCLOCK_VIRT].nextevt) |
		 ~READ_ONCE(pct->bases[CPUCLOCK_SCHED].nextevt));
}

/* ---- samples ------------------------------------------------------------ */

inline void store_samples(u64 *samples, u64 stime, u64 utime, u64 rtime)
{
	samples[CPUCLOCK_PROF] = stime + utime;
	samples[CPUCLOCK_VIRT] = utime;
	samples[CPUCLOCK_SCHED] = rtime;
}

/* The running thread's samples as the tick left them. */
void task_sample_cputime(struct task_struct *p, u64 *samples)
{
	store_samples(samples, p->stime, p->utime, p->se.sum_exec_runtime);
}

/* One thread's sample; the scheduler clock includes the share a running
 * thread has not been charged yet. */
u64 cpu_clock_sample(const unsigned int clkid, struct task_struct *p)
{
	if (clkid == CPUCLOCK_SCHED)
		return task_sched_runtime(p);
	u64 utime = READ_ONCE(p->utime), stime = READ_ONCE(p->stime);
	return clkid == CPUCLOCK_PROF ? utime + stime : utime;
}

void proc_sample_cputime_atomic(struct task_cputime_atomic *at, u64 *samples)
{
	u64 utime = __atomic_load_n(&at->utime, __ATOMIC_RELAXED);
	u64 stime = __atomic_load_n(&at->stime, __ATOMIC_RELAXED);
	u64 rtime = __atomic_load_n(&at->sum_exec_runtime, __ATOMIC_RELAXED);
	store_samples(samples, stime, utime, rtime);
}

/* Raises a running counter to sum, never lowering it. */
void update_gt_cputime(u64 *cputime, u64 sum)
{
	u64 curr = __atomic_load_n(cputime, __ATOMIC_RELAXED);
	while (sum > curr) {
		if (__atomic_compare_exchange_n(cputime, &curr, sum, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
			break;
	}
}

/* The group's sample of one kind.  With start, group accounting begins
 * (from the threads' sum) if it does not run yet. */
u64 cpu_clock_sample_group(const unsigned int clkid, struct task_struct *p, bool start)
{
	struct signal_group *sig = p->signal;
	struct posix_cputimers *pct = &sig->posix_cputimers;
	u64 samples[CPUCLOCK_MAX];
	if (!READ_ONCE(pct->timers_active)) {
		struct task_cputime sum;
		thread_group_cputime(p, &sum);
		if (start) {
			update_gt_cputime(&sig->group_cputime.utime, sum.utime);
			update_gt_cputime(&sig->group_cputime.stime, sum.stime);
			update_gt_cputime(&sig->group_cputime.sum_exec_runtime, sum.sum_exec_runtime);
			/* The counters are up to date before anyone reads them
			 * as the group's clock. */
			__atomic_store_n(&pct->timers_active, 1U, __ATOMIC_RELEASE);
			proc_sample_cputime_atomic(&sig->group_cputime, samples);
		} else {
			store_samples(samples, sum.stime, sum.utime, sum.sum_exec_runtime);
		}
	} else {
		proc_sample_cputime_atomic(&sig->group_cputime, samples);
	}
	return samples[clkid];
}

inline u64 cpu_timer_sample(struct k_itimer *timer, struct task_struct *p, bool start)
{
	const unsigned int clkid = cpuclock_which(timer->it_clock);
	return cpuclock_perthread(timer->it_clock) ? cpu_clock_sample(clkid, p)
						   : cpu_clock_sample_group(clkid, p, start);
}

/* ---- queues --------------------------------------------------------------- */

struct posix_cputimer_base *timer_base(struct k_itimer *timer, struct task_struct *tsk)
{
	const unsigned int clkid = cpuclock_which(timer->it_clock);
	if (cpuclock_perthread(timer->it_clock))
		return tsk->posix_cputimers.bases + clkid;
	return tsk->signal->posix_cputimers.bases + clkid;
}

/* The base's earliest expiry is recomputed at the next check. */
void trigger_base_recalc_expires(struct k_itimer *timer, struct task_struct *tsk)
{
	timer_base(timer, tsk)->nextevt = 0;
}

/* Takes the timer off its queue; the sighand lock is held. */
void disarm_timer(struct k_itimer *timer, struct task_struct *p)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	if (!cpu_timer_dequeue(ctmr))
		return;
	struct posix_cputimer_base *base = timer_base(timer, p);
	if (cpu_timer_getexpires(ctmr) == base->nextevt)
		trigger_base_recalc_expires(timer, p);
}

/* Queues the timer at its expiry; the sighand lock is held. */
void arm_timer(struct k_itimer *timer, struct task_struct *p)
{
	struct posix_cputimer_base *base = timer_base(timer, p);
	struct cpu_timer *ctmr = &timer->it.cpu;
	u64 newexp = cpu_timer_getexpires(ctmr);
	if (!cpu_timer_enqueue(&base->tqhead, ctmr))
		return;
	if (newexp < base->nextevt)
		base->nextevt = newexp;
}

/* Advances a periodic timer's expiry past now by whole periods, counting
 * the skipped ones as overruns; doubling then halving the step keeps it
 * logarithmic in the number skipped. */
u64 bump_cpu_timer(struct k_itimer *timer, u64 now)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	u64 expires = cpu_timer_getexpires(ctmr);
	if (!timer->it_interval || now < expires)
		return expires;
	u64 incr = (u64)timer->it_interval;
	u64 delta = now + incr - expires;
	int i;
	/* Not incr * 2 < delta: the product may overflow. */
	for (i = 0; incr < delta - incr; i++)
		incr <<= 1;
	for (; i >= 0; incr >>= 1, i--) {
		if (delta < incr)
			continue;
		timer->it_overrun += 1LL << i;
		delta -= incr;
		expires += incr;
	}
	cpu_timer_setexpires(ctmr, expires);
	return expires;
}

void cleanup_timerqueue(struct timerqueue_head *head)
{
	struct timerqueue_node *node;
	while ((node = timerqueue_getnext(head))) {
		timerqueue_del(head, node);
		container_of(node, struct cpu_timer, node)->head = nullptr;
	}
}

void cleanup_timers(struct posix_cputimers *pct)
{
	for (auto &b : pct->bases)
		cleanup_timerqueue(&b.tqhead);
}

/* ---- firing ----------------------------------------------------------------- */

void posix_cpu_timer_rearm(struct k_itimer *timer);

void cpu_timer_fire(struct k_itimer *timer)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	if ((timer->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE) {
		cpu_timer_setexpires(ctmr, 0);
	} else if (unlikely(!timer->sigq)) {
		/* A sleep's timer: wake the sleeper. */
		wake_up_process(ctmr->it_process);
		cpu_timer_setexpires(ctmr, 0);
	} else if (!timer->it_interval) {
		posix_timer_event(timer, 0);
		cpu_timer_setexpires(ctmr, 0);
	} else if (posix_timer_event(timer, ++timer->it_requeue_pending)) {
		/* Ignored: no dequeue will re-arm it, so do it now. */
		posix_cpu_timer_rearm(timer);
		++timer->it_requeue_pending;
	}
}

/* Moves the due timers of one queue to the firing list and answers the
 * queue's next expiry. */
u64 collect_timerqueue(struct timerqueue_head *head, struct list_head *firing, u64 now)
{
	struct timerqueue_node *next;
	int i = 0;
	while ((next = timerqueue_getnext(head))) {
		struct cpu_timer *ctmr = container_of(next, struct cpu_timer, node);
		u64 expires = cpu_timer_getexpires(ctmr);
		if (++i == MAX_COLLECTED || now < expires)
			return expires;
		ctmr->firing = 1;
		cpu_timer_dequeue(ctmr);
		list_add_tail(&ctmr->elist, firing);
	}
	return NEVER;
}

void collect_posix_cputimers(struct posix_cputimers *pct, const u64 *samples, struct list_head *firing)
{
	for (int i = 0; i < CPUCLOCK_MAX; i++)
		pct->bases[i].nextevt = collect_timerqueue(&pct->bases[i].tqhead, firing, samples[i]);
}

bool check_rlimit(u64 time, u64 limit, int signo, bool rt, bool hard)
{
	if (time < limit)
		return false;
	if (print_fatal_signals)
		pr_info("%s Watchdog Timeout (%s): %s[%d]\n", rt ? "RT" : "CPU", hard ? "hard" : "soft", current->comm,
			current->pid);
	__group_send_sig_info(signo, SEND_SIG_PRIV, current);
	return true;
}

inline u64 task_rlimit_max(const struct task_struct *t, unsigned int limit)
{
	return READ_ONCE(t->signal->rlim[limit].rlim_max);
}

void check_thread_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct posix_cputimers *pct = &tsk->posix_cputimers;
	if (expiry_cache_is_inactive(pct))
		return;
	u64 samples[CPUCLOCK_MAX];
	task_sample_cputime(tsk, samples);
	collect_posix_cputimers(pct, samples, firing);

	/* The real-time limit counts the ticks run since the last sleep. */
	u64 soft = task_rlimit(tsk, RLIMIT_RTTIME);
	if (soft != RLIM64_INFINITY) {
		u64 rttime = (u64)tsk->rt.timeout * (USEC_PER_SEC / HZ);
		u64 hard = task_rlimit_max(tsk, RLIMIT_RTTIME);
		if (hard != RLIM64_INFINITY && check_rlimit(rttime, hard, SIGKILL, true, true))
			return;
		if (check_rlimit(rttime, soft, SIGXCPU, true, false))
			tsk->signal->rlim[RLIMIT_RTTIME].rlim_cur = soft + USEC_PER_SEC;
	}
}

void check_cpu_itimer(struct task_struct *tsk, decltype(&tsk->signal->it[0]) it, u64 *expires, u64 cur_time,
		      int signo)
{
	if (!it->expires)
		return;
	if (cur_time >= it->expires) {
		it->expires = it->incr ? it->expires + it->incr : 0;
		__group_send_sig_info(signo, SEND_SIG_PRIV, tsk);
	}
	if (it->expires && it->expires < *expires)
		*expires = it->expires;
}

void check_process_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct signal_group *sig = tsk->signal;
	struct posix_cputimers *pct = &sig->posix_cputimers;
	/* Another thread handling the group's expiry, or nothing to do. */
	if (!READ_ONCE(pct->timers_active) || pct->expiry_active)
		return;
	pct->expiry_active = 1;
	u64 samples[CPUCLOCK_MAX];
	proc_sample_cputime_atomic(&sig->group_cputime, samples);
	collect_posix_cputimers(pct, samples, firing);

	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_PROF], &pct->bases[CPUCLOCK_PROF].nextevt, samples[CPUCLOCK_PROF],
			 SIGPROF);
	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_VIRT], &pct->bases[CPUCLOCK_VIRT].nextevt, samples[CPUCLOCK_VIRT],
			 SIGVTALRM);

	u64 soft = task_rlimit(tsk, RLIMIT_CPU);
	if (soft != RLIM64_INFINITY) {
		u64 hard = task_rlimit_max(tsk, RLIMIT_CPU);
		u64 ptime = samples[CPUCLOCK_PROF];
		u64 softns = secs_to_ns_sat(soft);
		/* Killed: the group's expiry is never looked at again. */
		if (hard != RLIM64_INFINITY && check_rlimit(ptime, secs_to_ns_sat(hard), SIGKILL, false, true))
			return;
		/* Once per further second of CPU time. */
		if (check_rlimit(ptime, softns, SIGXCPU, false, false)) {
			sig->rlim[RLIMIT_CPU].rlim_cur = soft + 1;
			softns += NSEC_PER_SEC;
		}
		if (softns < pct->bases[CPUCLOCK_PROF].nextevt)
			pct->bases[CPUCLOCK_PROF].nextevt = softns;
	}
	if (expiry_cache_is_inactive(pct))
		WRITE_ONCE(pct->timers_active, 0U);
	pct->expiry_active = 0;
}

inline bool task_cputimers_expired(const u64 *samples, const struct posix_cputimers *pct)
{
	for (int i = 0; i < CPUCLOCK_MAX; i++)
		if (samples[i] >= READ_ONCE(pct->bases[i].nextevt))
			return true;
	return false;
}

/* Whether anything of the running task or its group is due: no lock, at
 * most six comparisons. */
bool fastpath_timer_check(struct task_struct *tsk)
{
	struct posix_cputimers *pct = &tsk->posix_cputimers;
	u64 samples[CPUCLOCK_MAX];
	if (!expiry_cache_is_inactive(pct)) {
		task_sample_cputime(tsk, samples);
		if (task_cputimers_expired(samples, pct))
			return true;
	}
	struct signal_group *sig = tsk->signal;
	pct = &sig->posix_cputimers;
	/* A stale flag only moves the handling to a later tick. */
	if (READ_ONCE(pct->timers_active) && !READ_ONCE(pct->expiry_active)) {
		proc_sample_cputime_atomic(&sig->group_cputime, samples);
		if (task_cputimers_expired(samples, pct))
			return true;
	}
	return false;
}

void handle_posix_cpu_timers(struct task_struct *tsk)
{
	LIST_HEAD(firing);
	unsigned long flags;
	if (!__lock_task_sighand(tsk, &flags))
		return;
	check_thread_timers(tsk, &firing);
	check_process_timers(tsk, &firing);
	unlock_task_sighand(tsk, &flags);

	/* Each timer under its own lock; a timer_settime in between marked
	 * it -1 and it does not fire. */
	struct cpu_timer *ctmr, *next;
	list_for_each_entry_safe(ctmr, next, &firing, elist) {
		struct k_itimer *timer = container_of(ctmr, struct k_itimer, it.cpu);
		spin_lock(&timer->it_lock);
		list_del_init(&ctmr->elist);
		int cpu_firing = ctmr->firing;
		ctmr->firing = 0;
		if (likely(cpu_firing >= 0))
			cpu_timer_fire(timer);
		spin_unlock(&timer->it_lock);
	}
}

/* ---- the clock and timer slots ------------------------------------------------- */

int posix_cpu_clock_getres(const clockid_t which_clock, struct timespec64 *tp)
{
	int error = validate_clock_permissions(which_clock);
	if (!error) {
		tp->tv_sec = 0;
		tp->tv_nsec = (NSEC_PER_SEC + HZ - 1) / HZ;
		if (cpuclock_which(which_clock) == CPUCLOCK_SCHED)
			tp->tv_nsec = 1;
	}
	return error;
}

int posix_cpu_clock_set(const clockid_t which_clock, const struct timespec64 *)
{
	int error = validate_clock_permissions(which_clock);
	/* A CPU clock is never set. */
	return error ? error : -EPERM;
}

int posix_cpu_clock_get(const clockid_t which_clock, struct timespec64 *tp)
{
	const unsigned int clkid = cpuclock_which(which_clock);
	rcu_read_lock();
	struct task_struct *tsk = pid_task(pid_for_clock(which_clock, true), clock_pid_type(which_clock));
	if (!tsk) {
		rcu_read_unlock();
		return -EINVAL;
	}
	u64 t = cpuclock_perthread(which_clock) ? cpu_clock_sample(clkid, tsk) : cpu_clock_sample_group(clkid, tsk, false);
	rcu_read_unlock();
	*tp = ns_to_timespec64((s64)t);
	return 0;
}

int posix_cpu_timer_create(struct k_itimer *new_timer)
{
	rcu_read_lock();
	struct pid *pid = pid_for_clock(new_timer->it_clock, false);
	if (!pid) {
		rcu_read_unlock();
		return -EINVAL;
	}
	new_timer->clock_kind = &clock_posix_cpu;
	timerqueue_init(&new_timer->it.cpu.node);
	new_timer->it.cpu.head = nullptr;
	INIT_LIST_HEAD(&new_timer->it.cpu.elist);
	new_timer->it.cpu.pid = get_pid(pid);
	rcu_read_unlock();
	return 0;
}

int posix_cpu_timer_del(struct k_itimer *timer)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	int ret = 0;
	rcu_read_lock();
	struct task_struct *p = cpu_timer_task_rcu(timer);
	if (p) {
		unsigned long flags;
		if (unlikely(!__lock_task_sighand(p, &flags))) {
			/* Being reaped: the release emptied its queues. */
			WARN_ON_ONCE(ctmr->head || timerqueue_node_queued(&ctmr->node));
		} else {
			if (timer->it.cpu.firing)
				ret = TIMER_RETRY;
			else
				disarm_timer(timer, p);
			unlock_task_sighand(p, &flags);
		}
	}
	rcu_read_unlock();
	if (!ret) {
		put_pid(ctmr->pid);
		ctmr->pid = nullptr;
	}
	return ret;
}

int posix_cpu_timer_set(struct k_itimer *timer, int timer_flags, struct itimerspec64 *new_setting,
			struct itimerspec64 *old)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	int ret = 0;
	rcu_read_lock();
	struct task_struct *p = cpu_timer_task_rcu(timer);
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	u64 new_expires = (u64)timespec_to_ktime_sat(new_setting->it_value.tv_sec, new_setting->it_value.tv_nsec);
	unsigned long flags;
	if (unlikely(!__lock_task_sighand(p, &flags))) {
		/* Exiting. */
		rcu_read_unlock();
		return -ESRCH;
	}
	ktime_t old_incr = timer->it_interval;
	u64 old_expires = cpu_timer_getexpires(ctmr);
	if (unlikely(ctmr->firing)) {
		/* The expiry pass holds it: it must not fire, and the caller
		 * tries again once the pass is done. */
		ctmr->firing = -1;
		ret = TIMER_RETRY;
	} else {
		cpu_timer_dequeue(ctmr);
	}
	u64 now = cpu_timer_sample(timer, p, true);
	if (old) {
		if (old_expires == 0) {
			old->it_value.tv_sec = 0;
			old->it_value.tv_nsec = 0;
		} else {
			u64 exp = bump_cpu_timer(timer, now);
			if (now < exp) {
				old->it_value = ns_to_timespec64((s64)(exp - now));
			} else {
				old->it_value.tv_sec = 0;
				old->it_value.tv_nsec = 1;
			}
		}
	}
	if (unlikely(ret)) {
		unlock_task_sighand(p, &flags);
		goto out;
	}
	if (new_expires != 0 && !(timer_flags & TIMER_ABSTIME))
		new_expires = new_expires > NEVER - now ? NEVER >> 1 : new_expires + now;
	cpu_timer_setexpires(ctmr, new_expires);
	if (new_expires != 0 && now < new_expires)
		arm_timer(timer, p);
	unlock_task_sighand(p, &flags);

	timer->it_interval = timespec_to_ktime_sat(new_setting->it_interval.tv_sec, new_setting->it_interval.tv_nsec);
	timer->it_requeue_pending = (timer->it_requeue_pending + 2) & ~1;
	timer->it_overrun_last = 0;
	timer->it_overrun = -1;

	if (now >= new_expires) {
		/* Already due: fire now, whether or not the target ever runs
		 * again. */
		if (new_expires != 0)
			cpu_timer_fire(timer);
		if (__lock_task_sighand(p, &flags)) {
			if (!cpu_timer_queued(ctmr))
				trigger_base_recalc_expires(timer, p);
			unlock_task_sighand(p, &flags);
		}
	}
out:
	rcu_read_unlock();
	if (old)
		old->it_interval = ns_to_timespec64(old_incr);
	return ret;
}

void posix_cpu_timer_get(struct k_itimer *timer, struct itimerspec64 *itp)
{
	rcu_read_lock();
	struct task_struct *p = cpu_timer_task_rcu(timer);
	if (p) {
		itp->it_interval = ns_to_timespec64(timer->it_interval);
		u64 expires = cpu_timer_getexpires(&timer->it.cpu);
		if (expires) {
			u64 now = cpu_timer_sample(timer, p, false);
			if (now < expires) {
				itp->it_value = ns_to_timespec64((s64)(expires - now));
			} else {
				/* Due, its signal not yet delivered. */
				itp->it_value.tv_sec = 0;
				itp->it_value.tv_nsec = 1;
			}
		}
	}
	rcu_read_unlock();
}

void posix_cpu_timer_rearm(struct k_itimer *timer)
{
	rcu_read_lock();
	struct task_struct *p = cpu_timer_task_rcu(timer);
	unsigned long flags;
	if (p && __lock_task_sighand(p, &flags)) {
		u64 now = cpu_timer_sample(timer, p, true);
		bump_cpu_timer(timer, now);
		arm_timer(timer, p);
		unlock_task_sighand(p, &flags);
	}
	rcu_read_unlock();
}

void posix_cpu_timer_wait_running(struct k_itimer *timer)
{
	/* The expiry pass clears the mark under the timer's lock. */
	while (READ_ONCE(timer->it.cpu.firing))
		cpu_relax();
}

/* ---- sleeping ----------------------------------------------------------------- */

long posix_cpu_nsleep_restart(struct restart_block *restart_block);

int do_cpu_nanosleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	struct k_itimer timer;
	memset(&timer, 0, sizeof(timer));
	spin_lock_init(&timer.it_lock);
	timer.it_clock = which_clock;
	timer.it_overrun = -1;
	int error = posix_cpu_timer_create(&timer);
	if (error)
		return error;
	timer.it.cpu.it_process = current;

	struct itimerspec64 it;
	memset(&it, 0, sizeof(it));
	it.it_value = *rqtp;
	spin_lock_irq(&timer.it_lock);
	error = posix_cpu_timer_set(&timer, flags, &it, nullptr);
	if (error) {
		spin_unlock_irq(&timer.it_lock);
		put_pid(timer.it.cpu.pid);
		return error;
	}
	while (!signal_pending(current)) {
		if (cpu_timer_getexpires(&timer.it.cpu) == 0) {
			/* It fired. */
			posix_cpu_timer_del(&timer);
			spin_unlock_irq(&timer.it_lock);
			return 0;
		}
		__set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock_irq(&timer.it_lock);
		schedule();
		spin_lock_irq(&timer.it_lock);
	}

	/* Interrupted: stop the timer, capturing what was left. */
	u64 expires = cpu_timer_getexpires(&timer.it.cpu);
	struct itimerspec64 zero_it;
	memset(&zero_it, 0, sizeof(zero_it));
	error = posix_cpu_timer_set(&timer, 0, &zero_it, &it);
	if (!error)
		error = posix_cpu_timer_del(&timer);
	spin_unlock_irq(&timer.it_lock);
	while (error == TIMER_RETRY) {
		spin_lock_irq(&timer.it_lock);
		error = posix_cpu_timer_del(&timer);
		spin_unlock_irq(&timer.it_lock);
	}
	if (it.it_value.tv_sec == 0 && it.it_value.tv_nsec == 0)
		return 0;
	struct restart_block *restart = &current->restart_block;
	restart->nanosleep.expires = expires;
	if (restart->nanosleep.type != TT_NONE)
		return nanosleep_copyout(restart, &it.it_value);
	return -ERESTART_RESTARTBLOCK;
}

int posix_cpu_nsleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	/* One's own thread clock stands still while one sleeps. */
	if (cpuclock_perthread(which_clock) &&
	    (cpuclock_pid(which_clock) == 0 || cpuclock_pid(which_clock) == task_pid_vnr(current)))
		return -EINVAL;
	int error = do_cpu_nanosleep(which_clock, flags, rqtp);
	if (error == -ERESTART_RESTARTBLOCK) {
		if (flags & TIMER_ABSTIME)
			return -ERESTARTNOHAND;
		struct restart_block *restart_block = &current->restart_block;
		restart_block->nanosleep.clockid = which_clock;
		restart_block->fn = posix_cpu_nsleep_restart;
	}
	return error;
}

long posix_cpu_nsleep_restart(struct restart_block *restart_block)
{
	clockid_t which_clock = restart_block->nanosleep.clockid;
	struct timespec64 t = ns_to_timespec64((s64)restart_block->nanosleep.expires);
	return do_cpu_nanosleep(which_clock, TIMER_ABSTIME, &t);
}

/* ---- clock ids 2 and 3 ----------------------------------------------------------- */

int process_cpu_clock_getres(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_getres(PROCESS_CLOCK, tp);
}
int process_cpu_clock_get(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_get(PROCESS_CLOCK, tp);
}
int process_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = PROCESS_CLOCK;
	return posix_cpu_timer_create(timer);
}
int process_cpu_nsleep(const clockid_t, int flags, const struct timespec64 *rqtp)
{
	return posix_cpu_nsleep(PROCESS_CLOCK, flags, rqtp);
}
int thread_cpu_clock_getres(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_getres(THREAD_CLOCK, tp);
}
int thread_cpu_clock_get(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_get(THREAD_CLOCK, tp);
}
int thread_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = THREAD_CLOCK;
	return posix_cpu_timer_create(timer);
}

} // namespace

const struct posix_clock_kind clock_posix_cpu = {
	.clock_getres = posix_cpu_clock_getres,
	.clock_set = posix_cpu_clock_set,
	.clock_get_timespec = posix_cpu_clock_get,
	.timer_create = posix_cpu_timer_create,
	.nsleep = posix_cpu_nsleep,
	.timer_set = posix_cpu_timer_set,
	.timer_del = posix_cpu_timer_del,
	.timer_get = posix_cpu_timer_get,
	.timer_rearm = posix_cpu_timer_rearm,
	.timer_wait_running = posix_cpu_timer_wait_running,
};

const struct posix_clock_kind clock_process = {
	.clock_getres = process_cpu_clock_getres,
	.clock_get_timespec = process_cpu_clock_get,
	.timer_create = process_cpu_timer_create,
	.nsleep = process_cpu_nsleep,
};

const struct posix_clock_kind clock_thread = {
	.clock_getres = thread_cpu_clock_getres,
	.clock_get_timespec = thread_cpu_clock_get,
	.timer_create = thread_cpu_timer_create,
};

/* ---- the kernel's interfaces ---------------------------------------------------- */

void run_posix_cpu_timers(void)
{
	struct task_struct *tsk = current;
	if (!fastpath_timer_check(tsk))
		return;
	handle_posix_cpu_timers(tsk);
}

void thread_group_sample_cputime(struct task_struct *tsk, u64 *samples)
{
	struct signal_group *sig = tsk->signal;
	WARN_ON_ONCE(!READ_ONCE(sig->posix_cputimers.timers_active));
	proc_sample_cputime_atomic(&sig->group_cputime, samples);
}

/* The CPU interval timers' side: *newval becomes an absolute expiry and
 * *oldval (when given) a remaining time; the sighand lock is held. */
void set_process_cpu_timer(struct task_struct *tsk, unsigned int clkid, u64 *newval, u64 *oldval)
{
	if (WARN_ON_ONCE(clkid >= CPUCLOCK_SCHED))
		return;
	u64 *nextevt = &tsk->signal->posix_cputimers.bases[clkid].nextevt;
	u64 now = cpu_clock_sample_group(clkid, tsk, true);
	if (oldval) {
		if (*oldval) {
			if (*oldval <= now)
				*oldval = TICK_NSEC;
			else
				*oldval -= now;
		}
		if (*newval)
			*newval += now;
	}
	if (*newval < *nextevt)
		*nextevt = *newval;
}

int update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new)
{
	u64 nsecs = secs_to_ns_sat(rlim_new);
	unsigned long flags;
	if (!__lock_task_sighand(task, &flags))
		return -ESRCH;
	set_process_cpu_timer(task, CPUCLOCK_PROF, &nsecs, nullptr);
	unlock_task_sighand(task, &flags);
	return 0;
}

void posix_cpu_timers_exit(struct task_struct *tsk)
{
	cleanup_timers(&tsk->posix_cputimers);
}

void posix_cpu_timers_exit_group(struct task_struct *tsk)
{
	cleanup_timers(&tsk->signal->posix_cputimers);
}
