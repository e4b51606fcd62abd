/* Host layer: tests that emulate several CPUs make the first n possible and
 * online.  Only tests that link the CPU-mask code call it. */
#include <vemar/cpumask.h>
#include "host_support.h"

void host_set_cpus_online(unsigned int n)
{
	cpumask_clear(&__cpu_possible_mask);
	for (unsigned int c = 0; c < n; c++)
		set_cpu_possible(c, true);
	init_cpu_online(&__cpu_possible_mask);
}
