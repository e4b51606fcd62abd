/* Exit and wait with kernel-made children: exit codes as wait4 and waitid
 * report them, the option and selector errors, zombies and WNOWAIT, clone
 * children, a leader that outlives its threads as a zombie, the group
 * exit, release at exit when the parent ignores SIGCHLD, and the adoption
 * of orphans by a subreaper or the namespace's reaper.  Every case checks
 * that task, pid and process counts come back to where they started.  The
 * boot task runs the cases and is the parent of the children it forks. */
#include <vemar/ktest.h>
#include <vemar/exit.h>
#include <vemar/signal.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/kthread.h>
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/cred.h>
#include <vemar/user_namespace.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/kernel.h>
#include <asm/sysreg.h>

namespace {

int nr_pids_in_use()
{
	return (int)(READ_ONCE(init_pid_ns.pid_allocated) & ~PIDNS_ADDING);
}

long nr_user_processes()
{
	return atomic_long_read(&current_ucounts()->ucount[UCOUNT_RLIMIT_NPROC]);
}

/* The counts a case must leave as it found them. */
struct counts {
	int threads = nr_threads, pids = nr_pids_in_use(), procs = nr_processes();
	long user = nr_user_processes();
};

#define KT_EXPECT_COUNTS(before)                                  \
	do {                                                      \
		KT_EXPECT_EQ(nr_threads, (before).threads);       \
		KT_EXPECT_EQ(nr_pids_in_use(), (before).pids);    \
		KT_EXPECT_EQ(nr_processes(), (before).procs);     \
		KT_EXPECT_EQ(nr_user_processes(), (before).user); \
	} while (0)

/* Lets exiting tasks finish their last switch and be freed. */
void settle()
{
	for (int i = 0; i < 8; i++)
		schedule();
}

/* The boot task that runs the cases cannot sleep: it polls until the child
 * can be reported, then reaps it, which finds it at once. */
[[maybe_unused]] void boot_await(pid_t pid)
{
	struct wait_result info;
	while (kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT, nullptr) == 0)
		schedule();
}

[[maybe_unused]] pid_t boot_wait(pid_t pid, int *stat)
{
	boot_await(pid);
	return kernel_wait(pid, stat);
}

/* Children sleep while they wait: the boot task that runs the cases is
 * the idle task, which runs only when nothing else can. */
int sleep_until_stopped(void *)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

/* A child that exits with the code it is given. */
int exit_with(void *arg)
{
	do_exit((long)arg);
}

/* One that goes through the exit call, which keeps only the low byte. */
int exit_call(void *arg)
{
	__do_sys_exit((int)(long)arg);
	return 0;
}

/* One that waits for a completion, then exits with 0. */
int exit_on_completion(void *arg)
{
	wait_for_completion(static_cast<struct completion *>(arg));
	do_exit(0);
}

pid_t fork_child(int (*fn)(void *), void *arg, int exit_signal = SIGCHLD)
{
	return kernel_thread(fn, arg, (unsigned long)exit_signal);
}

struct task_struct *task_of(pid_t nr)
{
	rcu_read_lock();
	struct task_struct *t = find_task_by_pid_ns(nr, &init_pid_ns);
	rcu_read_unlock();
	return t;
}

/* Waits (by scheduling) until child pid is a zombie; it may run on
 * another CPU. */
struct task_struct *wait_zombie(pid_t pid)
{
	for (int i = 0; i < 100000; i++) {
		struct task_struct *t = task_of(pid);
		if (!t || READ_ONCE(t->exit_state))
			return t;
		schedule();
	}
	return task_of(pid);
}

struct exit_case {
	long code;	/* what the child passes */
	bool via_call;	/* through exit (status & 0xff) << 8 */
	int status;	/* wait4's status word */
	int cause, info_status;	/* waitid's */
};

} // namespace

