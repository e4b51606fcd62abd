// SPDX-License-Identifier: GPL-2.0
/* Signals: queue entries and their per-user limit, generation-time
 * filtering, the choice of the thread to wake, the group-exit shortcut,
 * the permission check, the senders and the forced signals; then delivery
 * (the dequeue order and get_signal), group stop, the traps of a traced
 * thread, the reports to the parent and the exit-time hand-over of shared
 * signals. */
#include <vemar/signal.h>
#include <vemar/errno.h>
#include <vemar/slab.h>
#include <vemar/gfp.h>
#include <vemar/printk.h>
#include <vemar/ratelimit.h>
#include <vemar/bug.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>
#include <vemar/rwlock.h>
#include <vemar/cred.h>
#include <vemar/uidgid.h>
#include <vemar/user_namespace.h>
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/capability.h>
#include <vemar/security.h>
#include <vemar/task_work.h>
#include <vemar/jiffies.h>
#include <vemar/wait.h>
#include <vemar/init.h>
#include <vemar/err.h>

struct kmem_cache *sigqueue_cachep;
int print_fatal_signals;

/* Later subsystems' parts of these paths; each weak form is how the system
 * behaves without that subsystem. */
__BEGIN_DECLS
/* POSIX timers re-arm a periodic timer when its signal is taken, and the
 * real interval timer when its SIGALRM is; without them no entry asks for
 * it. */
void posixtimer_rearm(struct ksiginfo *info) __weak;
void itimer_real_rearm(struct signal_group *sig) __weak;
__END_DECLS

namespace {

enum class handler_mode { current_handler, default_handler, exit_handler };

/* Results of one send, as the generation event reports them. */
enum send_result { delivered = 0, ignored = 1, already_pending = 2, overflow_fail = 3, lose_info = 4 };

inline void *sig_handler(struct task_struct *t, int sig)
{
	return t->sighand->action[sig - 1].handler;
}

inline bool sig_handler_ignored(void *handler, int sig)
{
	return handler == SIG_IGN_HANDLER || (handler == SIG_DFL_HANDLER && sig_kernel_ignore(sig));
}

bool sig_task_ignored(struct task_struct *t, int sig, bool force)
{
	void *handler = sig_handler(t, sig);
	/* The global init never gets SIGKILL or SIGSTOP it did not ask for. */
	if (is_global_init(t) && sig_kernel_only(sig))
		return true;
	if ((t->signal->flags & SIGNAL_UNKILLABLE) && handler == SIG_DFL_HANDLER &&
	    !(force && sig_kernel_only(sig)))
		return true;
	if ((t->flags & PF_KTHREAD) && handler == SIG_KTHREAD_KERNEL_HANDLER && !force)
		return true;
	return sig_handler_ignored(handler, sig);
}

bool sig_ignored(struct task_struct *t, int sig, bool force)
{
	/* A blocked signal stays queued: the handler may change meanwhile. */
	if (sigismember(&t->blocked, sig) || sigismember(&t->real_blocked, sig))
		return false;
	/* A tracer sees every signal but SIGKILL. */
	if (t->ptrace && sig != SIGKILL)
		return false;
	return sig_task_ignored(t, sig, force);
}

inline bool sig_fatal(struct task_struct *t, int sig)
{
	return sig_fatal_default(sig) && sig_handler(t, sig) == SIG_DFL_HANDLER;
}

inline bool has_pending_signals(const u64 *signal, const u64 *blocked)
{
	return (*signal & ~*blocked) != 0;
}

inline bool legacy_queue(struct pending_set *signals, int sig)
{
	return sig < SIGRTMIN && sigismember(&signals->signal, sig);
}

inline bool si_fromuser(const struct ksiginfo *info)
{
	return info == SEND_SIG_NOINFO || (!is_si_special(info) && SI_FROMUSER(info));
}

inline struct ksiginfo *si_special(int priv)
{
	return priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO;
}

inline bool task_curr(const struct task_struct *p)
{
	return READ_ONCE(p->on_cpu);
}

void print_dropped_signal(int sig)
{
	static DEFINE_RATELIMIT_STATE(ratelimit_state, 5 * HZ, 10);
	if (!print_fatal_signals)
		return;
	if (!__ratelimit(&ratelimit_state))
		return;
	pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm, current->pid, sig);
}

/* The thread of a group that should take a group-wide signal. */
bool wants_signal(int sig, struct task_struct *p)
{
	if (sigismember(&p->blocked, sig))
		return false;
	if (p->flags & PF_EXITING)
		return false;
	if (sig == SIGKILL)
		return true;
	if (task_is_stopped_or_traced(p))
		return false;
	return task_curr(p) || !task_sigpending(p);
}

void complete_signal(int sig, struct task_struct *p, enum pid_type type)
{
	struct signal_group *signal = p->signal;
	struct task_struct *t;

	if (wants_signal(sig, p)) {
		t = p;
	} else if (type == PIDTYPE_PID || thread_group_empty(p)) {
		/* Only p can take it; it stays pending until p can. */
		return;
	} else {
		t = signal->curr_target;
		while (!wants_signal(sig, t)) {
			t = next_thread(t);
			if (t == signal->curr_target)
				return;
		}
		signal->curr_target = t;
	}

	/* A fatal signal nobody handles ends the group now, without waking
	 * every thread only for it to find out. */
	if (sig_fatal(p, sig) && !signal_group_exit(signal) && !sigismember(&t->real_blocked, sig) &&
	    (sig == SIGKILL || !p->ptrace) && !sig_kernel_coredump(sig)) {
		signal->flags = SIGNAL_GROUP_EXIT;
		signal->group_exit_code = sig;
		signal->group_stop_count = 0;
		t = p;
		do {
			task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
			sigaddset(&t->pending.signal, SIGKILL);
			signal_wake_up(t, true);
			t = next_thread(t);
		} while (t != p);
		return;
	}
	signal_wake_up(t, sig == SIGKILL);
}

void signalfd_notify(struct task_struct *t, int)
{
	if (waitqueue_active(&t->sighand->signalfd_wqh))
		wake_up(&t->sighand->signalfd_wqh);
}

/* Queue sig on t (siglock held).  force: the sender may override the
 * default-action protections of an unkillable group. */
