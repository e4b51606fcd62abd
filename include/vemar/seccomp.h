/* Seccomp: a thread's restriction of the system calls it may make, either
 * the strict set of four or a chain of classic BPF filters run on a
 * description of every call (kernel/seccomp.cpp). */
#pragma once

#include <vemar/types.h>

#ifndef __user
#define __user
#endif

#define SECCOMP_MODE_DISABLED 0
#define SECCOMP_MODE_STRICT 1
#define SECCOMP_MODE_FILTER 2
#define SECCOMP_MODE_DEAD 3

#define SECCOMP_SET_MODE_STRICT 0
#define SECCOMP_SET_MODE_FILTER 1
#define SECCOMP_GET_ACTION_AVAIL 2
#define SECCOMP_GET_NOTIF_SIZES 3

#define SECCOMP_FILTER_FLAG_TSYNC 1U
#define SECCOMP_FILTER_FLAG_LOG 2U
#define SECCOMP_FILTER_FLAG_SPEC_ALLOW 4U
#define SECCOMP_FILTER_FLAG_NEW_LISTENER 8U
#define SECCOMP_FILTER_FLAG_TSYNC_ESRCH 16U

#define SECCOMP_RET_KILL_PROCESS 0x80000000U
#define SECCOMP_RET_KILL_THREAD 0x00000000U
#define SECCOMP_RET_TRAP 0x00030000U
#define SECCOMP_RET_ERRNO 0x00050000U
#define SECCOMP_RET_USER_NOTIF 0x7fc00000U
#define SECCOMP_RET_TRACE 0x7ff00000U
#define SECCOMP_RET_LOG 0x7ffc0000U
#define SECCOMP_RET_ALLOW 0x7fff0000U
#define SECCOMP_RET_ACTION_FULL 0xffff0000U
#define SECCOMP_RET_DATA 0x0000ffffU

#define AUDIT_ARCH_AARCH64 0xc00000b7U
#define AUDIT_ARCH_ARM 0x40000028U

/* What a filter sees of a call. */
struct seccomp_call_data {
	s32 nr;
	u32 arch;
	u64 instruction_pointer;
	u64 args[6];
};
static_assert(sizeof(struct seccomp_call_data) == 64);

/* One classic BPF instruction and a program as user space passes it. */
struct sock_filter {
	u16 code;
	u8 jt;
	u8 jf;
	u32 k;
};
struct sock_fprog {
	u16 len;
	struct sock_filter __user *filter;
};
static_assert(sizeof(struct sock_fprog) == 16);

struct seccomp_prog_link;

/* Per task. */
struct seccomp {
	int mode;
	int filter_count;
	struct seccomp_prog_link *filter;
};

struct task_struct;

__BEGIN_DECLS
/* The system-call entry's check: 0 runs the call, -1 skips it. */
int __secure_computing(const struct seccomp_call_data *sd);
long sys_seccomp(unsigned int op, unsigned int flags, void __user *uargs);
long prctl_get_seccomp(void);
long prctl_set_seccomp(unsigned long mode, void __user *filter);
/* Fork: the child shares the parent's mode and chain.  The caller holds
 * the parent's signal-handler lock and links the child into the thread
 * group under the same hold, so that a thread-synchronising attach either
 * sees the new thread or was seen by it. */
void copy_seccomp(struct task_struct *p);
/* The task's last reference to its chain. */
void seccomp_filter_release(struct task_struct *tsk);
__END_DECLS
