// The fair class on one emulated CPU: load weights of the nice levels, the
// period and slices for the specified task counts and nice mixes, weighted
// virtual time, the tunables' scaling with CPU count, wake-up preemption,
// and CPU shares of nice 0 against nice 5 under a stream of ticks (driven
// by hand: picks replace the context switch, which cannot run here).
// stand-ins: host_sched_clock
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "host_support.h"
#include "../../kernel/sched/sched.h"

namespace {

struct rq *fresh_rq()
{
	host_set_cpus_online(1);
	host_set_cpu(0);
	host_sched_clock_ns = 1000000000ULL;
	sched_clock_init();
	sysctl_sched_tunable_scaling = 1;
	/* Each case starts from a run queue as boot finds it. */
	memset((void *)cpu_rq(0), 0, sizeof(struct rq));
	sched_init();
	struct rq *rq = cpu_rq(0);
	update_rq_clock(rq);
	return rq;
}

void make_task(struct rq *rq, struct task_struct *p, int nice, unsigned policy = SCHED_NORMAL)
{
	memset((void *)p, 0, sizeof(*p));
	p->policy = policy;
	p->static_prio = NICE_TO_PRIO(nice);
	p->prio = p->normal_prio = p->static_prio;
	p->sched_class = &fair_sched_class;
	set_load_weight(p, false);
	raw_spin_lock_init(&p->pi_lock);
	cpumask_set_cpu(0, &p->cpus_mask);
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = 1;
	p->usage = 1;
	p->se.cfs_rq = &rq->cfs;
	RB_CLEAR_NODE(&p->se.run_node);
	INIT_LIST_HEAD(&p->se.group_node);
	init_entity_runnable_average(&p->se);
}

void enqueue(struct rq *rq, struct task_struct *p)
{
	activate_task(rq, p, ENQUEUE_NOCLOCK);
}

TEST(sched_fair, WeightsOfNiceLevels)
{
	struct rq *rq = fresh_rq();
	const struct {
		int nice;
		unsigned policy;
		unsigned long weight;
		u32 inv;
	} rows[] = {
		{ -20, SCHED_NORMAL, 88761UL << 10, 48388 },  { -1, SCHED_NORMAL, 1277UL << 10, 3363326 },
		{ 0, SCHED_NORMAL, 1024UL << 10, 4194304 },   { 5, SCHED_NORMAL, 335UL << 10, 12820798 },
		{ 19, SCHED_NORMAL, 15UL << 10, 286331153 },  { 0, SCHED_BATCH, 1024UL << 10, 4194304 },
		{ -20, SCHED_IDLE, 3072, 1431655765 },        { 19, SCHED_IDLE, 3072, 1431655765 },
	};
	for (const auto &r : rows) {
		alignas(64) static struct task_struct t;
		make_task(rq, &t, r.nice, r.policy);
		EXPECT_EQ(t.se.load.weight, r.weight) << "nice " << r.nice;
		EXPECT_EQ(t.se.load.inv_weight, r.inv) << "nice " << r.nice;
	}
	// Each step is about 1.25.
	for (int i = 0; i < 39; i++) {
		double ratio = (double)sched_prio_to_weight[i] / sched_prio_to_weight[i + 1];
		EXPECT_NEAR(ratio, 1.25, 0.06) << i;
	}
}

TEST(sched_fair, TunablesScaleWithCpus)
{
	const struct {
		unsigned scaling, cpus, factor;
	} rows[] = {
		{ 1, 1, 1 }, { 1, 2, 2 }, { 1, 3, 2 }, { 1, 4, 3 }, { 1, 7, 3 }, { 1, 8, 4 }, { 1, 64, 4 },
		{ 0, 8, 1 }, { 2, 3, 3 }, { 2, 8, 8 }, { 2, 16, 8 },
	};
	for (const auto &r : rows) {
		sysctl_sched_tunable_scaling = r.scaling;
		EXPECT_EQ(get_update_sysctl_factor(r.cpus), r.factor) << r.scaling << "/" << r.cpus;
	}
	sysctl_sched_tunable_scaling = 1;
}

// Slices: the period is the latency up to 8 tasks, 9 x min granularity for
// 9, split by weight; never below the min granularity.
TEST(sched_fair, SlicesForTaskCountsAndNiceMixes)
{
	const struct {
		std::vector<int> nices;
		u64 period;
	} rows[] = {
		{ { 0 }, 6000000 },
		{ { 0, 0 }, 6000000 },
		{ { 0, 5 }, 6000000 },
		{ { 0, 0, 0, 0, 0, 0, 0, 0 }, 6000000 },
		{ { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 6750000 },
		{ { -20, 19 }, 6000000 },
		{ { -5, 0, 5, 10 }, 6000000 },
	};
	for (const auto &r : rows) {
		struct rq *rq = fresh_rq();
		static std::vector<struct task_struct> *tasks;
		tasks = new std::vector<struct task_struct>(r.nices.size());
		unsigned long total = 0;
		for (size_t i = 0; i < r.nices.size(); i++) {
			make_task(rq, &(*tasks)[i], r.nices[i]);
			total += (*tasks)[i].se.load.weight;
			enqueue(rq, &(*tasks)[i]);
		}
		EXPECT_EQ(rq->cfs.nr_running, r.nices.size());
		for (size_t i = 0; i < r.nices.size(); i++) {
			struct task_struct *t = &(*tasks)[i];
			double exact = (double)r.period * (double)t->se.load.weight / (double)total;
			if (exact < 750000)
				exact = 750000;
			u64 slice = sched_slice(&rq->cfs, &t->se);
			EXPECT_NEAR((double)slice, exact, exact * 1e-4 + 2) << "row of " << r.nices.size() << " nice "
									     << r.nices[i];
		}
		delete tasks;
	}
}

TEST(sched_fair, VirtualTimeIsWeighted)
{
	struct rq *rq = fresh_rq();
	alignas(64) static struct task_struct t;
	const struct {
		int nice;
		u64 ran, vran;
	} rows[] = {
		{ 0, 1000000, 1000000 },
		{ 5, 1000000, 1000000ULL * 1024 / 335 },
		{ -5, 3000000, 3000000ULL * 1024 / 3121 },
		{ 19, 100000, 100000ULL * 1024 / 15 },
	};
	for (const auto &r : rows) {
		make_task(rq, &t, r.nice);
		// calc_delta_fair through __calc_delta with the nice-0 weight.
		u64 v = r.nice == 0 ? r.ran : __calc_delta(r.ran, NICE_0_LOAD, &t.se.load);
		EXPECT_NEAR((double)v, (double)r.vran, (double)r.vran * 1e-6 + 1) << r.nice;
	}
}

TEST(sched_fair, WakeupPreemptionNeedsGranularityLead)
{
	struct rq *rq = fresh_rq();
	alignas(64) static struct task_struct a, b;
	make_task(rq, &a, 0);
	make_task(rq, &b, 0);
	a.se.vruntime = 10000000;
	const struct {
		u64 b_vruntime;
		int expect;
	} rows[] = {
		{ 10000000, -1 }, { 11000000, -1 }, { 9500000, 0 }, { 9000000, 0 }, { 8999999, 1 },
	};
	for (const auto &r : rows) {
		b.se.vruntime = r.b_vruntime;
		EXPECT_EQ(wakeup_preempt_entity(&a.se, &b.se), r.expect) << r.b_vruntime;
	}
}

// Two always-runnable tasks, nice 0 and nice 5, for 3000 ticks: CPU time
// splits by weight, 1024 : 335.
TEST(sched_fair, SharesOfNice0AndNice5UnderTicks)
{
	struct rq *rq = fresh_rq();
	alignas(64) static struct task_struct a, b;
	make_task(rq, &a, 0);
	make_task(rq, &b, 5);
	enqueue(rq, &a);
	enqueue(rq, &b);
	struct rq_flags rf = {};
	struct task_struct *curr = pick_next_task_fair(rq, rq->curr, &rf);
	ASSERT_NE(curr, nullptr);
	rq->curr = curr;
	for (int tick = 0; tick < 3000; tick++) {
		host_sched_clock_ns += 3333333;
		scheduler_tick();
		if (test_tsk_need_resched(curr)) {
			clear_tsk_need_resched(curr);
			rq->clock_update_flags = 0;
			update_rq_clock(rq);
			struct task_struct *next = pick_next_task_fair(rq, curr, &rf);
			rq->curr = next;
			curr = next;
		}
	}
	double total = (double)(a.se.sum_exec_runtime + b.se.sum_exec_runtime);
	EXPECT_NEAR(total, 3000.0 * 3333333, 3333333.0 * 2);
	EXPECT_NEAR(a.se.sum_exec_runtime / total, 1024.0 / (1024 + 335), 0.02);
	EXPECT_NEAR(b.se.sum_exec_runtime / total, 335.0 / (1024 + 335), 0.02);
	rq->curr = rq->idle;
}

} // namespace
