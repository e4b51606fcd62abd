// SPDX-License-Identifier: GPL-2.0
/* Restartable sequences: the work on the way back to user mode.  The
 * area's CPU fields are rewritten and, when the interrupted pc lies inside
 * the critical section the area points at and the flags do not excuse the
 * events since the last look, the pc moves to the section's abort
 * handler.  Anything malformed in the area or the descriptor kills the
 * thread with SIGSEGV. */
#include <vemar/rseq.h>
#include <vemar/errno.h>
#include <vemar/printk.h>
#include <vemar/ratelimit.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>
#include <vemar/percpu.h>
#include <vemar/preempt.h>
#include <vemar/mm_space.h>
#include <asm/ptrace.h>

namespace {

constexpr u32 PREEMPT_MIGRATE_FLAGS = RSEQ_CS_FLAG_NO_RESTART_ON_PREEMPT | RSEQ_CS_FLAG_NO_RESTART_ON_MIGRATE;

inline void *field(struct rseq __user *area, unsigned long offset)
{
	return (char *)area + offset;
}

int rseq_update_cpu_id(struct task_struct *t)
{
	u32 cpu = (u32)raw_smp_processor_id();
	if (put_user_u32(cpu, field(t->rseq, offsetof(struct rseq, start_cpu))))
		return -EFAULT;
	if (put_user_u32(cpu, field(t->rseq, offsetof(struct rseq, current_cpu))))
		return -EFAULT;
	return 0;
}

inline int clear_rseq_cs(struct task_struct *t)
{
	return put_user_u64(0, field(t->rseq, offsetof(struct rseq, section_descriptor))) ? -EFAULT : 0;
}

/* The thread's current descriptor, checked: 1 with *cs filled, 0 when
 * the area names none, or an error. */
int rseq_get_rseq_cs(struct task_struct *t, struct rseq_cs *cs)
{
	u64 ptr;
	if (get_user_u64(&ptr, field(t->rseq, offsetof(struct rseq, section_descriptor))))
		return -EFAULT;
	if (!ptr) {
		memset(cs, 0, sizeof(*cs));
		return clear_rseq_cs(t) ? -EFAULT : 0;
	}
	if (ptr >= TASK_SIZE_64)
		return -EINVAL;
	if (copy_from_user(cs, (const void __user *)ptr, sizeof(*cs)))
		return -EFAULT;
	if (cs->start_ip >= TASK_SIZE_64 || cs->start_ip + cs->post_commit_offset >= TASK_SIZE_64 ||
	    cs->abort_ip >= TASK_SIZE_64 || cs->version > 0)
		return -EINVAL;
	if (cs->start_ip + cs->post_commit_offset < cs->start_ip)
		return -EINVAL;
	/* The abort handler may not lie inside the section. */
	if (cs->abort_ip - cs->start_ip < cs->post_commit_offset)
		return -EINVAL;

	u32 usig;
	const void __user *usig_addr = (const void __user *)(cs->abort_ip - sizeof(u32));
	if (get_user_u32(&usig, usig_addr))
		return -EFAULT;
	if (usig != t->rseq_sig) {
		static DEFINE_RATELIMIT_STATE(rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
		if (__ratelimit(&rs))
			printk(KERN_WARNING "Possible attack attempt. Unexpected rseq signature 0x%x, expecting 0x%x (pid=%d, addr=%p).\n",
			       usig, t->rseq_sig, t->pid, usig_addr);
		return -EINVAL;
	}
	return 1;
}

/* 1 when an event the flags do not excuse happened since the last look. */
int rseq_need_restart(struct task_struct *t, u32 cs_flags)
{
	u32 flags;
	if (get_user_u32(&flags, field(t->rseq, offsetof(struct rseq, flags))))
		return -EFAULT;
	flags |= cs_flags;
	if ((flags & RSEQ_CS_FLAG_NO_RESTART_ON_SIGNAL) && (flags & PREEMPT_MIGRATE_FLAGS) != PREEMPT_MIGRATE_FLAGS)
		return -EINVAL;
	preempt_disable();
	unsigned long events = t->rseq_event_mask;
	t->rseq_event_mask = 0;
	preempt_enable();
	return (events & ~(unsigned long)flags) != 0;
}

int rseq_ip_fixup(struct pt_regs *regs)
{
	struct task_struct *t = current;
	struct rseq_cs cs;
	int ret = rseq_get_rseq_cs(t, &cs);
	if (ret <= 0)
		return ret;
	/* Outside the section nothing is restarted. */
	if (regs->pc - cs.start_ip >= cs.post_commit_offset)
		return clear_rseq_cs(t);
	ret = rseq_need_restart(t, cs.flags);
	if (ret <= 0)
		return ret;
	ret = clear_rseq_cs(t);
	if (ret)
		return ret;
	regs->pc = cs.abort_ip;
	return 0;
}

} // namespace

void __rseq_handle_notify_resume(struct ksignal *ksig, struct pt_regs *regs)
{
	struct task_struct *t = current;
	if (!t->rseq || (t->flags & PF_EXITING))
		return;
	if (regs && rseq_ip_fixup(regs) < 0)
		goto error;
	if (rseq_update_cpu_id(t))
		goto error;
	return;
error:
	force_sigsegv(ksig ? ksig->sig : 0);
}

void rseq_signal_deliver(struct ksignal *ksig, struct pt_regs *regs)
{
	__atomic_fetch_or(&current->rseq_event_mask, RSEQ_EVENT_SIGNAL, __ATOMIC_RELAXED);
	__rseq_handle_notify_resume(ksig, regs);
}
