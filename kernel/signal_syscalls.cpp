// SPDX-License-Identifier: GPL-2.0
/* The signal system calls of 64-bit programs: sending (kill, tkill,
 * tgkill, the two queueing calls and pidfd_send_signal), actions, the
 * blocked mask, the pending set, the synchronous wait, suspend, the
 * alternate stack and restart_syscall.  Each copies its records across the
 * user boundary and calls the signal core.  The host build leaves this
 * file out: it calls sigprocmask and sigsuspend, which are C-library names
 * there. */
#include <vemar/syscalls.h>
#include <vemar/signal.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/uaccess.h>
#include <vemar/timespec.h>
#include <vemar/pid.h>
#include <vemar/pid_namespace.h>
#include <vemar/cred.h>
#include <vemar/uidgid.h>
#include <vemar/rcupdate.h>
#include <vemar/rwlock.h>
#include <vemar/file.h>
#include <vemar/proc_fs.h>
#include <asm/ptrace.h>
#include <asm/processor.h>

namespace {

/* A timespec as 64-bit programs pass it. */
struct user_timespec {
	s64 tv_sec;
	s64 tv_nsec;
};
static_assert(sizeof(struct user_timespec) == 16);

/* The record of a signal sent by a user: the code, and the sender's
 * thread-group id and uid in its own namespaces. */
void prepare_user_info(struct ksiginfo *info, int sig, int code)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_errno = 0;
	info->si_code = code;
	info->si_pid = task_tgid_vnr(current);
	info->si_uid = from_kuid_munged(current_user_ns(), current_uid());
}

/* A record passed in by a program may not claim to come from the kernel,
 * nor pose as kill or tgkill (which carry their own sender), unless it is
 * sent to the caller itself. */
bool forged_info(const struct ksiginfo *info)
{
	return info->si_code >= 0 || info->si_code == SI_TKILL;
}

/* The thread group of the process numbered pid in the caller's
 * namespace. */
int kill_proc_info(int sig, struct ksiginfo *info, pid_t pid)
{
	rcu_read_lock();
	int error = kill_pid_info(sig, info, find_vpid(pid));
	rcu_read_unlock();
	return error;
}

/* kill's targets: pid > 0 one process, 0 the caller's process group,
 * -1 every process the caller can see except init and its own group,
 * below -1 the process group -pid. */
int kill_something_info(int sig, struct ksiginfo *info, pid_t pid)
{
	if (pid > 0)
		return kill_proc_info(sig, info, pid);
	/* -pid would not be a number. */
	if (pid == (pid_t)0x80000000)
		return -ESRCH;

	int ret;
	read_lock(&tasklist_lock);
	if (pid != -1) {
		rcu_read_lock();
		struct pid *pgrp = pid ? find_vpid(-pid) : task_pgrp(current);
		ret = pgrp ? __kill_pgrp_info(sig, info, pgrp) : -ESRCH;
		rcu_read_unlock();
	} else {
		int retval = 0, count = 0;
		struct task_struct *p;
		list_for_each_entry(p, &init_task.tasks, tasks) {
			if (task_pid_vnr(p) > 1 && !same_thread_group(p, current)) {
				int err = group_send_sig_info(sig, info, p, PIDTYPE_MAX);
				count++;
				/* Processes the caller may not signal do not
				 * change the result. */
				if (err != -EPERM)
					retval = err;
			}
		}
		ret = count ? retval : -ESRCH;
	}
	read_unlock(&tasklist_lock);
	return ret;
}

/* One thread, pid in the caller's namespace; with tgid > 0 it must belong
 * to that thread group. */
int do_send_specific(pid_t tgid, pid_t pid, int sig, struct ksiginfo *info)
{
	int error = -ESRCH;

	rcu_read_lock();
	struct task_struct *p = find_task_by_vpid(pid);
	if (p && (tgid <= 0 || task_tgid_vnr(p) == tgid)) {
		error = check_kill_permission(sig, info, p);
		if (!error && sig) {
			error = do_send_sig_info(sig, info, p, PIDTYPE_PID);
			/* The thread was exiting: as if it had got it. */
			if (unlikely(error == -ESRCH))
				error = 0;
		}
	}
	rcu_read_unlock();
	return error;
}

