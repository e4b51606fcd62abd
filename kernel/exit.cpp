// SPDX-License-Identifier: GPL-2.0
/* Process exit: the order in which a dying task lets go of what it holds,
 * the group exit, the new parent of its children (a live thread of its
 * group, the nearest subreaper ancestor, or the namespace's reaper), the
 * notification of its parent and the choice between staying a zombie for
 * wait and being released at once, orphaned process groups, and the final
 * release of the descriptor after an RCU grace period.
 *
 * Lock order: tasklist_lock (write, interrupts off), then a group's
 * siglock.  Exit states change only under tasklist_lock. */
#include <vemar/exit.h>
#include <vemar/signal.h>
#include <vemar/task.h>
#include <vemar/task_work.h>
#include <vemar/sched.h>
#include <vemar/rculist.h>
#include <vemar/rcupdate.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/panic.h>
#include <vemar/percpu.h>
#include <vemar/preempt.h>
#include <vemar/cred.h>
#include <vemar/nsproxy.h>
#include <vemar/pid_namespace.h>
#include <vemar/user_namespace.h>
#include <vemar/mm_space.h>
#include <vemar/fs_struct.h>
#include <vemar/file.h>
#include <vemar/wait.h>
#include <vemar/seqlock.h>
#include <vemar/rwsem.h>
#include <asm/irqflags.h>
#include <vemar/tty.h>
#include <asm/mmu_context.h>
#include "fork_interim.h"
#include "pid_tasks.h"

/* The timers of a dying process; weak, for builds without them. */
__BEGIN_DECLS
void exit_itimers(struct task_struct *tsk) __weak;
void free_pipe_info(struct pipe_inode_info *pipe) __weak;
void exit_itimer_real(struct signal_group *sig) __weak;
/* The CPU-timer queues of a released thread and of its group. */
void posix_cpu_timers_exit(struct task_struct *tsk) __weak;
void posix_cpu_timers_exit_group(struct task_struct *tsk) __weak;
__END_DECLS

namespace {

void delayed_put_task_struct(struct rcu_head *rhp)
{
	struct task_struct *tsk = container_of(rhp, struct task_struct, rcu);
	put_task_struct(tsk);
}

/* Removes p from the pid hashes and the task lists. */
void __unhash_process(struct task_struct *p, bool group_dead)
{
	nr_threads--;
	detach_pid(p, PIDTYPE_PID);
	if (group_dead) {
		detach_pid(p, PIDTYPE_TGID);
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_rcu(&p->tasks);
		list_del_init(&p->sibling);
		this_cpu_add(process_counts, -1);
	}
	list_del_rcu(&p->thread_node);
}

/* The thread group's share of p's release: its statistics move to the
 * group's dead-thread totals and it leaves the group, under the group's
 * siglock.  tasklist_lock is held for writing. */
void __exit_signal(struct task_struct *tsk)
{
	struct signal_group *sig = tsk->signal;
	bool group_dead = thread_group_leader(tsk);
	struct sighand *sighand = tsk->sighand;

	spin_lock(&sighand->siglock);
	/* CPU timers on the thread, and on the group with its last thread,
	 * leave their queues: their targets are gone. */
	if (posix_cpu_timers_exit)
		posix_cpu_timers_exit(tsk);
	void *tty = nullptr;
	if (group_dead) {
		if (posix_cpu_timers_exit_group)
			posix_cpu_timers_exit_group(tsk);
		tty = sig->tty;
		sig->tty = nullptr;
	} else {
		/* An exec or core dump waiting for the other threads to go. */
		if (sig->notify_count > 0 && !--sig->notify_count)
			wake_up_process(sig->group_exit_task);
		if (tsk == sig->curr_target)
			sig->curr_target = next_thread(tsk);
	}

	write_seqcount_begin(&sig->stats_lock);
	sig->utime += tsk->utime;
	sig->stime += tsk->stime;
	sig->gtime += tsk->gtime;
	sig->min_flt += tsk->min_flt;
	sig->maj_flt += tsk->maj_flt;
	task_io_accounting_add(&sig->ioac, &tsk->ioac);
	sig->nvcsw += tsk->nr_voluntary_switches;
	sig->nivcsw += tsk->nr_involuntary_switches;
	sig->sum_sched_runtime += tsk->se.sum_exec_runtime;
	sig->nr_threads--;
	__unhash_process(tsk, group_dead);
	write_seqcount_end(&sig->stats_lock);

	flush_sigqueue(&tsk->pending);
	tsk->sighand = nullptr;
	spin_unlock(&sighand->siglock);

	__cleanup_sighand(sighand);
	clear_tsk_thread_flag(tsk, TIF_SIGPENDING);
	if (group_dead) {
		flush_sigqueue(&sig->shared_pending);
		/* The group's reference on its controlling terminal. */
		tty_kref_put(static_cast<struct tty_struct *>(tty));
	}
}

/* A thread of p's group that is not exiting, or none. */
struct task_struct *find_alive_thread(struct task_struct *p)
{
	struct task_struct *t;
	for_each_thread(p, t)
		if (!(t->flags & PF_EXITING))
			return t;
	return nullptr;
}

void release_dead_list(struct list_head *dead)
{
	while (!list_empty(dead)) {
		struct task_struct *p = list_first_entry(dead, struct task_struct, ptrace_entry);
		list_del_init(&p->ptrace_entry);
		release_task(p);
	}
}

/* The reaper of father's pid namespace; when father is that reaper,
 * another live thread of its group takes over, and without one the whole
 * namespace is killed and father itself is returned. */
struct task_struct *find_child_reaper(struct task_struct *father, struct list_head *dead)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(father);
	struct task_struct *reaper = pid_ns->child_reaper;
	if (reaper != father)
		return reaper;
	reaper = find_alive_thread(father);
	if (reaper) {
		pid_ns->child_reaper = reaper;
		return reaper;
	}
	write_unlock_irq(&tasklist_lock);
	release_dead_list(dead);
	zap_pid_ns_processes(pid_ns);
	write_lock_irq(&tasklist_lock);
	return father;
}

