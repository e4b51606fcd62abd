// The deadline class's portable parts: the CPU heap (order of the slots as
// CPUs are set, updated and cleared, the free mask, what find answers), the
// bandwidth ratios, the parameter check with the period bounds as the
// sysctls set them, admission against the root domain of one and of four
// emulated CPUs (refusal over the limit even for idle tasks, parameter
// changes, leaving), the per-CPU reclaimable shares, the hot-plug check and
// the cpuset shrink test; then the server's rules on one queue driven by
// hand: a new instance on entry, a wake-up after the deadline, the
// revised wake-up of a constrained task, and replenishment of an overrun
// by whole periods.
// stand-ins: host_sched_clock host_slab
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "host_support.h"
#include <vemar/sched_attr.h>
#include <vemar/slab.h>
#include "../../kernel/sched/sched.h"

extern "C" void rcu_barrier(void);

namespace {

constexpr u64 US = 1000, MS = 1000 * US;

void cpus(unsigned int n)
{
	host_set_cpus_online(n);
	host_set_cpu(0);
	cpumask_clear(&__cpu_active_mask);
	for (unsigned c = 0; c < n; c++) {
		set_cpu_active(c, true);
		set_cpu_present(c, true);
	}
}

/* n CPUs booted with one partition of all of them, as at the end of the
 * first domain build. */
void boot(unsigned int n)
{
	cpus(n);
	host_sched_clock_ns = 1000000000ULL;
	sched_clock_init();
	for (unsigned c = 0; c < n; c++)
		memset((void *)cpu_rq(c), 0, sizeof(struct rq));
	set_sched_topology(default_topology);
	sched_init();
	partition_sched_domains(1, nullptr, nullptr);
	for (unsigned c = 0; c < n; c++)
		update_rq_clock(cpu_rq(c));
}

void teardown()
{
	partition_sched_domains(0, alloc_sched_domains(1), nullptr);
	rcu_barrier();
	sched_smp_initialized = false;
}

alignas(64) struct task_struct tasks[4];

struct task_struct *make_task(int i, unsigned cpu, std::initializer_list<unsigned> allowed)
{
	struct task_struct *p = &tasks[i];
	memset((void *)p, 0, sizeof(*p));
	p->pid = 300 + i;
	p->usage = 1;
	p->policy = SCHED_NORMAL;
	p->static_prio = p->prio = p->normal_prio = DEFAULT_PRIO;
	p->sched_class = &fair_sched_class;
	set_load_weight(p, false);
	raw_spin_lock_init(&p->pi_lock);
	for (unsigned c : allowed)
		cpumask_set_cpu(c, &p->cpus_mask);
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = (int)cpumask_weight(&p->cpus_mask);
	p->thread_info.cpu = cpu;
	p->se.cfs_rq = &cpu_rq(cpu)->cfs;
	RB_CLEAR_NODE(&p->se.run_node);
	INIT_LIST_HEAD(&p->se.group_node);
	RB_CLEAR_NODE(&p->dl.rb_node);
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
	init_dl_task_timer(&p->dl);
	init_dl_inactive_task_timer(&p->dl);
	__dl_clear_params(p);
	return p;
}

struct sched_attr dl_attr(u64 runtime, u64 deadline, u64 period, u64 flags = 0)
{
	struct sched_attr a = {};
	a.size = sizeof(a);
	a.sched_policy = SCHED_DEADLINE;
	a.sched_flags = flags;
	a.sched_runtime = runtime;
	a.sched_deadline = deadline;
	a.sched_period = period;
	return a;
}

/* A policy change of a task that is not queued, as __sched_setscheduler
 * runs it under the task's queue lock: admission, then the parameters and
 * the class hooks. */
int admit(struct task_struct *p, const struct sched_attr &a, int policy = SCHED_DEADLINE)
{
	struct rq *rq = task_rq(p);
	raw_spin_rq_lock(rq);
	int r = sched_dl_overflow(p, policy, &a);
	if (r == 0) {
		bool was = task_has_dl_policy(p);
		if (dl_policy(policy)) {
			p->policy = SCHED_DEADLINE;
			__setparam_dl(p, &a);
			p->prio = p->normal_prio = -1;
			p->sched_class = &dl_sched_class;
			if (!was)
				switched_to_dl(rq, p);
		} else if (was) {
			p->policy = SCHED_NORMAL;
			p->prio = p->normal_prio = DEFAULT_PRIO;
			p->sched_class = &fair_sched_class;
			switched_from_dl(rq, p);
		}
	}
	raw_spin_rq_unlock(rq);
	return r;
}

const u64 LIMIT = (950000ULL << 20) / 1000000ULL; /* 996147 */

} // namespace

