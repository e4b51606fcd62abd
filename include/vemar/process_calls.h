/* The small process calls: identity, process groups and sessions,
 * priorities, limits and usage, names, the file-creation mask, the
 * current CPU, the system summary, prctl; unshare, set_tid_address and
 * personality. */
#pragma once

#include <vemar/types.h>

#ifndef __user
#define __user
#endif

struct task_struct;
struct sysinfo_record;

__BEGIN_DECLS
long sys_getpid(void);
long sys_gettid(void);
long sys_getppid(void);
long sys_getuid(void);
long sys_geteuid(void);
long sys_getgid(void);
long sys_getegid(void);
long sys_getresuid(uid_t __user *ruidp, uid_t __user *euidp, uid_t __user *suidp);
long sys_getresgid(gid_t __user *rgidp, gid_t __user *egidp, gid_t __user *sgidp);
long sys_setuid(uid_t uid);
long sys_setreuid(uid_t ruid, uid_t euid);
long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid);
long sys_setfsuid(uid_t uid);
long sys_setgid(gid_t gid);
long sys_setregid(gid_t rgid, gid_t egid);
long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid);
long sys_setfsgid(gid_t gid);
long sys_setpriority(int which, int who, int niceval);
long sys_getpriority(int which, int who);
long sys_getrlimit(unsigned int resource, void __user *rlim);
long sys_setrlimit(unsigned int resource, const void __user *rlim);
long sys_prlimit64(pid_t pid, unsigned int resource, const void __user *new_rlim, void __user *old_rlim);
long sys_getrusage(int who, void __user *ru);
long sys_times(void __user *tbuf);
long sys_newuname(void __user *name);
long sys_sethostname(const char __user *name, int len);
long sys_setdomainname(const char __user *name, int len);
long sys_gethostname(char __user *name, int len);
long sys_umask(int mask);
long sys_getcpu(unsigned __user *cpup, unsigned __user *nodep, void __user *unused);
long sys_sysinfo(void __user *info);
int do_sysinfo(struct sysinfo_record *info);
long sys_setpgid(pid_t pid, pid_t pgid);
long sys_getpgid(pid_t pid);
long sys_getsid(pid_t pid);
long sys_setsid(void);
long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);

long ksys_unshare(unsigned long unshare_flags);
long sys_set_tid_address(int __user *tidptr);
long sys_personality(unsigned int personality);
int unshare_files(void);
bool current_is_single_threaded(void);
__END_DECLS
