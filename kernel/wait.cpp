// SPDX-License-Identifier: GPL-2.0
/* Waiting for children: the engine do_wait with its per-candidate decision
 * and the three reporters (zombie, stopped, continued), the child wait
 * queue with its filtered wake-up, waitid and wait4 and the in-kernel
 * entries.
 *
 * The search runs under tasklist_lock for reading; a reporter that finds
 * something drops the lock itself before touching user memory or the
 * statistics, holding a task reference instead.  Competing waiters on one
 * zombie are decided by the exchange of its exit state. */
#include <vemar/exit.h>
#include <vemar/signal.h>
#include <vemar/task.h>
#include <vemar/sched.h>
#include <vemar/pid.h>
#include <vemar/cred.h>
#include <vemar/uaccess.h>
#include <vemar/wait.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/seqlock.h>
#include <vemar/kernel.h>
#include "pid_tasks.h"
#include <vemar/process_calls.h>

namespace {

/* One wait call. */
struct wait_request {
	enum pid_type wo_type;	/* PIDTYPE_PID, PIDTYPE_PGID, or PIDTYPE_MAX for any */
	int wo_flags;
	struct pid *wo_pid;
	struct wait_result *wo_info;
	int wo_stat;
	struct rusage *wo_rusage;
	struct wait_entry child_wait;
	int notask_error;
};

inline struct pid *task_pid_type(struct task_struct *task, enum pid_type type)
{
	if (type == PIDTYPE_PID)
		return task->thread_pid;
	return task->signal->pids[type];
}

bool eligible_pid(const struct wait_request *wo, struct task_struct *p)
{
	return wo->wo_type == PIDTYPE_MAX || task_pid_type(p, wo->wo_type) == wo->wo_pid;
}

bool eligible_child(const struct wait_request *wo, bool ptrace, struct task_struct *p)
{
	if (!eligible_pid(wo, p))
		return false;
	/* Tracees and __WALL take every exit signal. */
	if (ptrace || (wo->wo_flags & __WALL))
		return true;
	/* "Clone" children (exit signal other than SIGCHLD) only with
	 * __WCLONE, the others only without it. */
	return (p->exit_signal != SIGCHLD) == !!(wo->wo_flags & (int)__WCLONE);
}

/* Traced by a task outside the real parent's thread group. */
inline bool ptrace_reparented(struct task_struct *child)
{
	return !same_thread_group(child->real_parent, child->parent);
}

/* A leader whose other threads are still alive. */
inline bool delay_group_leader(struct task_struct *p)
{
	return thread_group_leader(p) && !thread_group_empty(p);
}

inline int exit_status_of(struct task_struct *p)
{
	return (p->signal->flags & SIGNAL_GROUP_EXIT) ? p->signal->group_exit_code : p->exit_code;
}

inline uid_t child_uid(struct task_struct *p)
{
	return from_kuid_munged(current_user_ns(), task_uid(p));
}

void fill_exit_info(struct wait_result *infop, int status, pid_t pid, uid_t uid)
{
	if (!infop)
		return;
	if ((status & 0x7f) == 0) {
		infop->cause = CLD_EXITED;
		infop->status = status >> 8;
	} else {
		infop->cause = (status & EXIT_CODE_CORE) ? CLD_DUMPED : CLD_KILLED;
		infop->status = status & 0x7f;
	}
	infop->pid = pid;
	infop->uid = uid;
}

/* Adds the reaped group's times and counters to the caller's children
 * totals. */
void account_reaped(struct task_struct *p)
{
	struct signal_group *sig = p->signal, *psig = current->signal;
	u64 tgutime, tgstime;
	thread_group_cputime_adjusted(p, &tgutime, &tgstime);

	spin_lock_irq(&current->sighand->siglock);
	write_seqcount_begin(&psig->stats_lock);
	psig->cutime += tgutime + sig->cutime;
	psig->cstime += tgstime + sig->cstime;
	psig->cgtime += p->gtime + sig->gtime + sig->cgtime;
	psig->cmin_flt += p->min_flt + sig->min_flt + sig->cmin_flt;
	psig->cmaj_flt += p->maj_flt + sig->maj_flt + sig->cmaj_flt;
	psig->cnvcsw += p->nr_voluntary_switches + sig->nvcsw + sig->cnvcsw;
	psig->cnivcsw += p->nr_involuntary_switches + sig->nivcsw + sig->cnivcsw;
	psig->cinblock += sig->inblock + sig->cinblock;
	psig->coublock += sig->oublock + sig->coublock;
	unsigned long maxrss = sig->maxrss > sig->cmaxrss ? sig->maxrss : sig->cmaxrss;
	if (psig->cmaxrss < maxrss)
		psig->cmaxrss = maxrss;
	write_seqcount_end(&psig->stats_lock);
	spin_unlock_irq(&current->sighand->siglock);
}

/* Reaps zombie p (or, with WNOWAIT, reports it and leaves it).  Returns
 * the pid with tasklist_lock dropped, or 0 with it still held. */
int wait_task_zombie(struct wait_request *wo, struct task_struct *p)
{
	if (!(wo->wo_flags & WEXITED))
		return 0;
	pid_t pid = task_pid_vnr(p);
	uid_t uid = child_uid(p);
	int status;

	if (wo->wo_flags & WNOWAIT) {
		status = exit_status_of(p);
		get_task_struct(p);
		read_unlock(&tasklist_lock);
		if (wo->wo_rusage)
			task_rusage(p, RUSAGE_BOTH, wo->wo_rusage);
		put_task_struct(p);
		fill_exit_info(wo->wo_info, status, pid, uid);
		return pid;
	}

	/* Tracing is not built, so no zombie is kept for a real parent after
	 * its tracer: the reaped state is always dead. */
	int expected = EXIT_STATE_ZOMBIE;
	if (!__atomic_compare_exchange_n(&p->exit_state, &expected, EXIT_STATE_DEAD, false, __ATOMIC_ACQ_REL,
					 __ATOMIC_RELAXED))
		return 0;	/* another waiter won */
	read_unlock(&tasklist_lock);

	if (thread_group_leader(p))
		account_reaped(p);
	if (wo->wo_rusage)
		task_rusage(p, RUSAGE_BOTH, wo->wo_rusage);
	status = exit_status_of(p);
	wo->wo_stat = status;
	release_task(p);
	fill_exit_info(wo->wo_info, status, pid, uid);
	return pid;
}

/* The stop code to report: a tracee's exit code while it is traced and
 * not listening, a child's group exit code while its group is stopped. */
int *task_stopped_code(struct task_struct *p, bool ptrace)
{
	if (ptrace) {
		if (task_is_traced(p) && !(p->jobctl & JOBCTL_LISTENING))
			return &p->exit_code;
	} else if (p->signal->flags & SIGNAL_STOP_STOPPED) {
		return &p->signal->group_exit_code;
	}
	return nullptr;
}

int wait_task_stopped(struct wait_request *wo, bool ptrace, struct task_struct *p)
{
	if (!ptrace && !(wo->wo_flags & WUNTRACED))
		return 0;
	if (!task_stopped_code(p, ptrace))
		return 0;

	int exit_code = 0;
	uid_t uid = 0;
	spin_lock_irq(&p->sighand->siglock);
	int *p_code = task_stopped_code(p, ptrace);
	if (p_code) {
		exit_code = *p_code;
		if (exit_code) {
			if (!(wo->wo_flags & WNOWAIT))
				*p_code = 0;	/* consumed */
			uid = child_uid(p);
		}
	}
	spin_unlock_irq(&p->sighand->siglock);
	if (!exit_code)
		return 0;

	get_task_struct(p);
	pid_t pid = task_pid_vnr(p);
	int why = ptrace ? CLD_TRAPPED : CLD_STOPPED;
	read_unlock(&tasklist_lock);
	if (wo->wo_rusage)
		task_rusage(p, RUSAGE_BOTH, wo->wo_rusage);
	put_task_struct(p);

	if (!(wo->wo_flags & WNOWAIT))
		wo->wo_stat = (exit_code << 8) | 0x7f;
	if (wo->wo_info) {
		wo->wo_info->cause = why;
		wo->wo_info->status = exit_code;
		wo->wo_info->pid = pid;
		wo->wo_info->uid = uid;
	}
	return pid;
}

int wait_task_continued(struct wait_request *wo, struct task_struct *p)
{
	if (!(wo->wo_flags & WCONTINUED))
		return 0;
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED))
		return 0;

	spin_lock_irq(&p->sighand->siglock);
	if (!(p->signal->flags & SIGNAL_STOP_CONTINUED)) {
		spin_unlock_irq(&p->sighand->siglock);
		return 0;
	}
	if (!(wo->wo_flags & WNOWAIT))
		p->signal->flags &= ~SIGNAL_STOP_CONTINUED;
	uid_t uid = child_uid(p);
	spin_unlock_irq(&p->sighand->siglock);

	pid_t pid = task_pid_vnr(p);
	get_task_struct(p);
	read_unlock(&tasklist_lock);
	if (wo->wo_rusage)
		task_rusage(p, RUSAGE_BOTH, wo->wo_rusage);
	put_task_struct(p);

	if (!wo->wo_info) {
		wo->wo_stat = 0xffff;
	} else {
		wo->wo_info->cause = CLD_CONTINUED;
		wo->wo_info->pid = pid;
		wo->wo_info->uid = uid;
		wo->wo_info->status = SIGCONT;
	}
	return pid;
}