int __send_signal_locked(int sig, struct ksiginfo *info, struct task_struct *t, enum pid_type type, bool force)
{
	struct pending_set *pending;
	struct sigqueue *q;
	int override_rlimit;
	int ret = 0;

	if (!prepare_signal(sig, t, force))
		return ret;
	pending = type != PIDTYPE_PID ? &t->signal->shared_pending : &t->pending;
	/* A legacy signal is pending at most once. */
	if (legacy_queue(pending, sig))
		return ret;
	/* SIGKILL and signals to kernel threads carry no information. */
	if (sig == SIGKILL || (t->flags & PF_KTHREAD))
		goto out_set;

	if (sig < SIGRTMIN)
		override_rlimit = is_si_special(info) || info->si_code >= 0;
	else
		override_rlimit = 0;
	q = __sigqueue_alloc(sig, t, GFP_ATOMIC, override_rlimit, 0);
	if (q) {
		list_add_tail(&q->list, &pending->list);
		if (info == SEND_SIG_NOINFO) {
			clear_siginfo(&q->info);
			q->info.si_signo = sig;
			q->info.si_errno = 0;
			q->info.si_code = SI_USER;
			q->info.si_pid = task_tgid_nr_ns(current, task_active_pid_ns(t));
			rcu_read_lock();
			q->info.si_uid = from_kuid_munged(task_cred_xxx(t, user_ns), current_uid());
			rcu_read_unlock();
		} else if (info == SEND_SIG_PRIV) {
			clear_siginfo(&q->info);
			q->info.si_signo = sig;
			q->info.si_errno = 0;
			q->info.si_code = SI_KERNEL;
		} else {
			copy_siginfo(&q->info, info);
		}
	} else if (!is_si_special(info) && sig >= SIGRTMIN && info->si_code != SI_USER) {
		/* A queued real-time signal must not lose its value silently. */
		return -EAGAIN;
	}
	/* Otherwise the signal goes without its information. */

out_set:
	signalfd_notify(t, sig);
	sigaddset(&pending->signal, sig);
	/* Signals to a process group or session reach the children forked
	 * while they are sent. */
	if (type > PIDTYPE_TGID) {
		struct fork_signal_record *delayed;
		list_for_each_entry(delayed, &t->signal->multiprocess, node) {
			if (sig == SIGCONT)
				delayed->signal &= ~SIG_KERNEL_STOP_MASK;
			else if (sig_kernel_stop(sig))
				sigdelset(&delayed->signal, SIGCONT);
			sigaddset(&delayed->signal, sig);
		}
	}
	complete_signal(sig, t, type);
	return ret;
}

/* Kill, child and real-time records carry the sender's pid and uid. */
bool has_si_pid_and_uid(struct ksiginfo *info)
{
	switch (siginfo_layout(info->si_signo, info->si_code)) {
	case SIL_KILL:
	case SIL_CHLD:
	case SIL_RT:
		return true;
	default:
		return false;
	}
}

int send_signal_locked(int sig, struct ksiginfo *info, struct task_struct *t, enum pid_type type)
{
	bool force = false;

	if (info == SEND_SIG_NOINFO) {
		/* From an ancestor pid namespace. */
		force = !task_pid_nr_ns(current, task_active_pid_ns(t));
	} else if (info == SEND_SIG_PRIV) {
		force = true;
	} else if (has_si_pid_and_uid(info)) {
		rcu_read_lock();
		struct user_namespace *t_user_ns = task_cred_xxx(t, user_ns);
		if (current_user_ns() != t_user_ns) {
			kuid_t uid = make_kuid(current_user_ns(), info->si_uid);
			info->si_uid = from_kuid_munged(t_user_ns, uid);
		}
		rcu_read_unlock();
		force = info->si_code == SI_KERNEL;
		if (!task_pid_nr_ns(current, task_active_pid_ns(t))) {
			info->si_pid = 0;
			force = true;
		}
	}
	return __send_signal_locked(sig, info, t, type, force);
}

inline struct sighand *lock_task_sighand(struct task_struct *t, unsigned long *flags)
{
	return __lock_task_sighand(t, flags);
}

bool kill_ok_by_cred(struct task_struct *t)
{
	const struct cred *cred = current_cred();
	const struct cred *tcred = __task_cred(t);
	return uid_eq(cred->euid, tcred->suid) || uid_eq(cred->euid, tcred->uid) || uid_eq(cred->uid, tcred->suid) ||
	       uid_eq(cred->uid, tcred->uid) || ns_capable(tcred->user_ns, CAP_KILL);
}

int force_sig_info_to_task(struct ksiginfo *info, struct task_struct *t, handler_mode mode)
{
	unsigned long flags;
	int sig = info->si_signo;

	spin_lock_irqsave(&t->sighand->siglock, flags);
	struct sig_action *action = &t->sighand->action[sig - 1];
	bool ignored = action->handler == SIG_IGN_HANDLER;
	bool blocked = sigismember(&t->blocked, sig);
	if (blocked || ignored || mode != handler_mode::current_handler) {
		action->handler = SIG_DFL_HANDLER;
		if (mode == handler_mode::exit_handler)
			action->flags |= SA_IMMUTABLE;
		if (blocked) {
			sigdelset(&t->blocked, sig);
			recalc_sigpending_and_wake(t);
		}
	}
	/* Even the init of a namespace dies of a fault it cannot handle. */
	if (action->handler == SIG_DFL_HANDLER && (!t->ptrace || mode == handler_mode::exit_handler))
		t->signal->flags &= ~SIGNAL_UNKILLABLE;
	int ret = send_signal_locked(sig, info, t, PIDTYPE_PID);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
	return ret;
}

void kernel_info(struct ksiginfo *info, int sig)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_errno = 0;
	info->si_code = SI_KERNEL;
	info->si_pid = 0;
	info->si_uid = 0;
}

void fault_info(struct ksiginfo *info, int sig, int code, void __user *addr)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_errno = 0;
	info->si_code = code;
	info->si_addr = addr;
}

} // namespace

/* ---- queue entries ------------------------------------------------------- */

struct sigqueue *__sigqueue_alloc(int sig, struct task_struct *t, gfp_t gfp_flags, int override_rlimit,
				  int sigqueue_flags)
{
	struct sigqueue *q = nullptr;
	struct ucounts *ucounts;
	long sigpending;

	rcu_read_lock();
	ucounts = task_ucounts(t);
	sigpending = inc_rlimit_get_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING);
	rcu_read_unlock();
	if (!sigpending)
		return nullptr;
	if (override_rlimit || (u64)sigpending <= task_rlimit(t, RLIMIT_SIGPENDING))
		q = static_cast<struct sigqueue *>(kmem_cache_alloc(sigqueue_cachep, gfp_flags));
	else
		print_dropped_signal(sig);
	if (!q) {
		dec_rlimit_put_ucounts(ucounts, UCOUNT_RLIMIT_SIGPENDING);
		return nullptr;
	}
	INIT_LIST_HEAD(&q->list);
	q->flags = sigqueue_flags;
	q->ucounts = ucounts;
	return q;
}

void __sigqueue_free(struct sigqueue *q)
{
	if (q->flags & SIGQUEUE_PREALLOC)
		return;
	if (q->ucounts) {
		dec_rlimit_put_ucounts(q->ucounts, UCOUNT_RLIMIT_SIGPENDING);
		q->ucounts = nullptr;
	}
	kmem_cache_free(sigqueue_cachep, q);
}

struct sigqueue *sigqueue_alloc(void)
{
	return __sigqueue_alloc(-1, current, GFP_KERNEL, 0, SIGQUEUE_PREALLOC);
}

void sigqueue_free(struct sigqueue *q)
{
	unsigned long flags;
	spinlock_t *lock = &current->sighand->siglock;

	if (WARN_ON(!(q->flags & SIGQUEUE_PREALLOC)))
		return;
	spin_lock_irqsave(lock, flags);
	q->flags &= ~SIGQUEUE_PREALLOC;
	/* Still queued: the dequeue frees it. */
	bool queued = !list_empty(&q->list);
	spin_unlock_irqrestore(lock, flags);
	if (!queued)
		__sigqueue_free(q);
}

