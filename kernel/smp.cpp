/* Cross-CPU function calls.  A request is a call record pushed on the
 * target CPU's lock-free queue; the push that finds the queue empty sends
 * the call-function interrupt, and the target runs its queue from that
 * interrupt, from the idle loop, or from its dying step when it goes
 * offline.  Senders take no lock: a record belongs to its sender until the
 * target unlocks it. */
#define pr_fmt(fmt) "smp: " fmt
#include <vemar/smp.h>
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/percpu.h>
#include <vemar/sched.h>
#include <vemar/irq_work.h>
#include <vemar/interrupt.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/workqueue.h>
#include <vemar/wait.h>
#include <vemar/gfp.h>
#include <vemar/init.h>
#include <vemar/smpboot.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

__BEGIN_DECLS
void sched_idle_flush_wakeups(void);
__END_DECLS

namespace {

struct many_call_state {
	call_single_data_t *csd; /* per-CPU array: one record per target */
	cpumask_t cpumask;
	cpumask_t cpumask_ipi;
};

DEFINE_PER_CPU(struct call_record *, call_single_queue);
DEFINE_PER_CPU(struct many_call_state, cfd_data);
DEFINE_PER_CPU(call_single_data_t, csd_data);
DEFINE_PER_CPU(unsigned long, call_ipis_sent);

inline unsigned int csd_type(const struct call_record *csd)
{
	return __atomic_load_n(&csd->flags, __ATOMIC_RELAXED) & CSD_FLAG_TYPE_MASK;
}

void csd_lock_wait(struct call_record *csd)
{
	while (__atomic_load_n(&csd->flags, __ATOMIC_ACQUIRE) & CSD_FLAG_LOCK)
		cpu_relax();
}

void csd_lock(struct call_record *csd)
{
	csd_lock_wait(csd);
	__atomic_fetch_or(&csd->flags, CSD_FLAG_LOCK, __ATOMIC_RELAXED);
	/* The function and argument are stored after the lock is seen. */
	smp_mb();
}

void csd_unlock(struct call_record *csd)
{
	WARN_ON(!(__atomic_load_n(&csd->flags, __ATOMIC_RELAXED) & CSD_FLAG_LOCK));
	__atomic_store_n(&csd->flags, 0U, __ATOMIC_RELEASE);
}

/* Pushes a record; true when the queue was empty (an IPI is due). */
bool llist_push(struct call_record **head, struct call_record *node)
{
	struct call_record *first = __atomic_load_n(head, __ATOMIC_RELAXED);
	do {
		node->next = first;
	} while (!__atomic_compare_exchange_n(head, &first, node, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
	return first == nullptr;
}

void send_call_function_single_ipi(int cpu)
{
	this_cpu_inc(call_ipis_sent);
	arch_send_call_function_single_ipi(cpu);
}

void flush_smp_call_function_queue(bool warn_cpu_offline)
{
	struct call_record *list = __atomic_exchange_n(this_cpu_ptr(&call_single_queue), nullptr, __ATOMIC_ACQUIRE);
	/* Newest first: reverse into queueing order. */
	struct call_record *entry = nullptr;
	while (list) {
		struct call_record *n = list->next;
		list->next = entry;
		entry = list;
		list = n;
	}
	static bool warned;
	if (unlikely(entry && warn_cpu_offline && !cpu_online(smp_processor_id()) && !warned)) {
		warned = true;
		WARN(1, "IPI on offline CPU %d\n", smp_processor_id());
		for (struct call_record *c = entry; c; c = c->next) {
			switch (csd_type(c)) {
			case CSD_TYPE_ASYNC:
			case CSD_TYPE_SYNC:
			case CSD_TYPE_IRQ_WORK:
				pr_warn("IPI callback %pS sent to offline CPU\n", (void *)c->func);
				break;
			case CSD_TYPE_TTWU_REC:
				pr_warn("IPI task-wakeup sent to offline CPU\n");
				break;
			default:
				pr_warn("IPI callback, unknown type %d, sent to offline CPU\n", csd_type(c));
				break;
			}
		}
	}

	/* Synchronous calls first: their senders are spinning. */
	struct call_record **pp = &entry;
	while (*pp) {
		struct call_record *c = *pp;
		if (csd_type(c) == CSD_TYPE_SYNC) {
			*pp = c->next;
			c->func(c->info);
			csd_unlock(c);
		} else {
			pp = &c->next;
		}
	}
	pp = &entry;
	while (*pp) {
		struct call_record *c = *pp;
		unsigned int type = csd_type(c);
		if (type == CSD_TYPE_ASYNC) {
			*pp = c->next;
			smp_call_func_t func = c->func;
			void *info = c->info;
			/* Unlocked first, so that the function may queue it again. */
			csd_unlock(c);
			func(info);
		} else if (type == CSD_TYPE_IRQ_WORK) {
			*pp = c->next;
			irq_work_single(c);
		} else {
			pp = &c->next;
		}
	}
	/* Remote wake-ups travel on the run queue's own list, flushed here
	 * as well as from the idle loop. */
	sched_idle_flush_wakeups();
}

int generic_exec_single(int cpu, struct call_record *csd)
{
	if ((unsigned)cpu == smp_processor_id()) {
		smp_call_func_t func = csd->func;
		void *info = csd->info;
		csd_unlock(csd);
		unsigned long flags = local_irq_save();
		func(info);
		local_irq_restore(flags);
		return 0;
	}
	if ((unsigned)cpu >= nr_cpu_ids || !cpu_online((unsigned)cpu)) {
		csd_unlock(csd);
		return -ENXIO;
	}
	__smp_call_single_queue(cpu, csd);
	return 0;
}

void check_context(bool single, bool irqs_check)
{
	WARN_ON_ONCE(!in_task());
	if (single && irqs_check)
		WARN_ON_ONCE(cpu_online(smp_processor_id()) && irqs_disabled() && !oops_in_progress);
}

void smp_call_function_many_cond(const struct cpumask *mask, smp_call_func_t func, void *info, unsigned int scf_flags,
				 smp_cond_func_t cond_func)
{
	int cpu, this_cpu = (int)smp_processor_id();
	bool wait = scf_flags & SCF_WAIT;
	bool run_remote = false;
	bool run_local = false;
	int nr_cpus = 0;

	check_context(false, false);

	if ((scf_flags & SCF_RUN_LOCAL) && cpumask_test_cpu((unsigned)this_cpu, mask))
		run_local = true;

	cpu = (int)cpumask_first_and(mask, cpu_online_mask);
	if (cpu == this_cpu)
		cpu = (int)cpumask_next_and(cpu, mask, cpu_online_mask);
	struct many_call_state *cfd = this_cpu_ptr(&cfd_data);
	if ((unsigned)cpu < nr_cpu_ids && cfd->csd) {
		cpumask_and(&cfd->cpumask, mask, cpu_online_mask);
		cpumask_clear_cpu((unsigned)this_cpu, &cfd->cpumask);
		cpumask_clear(&cfd->cpumask_ipi);
		int last = -1;
		unsigned int c;
		for_each_cpu(c, &cfd->cpumask) {
			call_single_data_t *csd = per_cpu_ptr(cfd->csd, c);
			if (cond_func && !cond_func((int)c, info)) {
				cpumask_clear_cpu(c, &cfd->cpumask);
				continue;
			}
			csd_lock(csd);
			if (wait)
				__atomic_fetch_or(&csd->flags, CSD_TYPE_SYNC, __ATOMIC_RELAXED);
			csd->func = func;
			csd->info = info;
			if (llist_push(&per_cpu(call_single_queue, c), csd)) {
				cpumask_set_cpu(c, &cfd->cpumask_ipi);
				nr_cpus++;
				last = (int)c;
			}
			run_remote = true;
		}
		if (nr_cpus == 1) {
			send_call_function_single_ipi(last);
		} else if (nr_cpus > 1) {
			this_cpu_inc(call_ipis_sent);
			arch_send_call_function_ipi_mask(&cfd->cpumask_ipi);
		}
	}

	if (run_local && (!cond_func || cond_func(this_cpu, info))) {
		unsigned long flags = local_irq_save();
		func(info);
		local_irq_restore(flags);
	}

	if (run_remote && wait) {
		unsigned int c;
		for_each_cpu(c, &cfd->cpumask)
			csd_lock_wait(per_cpu_ptr(cfd->csd, c));
	}
}

int smpcfd_prepare_cpu_impl(unsigned int cpu)
{
	struct many_call_state *cfd = &per_cpu(cfd_data, cpu);
	cpumask_clear(&cfd->cpumask);
	cpumask_clear(&cfd->cpumask_ipi);
	if (!cfd->csd) {
		cfd->csd = (call_single_data_t *)__alloc_percpu(sizeof(call_single_data_t), alignof(call_single_data_t));
		if (!cfd->csd)
			return -ENOMEM;
	}
	return 0;
}

} // namespace

void __smp_call_single_queue(int cpu, struct call_record *node)
{
	if (llist_push(&per_cpu(call_single_queue, cpu), node))
		send_call_function_single_ipi(cpu);
}

int smpcfd_prepare_cpu(unsigned int cpu)
{
	return smpcfd_prepare_cpu_impl(cpu);
}

int smpcfd_dead_cpu(unsigned int cpu)
{
	struct many_call_state *cfd = &per_cpu(cfd_data, cpu);
	free_percpu(cfd->csd);
	cfd->csd = nullptr;
	return 0;
}

int smpcfd_dying_cpu(unsigned int)
{
	/* Nothing queued before the CPU went offline is lost. */
	flush_smp_call_function_queue(false);
	irq_work_run();
	return 0;
}

void __init call_function_init(void)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu(call_single_queue, cpu) = nullptr;
	smpcfd_prepare_cpu_impl(smp_processor_id());
}

void generic_smp_call_function_single_interrupt(void)
{
	flush_smp_call_function_queue(true);
}

void flush_smp_call_function_from_idle(void)
{
	if (!__atomic_load_n(this_cpu_ptr(&call_single_queue), __ATOMIC_RELAXED))
		return;
	unsigned long flags = local_irq_save();
	flush_smp_call_function_queue(true);
	if (local_softirq_pending())
		do_softirq();
	local_irq_restore(flags);
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	call_single_data_t csd_stack = { nullptr, CSD_FLAG_LOCK | CSD_TYPE_SYNC, nullptr, nullptr };
	call_single_data_t *csd = &csd_stack;

	preempt_disable();
	check_context(true, true);
	if (!wait) {
		csd = this_cpu_ptr(&csd_data);
		csd_lock(csd);
	}
	csd->func = func;
	csd->info = info;
	int err = generic_exec_single(cpu, csd);
	if (wait)
		csd_lock_wait(csd);
	preempt_enable();
	return err;
}

int smp_call_function_single_async(int cpu, call_single_data_t *csd)
{
	int err = 0;
	preempt_disable();
	if (__atomic_load_n(&csd->flags, __ATOMIC_RELAXED) & CSD_FLAG_LOCK) {
		err = -EBUSY;
		goto out;
	}
	csd->flags = CSD_FLAG_LOCK;
	smp_wmb();
	err = generic_exec_single(cpu, csd);
out:
	preempt_enable();
	return err;
}

int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait)
{
	/* One memory node: the first online CPU of the mask is the nearest. */
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	if (!cpumask_test_cpu(cpu, mask))
		cpu = cpumask_first_and(mask, cpu_online_mask);
	int ret = smp_call_function_single((int)cpu, func, info, wait);
	preempt_enable();
	return ret;
}

