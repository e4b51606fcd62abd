/* The line printer behind /proc/interrupts: a header of online CPUs, one
 * line per interrupt in use with its per-CPU counts, controller, hardware
 * number, trigger, flow name and actions, and the architecture's lines at
 * the last position. */
#include <vemar/irq.h>
#include <vemar/irqdesc.h>
#include <vemar/interrupt.h>
#include <vemar/irqdomain.h>
#include <vemar/seq_file.h>
#include <vemar/cpumask.h>
#include <vemar/rcupdate.h>
#include <vemar/spinlock.h>
#include <vemar/percpu.h>
#include "internals.h"

namespace {
/* The number column: three digits, one more per power of ten from 1000
 * up to the number of interrupts, at most ten. */
int number_width(void)
{
	int prec = 3;
	for (long j = 1000; prec < 10 && j <= nr_irqs; j *= 10)
		prec++;
	return prec;
}
} // namespace

int show_interrupts(struct seq_file *p, void *v)
{
	int i = (int)*(loff_t *)v, j;
	int prec = number_width();

	if (i > nr_irqs)
		return 0;
	if (i == nr_irqs) {
		arch_show_interrupts(p, prec);
		return 0;
	}
	if (i == 0) {
		seq_printf(p, "%*s", prec + 8, "");
		for_each_online_cpu(j)
			seq_printf(p, "CPU%-8d", j);
		seq_putc(p, '\n');
	}

	rcu_read_lock();
	struct irq_desc *desc = irq_to_desc((unsigned)i);
	if (!desc || (desc->status & IRQ_HIDE)) {
		rcu_read_unlock();
		return 0;
	}
	unsigned long any_count = 0;
	if (desc->kstat_irqs)
		for_each_online_cpu(j)
			any_count |= *per_cpu_ptr(desc->kstat_irqs, j);
	struct irq_handler_record *action = desc->action;
	if ((!action || action == &chained_action) && !any_count) {
		rcu_read_unlock();
		return 0;
	}

	seq_printf(p, "%*d: ", prec, i);
	for_each_online_cpu(j)
		seq_printf(p, "%10u ", desc->kstat_irqs ? *per_cpu_ptr(desc->kstat_irqs, j) : 0);

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	struct irq_chip *chip = desc->irq_data.chip;
	if (chip && chip->irq_print_chip)
		chip->irq_print_chip(&desc->irq_data, p);
	else if (chip)
		seq_printf(p, " %8s", chip->name ? chip->name : "-");
	else
		seq_printf(p, " %8s", "None");
	if (desc->irq_data.domain)
		seq_printf(p, " %*lu", prec, desc->irq_data.hwirq);
	else
		seq_printf(p, " %*s", prec, "");
	seq_printf(p, " %-8s", irqd_is_level_type(&desc->irq_data) ? "Level" : "Edge");
	if (desc->name)
		seq_printf(p, "-%-8s", desc->name);
	action = desc->action;
	if (action) {
		seq_printf(p, "  %s", action->name);
		while ((action = action->next) != nullptr)
			seq_printf(p, ", %s", action->name);
	}
	seq_putc(p, '\n');
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	rcu_read_unlock();
	return 0;
}
