/* Per-CPU kernel statistics: the interrupt and softirq counts (the interrupt
 * layer increments them; CPU-time accounting shares the record). */
#pragma once

#include <vemar/types.h>
#include <vemar/percpu.h>
#include <vemar/interrupt.h>

struct kernel_stat {
	u64 irq_total;
	unsigned int softirq_counts[NR_SOFTIRQS];
};

DECLARE_PER_CPU(struct kernel_stat, kstat);

static inline unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu)
{
	return per_cpu(kstat, cpu).softirq_counts[irq];
}
