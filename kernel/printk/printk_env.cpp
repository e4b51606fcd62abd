/* The printk core's view of the running machine.  The local clock is the
 * architected virtual counter scaled by its frequency: it runs from reset,
 * needs no set-up and reads the same on every CPU, so time stamps are usable
 * from the first message on. */
#include "internal.h"
#include <vemar/sched.h>
#include <vemar/preempt.h>
#include <vemar/cpumask.h>
#include <asm/io.h>
#include <asm/arch_timer.h>

u64 local_clock(void)
{
	u64 freq = arch_timer_get_cntfrq();
	if (!freq)
		return 0;
	u64 ticks = __arch_counter_get_cntvct();
	/* Split to keep ticks * 10^9 from overflowing. */
	return (ticks / freq) * 1000000000ULL + ((ticks % freq) * 1000000000ULL) / freq;
}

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
