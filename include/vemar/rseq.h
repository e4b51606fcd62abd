/* Restartable sequences: a thread's registered area, where the kernel
 * keeps the CPU number up to date and finds the critical section the
 * thread is in, and the fix-up that moves a thread interrupted inside a
 * section to its abort handler (kernel/rseq.cpp, kernel/rseq_resume.cpp). */
#pragma once

#include <vemar/types.h>

#ifndef __user
#define __user
#endif

/* The per-thread area in user memory (32 bytes, 32-byte aligned). */
struct rseq {
	u32 start_cpu;
	u32 current_cpu;
	u64 section_descriptor;
	u32 flags;
	u32 pad[3];
} __attribute__((aligned(32)));
static_assert(sizeof(struct rseq) == 32);

/* A critical-section descriptor in user memory. */
struct rseq_cs {
	u32 version;
	u32 flags;
	u64 start_ip;
	u64 post_commit_offset;
	u64 abort_ip;
};
static_assert(sizeof(struct rseq_cs) == 32);

#define RSEQ_FLAG_UNREGISTER 1
#define RSEQ_CPU_ID_UNINITIALIZED 0xffffffffU

/* Section and thread flags: events that do not restart the section. */
#define RSEQ_CS_FLAG_NO_RESTART_ON_PREEMPT 1U
#define RSEQ_CS_FLAG_NO_RESTART_ON_SIGNAL 2U
#define RSEQ_CS_FLAG_NO_RESTART_ON_MIGRATE 4U

/* The task's event bits. */
#define RSEQ_EVENT_PREEMPT 1UL
#define RSEQ_EVENT_SIGNAL 2UL
#define RSEQ_EVENT_MIGRATE 4UL

struct task_struct;
struct ksignal;
struct pt_regs;

__BEGIN_DECLS
void __rseq_handle_notify_resume(struct ksignal *ksig, struct pt_regs *regs);
/* The scheduler's and signal code's events. */
void rseq_preempt(struct task_struct *t);
void rseq_migrate(struct task_struct *t);
void rseq_signal_deliver(struct ksignal *ksig, struct pt_regs *regs);
/* A new task: a thread sharing the address space starts unregistered,
 * a process keeps the parent's registration. */
void rseq_fork(struct task_struct *t, unsigned long clone_flags);
/* A new program: no registration. */
void rseq_execve(struct task_struct *t);
long sys_rseq(struct rseq __user *rseq, u32 rseq_len, int flags, u32 sig);
__END_DECLS
