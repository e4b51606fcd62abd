/* Policies and priorities: the one routine that validates and applies a
 * change of policy, real-time priority or nice value (for user space and
 * for kernel threads alike), the kernel's short-hands on it, and the
 * scheduler's calls on the attribute record, the policy word, the
 * priority ranges and the round-robin slice; the affinity a user asks for
 * is installed here too (the calls that take the one-int parameter record
 * and the affinity calls are in policy_calls.cpp).
 *
 * Deadline parameters are checked, stored and admitted by the deadline
 * class (deadline.cpp). */
#include "sched.h"
#include <vemar/sched_attr.h>
#include <vemar/cred.h>
#include <vemar/uidgid.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/security.h>
#include <vemar/signal.h>
#include <vemar/resource.h>
#include <vemar/pid.h>
#include <vemar/rcupdate.h>
#include <vemar/rtmutex.h>
#include <vemar/uaccess.h>
#include <vemar/jiffies.h>
#include <vemar/timespec.h>
#include <vemar/posix-timers.h>
#include <vemar/string.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

namespace {

/* ---- the parts of a task's scheduling state ---------------------------- */

inline bool task_has_rt_policy(const struct task_struct *p)
{
	return rt_policy((int)p->policy);
}


/* The priority a policy change would give: deadline -1, real-time
 * 99 - priority, fair 120 + nice. */
int __normal_prio(int policy, int rt_prio, int nice)
{
	if (dl_policy(policy))
		return -1;
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1 - rt_prio;
	return NICE_TO_PRIO(nice);
}

/* The priority p runs at with prio as its own: a priority-inheritance
 * donor more important than that wins. */
int rt_effective_prio(struct task_struct *p, int prio)
{
	struct task_struct *donor = p->pi_top_task;
	return donor ? min_t(int, prio, donor->prio) : prio;
}

/* The balance callbacks the class hooks queued during a change: taken
 * off under the run-queue lock, run after the other locks are dropped. */
struct balance_callback *splice_balance_callbacks(struct rq *rq)
{
	struct balance_callback *head = rq->balance_callback;
	/* A going-down CPU's placeholder stays: it runs at the next switch. */
	if (head == &balance_push_callback)
		return nullptr;
	rq->balance_callback = nullptr;
	return head;
}

void balance_callbacks(struct rq *rq, struct balance_callback *head)
{
	if (!head)
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&rq->lock, flags);
	while (head) {
		struct balance_callback *next = head->next;
		void (*func)(struct rq *) = head->func;
		head->next = nullptr;
		func(rq);
		head = next;
	}
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

/* The permission checks of a change asked for by the caller (user set):
 * skipped by a caller with the nice capability.  0 or -1. */
int user_checks(struct task_struct *p, const struct sched_attr *attr, int policy, bool reset_on_fork)
{
	if (capable(CAP_SYS_NICE))
		return 0;
	if (fair_policy(policy)) {
		if (attr->sched_nice < task_nice(p) && !can_nice(p, attr->sched_nice))
			return -EPERM;
	}
	if (rt_policy(policy)) {
		unsigned long rlim_rtprio = (unsigned long)task_rlimit(p, RLIMIT_RTPRIO);
		/* Without a real-time limit the policy stays as it is. */
		if (policy != (int)p->policy && !rlim_rtprio)
			return -EPERM;
		if (attr->sched_priority > p->rt_priority && attr->sched_priority > rlim_rtprio)
			return -EPERM;
	}
	/* Deadline tasks need bandwidth only a privileged caller can grant. */
	if (dl_policy(policy))
		return -EPERM;
	/* Leaving the idle policy needs the right to the current nice. */
	if (task_has_idle_policy(p) && !idle_policy(policy)) {
		if (!can_nice(p, task_nice(p)))
			return -EPERM;
	}
	if (!sched_check_same_owner(p))
		return -EPERM;
	/* Reset-on-fork, once set, stays. */
	if (p->sched_reset_on_fork && !reset_on_fork)
		return -EPERM;
	return 0;
}

/* Stores the new policy and parameters (the task is off its queue). */
void __setscheduler_params(struct task_struct *p, const struct sched_attr *attr, int policy)
{
	p->policy = (unsigned)policy;
	if (dl_policy(policy)) {
		__setparam_dl(p, attr);
	} else if (fair_policy(policy) || idle_policy(policy)) {
		p->static_prio = NICE_TO_PRIO(attr->sched_nice);
	}
	p->rt_priority = attr->sched_priority;
	p->normal_prio = normal_prio(p);
	set_load_weight(p, false);
}

int __sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, bool user, bool pi)
{
	int oldpolicy = -1;
	int policy = (int)attr->sched_policy;
	if (attr->sched_policy == (u32)SETPARAM_POLICY)
		policy = SETPARAM_POLICY;

	/* Priority inheritance walks sleeping locks: never from interrupts. */
	BUG_ON(pi && in_interrupt());
recheck:
	bool reset_on_fork;
	if (policy < 0) {
		reset_on_fork = p->sched_reset_on_fork;
		policy = oldpolicy = (int)p->policy;
	} else {
		reset_on_fork = !!(attr->sched_flags & SCHED_FLAG_RESET_ON_FORK);
		if (!sched_policy_valid(policy))
			return -EINVAL;
	}
	int err = sched_attr_params_error(attr, policy, READ_ONCE(sysctl_sched_dl_period_min),
					  READ_ONCE(sysctl_sched_dl_period_max));
	if (err)
		return err;
	if (user) {
		err = user_checks(p, attr, policy, reset_on_fork);
		if (err)
			return err;
		if (attr->sched_flags & SCHED_FLAG_SUGOV)
			return -EINVAL;
		err = security_task_setscheduler(p);
		if (err)
			return err;
	}
	/* Utilisation clamps are not kept by this scheduler. */
	if (attr->sched_flags & SCHED_FLAG_UTIL_CLAMP)
		return -EOPNOTSUPP;

	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);

	/* The CPU's stopper keeps its class. */
	if (p == rq->stop) {
		task_rq_unlock(rq, p, &rf);
		return -EINVAL;
	}

	/* Nothing to change: only the reset-on-fork choice is stored. */
	if (policy == (int)p->policy) {
		bool same = true;
		if ((fair_policy(policy) || idle_policy(policy)) && attr->sched_nice != task_nice(p))
			same = false;
		if (rt_policy(policy) && attr->sched_priority != p->rt_priority)
			same = false;
		if (dl_policy(policy) && dl_param_changed(p, attr))
			same = false;
		if (attr->sched_flags & SCHED_FLAG_UTIL_CLAMP)
			same = false;
		if (same) {
			p->sched_reset_on_fork = reset_on_fork;
			task_rq_unlock(rq, p, &rf);
			return 0;
		}
	}

	/* A new deadline task must be free to run on every CPU whose
	 * bandwidth admits it, and there must be bandwidth. */
	if (user && dl_policy(policy) && !(attr->sched_flags & SCHED_FLAG_SUGOV) &&
	    !dl_task_fits_root_domain(p, p->cpus_ptr)) {
		task_rq_unlock(rq, p, &rf);
		return -EPERM;
	}

	/* The policy was read before the lock: start again if it moved. */
	if (unlikely(oldpolicy != -1 && oldpolicy != (int)p->policy)) {
		policy = oldpolicy = -1;
		task_rq_unlock(rq, p, &rf);
		goto recheck;
	}

	if ((dl_policy(policy) || dl_task(p)) && sched_dl_overflow(p, policy, attr)) {
		task_rq_unlock(rq, p, &rf);
		return -EBUSY;
	}

	p->sched_reset_on_fork = reset_on_fork;
	int oldprio = p->prio;
	int newprio = __normal_prio(policy, (int)attr->sched_priority, attr->sched_nice);
	int queue_flags = DEQUEUE_SAVE | DEQUEUE_MOVE | DEQUEUE_NOCLOCK;
	if (pi) {
		newprio = rt_effective_prio(p, newprio);
		if (newprio == oldprio)
			queue_flags &= ~DEQUEUE_MOVE;
	}

	bool queued = task_on_rq_queued(p), running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, queue_flags);
	if (running)
		put_prev_task(rq, p);

	const struct sched_class *prev_class = p->sched_class;
	if (!(attr->sched_flags & SCHED_FLAG_KEEP_PARAMS)) {
		__setscheduler_params(p, attr, policy);
		__setscheduler_prio(p, newprio);
	}

	if (queued) {
		/* A lowered task goes to the head of its new list: it keeps
		 * its turn among its new equals. */
		if (oldprio < p->prio)
			queue_flags |= ENQUEUE_HEAD;
		enqueue_task(rq, p, queue_flags);
	}
	if (running)
		set_next_task(rq, p);

	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio || dl_task(p)) {
		p->sched_class->prio_changed(rq, p, oldprio);
	}

	struct balance_callback *head = splice_balance_callbacks(rq);
	task_rq_unlock(rq, p, &rf);
	if (pi)
		rt_mutex_adjust_pi(p);
	balance_callbacks(rq, head);
	return 0;
}

} // namespace