/* One candidate.  Non-zero: reported (the lock is dropped) or an error;
 * 0: nothing now, with notask_error cleared when p may report later. */
int wait_consider_task(struct wait_request *wo, bool ptrace, struct task_struct *p)
{
	int exit_state = READ_ONCE(p->exit_state);
	if (exit_state == EXIT_STATE_DEAD)
		return 0;
	if (!eligible_child(wo, ptrace, p))
		return 0;

	if (exit_state == (EXIT_STATE_ZOMBIE | EXIT_STATE_DEAD)) {
		/* Its tracer reports it first; the parent still has a child. */
		if (!ptrace)
			wo->notask_error = 0;
		return 0;
	}

	/* Traced from within the parent's own group: reported once, as a
	 * tracee. */
	if (!ptrace && p->ptrace && !ptrace_reparented(p))
		ptrace = true;

	if (exit_state == EXIT_STATE_ZOMBIE) {
		if (!delay_group_leader(p)) {
			/* A traced zombie is visible only to its tracer. */
			if (ptrace || !p->ptrace)
				return wait_task_zombie(wo, p);
		}
		if (!ptrace || (wo->wo_flags & (WCONTINUED | WEXITED)))
			wo->notask_error = 0;
	} else {
		wo->notask_error = 0;
	}

	int ret = wait_task_stopped(wo, ptrace, p);
	if (ret)
		return ret;
	return wait_task_continued(wo, p);
}

