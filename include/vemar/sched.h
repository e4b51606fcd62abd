/* The task descriptor and the scheduler's interface to the rest of the
 * kernel: task states, policies and priorities, sleeping and waking
 * (schedule, try_to_wake_up), the voluntary preemption points and the
 * fork-time hooks.  The offsets pinned below are read by assembly and by the
 * compiler's stack protector.  The process code (pids, credentials, clone)
 * extends the task with its own fields; the scheduler's are named as the
 * rest of the kernel expects them. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <vemar/spinlock.h>
#include <vemar/cpumask.h>
#include <vemar/rbtree.h>
#include <vemar/preempt.h>
#include <asm/thread_info.h>
#include <vemar/mm_types.h>
#include <asm/current.h>
#include <asm/memory.h>
#include <vemar/cputime_types.h>
#include <vemar/signal_types.h>
#include <vemar/seccomp.h>
#include <vemar/task_io_accounting.h>
#include <vemar/hrtimer.h>

#define STACK_END_MAGIC 0x57ac6e9dUL

/* Task states (__state). */
#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define __TASK_STOPPED 0x0004
#define __TASK_TRACED 0x0008
#define EXIT_DEAD 0x0010
#define EXIT_ZOMBIE 0x0020
#define TASK_PARKED 0x0040
#define TASK_DEAD 0x0080
#define TASK_WAKEKILL 0x0100
#define TASK_WAKING 0x0200
#define TASK_NOLOAD 0x0400
#define TASK_NEW 0x0800
#define TASK_RTLOCK_WAIT 0x1000
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_STOPPED (TASK_WAKEKILL | __TASK_STOPPED)
#define TASK_IDLE (TASK_UNINTERRUPTIBLE | TASK_NOLOAD)
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)
static_assert(TASK_KILLABLE == 0x102);

/* on_rq */
#define TASK_ON_RQ_QUEUED 1
#define TASK_ON_RQ_MIGRATING 2

/* Policies. */
#define SCHED_OTHER 0
#define SCHED_NORMAL 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BATCH 3
#define SCHED_IDLE 5
#define SCHED_DEADLINE 6
#define SCHED_RESET_ON_FORK 0x40000000

/* One scale where lower is more important: 0..99 real-time, 100..139 fair. */
#define MAX_NICE 19
#define MIN_NICE -20
#define NICE_WIDTH 40
#define MAX_RT_PRIO 100
#define MAX_PRIO (MAX_RT_PRIO + NICE_WIDTH)
#define DEFAULT_PRIO (MAX_RT_PRIO + NICE_WIDTH / 2)
#define NICE_TO_PRIO(nice) ((nice) + DEFAULT_PRIO)
#define PRIO_TO_NICE(prio) ((prio) - DEFAULT_PRIO)
static_assert(DEFAULT_PRIO == 120 && MAX_PRIO == 140);

/* Task flags (flags). */
#define PF_IDLE 0x00000002
#define PF_EXITING 0x00000004
#define PF_WQ_WORKER 0x00000020
#define PF_KTHREAD 0x00200000
#define PF_NO_SETAFFINITY 0x04000000

struct task_struct;
struct set_affinity_pending;
struct mm_struct;
struct cfs_rq;
struct task_group;
struct rq;
struct sched_class;
struct vm_struct;
struct pid;
struct signal_group;
struct sighand;
struct files_struct;
struct fs_struct;
struct io_context;
struct kthread;
struct completion;
struct cred;
struct key;
struct nsproxy;
struct rt_waiter;

/* A weight scaled up by 10 bits and its cached inverse (0: not computed). */
struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

struct util_est {
	u32 enqueued;
	u32 ewma;
} __aligned(8);
#define UTIL_AVG_UNCHANGED 0x80000000U

/* Geometrically decaying load, runnable and utilisation history. */
struct sched_avg {
	u64 last_update_time;
	u64 load_sum;
	u64 runnable_sum;
	u32 util_sum;
	u32 period_contrib;
	unsigned long load_avg;
	unsigned long runnable_avg;
	unsigned long util_avg;
	struct util_est util_est;
} __aligned(64);

