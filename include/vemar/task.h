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

#ifndef __user
#define __user
#endif

/* Clone flags (64 bits).  The low byte of clone and kernel_thread flags is
 * the exit signal instead. */
#define CL_SIGNAL_MASK 0xffUL
#define CL_NEW_TIME_NS 0x80UL
#define CL_SHARE_VM 0x100UL
#define CL_SHARE_FS 0x200UL
#define CL_SHARE_FILES 0x400UL
#define CL_SHARE_SIGHAND 0x800UL
#define CL_PIDFD 0x1000UL
#define CL_PTRACE 0x2000UL
#define CL_VFORK 0x4000UL
#define CL_SAME_PARENT 0x8000UL
#define CL_THREAD 0x10000UL
#define CL_NEW_MNT_NS 0x20000UL
#define CL_SHARE_SYSVSEM 0x40000UL
#define CL_SET_TLS 0x80000UL
#define CL_PARENT_SETTID 0x100000UL
#define CL_CHILD_CLEARTID 0x200000UL
#define CL_DETACHED 0x400000UL
#define CL_UNTRACED 0x800000UL
#define CL_CHILD_SETTID 0x1000000UL
#define CL_NEW_CGROUP_NS 0x2000000UL
#define CL_NEW_UTS_NS 0x4000000UL
#define CL_NEW_IPC_NS 0x8000000UL
#define CL_NEW_USER_NS 0x10000000UL
#define CL_NEW_PID_NS 0x20000000UL
#define CL_NEW_NET_NS 0x40000000UL
#define CL_SHARE_IO 0x80000000UL
#define CL_CLEAR_SIGHAND 0x100000000UL
#define CL_INTO_CGROUP 0x200000000UL

#ifndef SIGKILL
#define SIGKILL 9
#define SIGSTOP 19
#define SIGCHLD 17
#endif
#define SIG_ACTIONS 64
#define SIG_DFL_HANDLER ((void *)0)
#define SIG_IGN_HANDLER ((void *)1)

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

/* Pid types. */
enum pid_type { PIDTYPE_PID, PIDTYPE_TGID, PIDTYPE_PGID, PIDTYPE_SID, PIDTYPE_MAX };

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

/* One signal action: handler, flags, restorer, blocked mask. */
struct sig_action {
	void *handler;
	unsigned long flags;
	void *restorer;
	u64 mask;
};
static_assert(sizeof(struct sig_action) == 32);

struct sighand {
	spinlock_t siglock;
	int count;
	struct wait_queue_head signalfd_wqh;
	struct sig_action action[SIG_ACTIONS];
};

struct rlimit64 {
	u64 rlim_cur;
	u64 rlim_max;
};
#define RLIM_NLIMITS 16
#define RLIMIT_NPROC 6
#define RLIMIT_SIGPENDING 11

#define SIGNAL_UNKILLABLE 0x40

/* The thread-group record: what fork sets of it. */
struct signal_group {
	int sigcnt;
	int live;
	int nr_threads;
	struct list_head thread_head;
	struct wait_queue_head wait_chldexit;
	struct task_struct *curr_target;
	struct list_head shared_pending_list;
	u64 shared_pending_signal;
	struct list_head multiprocess;
	struct list_head posix_timers;
	unsigned int flags;
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
	struct rlimit64 rlim[RLIM_NLIMITS];
	struct pid *pids[PIDTYPE_MAX];
	void *tty;
	short oom_score_adj;
	short oom_score_adj_min;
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

/* Exit, as far as kernel threads need it. */
void do_exit(long code) __noreturn;
void release_task(struct task_struct *p);
__END_DECLS

#define CLONE_ARGS_SIZE_VER0 64
#define CLONE_ARGS_SIZE_VER1 80
#define CLONE_ARGS_SIZE_VER2 88
#define MAX_SET_TID 32
