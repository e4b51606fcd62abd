/* Signals on the machine: queueing into the private and shared sets, the
 * one-instance rule of legacy signals, the dequeue order (synchronous
 * first, then lowest number), the pending-signal limit, the filtering of
 * ignored, blocked, stop and continue signals, SIGKILL to the global init
 * and to a kernel thread, the sigaction and sigaltstack error tables, masks
 * and the zero-timeout wait.  The queueing cases use the task the cases
 * run on with every signal blocked, and leave it as they found it. */
#include <vemar/ktest.h>
#include <vemar/signal.h>
#include <vemar/kthread.h>
#include <vemar/errno.h>
#include <vemar/pid.h>
#include <vemar/cred.h>
#include <vemar/user_namespace.h>
#include <vemar/timespec.h>
#include <vemar/pid_namespace.h>
#include <vemar/err.h>

namespace {

/* Blocks everything on the current task for the length of a case, then
 * drops whatever the case left pending.  The task the cases run on is a
 * kernel thread, whose signals carry no information; for the case it
 * counts as an ordinary task. */
struct blocked_scope {
	u64 saved_blocked;
	unsigned int saved_flags;
	struct sig_action saved[SIG_ACTIONS];
	blocked_scope()
	{
		saved_flags = current->flags & PF_KTHREAD;
		current->flags &= ~PF_KTHREAD;
		spin_lock_irq(&current->sighand->siglock);
		saved_blocked = current->blocked;
		current->blocked = ~0ULL;
		for (int i = 0; i < SIG_ACTIONS; i++)
			saved[i] = current->sighand->action[i];
		spin_unlock_irq(&current->sighand->siglock);
	}
	~blocked_scope()
	{
		flush_signals(current);
		spin_lock_irq(&current->sighand->siglock);
		current->blocked = saved_blocked;
		for (int i = 0; i < SIG_ACTIONS; i++)
			current->sighand->action[i] = saved[i];
		current->jobctl &= ~JOBCTL_STOP_DEQUEUED;
		recalc_sigpending();
		spin_unlock_irq(&current->sighand->siglock);
		current->flags |= saved_flags;
	}
};

int queued_entries(struct pending_set *p, int sig)
{
	int n = 0;
	struct sigqueue *q;
	list_for_each_entry(q, &p->list, list)
		if (q->info.si_signo == sig)
			n++;
	return n;
}

int dequeue_any(struct ksiginfo *info)
{
	u64 none = 0;
	spin_lock_irq(&current->sighand->siglock);
	int sig = dequeue_signal(current, &none, info);
	spin_unlock_irq(&current->sighand->siglock);
	return sig;
}

long pending_charge()
{
	return atomic_long_read(&current_cred()->ucounts->ucount[UCOUNT_RLIMIT_SIGPENDING]);
}

struct ksiginfo queue_info(int sig, int code)
{
	struct ksiginfo info;
	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_code = code;
	info.si_int = 77;
	return info;
}

} // namespace

KTEST(signal, queue_and_order)
{
	blocked_scope scope;
	long charge = pending_charge();
	struct ksiginfo info;

	KT_EXPECT(send_sig(SIGUSR1, current, 0) == 0);
	KT_EXPECT(send_sig(SIGUSR1, current, 0) == 0);
	KT_EXPECT(queued_entries(&current->pending, SIGUSR1) == 1);
	KT_EXPECT(send_sig(SIGRTMIN + 1, current, 0) == 0);
	KT_EXPECT(send_sig(SIGRTMIN + 1, current, 0) == 0);
	KT_EXPECT(queued_entries(&current->pending, SIGRTMIN + 1) == 2);
	KT_EXPECT(send_sig(SIGHUP, current, 1) == 0);
	KT_EXPECT(send_sig_fault(SIGSEGV, SEGV_MAPERR, (void __user *)0x1234, current) == 0);
	KT_EXPECT(pending_charge() == charge + 5);
	/* Blocked: nothing to do on the way out. */
	KT_EXPECT(!task_sigpending(current));

	KT_EXPECT(dequeue_any(&info) == SIGSEGV);
	KT_EXPECT(info.si_code == SEGV_MAPERR && info.si_addr == (void __user *)0x1234);
	KT_EXPECT(dequeue_any(&info) == SIGHUP);
	KT_EXPECT(info.si_code == SI_KERNEL);
	KT_EXPECT(dequeue_any(&info) == SIGUSR1);
	KT_EXPECT(info.si_code == SI_USER);
	KT_EXPECT(dequeue_any(&info) == SIGRTMIN + 1);
	KT_EXPECT(sigismember(&current->pending.signal, SIGRTMIN + 1));
	KT_EXPECT(dequeue_any(&info) == SIGRTMIN + 1);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGRTMIN + 1));
	KT_EXPECT(dequeue_any(&info) == 0);
	KT_EXPECT(pending_charge() == charge);
	KT_EXPECT(send_sig(65, current, 0) == -EINVAL);
}

