// SPDX-License-Identifier: GPL-2.0
/* Kernel threads.  Every kernel thread but processes 1 and 2 is forked by
 * kthreadd: a requester queues a creation request, wakes kthreadd and
 * waits; kthreadd forks the common entry function kthread, which publishes
 * the new task, sleeps until its creator wakes it and only then runs the
 * thread function.  So every kernel thread is a child of kthreadd and
 * starts from its context, not from the requester's.
 *
 * The request's done pointer is handed over by an atomic exchange, so that
 * exactly one side frees the request when the requester gives up. */
#include <vemar/kthread.h>
#include <vemar/task.h>
#include <vemar/sched.h>
#include <vemar/wait.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/bug.h>
#include <vemar/bitops.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>
#include <vemar/preempt.h>
#include <vemar/signal.h>

#include "sched/sched.h"
#include "fork_interim.h"

enum kthread_bits { KTHREAD_IS_PER_CPU = 0, KTHREAD_SHOULD_STOP = 1, KTHREAD_SHOULD_PARK = 2 };

/* The record of one kernel thread, reached through the task's
 * set-child-tid slot (which a kernel thread never uses otherwise). */
struct kthread {
	unsigned long flags;
	unsigned int cpu;
	int (*threadfn)(void *);
	void *data;
	struct completion parked;
	struct completion exited;
	struct cgroup_subsys_state *blkcg_css;
};

namespace {

struct kthread_create_info {
	int (*threadfn)(void *data);
	void *data;
	int node;
	struct task_struct *result;
	struct completion *done;
	struct list_head list;
};

DEFINE_SPINLOCK(kthread_create_lock);
LIST_HEAD(kthread_create_list);

/* kthreadd's node preference for the task being forked. */
int kthreadd_fork_node = NUMA_NO_NODE;

inline struct kthread *__to_kthread(struct task_struct *k)
{
	if (!k || !(k->flags & PF_KTHREAD))
		return nullptr;
	return reinterpret_cast<struct kthread *>(k->set_child_tid);
}

inline struct kthread *to_kthread(struct task_struct *k)
{
	WARN_ON(!(k->flags & PF_KTHREAD));
	return __to_kthread(k);
}

/* The CPUs kernel threads may use when no housekeeping is configured. */
inline const struct cpumask *housekeeping_kthread_mask()
{
	return cpu_possible_mask;
}

/* Sets the allowed CPUs of a task that is not running. */
void set_allowed_inactive(struct task_struct *p, const struct cpumask *mask, bool fixed)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	set_cpus_allowed_common(p, mask, 0);
	p->cpus_ptr = &p->cpus_mask;
	if (!cpumask_test_cpu(task_cpu(p), mask))
		set_task_cpu(p, cpumask_first(mask));
	if (fixed)
		p->flags |= PF_NO_SETAFFINITY;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

void __kthread_bind_mask(struct task_struct *p, const struct cpumask *mask, unsigned int state)
{
	if (!wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}
	set_allowed_inactive(p, mask, true);
}

void __kthread_parkme(struct kthread *self)
{
	for (;;) {
		{
			unsigned long flags;
			raw_spin_lock_irqsave(&current->pi_lock, flags);
			WRITE_ONCE(current->__state, TASK_PARKED);
			raw_spin_unlock_irqrestore(&current->pi_lock, flags);
		}
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;
		complete(&self->parked);
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

/* The entry of every kernel thread kthreadd forks. */
int kthread(void *_create)
{
	auto *create = static_cast<struct kthread_create_info *>(_create);
	int (*threadfn)(void *) = create->threadfn;
	void *data = create->data;

	set_kthread_struct(current);
	struct kthread *self = __to_kthread(current);

	struct completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL);
	if (!done) {
		/* The requester gave up. */
		kfree(create);
		do_exit(-EINTR);
	}
	if (!self) {
		create->result = (struct task_struct *)ERR_PTR(-ENOMEM);
		complete(done);
		do_exit(-ENOMEM);
	}
	self->threadfn = threadfn;
	self->data = data;
	init_completion(&self->exited);
	init_completion(&self->parked);
	current->vfork_done = &self->exited;

	__set_current_state(TASK_UNINTERRUPTIBLE);
	create->result = current;
	/* From here the request belongs to the requester. */
	complete(done);
	schedule();

	int ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		if (test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			__kthread_parkme(self);
		ret = threadfn(data);
	}
	do_exit(ret);
}

void create_kthread(struct kthread_create_info *create)
{
	kthreadd_fork_node = create->node;
	int pid = kernel_thread(kthread, create, CL_SHARE_FS | CL_SHARE_FILES | SIGCHLD);
	if (pid < 0) {
		struct completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL);
		if (!done) {
			kfree(create);
			return;
		}
		create->result = (struct task_struct *)ERR_PTR(pid);
		complete(done);
	}
}

} // namespace