void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	smp_call_function_many_cond(mask, func, info, wait ? SCF_WAIT : 0, nullptr);
}

void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait);
	preempt_enable();
}

void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask)
{
	unsigned int scf_flags = SCF_RUN_LOCAL | (wait ? SCF_WAIT : 0);
	preempt_disable();
	smp_call_function_many_cond(mask, func, info, scf_flags, cond_func);
	preempt_enable();
}

void on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	on_each_cpu_cond_mask(nullptr, func, info, wait, cpu_online_mask);
}

void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	on_each_cpu_cond_mask(nullptr, func, info, wait, mask);
}

namespace {
void do_nothing(void *) {}
} // namespace

void kick_all_cpus_sync(void)
{
	smp_mb();
	smp_call_function(do_nothing, nullptr, 1);
}

void wake_up_all_idle_cpus(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		if (cpu == raw_smp_processor_id())
			continue;
		wake_up_if_idle((int)cpu);
	}
}

namespace {
struct smp_call_on_cpu_struct {
	struct work_item work;
	struct completion done;
	int (*func)(void *);
	void *data;
	int ret;
};

void smp_call_on_cpu_callback(struct work_item *work)
{
	struct smp_call_on_cpu_struct *sscs = container_of(work, struct smp_call_on_cpu_struct, work);
	sscs->ret = sscs->func(sscs->data);
	complete(&sscs->done);
}
} // namespace

