/* The scheduler's operations and calls whose names and one-int parameter
 * record are also the C library's: setting a policy through that record,
 * and the affinity masks (kernel/sched/policy_calls.cpp).  The host test
 * build leaves them out, as its C library declares the same names. */
#pragma once

#include <vemar/sched_attr.h>

/* The older calls' parameter record. */
struct sched_param {
	int sched_priority;
};

__BEGIN_DECLS
int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param);
long sched_setaffinity(pid_t pid, const struct cpumask *in_mask);
long sched_getaffinity(pid_t pid, struct cpumask *mask);

long sys_sched_setscheduler(pid_t pid, int policy, const struct sched_param __user *param);
long sys_sched_setparam(pid_t pid, const struct sched_param __user *param);
long sys_sched_getparam(pid_t pid, struct sched_param __user *param);
long sys_sched_setaffinity(pid_t pid, unsigned int len, const unsigned long __user *user_mask_ptr);
long sys_sched_getaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr);
__END_DECLS