int do_wait_thread(struct wait_request *wo, struct task_struct *tsk)
{
	struct task_struct *p;
	list_for_each_entry(p, &tsk->children, sibling) {
		int ret = wait_consider_task(wo, false, p);
		if (ret)
			return ret;
	}
	return 0;
}

int ptrace_do_wait(struct wait_request *wo, struct task_struct *tsk)
{
	struct task_struct *p;
	list_for_each_entry(p, &tsk->ptraced, ptrace_entry) {
		int ret = wait_consider_task(wo, true, p);
		if (ret)
			return ret;
	}
	return 0;
}

/* Whether the caller may wait for target as its child (or tracee). */
bool is_effectively_child(const struct wait_request *wo, bool ptrace, struct task_struct *target)
{
	struct task_struct *parent = !ptrace ? target->real_parent : target->parent;
	return current == parent || (!(wo->wo_flags & __WNOTHREAD) && same_thread_group(current, parent));
}

int do_wait_pid(struct wait_request *wo)
{
	/* The task whose thread-group id is the pid (none for a non-leader). */
	struct task_struct *target = pid_task(wo->wo_pid, PIDTYPE_TGID);
	if (target && is_effectively_child(wo, false, target)) {
		int ret = wait_consider_task(wo, false, target);
		if (ret)
			return ret;
	}
	target = pid_task(wo->wo_pid, PIDTYPE_PID);
	if (target && target->ptrace && is_effectively_child(wo, true, target)) {
		int ret = wait_consider_task(wo, true, target);
		if (ret)
			return ret;
	}
	return 0;
}