TEST(sched_deadline, CpuHeapOrderAndFreeMask)
{
	cpus(4);
	struct cpudl cp;
	ASSERT_EQ(cpudl_init(&cp), 0);
	for (int c = 0; c < 4; c++) {
		EXPECT_EQ(cp.elements[c].idx, -1) << c;
		cpudl_set_freecpu(&cp, c);
	}
	cpudl_set(&cp, 0, 100);
	cpudl_set(&cp, 1, 300);
	cpudl_set(&cp, 2, 200);
	EXPECT_EQ(cp.size, 3);
	EXPECT_EQ(cp.elements[0].cpu, 1);
	EXPECT_EQ(cp.elements[0].dl, 300u);
	EXPECT_EQ(cp.elements[1].idx, 0);
	EXPECT_FALSE(cpumask_test_cpu(1, &cp.free_cpus));
	EXPECT_TRUE(cpumask_test_cpu(3, &cp.free_cpus));
	// Clearing the latest brings the next-latest to the top and frees it.
	cpudl_clear(&cp, 1);
	EXPECT_EQ(cp.size, 2);
	EXPECT_EQ(cp.elements[0].cpu, 2);
	EXPECT_EQ(cp.elements[1].idx, -1);
	EXPECT_TRUE(cpumask_test_cpu(1, &cp.free_cpus));
	// A later deadline sifts up, an earlier one down.
	cpudl_set(&cp, 0, 400);
	EXPECT_EQ(cp.elements[0].cpu, 0);
	EXPECT_EQ(cp.elements[2].idx, 1);
	cpudl_set(&cp, 0, 50);
	EXPECT_EQ(cp.elements[0].cpu, 2);
	EXPECT_EQ(cp.elements[0].idx, 1);
	// Deadlines compare by wrapping difference: just below 2^64 comes
	// before 5.
	cpudl_set(&cp, 3, ~0ULL - 10);
	cpudl_set(&cp, 1, 5);
	EXPECT_EQ(cp.elements[0].cpu, 2);
	EXPECT_EQ(cp.size, 4);
	cpudl_set(&cp, 2, ~0ULL - 20);
	EXPECT_EQ(cp.elements[0].cpu, 0);
	EXPECT_EQ(cp.elements[0].dl, 50u);
	for (int i = 0; i < cp.size; i++)
		EXPECT_EQ(cp.elements[cp.elements[i].cpu].idx, i) << i;
	cpudl_clear(&cp, 0);
	EXPECT_EQ(cp.elements[0].cpu, 1);
	cpudl_clear(&cp, 1);
	cpudl_clear(&cp, 3);
	// Clearing a CPU that is not in the heap changes nothing.
	cpumask_t before = cp.free_cpus;
	cpudl_clear_freecpu(&cp, 3);
	cpudl_clear(&cp, 3);
	EXPECT_FALSE(cpumask_test_cpu(3, &cp.free_cpus));
	EXPECT_EQ(cp.size, 1);
	cpumask_clear_cpu(3, &before);
	EXPECT_TRUE(cpumask_equal(&before, &cp.free_cpus));
	cpudl_cleanup(&cp);
}