struct sched_statistics {
	u64 wait_start, wait_max, wait_count, wait_sum;
	u64 iowait_count, iowait_sum;
	u64 sleep_start, sleep_max;
	s64 sum_sleep_runtime;
	u64 block_start, block_max, exec_max, slice_max;
	u64 nr_migrations_cold, nr_failed_migrations_affine, nr_failed_migrations_running;
	u64 nr_failed_migrations_hot, nr_forced_migrations;
	u64 nr_wakeups, nr_wakeups_sync, nr_wakeups_migrate, nr_wakeups_local, nr_wakeups_remote;
	u64 nr_wakeups_affine, nr_wakeups_affine_attempts, nr_wakeups_passive, nr_wakeups_idle;
};

/* A fair-class entity: a task, or a task group on one CPU. */
struct sched_entity {
	struct load_weight load;
	struct rbtree_node run_node;
	struct list_head group_node;
	u32 on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;
	struct sched_statistics statistics;
	int depth;
	struct sched_entity *parent;
	struct cfs_rq *cfs_rq;
	struct cfs_rq *my_q;
	unsigned long runnable_weight;
	struct sched_avg avg;
};

struct sched_rt_entity {
	struct list_head run_list;
	unsigned long timeout;
	unsigned long watchdog_stamp;
	unsigned int time_slice;
	unsigned short on_rq;
	unsigned short on_list;
	struct sched_rt_entity *back;
};

/* A deadline task's server: the runtime it may use in each period before
 * its relative deadline, its bandwidths (scaled by 2^20), what is left of
 * this instance's budget and its absolute deadline (run-queue clock), the
 * replenishment timer that ends a throttle and the inactive timer that
 * ends its bandwidth's claim at the 0-lag time after it blocks.  pi_se is
 * the entity whose parameters it runs with: itself, or a donor's. */
struct sched_dl_entity {
	struct rbtree_node rb_node;
	u64 dl_runtime;
	u64 dl_deadline;
	u64 dl_period;
	u64 dl_bw;
	u64 dl_density;
	s64 runtime;
	u64 deadline;
	unsigned int flags;
	unsigned int dl_throttled : 1;
	unsigned int dl_yielded : 1;
	unsigned int dl_non_contending : 1;
	unsigned int dl_overrun : 1;
	struct hrtimer dl_timer;
	struct hrtimer inactive_timer;
	struct sched_dl_entity *pi_se;
};

struct sched_info {
	unsigned long pcount;
	unsigned long long run_delay;
	unsigned long long last_arrival;
	unsigned long long last_queued;
};

/* A task's link on a wake queue; 0 when on none, WAKE_Q_TAIL ends a queue. */
struct wake_q_node {
	struct wake_q_node *next;
};
struct wake_q_head {
	struct wake_q_node *first;
	struct wake_q_node **lastp;
};
#define WAKE_Q_TAIL ((struct wake_q_node *)0x01)
#define DEFINE_WAKE_Q(name) struct wake_q_head name = { WAKE_Q_TAIL, &name.first }

/* The link by which a task sits on a remote CPU's wake list. */
struct __call_single_node {
	struct __call_single_node *next;
	unsigned int u_flags;
};
#define CSD_TYPE_TTWU 0x3

/* Callee-saved registers, frame pointer, stack pointer and resume address,
 * written and read by cpu_switch_to only. */
struct cpu_context {
	unsigned long x19, x20, x21, x22, x23, x24, x25, x26, x27, x28;
	unsigned long fp;
	unsigned long sp;
	unsigned long pc;
};
static_assert(sizeof(struct cpu_context) == 13 * 8);

struct fs_struct;
struct path_walk;


struct task_struct {
	struct thread_info thread_info;
	unsigned long stack_canary;
	void *stack;
	unsigned int __state;
	int pid;
	char comm[16];
	/* Saved by the context switch (arch/arm64/kernel/entry.S). */
	struct cpu_context cpu_context;

