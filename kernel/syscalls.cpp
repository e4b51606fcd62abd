/* System-call handlers of the process code: identities, capabilities,
 * groups, namespaces, pid descriptors and the scheduler's yield. */
#include <vemar/syscalls.h>
#include <vemar/sched.h>
#include <vemar/pid.h>
#include <vemar/cred.h>
#include <vemar/uidgid.h>
#include <vemar/capability.h>
#include <vemar/nsproxy.h>
#include <vemar/rcupdate.h>

SYSCALL_DEFINE0(getpid)
{
	return task_tgid_vnr(current);
}

SYSCALL_DEFINE0(gettid)
{
	return task_pid_vnr(current);
}

/* The parent as seen from the caller's pid namespace: 0 outside it. */
SYSCALL_DEFINE0(getppid)
{
	rcu_read_lock();
	pid_t pid = task_tgid_vnr(READ_ONCE(current->real_parent));
	rcu_read_unlock();
	return pid;
}

SYSCALL_DEFINE0(getuid)
{
	return from_kuid_munged(current_user_ns(), current_uid());
}

SYSCALL_DEFINE0(geteuid)
{
	return from_kuid_munged(current_user_ns(), current_euid());
}

SYSCALL_DEFINE0(getgid)
{
	return from_kgid_munged(current_user_ns(), current_gid());
}

SYSCALL_DEFINE0(getegid)
{
	return from_kgid_munged(current_user_ns(), current_egid());
}

/* The word the exit path clears (and wakes a futex on) when the thread
 * ends. */
SYSCALL_DEFINE1(set_tid_address, int __user *, tidptr)
{
	current->clear_child_tid = tidptr;
	return task_pid_vnr(current);
}

SYSCALL_DEFINE0(sched_yield)
{
	do_sched_yield();
	return 0;
}

SYSCALL_DEFINE2(capget, cap_user_header_t, header, cap_user_data_t, dataptr)
{
	return sys_capget(header, dataptr);
}

SYSCALL_DEFINE2(capset, cap_user_header_t, header, cap_user_data_t, data)
{
	return sys_capset(header, data);
}

SYSCALL_DEFINE2(getgroups, int, gidsetsize, gid_t __user *, grouplist)
{
	return sys_getgroups(gidsetsize, grouplist);
}

SYSCALL_DEFINE2(setgroups, int, gidsetsize, gid_t __user *, grouplist)
{
	return sys_setgroups(gidsetsize, grouplist);
}

SYSCALL_DEFINE2(setns, int, fd, int, flags)
{
	return sys_setns(fd, flags);
}

SYSCALL_DEFINE2(pidfd_open, pid_t, pid, unsigned int, flags)
{
	return sys_pidfd_open(pid, flags);
}

SYSCALL_DEFINE3(pidfd_getfd, int, pidfd, int, fd, unsigned int, flags)
{
	return sys_pidfd_getfd(pidfd, fd, flags);
}