int sched_setscheduler_prio(struct task_struct *p, int policy, int prio, bool check)
{
	struct sched_attr attr = {};
	attr.sched_policy = (u32)policy;
	attr.sched_priority = (u32)prio;
	attr.sched_nice = PRIO_TO_NICE(p->static_prio);
	/* The old calls carry reset-on-fork in the policy's high bit. */
	if (policy >= 0 && (policy & SCHED_RESET_ON_FORK)) {
		attr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
		policy &= ~SCHED_RESET_ON_FORK;
		attr.sched_policy = (u32)policy;
	}
	return __sched_setscheduler(p, &attr, check, true);
}

/* The task a pid names in the caller's namespace (0: the caller), with a
 * reference held; nullptr when none. */
struct task_struct *sched_find_get_task(pid_t pid)
{
	rcu_read_lock();
	struct task_struct *p = pid ? find_task_by_vpid(pid) : current;
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	return p;
}

/* Whether the caller's effective user owns p (is its real or effective
 * user). */
bool sched_check_same_owner(struct task_struct *p)
{
	const struct cred *cred = current_cred();
	rcu_read_lock();
	const struct cred *pcred = __task_cred(p);
	bool match = uid_eq(cred->euid, pcred->euid) || uid_eq(cred->euid, pcred->uid);
	rcu_read_unlock();
	return match;
}