KTEST(signal, shared_set)
{
	blocked_scope scope;
	struct ksiginfo info;

	KT_EXPECT(do_send_sig_info(SIGUSR2, SEND_SIG_PRIV, current, PIDTYPE_TGID) == 0);
	KT_EXPECT(sigismember(&current->signal->shared_pending.signal, SIGUSR2));
	KT_EXPECT(!sigismember(&current->pending.signal, SIGUSR2));
	/* The private set goes first, whatever the numbers. */
	KT_EXPECT(send_sig(SIGTERM, current, 0) == 0);
	KT_EXPECT(dequeue_any(&info) == SIGTERM);
	KT_EXPECT(dequeue_any(&info) == SIGUSR2);
	u64 p;
	do_sigpending(&p);
	KT_EXPECT(p == 0);
}

KTEST(signal, pending_limit)
{
	blocked_scope scope;
	u64 saved = current->signal->rlim[RLIMIT_SIGPENDING].rlim_cur;
	long charge = pending_charge();
	struct ksiginfo info;

	current->signal->rlim[RLIMIT_SIGPENDING].rlim_cur = 0;
	/* A real-time signal from kill goes without its information. */
	KT_EXPECT(send_sig(SIGRTMIN, current, 0) == 0);
	KT_EXPECT(sigismember(&current->pending.signal, SIGRTMIN));
	KT_EXPECT(queued_entries(&current->pending, SIGRTMIN) == 0);
	/* A queued one fails. */
	info = queue_info(SIGRTMIN + 2, SI_QUEUE);
	KT_EXPECT(send_sig_info(SIGRTMIN + 2, &info, current) == -EAGAIN);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGRTMIN + 2));
	/* Legacy: a user's queued one loses its information, a kernel's or
	 * kill's keeps it. */
	info = queue_info(SIGUSR1, SI_QUEUE);
	KT_EXPECT(send_sig_info(SIGUSR1, &info, current) == 0);
	KT_EXPECT(sigismember(&current->pending.signal, SIGUSR1) && queued_entries(&current->pending, SIGUSR1) == 0);
	KT_EXPECT(send_sig(SIGUSR2, current, 0) == 0);
	KT_EXPECT(queued_entries(&current->pending, SIGUSR2) == 1);
	current->signal->rlim[RLIMIT_SIGPENDING].rlim_cur = saved;

	KT_EXPECT(dequeue_any(&info) == SIGUSR1);
	KT_EXPECT(info.si_code == SI_USER && info.si_pid == 0);
	KT_EXPECT(dequeue_any(&info) == SIGUSR2);
	KT_EXPECT(dequeue_any(&info) == SIGRTMIN);
	KT_EXPECT(info.si_code == SI_USER);
	KT_EXPECT(pending_charge() == charge);
}