	int usage;
	unsigned int flags;
	int on_cpu;
	struct __call_single_node wake_entry;
	int recent_used_cpu;
	int wake_cpu;
	int on_rq;
	int prio;
	int static_prio;
	int normal_prio;
	unsigned int rt_priority;
	const struct sched_class *sched_class;
	struct sched_entity se;
	struct sched_rt_entity rt;
	struct sched_dl_entity dl;
	/* The deadline class's link among a CPU's tasks that may be pushed. */
	struct rbtree_node pushable_dl_tasks;
	struct task_group *sched_task_group;
	unsigned int policy;
	int nr_cpus_allowed;
	const cpumask_t *cpus_ptr;
	cpumask_t *user_cpus_ptr;
	cpumask_t cpus_mask;
	struct set_affinity_pending *migration_pending;
	unsigned short migration_disabled;
	unsigned short migration_flags;
	struct sched_info sched_info;
	unsigned sched_reset_on_fork : 1;
	unsigned sched_contributes_to_load : 1;
	unsigned sched_migrated : 1;
	unsigned sched_psi_wake_requeue : 1;
	unsigned in_iowait : 1;
	unsigned in_memstall : 1;
	unsigned sched_remote_wakeup : 1;
	unsigned long nr_voluntary_switches;
	unsigned long nr_involuntary_switches;
	raw_spinlock_t pi_lock;
	struct wake_q_node wake_q;
	struct mm_struct *mm;
	struct mm_struct *active_mm;
	/* Process identity: the task's pids (its own pid and number, its
	 * thread-group id, one link per pid type; the group's pids are in
	 * signal), its objective and subjective credentials, the credentials
	 * of its tracer, the cached requested key, its namespace bundle, and
	 * the task lock that guards the bundle pointer. */
	pid_t tgid;
	struct pid *thread_pid;
	struct hlist_node pid_links[4];	/* one per enum pid_type */
	struct signal_group *signal;
	const struct cred *ptracer_cred;
	const struct cred *real_cred;
	const struct cred *cred;
	struct key *cached_requested_key;
	struct nsproxy *nsproxy;
	spinlock_t alloc_lock;
	/* The signal sent when the parent dies; cleared by an identity change. */
	int pdeath_signal;

	/* Process creation, kernel threads and task work (kernel/fork.cpp,
	 * kernel/kthread.cpp, kernel/task_work.cpp). */
	struct vm_struct *stack_vm_area;
	int stack_refcount;
	union {
		int rcu_users;
		struct rcu_head rcu;
	};
	int exit_state;
	int exit_code;
	int exit_signal;
	struct task_struct *real_parent;
	struct task_struct *parent;
	struct task_struct *group_leader;
	struct list_head children;
	struct list_head sibling;
	struct list_head tasks;
	struct list_head thread_node;
	struct completion *vfork_done;
	/* A kernel thread keeps its kthread record here. */
	int *set_child_tid;
	int *clear_child_tid;
	/* Futexes (kernel/futex): the robust-list head the thread
	 * registered, walked when it exits or executes a new program. */
	struct robust_list_head *robust_list;
	struct callback_head *task_works;
	/* Exit and wait (kernel/exit.cpp, kernel/wait.cpp): the tasks this one
	 * traces and its link on its tracer's list (also its link on the list
	 * of dead tasks an exit releases); the execution-domain word
	 * (personality); the flags that change only atomically. */
	struct list_head ptraced;
	struct list_head ptrace_entry;
	unsigned int personality;
	unsigned long atomic_flags;
	struct sighand *sighand;
	struct files_struct *files;
	struct fs_struct *fs;
	struct io_context *io_context;
	u64 start_time;
	u64 start_boottime;
	u64 self_exec_id;
	u64 parent_exec_id;
	unsigned long timer_slack_ns;
	unsigned long default_timer_slack_ns;
	u64 blocked;
	/* VFS: the task's innermost active path walk (its root, working
	 * directory and umask are in fs above). */
	struct path_walk *nameidata;
	/* Splice (fs/splice.cpp): the private pipe of direct file-to-file
	 * transfers, made at the first and freed at exit. */
	struct pipe_inode_info *splice_pipe;
	/* Address spaces: the lookup cache of the task's own mappings, the
	 * resident-set deltas not yet folded into its address space, and its
	 * fault counts. */
	struct vmacache vmacache;
	struct task_rss_stat rss_stat;
	unsigned long min_flt, maj_flt;
	/* Bytes and calls through read and write (fs/read_write.cpp). */
	struct task_io_accounting ioac;
	/* Priority inheritance (kernel/locking/rtmutex.cpp): the top waiter
	 * of each rt-mutex the task owns, the waiter record of the rt-mutex it
	 * is blocked on, and the task whose priority it runs at (pi_lock). */
	struct rb_root_cached pi_donors;
	struct rt_waiter *blocked_on_waiter;
	struct task_struct *pi_top_task;
	/* CPU time charged by the tick (kernel/sched/cputime.cpp), ns. */
	u64 utime;
	u64 stime;
	u64 gtime;
	struct prev_cputime prev_cputime;
	/* The CPU timers armed on this thread's clocks (kernel/time/
	 * posix-cpu-timers.cpp). */
	struct posix_cputimers posix_cputimers;
	/* Signals (kernel/signal.cpp): the private pending set, the mask
	 * saved while waiting in rt_sigtimedwait, the mask restored on the
	 * way back to user mode, the job-control and ptrace words, the
	 * alternate signal stack, the information a traced thread stopped
	 * with, and how an interrupted call is restarted. */
	struct pending_set pending;
	u64 real_blocked;
	u64 saved_sigmask;
	unsigned long jobctl;
	unsigned int ptrace;
	unsigned int sas_ss_flags;
	unsigned long sas_ss_sp;
	unsigned long sas_ss_size;
	struct ksiginfo *last_siginfo;
	struct restart_block restart_block;
	/* The architecture's state (asm/thread_info.h): TLS, FP/SIMD. */
	struct thread_struct thread;
	/* Program execution (fs/exec.cpp): the mark of an exec in progress. */
	unsigned in_execve : 1;
	/* Restartable sequences (kernel/rseq.cpp): the registered area, its
	 * length and signature, and the events (preempted, signal, migrated)
	 * since the last fix-up. */
	struct rseq __user *rseq;
	u32 rseq_len;
	u32 rseq_sig;
	unsigned long rseq_event_mask;
	/* Seccomp (kernel/seccomp.cpp): the mode and the filter chain. */
	struct seccomp seccomp;
};
static_assert(__builtin_offsetof(struct task_struct, stack_canary) == TSK_STACK_CANARY);
static_assert(__builtin_offsetof(struct task_struct, stack) == TSK_STACK);
static_assert(__builtin_offsetof(struct task_struct, thread_info.cpu) == TSK_TI_CPU);
static_assert(__builtin_offsetof(struct task_struct, cpu_context) == TSK_CPU_CONTEXT);

