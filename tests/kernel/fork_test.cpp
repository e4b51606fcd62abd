/* Processes on the machine: kernel_init runs as pid 1 and kthreadd as
 * pid 2, both children of the boot task; every kernel thread is a child of
 * kthreadd; refused and failed creations leave the task and pid counts as
 * they were; an exited thread is reaped and its stack reused; task work
 * runs newest first and can be cancelled.  The cases run on the boot task,
 * which waits by scheduling. */
#include <vemar/ktest.h>
#include <vemar/delay.h>
#include <vemar/cpumask.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/task_work.h>
#include <vemar/exit.h>
#include <vemar/kthread.h>
#include <vemar/init.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/cred.h>
#include <vemar/user_namespace.h>

namespace {

/* Pids in use in the initial namespace. */
int nr_pids_in_use()
{
	return (int)(READ_ONCE(init_pid_ns.pid_allocated) & ~PIDNS_ADDING);
}

/* Processes charged to the boot task's user. */
long nr_user_processes()
{
	return atomic_long_read(&current_ucounts()->ucount[UCOUNT_RLIMIT_NPROC]);
}

struct task_struct *find_pid(pid_t nr)
{
	struct task_struct *found = nullptr;
	read_lock(&tasklist_lock);
	struct list_head *pos;
	list_for_each(pos, &init_task.tasks) {
		struct task_struct *t = list_entry(pos, struct task_struct, tasks);
		if (t->pid == nr)
			found = t;
	}
	read_unlock(&tasklist_lock);
	return found;
}

bool is_child_of(struct task_struct *child, struct task_struct *parent)
{
	bool found = false;
	read_lock(&tasklist_lock);
	struct list_head *pos;
	list_for_each(pos, &parent->children)
		if (list_entry(pos, struct task_struct, sibling) == child)
			found = true;
	read_unlock(&tasklist_lock);
	return found;
}

/* Lets dead threads finish their last switch and be released. */
void settle()
{
	for (int i = 0; i < 8; i++)
		schedule();
}

int wait_stopped(void *)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 5;
}

/* A direct kernel_thread child would leave for user mode on return
 * (after exec); this one exits instead. */
int exits_at_once(void *arg)
{
	__atomic_store_n((int *)arg, 1, __ATOMIC_RELEASE);
	do_exit(0);
}

} // namespace

KTEST(fork, pid1_runs_kernel_init_and_pid2_kthreadd)
{
	/* kernel_init keeps its own pid as the ctrl-alt-del target. */
	KT_ASSERT(cad_pid != nullptr);
	KT_EXPECT_EQ(pid_nr(cad_pid), 1);
	struct task_struct *init = find_pid(1);
	KT_ASSERT(init != nullptr);
	KT_EXPECT(init->real_parent == &init_task);
	/* Pinned to the boot CPU only until the secondary CPUs are up. */
	KT_EXPECT(!(init->flags & PF_NO_SETAFFINITY));
	KT_EXPECT(cpumask_equal(&init->cpus_mask, cpu_possible_mask));
	KT_EXPECT_EQ(init->tgid, 1);
	KT_ASSERT(kthreadd_task != nullptr);
	KT_EXPECT_EQ(kthreadd_task->pid, 2);
	KT_EXPECT(find_pid(2) == kthreadd_task);
	KT_EXPECT(!strcmp(kthreadd_task->comm, "kthreadd"));
	KT_EXPECT(kthreadd_task->real_parent == &init_task);
	KT_EXPECT(is_child_of(init, &init_task));
	KT_EXPECT(is_child_of(kthreadd_task, &init_task));
	KT_EXPECT_EQ(system_state, SYSTEM_SCHEDULING);
}