KTEST(exit_wait, exit_codes_as_wait_reports_them)
{
	static const exit_case cases[] = {
		{ 0, false, 0, CLD_EXITED, 0 },
		{ 3 << 8, false, 3 << 8, CLD_EXITED, 3 },
		{ 0x1ff, true, 0xff00, CLD_EXITED, 0xff },
		{ 7, true, 0x700, CLD_EXITED, 7 },
		{ SIGKILL, false, SIGKILL, CLD_KILLED, SIGKILL },
		{ 0x80 | SIGSEGV, false, 0x80 | SIGSEGV, CLD_DUMPED, SIGSEGV },
	};
	counts before;
	for (const auto &c : cases) {
		/* wait4's status word, through kernel_wait */
		pid_t pid = fork_child(c.via_call ? exit_call : exit_with, (void *)c.code);
		KT_ASSERT(pid > 0);
		/* A zero status word is not stored. */
		int status = 0;
		KT_EXPECT_EQ(boot_wait(pid, &status), pid);
		KT_EXPECT_EQ(status, c.status);
		KT_EXPECT(task_of(pid) == nullptr);

		/* waitid's record */
		pid = fork_child(c.via_call ? exit_call : exit_with, (void *)c.code);
		KT_ASSERT(pid > 0);
		struct wait_result info = {};
		boot_await(pid);
		KT_EXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED, nullptr), pid);
		KT_EXPECT_EQ(info.pid, pid);
		KT_EXPECT_EQ(info.uid, 0u);
		KT_EXPECT_EQ(info.cause, c.cause);
		KT_EXPECT_EQ(info.status, c.info_status);
	}
	settle();
	KT_EXPECT_COUNTS(before);
}

namespace {
struct option_case {
	bool waitid;
	int which;	/* waitid */
	pid_t id;
	int options;
	long expected;
};
} // namespace

KTEST(exit_wait, bad_options_and_selectors)
{
	static const option_case cases[] = {
		{ false, 0, -1, WEXITED, -EINVAL },	/* wait4 adds it itself */
		{ false, 0, -1, WNOWAIT, -EINVAL },
		{ false, 0, -1, 0x10, -EINVAL },
		{ false, 0, INT_MIN, 0, -ESRCH },
		{ true, P_ALL, 0, WNOHANG, -EINVAL },	/* no event kind */
		{ true, P_ALL, 0, WEXITED | 0x10, -EINVAL },
		{ true, P_PID, 0, WEXITED, -EINVAL },
		{ true, P_PID, -5, WEXITED, -EINVAL },
		{ true, P_PGID, -1, WEXITED, -EINVAL },
		{ true, 4, 1, WEXITED, -EINVAL },
	};
	for (const auto &c : cases) {
		long ret = c.waitid ? kernel_waitid(c.which, c.id, nullptr, c.options, nullptr)
				    : kernel_wait4(c.id, nullptr, c.options, nullptr);
		KT_EXPECT_EQ(ret, c.expected);
	}
}

KTEST(exit_wait, no_child_to_wait_for)
{
	/* kernel_init and kthreadd are the boot task's children, but with
	 * exit signal 0: "clone" children, seen only with __WCLONE or
	 * __WALL. */
	KT_EXPECT_EQ(kernel_wait4(-1, nullptr, WNOHANG, nullptr), -ECHILD);
	KT_EXPECT_EQ(kernel_wait4(-1, nullptr, WNOHANG | __WALL, nullptr), 0);
	KT_EXPECT_EQ(kernel_wait4(1, nullptr, WNOHANG | (int)__WCLONE, nullptr), 0);
	/* A pid that exists but is not our child. */
	struct task_struct *idle_kt = kthread_run(sleep_until_stopped, nullptr, "kt-notchild");
	KT_ASSERT(!IS_ERR(idle_kt));
	KT_EXPECT_EQ(kernel_wait4(idle_kt->pid, nullptr, WNOHANG, nullptr), -ECHILD);
	KT_EXPECT_EQ(kernel_waitid(P_PID, idle_kt->pid, nullptr, WEXITED | WNOHANG, nullptr), -ECHILD);
	kthread_stop(idle_kt);
	/* A pid nobody has. */
	KT_EXPECT_EQ(kernel_wait4(PID_MAX_LIMIT - 1, nullptr, 0, nullptr), -ECHILD);
	settle();
}