__BEGIN_DECLS
extern struct task_struct init_task;
extern unsigned long init_stack[THREAD_SIZE / sizeof(unsigned long)];
void set_task_stack_end_magic(struct task_struct *tsk);

extern int scheduler_running;
extern unsigned int sysctl_sched_child_runs_first;

void sched_init(void);
void sched_init_smp(void);
/* Pinning the running task to its CPU for a while (nestable): it may be
 * preempted but not moved; an affinity change waits for the outermost
 * migrate_enable. */
void migrate_disable(void);
void migrate_enable(void);
void sched_clock_init(void);
u64 sched_clock_cpu(int cpu);
/* The clock source's scheduler clock (ns). */
u64 sched_clock(void);
u64 running_clock(void);
void scheduler_tick(void);

void schedule(void);
void schedule_idle(void);
void schedule_preempt_disabled(void);
void preempt_schedule_irq(void);
void schedule_tail(struct task_struct *prev);
void yield(void);
int yield_to(struct task_struct *p, bool preempt);
void do_sched_yield(void);
[[noreturn]] void do_task_dead(void);
int __cond_resched_lock(spinlock_t *lock);

int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(struct task_struct *p);
int wake_up_state(struct task_struct *p, unsigned int state);
void wake_q_add(struct wake_q_head *head, struct task_struct *task);
void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task);
void wake_up_q(struct wake_q_head *head);
void kick_process(struct task_struct *p);
unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state);
void wake_up_if_idle(int cpu);
void sched_ttwu_pending(void *arg);

int sched_fork(unsigned long clone_flags, struct task_struct *p);
void sched_cgroup_fork(struct task_struct *p, void *kargs);
void sched_post_fork(struct task_struct *p);
void wake_up_new_task(struct task_struct *p);

void init_idle(struct task_struct *idle, int cpu);
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask);
[[noreturn]] void cpu_startup_entry(int state);
int idle_cpu(int cpu);
int available_idle_cpu(int cpu);
struct task_struct *idle_task(int cpu);
void cpu_idle_poll_ctrl(bool enable);

void set_user_nice(struct task_struct *p, long nice);
int task_nice(const struct task_struct *p);
int sched_setscheduler_nocheck(struct task_struct *p, int policy, int rt_priority);