KTEST(fork, kernel_threads_are_children_of_kthreadd)
{
	int threads = nr_threads, pids = nr_pids_in_use();
	long procs = nr_user_processes();
	struct task_struct *t = kthread_create(wait_stopped, nullptr, "kt-child-%d", 1);
	KT_ASSERT(!IS_ERR(t));
	KT_EXPECT(t->real_parent == kthreadd_task);
	KT_EXPECT(is_child_of(t, kthreadd_task));
	KT_EXPECT(t->flags & PF_KTHREAD);
	KT_EXPECT_EQ(t->exit_signal, SIGCHLD);
	KT_EXPECT(t->pid > 2);
	KT_EXPECT(find_pid(t->pid) == t);
	KT_EXPECT_EQ(nr_threads, threads + 1);
	KT_EXPECT_EQ(nr_pids_in_use(), pids + 1);
	KT_EXPECT_EQ(nr_user_processes(), procs + 1);
	KT_EXPECT_EQ(*end_of_stack(t), STACK_END_MAGIC);
	KT_EXPECT(((unsigned long)t->stack & (THREAD_ALIGN - 1)) == 0);
	wake_up_process(t);
	settle();
	KT_EXPECT_EQ(kthread_stop(t), 5);
	settle();
	KT_EXPECT(!is_child_of(t, kthreadd_task));
	KT_EXPECT_EQ(nr_threads, threads);
	KT_EXPECT_EQ(nr_pids_in_use(), pids);
	KT_EXPECT_EQ(nr_user_processes(), procs);
}

KTEST(fork, exited_thread_is_reaped_and_its_stack_reused)
{
	int threads = nr_threads, pids = nr_pids_in_use();
	int ran = 0;
	pid_t pid = kernel_thread(exits_at_once, &ran, SIGCHLD);
	KT_ASSERT(pid > 0);
	settle();
	KT_EXPECT_EQ(__atomic_load_n(&ran, __ATOMIC_ACQUIRE), 1);
	/* A zombie until its parent, the boot task, waits for it. */
	{
		/* The boot task cannot sleep: it polls for the report first. */
		struct wait_result info;
		while (kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT, nullptr) == 0)
			schedule();
	}
	KT_EXPECT_EQ(kernel_wait(pid, nullptr), pid);
	settle();
	KT_EXPECT(find_pid(pid) == nullptr);
	KT_EXPECT_EQ(nr_threads, threads);
	KT_EXPECT_EQ(nr_pids_in_use(), pids);

	struct task_struct *a = kthread_create(wait_stopped, nullptr, "kt-stack-a");
	KT_ASSERT(!IS_ERR(a));
	void *stack_a = a->stack;
	wake_up_process(a);
	settle();
	KT_EXPECT_EQ(kthread_stop(a), 5);
	settle();
	struct task_struct *b = kthread_create(wait_stopped, nullptr, "kt-stack-b");
	KT_ASSERT(!IS_ERR(b));
	/* The freed stack came back from this CPU's cache. */
	KT_EXPECT(b->stack == stack_a);
	KT_EXPECT_EQ(*end_of_stack(b), STACK_END_MAGIC);
	KT_EXPECT_EQ(kthread_stop(b), -EINTR);
	settle();
	KT_EXPECT_EQ(nr_threads, threads);
}

namespace {
int never_runs(void *)
{
	return 0;
}

struct bad_request {
	u64 flags;
	int expected;
};
} // namespace

namespace {
struct pi_hold {
	struct task_struct *target;
	int held;
	int released;
};
pi_hold ph;

int hold_pi_lock(void *)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&ph.target->pi_lock, flags);
	__atomic_store_n(&ph.held, 1, __ATOMIC_RELEASE);
	udelay(20000);
	raw_spin_unlock_irqrestore(&ph.target->pi_lock, flags);
	__atomic_store_n(&ph.released, 1, __ATOMIC_RELEASE);
	return 0;
}
} // namespace

/* A waker on another CPU may hold the parent's pi_lock at the moment the
 * task record is copied: the child's own lock starts open all the same
 * (a copied locked word would hang the child's first scheduler step). */
KTEST(fork, child_pi_lock_starts_open_while_the_parent_lock_is_held)
{
	unsigned int me = smp_processor_id(), cpu, other = me;
	for_each_online_cpu(cpu) {
		if (cpu != me) {
			other = cpu;
			break;
		}
	}
	if (other == me)
		KT_SKIP("needs a second CPU");
	ph = {};
	ph.target = current;
	struct task_struct *h = kthread_create_on_cpu(hold_pi_lock, nullptr, other, "kt-pihold/%u");
	KT_ASSERT(!IS_ERR(h));
	get_task_struct(h);
	wake_up_process(h);
	while (!__atomic_load_n(&ph.held, __ATOMIC_ACQUIRE))
		cpu_relax();
	int ran = 0;
	pid_t pid = kernel_thread(exits_at_once, &ran, SIGCHLD);
	KT_ASSERT(pid > 0);
	while (!__atomic_load_n(&ph.released, __ATOMIC_ACQUIRE))
		cpu_relax();
	/* The holder is gone before the next case counts the threads (the
	 * boot task cannot sleep in kthread_stop: it waits by scheduling). */
	pid_t hpid = h->pid;
	while (find_pid(hpid))
		schedule();
	put_task_struct(h);
	settle();
	KT_EXPECT_EQ(__atomic_load_n(&ran, __ATOMIC_ACQUIRE), 1);
	struct wait_result info;
	while (kernel_waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT, nullptr) == 0)
		schedule();
	KT_EXPECT_EQ(kernel_wait(pid, nullptr), pid);
	settle();
}

