/* Process exit and waiting for children: the exit path (do_exit and the
 * group exit), the release of a dead task, orphaned process groups, and
 * the wait engine behind wait4 and waitid with its in-kernel entries.
 *
 * Locking: exit states, reparenting, parent notification and unhashing
 * change under tasklist_lock taken for writing with interrupts off; a
 * group's siglock nests inside it. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>

#ifndef __user
#define __user
#endif

struct task_struct;
struct pid;
struct completion;
struct mm_struct;
struct pt_regs;

/* Exit code: bits 8..15 the status given to exit, bits 0..6 the
 * terminating signal, 0x80 core dumped. */
#define EXIT_CODE_CORE 0x80

/* Wait options (the same values as a host C library's, whose definitions a
 * host test may already have seen). */
#ifndef WNOHANG
#define WNOHANG 0x00000001
#define WUNTRACED 0x00000002
#define WSTOPPED WUNTRACED
#define WEXITED 0x00000004
#define WCONTINUED 0x00000008
#endif
#define WNOWAIT 0x01000000
#define __WNOTHREAD 0x20000000
#define __WALL 0x40000000
#ifndef __WCLONE
#define __WCLONE 0x80000000U
#endif

/* waitid's selector. */
#define P_ALL 0
#define P_PID 1
#define P_PGID 2
#define P_PIDFD 3

/* What waitid reports of one child. */
struct wait_result {
	s32 pid;
	u32 uid;
	s32 status;
	s32 cause;
};

/* A (seconds, microseconds) pair of the user records. */
struct timeval_user {
	long tv_sec;
	long tv_usec;
};

/* The resource-usage record (144 bytes). */
struct rusage {
	struct timeval_user ru_utime;
	struct timeval_user ru_stime;
	long ru_maxrss;
	long ru_ixrss;
	long ru_idrss;
	long ru_isrss;
	long ru_minflt;
	long ru_majflt;
	long ru_nswap;
	long ru_inblock;
	long ru_oublock;
	long ru_msgsnd;
	long ru_msgrcv;
	long ru_nsignals;
	long ru_nvcsw;
	long ru_nivcsw;
};
static_assert(sizeof(struct rusage) == 144);

/* getrusage's selectors; RUSAGE_BOTH is internal (the wait calls). */
#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_BOTH (-2)
#define RUSAGE_THREAD 1

/* The option checks of the two wait calls (0 or -22). */
constexpr int WAIT4_OPTIONS = WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | (int)__WCLONE | __WALL;
constexpr int WAITID_OPTIONS = WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED | __WNOTHREAD | (int)__WCLONE | __WALL;
constexpr int wait4_options_error(int options)
{
	return (options & ~WAIT4_OPTIONS) ? -22 : 0;
}
constexpr int waitid_options_error(int options)
{
	if (options & ~WAITID_OPTIONS)
		return -22;
	return (options & (WEXITED | WSTOPPED | WCONTINUED)) ? 0 : -22;
}

__BEGIN_DECLS
void do_exit(long code) __noreturn;
void do_group_exit(int exit_code) __noreturn;
void complete_and_exit(struct completion *comp, long code) __noreturn;
void release_task(struct task_struct *p);
void put_task_struct_rcu_user(struct task_struct *task);
int will_become_orphaned_pgrp(struct pid *pgrp, struct task_struct *ignored_task);
bool is_current_pgrp_orphaned(void);
bool thread_group_exited(struct pid *pid);
void mm_update_next_owner(struct mm_struct *mm);

long kernel_waitid(int which, pid_t upid, struct wait_result *infop, int options, struct rusage *ru);
long kernel_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage *ru);
pid_t kernel_wait(pid_t pid, int *stat);
void __wake_up_parent(struct task_struct *p, struct task_struct *parent);
/* Fills r with the usage of p selected by who (RUSAGE_*). */
void task_rusage(struct task_struct *p, int who, struct rusage *r);

long __do_sys_exit(int error_code);
long __do_sys_exit_group(int error_code);
long __do_sys_wait4(pid_t upid, int __user *stat_addr, int options, struct rusage __user *ru);
long __do_sys_waitid(int which, pid_t upid, void __user *infop, int options, struct rusage __user *ru);
long __arm64_sys_exit(const struct pt_regs *regs);
long __arm64_sys_exit_group(const struct pt_regs *regs);
long __arm64_sys_wait4(const struct pt_regs *regs);
long __arm64_sys_waitid(const struct pt_regs *regs);
__END_DECLS
