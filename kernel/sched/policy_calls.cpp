/* The scheduler's calls that take the one-int parameter record, and the
 * affinity calls: a policy set through that record, the record read back,
 * and the mask of CPUs a task may run on, read and set. */
#include "sched.h"
#include <vemar/sched_calls.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/security.h>
#include <vemar/rcupdate.h>
#include <vemar/uaccess.h>
#include <vemar/errno.h>

int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param)
{
	return sched_setscheduler_prio(p, policy, param->sched_priority, true);
}

/* A missing record or a negative pid is invalid; the task is found after
 * the record is read. */
static long do_sched_setscheduler(pid_t pid, int policy, const struct sched_param __user *param)
{
	if (!param || pid < 0)
		return -EINVAL;
	struct sched_param lparam;
	if (copy_from_user(&lparam, param, sizeof(lparam)))
		return -EFAULT;
	struct task_struct *p = sched_find_get_task(pid);
	if (!p)
		return -ESRCH;
	long ret = sched_setscheduler(p, policy, &lparam);
	put_task_struct(p);
	return ret;
}

long sys_sched_setscheduler(pid_t pid, int policy, const struct sched_param __user *param)
{
	if (policy < 0)
		return -EINVAL;
	return do_sched_setscheduler(pid, policy, param);
}

long sys_sched_setparam(pid_t pid, const struct sched_param __user *param)
{
	return do_sched_setscheduler(pid, SETPARAM_POLICY, param);
}

long sys_sched_getparam(pid_t pid, struct sched_param __user *param)
{
	if (!param || pid < 0)
		return -EINVAL;
	struct task_struct *p = sched_find_get_task(pid);
	if (!p)
		return -ESRCH;
	struct sched_param lp = { 0 };
	int ret = security_task_getscheduler(p);
	if (ret == 0 && rt_policy((int)p->policy))
		lp.sched_priority = (int)p->rt_priority;
	put_task_struct(p);
	if (ret)
		return ret;
	return copy_to_user(param, &lp, sizeof(lp)) ? -EFAULT : 0;
}

/* ---- affinity ---------------------------------------------------------- */

long sched_setaffinity(pid_t pid, const struct cpumask *in_mask)
{
	struct task_struct *p = sched_find_get_task(pid);
	if (!p)
		return -ESRCH;
	long ret;
	if (p->flags & PF_NO_SETAFFINITY) {
		ret = -EINVAL;
		goto out;
	}
	if (!sched_check_same_owner(p)) {
		rcu_read_lock();
		bool nice_cap = ns_capable(__task_cred(p)->user_ns, CAP_SYS_NICE);
		rcu_read_unlock();
		if (!nice_cap) {
			ret = -EPERM;
			goto out;
		}
	}
	ret = security_task_setscheduler(p);
	if (ret == 0)
		ret = __sched_setaffinity(p, in_mask);
out:
	put_task_struct(p);
	return ret;
}

long sched_getaffinity(pid_t pid, struct cpumask *mask)
{
	struct task_struct *p = sched_find_get_task(pid);
	if (!p)
		return -ESRCH;
	long ret = security_task_getscheduler(p);
	if (ret == 0) {
		unsigned long flags;
		raw_spin_lock_irqsave(&p->pi_lock, flags);
		cpumask_and(mask, &p->cpus_mask, cpu_active_mask);
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	}
	put_task_struct(p);
	return ret;
}

long sys_sched_setaffinity(pid_t pid, unsigned int len, const unsigned long __user *user_mask_ptr)
{
	cpumask_t mask;
	/* A shorter mask leaves the CPUs beyond it out. */
	cpumask_clear(&mask);
	unsigned int n = min_t(unsigned int, len, sizeof(mask));
	if (copy_from_user(&mask, user_mask_ptr, n))
		return -EFAULT;
	return sched_setaffinity(pid, &mask);
}

long sys_sched_getaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr)
{
	if (!sched_getaffinity_len_ok(len, nr_cpu_ids))
		return -EINVAL;
	cpumask_t mask;
	long ret = sched_getaffinity(pid, &mask);
	if (ret)
		return ret;
	unsigned int n = min_t(unsigned int, len, sizeof(mask));
	if (copy_to_user(user_mask_ptr, &mask, n))
		return -EFAULT;
	return n;
}