/* The new parent of father's children: a live thread of its own group,
 * else the nearest subreaper ancestor in the same namespace with a live
 * thread, else the namespace's reaper. */
struct task_struct *find_new_reaper(struct task_struct *father, struct task_struct *child_reaper)
{
	struct task_struct *thread = find_alive_thread(father);
	if (thread)
		return thread;
	if (father->signal->has_child_subreaper) {
		unsigned int ns_level = father->thread_pid->level;
		for (struct task_struct *reaper = father->real_parent; reaper->thread_pid &&
		     reaper->thread_pid->level == ns_level; reaper = reaper->real_parent) {
			if (reaper == &init_task)
				break;
			if (!reaper->signal->is_child_subreaper)
				continue;
			thread = find_alive_thread(reaper);
			if (thread)
				return thread;
		}
	}
	return child_reaper;
}

/* A process group with stopped members. */
bool has_stopped_jobs(struct pid *pgrp)
{
	return for_each_pid_task(pgrp, PIDTYPE_PGID,
				 [](struct task_struct *p) { return (p->signal->flags & SIGNAL_STOP_STOPPED) != 0; });
}

void kill_orphaned_pgrp(struct task_struct *tsk, struct task_struct *parent)
{
	struct pid *pgrp = tsk->signal->pids[PIDTYPE_PGID];
	struct task_struct *ignored_task = tsk;
	if (!parent)
		parent = tsk->real_parent;	/* exit: our father is in a different pgrp than we are */
	else
		ignored_task = nullptr;		/* reparent: our child is in a different pgrp than we are */

	if (parent->signal->pids[PIDTYPE_PGID] != pgrp &&
	    parent->signal->pids[PIDTYPE_SID] == tsk->signal->pids[PIDTYPE_SID] &&
	    will_become_orphaned_pgrp(pgrp, ignored_task) && has_stopped_jobs(pgrp)) {
		__kill_pgrp_info(SIGHUP, SEND_SIG_PRIV, pgrp);
		__kill_pgrp_info(SIGCONT, SEND_SIG_PRIV, pgrp);
	}
}

/* A child leader whose new parent is outside the exiting group: it now
 * reports with SIGCHLD, a zombie notifies its new parent at once, and its
 * process group may have become orphaned. */
void reparent_leader(struct task_struct *father, struct task_struct *p, struct list_head *dead)
{
	if (p->exit_state == EXIT_STATE_DEAD)
		return;
	p->exit_signal = SIGCHLD;
	if (!p->ptrace && p->exit_state == EXIT_STATE_ZOMBIE && thread_group_empty(p)) {
		if (do_notify_parent(p, p->exit_signal)) {
			p->exit_state = EXIT_STATE_DEAD;
			list_add(&p->ptrace_entry, dead);
		}
	}
	kill_orphaned_pgrp(p, father);
}

void forget_original_parent(struct task_struct *father, struct list_head *dead)
{
	/* Tracing is not built: nobody traces, so nothing to detach. */
	struct task_struct *reaper = find_child_reaper(father, dead);
	if (list_empty(&father->children))
		return;
	reaper = find_new_reaper(father, reaper);

	struct task_struct *p;
	list_for_each_entry(p, &father->children, sibling) {
		struct task_struct *t;
		for_each_thread(p, t) {
			t->real_parent = reaper;
			BUG_ON((!t->ptrace) != (t->parent == father));
			if (!t->ptrace)
				t->parent = t->real_parent;
			if (t->pdeath_signal)
				group_send_sig_info(t->pdeath_signal, SEND_SIG_NOINFO, t, PIDTYPE_TGID);
		}
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, dead);
	}
	list_splice_tail_init(&father->children, &reaper->children);
}

