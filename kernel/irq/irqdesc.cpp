/* Interrupt descriptors: allocation of interrupt numbers and descriptors,
 * the lookup from number to descriptor, the per-CPU counts and the entry
 * points through which a controller driver hands an interrupt to the
 * descriptor's flow handler. */
#include <vemar/irqdesc.h>
#include <vemar/irqdomain.h>
#include <vemar/interrupt.h>
#include <vemar/kernel_stat.h>
#include <vemar/bitmap.h>
#include <vemar/slab.h>
#include <vemar/percpu.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/ratelimit.h>
#include <vemar/rcupdate.h>
#include <vemar/init.h>
#include <vemar/kernel.h>
#include <vemar/errno.h>
#include "internals.h"

extern "C" volatile unsigned long jiffies;

int nr_irqs = NR_IRQS;
unsigned long irq_err_count;
struct cpumask irq_default_affinity;
DEFINE_PER_CPU(struct kernel_stat, kstat);

namespace {

DEFINE_PER_CPU(struct pt_regs *, __irq_regs);

/* Number to descriptor.  An array stands in for the radix tree: the number
 * space is bounded, entries are published with release stores and read
 * with one load, so readers need no lock. */
struct irq_desc *irq_desc_tree[IRQ_BITMAP_BITS];
DECLARE_BITMAP(allocated_irqs, IRQ_BITMAP_BITS);
DEFINE_MUTEX(sparse_irq_lock);

void desc_set_defaults(unsigned int irq, struct irq_desc *desc, int node, const struct cpumask *affinity,
		       struct module *owner)
{
	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->status &= ~IRQF_MODIFY_MASK;
	desc->irq_common_data.state = ST_DISABLED | ST_MASKED;
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->window_count = 0;
	desc->unhandled_count = 0;
	desc->total_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	desc->irq_common_data.node = node < 0 ? 0 : (u32)node;
	int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(desc->kstat_irqs, cpu) = 0;
	cpumask_copy(&desc->irq_common_data.affinity, affinity ? affinity : &irq_default_affinity);
	cpumask_clear(&desc->irq_common_data.effective_affinity);
}

struct irq_desc *alloc_desc(unsigned int irq, int node, unsigned int flags, const struct cpumask *affinity,
			    struct module *owner)
{
	struct irq_desc *desc = (struct irq_desc *)kzalloc(sizeof(*desc), GFP_KERNEL);
	if (!desc)
		return nullptr;
	desc->kstat_irqs = alloc_percpu(unsigned int);
	if (!desc->kstat_irqs) {
		kfree(desc);
		return nullptr;
	}
	raw_spin_lock_init(&desc->lock);
	spin_lock_init(&desc->wait_for_threads.lock);
	desc->wait_for_threads.head.next = desc->wait_for_threads.head.prev = &desc->wait_for_threads.head;
	mutex_init(&desc->request_mutex);
	desc_set_defaults(irq, desc, node, affinity, owner);
	desc->irq_common_data.state |= flags;
	return desc;
}

void free_desc_now(struct irq_desc *desc)
{
	kfree(desc->percpu_enabled_mask);
	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

void free_desc(unsigned int irq)
{
	struct irq_desc *desc = irq_desc_tree[irq];
	if (!desc)
		return;
	__atomic_store_n(&irq_desc_tree[irq], (struct irq_desc *)nullptr, __ATOMIC_RELEASE);
	/* Readers that found it under RCU finish before it goes. */
	synchronize_rcu();
	free_desc_now(desc);
}

int alloc_descs(unsigned int start, unsigned int cnt, int node, const struct irq_affinity_desc *affinity,
		struct module *owner)
{
	if (affinity) {
		for (unsigned int i = 0; i < cnt; i++)
			if (cpumask_empty(&affinity[i].mask))
				return -EINVAL;
	}
	for (unsigned int i = 0; i < cnt; i++) {
		const struct cpumask *mask = nullptr;
		unsigned int flags = 0;
		if (affinity) {
			if (affinity[i].is_managed)
				flags = ST_MANAGED | ST_MANAGED_SHUTDOWN;
			mask = &affinity[i].mask;
		}
		struct irq_desc *desc = alloc_desc(start + i, node, flags, mask, owner);
		if (!desc) {
			while (i--)
				free_desc(start + i);
			return -ENOMEM;
		}
		__atomic_store_n(&irq_desc_tree[start + i], desc, __ATOMIC_RELEASE);
	}
	bitmap_set(allocated_irqs, start, cnt);
	return (int)start;
}

DEFINE_RATELIMIT_STATE(bad_irq_rs, 1500, 5);

} // namespace

struct pt_regs *get_irq_regs(void)
{
	return __this_cpu_read(__irq_regs);
}

struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old = __this_cpu_read(__irq_regs);
	__this_cpu_write(__irq_regs, new_regs);
	return old;
}

