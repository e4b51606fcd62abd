/* Controlling terminals and job control: a session leader acquires a
 * terminal, background readers and writers are stopped with SIGTTIN and
 * SIGTTOU, and the session is told when its leader leaves or the line
 * hangs up.  The terminal side (ctrl.session, ctrl.pgrp) and the process
 * side (signal->tty, signal->tty_old_pgrp) change together. */
#include "tty_internal.h"

#include <vemar/capability.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/sched.h>
#include <vemar/signal_group.h>
#include <vemar/task.h>
#include <vemar/uaccess.h>

namespace {

struct pid *task_pgrp_of(struct task_struct *p)
{
	return p->signal->pids[PIDTYPE_PGID];
}
struct pid *task_session_of(struct task_struct *p)
{
	return p->signal->pids[PIDTYPE_SID];
}
struct tty_struct *task_tty(struct task_struct *p)
{
	return (struct tty_struct *)p->signal->tty;
}
/* A session leader is the process whose id names its session. */
bool is_session_leader(struct task_struct *p)
{
	return p->signal->pids[PIDTYPE_SID] && p->signal->pids[PIDTYPE_SID] == p->signal->pids[PIDTYPE_TGID];
}

template <typename Fn>
void for_each_session_task(struct pid *session, Fn fn)
{
	if (!session)
		return;
	struct task_struct *p;
	hlist_for_each_entry(p, &session->tasks[PIDTYPE_SID], pid_links[PIDTYPE_SID])
		fn(p);
}

bool is_ignored_or_blocked(int sig)
{
	struct task_struct *t = current;
	bool blocked = t->blocked & (1ULL << (sig - 1));
	bool ignored = t->sighand && t->sighand->action[sig - 1].handler == SIG_IGN_HANDLER;
	return blocked || ignored;
}

} // namespace

extern "C" int __tty_check_change(struct tty_struct *tty, int sig)
{
	unsigned long flags;
	struct pid *pgrp, *tty_pgrp;
	int ret = 0;

	if (current->signal->tty != tty)
		return 0;

	pgrp = task_pgrp_of(current);
	spin_lock_irqsave(&tty->ctrl.lock, flags);
	tty_pgrp = tty->ctrl.pgrp;
	spin_unlock_irqrestore(&tty->ctrl.lock, flags);

	if (tty_pgrp && pgrp != tty_pgrp) {
		if (is_ignored_or_blocked(sig)) {
			if (sig == SIGTTIN)
				ret = -EIO;
		} else if (is_current_pgrp_orphaned()) {
			ret = -EIO;
		} else {
			kill_pgrp(pgrp, sig, 1);
			__atomic_fetch_or(&current->thread_info.flags, 1UL << TIF_SIGPENDING, __ATOMIC_SEQ_CST);
			ret = -ERESTARTSYS;
		}
	}
	if (!tty_pgrp)
		tty_warn(tty, "sig=%d, tty->pgrp == NULL!\n", sig);
	return ret;
}

extern "C" int tty_check_change(struct tty_struct *tty)
{
	return __tty_check_change(tty, SIGTTOU);
}

extern "C" void proc_clear_tty(struct task_struct *p)
{
	unsigned long flags;
	spin_lock_irqsave(&p->sighand->siglock, flags);
	struct tty_struct *tty = task_tty(p);
	p->signal->tty = nullptr;
	spin_unlock_irqrestore(&p->sighand->siglock, flags);
	tty_kref_put(tty);
}

extern "C" void __proc_set_tty(struct tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl.lock, flags);
	put_pid(tty->ctrl.session);
	put_pid(tty->ctrl.pgrp);
	tty->ctrl.pgrp = get_pid(task_pgrp_of(current));
	tty->ctrl.session = get_pid(task_session_of(current));
	spin_unlock_irqrestore(&tty->ctrl.lock, flags);
	if (current->signal->tty) {
		tty_warn(tty, "current tty %s not NULL!!\n", task_tty(current)->name);
		tty_kref_put(task_tty(current));
	}
	put_pid(current->signal->tty_old_pgrp);
	current->signal->tty = tty_kref_get(tty);
	current->signal->tty_old_pgrp = nullptr;
}

extern "C" void proc_set_tty(struct tty_struct *tty)
{
	spin_lock_irq(&current->sighand->siglock);
	__proc_set_tty(tty);
	spin_unlock_irq(&current->sighand->siglock);
}

extern "C" void tty_open_proc_set_tty(struct file *filp, struct tty_struct *tty)
{
	read_lock(&tasklist_lock);
	spin_lock_irq(&current->sighand->siglock);
	/* A write-only open never acquires a controlling terminal. */
	if (is_session_leader(current) && !current->signal->tty && tty->ctrl.session == nullptr &&
	    (filp->f_mode & FMODE_READ))
		__proc_set_tty(tty);
	spin_unlock_irq(&current->sighand->siglock);
	read_unlock(&tasklist_lock);
}

