/* Host layer: per-CPU data for tests.  A thread plays one CPU at a time
 * (host_set_cpu); each emulated CPU has its own area, and a CPU's copy of a
 * variable lies at the variable's address plus __per_cpu_offset[cpu], as in
 * the kernel.  Static per-CPU variables are collected in the "host_percpu"
 * section, copied into every CPU's area at start-up. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
extern thread_local unsigned int host_cpu;
void host_set_cpu(unsigned int cpu);
extern unsigned long __per_cpu_offset[];
__END_DECLS

static inline unsigned long __my_cpu_offset(void)
{
	return __per_cpu_offset[host_cpu];
}

static inline unsigned int raw_smp_processor_id(void)
{
	return host_cpu;
}

#define __PCPU_ATTRS __section("host_percpu") __attribute__((no_sanitize("address"))) __used
