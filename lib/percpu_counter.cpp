/* Per-CPU approximate counters.  Deltas change only on their own CPU or
 * under the counter's lock; every counter sits on percpu_counters so a dead
 * CPU's delta can be folded in.  Lock order: percpu_counters_lock, then a
 * counter's lock; both are taken with interrupts masked because counters
 * are updated from interrupt context. */
#include <vemar/percpu_counter.h>
#include <vemar/bug.h>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/kernel.h>
#include <vemar/list.h>
#include <vemar/preempt.h>

extern "C" {
/* The CPU hotplug service's registration entry. */
int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
			int (*teardown)(unsigned int cpu), bool multi_instance);
constinit s32 percpu_counter_batch = 32;
}

namespace {

/* Hotplug slots: the dynamically numbered online range and the fixed
 * slot for this library's dead step. */
constexpr int cpuhp_ap_online_dyn = 201;
constexpr int cpuhp_percpu_cnt_dead = 21;

LIST_HEAD(percpu_counters);
DEFINE_SPINLOCK(percpu_counters_lock);

void compute_batch_value()
{
	int nr = (int)num_online_cpus();
	percpu_counter_batch = max(32, nr * 2);
}

int percpu_counter_cpu_online(unsigned int)
{
	compute_batch_value();
	return 0;
}

int percpu_counter_cpu_dead(unsigned int cpu)
{
	compute_batch_value();

	scoped_spinlock_irqsave all(&percpu_counters_lock);
	struct list_head *pos;
	list_for_each(pos, &percpu_counters) {
		struct percpu_counter *fbc = list_entry(pos, struct percpu_counter, list);
		scoped_spinlock_irqsave one(&fbc->lock);
		s32 *pcount = per_cpu_ptr(fbc->counters, cpu);
		fbc->count += *pcount;
		*pcount = 0;
	}
	return 0;
}

} // namespace

extern "C" {

int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp, struct lock_class_key *)
{
	raw_spin_lock_init(&fbc->lock);
	fbc->count = amount;
	fbc->counters = (s32 *)__alloc_percpu_gfp(sizeof(s32), alignof(s32), gfp);
	if (!fbc->counters)
		return -ENOMEM;

	scoped_spinlock_irqsave g(&percpu_counters_lock);
	list_add(&fbc->list, &percpu_counters);
	return 0;
}

void percpu_counter_destroy(struct percpu_counter *fbc)
{
	if (!fbc->counters)
		return;
	{
		scoped_spinlock_irqsave g(&percpu_counters_lock);
		list_del(&fbc->list);
	}
	free_percpu(fbc->counters);
	fbc->counters = nullptr;
}

void percpu_counter_set(struct percpu_counter *fbc, s64 amount)
{
	int cpu;
	scoped_spinlock_irqsave g(&fbc->lock);
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(fbc->counters, cpu) = 0;
	fbc->count = amount;
}

/* With preemption off the delta stays this CPU's; its updates are single
 * per-CPU adds, which an interrupt on this CPU cannot tear. */
void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch)
{
	preempt_disable();
	s64 count = this_cpu_read(*fbc->counters) + amount;
	if (count >= batch || count <= -batch) {
		scoped_spinlock_irqsave g(&fbc->lock);
		fbc->count += count;
		/* Subtract what was folded, not store 0: an interrupt may have
		 * added to the delta since it was read. */
		this_cpu_sub(*fbc->counters, (s32)(count - amount));
	} else {
		this_cpu_add(*fbc->counters, (s32)amount);
	}
	preempt_enable();
}

void percpu_counter_sync(struct percpu_counter *fbc)
{
	/* Interrupts masked: nothing else changes this CPU's delta. */
	scoped_spinlock_irqsave g(&fbc->lock);
	s32 count = __this_cpu_read(*fbc->counters);
	fbc->count += count;
	__this_cpu_write(*fbc->counters, 0);
}

s64 __percpu_counter_sum(struct percpu_counter *fbc)
{
	int cpu;
	scoped_spinlock_irqsave g(&fbc->lock);
	s64 ret = fbc->count;
	for_each_online_cpu(cpu)
		ret += __atomic_load_n(per_cpu_ptr(fbc->counters, cpu), __ATOMIC_RELAXED);
	return ret;
}

int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count = percpu_counter_read(fbc);
	u32 slack = (u32)batch * num_online_cpus();

	if (count - rhs > (s64)slack || rhs - count > (s64)slack)
		return count > rhs ? 1 : -1;

	count = percpu_counter_sum(fbc);
	if (count > rhs)
		return 1;
	if (count < rhs)
		return -1;
	return 0;
}

int percpu_counter_startup(void)
{
	int ret = __cpuhp_setup_state(cpuhp_ap_online_dyn, "lib/percpu_cnt:online", true,
				      percpu_counter_cpu_online, nullptr, false);
	WARN_ON(ret < 0);
	ret = __cpuhp_setup_state(cpuhp_percpu_cnt_dead, "lib/percpu_cnt:dead", false, nullptr,
				  percpu_counter_cpu_dead, false);
	WARN_ON(ret < 0);
	return 0;
}

} // extern "C"
