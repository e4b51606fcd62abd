// SPDX-License-Identifier: GPL-2.0
/* Exit, as far as kernel threads need it, until process exit is built.
 * A task that exits gives up what it holds (the vfork completion, through
 * which kthread_stop learns of the exit; its task work), and is reaped at
 * once: no task can wait for a child yet, so every exit is treated as one
 * whose parent ignores SIGCHLD.  Its descriptor goes when the last RCU user
 * (the reaper here, and the scheduler's final switch away from it) drops
 * it.  Weak: the exit code replaces do_exit, release_task and
 * put_task_struct_rcu_user. */
#include <vemar/task.h>
#include <vemar/task_work.h>
#include <vemar/sched.h>
#include <vemar/rculist.h>
#include <vemar/rcupdate.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/panic.h>
#include <vemar/percpu.h>
#include <vemar/compiler.h>
#include <vemar/preempt.h>
#include <asm/irqflags.h>
#include <vemar/cred.h>
#include <vemar/nsproxy.h>
#include <vemar/user_namespace.h>
#include <vemar/mm_space.h>
#include <vemar/fs_struct.h>
#include "fork_interim.h"

namespace {

void delayed_put_task_struct(struct rcu_head *rhp)
{
	struct task_struct *tsk = container_of(rhp, struct task_struct, rcu);
	put_task_struct(tsk);
}

} // namespace

__weak void put_task_struct_rcu_user(struct task_struct *tsk)
{
	if (__atomic_sub_fetch(&tsk->rcu_users, 1, __ATOMIC_ACQ_REL) == 0)
		call_rcu(&tsk->rcu, delayed_put_task_struct);
}

__weak void release_task(struct task_struct *p)
{
	dec_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
	write_lock_irq(&tasklist_lock);
	if (p->thread_pid) {
		nr_threads--;
		if (p == p->group_leader) {
			detach_pid(p, PIDTYPE_PGID);
			detach_pid(p, PIDTYPE_SID);
			detach_pid(p, PIDTYPE_TGID);
			list_del_rcu(&p->tasks);
			list_del_init(&p->sibling);
			this_cpu_add(process_counts, -1);
		} else {
			p->signal->nr_threads--;
		}
		detach_pid(p, PIDTYPE_PID);
	}
	list_del_rcu(&p->thread_node);
	p->signal->live--;
	__cleanup_sighand(p->sighand);
	p->sighand = nullptr;
	write_unlock_irq(&tasklist_lock);
	put_task_struct_rcu_user(p);
}

__weak void do_exit(long code)
{
	struct task_struct *tsk = current;
	if (in_hardirq() || in_nmi())
		panic("Aiee, killing interrupt handler!");
	if (tsk->pid == 0)
		panic("Attempted to kill the idle task!");
	WARN_ON(irqs_disabled());
	if (tsk->tgid == 1)
		panic("Attempted to kill init! exitcode=0x%08x\n", (unsigned int)code);
	tsk->flags |= PF_EXITING;
	tsk->exit_code = (int)code;
	exit_mm_release(tsk, tsk->mm);
	exit_files(tsk);
	exit_fs(tsk);
	exit_task_namespaces(tsk);
	task_work_run();

	write_lock_irq(&tasklist_lock);
	/* Only kthreadd has children, and it never exits. */
	WARN_ON_ONCE(!list_empty(&tsk->children));
	tsk->exit_state = EXIT_STATE_DEAD;
	write_unlock_irq(&tasklist_lock);
	release_task(tsk);
	do_task_dead();
}
