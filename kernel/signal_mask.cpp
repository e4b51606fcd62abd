// SPDX-License-Identifier: GPL-2.0
/* The mask change of sigprocmask and the wait of sigsuspend.  Their names
 * are the C library's too, so the host build leaves this file out. */
#include <vemar/signal.h>
#include <vemar/errno.h>

int sigprocmask(int how, u64 *set, u64 *oldset)
{
	struct task_struct *tsk = current;
	u64 newset;

	if (oldset)
		*oldset = tsk->blocked;
	switch (how) {
	case 0: /* block */
		newset = tsk->blocked | *set;
		break;
	case 1: /* unblock */
		newset = tsk->blocked & ~*set;
		break;
	case 2: /* set */
		newset = *set;
		break;
	default:
		return -EINVAL;
	}
	__set_current_blocked(&newset);
	return 0;
}

int sigsuspend(u64 *set)
{
	current->saved_sigmask = current->blocked;
	set_current_blocked(set);
	while (!signal_pending(current)) {
		__set_current_state(TASK_INTERRUPTIBLE);
		if (!signal_pending(current))
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	set_restore_sigmask();
	return -ERESTARTNOHAND;
}