int do_tkill(pid_t tgid, pid_t pid, int sig)
{
	struct ksiginfo info;
	prepare_user_info(&info, sig, SI_TKILL);
	return do_send_specific(tgid, pid, sig, &info);
}

/* Copies a program's record; the number is the call's, so that the
 * queued entry is found again when the signal is taken. */
int copy_user_info(struct ksiginfo *info, int sig, const struct siginfo __user *uinfo)
{
	int ret = copy_siginfo_from_user(info, uinfo);
	if (ret)
		return ret;
	info->si_signo = sig;
	return 0;
}

/* The pid of a pidfd or of an open /proc/<pid> directory. */
struct pid *pidfd_to_pid(const struct file *file)
{
	struct pid *pid = pidfd_pid(file);
	if (!IS_ERR(pid))
		return pid;
	return tgid_pidfd_to_pid(file);
}

/* Whether the caller's active pid namespace is the pid's or one of its
 * ancestors. */
bool access_pidfd_pidns(struct pid *pid)
{
	struct pid_namespace *active = task_active_pid_ns(current);
	for (struct pid_namespace *p = ns_of_pid(pid); p; p = p->parent)
		if (p == active)
			return true;
	return false;
}

} // namespace

/* ---- sending ------------------------------------------------------------- */

SYSCALL_DEFINE2(kill, pid_t, pid, int, sig)
{
	struct ksiginfo info;
	prepare_user_info(&info, sig, SI_USER);
	return kill_something_info(sig, &info, pid);
}

SYSCALL_DEFINE3(tgkill, pid_t, tgid, pid_t, pid, int, sig)
{
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	return do_tkill(tgid, pid, sig);
}

SYSCALL_DEFINE2(tkill, pid_t, pid, int, sig)
{
	if (pid <= 0)
		return -EINVAL;
	return do_tkill(0, pid, sig);
}

SYSCALL_DEFINE3(rt_sigqueueinfo, pid_t, pid, int, sig, const struct siginfo __user *, uinfo)
{
	struct ksiginfo info;
	int ret = copy_user_info(&info, sig, uinfo);
	if (ret)
		return ret;
	if (forged_info(&info) && task_pid_vnr(current) != pid)
		return -EPERM;
	return kill_proc_info(sig, &info, pid);
}

SYSCALL_DEFINE4(rt_tgsigqueueinfo, pid_t, tgid, pid_t, pid, int, sig, const struct siginfo __user *, uinfo)
{
	struct ksiginfo info;
	int ret = copy_user_info(&info, sig, uinfo);
	if (ret)
		return ret;
	if (pid <= 0 || tgid <= 0)
		return -EINVAL;
	if (forged_info(&info) && task_pid_vnr(current) != pid)
		return -EPERM;
	return do_send_specific(tgid, pid, sig, &info);
}

SYSCALL_DEFINE4(pidfd_send_signal, int, pidfd, int, sig, const struct siginfo __user *, uinfo, unsigned int,
		flags)
{
	if (flags)
		return -EINVAL;
	struct fd f = fdget((unsigned int)pidfd);
	if (!f.file)
		return -EBADF;

	struct ksiginfo info;
	int ret;
	struct pid *pid = pidfd_to_pid(f.file);
	if (IS_ERR(pid)) {
		ret = (int)PTR_ERR(pid);
		goto out;
	}
	ret = -EINVAL;
	if (!access_pidfd_pidns(pid))
		goto out;
	if (uinfo) {
		if (compat_user_mode(current_pt_regs()))
			ret = copy_siginfo_from_user32(&info, (const struct compat_siginfo __user *)uinfo);
		else
			ret = copy_siginfo_from_user(&info, uinfo);
		if (ret)
			goto out;
		ret = -EINVAL;
		if (info.si_signo != sig)
			goto out;
		ret = -EPERM;
		if (current->thread_pid != pid && forged_info(&info))
			goto out;
	} else {
		prepare_user_info(&info, sig, SI_USER);
	}
	ret = kill_pid_info(sig, &info, pid);
out:
	fdput(f);
	return ret;
}

