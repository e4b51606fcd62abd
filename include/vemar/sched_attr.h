/* How a task is scheduled, as user space names it: the attribute record
 * of sched_setattr/sched_getattr, the one-int parameter record of the
 * older calls, their flags, and the rules that need nothing but the
 * record (which policies exist, the priority range of each, the record
 * size a caller may pass, the deadline parameters' sanity).  The kernel
 * operations that apply a policy and the system-call bodies are declared
 * here too; they live in kernel/sched/policy.cpp.  What the older one-int
 * parameter record and the affinity calls need is in sched_calls.h. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <vemar/sched.h>

#ifndef __user
#define __user
#endif

/* The record, little-endian; 48 bytes was its first size. */
struct sched_attr {
	u32 size;
	u32 sched_policy;
	u64 sched_flags;
	s32 sched_nice;
	u32 sched_priority;
	u64 sched_runtime;
	u64 sched_deadline;
	u64 sched_period;
	u32 sched_util_min;
	u32 sched_util_max;
};
static_assert(sizeof(struct sched_attr) == 56);
#define SCHED_ATTR_SIZE_VER0 48
#define SCHED_ATTR_SIZE_VER1 56
/* The largest record a caller may pass (its tail beyond ours must be 0). */
#define SCHED_ATTR_SIZE_MAX 4096

#define SCHED_FLAG_RESET_ON_FORK 0x01ULL
#define SCHED_FLAG_RECLAIM 0x02ULL
#define SCHED_FLAG_DL_OVERRUN 0x04ULL
#define SCHED_FLAG_KEEP_POLICY 0x08ULL
#define SCHED_FLAG_KEEP_PARAMS 0x10ULL
#define SCHED_FLAG_UTIL_CLAMP_MIN 0x20ULL
#define SCHED_FLAG_UTIL_CLAMP_MAX 0x40ULL
#define SCHED_FLAG_KEEP_ALL (SCHED_FLAG_KEEP_POLICY | SCHED_FLAG_KEEP_PARAMS)
#define SCHED_FLAG_UTIL_CLAMP (SCHED_FLAG_UTIL_CLAMP_MIN | SCHED_FLAG_UTIL_CLAMP_MAX)
#define SCHED_FLAG_ALL 0x7fULL
/* Kernel-internal: a frequency-governor worker thread. */
#define SCHED_FLAG_SUGOV 0x10000000ULL
/* The pseudo-policy "keep the current one". */
#define SETPARAM_POLICY -1

/* Bounds of a deadline period, in microseconds (100 us to 4.194304 s). */
#define SCHED_DL_PERIOD_MIN_US 100ULL
#define SCHED_DL_PERIOD_MAX_US (1ULL << 22)
/* The runtime's lowest 10 bits do not count: at least 1024 ns. */
#define SCHED_DL_SCALE 10

/* ---- rules of the record alone ------------------------------------------- */

/* The policies a task can be given: 0, 1, 2, 3, 5, 6 (4 is no policy). */
static inline bool sched_policy_valid(long policy)
{
	return policy == SCHED_NORMAL || policy == SCHED_FIFO || policy == SCHED_RR || policy == SCHED_BATCH ||
	       policy == SCHED_IDLE || policy == SCHED_DEADLINE;
}

/* The highest and lowest priority of a policy, or -22 for no policy. */
static inline int sched_priority_max(long policy)
{
	if (policy == SCHED_FIFO || policy == SCHED_RR)
		return MAX_RT_PRIO - 1;
	return sched_policy_valid(policy) ? 0 : -22;
}

static inline int sched_priority_min(long policy)
{
	if (policy == SCHED_FIFO || policy == SCHED_RR)
		return 1;
	return sched_policy_valid(policy) ? 0 : -22;
}

/* Whether the deadline parameters of a record make sense: a non-zero
 * deadline, a runtime of at least 1024 ns that fits in the deadline, the
 * deadline within the period (the period defaults to the deadline), the
 * period within its bounds (in microseconds, inclusive), and no value
 * with its top bit set. */
