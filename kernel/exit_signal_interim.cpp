// SPDX-License-Identifier: GPL-2.0
/* What exit and wait call of the signal code until its sending and
 * delivery are built: weak, so the signal code's own definitions replace
 * them.  Without queued signals the parent is still woken and the
 * reap-at-once rule still holds; what no one can receive is not sent:
 *   exit_signals         sets the exiting flag
 *   do_notify_parent     wakes the parent's waiters and decides reaping
 *                        (SIGCHLD ignored or SA_NOCLDWAIT), queues nothing
 *   zap_other_threads    SIGKILL marked pending in each other thread,
 *                        which is woken from an interruptible or killable
 *                        sleep
 *   ignore_signals       every handler "ignore"
 *   flush_sigqueue       empties a pending set (no entries are queued)
 *   group_send_sig_info, __kill_pgrp_info, kill_pid, send_sig
 *                        nothing is sent */
#include <vemar/signal.h>
#include <vemar/exit.h>
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/pid.h>
#include <vemar/wait.h>
#include <vemar/compiler.h>

__weak void exit_signals(struct task_struct *tsk)
{
	tsk->flags |= PF_EXITING;
}

__weak bool do_notify_parent(struct task_struct *tsk, int sig)
{
	bool autoreap = false;
	__wake_up(&tsk->thread_pid->wait_pidfd, TASK_NORMAL, 0, nullptr);
	/* A parent that has executed another program since gets SIGCHLD. */
	if (sig != SIGCHLD && tsk->parent_exec_id != READ_ONCE(tsk->parent->self_exec_id))
		sig = SIGCHLD;
	struct sighand *psig = tsk->parent->sighand;
	unsigned long flags;
	spin_lock_irqsave(&psig->siglock, flags);
	const struct sig_action &ka = psig->action[SIGCHLD - 1];
	if (!tsk->ptrace && sig == SIGCHLD && (ka.handler == SIG_IGN_HANDLER || (ka.flags & SA_NOCLDWAIT)))
		autoreap = true;
	__wake_up_parent(tsk, tsk->parent);
	spin_unlock_irqrestore(&psig->siglock, flags);
	return autoreap;
}

__weak int zap_other_threads(struct task_struct *p)
{
	int count = 0;
	p->signal->group_stop_count = 0;
	struct task_struct *t;
	for_each_thread(p, t) {
		if (t == p)
			continue;
		count++;
		if (t->exit_state)
			continue;
		t->pending.signal |= sigmask(SIGKILL);
		set_tsk_thread_flag(t, TIF_SIGPENDING);
		wake_up_state(t, TASK_INTERRUPTIBLE | TASK_WAKEKILL);
	}
	return count;
}

__weak void ignore_signals(struct task_struct *t)
{
	for (auto &ka : t->sighand->action)
		ka.handler = SIG_IGN_HANDLER;
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
}

__weak void flush_sigqueue(struct pending_set *queue)
{
	queue->signal = 0;
	INIT_LIST_HEAD(&queue->list);
}

__weak int group_send_sig_info(int, struct ksiginfo *, struct task_struct *, int)
{
	return 0;
}

__weak int __kill_pgrp_info(int, struct ksiginfo *, struct pid *)
{
	return 0;
}

__weak int kill_pid(struct pid *, int, int)
{
	return 0;
}

__weak int send_sig(int, struct task_struct *, int)
{
	return 0;
}