/* Tells the parent and decides between zombie and immediate release. */
void exit_notify(struct task_struct *tsk, bool group_dead)
{
	LIST_HEAD(dead);
	bool autoreap;

	write_lock_irq(&tasklist_lock);
	forget_original_parent(tsk, &dead);
	if (group_dead)
		kill_orphaned_pgrp(tsk->group_leader, nullptr);

	tsk->exit_state = EXIT_STATE_ZOMBIE;
	if (tsk->ptrace) {
		bool own = thread_group_leader(tsk) && thread_group_empty(tsk) &&
			   same_thread_group(tsk->real_parent, tsk->parent);
		autoreap = do_notify_parent(tsk, own ? tsk->exit_signal : SIGCHLD);
	} else if (thread_group_leader(tsk)) {
		/* A leader with live threads stays a zombie until the last one
		 * is released. */
		autoreap = thread_group_empty(tsk) && do_notify_parent(tsk, tsk->exit_signal);
	} else {
		autoreap = true;
	}
	if (autoreap) {
		tsk->exit_state = EXIT_STATE_DEAD;
		list_add(&tsk->ptrace_entry, &dead);
	}
	/* An exec waiting for the leader to become a zombie. */
	if (tsk->signal->notify_count < 0)
		wake_up_process(tsk->signal->group_exit_task);
	write_unlock_irq(&tasklist_lock);

	release_dead_list(&dead);
}

/* Gives the address space up.  The context switch takes no reference
 * for a task that runs on a borrowed address space, so the dying task
 * moves to the kernel's own tables instead of staying a lazy user: the
 * last mmput may then free the user tables at once. */
void exit_mm()
{
	struct mm_struct *mm = current->mm;
	exit_mm_release(current, mm);
	if (!mm)
		return;
	sync_mm_rss(mm);
	down_read(&mm->mmap_lock);
	/* Core dumps are not built: no dumper waits for this thread. */
	BUG_ON(mm != current->active_mm);
	task_lock(current);
	local_irq_disable();
	current->mm = nullptr;
	current->active_mm = &init_mm;
	switch_mm(mm, &init_mm, current);
	local_irq_enable();
	task_unlock(current);
	up_read(&mm->mmap_lock);
	mm_update_next_owner(mm);
	mmput(mm);
}

} // namespace

void put_task_struct_rcu_user(struct task_struct *task)
{
	if (__atomic_sub_fetch(&task->rcu_users, 1, __ATOMIC_ACQ_REL) == 0)
		call_rcu(&task->rcu, delayed_put_task_struct);
}

void release_task(struct task_struct *p)
{
	for (;;) {
		dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);

		write_lock_irq(&tasklist_lock);
		BUG_ON(!list_empty(&p->ptraced));
		struct pid *thread_pid = get_pid(p->thread_pid);
		__exit_signal(p);

		/* The last thread of a zombie leader: now the leader reports. */
		bool zap_leader = false;
		struct task_struct *leader = p->group_leader;
		if (leader != p && thread_group_empty(leader) && leader->exit_state == EXIT_STATE_ZOMBIE) {
			zap_leader = do_notify_parent(leader, leader->exit_signal);
			if (zap_leader)
				leader->exit_state = EXIT_STATE_DEAD;
		}
		write_unlock_irq(&tasklist_lock);

		put_pid(thread_pid);
		put_task_struct_rcu_user(p);
		if (!zap_leader)
			break;
		p = leader;
	}
}

int will_become_orphaned_pgrp(struct pid *pgrp, struct task_struct *ignored_task)
{
	if (!pgrp)
		return 1;
	/* Not orphaned while a member has a parent in another group of the
	 * same session. */
	bool linked = for_each_pid_task(pgrp, PIDTYPE_PGID, [&](struct task_struct *p) {
		if (p == ignored_task || (p->exit_state && thread_group_empty(p)) || is_global_init(p->real_parent))
			return false;
		return p->real_parent->signal->pids[PIDTYPE_PGID] != pgrp &&
		       p->real_parent->signal->pids[PIDTYPE_SID] == p->signal->pids[PIDTYPE_SID];
	});
	return linked ? 0 : 1;
}

bool is_current_pgrp_orphaned(void)
{
	read_lock(&tasklist_lock);
	int retval = will_become_orphaned_pgrp(current->signal->pids[PIDTYPE_PGID], nullptr);
	read_unlock(&tasklist_lock);
	return retval;
}

