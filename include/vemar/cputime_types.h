/* User and system time (ns) last reported for a task or thread group, so
 * that reports never go backwards; a sample of the counters they are made
 * from; and the CPU-timer state of a thread and of a thread group (its
 * queues of armed CPU timers by sample kind, and the group's running
 * CPU-time counters). */
#pragma once

#include <vemar/types.h>
#include <vemar/spinlock.h>
#include <vemar/timerqueue.h>

struct prev_cputime {
	u64 utime;
	u64 stime;
	raw_spinlock_t lock;
};
struct task_cputime {
	u64 utime;
	u64 stime;
	unsigned long long sum_exec_runtime;
};

/* The three samples of a CPU clock: profiling (user + system), virtual
 * (user), scheduler (exact run time). */
enum cpu_clock_sample {
	CPUCLOCK_PROF = 0,
	CPUCLOCK_VIRT = 1,
	CPUCLOCK_SCHED = 2,
	CPUCLOCK_MAX = 3,
};

/* One sample kind's armed timers; nextevt is the earliest expiry of
 * anything on it (all ones: nothing, 0: recompute at the next check). */
struct posix_cputimer_base {
	u64 nextevt;
	struct timerqueue_head tqhead;
};

struct posix_cputimers {
	struct posix_cputimer_base bases[CPUCLOCK_MAX];
	/* Group copy only: group accounting runs; one thread is handling
	 * the group's expiry. */
	unsigned int timers_active;
	unsigned int expiry_active;
};

/* The group's running CPU time while its CPU timers are active: user,
 * system and run time, each updated atomically. */
struct task_cputime_atomic {
	u64 utime;
	u64 stime;
	u64 sum_exec_runtime;
};

/* Nothing armed, for a static record. */
#define INIT_CPU_TIMERS                                                                       \
	{                                                                                     \
		.bases = { { ~0ULL, { RB_ROOT_CACHED } }, { ~0ULL, { RB_ROOT_CACHED } },      \
			   { ~0ULL, { RB_ROOT_CACHED } } },                                    \
		.timers_active = 0, .expiry_active = 0,                                       \
	}

static inline void posix_cputimers_init(struct posix_cputimers *pct)
{
	for (auto &b : pct->bases) {
		b.nextevt = ~0ULL;
		timerqueue_init_head(&b.tqhead);
	}
	pct->timers_active = 0;
	pct->expiry_active = 0;
}

/* A new process's CPU-timer state: a finite RLIMIT_CPU soft limit (in
 * seconds) arms the profiling base at that much CPU time and starts group
 * accounting. */
static inline void posix_cputimers_group_init(struct posix_cputimers *pct, u64 cpu_limit)
{
	posix_cputimers_init(pct);
	if (cpu_limit != ~0ULL) {
		pct->bases[CPUCLOCK_PROF].nextevt =
			cpu_limit >= ~0ULL / 1000000000ULL ? ~0ULL - 1 : cpu_limit * 1000000000ULL;
		pct->timers_active = 1;
	}
}

/* The real-time watchdog: a thread past its RLIMIT_RTTIME has its
 * scheduler-clock base due at its current run time, so that the next
 * tick's check delivers the limit's signal. */
static inline void posix_cputimers_rt_watchdog(struct posix_cputimers *pct, u64 runtime)
{
	pct->bases[CPUCLOCK_SCHED].nextevt = runtime;
}