namespace {

/* The attribute record as sched_getattr and "keep the parameters" see a
 * task: its policy with reset-on-fork, priority and nice, the deadline
 * parameters for a deadline task. */
void get_params(struct task_struct *p, struct sched_attr *attr)
{
	if (task_has_dl_policy(p))
		__getparam_dl(p, attr);
	else if (task_has_rt_policy(p))
		attr->sched_priority = p->rt_priority;
	else
		attr->sched_nice = task_nice(p);
}

/* Copies the caller's attribute record: -7 (with our size written back)
 * for a size out of range or a longer record with a non-zero tail. */
int sched_copy_attr(struct sched_attr __user *uattr, struct sched_attr *attr)
{
	memset(attr, 0, sizeof(*attr));
	u32 size;
	int ret = get_user_u32(&size, &uattr->size);
	if (ret)
		return ret;
	long usize = sched_attr_size(size);
	if (usize < 0)
		goto too_big;
	if ((unsigned long)usize > sizeof(*attr)) {
		ret = check_zeroed_user((const char __user *)uattr + sizeof(*attr), (size_t)usize - sizeof(*attr));
		if (ret < 0)
			return ret;
		if (ret == 0)
			goto too_big;
	}
	if (copy_from_user(attr, uattr, min_t(unsigned long, (unsigned long)usize, sizeof(*attr))))
		return -EFAULT;
	attr->size = (u32)usize;
	if ((attr->sched_flags & SCHED_FLAG_UTIL_CLAMP) && usize < SCHED_ATTR_SIZE_VER1)
		return -EINVAL;
	/* Out-of-range nice values are brought into range, as setpriority
	 * does. */
	if (attr->sched_nice < MIN_NICE)
		attr->sched_nice = MIN_NICE;
	if (attr->sched_nice > MAX_NICE)
		attr->sched_nice = MAX_NICE;
	return 0;
too_big:
	put_user_u32(sizeof(*attr), &uattr->size);
	return -E2BIG;
}

} // namespace

/* ---- kernel operations --------------------------------------------------- */

bool can_nice(const struct task_struct *p, long nice)
{
	/* The nice limit counts 1 (nice 19) to 40 (nice -20). */
	u64 nice_rlim = (u64)(20 - nice);
	return nice_rlim <= task_rlimit(p, RLIMIT_NICE) || capable(CAP_SYS_NICE);
}

/* Policy and real-time priority of a kernel task, without permission
 * checks. */
int sched_setscheduler_nocheck(struct task_struct *p, int policy, int rt_priority)
{
	return sched_setscheduler_prio(p, policy, rt_priority, false);
}

int sched_setattr(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, true, true);
}

int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, false, true);
}

/* The real-time priority kernel threads get when they must run before
 * ordinary work; the lowest one, for threads only above the fair ones. */