KTEST(exit_wait, zombie_stays_until_waited_and_wnowait_leaves_it)
{
	counts before;
	struct completion go;
	init_completion(&go);
	pid_t pid = fork_child(exit_on_completion, &go);
	KT_ASSERT(pid > 0);
	/* Alive: nothing to report yet. */
	struct wait_result info = {};
	KT_EXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG, nullptr), 0);
	KT_EXPECT_EQ(kernel_wait4(pid, nullptr, WNOHANG, nullptr), 0);
	complete(&go);
	struct task_struct *t = wait_zombie(pid);
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(READ_ONCE(t->exit_state), EXIT_STATE_ZOMBIE);
	KT_EXPECT_EQ(nr_threads, before.threads + 1);

	/* Reported twice with WNOWAIT, then reaped once. */
	for (int i = 0; i < 2; i++) {
		info = {};
		KT_EXPECT_EQ(kernel_waitid(P_ALL, 0, &info, WEXITED | WNOWAIT, nullptr), pid);
		KT_EXPECT_EQ(info.cause, CLD_EXITED);
		KT_EXPECT(task_of(pid) == t);
	}
	struct rusage ru;
	KT_EXPECT_EQ(kernel_waitid(P_PGID, 0, &info, WEXITED, &ru), pid);
	KT_EXPECT(task_of(pid) == nullptr);
	KT_EXPECT_EQ(kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG, nullptr), -ECHILD);
	settle();
	KT_EXPECT_COUNTS(before);
}

KTEST(exit_wait, clone_children_need_wclone_or_wall)
{
	counts before;
	/* The exit signal is really sent to this task: ignored here, as its
	 * default action would end the case runner's group. */
	kernel_sigaction(SIGUSR1, SIG_IGN_HANDLER);
	pid_t a = fork_child(exit_with, (void *)(1 << 8), SIGUSR1);
	pid_t b = fork_child(exit_with, (void *)(2 << 8), 0);
	KT_ASSERT(a > 0 && b > 0);
	settle();
	KT_EXPECT_EQ(kernel_wait4(a, nullptr, WNOHANG, nullptr), -ECHILD);
	struct wait_result info = {};
	KT_EXPECT_EQ(kernel_waitid(P_PID, a, &info, WEXITED | (int)__WCLONE, nullptr), a);
	KT_EXPECT_EQ(info.status, 1);
	KT_EXPECT_EQ(kernel_waitid(P_PID, b, &info, WEXITED | __WALL, nullptr), b);
	KT_EXPECT_EQ(info.status, 2);
	kernel_sigaction(SIGUSR1, SIG_DFL_HANDLER);
	KT_EXPECT(!sigismember(&current->signal->shared_pending.signal, SIGUSR1));
	KT_EXPECT(!(current->signal->flags & SIGNAL_GROUP_EXIT));
	settle();
	KT_EXPECT_COUNTS(before);
}

namespace {

/* A process that starts a thread, then exits as a leader (not a group
 * exit) while the thread lives on. */
struct leader_case {
	struct completion go_thread;
	pid_t thread;
};

int thread_fn(void *arg)
{
	auto *lc = static_cast<leader_case *>(arg);
	wait_for_completion(&lc->go_thread);
	do_exit(0);
}

int leader_fn(void *arg)
{
	auto *lc = static_cast<leader_case *>(arg);
	struct clone_request args = {};
	args.flags = CL_THREAD | CL_SHARE_SIGHAND | CL_SHARE_VM | CL_SHARE_FS | CL_SHARE_FILES | CL_UNTRACED;
	args.stack = (unsigned long)thread_fn;
	args.stack_size = (unsigned long)lc;
	lc->thread = kernel_clone(&args);
	do_exit(5 << 8);
}

/* A process whose second thread ends the whole group. */
struct group_case {
	int code;
	pid_t thread;
};

int group_thread_fn(void *arg)
{
	do_group_exit(static_cast<group_case *>(arg)->code);
}

int group_leader_fn(void *arg)
{
	auto *gc = static_cast<group_case *>(arg);
	struct clone_request args = {};
	args.flags = CL_THREAD | CL_SHARE_SIGHAND | CL_SHARE_VM | CL_SHARE_FS | CL_SHARE_FILES | CL_UNTRACED;
	args.stack = (unsigned long)group_thread_fn;
	args.stack_size = (unsigned long)gc;
	gc->thread = kernel_clone(&args);
	/* Killed by the group exit (a kernel thread acts on it itself). */
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (fatal_signal_pending(current))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	do_exit(0);
}

} // namespace

