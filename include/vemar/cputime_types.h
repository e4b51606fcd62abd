/* User and system time (ns) last reported for a task or thread group, so
 * that reports never go backwards; and a sample of the counters they are
 * made from. */
#pragma once

#include <vemar/types.h>
#include <vemar/spinlock.h>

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