TEST(sched_deadline, CpuHeapFind)
{
	cpus(4);
	struct cpudl cp;
	ASSERT_EQ(cpudl_init(&cp), 0);
	cpudl_set(&cp, 0, 1000);
	cpudl_set(&cp, 1, 2000);
	cpudl_set_freecpu(&cp, 3);
	struct task_struct *p = make_task(0, 0, { 0, 1, 2 });
	cpumask_t later;
	cpumask_clear(&later);
	// Only a CPU the task may use counts as free; else the latest wins
	// when the task's deadline is earlier.
	p->dl.deadline = 1500;
	EXPECT_EQ(cpudl_find(&cp, p, &later), 1);
	EXPECT_TRUE(cpumask_test_cpu(1, &later));
	EXPECT_EQ(cpumask_weight(&later), 1u);
	p->dl.deadline = 2500;
	cpumask_clear(&later);
	EXPECT_EQ(cpudl_find(&cp, p, &later), 0);
	EXPECT_EQ(cpudl_find(&cp, p, nullptr), 0);
	cpumask_set_cpu(3, &p->cpus_mask);
	EXPECT_EQ(cpudl_find(&cp, p, &later), 1);
	EXPECT_TRUE(cpumask_test_cpu(3, &later));
	// Without a mask the free CPUs are not asked.
	EXPECT_EQ(cpudl_find(&cp, p, nullptr), 0);
	cpumask_clear_cpu(1, &p->cpus_mask);
	cpumask_clear_cpu(3, &p->cpus_mask);
	p->dl.deadline = 10;
	EXPECT_EQ(cpudl_find(&cp, p, nullptr), 0);
	cpudl_cleanup(&cp);
}

TEST(sched_deadline, RatiosAndParameterBounds)
{
	EXPECT_EQ(to_ratio(1000000000ULL, 950000000ULL), LIMIT);
	EXPECT_EQ(to_ratio(10 * MS, 1 * MS), 104857ul);
	EXPECT_EQ(to_ratio(0, 1 * MS), 0ul);
	EXPECT_EQ(to_ratio(10 * MS, RUNTIME_INF), 1ul << 20);
	struct rq *rq = cpu_rq(0);
	init_dl_rq(&rq->dl);
	EXPECT_EQ(rq->dl.bw_ratio, 269u); // 1 / 0.95 with 8 fractional bits
	EXPECT_EQ(rq->dl.extra_bw, LIMIT);

	const struct {
		u64 runtime, deadline, period;
		bool ok;
	} rows[] = {
		{ 1023, 100 * US, 100 * US, false }, { 1024, 100 * US, 100 * US, true },
		{ 1 * MS, 10 * MS, 0, true },	      { 1 * MS, 20 * MS, 10 * MS, false },
		{ 1 * MS, 0, 10 * MS, false },	      { 11 * MS, 10 * MS, 0, false },
		{ 50 * US, 99 * US, 0, false },	      { 1 * MS, 10 * MS, 4194304 * US, true },
		{ 1 * MS, 10 * MS, 4194305 * US, false }, { 1 * MS, 1ULL << 63, 0, false },
	};
	for (const auto &r : rows) {
		struct sched_attr a = dl_attr(r.runtime, r.deadline, r.period);
		EXPECT_EQ(__checkparam_dl(&a), r.ok) << r.runtime << " " << r.deadline << " " << r.period;
	}
	// The governor's threads pass whatever they carry.
	struct sched_attr g = dl_attr(0, 0, 0, SCHED_FLAG_SUGOV);
	EXPECT_TRUE(__checkparam_dl(&g));
	// The sysctls move the bounds.
	sysctl_sched_dl_period_min = 1000;
	sysctl_sched_dl_period_max = 2000;
	struct sched_attr a = dl_attr(100 * US, 500 * US, 0);
	EXPECT_FALSE(__checkparam_dl(&a));
	a = dl_attr(100 * US, 1 * MS, 2 * MS);
	EXPECT_TRUE(__checkparam_dl(&a));
	a = dl_attr(100 * US, 1 * MS, 2001 * US);
	EXPECT_FALSE(__checkparam_dl(&a));
	sysctl_sched_dl_period_min = 100;
	sysctl_sched_dl_period_max = 1U << 22;
}