int send_sigqueue(struct sigqueue *q, struct pid *pid, int type)
{
	int sig = q->info.si_signo;
	struct task_struct *t;
	unsigned long flags;
	int ret = -1;

	if (WARN_ON(!(q->flags & SIGQUEUE_PREALLOC)))
		return -1;
	rcu_read_lock();
	t = pid_task(pid, (enum pid_type)type);
	if (!t || !lock_task_sighand(t, &flags))
		goto ret;
	ret = 1;
	if (!prepare_signal(sig, t, false))
		goto out;
	ret = 0;
	if (unlikely(!list_empty(&q->list))) {
		/* The last expiry is not taken yet: count an overrun. */
		WARN_ON(q->info.si_code != SI_TIMER);
		q->info.si_overrun++;
		goto out;
	}
	q->info.si_overrun = 0;
	signalfd_notify(t, sig);
	{
		struct pending_set *pending = type != PIDTYPE_PID ? &t->signal->shared_pending : &t->pending;
		list_add_tail(&q->list, &pending->list);
		sigaddset(&pending->signal, sig);
	}
	complete_signal(sig, t, (enum pid_type)type);
out:
	unlock_task_sighand(t, &flags);
ret:
	rcu_read_unlock();
	return ret;
}

void flush_sigqueue(struct pending_set *queue)
{
	queue->signal = 0;
	while (!list_empty(&queue->list)) {
		struct sigqueue *q = list_first_entry(&queue->list, struct sigqueue, list);
		list_del_init(&q->list);
		__sigqueue_free(q);
	}
}

void flush_sigqueue_mask(u64 *mask, struct pending_set *s)
{
	struct sigqueue *q, *n;
	u64 m = s->signal & *mask;

	if (!m)
		return;
	s->signal &= ~*mask;
	list_for_each_entry_safe(q, n, &s->list, list) {
		if (sigismember(mask, q->info.si_signo)) {
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
}

void flush_signals(struct task_struct *t)
{
	unsigned long flags;
	spin_lock_irqsave(&t->sighand->siglock, flags);
	clear_tsk_thread_flag(t, TIF_SIGPENDING);
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
}

namespace {

void __flush_itimer_signals(struct pending_set *pending)
{
	u64 signal = pending->signal, retain = 0;
	struct sigqueue *q, *n;

	list_for_each_entry_safe(q, n, &pending->list, list) {
		int sig = q->info.si_signo;
		if (likely(q->info.si_code != SI_TIMER)) {
			sigaddset(&retain, sig);
		} else {
			sigdelset(&signal, sig);
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	pending->signal = signal | retain;
}

} // namespace

void flush_itimer_signals(void)
{
	struct task_struct *tsk = current;
	unsigned long flags;
	spin_lock_irqsave(&tsk->sighand->siglock, flags);
	__flush_itimer_signals(&tsk->pending);
	__flush_itimer_signals(&tsk->signal->shared_pending);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);
}

void ignore_signals(struct task_struct *t)
{
	for (auto &ka : t->sighand->action)
		ka.handler = SIG_IGN_HANDLER;
	flush_signals(t);
}

bool unhandled_signal(struct task_struct *tsk, int sig)
{
	void *handler = tsk->sighand->action[sig - 1].handler;
	if (is_global_init(tsk))
		return true;
	if (handler != SIG_IGN_HANDLER && handler != SIG_DFL_HANDLER)
		return false;
	return !tsk->ptrace;
}

/* ---- the pending flag and job-control requests ------------------------- */

bool recalc_sigpending_tsk(struct task_struct *t)
{
	if ((t->jobctl & (JOBCTL_PENDING_MASK | JOBCTL_TRAP_FREEZE)) ||
	    has_pending_signals(&t->pending.signal, &t->blocked) ||
	    has_pending_signals(&t->signal->shared_pending.signal, &t->blocked)) {
		set_tsk_thread_flag(t, TIF_SIGPENDING);
		return true;
	}
	return false;
}

void recalc_sigpending_and_wake(struct task_struct *t)
{
	if (recalc_sigpending_tsk(t))
		signal_wake_up(t, false);
}

void recalc_sigpending(void)
{
	if (!recalc_sigpending_tsk(current))
		clear_thread_flag(TIF_SIGPENDING);
}

void signal_wake_up_state(struct task_struct *t, unsigned int state)
{
	set_tsk_thread_flag(t, TIF_SIGPENDING);
	/* Not asleep: make it see the flag on its way to user mode. */
	if (!wake_up_state(t, state | TASK_INTERRUPTIBLE))
		kick_process(t);
}

bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	WARN_ON_ONCE(mask & ~(JOBCTL_STOP_SIGMASK | JOBCTL_STOP_DEQUEUED | JOBCTL_STOP_PENDING |
			      JOBCTL_STOP_CONSUME | JOBCTL_TRAP_STOP | JOBCTL_TRAP_NOTIFY | JOBCTL_TRAPPING));
	WARN_ON_ONCE((mask & JOBCTL_TRAPPING) && !(mask & JOBCTL_PENDING_MASK));
	if (unlikely(fatal_signal_pending(task) || (task->flags & PF_EXITING)))
		return false;
	if (mask & JOBCTL_STOP_SIGMASK)
		task->jobctl &= ~JOBCTL_STOP_SIGMASK;
	task->jobctl |= mask;
	return true;
}

void task_clear_jobctl_trapping(struct task_struct *task)
{
	if (unlikely(task->jobctl & JOBCTL_TRAPPING)) {
		task->jobctl &= ~JOBCTL_TRAPPING;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		wake_up_bit(&task->jobctl, 21);
	}
}

void task_clear_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	WARN_ON_ONCE(mask & ~JOBCTL_PENDING_MASK);
	if (mask & JOBCTL_STOP_PENDING)
		mask |= JOBCTL_STOP_CONSUME | JOBCTL_STOP_DEQUEUED;
	task->jobctl &= ~mask;
	if (!(task->jobctl & JOBCTL_PENDING_MASK))
		task_clear_jobctl_trapping(task);
}

namespace {

/* This thread's part in a group stop; true when it completed the stop. */
bool task_participate_group_stop(struct task_struct *task)
{
	struct signal_group *sig = task->signal;
	bool consume = task->jobctl & JOBCTL_STOP_CONSUME;

	WARN_ON_ONCE(!(task->jobctl & JOBCTL_STOP_PENDING));
	task_clear_jobctl_pending(task, JOBCTL_STOP_PENDING);
	if (!consume)
		return false;
	if (!WARN_ON_ONCE(sig->group_stop_count == 0))
		sig->group_stop_count--;
	/* The last one to stop marks the group stopped and reports it. */
	if (!sig->group_stop_count && !(sig->flags & SIGNAL_STOP_STOPPED)) {
		WARN_ON(sig->flags & SIGNAL_GROUP_EXIT);
		sig->flags = (sig->flags & ~SIGNAL_STOP_MASK) | SIGNAL_STOP_STOPPED;
		return true;
	}
	return false;
}

} // namespace

void task_join_group_stop(struct task_struct *task)
{
	unsigned long mask = current->jobctl & JOBCTL_STOP_SIGMASK;
	struct signal_group *sig = current->signal;

	if (sig->group_stop_count) {
		sig->group_stop_count++;
		mask |= JOBCTL_STOP_CONSUME;
	} else if (!(sig->flags & SIGNAL_STOP_STOPPED)) {
		return;
	}
	task_set_jobctl_pending(task, mask | JOBCTL_STOP_PENDING);
}

/* ---- generation-time filtering ------------------------------------------ */

bool prepare_signal(int sig, struct task_struct *p, bool force)
{
	struct signal_group *signal = p->signal;
	struct task_struct *t;
	u64 flush;

	if (signal->flags & (SIGNAL_GROUP_EXIT | SIGNAL_GROUP_COREDUMP)) {
		/* A core dump in progress takes only SIGKILL. */
		if (!(signal->flags & SIGNAL_GROUP_EXIT))
			return sig == SIGKILL;
	} else if (sig_kernel_stop(sig)) {
		/* A stop cancels a pending continue. */
		flush = sigmask(SIGCONT);
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t)
			flush_sigqueue_mask(&flush, &t->pending);
	} else if (sig == SIGCONT) {
		unsigned int why;
		/* A continue cancels pending stops and wakes the stopped. */
		flush = SIG_KERNEL_STOP_MASK;
		flush_sigqueue_mask(&flush, &signal->shared_pending);
		for_each_thread(p, t) {
			flush_sigqueue_mask(&flush, &t->pending);
			task_clear_jobctl_pending(t, JOBCTL_STOP_PENDING);
			if (likely(!(t->ptrace & PT_SEIZED)))
				wake_up_state(t, __TASK_STOPPED);
			else
				ptrace_trap_notify(t);
		}
		/* The parent hears of it from the first thread that runs. */
		why = 0;
		if (signal->flags & SIGNAL_STOP_STOPPED)
			why |= SIGNAL_CLD_CONTINUED;
		else if (signal->group_stop_count)
			why |= SIGNAL_CLD_STOPPED;
		if (why) {
			WARN_ON(signal->flags & (SIGNAL_GROUP_EXIT | SIGNAL_GROUP_COREDUMP));
			signal->flags = (signal->flags & ~SIGNAL_STOP_MASK) | why | SIGNAL_STOP_CONTINUED;
			signal->group_stop_count = 0;
			signal->group_exit_code = 0;
		}
	}
	return !sig_ignored(p, sig, force);
}