KTEST(fork, refused_requests_leak_nothing)
{
	static const bad_request cases[] = {
		{ CL_THREAD, -EINVAL },
		{ CL_SHARE_SIGHAND, -EINVAL },
		{ CL_NEW_MNT_NS | CL_SHARE_FS, -EINVAL },
		{ CL_NEW_USER_NS | CL_SHARE_FS, -EINVAL },
		{ CL_THREAD | CL_SHARE_SIGHAND | CL_SHARE_VM | CL_NEW_PID_NS, -EINVAL },
		{ CL_PIDFD | CL_THREAD | CL_SHARE_SIGHAND | CL_SHARE_VM, -EINVAL },
		{ CL_PIDFD | CL_DETACHED, -EINVAL },
		/* No address for the pidfd: refused after the pid, a
		 * descriptor and the pidfd file were made, all given back. */
		{ CL_PIDFD, -EFAULT },
	};
	/* The counters are the whole system's: a worker thread that another
	 * CPU starts meanwhile moves them too.  A leak shows on every try, a
	 * passer-by on one only, so a mismatch is retried twice. */
	for (int attempt = 0;; attempt++) {
		settle();
		int threads = nr_threads, pids = nr_pids_in_use();
		long procs = nr_user_processes();
		unsigned long forks = total_forks;
		for (const auto &c : cases) {
			struct clone_request args = {};
			args.flags = c.flags | CL_SHARE_VM | CL_UNTRACED;
			if (c.flags & CL_SHARE_SIGHAND)
				args.flags = c.flags;
			args.stack = (unsigned long)never_runs;
			KT_EXPECT_EQ(kernel_clone(&args), c.expected);
		}
		/* The pidfd and the parent tid in one word. */
		int word;
		struct clone_request args = {};
		args.flags = CL_PIDFD | CL_PARENT_SETTID | CL_SHARE_VM;
		args.pidfd = args.parent_tid = &word;
		KT_EXPECT_EQ(kernel_clone(&args), -EINVAL);

		/* The thread limit is checked after the descriptor exists. */
		int saved = max_threads;
		max_threads = nr_threads;
		KT_EXPECT_EQ(kernel_thread(never_runs, nullptr, SIGCHLD), -EAGAIN);
		max_threads = saved;

		settle();
		bool same = nr_threads == threads && nr_pids_in_use() == pids && total_forks == forks &&
			    nr_user_processes() == procs;
		if (!same && attempt < 2)
			continue;
		KT_EXPECT_EQ(nr_threads, threads);
		KT_EXPECT_EQ(nr_pids_in_use(), pids);
		KT_EXPECT_EQ(total_forks, forks);
		KT_EXPECT_EQ(nr_user_processes(), procs);
		break;
	}
}

namespace {
int order[4], ran_count;
struct callback_head works[3];
void record(struct callback_head *cb)
{
	order[ran_count++] = (int)(cb - works);
}
} // namespace

KTEST(fork, task_work_runs_newest_first_and_cancels)
{
	ran_count = 0;
	for (auto &w : works)
		init_task_work(&w, record);
	for (auto &w : works)
		KT_EXPECT_EQ(task_work_add(current, &w, TWA_NONE), 0);
	task_work_run();
	KT_EXPECT_EQ(ran_count, 3);
	KT_EXPECT_EQ(order[0], 2);
	KT_EXPECT_EQ(order[1], 1);
	KT_EXPECT_EQ(order[2], 0);

	ran_count = 0;
	KT_EXPECT_EQ(task_work_add(current, &works[0], TWA_NONE), 0);
	KT_EXPECT(task_work_cancel(current, record) == &works[0]);
	KT_EXPECT(task_work_cancel(current, record) == nullptr);
	task_work_run();
	KT_EXPECT_EQ(ran_count, 0);
}