KTEST(exit_wait, leader_waits_for_its_threads)
{
	counts before;
	leader_case lc = {};
	init_completion(&lc.go_thread);
	pid_t pid = fork_child(leader_fn, &lc);
	KT_ASSERT(pid > 0);
	struct task_struct *leader = wait_zombie(pid);
	KT_ASSERT(lc.thread > 0);
	KT_ASSERT(leader != nullptr);
	KT_EXPECT_EQ(READ_ONCE(leader->exit_state), EXIT_STATE_ZOMBIE);
	KT_EXPECT(task_of(lc.thread) != nullptr);
	/* A zombie leader with a live thread is not reported. */
	KT_EXPECT_EQ(kernel_wait4(pid, nullptr, WNOHANG, nullptr), 0);
	complete(&lc.go_thread);
	int status = 0;
	KT_EXPECT_EQ(boot_wait(pid, &status), pid);
	KT_EXPECT_EQ(status, 5 << 8);
	settle();
	KT_EXPECT(task_of(lc.thread) == nullptr);
	KT_EXPECT_COUNTS(before);
}

KTEST(exit_wait, group_exit_reports_the_group_code)
{
	counts before;
	group_case gc = { 9 << 8, 0 };
	pid_t pid = fork_child(group_leader_fn, &gc);
	KT_ASSERT(pid > 0);
	int status = 0;
	KT_EXPECT_EQ(boot_wait(pid, &status), pid);
	KT_EXPECT_EQ(status, 9 << 8);
	settle();
	KT_EXPECT(gc.thread > 0);
	KT_EXPECT(task_of(gc.thread) == nullptr);
	KT_EXPECT_COUNTS(before);
}

namespace {

void set_sigchld_handler(struct task_struct *t, void *handler)
{
	spin_lock_irq(&t->sighand->siglock);
	t->sighand->action[SIGCHLD - 1].handler = handler;
	spin_unlock_irq(&t->sighand->siglock);
}

/* A parent that ignores SIGCHLD: its child is released at exit. */
struct ignore_case {
	long wait_result;
	pid_t child;
};

int ignoring_parent(void *arg)
{
	auto *ic = static_cast<ignore_case *>(arg);
	set_sigchld_handler(current, SIG_IGN_HANDLER);
	ic->child = fork_child(exit_with, nullptr);
	/* Nothing stays to be waited for. */
	ic->wait_result = kernel_wait4(-1, nullptr, 0, nullptr);
	do_exit(0);
}

/* Orphans: the middle process exits while its child lives on. */
struct orphan_case {
	bool subreaper;
	struct completion go_grandchild;
	struct completion middle_gone;
	pid_t middle, grandchild;
	pid_t adopter;
	long reaped[2];
};

int grandchild_fn(void *arg)
{
	auto *oc = static_cast<orphan_case *>(arg);
	wait_for_completion(&oc->middle_gone);
	rcu_read_lock();
	__atomic_store_n(&oc->adopter, current->real_parent->pid, __ATOMIC_RELEASE);
	rcu_read_unlock();
	wait_for_completion(&oc->go_grandchild);
	do_exit(0);
}

int middle_fn(void *arg)
{
	auto *oc = static_cast<orphan_case *>(arg);
	oc->grandchild = fork_child(grandchild_fn, oc);
	do_exit(0);
}

/* The subreaper: adopts the grandchild and reaps both. */
int subreaper_fn(void *arg)
{
	auto *oc = static_cast<orphan_case *>(arg);
	current->signal->is_child_subreaper = 1;
	oc->middle = fork_child(middle_fn, oc);
	int status;
	oc->reaped[0] = kernel_wait(oc->middle, &status);
	complete(&oc->middle_gone);
	complete(&oc->go_grandchild);
	oc->reaped[1] = kernel_wait4(-1, nullptr, 0, nullptr);
	do_exit(0);
}

} // namespace