/* ---- sending -------------------------------------------------------------- */

struct sighand *__lock_task_sighand(struct task_struct *t, unsigned long *flags)
{
	struct sighand *sighand;

	rcu_read_lock();
	for (;;) {
		sighand = rcu_dereference(t->sighand);
		if (unlikely(!sighand))
			break;
		/* The table is type-stable under RCU; exec may swap it, so
		 * check it is still t's once locked. */
		spin_lock_irqsave(&sighand->siglock, *flags);
		if (likely(sighand == t->sighand))
			break;
		spin_unlock_irqrestore(&sighand->siglock, *flags);
	}
	rcu_read_unlock();
	return sighand;
}

void unlock_task_sighand(struct task_struct *t, unsigned long *flags)
{
	spin_unlock_irqrestore(&t->sighand->siglock, *flags);
}

int send_signal(int sig, struct ksiginfo *info, struct task_struct *t, int type)
{
	return send_signal_locked(sig, info, t, (enum pid_type)type);
}

int do_send_sig_info(int sig, struct ksiginfo *info, struct task_struct *p, int type)
{
	unsigned long flags;
	int ret = -ESRCH;

	if (lock_task_sighand(p, &flags)) {
		ret = send_signal_locked(sig, info, p, (enum pid_type)type);
		unlock_task_sighand(p, &flags);
	}
	return ret;
}

int check_kill_permission(int sig, struct ksiginfo *info, struct task_struct *t)
{
	if (!valid_signal(sig))
		return -EINVAL;
	if (!si_fromuser(info))
		return 0;
	if (!same_thread_group(current, t) && !kill_ok_by_cred(t)) {
		struct pid *sid;
		switch (sig) {
		case SIGCONT:
			sid = task_session(t);
			/* Job control within one's own session. */
			if (!sid || sid == task_session(current))
				break;
			[[fallthrough]];
		default:
			return -EPERM;
		}
	}
	return security_task_kill(t, info, sig, nullptr);
}

int group_send_sig_info(int sig, struct ksiginfo *info, struct task_struct *p, int type)
{
	int ret;
	rcu_read_lock();
	ret = check_kill_permission(sig, info, p);
	rcu_read_unlock();
	if (!ret && sig)
		ret = do_send_sig_info(sig, info, p, type);
	return ret;
}

int __group_send_sig_info(int sig, struct ksiginfo *info, struct task_struct *p)
{
	return send_signal_locked(sig, info, p, PIDTYPE_TGID);
}

int send_sig_info(int sig, struct ksiginfo *info, struct task_struct *p)
{
	if (!valid_signal(sig))
		return -EINVAL;
	return do_send_sig_info(sig, info, p, PIDTYPE_PID);
}

int send_sig(int sig, struct task_struct *p, int priv)
{
	return send_sig_info(sig, si_special(priv), p);
}

int __kill_pgrp_info(int sig, struct ksiginfo *info, struct pid *pgrp)
{
	struct task_struct *p;
	int retval = -ESRCH, success = 0;

	hlist_for_each_entry_rcu(p, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID]) {
		int err = group_send_sig_info(sig, info, p, PIDTYPE_PGID);
		success |= !err;
		retval = err;
	}
	return success ? 0 : retval;
}

int kill_pgrp(struct pid *pid, int sig, int priv)
{
	int ret;
	read_lock(&tasklist_lock);
	ret = __kill_pgrp_info(sig, si_special(priv), pid);
	read_unlock(&tasklist_lock);
	return ret;
}

int kill_pid_info(int sig, struct ksiginfo *info, struct pid *pid)
{
	for (;;) {
		int error = -ESRCH;
		rcu_read_lock();
		struct task_struct *p = pid_task(pid, PIDTYPE_PID);
		if (p)
			error = group_send_sig_info(sig, info, p, PIDTYPE_TGID);
		rcu_read_unlock();
		/* -ESRCH with a task: it was unhashed meanwhile; look again. */
		if (likely(!p || error != -ESRCH))
			return error;
	}
}

int kill_pid(struct pid *pid, int sig, int priv)
{
	return kill_pid_info(sig, si_special(priv), pid);
}

int kill_pid_usb_asyncio(int sig, int errno_value, void __user *addr, struct pid *pid, const struct cred *cred)
{
	struct ksiginfo info;
	struct task_struct *p;
	unsigned long flags;
	int ret = -EINVAL;

	if (!valid_signal(sig))
		return ret;
	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = errno_value;
	info.si_code = SI_ASYNCIO;
	info.si_addr = addr;

	rcu_read_lock();
	p = pid_task(pid, PIDTYPE_PID);
	if (!p) {
		ret = -ESRCH;
		goto out_unlock;
	}
	{
		const struct cred *pcred = __task_cred(p);
		if (!uid_eq(cred->euid, pcred->suid) && !uid_eq(cred->euid, pcred->uid) &&
		    !uid_eq(cred->uid, pcred->suid) && !uid_eq(cred->uid, pcred->uid)) {
			ret = -EPERM;
			goto out_unlock;
		}
	}
	ret = security_task_kill(p, &info, sig, cred);
	if (ret)
		goto out_unlock;
	if (sig) {
		if (lock_task_sighand(p, &flags)) {
			ret = __send_signal_locked(sig, &info, p, PIDTYPE_TGID, false);
			unlock_task_sighand(p, &flags);
		} else {
			ret = -ESRCH;
		}
	}
out_unlock:
	rcu_read_unlock();
	return ret;
}