extern "C" struct tty_struct *get_current_tty(void)
{
	unsigned long flags;
	spin_lock_irqsave(&current->sighand->siglock, flags);
	struct tty_struct *tty = tty_kref_get(task_tty(current));
	spin_unlock_irqrestore(&current->sighand->siglock, flags);
	return tty;
}

extern "C" void session_clear_tty(struct pid *session)
{
	for_each_session_task(session, [](struct task_struct *p) { proc_clear_tty(p); });
}

extern "C" int tty_signal_session_leader(struct tty_struct *tty, int exit_session)
{
	struct pid *tty_pgrp = nullptr;
	int refs = 0;

	read_lock(&tasklist_lock);
	for_each_session_task(tty->ctrl.session, [&](struct task_struct *p) {
		spin_lock_irq(&p->sighand->siglock);
		if (task_tty(p) == tty) {
			p->signal->tty = nullptr;
			refs++;
		}
		if (!is_session_leader(p)) {
			spin_unlock_irq(&p->sighand->siglock);
			return;
		}
		/* The leader's siglock is held: the locked send. */
		__group_send_sig_info(SIGHUP, SEND_SIG_PRIV, p);
		__group_send_sig_info(SIGCONT, SEND_SIG_PRIV, p);
		put_pid(p->signal->tty_old_pgrp);
		spin_lock(&tty->ctrl.lock);
		tty_pgrp = get_pid(tty->ctrl.pgrp);
		if (tty->ctrl.pgrp)
			p->signal->tty_old_pgrp = get_pid(tty->ctrl.pgrp);
		else
			p->signal->tty_old_pgrp = nullptr;
		spin_unlock(&tty->ctrl.lock);
		spin_unlock_irq(&p->sighand->siglock);
	});
	read_unlock(&tasklist_lock);

	if (tty_pgrp) {
		if (exit_session)
			kill_pgrp(tty_pgrp, SIGHUP, exit_session);
		put_pid(tty_pgrp);
	}
	return refs;
}

extern "C" void disassociate_ctty(int on_exit)
{
	struct tty_struct *tty;

	if (!is_session_leader(current))
		return;

	tty = get_current_tty();
	if (tty) {
		if (on_exit && tty->driver->type != TTY_DRIVER_TYPE_PTY) {
			tty_vhangup_session(tty);
		} else {
			struct pid *tty_pgrp = tty_get_pgrp(tty);
			if (tty_pgrp) {
				kill_pgrp(tty_pgrp, SIGHUP, on_exit);
				if (!on_exit)
					kill_pgrp(tty_pgrp, SIGCONT, on_exit);
				put_pid(tty_pgrp);
			}
		}
		tty_kref_put(tty);
	} else if (on_exit) {
		spin_lock_irq(&current->sighand->siglock);
		struct pid *old_pgrp = current->signal->tty_old_pgrp;
		current->signal->tty_old_pgrp = nullptr;
		spin_unlock_irq(&current->sighand->siglock);
		if (old_pgrp) {
			kill_pgrp(old_pgrp, SIGHUP, on_exit);
			kill_pgrp(old_pgrp, SIGCONT, on_exit);
			put_pid(old_pgrp);
		}
		return;
	}

	spin_lock_irq(&current->sighand->siglock);
	put_pid(current->signal->tty_old_pgrp);
	current->signal->tty_old_pgrp = nullptr;
	tty = tty_kref_get(task_tty(current));
	spin_unlock_irq(&current->sighand->siglock);

	if (tty) {
		unsigned long flags;
		tty_lock(tty);
		spin_lock_irqsave(&tty->ctrl.lock, flags);
		put_pid(tty->ctrl.session);
		put_pid(tty->ctrl.pgrp);
		tty->ctrl.session = nullptr;
		tty->ctrl.pgrp = nullptr;
		spin_unlock_irqrestore(&tty->ctrl.lock, flags);
		tty_unlock(tty);
		tty_kref_put(tty);
	}

	read_lock(&tasklist_lock);
	session_clear_tty(task_session_of(current));
	read_unlock(&tasklist_lock);
}

extern "C" void no_tty(void)
{
	struct task_struct *tsk = current;
	disassociate_ctty(0);
	proc_clear_tty(tsk);
}

extern "C" struct pid *tty_get_pgrp(struct tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl.lock, flags);
	struct pid *pgrp = get_pid(tty->ctrl.pgrp);
	spin_unlock_irqrestore(&tty->ctrl.lock, flags);
	return pgrp;
}

