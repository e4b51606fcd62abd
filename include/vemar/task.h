/* Task creation: the clone flag vocabulary, the kernel-side request of one
 * creation, the signal-handler table and thread-group record as fork makes
 * or shares them, the task list, and the starters (kernel_clone,
 * kernel_thread, create_io_thread, fork_idle).  The descriptor's life (its
 * stack, the release paths and the thread limit) is here too. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <vemar/spinlock.h>
#include <vemar/rwlock.h>
#include <vemar/wait.h>
#include <vemar/percpu.h>
#include <vemar/clone_flags.h>
#include <vemar/pid.h>
#include <vemar/signal_types.h>
#include <vemar/signal_group.h>

#ifndef __user
#define __user
#endif

/* Clone flags (64 bits).  The low byte of clone and kernel_thread flags is
 * the exit signal instead. */
#define CL_SIGNAL_MASK 0xffUL

#define SIG_ACTIONS _NSIG

/* Task flags of the process code (task_struct.flags). */
#define PF_IO_WORKER 0x00000010
#define PF_FORKNOEXEC 0x00000040
#define PF_SUPERPRIV 0x00000100
#define PF_NPROC_EXCEEDED 0x00001000
#define PF_NOFREEZE 0x00008000
#define PF_SUSPEND_TASK 0x40000000

/* Exit states (task_struct.exit_state). */
#define EXIT_STATE_ZOMBIE 0x20
#define EXIT_STATE_DEAD 0x10

struct pid;
struct pid_namespace;
struct task_struct;
struct cgroup;
struct css_set;

/* One creation request, filled by the starters and read by copy_process. */
struct clone_request {
	u64 flags;
	int __user *pidfd;
	int __user *child_tid;
	int __user *parent_tid;
	int exit_signal;
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	pid_t *set_tid;
	size_t set_tid_size;
	int cgroup;
	int io_thread;
	struct cgroup *cgrp;
	struct css_set *cset;
};

/* The fork fence: signals sent to a whole group while the fork runs are
 * collected here and become the new group's shared pending set. */
struct fork_signal_record {
	u64 signal;
	struct list_head node;
};

struct sighand {
	spinlock_t siglock;
	int count;
	struct wait_queue_head signalfd_wqh;
	struct sig_action action[SIG_ACTIONS];
};

__BEGIN_DECLS
extern rwlock_t tasklist_lock;
extern int nr_threads;
extern unsigned long total_forks;
extern int max_threads;
/* Thread groups created on each CPU minus those reaped there. */
DECLARE_PER_CPU(long, process_counts);

void fork_init(void);
void proc_caches_init(void);

struct task_struct *copy_process(struct pid *pid, int trace, int node, struct clone_request *args);
pid_t kernel_clone(struct clone_request *args);
pid_t kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node);
struct task_struct *fork_idle(int cpu);
int nr_processes(void);
void walk_process_tree(struct task_struct *top, int (*visitor)(struct task_struct *, void *), void *data);
void __cleanup_sighand(struct sighand *sighand);

void put_task_stack(struct task_struct *tsk);
void free_task(struct task_struct *tsk);
void __put_task_struct(struct task_struct *tsk);
void __delayed_free_task(struct rcu_head *rhp);
void account_kernel_stack(void *stack, void *area, int account);
void free_thread_stack(struct task_struct *tsk);
int free_vm_stack_cache(unsigned int cpu);
/* Drops one of the two RCU users; the last queues the delayed put. */
void put_task_struct_rcu_user(struct task_struct *tsk);

/* clone3's user record and the system calls. */
int copy_clone_args_from_user(struct clone_request *kargs, const void __user *uargs, size_t size);
bool clone3_args_valid(struct clone_request *kargs);
long __do_sys_clone3(void __user *uargs, size_t size);
long __do_sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr,
		    unsigned long tls, int __user *child_tidptr);
struct pt_regs;
long __arm64_sys_clone(const struct pt_regs *regs);
long __arm64_sys_clone3(const struct pt_regs *regs);
long __arm64_sys_fork(const struct pt_regs *regs);
long __arm64_sys_vfork(const struct pt_regs *regs);

/* Exit (kernel/exit.cpp; vemar/exit.h has the rest). */
void do_exit(long code) __noreturn;
void release_task(struct task_struct *p);
__END_DECLS

#define CLONE_ARGS_SIZE_VER0 64
#define CLONE_ARGS_SIZE_VER1 80
#define CLONE_ARGS_SIZE_VER2 88
#define MAX_SET_TID 32