/* ---- forced signals ---------------------------------------------------------- */

int force_sig_info(struct ksiginfo *info)
{
	return force_sig_info_to_task(info, current, handler_mode::current_handler);
}

int force_sig(int sig)
{
	struct ksiginfo info;
	kernel_info(&info, sig);
	return force_sig_info_to_task(&info, current, handler_mode::current_handler);
}

void force_fatal_sig(int sig)
{
	struct ksiginfo info;
	kernel_info(&info, sig);
	force_sig_info_to_task(&info, current, handler_mode::default_handler);
}

void force_exit_sig(int sig)
{
	struct ksiginfo info;
	kernel_info(&info, sig);
	force_sig_info_to_task(&info, current, handler_mode::exit_handler);
}

void force_sigsegv(int sig)
{
	/* A fault while handling SIGSEGV: no handler gets another chance. */
	if (sig == SIGSEGV)
		force_fatal_sig(SIGSEGV);
	else
		force_sig(SIGSEGV);
}

int force_sig_fault_to_task(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct ksiginfo info;
	fault_info(&info, sig, code, addr);
	return force_sig_info_to_task(&info, t, handler_mode::current_handler);
}

int force_sig_fault(int sig, int code, void __user *addr)
{
	return force_sig_fault_to_task(sig, code, addr, current);
}

int force_sig_fault_trapno(int sig, int code, void __user *addr, int trapno)
{
	struct ksiginfo info;
	fault_info(&info, sig, code, addr);
	info.si_trapno = trapno;
	return force_sig_info(&info);
}

