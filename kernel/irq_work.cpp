/* Interrupt-context work items.  Claiming is one atomic OR, so of several
 * concurrent queuers exactly one queues an item; the per-CPU lists are
 * pushed lock-free from any context and drained only by their own CPU with
 * interrupts off. */
#include <vemar/irq_work.h>
#include <vemar/bug.h>
#include <vemar/percpu.h>
#include <asm/irqflags.h>

namespace {

/* Per-CPU lists, indexed by CPU number: they are used before per-CPU areas
 * are set up. */
struct llist_head raised_list[NR_CPUS];
struct llist_head lazy_list[NR_CPUS];

void queue_local(struct irq_work *work, unsigned int cpu)
{
	bool lazy = atomic_read(&work->flags) & IRQW_LAZY;
	if (lazy) {
		if (llist_add(&work->llnode, &lazy_list[cpu]) && tick_nohz_tick_stopped())
			arch_irq_work_raise();
	} else {
		if (llist_add(&work->llnode, &raised_list[cpu]))
			arch_irq_work_raise();
	}
}

void run_list(struct llist_head *list)
{
	BUG_ON(!irqs_disabled());
	if (llist_empty(list))
		return;
	struct llist_node *n = llist_del_all(list);
	while (n) {
		/* Read the link first: the function may queue the item again. */
		struct llist_node *next = n->next;
		irq_work_single(container_of(n, struct irq_work, llnode));
		n = next;
	}
}

} // namespace

__weak void arch_irq_work_raise(void)
{
}

__weak bool tick_nohz_tick_stopped(void)
{
	return false;
}

bool irq_work_claim(struct irq_work *work)
{
	int old = atomic_fetch_or(IRQW_CLAIMED, &work->flags);
	return !(old & IRQW_PENDING);
}

bool irq_work_queue(struct irq_work *work)
{
	if (!irq_work_claim(work))
		return false;
	unsigned long flags = local_irq_save();
	queue_local(work, raw_smp_processor_id());
	local_irq_restore(flags);
	return true;
}

bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	WARN_ON_ONCE(cpu < 0 || cpu >= NR_CPUS);
	if (cpu < 0 || cpu >= NR_CPUS)
		return false;
	if (!irq_work_claim(work))
		return false;
	unsigned long flags = local_irq_save();
	if ((unsigned int)cpu == raw_smp_processor_id())
		queue_local(work, (unsigned int)cpu);
	else
		/* No cross-CPU call queue exists yet: the item waits on the
		 * target's list until that CPU runs its work. */
		llist_add(&work->llnode, &raised_list[cpu]);
	local_irq_restore(flags);
	return true;
}

void irq_work_single(void *arg)
{
	struct irq_work *work = (struct irq_work *)arg;
	/* From here the item can be claimed and queued again. */
	int flags = atomic_fetch_and(~(int)IRQW_PENDING, &work->flags) & ~(int)IRQW_PENDING;
	work->func(work);
	/* Clear BUSY only if nobody queued the item again meanwhile. */
	atomic_cmpxchg(&work->flags, flags, flags & ~(int)IRQW_BUSY);
}

void irq_work_run(void)
{
	unsigned int cpu = raw_smp_processor_id();
	unsigned long flags = local_irq_save();
	run_list(&raised_list[cpu]);
	run_list(&lazy_list[cpu]);
	local_irq_restore(flags);
}

void irq_work_tick(void)
{
	unsigned long flags = local_irq_save();
	run_list(&lazy_list[raw_smp_processor_id()]);
	local_irq_restore(flags);
}

bool irq_work_needs_cpu(void)
{
	return !llist_empty(&lazy_list[raw_smp_processor_id()]);
}

void irq_work_sync(struct irq_work *work)
{
	while (irq_work_is_busy(work))
		__asm__ volatile("" ::: "memory");
}
