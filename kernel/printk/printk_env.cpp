/* The printk core's view of the running machine.  Time stamps come from
 * local_clock, the scheduler clock of the time code. */
#include "internal.h"
#include <vemar/sched.h>
#include <vemar/preempt.h>
#include <vemar/cpumask.h>
#include <vemar/cpu.h>
#include <vemar/cpuhotplug.h>
#include <vemar/console.h>
#include <vemar/bug.h>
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

/* A CPU not yet online (a secondary CPU in its bring-up) may write only
 * to consoles usable any time; what it logs meanwhile waits in the buffer. */
bool printk_cpu_online(unsigned int cpu)
{
	return cpu_online(cpu);
}

unsigned int printk_possible_cpus(void)
{
	return num_possible_cpus();
}

namespace {

/* A CPU that came online or is gone: flush what waited for a CPU that may
 * use every console. */
int console_cpu_notify(unsigned int)
{
	if (!cpuhp_tasks_frozen && console_trylock())
		console_unlock();
	return 0;
}

} // namespace

void printk_cpu_callbacks_init(void)
{
	int ret = cpuhp_setup_state_nocalls(CPUHP_PRINTK_DEAD, "printk:dead", nullptr, console_cpu_notify);
	WARN_ON(ret < 0);
	ret = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "printk:online", console_cpu_notify, nullptr);
	WARN_ON(ret < 0);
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
