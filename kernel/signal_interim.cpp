// SPDX-License-Identifier: GPL-2.0
/* Weak forms of what signal delivery calls of process exit and core dumps,
 * until those are built.  They behave as the system does without them:
 *   do_group_exit             the group exit of process exit: the same
 *                             steps, then the interim do_exit
 *   is_current_pgrp_orphaned  the orphaned-process-group test of exit
 *   do_coredump               core dumps: none is written */
#include <vemar/signal.h>
#include <vemar/rwlock.h>
#include <vemar/pid.h>
#include <vemar/compiler.h>

__weak void do_group_exit(int exit_code)
{
	struct signal_group *sig = current->signal;

	if (sig->flags & SIGNAL_GROUP_EXIT) {
		exit_code = sig->group_exit_code;
	} else if (sig->group_exit_task) {
		exit_code = 0;
	} else if (!thread_group_empty(current)) {
		spin_lock_irq(&current->sighand->siglock);
		if (signal_group_exit(sig)) {
			/* Another thread got there first. */
			exit_code = sig->group_exit_code;
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SIGNAL_GROUP_EXIT;
			zap_other_threads(current);
		}
		spin_unlock_irq(&current->sighand->siglock);
	}
	do_exit(exit_code);
}

__weak bool is_current_pgrp_orphaned(void)
{
	struct pid *pgrp = task_pgrp(current);
	struct task_struct *p;
	bool orphaned = true;

	read_lock(&tasklist_lock);
	/* Orphaned: no member has a parent in another group of the same
	 * session, who could continue it. */
	hlist_for_each_entry(p, &pgrp->tasks[PIDTYPE_PGID], pid_links[PIDTYPE_PGID]) {
		if ((p->exit_state && thread_group_empty(p)) || is_global_init(p->real_parent))
			continue;
		if (task_pgrp(p->real_parent) != pgrp && task_session(p->real_parent) == task_session(p)) {
			orphaned = false;
			break;
		}
	}
	read_unlock(&tasklist_lock);
	return orphaned;
}

__weak void do_coredump(const struct ksiginfo *)
{
}