TEST(sched_deadline, AdmissionOnOneCpu)
{
	boot(1);
	struct dl_bw *b = &cpu_rq(0)->rd->dl_bw;
	EXPECT_EQ(b->bw, LIMIT);
	struct task_struct *p = make_task(0, 0, { 0 });
	struct task_struct *q = make_task(1, 0, { 0 });
	// Half a CPU each: the second overflows 0.95 although the first is
	// idle (admission counts reservations, not use).
	ASSERT_EQ(admit(p, dl_attr(5 * MS, 10 * MS, 10 * MS)), 0);
	EXPECT_EQ(b->total_bw, 1ull << 19);
	EXPECT_EQ(cpu_rq(0)->dl.extra_bw, LIMIT - (1ull << 19));
	EXPECT_EQ(admit(q, dl_attr(5 * MS, 10 * MS, 10 * MS)), -1);
	EXPECT_EQ(q->policy, (unsigned)SCHED_NORMAL);
	ASSERT_EQ(admit(q, dl_attr(4 * MS, 10 * MS, 10 * MS)), 0);
	EXPECT_EQ(b->total_bw, (1ull << 19) + to_ratio(10 * MS, 4 * MS));
	// A change is tested with the task's old bandwidth taken out.
	EXPECT_EQ(admit(p, dl_attr(55 * MS, 100 * MS, 100 * MS)), 0);
	EXPECT_EQ(admit(p, dl_attr(6 * MS, 10 * MS, 10 * MS)), -1);
	EXPECT_EQ(p->dl.dl_runtime, 55 * MS);
	// Same bandwidth, other parameters: nothing to test.
	EXPECT_EQ(admit(p, dl_attr(11 * MS, 20 * MS, 20 * MS)), 0);
	EXPECT_EQ(b->total_bw, to_ratio(20 * MS, 11 * MS) + to_ratio(10 * MS, 4 * MS));
	EXPECT_EQ(cpu_rq(0)->dl.this_bw, b->total_bw);
	// Leaving is always accepted; a blocked task past its 0-lag time
	// gives its claim back at once.
	struct sched_attr normal = {};
	EXPECT_EQ(admit(q, normal, SCHED_NORMAL), 0);
	EXPECT_EQ(b->total_bw, to_ratio(20 * MS, 11 * MS));
	EXPECT_EQ(cpu_rq(0)->dl.this_bw, b->total_bw);
	EXPECT_EQ(q->dl.dl_bw, 0u);
	// The last CPU cannot go while it holds admitted bandwidth.
	EXPECT_EQ(dl_cpu_busy(0, nullptr), 0);
	set_cpu_active(0, false);
	EXPECT_EQ(dl_cpu_busy(0, nullptr), -16);
	set_cpu_active(0, true);
	teardown();
}