int force_sig_mceerr(int code, void __user *addr, short lsb)
{
	struct ksiginfo info;
	WARN_ON(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	fault_info(&info, SIGBUS, code, addr);
	info.si_addr_lsb = lsb;
	return force_sig_info(&info);
}

int force_sig_bnderr(void __user *addr, void __user *lower, void __user *upper)
{
	struct ksiginfo info;
	fault_info(&info, SIGSEGV, SEGV_BNDERR, addr);
	info.si_lower = lower;
	info.si_upper = upper;
	return force_sig_info(&info);
}

int force_sig_pkuerr(void __user *addr, u32 pkey)
{
	struct ksiginfo info;
	fault_info(&info, SIGSEGV, SEGV_PKUERR, addr);
	info.si_pkey = pkey;
	return force_sig_info(&info);
}

int force_sig_ptrace_errno_trap(int errno_value, void __user *addr)
{
	struct ksiginfo info;
	fault_info(&info, SIGTRAP, TRAP_HWBKPT, addr);
	info.si_errno = errno_value;
	return force_sig_info(&info);
}

void force_sig_seccomp(int syscall, int reason, bool force_coredump)
{
	struct ksiginfo info;
	clear_siginfo(&info);
	info.si_signo = SIGSYS;
	info.si_code = SYS_SECCOMP;
	info.si_call_addr = (void __user *)current_user_pc();
	info.si_errno = reason;
	info.si_arch = test_thread_flag(TIF_32BIT) ? 0x40000028U : 0xc00000b7U;
	info.si_syscall = syscall;
	force_sig_info_to_task(&info, current,
			       force_coredump ? handler_mode::exit_handler : handler_mode::current_handler);
}

int send_sig_fault(int sig, int code, void __user *addr, struct task_struct *t)
{
	struct ksiginfo info;
	if (!valid_signal(sig))
		return -EINVAL;
	fault_info(&info, sig, code, addr);
	return send_sig_info(sig, &info, t);
}

int send_sig_fault_trapno(int sig, int code, void __user *addr, int trapno, struct task_struct *t)
{
	struct ksiginfo info;
	fault_info(&info, sig, code, addr);
	info.si_trapno = trapno;
	return send_sig_info(sig, &info, t);
}

int send_sig_mceerr(int code, void __user *addr, short lsb, struct task_struct *t)
{
	struct ksiginfo info;
	WARN_ON(code != BUS_MCEERR_AO && code != BUS_MCEERR_AR);
	fault_info(&info, SIGBUS, code, addr);
	info.si_addr_lsb = lsb;
	return send_sig_info(info.si_signo, &info, t);
}

int send_sig_perf(void __user *addr, u32 type, u64 sig_data)
{
	struct ksiginfo info;
	fault_info(&info, SIGTRAP, TRAP_PERF, addr);
	info.si_perf_data = sig_data;
	info.si_perf_type = type;
	return send_sig_info(info.si_signo, &info, current);
}

/* ---- boot ------------------------------------------------------------------ */

void __init signals_init(void)
{
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(struct sigqueue), alignof(struct sigqueue),
					    SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

/* ==== delivery ============================================================= */

namespace {

/* The next signal to take from a set: the unblocked pending ones,
 * synchronous fault signals first, lowest number first. */
int next_signal(struct pending_set *pending, const u64 *mask)
{
	u64 x = pending->signal & ~*mask;
	if (x & SYNCHRONOUS_MASK)
		x &= SYNCHRONOUS_MASK;
	return sigfirst(x);
}

void collect_signal(int sig, struct pending_set *list, struct ksiginfo *info, bool *resched_timer)
{
	struct sigqueue *q, *first = nullptr;

	/* The bit goes only when no second instance is queued. */
	list_for_each_entry(q, &list->list, list) {
		if (q->info.si_signo == sig) {
			if (first)
				goto still_pending;
			first = q;
		}
	}
	sigdelset(&list->signal, sig);
	if (first) {
	still_pending:
		list_del_init(&first->list);
		copy_siginfo(info, &first->info);
		*resched_timer = (first->flags & SIGQUEUE_PREALLOC) && info->si_code == SI_TIMER &&
				 info->si_sys_private;
		__sigqueue_free(first);
	} else {
		/* Sent without its information (SIGKILL, to a kernel thread,
		 * or over the limit). */
		clear_siginfo(info);
		info->si_signo = sig;
		info->si_errno = 0;
		info->si_code = SI_USER;
		info->si_pid = 0;
		info->si_uid = 0;
	}
}

int __dequeue_signal(struct pending_set *pending, const u64 *mask, struct ksiginfo *info, bool *resched_timer)
{
	int sig = next_signal(pending, mask);
	if (sig)
		collect_signal(sig, pending, info, resched_timer);
	return sig;
}

/* A synchronous (fault) signal raised by the kernel, before anything else. */
int dequeue_synchronous_signal(struct ksiginfo *info)
{
	struct task_struct *tsk = current;
	struct pending_set *pending = &tsk->pending;
	struct sigqueue *q, *sync = nullptr;

	if (!((pending->signal & ~tsk->blocked) & SYNCHRONOUS_MASK))
		return 0;
	list_for_each_entry(q, &pending->list, list) {
		if (q->info.si_code > SI_USER && (sigmask(q->info.si_signo) & SYNCHRONOUS_MASK)) {
			sync = q;
			break;
		}
	}
	if (!sync)
		return 0;
	/* Another instance of the same signal later on keeps the bit. */
	bool again = false;
	for (q = list_next_entry(sync, list); &q->list != &pending->list; q = list_next_entry(q, list)) {
		if (q->info.si_signo == sync->info.si_signo) {
			again = true;
			break;
		}
	}
	if (!again) {
		sigdelset(&pending->signal, sync->info.si_signo);
		recalc_sigpending();
	}
	list_del_init(&sync->list);
	copy_siginfo(info, &sync->info);
	__sigqueue_free(sync);
	return info->si_signo;
}

inline s64 cputime_to_clock_t(u64 ns)
{
	return (s64)nsec_to_clock_t(ns);
}

/* Queue for a parent whose information is already in its terms. */
void send_to_parent_locked(int sig, struct ksiginfo *info, struct task_struct *parent)
{
	__send_signal_locked(sig, info, parent, PIDTYPE_TGID, false);
}

} // namespace

int dequeue_signal(struct task_struct *tsk, u64 *mask, struct ksiginfo *info)
{
	bool resched_timer = false;
	int signr;

	signr = __dequeue_signal(&tsk->pending, mask, info, &resched_timer);
	if (!signr) {
		signr = __dequeue_signal(&tsk->signal->shared_pending, mask, info, &resched_timer);
		/* The real interval timer runs again by its period once its
		 * SIGALRM is taken. */
		if (signr == SIGALRM && itimer_real_rearm)
			itimer_real_rearm(tsk->signal);
	}
	if (!signr)
		return 0;
	recalc_sigpending();
	if (sig_kernel_stop(signr))
		current->jobctl |= JOBCTL_STOP_DEQUEUED;
	if (resched_timer) {
		/* The timer code re-arms it without the lock. */
		spin_unlock(&tsk->sighand->siglock);
		if (posixtimer_rearm)
			posixtimer_rearm(info);
		spin_lock(&tsk->sighand->siglock);
		info->si_sys_private = 0;
	}
	return signr;
}

/* ---- reports to the parent ----------------------------------------------- */

bool do_notify_parent(struct task_struct *tsk, int sig)
{
	struct ksiginfo info;
	unsigned long flags;
	struct sighand *psig;
	bool autoreap = false;

	WARN_ON_ONCE(sig == -1);
	WARN_ON_ONCE(task_is_stopped_or_traced(tsk));
	WARN_ON_ONCE(!tsk->ptrace && (tsk->group_leader != tsk || !thread_group_empty(tsk)));
	WARN_ON_ONCE(!tsk->exit_state);

	/* Pollers of the process's pidfd. */
	if (tsk->thread_pid)
		__wake_up(&tsk->thread_pid->wait_pidfd, TASK_NORMAL, 0, nullptr);

	/* A parent that has executed another program since the fork gets
	 * SIGCHLD, not what the child asked for. */
	if (sig != SIGCHLD && tsk->parent_exec_id != READ_ONCE(tsk->parent->self_exec_id))
		sig = SIGCHLD;

	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_errno = 0;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(tsk->parent));
	info.si_uid = from_kuid_munged(task_cred_xxx(tsk->parent, user_ns), task_uid(tsk));
	rcu_read_unlock();
	info.si_utime = cputime_to_clock_t(tsk->utime + tsk->signal->utime);
	info.si_stime = cputime_to_clock_t(tsk->stime + tsk->signal->stime);
	info.si_status = tsk->exit_code & 0x7f;
	if (tsk->exit_code & 0x80) {
		info.si_code = CLD_DUMPED;
	} else if (tsk->exit_code & 0x7f) {
		info.si_code = CLD_KILLED;
	} else {
		info.si_code = CLD_EXITED;
		info.si_status = tsk->exit_code >> 8;
	}

	psig = tsk->parent->sighand;
	spin_lock_irqsave(&psig->siglock, flags);
	if (!tsk->ptrace && sig == SIGCHLD &&
	    (psig->action[SIGCHLD - 1].handler == SIG_IGN_HANDLER ||
	     (psig->action[SIGCHLD - 1].flags & SA_NOCLDWAIT))) {
		/* Nobody will wait for it: reap it now.  With SA_NOCLDWAIT
		 * alone the signal is still sent. */
		autoreap = true;
		if (psig->action[SIGCHLD - 1].handler == SIG_IGN_HANDLER)
			sig = 0;
	}
	if (valid_signal(sig) && sig)
		send_to_parent_locked(sig, &info, tsk->parent);
	__wake_up_parent(tsk, tsk->parent);
	spin_unlock_irqrestore(&psig->siglock, flags);
	return autoreap;
}

void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why)
{
	struct ksiginfo info;
	unsigned long flags;
	struct task_struct *parent;
	struct sighand *sighand;

	if (for_ptracer) {
		parent = tsk->parent;
	} else {
		tsk = tsk->group_leader;
		parent = tsk->real_parent;
	}

	clear_siginfo(&info);
	info.si_signo = SIGCHLD;
	info.si_errno = 0;
	rcu_read_lock();
	info.si_pid = task_pid_nr_ns(tsk, task_active_pid_ns(parent));
	info.si_uid = from_kuid_munged(task_cred_xxx(parent, user_ns), task_uid(tsk));
	rcu_read_unlock();
	info.si_utime = cputime_to_clock_t(tsk->utime);
	info.si_stime = cputime_to_clock_t(tsk->stime);
	info.si_code = why;
	switch (why) {
	case CLD_CONTINUED:
		info.si_status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.si_status = tsk->signal->group_exit_code & 0x7f;
		break;
	case CLD_TRAPPED:
		info.si_status = tsk->exit_code & 0x7f;
		break;
	default:
		BUG();
	}

	sighand = parent->sighand;
	spin_lock_irqsave(&sighand->siglock, flags);
	if (sighand->action[SIGCHLD - 1].handler != SIG_IGN_HANDLER &&
	    !(sighand->action[SIGCHLD - 1].flags & SA_NOCLDSTOP))
		send_signal_locked(SIGCHLD, &info, parent, PIDTYPE_TGID);
	/* Waiters wake even without the signal. */
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&sighand->siglock, flags);
}

/* ---- ptrace traps ------------------------------------------------------------ */

