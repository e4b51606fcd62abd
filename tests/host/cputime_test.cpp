// CPU time: where one tick goes (task user or system time, the CPU's
// user, nice, system, softirq, irq, idle or iowait counter) for each
// context the tick can interrupt, and the reported user/system split
// scaled to the precise run time, which never goes backwards.
// stand-ins: host_sched_clock
#include <gtest/gtest.h>
#include <cstring>
#include "host_support.h"
#include "host_fixtures.h"
#include <vemar/kernel_stat.h>
#include <vemar/jiffies.h>
#include <vemar/preempt.h>
#include "../../kernel/sched/sched.h"

namespace {

alignas(64) struct task_struct worker;

struct rq *fresh()
{
	host_set_cpus_online(1);
	host_set_cpu(0);
	host_sched_clock_ns = 1000000000ULL;
	sched_clock_init();
	memset((void *)cpu_rq(0), 0, sizeof(struct rq));
	sched_init();
	memset(&kcpustat_cpu(0), 0, sizeof(struct kernel_cpustat));
	memset((void *)&worker, 0, sizeof(worker));
	worker.static_prio = DEFAULT_PRIO;
	return cpu_rq(0);
}

TEST(cputime, WhereATickGoes)
{
	const struct {
		const char *what;
		bool idle_task;
		int nice;
		int user_tick;
		unsigned long count; // the interrupted context, plus the tick's own level
		int iowait;
		enum cpu_usage_stat index;
		bool user, system;
	} rows[] = {
		{ "user tick", false, 0, 1, HARDIRQ_OFFSET, 0, CPUTIME_USER, true, false },
		{ "user tick, positive nice", false, 5, 1, HARDIRQ_OFFSET, 0, CPUTIME_NICE, true, false },
		{ "user tick, negative nice", false, -5, 1, HARDIRQ_OFFSET, 0, CPUTIME_USER, true, false },
		{ "kernel code", false, 0, 0, HARDIRQ_OFFSET, 0, CPUTIME_SYSTEM, false, true },
		{ "serving a softirq", false, 0, 0, HARDIRQ_OFFSET + SOFTIRQ_OFFSET, 0, CPUTIME_SOFTIRQ,
		  false, true },
		{ "softirqs only disabled", false, 0, 0, HARDIRQ_OFFSET + SOFTIRQ_DISABLE_OFFSET, 0,
		  CPUTIME_SYSTEM, false, true },
		{ "nested interrupt", false, 0, 0, 2 * HARDIRQ_OFFSET, 0, CPUTIME_IRQ, false, true },
		{ "idle", true, 0, 0, HARDIRQ_OFFSET, 0, CPUTIME_IDLE, false, false },
		{ "idle with I/O waiters", true, 0, 0, HARDIRQ_OFFSET, 1, CPUTIME_IOWAIT, false, false },
		{ "idle task in a nested interrupt", true, 0, 0, 2 * HARDIRQ_OFFSET, 0, CPUTIME_IRQ, false,
		  true },
	};
	for (const auto &r : rows) {
		struct rq *rq = fresh();
		struct task_struct *p = r.idle_task ? rq->idle : &worker;
		p->static_prio = NICE_TO_PRIO(r.nice);
		p->utime = p->stime = 0;
		atomic_set(&rq->nr_iowait, r.iowait);
		u32 *count = (u32 *)&host_thread_info()->preempt_count;
		u32 saved = *count;
		*count = (u32)r.count;
		account_process_tick(p, r.user_tick);
		*count = saved;
		for (int i = 0; i < NR_STATS; i++)
			EXPECT_EQ(kcpustat_cpu(0).cpustat[i], i == r.index ? (u64)TICK_NSEC : 0ULL)
				<< r.what << " index " << i;
		EXPECT_EQ(p->utime, r.user ? (u64)TICK_NSEC : 0ULL) << r.what;
		EXPECT_EQ(p->stime, r.system ? (u64)TICK_NSEC : 0ULL) << r.what;
		p->static_prio = DEFAULT_PRIO;
		atomic_set(&rq->nr_iowait, 0);
	}
	struct rq *rq = fresh();
	(void)rq;
	account_idle_ticks(3);
	EXPECT_EQ(kcpustat_cpu(0).cpustat[CPUTIME_IDLE], 3ULL * TICK_NSEC);
}

// A sequence of samples through one previous record: each row gives the
// tick samples and the precise run time, and what is reported.
TEST(cputime, SplitScalesToRunTimeAndNeverGoesBack)
{
	struct prev_cputime prev = { 0, 0, {} };
	raw_spin_lock_init(&prev.lock);
	const struct {
		u64 utime, stime, rtime;
		u64 ut, st;
	} rows[] = {
		{ 0, 0, 1000, 1000, 0 },	  // no ticks at all: everything is user time
		{ 0, 300, 2000, 1000, 1000 },	  // only system ticks: the rest is system
		{ 100, 300, 4000, 1000, 3000 },   // 3/4 system
		{ 300, 100, 4000, 1000, 3000 },   // nothing exceeds what was reported
		{ 300, 100, 8000, 5000, 3000 },   // system kept, user takes the rest
		{ 100, 100, 8000, 5000, 3000 },   // run time unchanged: the same report
		{ 1, 999, 10000, 5000, 5000 },	  // system would be 9990: user kept instead
	};
	for (const auto &r : rows) {
		struct task_cputime s = { r.utime, r.stime, r.rtime };
		u64 ut = 0, st = 0;
		cputime_adjust(&s, &prev, &ut, &st);
		EXPECT_EQ(ut, r.ut) << r.utime << "/" << r.stime << "/" << r.rtime;
		EXPECT_EQ(st, r.st) << r.utime << "/" << r.stime << "/" << r.rtime;
		EXPECT_EQ(ut + st, r.rtime);
	}
}

} // namespace