/* ---- actions, masks, waits ----------------------------------------------- */

SYSCALL_DEFINE4(rt_sigaction, int, sig, const struct sig_action __user *, act, struct sig_action __user *, oact,
		size_t, sigsetsize)
{
	struct sig_action new_sa, old_sa;

	if (sigsetsize != sizeof(u64))
		return -EINVAL;
	if (act && copy_from_user(&new_sa, act, sizeof(new_sa)))
		return -EFAULT;
	int ret = do_sigaction(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr);
	if (!ret && oact && copy_to_user(oact, &old_sa, sizeof(old_sa)))
		return -EFAULT;
	return ret;
}

SYSCALL_DEFINE4(rt_sigprocmask, int, how, const u64 __user *, nset, u64 __user *, oset, size_t, sigsetsize)
{
	if (sigsetsize != sizeof(u64))
		return -EINVAL;
	u64 old_set = current->blocked;
	if (nset) {
		u64 new_set;
		if (copy_from_user(&new_set, nset, sizeof(new_set)))
			return -EFAULT;
		new_set &= ~SIG_KERNEL_ONLY_MASK;
		int error = sigprocmask(how, &new_set, nullptr);
		if (error)
			return error;
	}
	if (oset && copy_to_user(oset, &old_set, sizeof(old_set)))
		return -EFAULT;
	return 0;
}

SYSCALL_DEFINE2(rt_sigpending, u64 __user *, uset, size_t, sigsetsize)
{
	if (sigsetsize > sizeof(u64))
		return -EINVAL;
	u64 set;
	do_sigpending(&set);
	/* Only the bytes asked for (the low signals first). */
	if (copy_to_user(uset, &set, sigsetsize))
		return -EFAULT;
	return 0;
}

SYSCALL_DEFINE4(rt_sigtimedwait, const u64 __user *, uthese, struct siginfo __user *, uinfo,
		const struct user_timespec __user *, uts, size_t, sigsetsize)
{
	if (sigsetsize != sizeof(u64))
		return -EINVAL;
	u64 these;
	if (copy_from_user(&these, uthese, sizeof(these)))
		return -EFAULT;
	struct timespec64 ts;
	if (uts) {
		struct user_timespec t;
		if (copy_from_user(&t, uts, sizeof(t)))
			return -EFAULT;
		ts.tv_sec = t.tv_sec;
		ts.tv_nsec = (long)t.tv_nsec;
	}
	struct ksiginfo info;
	int ret = do_sigtimedwait(&these, &info, uts ? &ts : nullptr);
	if (ret > 0 && uinfo && copy_siginfo_to_user(uinfo, &info))
		return -EFAULT;
	return ret;
}

SYSCALL_DEFINE2(rt_sigsuspend, const u64 __user *, unewset, size_t, sigsetsize)
{
	if (sigsetsize != sizeof(u64))
		return -EINVAL;
	u64 newset;
	if (copy_from_user(&newset, unewset, sizeof(newset)))
		return -EFAULT;
	return sigsuspend(&newset);
}

SYSCALL_DEFINE2(sigaltstack, const struct user_sigaltstack __user *, uss, struct user_sigaltstack __user *, uoss)
{
	struct user_sigaltstack new_ss, old_ss;

	if (uss && copy_from_user(&new_ss, uss, sizeof(new_ss)))
		return -EFAULT;
	/* The record's padding goes out too: no stale stack bytes in it. */
	__builtin_memset(&old_ss, 0, sizeof(old_ss));
	int ret = do_sigaltstack(uss ? &new_ss : nullptr, uoss ? &old_ss : nullptr, current_user_stack_pointer(),
				 MINSIGSTKSZ);
	if (!ret && uoss && copy_to_user(uoss, &old_ss, sizeof(old_ss)))
		return -EFAULT;
	return ret;
}

SYSCALL_DEFINE0(restart_syscall)
{
	struct restart_block *restart = &current->restart_block;
	return restart->fn(restart);
}
