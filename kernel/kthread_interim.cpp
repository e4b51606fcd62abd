// SPDX-License-Identifier: GPL-2.0
/* Kernel threads over the scheduler's own fork path (interim).
 *
 * Until the process code brings kthreadd, task creation and exit, a kernel
 * thread is created directly by the scheduler and runs a trampoline here
 * that behaves as the real entry does towards its users: the new thread
 * sleeps uninterruptibly until its creator wakes it, exits with -EINTR
 * without running its function when it was stopped first, parks on
 * request, and reports its exit code to kthread_stop.  The control record
 * rides in the task's thread argument. */

#include <vemar/kthread.h>
#include <vemar/sched.h>
#include <vemar/wait.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/errno.h>
#include <vemar/bug.h>
#include <vemar/bitops.h>

#include "sched/sched.h"

namespace {

enum kthread_bits { KTHREAD_IS_PER_CPU = 0, KTHREAD_SHOULD_STOP = 1, KTHREAD_SHOULD_PARK = 2 };

struct kthread {
	unsigned long flags;
	unsigned int cpu;
	int (*threadfn)(void *);
	void *data;
	struct completion parked;
	struct completion exited;
	struct completion started;
	int result;
};

int kthread_trampoline(void *arg);

struct kthread *to_kthread(struct task_struct *k)
{
	if (!k || !(k->flags & PF_KTHREAD) || k->thread_fn != kthread_trampoline)
		return nullptr;
	return static_cast<struct kthread *>(k->thread_arg);
}

void __kthread_parkme(struct kthread *self)
{
	for (;;) {
		set_current_state(TASK_PARKED);
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;
		complete(&self->parked);
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

int kthread_trampoline(void *arg)
{
	struct kthread *self = static_cast<struct kthread *>(arg);
	set_current_state(TASK_UNINTERRUPTIBLE);
	complete(&self->started);
	schedule();

	int ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		if (test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			__kthread_parkme(self);
		ret = self->threadfn(self->data);
	}
	self->result = ret;
	complete(&self->exited);
	return ret;
}

void bind_to(struct task_struct *p, const struct cpumask *mask)
{
	if (!wait_task_inactive(p, TASK_UNINTERRUPTIBLE) && !wait_task_inactive(p, TASK_PARKED)) {
		WARN_ON(1);
		return;
	}
	unsigned long flags;
	raw_spin_lock_irqsave(&p->pi_lock, flags);
	set_cpus_allowed_common(p, mask, 0);
	p->cpus_ptr = &p->cpus_mask;
	set_task_cpu(p, cpumask_first(mask));
	p->flags |= PF_NO_SETAFFINITY;
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

} // namespace

struct task_struct *kthreadd_task;

struct task_struct *__kthread_create_on_node(int (*threadfn)(void *), void *data, int,
					     const char *namefmt, va_list args)
{
	struct kthread *self = static_cast<struct kthread *>(kzalloc(sizeof(*self), GFP_KERNEL));
	if (!self)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	self->threadfn = threadfn;
	self->data = data;
	init_completion(&self->parked);
	init_completion(&self->exited);
	init_completion(&self->started);
	char name[16];
	vsnprintf(name, sizeof(name), namefmt, args);
	struct task_struct *p = sched_create_kthread(kthread_trampoline, self, name);
	if (!p) {
		kfree(self);
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	}
	wait_for_completion(&self->started);
	return p;
}

struct task_struct *kthread_create_on_node(int (*threadfn)(void *), void *data, int node,
					   const char *namefmt, ...)
{
	va_list args;
	va_start(args, namefmt);
	struct task_struct *p = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return p;
}

struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *), void *data, unsigned int cpu,
					  const char *namefmt)
{
	struct task_struct *p = kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, cpu);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	to_kthread(p)->cpu = cpu;
	return p;
}

void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	bind_to(p, mask);
}

void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	bind_to(p, cpumask_of(cpu));
}

void kthread_set_per_cpu(struct task_struct *k, int cpu)
{
	struct kthread *kt = to_kthread(k);
	if (!kt)
		return;
	WARN_ON_ONCE(!(k->flags & PF_NO_SETAFFINITY));
	if (cpu < 0) {
		clear_bit(KTHREAD_IS_PER_CPU, &kt->flags);
		return;
	}
	kt->cpu = (unsigned int)cpu;
	set_bit(KTHREAD_IS_PER_CPU, &kt->flags);
}

bool kthread_is_per_cpu(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	return kt && test_bit(KTHREAD_IS_PER_CPU, &kt->flags);
}

void *kthread_data(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	WARN_ON(!kt);
	return kt ? kt->data : nullptr;
}

void *kthread_probe_data(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	return kt ? kt->data : nullptr;
}

void *kthread_func(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	return kt ? (void *)kt->threadfn : nullptr;
}

int tsk_fork_get_node(struct task_struct *)
{
	return NUMA_NO_NODE;
}

bool kthread_should_stop(void)
{
	struct kthread *kt = to_kthread(current);
	return kt && test_bit(KTHREAD_SHOULD_STOP, &kt->flags);
}

bool __kthread_should_park(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	return kt && test_bit(KTHREAD_SHOULD_PARK, &kt->flags);
}

bool kthread_should_park(void)
{
	return __kthread_should_park(current);
}

bool kthread_freezable_should_stop(bool *was_frozen)
{
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

void kthread_parkme(void)
{
	struct kthread *kt = to_kthread(current);
	if (!kt)
		return;
	__kthread_parkme(kt);
}

int kthread_park(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	if (WARN_ON(!kt || (k->flags & PF_EXITING)))
		return -ENOSYS;
	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kt->flags)))
		return -EBUSY;
	set_bit(KTHREAD_SHOULD_PARK, &kt->flags);
	if (k != current) {
		wake_up_process(k);
		wait_for_completion(&kt->parked);
		WARN_ON_ONCE(!wait_task_inactive(k, TASK_PARKED));
	}
	return 0;
}

void kthread_unpark(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	if (!kt)
		return;
	if (test_bit(KTHREAD_IS_PER_CPU, &kt->flags) && wait_task_inactive(k, TASK_PARKED))
		bind_to(k, cpumask_of(kt->cpu));
	clear_bit(KTHREAD_SHOULD_PARK, &kt->flags);
	wake_up_state(k, TASK_PARKED);
}

int kthread_stop(struct task_struct *k)
{
	struct kthread *kt = to_kthread(k);
	if (WARN_ON(!kt))
		return -EINVAL;
	get_task_struct_ref(k);
	set_bit(KTHREAD_SHOULD_STOP, &kt->flags);
	kthread_unpark(k);
	wake_up_process(k);
	wait_for_completion(&kt->exited);
	int ret = kt->result;
	put_task_struct(k);
	/* The thread has finished with its record; nothing reads it after the
	 * exit completion but this caller. */
	kfree(kt);
	return ret;
}

void kthread_use_mm(struct mm_struct *) { WARN_ON_ONCE(1); }
void kthread_unuse_mm(struct mm_struct *) { WARN_ON_ONCE(1); }
void kthread_associate_blkcg(struct cgroup_subsys_state *) {}
struct cgroup_subsys_state *kthread_blkcg(void) { return nullptr; }
void set_kthread_struct(struct task_struct *) {}
void free_kthread_struct(struct task_struct *) {}