TEST(sched_deadline, AdmissionOnFourCpus)
{
	boot(4);
	struct root_domain *rd = cpu_rq(0)->rd;
	ASSERT_NE(rd, &def_root_domain);
	struct task_struct *t[4];
	// Full-CPU tasks: three fit in 4 x 0.95, the fourth does not.
	for (int i = 0; i < 4; i++) {
		t[i] = make_task(i, (unsigned)i, { 0, 1, 2, 3 });
		EXPECT_EQ(admit(t[i], dl_attr(10 * MS, 10 * MS, 10 * MS)), i < 3 ? 0 : -1) << i;
	}
	EXPECT_EQ(rd->dl_bw.total_bw, 3ull << 20);
	// Each active CPU gave up a quarter of each admitted bandwidth.
	for (unsigned c = 0; c < 4; c++)
		EXPECT_EQ(cpu_rq(c)->dl.extra_bw, LIMIT - 3 * ((1ull << 20) / 4)) << c;
	// With CPU 3 gone, three CPUs cannot hold three full tasks.
	set_cpu_active(3, false);
	EXPECT_EQ(dl_cpu_busy(3, nullptr), -16);
	set_cpu_active(3, true);
	EXPECT_EQ(dl_cpu_busy(3, nullptr), 0);
	// Reserving on a CPU for a task that moves there.
	struct task_struct *small = make_task(3, 0, { 0, 1, 2, 3 });
	small->dl.dl_bw = to_ratio(10 * MS, 5 * MS);
	EXPECT_EQ(dl_cpu_busy(1, small), 0);
	EXPECT_EQ(rd->dl_bw.total_bw, (3ull << 20) + (1ull << 19));
	small->dl.dl_bw = 1ull << 20;
	EXPECT_EQ(dl_cpu_busy(1, small), -16);
	// The cpuset shrink test: 3.5 CPUs' worth needs four.
	cpumask_t trial;
	cpumask_clear(&trial);
	for (unsigned c = 0; c < 3; c++)
		cpumask_set_cpu(c, &trial);
	EXPECT_FALSE(dl_cpuset_cpumask_can_shrink(&rd->span, &trial));
	cpumask_set_cpu(3, &trial);
	EXPECT_TRUE(dl_cpuset_cpumask_can_shrink(&rd->span, &trial));
	// Entering the policy needs every CPU of the domain allowed.
	struct task_struct *pinned = make_task(3, 0, { 0 });
	EXPECT_FALSE(dl_task_fits_root_domain(pinned, pinned->cpus_ptr));
	EXPECT_TRUE(dl_task_fits_root_domain(t[0], t[0]->cpus_ptr));
	teardown();
}

namespace {

/* A deadline task entering the class while queued on CPU 0, as
 * __sched_setscheduler does it (dequeued, changed, queued again). */
struct task_struct *enter(int i, u64 runtime, u64 deadline, u64 period)
{
	struct task_struct *p = make_task(i, 0, { 0 });
	struct sched_attr a = dl_attr(runtime, deadline, period);
	struct rq *rq = cpu_rq(0);
	raw_spin_rq_lock(rq);
	EXPECT_EQ(sched_dl_overflow(p, SCHED_DEADLINE, &a), 0);
	p->policy = SCHED_DEADLINE;
	__setparam_dl(p, &a);
	p->normal_prio = p->prio = -1;
	p->sched_class = &dl_sched_class;
	activate_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_NOCLOCK);
	raw_spin_rq_unlock(rq);
	return p;
}

void advance(u64 ns)
{
	host_sched_clock_ns += ns;
	struct rq *rq = cpu_rq(0);
	raw_spin_rq_lock(rq);
	update_rq_clock(rq);
	raw_spin_rq_unlock(rq);
}

/* The task blocks past its 0-lag time (a budget of two periods' worth
 * makes it so), so that no inactive timer is needed here. */
void sleep_task(struct task_struct *p)
{
	struct rq *rq = cpu_rq(0);
	p->dl.runtime = 2 * (s64)p->dl.dl_runtime;
	raw_spin_rq_lock(rq);
	deactivate_task(rq, p, DEQUEUE_SLEEP | DEQUEUE_NOCLOCK);
	raw_spin_rq_unlock(rq);
}

void wake(struct task_struct *p, int flags = ENQUEUE_WAKEUP)
{
	struct rq *rq = cpu_rq(0);
	raw_spin_rq_lock(rq);
	activate_task(rq, p, flags | ENQUEUE_NOCLOCK);
	raw_spin_rq_unlock(rq);
}

} // namespace