int child_wait_callback(struct wait_entry *wait, unsigned int mode, int sync, void *key)
{
	struct wait_request *wo = container_of(wait, struct wait_request, child_wait);
	auto *p = static_cast<struct task_struct *>(key);
	if (!eligible_pid(wo, p))
		return 0;
	if ((wo->wo_flags & __WNOTHREAD) && wait->private_ != p->parent)
		return 0;
	return default_wake_function(wait, mode, sync, key);
}

long do_wait(struct wait_request *wo)
{
	long retval;
	wo->child_wait.flags = 0;
	wo->child_wait.func = child_wait_callback;
	wo->child_wait.private_ = current;
	INIT_LIST_HEAD(&wo->child_wait.entry);
	add_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);

	for (;;) {
		wo->notask_error = -ECHILD;
		if (wo->wo_type < PIDTYPE_MAX && (!wo->wo_pid || !pid_has_task(wo->wo_pid, wo->wo_type)))
			goto notask;

		set_current_state(TASK_INTERRUPTIBLE);
		read_lock(&tasklist_lock);
		if (wo->wo_type == PIDTYPE_PID) {
			retval = do_wait_pid(wo);
			if (retval)
				goto end;
		} else {
			struct task_struct *tsk = current;
			do {
				retval = do_wait_thread(wo, tsk);
				if (retval)
					goto end;
				retval = ptrace_do_wait(wo, tsk);
				if (retval)
					goto end;
				if (wo->wo_flags & __WNOTHREAD)
					break;
				tsk = next_thread(tsk);
			} while (tsk != current);
		}
		read_unlock(&tasklist_lock);

notask:
		retval = wo->notask_error;
		if (retval || (wo->wo_flags & WNOHANG))
			break;
		retval = -ERESTARTSYS;
		if (signal_pending(current))
			break;
		schedule();
	}
end:
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	return retval;
}

/* The record waitid writes: signal, error, cause, then pid, uid and
 * status at offsets 16, 20 and 24. */
struct waitid_siginfo {
	s32 signo;
	s32 errno_value;
	s32 code;
	s32 pad;
	s32 pid;
	u32 uid;
	s32 status;
};
static_assert(__builtin_offsetof(struct waitid_siginfo, status) == 24);

} // namespace

void __wake_up_parent(struct task_struct *p, struct task_struct *parent)
{
	__wake_up_sync_key(&parent->signal->wait_chldexit, TASK_INTERRUPTIBLE, p);
}

long kernel_waitid(int which, pid_t upid, struct wait_result *infop, int options, struct rusage *ru)
{
	if (int err = waitid_options_error(options))
		return err;

	enum pid_type type;
	struct pid *pid = nullptr;
	unsigned int f_flags = 0;
	switch (which) {
	case P_ALL:
		type = PIDTYPE_MAX;
		break;
	case P_PID:
		type = PIDTYPE_PID;
		if (upid <= 0)
			return -EINVAL;
		pid = find_get_pid(upid);
		break;
	case P_PGID:
		type = PIDTYPE_PGID;
		if (upid < 0)
			return -EINVAL;
		pid = upid ? find_get_pid(upid) : get_task_pid(current, PIDTYPE_PGID);
		break;
	case P_PIDFD:
		type = PIDTYPE_PID;
		if (upid < 0)
			return -EINVAL;
		pid = pidfd_get_pid((unsigned int)upid, &f_flags);
		if (IS_ERR(pid))
			return PTR_ERR(pid);
		break;
	default:
		return -EINVAL;
	}

	struct wait_request wo = {};
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options;
	wo.wo_info = infop;
	wo.wo_rusage = ru;
	if (f_flags & PIDFD_NONBLOCK)
		wo.wo_flags |= WNOHANG;
	long ret = do_wait(&wo);
	if (!ret && !(options & WNOHANG) && (f_flags & PIDFD_NONBLOCK))
		ret = -EAGAIN;
	put_pid(pid);
	return ret;
}

