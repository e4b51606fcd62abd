/* The record a thread group shares: what task creation sets of it, and the
 * pids of the group, its process group and its session, indexed by pid
 * type (the slot of PIDTYPE_PID is unused: a task's own pid is in the
 * task).  It carries the group's signal state: the shared pending set, the
 * group exit code and flags, and the group stop count. */
#pragma once

#include <vemar/pid.h>
#include <vemar/list.h>
#include <vemar/wait.h>
#include <vemar/seqlock.h>
#include <vemar/cputime_types.h>
#include <vemar/signal_types.h>
#include <vemar/mutex.h>
#include <vemar/rwsem.h>
#include <vemar/hrtimer.h>
#include <vemar/task_io_accounting.h>

struct task_struct;

struct rlimit64 {
	u64 rlim_cur;
	u64 rlim_max;
};
#define RLIM_NLIMITS 16
#define RLIMIT_STACK 3
#define RLIMIT_NPROC 6
#define RLIMIT_SIGPENDING 11

/* The thread-group record: what fork sets of it. */
struct signal_group {
	int sigcnt;
	int live;
	int nr_threads;
	struct list_head thread_head;
	struct wait_queue_head wait_chldexit;
	struct task_struct *curr_target;
	struct pending_set shared_pending;
	struct list_head multiprocess;
	struct list_head posix_timers;
	/* POSIX timers and interval timers (kernel/time/posix-timers.cpp,
	 * kernel/time/itimer.cpp): the next timer id to try, the real
	 * interval timer and its reload period, and the CPU interval timers
	 * (virtual, profiling: expiry in process CPU ns and period). */
	int next_posix_timer_id;
	struct hrtimer real_timer;
	ktime_t it_real_incr;
	struct {
		u64 expires;
		u64 incr;
	} it[2];
	/* Group exit and job control (SIGNAL_* flags). */
	unsigned int flags;
	int group_exit_code;
	int group_stop_count;
	/* An exec or core dump killing the other threads, and its count. */
	struct task_struct *group_exit_task;
	int notify_count;
	/* CPU time of the group's dead threads (ns). */
	u64 utime;
	u64 stime;
	unsigned int is_child_subreaper : 1;
	unsigned int has_child_subreaper : 1;
	struct rlimit64 rlim[RLIM_NLIMITS];
	struct pid *pids[PIDTYPE_MAX];
	void *tty;
	/* The foreground group a session leader's terminal had when it hung up. */
	struct pid *tty_old_pgrp;
	short oom_score_adj;
	short oom_score_adj_min;
	/* Statistics (kernel/exit.cpp, kernel/wait.cpp): of the group's dead
	 * threads and of its reaped children ("c"), written under siglock
	 * inside stats_lock; times in ns, the peak resident sizes in pages. */
	seqcount_t stats_lock;
	u64 gtime, cutime, cstime, cgtime;
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw;
	unsigned long min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock;
	unsigned long maxrss, cmaxrss;
	struct task_io_accounting ioac;
	unsigned long long sum_sched_runtime;
	struct prev_cputime prev_cputime;
	/* The CPU timers armed on the group's clocks, the CPU interval
	 * timers' and RLIMIT_CPU's expiries among them, and the running
	 * counters the group's clocks read while they are active
	 * (kernel/time/posix-cpu-timers.cpp). */
	struct posix_cputimers posix_cputimers;
	struct task_cputime_atomic group_cputime;
	/* Program execution: the credential-guard mutex held through an
	 * exec, and the exec-update lock held for writing while the address
	 * space and credentials change. */
	struct mutex cred_guard_mutex;
	struct rw_semaphore exec_update_lock;
};


__BEGIN_DECLS
extern struct signal_group init_signals;
__END_DECLS
