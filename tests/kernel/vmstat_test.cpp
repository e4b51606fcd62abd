/* Memory counters and per-CPU page lists across CPUs: draining every
 * CPU's lists empties a remote CPU's list through its own work item; the
 * on-demand refresh folds a remote CPU's counter delta at once, and the
 * periodic fold (the shepherd restarting a CPU's work) does so within a
 * few stat intervals.  Several CPUs only: on one CPU every list and delta
 * is the running CPU's own. */
#include <vemar/ktest.h>
#include <vemar/mm.h>
#include <vemar/mmzone.h>
#include <vemar/vmstat.h>
#include <vemar/gfp.h>
#include <vemar/smp.h>
#include <vemar/cpumask.h>
#include <vemar/percpu.h>
#include <vemar/delay.h>
#include <vemar/jiffies.h>
#include <vemar/sched.h>

namespace {

unsigned int other_cpu(void)
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
		if (cpu != smp_processor_id())
			return cpu;
	return nr_cpu_ids;
}

struct zone *first_zone(void)
{
	struct zone *zone;
	for_each_populated_zone(zone)
		return zone;
	return nullptr;
}

/* Runs on the remote CPU with interrupts off: one page through its list. */
void cycle_page(void *arg)
{
	struct page *p = alloc_pages(GFP_ATOMIC, 0);
	if (p) {
		*(struct zone **)arg = page_zone(p);
		__free_pages(p, 0);
	}
}

void mod_mlock(void *arg)
{
	__mod_zone_page_state(first_zone(), NR_MLOCK, (long)arg);
}

struct fold_result {
	int cycled, drained, remote_delta, refresh_err, refresh_len_kept, folded_now, folded_later;
	long counter_step;
};

s8 remote_mlock_delta(unsigned int cpu)
{
	return READ_ONCE(per_cpu_ptr(first_zone()->zonestats, cpu)->stat_diff[NR_MLOCK]);
}

int fold_thread(void *arg)
{
	struct fold_result *r = (struct fold_result *)arg;
	unsigned int cpu = other_cpu();

	struct zone *zone = nullptr;
	smp_call_function_single((int)cpu, cycle_page, &zone, 1);
	r->cycled = zone && per_cpu_ptr(zone->pcp, cpu)->count > 0;
	drain_all_pages(nullptr);
	r->drained = zone && per_cpu_ptr(zone->pcp, cpu)->count == 0;

	/* A delta below the threshold stays with its CPU until a fold.  The
	 * CPU's periodic fold can land between the step and the look, or
	 * find an older delta the step cancels: each round starts from a
	 * fold, and a round that sees no delta is undone and tried again (a
	 * step that never stays with its CPU fails every round). */
	struct zone *z = first_zone();
	char buf[2] = "1";
	size_t len = 1;
	loff_t pos = 0;
	long before = 0;
	for (int round = 0; round < 3 && !r->remote_delta; round++) {
		len = 1;
		pos = 0;
		vmstat_refresh(nullptr, 1, buf, &len, &pos);
		before = atomic_long_read(&z->counters[NR_MLOCK]) + remote_mlock_delta(cpu);
		smp_call_function_single((int)cpu, mod_mlock, (void *)1L, 1);
		r->remote_delta = remote_mlock_delta(cpu) != 0;
		if (!r->remote_delta)
			smp_call_function_single((int)cpu, mod_mlock, (void *)-1L, 1);
	}
	len = 1;
	pos = 0;
	r->refresh_err = vmstat_refresh(nullptr, 1, buf, &len, &pos);
	r->refresh_len_kept = len == 1 && pos == 1;
	r->folded_now = remote_mlock_delta(cpu) == 0;
	r->counter_step = atomic_long_read(&z->counters[NR_MLOCK]) - before;

	/* Back down, left for the periodic fold. */
	smp_call_function_single((int)cpu, mod_mlock, (void *)-1L, 1);
	unsigned long deadline = jiffies + 5 * (unsigned long)sysctl_stat_interval;
	while (remote_mlock_delta(cpu) != 0 && time_before(jiffies, deadline))
		msleep(20);
	r->folded_later = remote_mlock_delta(cpu) == 0;
	return 0;
}

} // namespace

KTEST(vmstat, remote_lists_and_deltas_are_drained_and_folded)
{
	if (num_online_cpus() < 2)
		KT_SKIP("needs a second CPU");
	static struct fold_result r;
	r = {};
	KT_ASSERT(ktest_run_in_thread(fold_thread, &r));
	KT_EXPECT(r.cycled);
	KT_EXPECT(r.drained);
	KT_EXPECT(r.remote_delta);
	KT_EXPECT_EQ(r.refresh_err, 0);
	KT_EXPECT(r.refresh_len_kept);
	KT_EXPECT(r.folded_now);
	KT_EXPECT_EQ(r.counter_step, 1);
	KT_EXPECT(r.folded_later);
}