long kernel_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage *ru)
{
	if (int err = wait4_options_error(options))
		return err;
	/* -INT_MIN would be INT_MIN again. */
	if (upid == INT_MIN)
		return -ESRCH;

	enum pid_type type;
	struct pid *pid = nullptr;
	if (upid == -1) {
		type = PIDTYPE_MAX;
	} else if (upid < 0) {
		type = PIDTYPE_PGID;
		pid = find_get_pid(-upid);
	} else if (upid == 0) {
		type = PIDTYPE_PGID;
		pid = get_task_pid(current, PIDTYPE_PGID);
	} else {
		type = PIDTYPE_PID;
		pid = find_get_pid(upid);
	}

	struct wait_request wo = {};
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options | WEXITED;
	wo.wo_rusage = ru;
	long ret = do_wait(&wo);
	put_pid(pid);
	if (ret > 0 && stat_addr && put_user_u32((u32)wo.wo_stat, stat_addr) != 0)
		ret = -EFAULT;
	return ret;
}

pid_t kernel_wait(pid_t pid, int *stat)
{
	struct wait_request wo = {};
	wo.wo_type = PIDTYPE_PID;
	wo.wo_pid = find_get_pid(pid);
	wo.wo_flags = WEXITED;
	long ret = do_wait(&wo);
	if (ret > 0 && stat && wo.wo_stat)
		*stat = wo.wo_stat;
	put_pid(wo.wo_pid);
	return (pid_t)ret;
}

long __do_sys_waitid(int which, pid_t upid, void __user *infop, int options, struct rusage __user *ru)
{
	struct rusage r;
	struct wait_result info = {};
	long err = kernel_waitid(which, upid, &info, options, ru ? &r : nullptr);
	int signo = 0;
	if (err > 0) {
		signo = SIGCHLD;
		err = 0;
		if (ru && copy_to_user(ru, &r, sizeof(r)))
			return -EFAULT;
	}
	if (!infop)
		return err;
	struct waitid_siginfo out = {};
	out.signo = signo;
	out.code = info.cause;
	out.pid = info.pid;
	out.uid = info.uid;
	out.status = info.status;
	/* The words between code and pid stay as the caller had them. */
	if (copy_to_user(infop, &out, 12) || copy_to_user((char __user *)infop + 16, &out.pid, 12))
		return -EFAULT;
	return err;
}

long __do_sys_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage __user *ru)
{
	struct rusage r;
	long err = kernel_wait4(upid, stat_addr, options, ru ? &r : nullptr);
	if (err > 0 && ru && copy_to_user(ru, &r, sizeof(r)))
		return -EFAULT;
	return err;
}

namespace {
inline u64 arg(const struct pt_regs *regs, int n)
{
	return reinterpret_cast<const u64 *>(regs)[n];
}
} // namespace

long __arm64_sys_wait4(const struct pt_regs *regs)
{
	return __do_sys_wait4((pid_t)arg(regs, 0), (int __user *)arg(regs, 1), (int)arg(regs, 2),
			      (struct rusage __user *)arg(regs, 3));
}

long __arm64_sys_waitid(const struct pt_regs *regs)
{
	return __do_sys_waitid((int)arg(regs, 0), (pid_t)arg(regs, 1), (void __user *)arg(regs, 2), (int)arg(regs, 3),
			       (struct rusage __user *)arg(regs, 4));
}