extern "C" void tty_signal_pgrp(struct tty_struct *tty, int sig)
{
	struct pid *pgrp = tty_get_pgrp(tty);
	if (pgrp)
		kill_pgrp(pgrp, sig, 1);
	put_pid(pgrp);
}

namespace {

int tiocsctty(struct tty_struct *tty, struct file *file, int arg)
{
	int ret = 0;
	tty_lock(tty);
	read_lock(&tasklist_lock);

	if (is_session_leader(current) && task_session_of(current) == tty->ctrl.session)
		goto unlock;
	if (!is_session_leader(current) || current->signal->tty) {
		ret = -EPERM;
		goto unlock;
	}
	if (tty->ctrl.session) {
		/* Stealing another session's line takes privilege. */
		if (arg == 1 && capable(CAP_SYS_ADMIN)) {
			session_clear_tty(tty->ctrl.session);
		} else {
			ret = -EPERM;
			goto unlock;
		}
	}
	if (!(file->f_mode & FMODE_READ) && !capable(CAP_SYS_ADMIN)) {
		ret = -EPERM;
		goto unlock;
	}
	proc_set_tty(tty);
unlock:
	read_unlock(&tasklist_lock);
	tty_unlock(tty);
	return ret;
}

int tiocgpgrp(struct tty_struct *tty, struct tty_struct *real_tty, void *p)
{
	if (tty == real_tty && current->signal->tty != real_tty)
		return -ENOTTY;
	struct pid *pid = tty_get_pgrp(real_tty);
	int ret = put_user_u32((u32)pid_vnr(pid), p) ? -EFAULT : 0;
	put_pid(pid);
	return ret;
}

struct pid *session_of_pgrp(struct pid *pgrp)
{
	struct task_struct *p = pid_task(pgrp, PIDTYPE_PGID);
	if (p == nullptr)
		p = pid_task(pgrp, PIDTYPE_PID);
	if (p != nullptr)
		return task_session_of(p);
	return nullptr;
}

int tiocspgrp(struct tty_struct *tty, struct tty_struct *real_tty, const void *p)
{
	struct pid *pgrp;
	u32 pgrp_nr;
	int retval = tty_check_change(real_tty);
	if (retval == -EIO)
		return -ENOTTY;
	if (retval)
		return retval;
	if (get_user_u32(&pgrp_nr, p))
		return -EFAULT;
	if ((int)pgrp_nr < 0)
		return -EINVAL;

	spin_lock_irq(&real_tty->ctrl.lock);
	if (current->signal->tty != real_tty || real_tty->ctrl.session != task_session_of(current)) {
		retval = -ENOTTY;
		goto out_unlock_ctrl;
	}
	pgrp = find_vpid((int)pgrp_nr);
	retval = -ESRCH;
	if (!pgrp)
		goto out_unlock_ctrl;
	retval = -EPERM;
	if (session_of_pgrp(pgrp) != task_session_of(current))
		goto out_unlock_ctrl;
	retval = 0;
	put_pid(real_tty->ctrl.pgrp);
	real_tty->ctrl.pgrp = get_pid(pgrp);
out_unlock_ctrl:
	spin_unlock_irq(&real_tty->ctrl.lock);
	(void)tty;
	return retval;
}

int tiocgsid(struct tty_struct *tty, struct tty_struct *real_tty, void *p)
{
	unsigned long flags;
	pid_t sid;
	if (tty == real_tty && current->signal->tty != real_tty)
		return -ENOTTY;
	spin_lock_irqsave(&real_tty->ctrl.lock, flags);
	if (!real_tty->ctrl.session) {
		spin_unlock_irqrestore(&real_tty->ctrl.lock, flags);
		return -ENOTTY;
	}
	sid = pid_vnr(real_tty->ctrl.session);
	spin_unlock_irqrestore(&real_tty->ctrl.lock, flags);
	return put_user_u32((u32)sid, p) ? -EFAULT : 0;
}

} // namespace

extern "C" long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty, struct file *file,
				  unsigned int cmd, unsigned long arg)
{
	void *p = (void *)arg;
	switch (cmd) {
	case TIOCNOTTY:
		if (current->signal->tty != tty)
			return -ENOTTY;
		no_tty();
		return 0;
	case TIOCSCTTY:
		return tiocsctty(real_tty, file, (int)arg);
	case TIOCGPGRP:
		return tiocgpgrp(tty, real_tty, p);
	case TIOCSPGRP:
		return tiocspgrp(tty, real_tty, p);
	case TIOCGSID:
		return tiocgsid(tty, real_tty, p);
	}
	return -ENOIOCTLCMD;
}
