// SPDX-License-Identifier: GPL-2.0
/* What a thread changes of its own signal state: actions, the blocked
 * mask (and the temporary masks of ppoll and the like), synchronous waits,
 * suspend, the alternate signal stack, and the actions table's flushes. */
#include <vemar/signal.h>
#include <vemar/errno.h>
#include <vemar/uaccess.h>
#include <vemar/hrtimer.h>
#include <vemar/ktime.h>
#include <vemar/timespec.h>

namespace {

inline bool sig_handler_ignored(void *handler, int sig)
{
	return handler == SIG_IGN_HANDLER || (handler == SIG_DFL_HANDLER && sig_kernel_ignore(sig));
}

/* Drop sig from every pending set of the group (siglock held). */
void discard_signal_everywhere(struct task_struct *p, int sig)
{
	u64 mask = sigmask(sig);
	struct task_struct *t;
	flush_sigqueue_mask(&mask, &p->signal->shared_pending);
	for_each_thread(p, t)
		flush_sigqueue_mask(&mask, &t->pending);
}

struct sleep_timer {
	struct hrtimer timer;
	struct task_struct *task;
};

enum hrtimer_restart sleep_timer_fn(struct hrtimer *timer)
{
	auto *st = container_of(timer, struct sleep_timer, timer);
	struct task_struct *t = st->task;
	st->task = nullptr;
	if (t)
		wake_up_process(t);
	return HRTIMER_NORESTART;
}

/* Sleep (the state is set by the caller) until woken or the relative
 * timeout passes: 0 when the time ran out, -EINTR otherwise. */
int sleep_hrtimeout(const ktime_t *expires, u64 slack)
{
	if (!expires) {
		schedule();
		return -EINTR;
	}
	if (!*expires) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	struct sleep_timer st;
	hrtimer_init(&st.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	st.timer.function = sleep_timer_fn;
	st.task = current;
	hrtimer_start_range_ns(&st.timer, *expires, slack, HRTIMER_MODE_REL);
	if (st.task)
		schedule();
	hrtimer_cancel(&st.timer);
	__set_current_state(TASK_RUNNING);
	return st.task ? -EINTR : 0;
}

} // namespace

int do_sigaction(int sig, struct sig_action *act, struct sig_action *oact)
{
	struct task_struct *p = current;
	struct sig_action *k;

	if (!valid_signal(sig) || sig < 1 || (act && sig_kernel_only(sig)))
		return -EINVAL;
	k = &p->sighand->action[sig - 1];

	spin_lock_irq(&p->sighand->siglock);
	if (k->flags & SA_IMMUTABLE) {
		spin_unlock_irq(&p->sighand->siglock);
		return -EINVAL;
	}
	if (oact) {
		*oact = *k;
		oact->flags &= SA_UAPI_FLAGS;
	}
	if (act) {
		act->flags &= SA_UAPI_FLAGS;
		act->mask &= ~SIG_KERNEL_ONLY_MASK;
		*k = *act;
		/* Ignoring a signal discards what is pending of it, blocked or
		 * not: it would be ignored when unblocked. */
		if (sig_handler_ignored(k->handler, sig))
			discard_signal_everywhere(p, sig);
	}
	spin_unlock_irq(&p->sighand->siglock);
	return 0;
}

void kernel_sigaction(int sig, void *handler)
{
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[sig - 1].handler = handler;
	if (handler == SIG_IGN_HANDLER) {
		u64 mask = sigmask(sig);
		flush_sigqueue_mask(&mask, &current->signal->shared_pending);
		flush_sigqueue_mask(&mask, &current->pending);
		recalc_sigpending();
	}
	spin_unlock_irq(&current->sighand->siglock);
}

int set_user_sigmask(const u64 __user *umask, size_t sigsetsize)
{
	u64 kmask;
	if (!umask)
		return 0;
	if (sigsetsize != sizeof(u64))
		return -EINVAL;
	if (copy_from_user(&kmask, umask, sizeof(u64)))
		return -EFAULT;
	set_restore_sigmask();
	current->saved_sigmask = current->blocked;
	set_current_blocked(&kmask);
	return 0;
}

int set_compat_user_sigmask(const void __user *umask, size_t sigsetsize)
{
	/* Two 32-bit words, low first: the same bytes as one 64-bit set. */
	return set_user_sigmask((const u64 __user *)umask, sigsetsize);
}

void do_sigpending(u64 *set)
{
	spin_lock_irq(&current->sighand->siglock);
	*set = (current->pending.signal | current->signal->shared_pending.signal) & current->blocked;
	spin_unlock_irq(&current->sighand->siglock);
}

int do_sigtimedwait(const u64 *which, struct ksiginfo *info, const struct timespec64 *ts)
{
	struct task_struct *tsk = current;
	ktime_t timeout = KTIME_MAX;
	ktime_t *to = nullptr;
	u64 mask = *which;
	int sig, ret = 0;

	if (ts) {
		if (!timespec64_valid(ts))
			return -EINVAL;
		/* Past the range of the clock: wait without limit. */
		if (ts->tv_sec < 9223372036LL) {
			timeout = timespec64_to_ktime(*ts);
			to = &timeout;
		}
	}
	mask &= ~SIG_KERNEL_ONLY_MASK;
	u64 notmask = ~mask;

	spin_lock_irq(&tsk->sighand->siglock);
	sig = dequeue_signal(tsk, &notmask, info);
	if (!sig && (!to || timeout)) {
		/* Unblock what we wait for while we sleep; the real mask is
		 * kept where the senders look (it is never ignorable). */
		tsk->real_blocked = tsk->blocked;
		u64 waitmask = tsk->blocked & ~mask;
		__set_task_blocked(tsk, &waitmask);
		spin_unlock_irq(&tsk->sighand->siglock);

		__set_current_state(TASK_INTERRUPTIBLE);
		ret = sleep_hrtimeout(to, tsk->timer_slack_ns);

		spin_lock_irq(&tsk->sighand->siglock);
		u64 restore = tsk->real_blocked;
		__set_task_blocked(tsk, &restore);
		tsk->real_blocked = 0;
		sig = dequeue_signal(tsk, &notmask, info);
	}
	spin_unlock_irq(&tsk->sighand->siglock);
	if (sig)
		return sig;
	return ret ? -EINTR : -EAGAIN;
}

/* ---- the alternate signal stack ------------------------------------------- */

int do_sigaltstack(const struct user_sigaltstack *ss, struct user_sigaltstack *oss, unsigned long sp,
		   size_t min_ss_size)
{
	struct task_struct *t = current;

	if (oss) {
		oss->ss_sp = (void __user *)t->sas_ss_sp;
		oss->ss_size = t->sas_ss_size;
		oss->ss_flags = sas_ss_flags(sp) | (int)(t->sas_ss_flags & SS_FLAG_BITS);
	}
	if (ss) {
		unsigned long ss_sp = (unsigned long)ss->ss_sp;
		unsigned long ss_size = ss->ss_size;
		unsigned int ss_flags = (unsigned int)ss->ss_flags;
		unsigned int ss_mode = ss_flags & ~SS_FLAG_BITS;

		if (unlikely(on_sig_stack(sp)))
			return -EPERM;
		if (ss_mode != SS_DISABLE && ss_mode != SS_ONSTACK && ss_mode != 0)
			return -EINVAL;
		if (t->sas_ss_sp == ss_sp && t->sas_ss_size == ss_size && t->sas_ss_flags == ss_flags)
			return 0;
		if (ss_mode == SS_DISABLE) {
			ss_size = 0;
			ss_sp = 0;
		} else if (unlikely(ss_size < min_ss_size)) {
			return -ENOMEM;
		}
		t->sas_ss_sp = ss_sp;
		t->sas_ss_size = ss_size;
		t->sas_ss_flags = ss_flags;
	}
	return 0;
}

int restore_altstack(const struct user_sigaltstack __user *uss)
{
	struct user_sigaltstack new_ss;
	if (copy_from_user(&new_ss, uss, sizeof(new_ss)))
		return -EFAULT;
	(void)do_sigaltstack(&new_ss, nullptr, current_user_stack_pointer(), MINSIGSTKSZ);
	/* Only the fault matters here. */
	return 0;
}

int __save_altstack(struct user_sigaltstack __user *uss, unsigned long sp)
{
	struct task_struct *t = current;
	struct user_sigaltstack s;
	s.ss_sp = (void __user *)t->sas_ss_sp;
	s.ss_flags = sas_ss_flags(sp) | (int)(t->sas_ss_flags & SS_FLAG_BITS);
	s.ss_size = t->sas_ss_size;
	if (copy_to_user(uss, &s, sizeof(s)))
		return -EFAULT;
	return 0;
}

int compat_restore_altstack(const struct compat_user_sigaltstack __user *uss)
{
	struct compat_user_sigaltstack c;
	if (copy_from_user(&c, uss, sizeof(c)))
		return -EFAULT;
	struct user_sigaltstack new_ss;
	new_ss.ss_sp = (void __user *)(unsigned long)c.ss_sp;
	new_ss.ss_flags = c.ss_flags;
	new_ss.ss_size = c.ss_size;
	(void)do_sigaltstack(&new_ss, nullptr, current_user_stack_pointer(), COMPAT_MINSIGSTKSZ);
	return 0;
}

int __compat_save_altstack(struct compat_user_sigaltstack __user *uss, unsigned long sp)
{
	struct task_struct *t = current;
	struct compat_user_sigaltstack c;
	c.ss_sp = (u32)t->sas_ss_sp;
	c.ss_flags = sas_ss_flags(sp) | (int)(t->sas_ss_flags & SS_FLAG_BITS);
	c.ss_size = (u32)t->sas_ss_size;
	if (copy_to_user(uss, &c, sizeof(c)))
		return -EFAULT;
	return 0;
}