KTEST(signal, filtering)
{
	blocked_scope scope;
	struct sig_action ign = { SIG_IGN_HANDLER, 0, nullptr, 0 };

	/* Ignored and blocked: queued (the handler may change). */
	KT_EXPECT(do_sigaction(SIGUSR1, &ign, nullptr) == 0);
	KT_EXPECT(send_sig(SIGUSR1, current, 0) == 0);
	KT_EXPECT(sigismember(&current->pending.signal, SIGUSR1));
	/* Setting ignore discards it, blocked or not. */
	KT_EXPECT(do_sigaction(SIGUSR1, &ign, nullptr) == 0);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGUSR1));
	/* Ignored and unblocked: dropped. */
	spin_lock_irq(&current->sighand->siglock);
	sigdelset(&current->blocked, SIGUSR1);
	spin_unlock_irq(&current->sighand->siglock);
	KT_EXPECT(send_sig(SIGUSR1, current, 0) == 0);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGUSR1));
	/* Default-ignored and unblocked: dropped too. */
	spin_lock_irq(&current->sighand->siglock);
	sigdelset(&current->blocked, SIGWINCH);
	spin_unlock_irq(&current->sighand->siglock);
	KT_EXPECT(send_sig(SIGWINCH, current, 0) == 0);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGWINCH));

	/* A stop removes a pending continue; a continue removes stops. */
	KT_EXPECT(send_sig(SIGCONT, current, 0) == 0);
	KT_EXPECT(sigismember(&current->pending.signal, SIGCONT));
	KT_EXPECT(send_sig(SIGTSTP, current, 0) == 0);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGCONT));
	KT_EXPECT(sigismember(&current->pending.signal, SIGTSTP));
	KT_EXPECT(send_sig(SIGTTIN, current, 0) == 0);
	KT_EXPECT(send_sig(SIGCONT, current, 0) == 0);
	KT_EXPECT(!(current->pending.signal & SIG_KERNEL_STOP_MASK));
	KT_EXPECT(sigismember(&current->pending.signal, SIGCONT));
	KT_EXPECT(queued_entries(&current->pending, SIGTSTP) == 0);
}

KTEST(signal, sigkill_to_global_init)
{
	rcu_read_lock();
	struct task_struct *init = find_task_by_pid_ns(1, &init_pid_ns);
	rcu_read_unlock();
	if (!init)
		KT_SKIP("no pid 1");
	KT_EXPECT(send_sig(SIGKILL, init, 1) == 0);
	KT_EXPECT(!sigismember(&init->pending.signal, SIGKILL));
	KT_EXPECT(!(init->signal->flags & SIGNAL_GROUP_EXIT));
}

