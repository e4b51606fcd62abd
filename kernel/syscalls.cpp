/* System-call handlers of the process code: identities, limits, names and
 * the other small process calls, capabilities, groups, namespaces, pid
 * descriptors and the scheduler's calls. */
#include <vemar/syscalls.h>
#include <vemar/sched.h>
#include <vemar/sched_calls.h>
#include <vemar/pid.h>
#include <vemar/cred.h>
#include <vemar/uidgid.h>
#include <vemar/capability.h>
#include <vemar/nsproxy.h>
#include <vemar/rcupdate.h>
#include <vemar/process_calls.h>

/* Identities, limits, names and the other small process calls: the
 * handlers of kernel/sys.cpp, kernel/sys_setid.cpp and kernel/unshare.cpp
 * behind their table slots. */
/* getpid is in kernel/pid.cpp, beside the lookup it inlines. */

SYSCALL_DEFINE0(gettid)
{
	return sys_gettid();
}

SYSCALL_DEFINE0(getppid)
{
	return sys_getppid();
}

SYSCALL_DEFINE0(getuid)
{
	return sys_getuid();
}

SYSCALL_DEFINE0(geteuid)
{
	return sys_geteuid();
}

SYSCALL_DEFINE0(getgid)
{
	return sys_getgid();
}

SYSCALL_DEFINE0(getegid)
{
	return sys_getegid();
}

SYSCALL_DEFINE3(getresuid, uid_t __user *, ruidp, uid_t __user *, euidp, uid_t __user *, suidp)
{
	return sys_getresuid(ruidp, euidp, suidp);
}

SYSCALL_DEFINE3(getresgid, gid_t __user *, rgidp, gid_t __user *, egidp, gid_t __user *, sgidp)
{
	return sys_getresgid(rgidp, egidp, sgidp);
}

SYSCALL_DEFINE1(setuid, uid_t, uid)
{
	return sys_setuid(uid);
}

SYSCALL_DEFINE2(setreuid, uid_t, ruid, uid_t, euid)
{
	return sys_setreuid(ruid, euid);
}

SYSCALL_DEFINE3(setresuid, uid_t, ruid, uid_t, euid, uid_t, suid)
{
	return sys_setresuid(ruid, euid, suid);
}

SYSCALL_DEFINE1(setfsuid, uid_t, uid)
{
	return sys_setfsuid(uid);
}

SYSCALL_DEFINE1(setgid, gid_t, gid)
{
	return sys_setgid(gid);
}

SYSCALL_DEFINE2(setregid, gid_t, rgid, gid_t, egid)
{
	return sys_setregid(rgid, egid);
}

SYSCALL_DEFINE3(setresgid, gid_t, rgid, gid_t, egid, gid_t, sgid)
{
	return sys_setresgid(rgid, egid, sgid);
}

SYSCALL_DEFINE1(setfsgid, gid_t, gid)
{
	return sys_setfsgid(gid);
}

SYSCALL_DEFINE3(setpriority, int, which, int, who, int, niceval)
{
	return sys_setpriority(which, who, niceval);
}

SYSCALL_DEFINE2(getpriority, int, which, int, who)
{
	return sys_getpriority(which, who);
}

SYSCALL_DEFINE2(getrlimit, unsigned int, resource, void __user *, rlim)
{
	return sys_getrlimit(resource, rlim);
}

SYSCALL_DEFINE2(setrlimit, unsigned int, resource, const void __user *, rlim)
{
	return sys_setrlimit(resource, rlim);
}

SYSCALL_DEFINE4(prlimit64, pid_t, pid, unsigned int, resource, const void __user *, new_rlim, void __user *,
		old_rlim)
{
	return sys_prlimit64(pid, resource, new_rlim, old_rlim);
}

SYSCALL_DEFINE2(getrusage, int, who, void __user *, ru)
{
	return sys_getrusage(who, ru);
}

SYSCALL_DEFINE1(times, void __user *, tbuf)
{
	return sys_times(tbuf);
}

SYSCALL_DEFINE1(newuname, void __user *, name)
{
	return sys_newuname(name);
}