namespace {

/* Whether a traced thread may stop: not while its tracer shares an
 * address space that is dumping core (it would wait for itself). */
inline bool may_ptrace_stop(void)
{
	return current->ptrace != 0;
}

/* Enter the traced state (siglock held; returns with it held). */
void ptrace_stop(int exit_code, int why, bool clear_code, struct ksiginfo *info)
{
	bool gstop_done = false;

	set_special_state(TASK_TRACED);
	/* Traced is visible before trapping is cleared (below). */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	current->last_siginfo = info;
	current->exit_code = exit_code;

	if (why == CLD_STOPPED && (current->jobctl & JOBCTL_STOP_PENDING))
		gstop_done = task_participate_group_stop(current);

	task_clear_jobctl_pending(current, JOBCTL_TRAP_STOP);
	if (info && info->si_code >> 8 == 0x80)
		task_clear_jobctl_pending(current, JOBCTL_TRAP_NOTIFY);
	task_clear_jobctl_trapping(current);

	spin_unlock_irq(&current->sighand->siglock);
	read_lock(&tasklist_lock);
	if (may_ptrace_stop()) {
		do_notify_parent_cldstop(current, true, why);
		if (gstop_done && current->parent->signal != current->real_parent->signal)
			do_notify_parent_cldstop(current, false, why);
		read_unlock(&tasklist_lock);
		schedule();
	} else {
		/* The tracer is gone: run on. */
		if (gstop_done)
			do_notify_parent_cldstop(current, false, why);
		__set_current_state(TASK_RUNNING);
		if (clear_code)
			current->exit_code = 0;
		read_unlock(&tasklist_lock);
	}

	spin_lock_irq(&current->sighand->siglock);
	current->last_siginfo = nullptr;
	current->jobctl &= ~JOBCTL_LISTENING;
	recalc_sigpending_tsk(current);
}

void do_jobctl_trap(void)
{
	struct signal_group *signal = current->signal;
	int signr = (int)(current->jobctl & JOBCTL_STOP_SIGMASK);

	if (current->ptrace & PT_SEIZED) {
		if (!signal->group_stop_count && !(signal->flags & SIGNAL_STOP_STOPPED))
			signr = SIGTRAP;
		WARN_ON_ONCE(!signr);
		ptrace_do_notify(signr, signr | (0x80 << 8), CLD_STOPPED);
	} else {
		WARN_ON_ONCE(!signr);
		ptrace_stop(signr, CLD_STOPPED, false, nullptr);
		current->exit_code = 0;
	}
}

/* The tracer's verdict on a signal it saw: 0 cancels it. */
int ptrace_signal(int signr, struct ksiginfo *info)
{
	current->jobctl |= JOBCTL_STOP_DEQUEUED;
	ptrace_stop(signr, CLD_TRAPPED, false, info);

	signr = current->exit_code;
	if (signr == 0)
		return signr;
	current->exit_code = 0;

	/* A different signal: it comes from the tracer. */
	if (signr != info->si_signo) {
		clear_siginfo(info);
		info->si_signo = signr;
		info->si_errno = 0;
		info->si_code = SI_USER;
		rcu_read_lock();
		info->si_pid = task_pid_vnr(current->parent);
		info->si_uid = from_kuid_munged(current_user_ns(), task_uid(current->parent));
		rcu_read_unlock();
	}
	/* Blocked meanwhile: pending again instead of delivered. */
	if (sigismember(&current->blocked, signr)) {
		send_signal_locked(signr, info, current, PIDTYPE_PID);
		signr = 0;
	}
	return signr;
}

} // namespace

void ptrace_do_notify(int signr, int exit_code, int why)
{
	struct ksiginfo info;

	clear_siginfo(&info);
	info.si_signo = signr;
	info.si_code = exit_code;
	info.si_pid = task_pid_vnr(current);
	info.si_uid = from_kuid_munged(current_user_ns(), current_uid());
	ptrace_stop(exit_code, why, true, &info);
}

void ptrace_notify(int exit_code)
{
	BUG_ON((exit_code & (0x7f | ~0xffff)) != SIGTRAP);
	if (unlikely(current->task_works))
		task_work_run();
	spin_lock_irq(&current->sighand->siglock);
	ptrace_do_notify(SIGTRAP, exit_code, CLD_TRAPPED);
	spin_unlock_irq(&current->sighand->siglock);
}

void ptrace_trap_notify(struct task_struct *t)
{
	WARN_ON_ONCE(!(t->ptrace & PT_SEIZED));
	task_set_jobctl_pending(t, JOBCTL_TRAP_NOTIFY);
	signal_wake_up_state(t, (t->jobctl & JOBCTL_LISTENING) ? __TASK_TRACED : 0);
}

/* ---- group stop -------------------------------------------------------------- */

bool do_signal_stop(int signr)
{
	struct signal_group *sig = current->signal;

	if (!(current->jobctl & JOBCTL_STOP_PENDING)) {
		unsigned long gstop = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME;
		struct task_struct *t;

		/* Started only by a dequeued stop signal of a live group. */
		if (!(current->jobctl & JOBCTL_STOP_DEQUEUED) || unlikely(signal_group_exit(sig)))
			return false;
		WARN_ON_ONCE((unsigned long)signr & ~JOBCTL_STOP_SIGMASK);
		if (!(sig->flags & SIGNAL_STOP_STOPPED))
			sig->group_exit_code = signr;
		sig->group_stop_count = 0;
		if (task_set_jobctl_pending(current, (unsigned long)signr | gstop))
			sig->group_stop_count++;
		t = current;
		while ((t = next_thread(t)) != current) {
			if (!task_is_stopped(t) && task_set_jobctl_pending(t, (unsigned long)signr | gstop)) {
				sig->group_stop_count++;
				if (likely(!(t->ptrace & PT_SEIZED)))
					signal_wake_up(t, false);
				else
					ptrace_trap_notify(t);
			}
		}
	}

	if (likely(!current->ptrace)) {
		bool notify = false;
		if (task_participate_group_stop(current))
			notify = true;
		set_special_state(TASK_STOPPED);
		spin_unlock_irq(&current->sighand->siglock);
		/* The last thread to stop tells the parent. */
		if (notify) {
			read_lock(&tasklist_lock);
			do_notify_parent_cldstop(current, false, CLD_STOPPED);
			read_unlock(&tasklist_lock);
		}
		schedule();
		return true;
	}
	/* Traced: the tracer takes over through a trap. */
	task_set_jobctl_pending(current, JOBCTL_TRAP_STOP);
	return false;
}

/* ---- get_signal ------------------------------------------------------------- */

namespace {

void hide_si_addr_tag_bits(struct ksignal *ksig)
{
	switch (siginfo_layout((unsigned int)ksig->sig, ksig->info.si_code)) {
	case SIL_FAULT:
	case SIL_FAULT_TRAPNO:
	case SIL_FAULT_MCEERR:
	case SIL_FAULT_BNDERR:
	case SIL_FAULT_PKUERR:
	case SIL_FAULT_PERF_EVENT: {
		/* Bit 55 selects the half; the tag byte follows it. */
		u64 addr = (u64)ksig->info.si_addr;
		addr = (u64)((s64)(addr << 8) >> 8);
		ksig->info.si_addr = (void __user *)addr;
		break;
	}
	default:
		break;
	}
}

void print_fatal_signal(int signr)
{
	pr_info("potentially unexpected fatal signal %d.\n", signr);
	show_user_regs_of_current();
}

} // namespace