bool thread_group_exited(struct pid *pid)
{
	rcu_read_lock();
	struct task_struct *task = pid_task(pid, PIDTYPE_PID);
	bool exited = !task || (READ_ONCE(task->exit_state) && thread_group_empty(task));
	rcu_read_unlock();
	return exited;
}

void mm_update_next_owner(struct mm_struct *mm)
{
	struct task_struct *p = current;
	if (mm->owner != p)
		return;
	/* The last user: nobody is left to own it. */
	if (atomic_read(&mm->mm_users) <= 1) {
		mm->owner = nullptr;
		return;
	}
retry:
	read_lock(&tasklist_lock);
	struct task_struct *c = nullptr, *g;
	list_for_each_entry(g, &p->children, sibling)
		if (g->mm == mm) {
			c = g;
			goto assign;
		}
	list_for_each_entry(g, &p->real_parent->children, sibling)
		if (g->mm == mm) {
			c = g;
			goto assign;
		}
	list_for_each_entry(g, &init_task.tasks, tasks) {
		if (g->flags & PF_KTHREAD)
			continue;
		struct task_struct *t;
		for_each_thread(g, t) {
			if (t->mm) {
				if (t->mm == mm)
					c = t;
				break;
			}
		}
		if (c)
			goto assign;
	}
	read_unlock(&tasklist_lock);
	mm->owner = nullptr;
	return;

assign:
	BUG_ON(c == p);
	get_task_struct(c);
	task_lock(c);
	read_unlock(&tasklist_lock);
	if (c->mm != mm) {
		task_unlock(c);
		put_task_struct(c);
		goto retry;
	}
	mm->owner = c;
	task_unlock(c);
	put_task_struct(c);
}

void do_exit(long code)
{
	struct task_struct *tsk = current;

	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (!tsk->pid)
		panic("Attempted to kill the idle task!");

	if (preempt_count()) {
		pr_info("note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->pid, (int)preempt_count());
		preempt_count_set(0);
	}

	/* A fault inside do_exit: do not exit a second time. */
	if (tsk->flags & PF_EXITING) {
		pr_alert("Fixing recursive fault but reboot is needed!\n");
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule();
		}
	}

	exit_signals(tsk);	/* sets PF_EXITING */

	bool group_dead = __atomic_sub_fetch(&tsk->signal->live, 1, __ATOMIC_ACQ_REL) == 0;
	if (group_dead) {
		if (is_global_init(tsk))
			panic("Attempted to kill init! exitcode=0x%08x\n",
			      (unsigned int)(tsk->signal->group_exit_code ?: (int)code));
		if (tsk->mm) {
			unsigned long hiwater = tsk->mm->hiwater_rss, rss = get_mm_rss(tsk->mm);
			unsigned long peak = hiwater > rss ? hiwater : rss;
			if (tsk->signal->maxrss < peak)
				tsk->signal->maxrss = peak;
		}
		if (exit_itimer_real)
			exit_itimer_real(tsk->signal);
		if (exit_itimers)
			exit_itimers(tsk);
	}

	tsk->exit_code = (int)code;
	exit_mm();

	exit_files(tsk);
	exit_fs(tsk);
	exit_task_namespaces(tsk);
	task_work_run();	/* the last run: later additions are refused */

	exit_notify(tsk, group_dead);

	exit_io_context(tsk);
	if (tsk->splice_pipe && free_pipe_info) {
		free_pipe_info(tsk->splice_pipe);
		tsk->splice_pipe = nullptr;
	}
	do_task_dead();
}

void complete_and_exit(struct completion *comp, long code)
{
	if (comp)
		complete(comp);
	do_exit(code);
}

void do_group_exit(int exit_code)
{
	struct signal_group *sig = current->signal;

	BUG_ON(exit_code & EXIT_CODE_CORE);	/* core dumps never come here */

	if (signal_group_exit(sig)) {
		exit_code = sig->group_exit_code;
	} else if (!thread_group_empty(current)) {
		struct sighand *sighand = current->sighand;
		spin_lock_irq(&sighand->siglock);
		if (signal_group_exit(sig)) {
			/* Another thread got here first. */
			exit_code = sig->group_exit_code;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SIGNAL_GROUP_EXIT;
			zap_other_threads(current);
		}
		spin_unlock_irq(&sighand->siglock);
	}
	do_exit(exit_code);
}

long __do_sys_exit(int error_code)
{
	do_exit((error_code & 0xff) << 8);
}

long __do_sys_exit_group(int error_code)
{
	do_group_exit((error_code & 0xff) << 8);
}

long __arm64_sys_exit(const struct pt_regs *regs)
{
	return __do_sys_exit((int)reinterpret_cast<const u64 *>(regs)[0]);
}

long __arm64_sys_exit_group(const struct pt_regs *regs)
{
	return __do_sys_exit_group((int)reinterpret_cast<const u64 *>(regs)[0]);
}