SYSCALL_DEFINE2(sethostname, const char __user *, name, int, len)
{
	return sys_sethostname(name, len);
}

SYSCALL_DEFINE2(setdomainname, const char __user *, name, int, len)
{
	return sys_setdomainname(name, len);
}

SYSCALL_DEFINE1(umask, int, mask)
{
	return sys_umask(mask);
}

SYSCALL_DEFINE3(getcpu, unsigned __user *, cpup, unsigned __user *, nodep, void __user *, unused)
{
	return sys_getcpu(cpup, nodep, unused);
}

SYSCALL_DEFINE1(sysinfo, void __user *, info)
{
	return sys_sysinfo(info);
}

SYSCALL_DEFINE2(setpgid, pid_t, pid, pid_t, pgid)
{
	return sys_setpgid(pid, pgid);
}

SYSCALL_DEFINE1(getpgid, pid_t, pid)
{
	return sys_getpgid(pid);
}

SYSCALL_DEFINE1(getsid, pid_t, pid)
{
	return sys_getsid(pid);
}

SYSCALL_DEFINE0(setsid)
{
	return sys_setsid();
}

SYSCALL_DEFINE5(prctl, int, option, unsigned long, arg2, unsigned long, arg3, unsigned long, arg4, unsigned long,
		arg5)
{
	return sys_prctl(option, arg2, arg3, arg4, arg5);
}

SYSCALL_DEFINE1(unshare, unsigned long, unshare_flags)
{
	return ksys_unshare(unshare_flags);
}

/* The word the exit path clears (and wakes a futex on) when the thread
 * ends. */
SYSCALL_DEFINE1(set_tid_address, int __user *, tidptr)
{
	return sys_set_tid_address(tidptr);
}

/* The native table's personality slot. */
SYSCALL_DEFINE1(arm64_personality, unsigned int, personality)
{
	return sys_personality(personality);
}

SYSCALL_DEFINE0(sched_yield)
{
	do_sched_yield();
	return 0;
}

/* The scheduler's policy, parameter, attribute and affinity calls
 * (kernel/sched/policy.cpp, kernel/sched/policy_calls.cpp). */
SYSCALL_DEFINE3(sched_setscheduler, pid_t, pid, int, policy, const struct sched_param __user *, param)
{
	return sys_sched_setscheduler(pid, policy, param);
}

SYSCALL_DEFINE2(sched_setparam, pid_t, pid, const struct sched_param __user *, param)
{
	return sys_sched_setparam(pid, param);
}

SYSCALL_DEFINE3(sched_setattr, pid_t, pid, struct sched_attr __user *, uattr, unsigned int, flags)
{
	return sys_sched_setattr(pid, uattr, flags);
}

SYSCALL_DEFINE1(sched_getscheduler, pid_t, pid)
{
	return sys_sched_getscheduler(pid);
}

SYSCALL_DEFINE2(sched_getparam, pid_t, pid, struct sched_param __user *, param)
{
	return sys_sched_getparam(pid, param);
}

SYSCALL_DEFINE4(sched_getattr, pid_t, pid, struct sched_attr __user *, uattr, unsigned int, usize, unsigned int,
		flags)
{
	return sys_sched_getattr(pid, uattr, usize, flags);
}

SYSCALL_DEFINE3(sched_setaffinity, pid_t, pid, unsigned int, len, const unsigned long __user *, user_mask_ptr)
{
	return sys_sched_setaffinity(pid, len, user_mask_ptr);
}

SYSCALL_DEFINE3(sched_getaffinity, pid_t, pid, unsigned int, len, unsigned long __user *, user_mask_ptr)
{
	return sys_sched_getaffinity(pid, len, user_mask_ptr);
}

SYSCALL_DEFINE1(sched_get_priority_max, int, policy)
{
	return sys_sched_get_priority_max(policy);
}

SYSCALL_DEFINE1(sched_get_priority_min, int, policy)
{
	return sys_sched_get_priority_min(policy);
}

SYSCALL_DEFINE2(sched_rr_get_interval, pid_t, pid, void __user *, interval)
{
	return sys_sched_rr_get_interval(pid, interval);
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
