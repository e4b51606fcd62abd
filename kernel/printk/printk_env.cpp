/* The printk core's view of the running machine.  Time stamps come from
 * local_clock, the scheduler clock of the time code. */
#include "internal.h"
#include <vemar/sched.h>
#include <vemar/preempt.h>
#include <vemar/cpumask.h>
#include <asm/io.h>
#include <asm/arch_timer.h>

int printk_task_id(void)
{
	if (preempt_count() & (HARDIRQ_MASK | NMI_MASK | SOFTIRQ_OFFSET))
		return -1;
	return current->pid;
}

bool printk_in_nmi(void)
{
	return in_nmi();
}

/* CPU bring-up does not mark CPUs online yet; the boot CPU prints. */
bool printk_cpu_online(unsigned int cpu)
{
	return true;
}

/* Until the CPU enumeration exists only the boot CPU is possible. */
unsigned int printk_possible_cpus(void)
{
	return num_possible_cpus();
}

const void *printk_current_task(void)
{
	return current;
}

void printk_cpu_relax(void)
{
	cpu_relax();
}

void printk_mdelay(unsigned int ms)
{
	arch_counter_spin_ms(ms);
}