KTEST(exit_wait, released_at_once_when_parent_ignores_sigchld)
{
	counts before;
	ignore_case ic = { 1, 0 };
	pid_t pid = fork_child(ignoring_parent, &ic);
	KT_ASSERT(pid > 0);
	KT_EXPECT_EQ(boot_wait(pid, nullptr), pid);
	KT_EXPECT(ic.child > 0);
	KT_EXPECT_EQ(ic.wait_result, -ECHILD);
	settle();
	KT_EXPECT(task_of(ic.child) == nullptr);
	KT_EXPECT_COUNTS(before);
}

KTEST(exit_wait, orphan_adopted_by_subreaper)
{
	counts before;
	orphan_case oc = {};
	oc.subreaper = true;
	init_completion(&oc.middle_gone);
	init_completion(&oc.go_grandchild);
	pid_t pid = fork_child(subreaper_fn, &oc);
	KT_ASSERT(pid > 0);
	KT_EXPECT_EQ(boot_wait(pid, nullptr), pid);
	KT_EXPECT_EQ(oc.adopter, pid);
	KT_EXPECT_EQ(oc.reaped[0], oc.middle);
	KT_EXPECT_EQ(oc.reaped[1], oc.grandchild);
	settle();
	KT_EXPECT_COUNTS(before);
}

KTEST(exit_wait, orphan_adopted_by_the_reaper)
{
	counts before;
	struct task_struct *reaper = init_pid_ns.child_reaper;
	KT_ASSERT(reaper && reaper->pid == 1);
	/* pid 1 waits for nobody here: it ignores SIGCHLD for the case, so
	 * the adopted child is released when it exits. */
	void *saved = reaper->sighand->action[SIGCHLD - 1].handler;
	set_sigchld_handler(reaper, SIG_IGN_HANDLER);

	orphan_case oc = {};
	init_completion(&oc.middle_gone);
	init_completion(&oc.go_grandchild);
	oc.middle = fork_child(middle_fn, &oc);
	KT_ASSERT(oc.middle > 0);
	KT_EXPECT_EQ(boot_wait(oc.middle, nullptr), oc.middle);
	complete(&oc.middle_gone);
	while (!__atomic_load_n(&oc.adopter, __ATOMIC_ACQUIRE))
		schedule();
	KT_EXPECT_EQ(oc.adopter, 1);
	complete(&oc.go_grandchild);
	while (task_of(oc.grandchild))
		schedule();
	settle();
	set_sigchld_handler(reaper, saved);
	KT_EXPECT_COUNTS(before);
}

KTEST(bench, fork_exit_wait)
{
	/* A kernel-thread child: its descriptor, stack, pid, credentials,
	 * file table and file-system context copied and released, its exit
	 * notified and reaped. */
	constexpr int kRounds = 200;
	counts before;
	int done = 0;
	isb();
	u64 t0 = read_sysreg(cntvct_el0);
	for (int i = 0; i < kRounds; i++) {
		pid_t pid = fork_child(exit_with, nullptr);
		if (pid > 0 && boot_wait(pid, nullptr) == pid)
			done++;
	}
	isb();
	u64 t1 = read_sysreg(cntvct_el0);
	KT_EXPECT_EQ(done, kRounds);
	settle();
	KT_EXPECT_COUNTS(before);
	u64 freq = read_sysreg(cntfrq_el0);
	u64 insns = freq ? (t1 - t0) * 1000000000ULL / freq : 0;
	ktest_printf("bench: fork_exit_wait %d rounds %llu instructions (%llu per round)\n", kRounds, insns,
		     insns / kRounds);
}