unsigned int nr_running(void);
unsigned long long nr_context_switches(void);
unsigned int nr_iowait(void);
unsigned int nr_iowait_cpu(int cpu);
bool single_task_running(void);
u64 task_sched_runtime(struct task_struct *p);
void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st);
void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);
void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times);
bool in_sched_functions(unsigned long addr);
bool in_lock_functions(unsigned long addr);

long io_schedule_timeout(long timeout);
void io_schedule(void);
int io_schedule_prepare(void);
void io_schedule_finish(int token);
/* Sleeps on the timer wheel (kernel/time/sleep_timeout.cpp). */
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);

void __put_task_struct(struct task_struct *t);

struct task_struct *__switch_to(struct task_struct *prev, struct task_struct *next);
struct task_struct *cpu_switch_to(struct task_struct *prev, struct task_struct *next);
void ret_from_fork(void);
/* The architecture's idle instruction; returns with interrupts unmasked. */
void arch_cpu_idle(void);
int copy_thread(unsigned long clone_flags, unsigned long stack_start, unsigned long stk_sz,
		struct task_struct *p, unsigned long tls);
__END_DECLS

#define MAX_SCHEDULE_TIMEOUT 0x7fffffffffffffffL
/* The hot-plug state a CPU enters its idle loop in. */
#ifndef CPUHP_ONLINE
#define CPUHP_ONLINE 1
#endif

static inline struct task_struct *get_task_struct(struct task_struct *t)
{
	__atomic_fetch_add(&t->usage, 1, __ATOMIC_RELAXED);
	return t;
}

static inline void put_task_struct(struct task_struct *t)
{
	if (__atomic_sub_fetch(&t->usage, 1, __ATOMIC_ACQ_REL) == 0)
		__put_task_struct(t);
}

static inline unsigned long *end_of_stack(const struct task_struct *p)
{
	return (unsigned long *)p->stack;
}

static inline unsigned int task_cpu(const struct task_struct *p)
{
	return READ_ONCE(p->thread_info.cpu);
}

static inline struct thread_info *task_thread_info(struct task_struct *p)
{
	return &p->thread_info;
}

static inline bool test_tsk_need_resched(struct task_struct *p)
{
	return READ_ONCE(p->thread_info.flags) & (1UL << TIF_NEED_RESCHED);
}
static inline void set_tsk_need_resched(struct task_struct *p)
{
	__atomic_fetch_or(&p->thread_info.flags, 1UL << TIF_NEED_RESCHED, __ATOMIC_RELAXED);
}
static inline void clear_tsk_need_resched(struct task_struct *p)
{
	__atomic_fetch_and(&p->thread_info.flags, ~(1UL << TIF_NEED_RESCHED), __ATOMIC_RELAXED);
}
static inline bool signal_pending(struct task_struct *p)
{
	return READ_ONCE(p->thread_info.flags) & ((1UL << TIF_SIGPENDING) | (1UL << TIF_NOTIFY_SIGNAL));
}

static inline unsigned int task_state(const struct task_struct *p)
{
	return READ_ONCE(p->__state);
}
#define set_current_state(state_value)                                      \
	do {                                                                \
		WRITE_ONCE(current->__state, (state_value));                \
		__atomic_thread_fence(__ATOMIC_SEQ_CST);                    \
	} while (0)
#define __set_current_state(state_value) WRITE_ONCE(current->__state, (state_value))

static inline bool is_idle_task(const struct task_struct *p)
{
	return p->flags & PF_IDLE;
}
/* Pins a task's stack unless it is already being released. */
static inline bool try_get_task_stack(struct task_struct *tsk)
{
	int old = __atomic_load_n(&tsk->stack_refcount, __ATOMIC_RELAXED);
	do {
		if (!old)
			return false;
	} while (!__atomic_compare_exchange_n(&tsk->stack_refcount, &old, old + 1, false, __ATOMIC_ACQUIRE,
					      __ATOMIC_RELAXED));
	return true;
}

static inline bool task_is_running(const struct task_struct *p)
{
	return READ_ONCE(p->__state) == TASK_RUNNING;
}

/* The task lock: guards the task's namespace bundle pointer (and more of
 * the task as its owners say). */
static inline void task_lock(struct task_struct *p)
{
	spin_lock(&p->alloc_lock);
}
static inline void task_unlock(struct task_struct *p)
{
	spin_unlock(&p->alloc_lock);
}