struct task_struct *kthreadd_task;

void set_kthread_struct(struct task_struct *p)
{
	if (__to_kthread(p))
		return;
	auto *kthread = static_cast<struct kthread *>(kzalloc(sizeof(struct kthread), GFP_KERNEL));
	if (!kthread)
		return;
	init_completion(&kthread->exited);
	init_completion(&kthread->parked);
	p->set_child_tid = reinterpret_cast<int *>(kthread);
}

void free_kthread_struct(struct task_struct *k)
{
	struct kthread *kthread = __to_kthread(k);
	if (!kthread)
		return;
	WARN_ON_ONCE(kthread->blkcg_css);
	k->set_child_tid = nullptr;
	kfree(kthread);
}

struct task_struct *__kthread_create_on_node(int (*threadfn)(void *), void *data, int node,
					     const char *namefmt, va_list args)
{
	DECLARE_COMPLETION(done);
	auto *create = static_cast<struct kthread_create_info *>(kmalloc(sizeof(struct kthread_create_info), GFP_KERNEL));
	if (!create)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->done = &done;

	spin_lock(&kthread_create_lock);
	list_add_tail(&create->list, &kthread_create_list);
	spin_unlock(&kthread_create_lock);
	wake_up_process(kthreadd_task);
	/* Fatal signals do not exist yet: the wait cannot be cut short. */
	wait_for_completion(&done);

	struct task_struct *task = create->result;
	if (!IS_ERR(task)) {
		char name[16];
		vsnprintf(name, sizeof(name), namefmt, args);
		strscpy(task->comm, name, sizeof(task->comm));
		sched_setscheduler_nocheck(task, SCHED_NORMAL, 0);
		/* The thread sleeps in kthread until its creator wakes it. */
		if (wait_task_inactive(task, TASK_UNINTERRUPTIBLE))
			set_allowed_inactive(task, housekeeping_kthread_mask(), false);
	}
	kfree(create);
	return task;
}

struct task_struct *kthread_create_on_node(int (*threadfn)(void *), void *data, int node,
					   const char *namefmt, ...)
{
	va_list args;
	va_start(args, namefmt);
	struct task_struct *task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}

struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *), void *data, unsigned int cpu,
					  const char *namefmt)
{
	struct task_struct *p = kthread_create_on_node(threadfn, data, cpu_to_node((int)cpu), namefmt, cpu);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	to_kthread(p)->cpu = cpu;
	return p;
}

void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	__kthread_bind_mask(p, mask, TASK_UNINTERRUPTIBLE);
}

void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	__kthread_bind_mask(p, cpumask_of(cpu), TASK_UNINTERRUPTIBLE);
}

void kthread_set_per_cpu(struct task_struct *k, int cpu)
{
	struct kthread *kthread = to_kthread(k);
	if (!kthread)
		return;
	WARN_ON_ONCE(!(k->flags & PF_NO_SETAFFINITY));
	if (cpu < 0) {
		clear_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
		return;
	}
	kthread->cpu = (unsigned int)cpu;
	set_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
}

bool kthread_is_per_cpu(struct task_struct *k)
{
	struct kthread *kthread = __to_kthread(k);
	return kthread && test_bit(KTHREAD_IS_PER_CPU, &kthread->flags);
}