int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool)
{
	struct smp_call_on_cpu_struct sscs = {};
	if (cpu >= nr_cpu_ids || !cpu_online(cpu))
		return -ENXIO;
	init_completion(&sscs.done);
	INIT_WORK(&sscs.work, smp_call_on_cpu_callback);
	sscs.func = func;
	sscs.data = par;
	queue_work_on((int)cpu, system_wq, &sscs.work);
	wait_for_completion(&sscs.done);
	return sscs.ret;
}

unsigned long smp_call_ipis_sent(void)
{
	return this_cpu_read(call_ipis_sent);
}

namespace {
DEFINE_PER_CPU(call_single_data_t, death_csd);
} // namespace

/* The one CPU queued to the hot-plug waiter: the dying CPU completes the
 * waiter's completion on a live CPU. */
void smp_call_function_single_async_complete(int cpu, struct completion *done)
{
	call_single_data_t *csd = this_cpu_ptr(&death_csd);
	csd->func = [](void *info) { complete((struct completion *)info); };
	csd->info = done;
	if (smp_call_function_single_async(cpu, csd))
		complete(done);
}

/* ---- bringing up the other CPUs ---- */

unsigned int setup_max_cpus = NR_CPUS;

namespace {
int __init nosmp(char *)
{
	setup_max_cpus = 0;
	return 0;
}
early_param("nosmp", nosmp);

int __init maxcpus(char *str)
{
	unsigned long v = 0;
	while (*str >= '0' && *str <= '9')
		v = v * 10 + (unsigned long)(*str++ - '0');
	setup_max_cpus = (unsigned int)v;
	return 0;
}
early_param("maxcpus", maxcpus);
} // namespace

void __init smp_init(void)
{
	idle_thread_set_boot_cpu();
	idle_threads_init();
	cpuhp_threads_init();
	pr_info("Bringing up secondary CPUs ...\n");
	bringup_nonboot_cpus(setup_max_cpus);
	unsigned int num_cpus = num_online_cpus();
	pr_info("Brought up %d node%s, %d CPU%s\n", 1, "", num_cpus, num_cpus > 1 ? "s" : "");
	smp_cpus_done(setup_max_cpus);
}