struct irq_desc *irq_to_desc(unsigned int irq)
{
	if (irq >= IRQ_BITMAP_BITS)
		return nullptr;
	return __atomic_load_n(&irq_desc_tree[irq], __ATOMIC_ACQUIRE);
}

unsigned int irq_get_next_irq(unsigned int offset)
{
	return (unsigned int)find_next_bit(allocated_irqs, (unsigned long)nr_irqs, offset);
}

void irq_lock_sparse(void)
{
	mutex_lock(&sparse_irq_lock);
}

void irq_unlock_sparse(void)
{
	mutex_unlock(&sparse_irq_lock);
}

struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	if (check & 1) {
		/* Mode 1 wants a global line, mode 3 a per-CPU one. */
		bool percpu = irq_is_percpu_devid(desc);
		if ((check == IRQ_GET_DESC_CHECK_GLOBAL && percpu) || (check == IRQ_GET_DESC_CHECK_PERCPU && !percpu))
			return nullptr;
	}
	if (bus && desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus && desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity)
{
	if (!cnt)
		return -EINVAL;
	if (irq >= 0) {
		if (from > (unsigned int)irq)
			return -EINVAL;
		from = (unsigned int)irq;
	}
	mutex_lock(&sparse_irq_lock);
	int ret;
	unsigned long start = bitmap_find_next_zero_area(allocated_irqs, IRQ_BITMAP_BITS, from, cnt, 0);
	if (irq >= 0 && start != (unsigned long)irq) {
		ret = -EEXIST;
	} else if (start + cnt > (unsigned long)nr_irqs) {
		if (start + cnt > IRQ_BITMAP_BITS) {
			ret = -ENOMEM;
		} else {
			nr_irqs = (int)(start + cnt);
			ret = alloc_descs((unsigned int)start, cnt, node, affinity, owner);
		}
	} else {
		ret = alloc_descs((unsigned int)start, cnt, node, affinity, owner);
	}
	mutex_unlock(&sparse_irq_lock);
	return ret;
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= (unsigned int)nr_irqs || from + cnt > (unsigned int)nr_irqs)
		return;
	mutex_lock(&sparse_irq_lock);
	for (unsigned int i = 0; i < cnt; i++)
		free_desc(from + i);
	bitmap_clear(allocated_irqs, from, cnt);
	mutex_unlock(&sparse_irq_lock);
}

int __init early_irq_init(void)
{
	if (cpumask_empty(&irq_default_affinity))
		cpumask_setall(&irq_default_affinity);
	/* This architecture preallocates nothing. */
	int initcnt = 0;
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", NR_IRQS, nr_irqs, initcnt);
	if (WARN_ON(nr_irqs > IRQ_BITMAP_BITS))
		nr_irqs = IRQ_BITMAP_BITS;
	return 0;
}

namespace {
int __init irq_affinity_setup(char *str)
{
	cpulist_parse(str, &irq_default_affinity);
	/* The boot CPU must be able to take every interrupt. */
	cpumask_set_cpu(smp_processor_id(), &irq_default_affinity);
	return 1;
}
} // namespace
__setup("irqaffinity=", irq_affinity_setup);

/* ---- counts ---------------------------------------------------------- */

void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	__this_cpu_write(*desc->kstat_irqs, __this_cpu_read(*desc->kstat_irqs) + 1);
	this_cpu_ptr(&kstat)->irq_total++;
	desc->total_count++;
}

void irq_percpu_count(struct irq_desc *desc)
{
	__this_cpu_write(*desc->kstat_irqs, __this_cpu_read(*desc->kstat_irqs) + 1);
	this_cpu_ptr(&kstat)->irq_total++;
}

