/* CPU state bits of the boot CPU, set before anything asks which CPUs
 * exist, and the count of CPU numbers.  The hot-plug state machine
 * (kernel/cpu.cpp) builds on these. */
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/percpu.h>

int __boot_cpu_id;

void boot_cpu_init(void)
{
	unsigned int cpu = smp_processor_id();

	/* The boot CPU is the one that exists for certain. */
	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = (int)cpu;
}

/* CPU numbers stop after the highest possible CPU. */
void setup_nr_cpu_ids(void)
{
	nr_cpu_ids = (unsigned int)find_last_bit(cpumask_bits(cpu_possible_mask), NR_CPUS) + 1;
}
