/* Per-CPU threads that follow their CPU through hot-plug, the idle tasks of
 * the secondary CPUs, and the death-reporting protocol between a dying CPU
 * and the CPU that waits for it.
 *
 * A registered thread description gets one thread per CPU, created parked (at
 * "threads:prepare" for a CPU coming up, or at registration for the online
 * CPUs), unparked at "smpboot/threads:online" and parked again below it;
 * each thread runs smpboot_thread_fn, which calls the description's
 * functions on its own CPU.  The death-reporting protocol is in
 * kernel/cpu_death.cpp. */
#include <vemar/smpboot.h>
#include <vemar/cpu.h>
#include <vemar/kthread.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/mutex.h>
#include <vemar/percpu.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/list.h>

/* The process code's idle-task fork; without it secondary CPUs get none. */
__BEGIN_DECLS
struct task_struct *fork_idle(int cpu) __weak;
__END_DECLS

namespace {

enum : unsigned int { HP_THREAD_NONE = 0, HP_THREAD_ACTIVE = 1, HP_THREAD_PARKED = 2 };

struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status;
	struct smpboot_thread_spec *ht;
};

LIST_HEAD(hotplug_threads);
DEFINE_MUTEX(smpboot_threads_lock);
DEFINE_PER_CPU(struct task_struct *, idle_threads);


struct task_struct **task_slot(struct smpboot_thread_spec *ht, unsigned int cpu)
{
	return per_cpu_ptr(ht->store, cpu);
}

int smpboot_thread_fn(void *data)
{
	struct smpboot_thread_data *td = (struct smpboot_thread_data *)data;
	struct smpboot_thread_spec *ht = td->ht;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}
		if (kthread_should_park()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				BUG_ON(td->cpu != smp_processor_id());
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			continue;
		}
		BUG_ON(td->cpu != smp_processor_id());

		switch (td->status) {
		case HP_THREAD_NONE:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		case HP_THREAD_PARKED:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		default:
			break;
		}

		if (!ht->thread_should_run(td->cpu)) {
			preempt_enable_no_resched();
			schedule();
		} else {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			ht->thread_fn(td->cpu);
		}
	}
}

int __smpboot_create_thread(struct smpboot_thread_spec *ht, unsigned int cpu)
{
	if (*task_slot(ht, cpu))
		return 0;
	struct smpboot_thread_data *td =
		(struct smpboot_thread_data *)kzalloc_node(sizeof(*td), GFP_KERNEL, NUMA_NO_NODE);
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;

	struct task_struct *tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return (int)PTR_ERR(tsk);
	}
	kthread_set_per_cpu(tsk, (int)cpu);
	/* Parked, so that it starts on its CPU once unparked. */
	kthread_park(tsk);
	get_task_struct(tsk);
	*task_slot(ht, cpu) = tsk;
	if (ht->create) {
		if (!wait_task_inactive(tsk, TASK_PARKED))
			WARN_ON(1);
		else
			ht->create(cpu);
	}
	return 0;
}

void smpboot_unpark_thread(struct smpboot_thread_spec *ht, unsigned int cpu)
{
	struct task_struct *tsk = *task_slot(ht, cpu);
	if (!ht->selfparking)
		kthread_unpark(tsk);
}

void smpboot_park_thread(struct smpboot_thread_spec *ht, unsigned int cpu)
{
	struct task_struct *tsk = *task_slot(ht, cpu);
	if (tsk && !ht->selfparking)
		kthread_park(tsk);
}

void smpboot_destroy_threads(struct smpboot_thread_spec *ht)
{
	unsigned int cpu;
	/* Offline CPUs' parked threads go too. */
	for_each_possible_cpu(cpu) {
		struct task_struct *tsk = *task_slot(ht, cpu);
		if (tsk) {
			kthread_stop(tsk);
			put_task_struct(tsk);
			*task_slot(ht, cpu) = nullptr;
		}
	}
}

} // namespace

int smpboot_create_threads(unsigned int cpu)
{
	int ret = 0;
	mutex_lock(&smpboot_threads_lock);
	struct smpboot_thread_spec *cur;
	list_for_each_entry(cur, &hotplug_threads, list) {
		ret = __smpboot_create_thread(cur, cpu);
		if (ret)
			break;
	}
	mutex_unlock(&smpboot_threads_lock);
	return ret;
}

int smpboot_unpark_threads(unsigned int cpu)
{
	mutex_lock(&smpboot_threads_lock);
	struct smpboot_thread_spec *cur;
	list_for_each_entry(cur, &hotplug_threads, list)
		smpboot_unpark_thread(cur, cpu);
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

int smpboot_park_threads(unsigned int cpu)
{
	mutex_lock(&smpboot_threads_lock);
	struct smpboot_thread_spec *cur;
	list_for_each_entry_reverse(cur, &hotplug_threads, list)
		smpboot_park_thread(cur, cpu);
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

int smpboot_register_percpu_thread(struct smpboot_thread_spec *plug_thread)
{
	int ret = 0;
	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		ret = __smpboot_create_thread(plug_thread, cpu);
		if (ret) {
			smpboot_destroy_threads(plug_thread);
			goto out;
		}
		smpboot_unpark_thread(plug_thread, cpu);
	}
	list_add(&plug_thread->list, &hotplug_threads);
out:
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
	return ret;
}

void smpboot_unregister_percpu_thread(struct smpboot_thread_spec *plug_thread)
{
	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	list_del(&plug_thread->list);
	smpboot_destroy_threads(plug_thread);
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
}

/* ---- idle tasks --------------------------------------------------------- */

struct task_struct *idle_thread_get(unsigned int cpu)
{
	struct task_struct *tsk = per_cpu(idle_threads, cpu);
	if (!tsk)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	/* A CPU that comes back starts its idle task afresh. */
	init_idle(tsk, (int)cpu);
	return tsk;
}

void idle_thread_set_boot_cpu(void)
{
	this_cpu_write(idle_threads, current);
}

void idle_threads_init(void)
{
	unsigned int boot_cpu = smp_processor_id();
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		if (cpu == boot_cpu || per_cpu(idle_threads, cpu))
			continue;
		struct task_struct *tsk = fork_idle ? fork_idle((int)cpu) : nullptr;
		if (!tsk || IS_ERR(tsk)) {
			pr_err("SMP: fork_idle() failed for CPU %u\n", cpu);
			continue;
		}
		per_cpu(idle_threads, cpu) = tsk;
	}
}
