/* The global CPU masks (possible, present, online, active, dying) with the
 * count of online CPUs, the boot CPU's state bits, set before anything asks
 * which CPUs exist, and the count of CPU numbers.  The hot-plug state
 * machine (kernel/cpu.cpp) builds on these. */
#include <vemar/cpu.h>
#include <vemar/cpumask.h>
#include <vemar/percpu.h>
#include <vemar/atomic.h>

/* Set by the architecture once it knows how many CPU ids can exist. */
constinit unsigned int nr_cpu_ids = NR_CPUS;
constinit struct cpumask __cpu_possible_mask = {};
constinit struct cpumask __cpu_present_mask = {};
constinit struct cpumask __cpu_online_mask = {};
constinit struct cpumask __cpu_active_mask = {};
constinit struct cpumask __cpu_dying_mask = {};
/* Changed only together with the online mask. */
constinit atomic_t __num_online_cpus = ATOMIC_INIT(0);

#define CPU_BITS_ALL_WORD ~0UL
const unsigned long cpu_all_bits[BITS_TO_LONGS(NR_CPUS)] = {
	CPU_BITS_ALL_WORD, CPU_BITS_ALL_WORD, CPU_BITS_ALL_WORD, CPU_BITS_ALL_WORD,
};
static_assert(BITS_TO_LONGS(NR_CPUS) == 4);

/* The count moves only when the bit really changes. */
void set_cpu_online(unsigned int cpu, bool online)
{
	if (online) {
		if (!cpumask_test_and_set_cpu(cpu, &__cpu_online_mask))
			atomic_inc(&__num_online_cpus);
	} else if (cpumask_test_and_clear_cpu(cpu, &__cpu_online_mask)) {
		atomic_dec(&__num_online_cpus);
	}
}

void init_cpu_possible(const struct cpumask *src)
{
	cpumask_copy(&__cpu_possible_mask, src);
}

void init_cpu_present(const struct cpumask *src)
{
	cpumask_copy(&__cpu_present_mask, src);
}

void init_cpu_online(const struct cpumask *src)
{
	cpumask_copy(&__cpu_online_mask, src);
	atomic_set(&__num_online_cpus, (int)cpumask_weight(src));
}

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