TEST(sched_deadline, ServerRulesOnOneQueue)
{
	boot(1);
	struct rq *rq = cpu_rq(0);
	struct task_struct *p = enter(0, 2 * MS, 10 * MS, 10 * MS);
	u64 t0 = rq_clock(rq);
	// A new instance: full runtime, deadline D from now.
	EXPECT_EQ(p->dl.runtime, (s64)(2 * MS));
	EXPECT_EQ(p->dl.deadline, t0 + 10 * MS);
	EXPECT_EQ(rq->dl.dl_nr_running, 1u);
	EXPECT_EQ(rq->dl.earliest_dl.curr, t0 + 10 * MS);
	EXPECT_EQ(rq->dl.this_bw, p->dl.dl_bw);
	EXPECT_EQ(rq->dl.running_bw, p->dl.dl_bw);
	EXPECT_EQ(rq->rd->cpudl.elements[0].dl, t0 + 10 * MS);
	// An earlier deadline goes first in the tree and the heap.
	struct task_struct *q = enter(1, 1 * MS, 5 * MS, 5 * MS);
	EXPECT_EQ(pick_task_dl(rq), q);
	EXPECT_EQ(rq->dl.earliest_dl.curr, t0 + 5 * MS);
	sleep_task(q);
	EXPECT_EQ(pick_task_dl(rq), p);
	EXPECT_EQ(rq->dl.earliest_dl.curr, t0 + 10 * MS);

	// Woken long after its deadline: a fresh instance.
	sleep_task(p);
	EXPECT_EQ(rq->dl.dl_nr_running, 0u);
	EXPECT_EQ(rq->dl.earliest_dl.curr, 0u);
	EXPECT_EQ(rq->rd->cpudl.size, 0);
	advance(50 * MS);
	p->dl.runtime = 1 * MS;
	wake(p);
	EXPECT_EQ(p->dl.deadline, rq_clock(rq) + 10 * MS);
	EXPECT_EQ(p->dl.runtime, (s64)(2 * MS));
	// Woken early with a budget that fits the time left: kept.
	sleep_task(p);
	advance(5 * MS);
	p->dl.runtime = 800 * US;
	u64 dl = p->dl.deadline;
	wake(p);
	EXPECT_EQ(p->dl.deadline, dl);
	EXPECT_EQ(p->dl.runtime, (s64)(800 * US));
	EXPECT_EQ(rq->dl.running_bw, p->dl.dl_bw);
	// With more budget than the time left allows at its bandwidth: new.
	sleep_task(p);
	advance(4 * MS);
	p->dl.runtime = 1 * MS;
	wake(p);
	EXPECT_EQ(p->dl.deadline, rq_clock(rq) + 10 * MS);

	// An overrun of more than one period's runtime: whole periods are
	// added until the runtime is positive.
	raw_spin_rq_lock(rq);
	deactivate_task(rq, p, DEQUEUE_SAVE | DEQUEUE_NOCLOCK);
	dl = p->dl.deadline;
	p->dl.runtime = -(s64)(5 * MS);
	p->dl.dl_throttled = 1;
	activate_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_REPLENISH | ENQUEUE_NOCLOCK);
	raw_spin_rq_unlock(rq);
	EXPECT_EQ(p->dl.runtime, (s64)(1 * MS));
	EXPECT_EQ(p->dl.deadline, dl + 3 * 10 * MS);
	EXPECT_FALSE(p->dl.dl_throttled);
	EXPECT_EQ(rq->dl.running_bw, p->dl.dl_bw);
	teardown();
}

TEST(sched_deadline, ConstrainedWakeUpIsRevised)
{
	boot(1);
	struct rq *rq = cpu_rq(0);
	// D = 4 ms < P = 10 ms, density 1/4.
	struct task_struct *p = enter(0, 1 * MS, 4 * MS, 10 * MS);
	sleep_task(p);
	advance(2 * MS);
	p->dl.runtime = 1 * MS;
	u64 dl = p->dl.deadline;
	wake(p);
	// 2 ms before its deadline it may use only 2 ms x 1/4.
	EXPECT_EQ(p->dl.deadline, dl);
	EXPECT_NEAR((double)p->dl.runtime, 0.5 * MS, 1000.0);
	EXPECT_EQ(rq->dl.dl_nr_running, 1u);
	teardown();
}