void *kthread_data(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);
	return kthread ? kthread->data : nullptr;
}

void *kthread_probe_data(struct task_struct *k)
{
	struct kthread *kthread = __to_kthread(k);
	return kthread ? kthread->data : nullptr;
}

void *kthread_func(struct task_struct *k)
{
	struct kthread *kthread = __to_kthread(k);
	return kthread ? (void *)kthread->threadfn : nullptr;
}

int tsk_fork_get_node(struct task_struct *tsk)
{
	if (tsk == kthreadd_task)
		return READ_ONCE(kthreadd_fork_node);
	return NUMA_NO_NODE;
}

bool kthread_should_stop(void)
{
	struct kthread *kthread = to_kthread(current);
	return kthread && test_bit(KTHREAD_SHOULD_STOP, &kthread->flags);
}

bool __kthread_should_park(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);
	return kthread && test_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
}

bool kthread_should_park(void)
{
	return __kthread_should_park(current);
}

bool kthread_freezable_should_stop(bool *was_frozen)
{
	/* No freezer yet: nothing ever asks a thread to freeze. */
	cond_resched();
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

void kthread_parkme(void)
{
	struct kthread *kthread = to_kthread(current);
	if (kthread)
		__kthread_parkme(kthread);
}

int kthread_park(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);
	if (WARN_ON(!kthread || (k->flags & PF_EXITING)))
		return -ENOSYS;
	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kthread->flags)))
		return -EBUSY;
	set_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	if (k != current) {
		wake_up_process(k);
		wait_for_completion(&kthread->parked);
		WARN_ON_ONCE(!wait_task_inactive(k, TASK_PARKED));
	}
	return 0;
}

void kthread_unpark(struct task_struct *k)
{
	struct kthread *kthread = to_kthread(k);
	if (!kthread)
		return;
	if (test_bit(KTHREAD_IS_PER_CPU, &kthread->flags))
		__kthread_bind_mask(k, cpumask_of(kthread->cpu), TASK_PARKED);
	clear_bit(KTHREAD_SHOULD_PARK, &kthread->flags);
	wake_up_state(k, TASK_PARKED);
}

int kthread_stop(struct task_struct *k)
{
	get_task_struct(k);
	struct kthread *kthread = to_kthread(k);
	set_bit(KTHREAD_SHOULD_STOP, &kthread->flags);
	kthread_unpark(k);
	wake_up_process(k);
	wait_for_completion(&kthread->exited);
	int ret = READ_ONCE(k->exit_code);
	put_task_struct(k);
	return ret;
}

int kthreadd(void *)
{
	struct task_struct *tsk = current;
	strscpy(tsk->comm, "kthreadd", sizeof(tsk->comm));
	/* Ignoring SIGCHLD among all others: every kernel thread is
	 * released when it exits, nobody waits for it. */
	ignore_signals(tsk);
	set_allowed_inactive(tsk, housekeeping_kthread_mask(), false);
	tsk->flags |= PF_NOFREEZE;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TASK_RUNNING);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			auto *create = list_entry(kthread_create_list.next, struct kthread_create_info, list);
			list_del_init(&create->list);
			spin_unlock(&kthread_create_lock);
			create_kthread(create);
			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}
	return 0;
}

void kthread_use_mm(struct mm_struct *)
{
	/* User address spaces are not built: no caller can have one. */
	WARN_ON_ONCE(1);
}

void kthread_unuse_mm(struct mm_struct *)
{
	WARN_ON_ONCE(1);
}

void kthread_associate_blkcg(struct cgroup_subsys_state *css)
{
	/* Block control groups are not built: no css exists to reference. */
	struct kthread *kthread = __to_kthread(current);
	if (!kthread)
		return;
	kthread->blkcg_css = css;
}

struct cgroup_subsys_state *kthread_blkcg(void)
{
	struct kthread *kthread = __to_kthread(current);
	return kthread ? kthread->blkcg_css : nullptr;
}