void kstat_incr_irq_this_cpu(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc)
		kstat_incr_irqs_this_cpu(desc);
}

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, cpu) : 0;
}

unsigned int kstat_irqs_usr(unsigned int irq)
{
	rcu_read_lock();
	unsigned int sum = 0;
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc && desc->kstat_irqs) {
		if ((desc->status & (IRQ_PER_CPU | IRQ_PERCPU_DEVID)) || (desc->core_state & IRQS_IS_NMI)) {
			int cpu;
			for_each_possible_cpu(cpu)
				sum += *per_cpu_ptr(desc->kstat_irqs, cpu);
		} else {
			sum = desc->total_count;
		}
	}
	rcu_read_unlock();
	return sum;
}

/* ---- per-CPU lines --------------------------------------------------- */

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || desc->percpu_enabled_mask)
		return -EINVAL;
	desc->percpu_enabled_mask = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
	if (!desc->percpu_enabled_mask)
		return -ENOMEM;
	desc->percpu_partition = affinity ? affinity : cpu_possible_mask;
	irq_modify_status(irq, 0, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PERCPU_DEVID);
	return 0;
}

int irq_set_percpu_devid(unsigned int irq)
{
	return irq_set_percpu_devid_partition(irq, nullptr);
}

int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->percpu_enabled_mask)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_partition);
	return 0;
}

/* ---- entry from the root controller ------------------------------------ */

int handle_irq_desc(struct irq_desc *desc)
{
	if (!desc)
		return -EINVAL;
	desc->handle_irq(desc);
	return 0;
}

int generic_handle_irq(unsigned int irq)
{
	return handle_irq_desc(irq_to_desc(irq));
}

int generic_handle_domain_irq(struct irq_domain *domain, unsigned int hwirq)
{
	return handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
}

int handle_domain_irq(struct irq_domain *domain, unsigned int hwirq, struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	irq_enter();
	struct irq_desc *desc = __irq_resolve_mapping(domain, hwirq, nullptr);
	int ret = 0;
	if (likely(desc))
		desc->handle_irq(desc);
	else
		ret = -EINVAL;
	irq_exit();
	set_irq_regs(old_regs);
	return ret;
}

int handle_domain_nmi(struct irq_domain *domain, unsigned int hwirq, struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	WARN_ON(!in_nmi());
	struct irq_desc *desc = __irq_resolve_mapping(domain, hwirq, nullptr);
	int ret = 0;
	if (likely(desc))
		desc->handle_irq(desc);
	else
		ret = -EINVAL;
	set_irq_regs(old_regs);
	return ret;
}

/* ---- the flow handler of descriptors without one ----------------------- */

void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	if (!__ratelimit(&bad_irq_rs))
		return;
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc, desc->depth,
	       desc->window_count, desc->unhandled_count);
	printk("->handle_irq():  %p, %pS\n", (void *)desc->handle_irq, (void *)desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data.chip, desc->irq_data.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", (void *)desc->action->handler,
		       (void *)desc->action->handler);
	static const struct {
		bool core;
		unsigned int bit;
		const char *name;
	} flags[] = {
		{ false, IRQ_LEVEL, "IRQ_LEVEL" },
		{ false, IRQ_PER_CPU, "IRQ_PER_CPU" },
		{ false, IRQ_NOPROBE, "IRQ_NOPROBE" },
		{ false, IRQ_NOREQUEST, "IRQ_NOREQUEST" },
		{ false, IRQ_NOTHREAD, "IRQ_NOTHREAD" },
		{ false, IRQ_NOAUTOEN, "IRQ_NOAUTOEN" },
		{ true, IRQS_AUTODETECT, "IRQS_AUTODETECT" },
		{ true, IRQS_REPLAY, "IRQS_REPLAY" },
		{ true, IRQS_WAITING, "IRQS_WAITING" },
		{ true, IRQS_PENDING, "IRQS_PENDING" },
	};
	for (const auto &f : flags)
		if ((f.core ? desc->core_state : desc->status) & f.bit)
			printk("%14s set\n", f.name);
}

void handle_bad_irq(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);
	print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	irq_err_count++;
}