void sched_set_fifo(struct task_struct *p)
{
	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, MAX_RT_PRIO / 2) != 0);
}

void sched_set_fifo_low(struct task_struct *p)
{
	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, 1) != 0);
}

void sched_set_normal(struct task_struct *p, int nice)
{
	struct sched_attr attr = {};
	attr.sched_policy = SCHED_NORMAL;
	attr.sched_nice = nice;
	WARN_ON_ONCE(sched_setattr_nocheck(p, &attr) != 0);
}

/* ---- policy system calls ------------------------------------------------- */

long sys_sched_setattr(pid_t pid, struct sched_attr __user *uattr, unsigned int flags)
{
	if (!uattr || pid < 0 || flags)
		return -EINVAL;
	struct sched_attr attr;
	int ret = sched_copy_attr(uattr, &attr);
	if (ret)
		return ret;
	if ((int)attr.sched_policy < 0)
		return -EINVAL;
	if (attr.sched_flags & SCHED_FLAG_KEEP_POLICY)
		attr.sched_policy = (u32)SETPARAM_POLICY;
	struct task_struct *p = sched_find_get_task(pid);
	if (!p)
		return -ESRCH;
	if (attr.sched_flags & SCHED_FLAG_KEEP_PARAMS)
		get_params(p, &attr);
	long r = sched_setattr(p, &attr);
	put_task_struct(p);
	return r;
}

long sys_sched_getscheduler(pid_t pid)
{
	if (pid < 0)
		return -EINVAL;
	struct task_struct *p = sched_find_get_task(pid);
	if (!p)
		return -ESRCH;
	long ret = security_task_getscheduler(p);
	if (ret == 0) {
		ret = (long)p->policy;
		if (p->sched_reset_on_fork)
			ret |= SCHED_RESET_ON_FORK;
	}
	put_task_struct(p);
	return ret;
}

long sys_sched_getattr(pid_t pid, struct sched_attr __user *uattr, unsigned int usize, unsigned int flags)
{
	if (!uattr || pid < 0 || !sched_getattr_size_ok(usize) || flags)
		return -EINVAL;
	struct task_struct *p = sched_find_get_task(pid);
	if (!p)
		return -ESRCH;
	struct sched_attr kattr = {};
	int ret = security_task_getscheduler(p);
	if (ret == 0) {
		kattr.sched_policy = p->policy;
		if (p->sched_reset_on_fork)
			kattr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
		get_params(p, &kattr);
		kattr.sched_flags &= SCHED_FLAG_ALL;
	}
	put_task_struct(p);
	if (ret)
		return ret;
	unsigned int size = min_t(unsigned int, usize, sizeof(kattr));
	kattr.size = size;
	return copy_to_user(uattr, &kattr, size) ? -EFAULT : 0;
}

long sys_sched_get_priority_max(int policy)
{
	return sched_priority_max(policy);
}

long sys_sched_get_priority_min(int policy)
{
	return sched_priority_min(policy);
}

long sys_sched_rr_get_interval(pid_t pid, void __user *interval)
{
	if (pid < 0)
		return -EINVAL;
	struct task_struct *p = sched_find_get_task(pid);
	if (!p)
		return -ESRCH;
	int ret = security_task_getscheduler(p);
	unsigned int slice = 0;
	if (ret == 0) {
		struct rq_flags rf;
		struct rq *rq = task_rq_lock(p, &rf);
		if (p->sched_class->get_rr_interval)
			slice = p->sched_class->get_rr_interval(rq, p);
		task_rq_unlock(rq, p, &rf);
	}
	put_task_struct(p);
	if (ret)
		return ret;
	struct timespec64 t;
	jiffies_to_timespec64(slice, &t);
	return put_timespec64(&t, interval);
}

/* ---- affinity -------------------------------------------------------------- */

int __sched_setaffinity(struct task_struct *p, const struct cpumask *mask)
{
	/* Without cpusets a task may use every possible CPU. */
	cpumask_t new_mask;
	cpumask_and(&new_mask, mask, cpu_possible_mask);
	/* A deadline task was admitted on all of its root domain's CPUs. */
	if (task_has_dl_policy(p)) {
		rcu_read_lock();
		bool fits = cpumask_subset(&task_rq(p)->rd->span, &new_mask);
		rcu_read_unlock();
		if (!fits)
			return -EBUSY;
	}
	return __set_cpus_allowed_ptr(p, &new_mask, SCA_CHECK | SCA_USER);
}