namespace {

struct killable_case {
	int ready;
	int seen;
};

int killable_wait(void *arg)
{
	auto *kc = static_cast<killable_case *>(arg);
	int *seen = &kc->seen;
	/* Kernel threads start with every signal ignored; this one takes
	 * SIGKILL's default action back, as a killable worker does. */
	kernel_sigaction(SIGKILL, SIG_DFL_HANDLER);
	smp_store_release(&kc->ready, 1);
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (fatal_signal_pending(current)) {
			WRITE_ONCE(*seen, 1);
			break;
		}
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	/* The pending SIGKILL would end every interruptible sleep. */
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

} // namespace

KTEST(signal, sigkill_ends_group)
{
	killable_case kc = {};
	struct task_struct *t = kthread_run(killable_wait, &kc, "sigkill-test");
	KT_EXPECT(!IS_ERR(t));
	if (IS_ERR(t))
		return;
	get_task_struct(t);
	for (int i = 0; i < 1000 && !smp_load_acquire(&kc.ready); i++)
		schedule();
	KT_EXPECT(smp_load_acquire(&kc.ready));
	KT_EXPECT(send_sig(SIGKILL, t, 1) == 0);
	KT_EXPECT(sigismember(&t->pending.signal, SIGKILL));
	KT_EXPECT(t->signal->flags == SIGNAL_GROUP_EXIT && t->signal->group_exit_code == SIGKILL);
	for (int i = 0; i < 100 && !READ_ONCE(kc.seen); i++)
		schedule();
	KT_EXPECT(READ_ONCE(kc.seen) == 1);
	kthread_stop(t);
	put_task_struct(t);
}

KTEST(signal, sigaction_table)
{
	blocked_scope scope;
	struct sig_action act = { (void *)0x1000, SA_SIGINFO | SA_UNSUPPORTED | SA_IMMUTABLE | 0x100, nullptr,
				  sigmask(SIGKILL) | sigmask(SIGUSR2) };
	struct sig_action old;

	KT_EXPECT(do_sigaction(SIGKILL, &act, nullptr) == -EINVAL);
	KT_EXPECT(do_sigaction(SIGSTOP, &act, nullptr) == -EINVAL);
	KT_EXPECT(do_sigaction(SIGKILL, nullptr, &old) == 0);
	KT_EXPECT(do_sigaction(0, nullptr, &old) == -EINVAL);
	KT_EXPECT(do_sigaction(65, nullptr, &old) == -EINVAL);
	KT_EXPECT(do_sigaction(SIGUSR1, &act, nullptr) == 0);
	KT_EXPECT(do_sigaction(SIGUSR1, nullptr, &old) == 0);
	KT_EXPECT(old.handler == (void *)0x1000);
	KT_EXPECT(old.flags == SA_SIGINFO);
	KT_EXPECT(old.mask == sigmask(SIGUSR2));

	/* The default handler of SIGCHLD ignores it: a pending one goes. */
	KT_EXPECT(send_sig(SIGCHLD, current, 0) == 0);
	KT_EXPECT(sigismember(&current->pending.signal, SIGCHLD));
	struct sig_action dfl = { SIG_DFL_HANDLER, 0, nullptr, 0 };
	KT_EXPECT(do_sigaction(SIGCHLD, &dfl, nullptr) == 0);
	KT_EXPECT(!sigismember(&current->pending.signal, SIGCHLD));

	/* An immutable action can be neither read nor changed. */
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[SIGUSR1 - 1].flags |= SA_IMMUTABLE;
	spin_unlock_irq(&current->sighand->siglock);
	KT_EXPECT(do_sigaction(SIGUSR1, nullptr, &old) == -EINVAL);
	KT_EXPECT(do_sigaction(SIGUSR1, &dfl, nullptr) == -EINVAL);
}

KTEST(signal, masks)
{
	blocked_scope scope;
	u64 set = sigmask(SIGKILL) | sigmask(SIGSTOP) | sigmask(SIGUSR1), old;

	set_current_blocked(&set);
	KT_EXPECT(current->blocked == sigmask(SIGUSR1));
	set = sigmask(SIGUSR2);
	KT_EXPECT(sigprocmask(0, &set, &old) == 0);
	KT_EXPECT(old == sigmask(SIGUSR1) && current->blocked == (sigmask(SIGUSR1) | sigmask(SIGUSR2)));
	KT_EXPECT(sigprocmask(1, &set, nullptr) == 0);
	KT_EXPECT(current->blocked == sigmask(SIGUSR1));
	KT_EXPECT(sigprocmask(2, &set, nullptr) == 0);
	KT_EXPECT(current->blocked == sigmask(SIGUSR2));
	KT_EXPECT(sigprocmask(3, &set, nullptr) == -EINVAL);
	/* An unblocked pending signal raises the flag; blocking it again
	 * lowers it. */
	set = ~0ULL;
	set_current_blocked(&set);
	KT_EXPECT(send_sig(SIGUSR1, current, 0) == 0);
	KT_EXPECT(!task_sigpending(current));
	set = ~sigmask(SIGUSR1);
	set_current_blocked(&set);
	KT_EXPECT(task_sigpending(current));
	set = ~0ULL;
	set_current_blocked(&set);
	KT_EXPECT(!task_sigpending(current));
	u64 p;
	do_sigpending(&p);
	KT_EXPECT(p == sigmask(SIGUSR1));
}

KTEST(signal, timedwait_zero)
{
	blocked_scope scope;
	struct timespec64 zero = { 0, 0 }, bad = { 0, 1000000000 };
	struct ksiginfo info;
	u64 set = sigmask(SIGUSR1);

	KT_EXPECT(do_sigtimedwait(&set, &info, &zero) == -EAGAIN);
	KT_EXPECT(do_sigtimedwait(&set, &info, &bad) == -EINVAL);
	KT_EXPECT(send_sig(SIGUSR1, current, 0) == 0);
	KT_EXPECT(do_sigtimedwait(&set, &info, &zero) == SIGUSR1);
	KT_EXPECT(info.si_signo == SIGUSR1 && info.si_code == SI_USER);
	KT_EXPECT(current->real_blocked == 0);
}

KTEST(signal, altstack)
{
	unsigned long saved_sp = current->sas_ss_sp, saved_size = current->sas_ss_size;
	unsigned int saved_flags = current->sas_ss_flags;
	struct user_sigaltstack ss = { (void __user *)0x10000, 0, 5119 }, oss;

	KT_EXPECT(do_sigaltstack(&ss, nullptr, 0x1000, MINSIGSTKSZ) == -ENOMEM);
	ss.ss_size = 5120;
	KT_EXPECT(do_sigaltstack(&ss, nullptr, 0x1000, MINSIGSTKSZ) == 0);
	KT_EXPECT(do_sigaltstack(nullptr, &oss, 0x10000 + 100, MINSIGSTKSZ) == 0);
	KT_EXPECT(oss.ss_flags == SS_ONSTACK && oss.ss_size == 5120);
	/* Not while on it. */
	KT_EXPECT(do_sigaltstack(&ss, nullptr, 0x10000 + 100, MINSIGSTKSZ) == -EPERM);
	ss.ss_flags = 3;
	KT_EXPECT(do_sigaltstack(&ss, nullptr, 0x1000, MINSIGSTKSZ) == -EINVAL);
	ss.ss_flags = SS_DISABLE;
	ss.ss_size = 1;
	KT_EXPECT(do_sigaltstack(&ss, &oss, 0x1000, MINSIGSTKSZ) == 0);
	KT_EXPECT(oss.ss_flags == 0);
	KT_EXPECT(do_sigaltstack(nullptr, &oss, 0x1000, MINSIGSTKSZ) == 0);
	KT_EXPECT(oss.ss_flags == SS_DISABLE && oss.ss_size == 0);
	/* Auto-disarm: reported, and never "on" the stack. */
	ss = { (void __user *)0x10000, (int)SS_AUTODISARM, 8192 };
	KT_EXPECT(do_sigaltstack(&ss, nullptr, 0x1000, MINSIGSTKSZ) == 0);
	KT_EXPECT(do_sigaltstack(nullptr, &oss, 0x10000 + 100, MINSIGSTKSZ) == 0);
	KT_EXPECT(oss.ss_flags == (int)SS_AUTODISARM);
	current->sas_ss_sp = saved_sp;
	current->sas_ss_size = saved_size;
	current->sas_ss_flags = saved_flags;
}

KTEST(signal, forced_unblocks)
{
	blocked_scope scope;
	struct sig_action act = { (void *)0x1000, 0, nullptr, 0 };
	struct ksiginfo info;

	/* Blocked with a handler: the force resets it and unblocks. */
	KT_EXPECT(do_sigaction(SIGSEGV, &act, nullptr) == 0);
	spin_lock_irq(&current->sighand->siglock);
	bool unkillable = current->signal->flags & SIGNAL_UNKILLABLE;
	spin_unlock_irq(&current->sighand->siglock);
	KT_EXPECT(force_sig_fault(SIGSEGV, SEGV_ACCERR, (void __user *)0x42) == 0);
	KT_EXPECT(current->sighand->action[SIGSEGV - 1].handler == SIG_DFL_HANDLER);
	KT_EXPECT(!sigismember(&current->blocked, SIGSEGV));
	KT_EXPECT(sigismember(&current->pending.signal, SIGSEGV));
	/* Taken out again before anything could act on it. */
	KT_EXPECT(dequeue_any(&info) == SIGSEGV);
	KT_EXPECT(info.si_code == SEGV_ACCERR);
	spin_lock_irq(&current->sighand->siglock);
	if (unkillable)
		current->signal->flags |= SIGNAL_UNKILLABLE;
	spin_unlock_irq(&current->sighand->siglock);
}
