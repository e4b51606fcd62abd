/* Per-CPU kernel statistics: the interrupt and softirq counts (the interrupt
 * layer increments them) and the CPU-time counters the tick charges
 * (kernel/sched/cputime.cpp), which the process statistics files show. */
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

/* CPU-time counters (ns), in the order the statistics files list them. */
enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};

struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};

DECLARE_PER_CPU(struct kernel_cpustat, kernel_cpustat);
#define kcpustat_cpu(cpu) per_cpu(kernel_cpustat, (cpu))

struct task_struct;

__BEGIN_DECLS
void account_process_tick(struct task_struct *p, int user_tick);
void account_idle_ticks(unsigned long ticks);
void account_user_time(struct task_struct *p, u64 cputime);
void account_guest_time(struct task_struct *p, u64 cputime);
void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime);
void account_system_index_time(struct task_struct *p, u64 cputime, enum cpu_usage_stat index);
void account_idle_time(u64 cputime);
void account_steal_time(u64 cputime);
__END_DECLS