static inline bool sched_checkparam_dl(const struct sched_attr *attr, u64 period_min_us = SCHED_DL_PERIOD_MIN_US,
				       u64 period_max_us = SCHED_DL_PERIOD_MAX_US)
{
	/* The frequency governor's threads are exempt. */
	if (attr->sched_flags & SCHED_FLAG_SUGOV)
		return true;
	if (attr->sched_deadline == 0)
		return false;
	if (attr->sched_runtime < (1ULL << SCHED_DL_SCALE))
		return false;
	if ((attr->sched_deadline | attr->sched_period) & (1ULL << 63))
		return false;
	u64 period = attr->sched_period ? attr->sched_period : attr->sched_deadline;
	if (attr->sched_deadline > period || attr->sched_runtime > attr->sched_deadline)
		return false;
	if (period < period_min_us * 1000 || period > period_max_us * 1000)
		return false;
	return true;
}

/* The checks of a policy change that need only the record: a known
 * policy (a negative one, "keep", is checked against the task instead),
 * known flags, a priority that fits the policy, sane deadline parameters.
 * 0 or -22. */
static inline int sched_attr_params_error(const struct sched_attr *attr, long policy,
					  u64 period_min_us = SCHED_DL_PERIOD_MIN_US,
					  u64 period_max_us = SCHED_DL_PERIOD_MAX_US)
{
	if (policy >= 0 && !sched_policy_valid(policy))
		return -22;
	if (attr->sched_flags & ~(SCHED_FLAG_ALL | SCHED_FLAG_SUGOV))
		return -22;
	if (attr->sched_priority > MAX_RT_PRIO - 1)
		return -22;
	if (policy == SCHED_DEADLINE && !sched_checkparam_dl(attr, period_min_us, period_max_us))
		return -22;
	bool rt = policy == SCHED_FIFO || policy == SCHED_RR;
	if (rt != (attr->sched_priority != 0))
		return -22;
	return 0;
}

/* The size word of a record passed to sched_setattr: 0 stands for the
 * first size; below it or above the largest accepted is -7 (the caller is
 * then told our size).  Returns the size to copy from, or -7. */
static inline long sched_attr_size(u32 size)
{
	if (size == 0)
		return SCHED_ATTR_SIZE_VER0;
	if (size < SCHED_ATTR_SIZE_VER0 || size > SCHED_ATTR_SIZE_MAX)
		return -7;
	return size;
}

/* The size sched_getattr accepts: 48 to 4096, else -22. */
static inline bool sched_getattr_size_ok(unsigned int size)
{
	return size >= SCHED_ATTR_SIZE_VER0 && size <= SCHED_ATTR_SIZE_MAX;
}

/* Whether an affinity length (bytes) is acceptable to sched_getaffinity:
 * room for every possible CPU id, in whole 64-bit words. */
static inline bool sched_getaffinity_len_ok(unsigned long len, unsigned int nr_ids)
{
	return len * 8 >= nr_ids && (len & 7) == 0;
}

/* ---- kernel operations (kernel/sched/policy.cpp) ------------------------- */

struct cpumask;

__BEGIN_DECLS
bool can_nice(const struct task_struct *p, long nice);
int sched_setattr(struct task_struct *p, const struct sched_attr *attr);
int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr);
void sched_set_fifo(struct task_struct *p);
void sched_set_fifo_low(struct task_struct *p);
void sched_set_normal(struct task_struct *p, int nice);
int __sched_setaffinity(struct task_struct *p, const struct cpumask *mask);

/* The system-call bodies. */
long sys_sched_setattr(pid_t pid, struct sched_attr __user *uattr, unsigned int flags);
long sys_sched_getscheduler(pid_t pid);
long sys_sched_getattr(pid_t pid, struct sched_attr __user *uattr, unsigned int usize, unsigned int flags);
long sys_sched_get_priority_max(int policy);
long sys_sched_get_priority_min(int policy);
long sys_sched_rr_get_interval(pid_t pid, void __user *interval);
__END_DECLS
