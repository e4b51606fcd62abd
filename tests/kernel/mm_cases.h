/* Helpers the memory cases of the test image share: the free page count
 * as the page allocator sees it, and the guest-instruction clock of the
 * benchmarks (under -icount shift=0 one instruction is one nanosecond). */
#pragma once

#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/cpumask.h>
#include <asm/sysreg.h>

/* Free pages: on the buddy lists plus on every per-CPU list. */
static inline unsigned long ktest_free_pages(void)
{
	unsigned long n = 0;
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		n += zone_page_state_snapshot(zone, NR_FREE_PAGES);
		unsigned int cpu;
		for_each_possible_cpu(cpu)
		{
			n += (unsigned long)per_cpu_ptr(zone->pcp, cpu)->count;
		}
	}
	return n;
}

static inline u64 ktest_counter(void)
{
	isb();
	return read_sysreg(cntvct_el0);
}

static inline u64 ktest_ticks_to_insns(u64 ticks)
{
	u64 freq = read_sysreg(cntfrq_el0);
	return freq ? ticks * 1000000000ULL / freq : 0;
}
