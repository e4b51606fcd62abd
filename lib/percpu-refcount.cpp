/* Per-CPU reference counts: initialisation, the switches between per-CPU
 * and atomic mode, kill, resurrection and exit.  Every mode change runs
 * under percpu_ref_switch_lock; a switch to atomic completes in an RCU
 * callback, after which no CPU can still be adding to its per-CPU counter. */
#include <vemar/percpu-refcount.h>
#include <vemar/bug.h>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/lib_wait.h>
#include <vemar/printk.h>
#include <vemar/slab.h>
#include <vemar/spinlock.h>

namespace {

/* While in per-CPU mode the shared count carries the top bit, so it cannot
 * reach zero before the per-CPU counts are folded in. */
constexpr unsigned long percpu_count_bias = 1UL << (BITS_PER_LONG - 1);

DEFINE_SPINLOCK(percpu_ref_switch_lock);
DECLARE_WAIT_QUEUE_HEAD(percpu_ref_switch_waitq);
int underflow_reports;

unsigned long *percpu_count_ptr(struct percpu_ref *ref)
{
	return (unsigned long *)(ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC_DEAD);
}

void percpu_ref_noop_confirm_switch(struct percpu_ref *) {}

/* Frees the per-CPU counter of a ref that can never return to per-CPU
 * mode. */
void __percpu_ref_exit(struct percpu_ref *ref)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);
	if (percpu_count) {
		WARN_ON_ONCE(ref->data && ref->data->confirm_switch);
		free_percpu(percpu_count);
		ref->percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD;
	}
}

void percpu_ref_switch_to_atomic_rcu(struct rcu_head *rcu)
{
	struct percpu_ref_shared *data = container_of(rcu, struct percpu_ref_shared, rcu);
	struct percpu_ref *ref = data->ref;
	unsigned long *percpu_count = percpu_count_ptr(ref);
	unsigned long count = 0;
	int cpu;

	/* Wrap-around sums: a CPU that saw more puts than gets holds a
	 * "negative" counter. */
	for_each_possible_cpu(cpu)
		count += *per_cpu_ptr(percpu_count, cpu);

	/* Add the sum and remove the bias in one step, so the count cannot
	 * pass through zero on the way. */
	atomic_long_add_return((long)(count - percpu_count_bias), &data->count);

	long now = atomic_long_read(&data->count);
	if (WARN_ONCE(now <= 0, "percpu ref (%ps) <= 0 (%ld) after switching to atomic", (void *)data->release,
		      now)) {
		if (underflow_reports < 3) {
			underflow_reports++;
			pr_err("%s: %s(): percpu_ref underflow", __func__, __func__);
		}
	}

	data->confirm_switch(ref);
	data->confirm_switch = nullptr;
	wake_up_all(&percpu_ref_switch_waitq);

	if (!data->allow_reinit)
		__percpu_ref_exit(ref);

	/* Drop the reference taken when the switch started. */
	percpu_ref_put(ref);
}

void __percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}

	ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
	ref->data->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;
	percpu_ref_get(ref);
	call_rcu(&ref->data->rcu, percpu_ref_switch_to_atomic_rcu);
}

void __percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long *percpu_count = percpu_count_ptr(ref);
	int cpu;

	BUG_ON(!percpu_count);
	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;
	if (WARN_ON_ONCE(!ref->data->allow_reinit))
		return;

	atomic_long_add_return((long)percpu_count_bias, &ref->data->count);
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(percpu_count, cpu) = 0;
	smp_store_release(&ref->percpu_count_ptr, ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC);
}

void __percpu_ref_switch_mode(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	struct percpu_ref_shared *data = ref->data;

	/* One switch to atomic at a time: the RCU callback of the previous
	 * one still uses the shared record's callback link. */
	wait_event_lock_irq(percpu_ref_switch_waitq, !data->confirm_switch, percpu_ref_switch_lock);

	if (data->force_atomic || percpu_ref_is_dying(ref))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

} // namespace

extern "C" {

int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp)
{
	unsigned long start_count = 0;
	struct percpu_ref_shared *data;

	ref->percpu_count_ptr = (unsigned long)__alloc_percpu_gfp(sizeof(unsigned long), 8, gfp);
	if (!ref->percpu_count_ptr)
		return -ENOMEM;

	data = (struct percpu_ref_shared *)kzalloc(sizeof(*data), gfp);
	if (!data) {
		free_percpu((void *)ref->percpu_count_ptr);
		ref->percpu_count_ptr = 0;
		return -ENOMEM;
	}

	data->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	data->allow_reinit = flags & PERCPU_REF_ALLOW_REINIT;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
		data->allow_reinit = true;
	} else {
		start_count += percpu_count_bias;
	}

	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	atomic_long_set(&data->count, (long)start_count);
	data->release = release;
	data->confirm_switch = nullptr;
	data->ref = ref;
	ref->data = data;
	return 0;
}

void percpu_ref_exit(struct percpu_ref *ref)
{
	struct percpu_ref_shared *data = ref->data;
	unsigned long flags;

	__percpu_ref_exit(ref);
	if (!data)
		return;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->percpu_count_ptr |= (unsigned long)atomic_long_read(&data->count) << __PERCPU_REF_FLAG_BITS;
	ref->data = nullptr;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
	kfree(data);
}

void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = true;
	__percpu_ref_switch_mode(ref, confirm_switch);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	wait_event(percpu_ref_switch_waitq, !__atomic_load_n(&ref->data->confirm_switch, __ATOMIC_ACQUIRE));
}

void percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = false;
	__percpu_ref_switch_mode(ref, nullptr);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ONCE(percpu_ref_is_dying(ref), "%s called more than once on %ps!", __func__,
		  (void *)ref->data->release);
	ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	__percpu_ref_switch_mode(ref, confirm_kill);
	percpu_ref_put(ref);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

bool percpu_ref_is_zero(struct percpu_ref *ref)
{
	unsigned long *percpu_count;
	unsigned long count, flags;

	if (__ref_is_percpu(ref, &percpu_count))
		return false;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	if (ref->data)
		count = (unsigned long)atomic_long_read(&ref->data->count);
	else
		count = ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
	return count == 0;
}

void percpu_ref_resurrect(struct percpu_ref *ref)
{
	unsigned long *percpu_count;
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ON_ONCE(!percpu_ref_is_dying(ref));
	WARN_ON_ONCE(__ref_is_percpu(ref, &percpu_count));
	ref->percpu_count_ptr &= ~__PERCPU_REF_DEAD;
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

void percpu_ref_reinit(struct percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));
	percpu_ref_resurrect(ref);
}

} // extern "C"
