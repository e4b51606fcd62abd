// SPDX-License-Identifier: GPL-2.0
/* Restartable sequences: registration and the events.  A thread registers
 * one 32-byte area; the scheduler (preemption, migration) and the signal
 * code (delivery) set the task's event bits and ask for the resume work,
 * whose fix-up is in kernel/rseq_resume.cpp. */
#include <vemar/rseq.h>
#include <vemar/errno.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/syscalls.h>
#include <vemar/uaccess.h>
#include <vemar/clone_flags.h>
#include <asm/thread_info.h>

namespace {

inline void *field(struct rseq __user *area, unsigned long offset)
{
	return (char *)area + offset;
}

inline void rseq_set_notify_resume(struct task_struct *t)
{
	if (t->rseq)
		set_tsk_thread_flag(t, TIF_NOTIFY_RESUME);
}

int rseq_reset_rseq_cpu_id(struct task_struct *t)
{
	if (put_user_u32(0, field(t->rseq, offsetof(struct rseq, start_cpu))))
		return -EFAULT;
	if (put_user_u32(RSEQ_CPU_ID_UNINITIALIZED, field(t->rseq, offsetof(struct rseq, current_cpu))))
		return -EFAULT;
	return 0;
}

} // namespace

/* Both are called for every task the scheduler switches out or moves:
 * a thread without an area costs one test. */
void rseq_preempt(struct task_struct *t)
{
	if (!t->rseq)
		return;
	__atomic_fetch_or(&t->rseq_event_mask, RSEQ_EVENT_PREEMPT, __ATOMIC_RELAXED);
	rseq_set_notify_resume(t);
}

void rseq_migrate(struct task_struct *t)
{
	if (!t->rseq)
		return;
	__atomic_fetch_or(&t->rseq_event_mask, RSEQ_EVENT_MIGRATE, __ATOMIC_RELAXED);
	rseq_set_notify_resume(t);
}

void rseq_fork(struct task_struct *t, unsigned long clone_flags)
{
	if (clone_flags & CL_SHARE_VM) {
		t->rseq = nullptr;
		t->rseq_len = 0;
		t->rseq_sig = 0;
		t->rseq_event_mask = 0;
	} else {
		t->rseq = current->rseq;
		t->rseq_len = current->rseq_len;
		t->rseq_sig = current->rseq_sig;
		t->rseq_event_mask = current->rseq_event_mask;
	}
}

void rseq_execve(struct task_struct *t)
{
	t->rseq = nullptr;
	t->rseq_len = 0;
	t->rseq_sig = 0;
	t->rseq_event_mask = 0;
}

long sys_rseq(struct rseq __user *rseq, u32 rseq_len, int flags, u32 sig)
{
	struct task_struct *t = current;

	if (flags & RSEQ_FLAG_UNREGISTER) {
		if (flags & ~RSEQ_FLAG_UNREGISTER)
			return -EINVAL;
		if (!t->rseq || t->rseq != rseq || rseq_len != t->rseq_len)
			return -EINVAL;
		if (t->rseq_sig != sig)
			return -EPERM;
		if (rseq_reset_rseq_cpu_id(t))
			return -EFAULT;
		t->rseq = nullptr;
		t->rseq_len = 0;
		t->rseq_sig = 0;
		return 0;
	}
	if (flags)
		return -EINVAL;
	if (t->rseq) {
		if (t->rseq != rseq || rseq_len != t->rseq_len)
			return -EINVAL;
		if (t->rseq_sig != sig)
			return -EPERM;
		return -EBUSY;
	}
	if (((unsigned long)rseq & (sizeof(struct rseq) - 1)) || rseq_len != sizeof(struct rseq))
		return -EINVAL;
	if (!access_ok(rseq, rseq_len))
		return -EFAULT;
	t->rseq = rseq;
	t->rseq_len = rseq_len;
	t->rseq_sig = sig;
	/* The CPU fields are written before the call returns. */
	rseq_set_notify_resume(t);
	return 0;
}

SYSCALL_DEFINE4(rseq, struct rseq __user *, rseq, u32, rseq_len, int, flags, u32, sig)
{
	return sys_rseq(rseq, rseq_len, flags, sig);
}