bool get_signal(struct ksignal *ksig)
{
	struct sighand *sighand = current->sighand;
	struct signal_group *signal = current->signal;
	int signr;

	ksig->ka.flags = 0;
	if (unlikely(current->task_works))
		task_work_run();
	if (test_thread_flag(TIF_NOTIFY_SIGNAL)) {
		clear_thread_flag(TIF_NOTIFY_SIGNAL);
		if (unlikely(current->task_works))
			task_work_run();
	}
	if (!task_sigpending(current))
		return false;

relock:
	spin_lock_irq(&sighand->siglock);

	/* A stop or continue to report, left by the sender or the last
	 * thread to stop. */
	if (unlikely(signal->flags & SIGNAL_CLD_MASK)) {
		int why = (signal->flags & SIGNAL_CLD_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;
		signal->flags &= ~SIGNAL_CLD_MASK;
		spin_unlock_irq(&sighand->siglock);
		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(current, false, why);
		struct task_struct *leader = current->group_leader;
		if (leader->ptrace && leader->parent->signal != leader->real_parent->signal)
			do_notify_parent_cldstop(leader, true, why);
		read_unlock(&tasklist_lock);
		goto relock;
	}

	for (;;) {
		struct sig_action *ka;

		/* The group is going: take SIGKILL. */
		if (signal_group_exit(signal)) {
			ksig->info.si_signo = signr = SIGKILL;
			sigdelset(&current->pending.signal, SIGKILL);
			recalc_sigpending();
			goto fatal;
		}

		if (unlikely(current->jobctl & JOBCTL_STOP_PENDING) && do_signal_stop(0))
			goto relock;

		if (unlikely(current->jobctl & (JOBCTL_TRAP_MASK | JOBCTL_TRAP_FREEZE))) {
			if (current->jobctl & JOBCTL_TRAP_MASK) {
				do_jobctl_trap();
				spin_unlock_irq(&sighand->siglock);
			} else {
				/* No control-group freezer: nothing freezes. */
				spin_unlock_irq(&sighand->siglock);
			}
			goto relock;
		}

		signr = dequeue_synchronous_signal(&ksig->info);
		if (!signr)
			signr = dequeue_signal(current, &current->blocked, &ksig->info);
		if (!signr)
			break;

		if (unlikely(current->ptrace) && signr != SIGKILL &&
		    !(sighand->action[signr - 1].flags & SA_IMMUTABLE)) {
			signr = ptrace_signal(signr, &ksig->info);
			if (!signr)
				continue;
		}

		ka = &sighand->action[signr - 1];
		if (ka->handler == SIG_IGN_HANDLER)
			continue;
		if (ka->handler != SIG_DFL_HANDLER) {
			ksig->ka = *ka;
			if (ka->flags & SA_RESETHAND)
				ka->handler = SIG_DFL_HANDLER;
			break;
		}

		/* The default action. */
		if (sig_kernel_ignore(signr))
			continue;
		/* The init of a namespace takes only what it cannot refuse. */
		if (unlikely(signal->flags & SIGNAL_UNKILLABLE) && !sig_kernel_only(signr))
			continue;
		if (sig_kernel_stop(signr)) {
			/* Job-control stops from the terminal do not stop an
			 * orphaned process group: nobody could continue it. */
			if (signr != SIGSTOP) {
				spin_unlock_irq(&sighand->siglock);
				if (is_current_pgrp_orphaned())
					goto relock;
				spin_lock_irq(&sighand->siglock);
			}
			if (likely(do_signal_stop(ksig->info.si_signo)))
				goto relock;
			continue;
		}

	fatal:
		spin_unlock_irq(&sighand->siglock);
		current->flags |= PF_SIGNALED;
		if (sig_kernel_coredump(signr)) {
			if (print_fatal_signals)
				print_fatal_signal(ksig->info.si_signo);
			do_coredump(&ksig->info);
		}
		/* An I/O worker ends by itself. */
		if (current->flags & PF_IO_WORKER)
			goto out;
		do_group_exit(ksig->info.si_signo);
	}
	spin_unlock_irq(&sighand->siglock);
out:
	ksig->sig = signr;
	if (signr && !(ksig->ka.flags & SA_EXPOSE_TAGBITS) && !(signr == SIGTRAP && ksig->info.si_code == TRAP_BRKPT))
		hide_si_addr_tag_bits(ksig);
	return signr > 0;
}

void signal_setup_done(int failed, struct ksignal *ksig, int stepping)
{
	if (failed) {
		force_sigsegv(ksig->sig);
		return;
	}
	clear_restore_sigmask();
	u64 blocked = current->blocked | ksig->ka.mask;
	if (!(ksig->ka.flags & SA_NODEFER))
		sigaddset(&blocked, ksig->sig);
	set_current_blocked(&blocked);
	if (current->sas_ss_flags & SS_AUTODISARM)
		sas_ss_reset(current);
	if (stepping)
		ptrace_notify(SIGTRAP);
}

/* ---- group operations --------------------------------------------------------- */

int zap_other_threads(struct task_struct *p)
{
	struct task_struct *t = p;
	int count = 0;

	p->signal->group_stop_count = 0;
	while ((t = next_thread(t)) != p) {
		task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
		count++;
		/* Already dying: nothing to add. */
		if (t->exit_state)
			continue;
		sigaddset(&t->pending.signal, SIGKILL);
		signal_wake_up(t, true);
	}
	return count;
}

namespace {

/* Give the shared signals this exiting thread would have taken to those
 * of its threads that can take them. */
void retarget_shared_pending(struct task_struct *tsk, u64 *which)
{
	u64 retarget = tsk->signal->shared_pending.signal & *which;
	struct task_struct *t = tsk;

	if (!retarget)
		return;
	while ((t = next_thread(t)) != tsk) {
		if (t->flags & PF_EXITING)
			continue;
		if (!has_pending_signals(&retarget, &t->blocked))
			continue;
		/* Remove what t can take from the hand-over set. */
		retarget &= t->blocked;
		if (!task_sigpending(t))
			signal_wake_up(t, false);
		if (!retarget)
			break;
	}
}

} // namespace

void exit_signals(struct task_struct *tsk)
{
	bool group_stop = false;
	u64 unblocked;

	if (thread_group_empty(tsk) || signal_group_exit(tsk->signal)) {
		tsk->flags |= PF_EXITING;
		return;
	}
	spin_lock_irq(&tsk->sighand->siglock);
	tsk->flags |= PF_EXITING;
	if (!task_sigpending(tsk))
		goto out;
	unblocked = ~tsk->blocked;
	retarget_shared_pending(tsk, &unblocked);
	if (unlikely(tsk->jobctl & JOBCTL_STOP_PENDING) && task_participate_group_stop(tsk))
		group_stop = true;
out:
	spin_unlock_irq(&tsk->sighand->siglock);
	if (unlikely(group_stop)) {
		read_lock(&tasklist_lock);
		do_notify_parent_cldstop(tsk, false, CLD_STOPPED);
		read_unlock(&tasklist_lock);
	}
}

/* ---- masks ------------------------------------------------------------------ */

void __set_task_blocked(struct task_struct *tsk, const u64 *newset)
{
	/* Signals blocked from now on go to threads that can take them. */
	if (task_sigpending(tsk) && !thread_group_empty(tsk)) {
		u64 newblocked = *newset & ~tsk->blocked;
		retarget_shared_pending(tsk, &newblocked);
	}
	tsk->blocked = *newset;
	recalc_sigpending();
}

void __set_current_blocked(const u64 *newset)
{
	struct task_struct *tsk = current;

	if (*newset == tsk->blocked)
		return;
	spin_lock_irq(&tsk->sighand->siglock);
	__set_task_blocked(tsk, newset);
	spin_unlock_irq(&tsk->sighand->siglock);
}

void set_current_blocked(u64 *newset)
{
	*newset &= ~SIG_KERNEL_ONLY_MASK;
	__set_current_blocked(newset);
}
