// Policies and priorities: the rules of the attribute record alone (known
// policies, each policy's priority range, flags, the deadline parameters'
// sanity, the record sizes the calls accept, the affinity length), then
// policy changes of queued tasks on one emulated CPU: a lowered real-time
// task goes to the head of its new list and a raised one to the tail, an
// unchanged policy leaves the task where it is, and a nice value set while
// real-time waits for the return to the fair policy.
// stand-ins: host_sched_clock
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "host_support.h"
#include <vemar/sched_attr.h>
#include "../../kernel/sched/sched.h"

namespace {

TEST(sched_policy, PriorityRanges)
{
	const struct {
		long policy;
		int max, min;
	} rows[] = {
		{ SCHED_NORMAL, 0, 0 },	 { SCHED_FIFO, 99, 1 }, { SCHED_RR, 99, 1 },  { SCHED_BATCH, 0, 0 },
		{ 4, -22, -22 },	 { SCHED_IDLE, 0, 0 },	{ SCHED_DEADLINE, 0, 0 }, { 7, -22, -22 },
		{ -1, -22, -22 },	 { 0x40000001, -22, -22 },
	};
	for (const auto &r : rows) {
		EXPECT_EQ(sched_priority_max(r.policy), r.max) << r.policy;
		EXPECT_EQ(sched_priority_min(r.policy), r.min) << r.policy;
		EXPECT_EQ(sched_policy_valid(r.policy), r.max >= 0) << r.policy;
	}
}

struct sched_attr make(u64 flags, u32 prio, u64 runtime = 0, u64 deadline = 0, u64 period = 0)
{
	struct sched_attr a = {};
	a.size = sizeof(a);
	a.sched_flags = flags;
	a.sched_priority = prio;
	a.sched_runtime = runtime;
	a.sched_deadline = deadline;
	a.sched_period = period;
	return a;
}

TEST(sched_policy, ParameterChecks)
{
	constexpr u64 MS = 1000000;
	const struct {
		long policy;
		struct sched_attr attr;
		int expected;
	} rows[] = {
		{ SCHED_NORMAL, make(0, 0), 0 },
		{ SCHED_NORMAL, make(0, 10), -22 },	   // priority for a fair policy
		{ SCHED_BATCH, make(0, 1), -22 },
		{ SCHED_IDLE, make(0, 0), 0 },
		{ SCHED_FIFO, make(0, 0), -22 },	   // real-time needs 1..99
		{ SCHED_FIFO, make(0, 1), 0 },
		{ SCHED_RR, make(0, 99), 0 },
		{ SCHED_RR, make(0, 100), -22 },
		{ SCHED_FIFO, make(0, 0xffffffffu), -22 },
		{ 4, make(0, 0), -22 },
		{ 7, make(0, 0), -22 },
		{ SCHED_NORMAL, make(SCHED_FLAG_ALL, 0), 0 }, // flags known here, refused later
		{ SCHED_NORMAL, make(0x80, 0), -22 },
		{ SCHED_NORMAL, make(SCHED_FLAG_SUGOV, 0), 0 },
		{ SCHED_NORMAL, make(1ULL << 40, 0), -22 },
		{ SCHED_DEADLINE, make(0, 0, 1 * MS, 10 * MS, 10 * MS), 0 },
		{ SCHED_DEADLINE, make(0, 0, 1 * MS, 10 * MS, 0), 0 },	    // period = deadline
		{ SCHED_DEADLINE, make(0, 0, 1 * MS, 10 * MS, 20 * MS), 0 },
		{ SCHED_DEADLINE, make(0, 1, 1 * MS, 10 * MS, 10 * MS), -22 }, // no priority
		{ SCHED_DEADLINE, make(0, 0, 0, 10 * MS, 10 * MS), -22 },    // no runtime
		{ SCHED_DEADLINE, make(0, 0, 1023, 10 * MS, 10 * MS), -22 }, // below 1024 ns
		{ SCHED_DEADLINE, make(0, 0, 1024, 200000, 200000), 0 },
		{ SCHED_DEADLINE, make(0, 0, 1 * MS, 0, 10 * MS), -22 },     // no deadline
		{ SCHED_DEADLINE, make(0, 0, 11 * MS, 10 * MS, 10 * MS), -22 }, // runtime above deadline
		{ SCHED_DEADLINE, make(0, 0, 1 * MS, 20 * MS, 10 * MS), -22 },  // deadline above period
		{ SCHED_DEADLINE, make(0, 0, 10000, 99999, 99999), -22 },	 // period below 100 us
		{ SCHED_DEADLINE, make(0, 0, 10000, 100000, 100000), 0 },	 // bounds inclusive
		{ SCHED_DEADLINE, make(0, 0, 1 * MS, 10 * MS, 4194304000ULL), 0 },
		{ SCHED_DEADLINE, make(0, 0, 1 * MS, 10 * MS, 4194304001ULL), -22 },
		{ SCHED_DEADLINE, make(0, 0, 1 * MS, 10 * MS, 1ULL << 63), -22 },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
		EXPECT_EQ(sched_attr_params_error(&rows[i].attr, rows[i].policy), rows[i].expected) << "row " << i;
}

TEST(sched_policy, RecordSizes)
{
	const struct {
		u32 size;
		long setattr;
		bool getattr;
	} rows[] = {
		{ 0, 48, false }, { 8, -7, false },   { 40, -7, false },  { 47, -7, false },	{ 48, 48, true },
		{ 56, 56, true }, { 64, 64, true },   { 4096, 4096, true }, { 4097, -7, false }, { 0xffffffffu, -7, false },
	};
	for (const auto &r : rows) {
		EXPECT_EQ(sched_attr_size(r.size), r.setattr) << r.size;
		EXPECT_EQ(sched_getattr_size_ok(r.size), r.getattr) << r.size;
	}
}

TEST(sched_policy, AffinityLengths)
{
	const struct {
		unsigned long len;
		unsigned int ids;
		bool ok;
	} rows[] = {
		{ 8, 1, true },	   { 8, 64, true },	{ 8, 65, false }, { 16, 65, true }, { 4, 1, false },
		{ 12, 1, false },  { 0, 1, false },	{ 32, 256, true }, { 128, 256, true }, { 24, 256, false },
	};
	for (const auto &r : rows)
		EXPECT_EQ(sched_getaffinity_len_ok(r.len, r.ids), r.ok) << r.len << " " << r.ids;
}

alignas(64) struct task_struct tasks[5];
struct task_struct *running = &tasks[0];

} // namespace

extern "C" struct task_struct *get_current(void)
{
	return running;
}

namespace {

void fresh()
{
	host_set_cpus_online(1);
	host_set_cpu(0);
	host_sched_clock_ns = 1000000000ULL;
	sched_clock_init();
	memset((void *)cpu_rq(0), 0, sizeof(struct rq));
	sched_init();
	update_rq_clock(cpu_rq(0));
	for (int i = 0; i < 5; i++) {
		struct task_struct *p = &tasks[i];
		memset((void *)p, 0, sizeof(*p));
		p->pid = 200 + i;
		p->policy = SCHED_NORMAL;
		p->static_prio = p->prio = p->normal_prio = DEFAULT_PRIO;
		p->sched_class = &fair_sched_class;
		set_load_weight(p, false);
		raw_spin_lock_init(&p->pi_lock);
		cpumask_set_cpu(0, &p->cpus_mask);
		p->cpus_ptr = &p->cpus_mask;
		p->nr_cpus_allowed = 1;
		p->usage = 10;
		p->se.cfs_rq = &cpu_rq(0)->cfs;
		RB_CLEAR_NODE(&p->se.run_node);
		INIT_LIST_HEAD(&p->se.group_node);
		INIT_LIST_HEAD(&p->rt.run_list);
		init_entity_runnable_average(&p->se);
		p->thread_info.preempt_count = 1ULL << 32;
	}
	running = &tasks[0];
}

void queue(struct task_struct *p)
{
	struct rq *rq = cpu_rq(0);
	raw_spin_rq_lock(rq);
	activate_task(rq, p, 0);
	raw_spin_rq_unlock(rq);
}

/* The pids on the real-time list of a priority, in order. */
std::vector<int> rt_list(int prio)
{
	std::vector<int> pids;
	struct list_head *head = &cpu_rq(0)->rt.active.queue[prio];
	for (struct list_head *n = head->next; n != head; n = n->next)
		pids.push_back(container_of(n, struct task_struct, rt.run_list)->pid);
	return pids;
}

TEST(sched_policy, LoweredGoesToHeadRaisedToTail)
{
	fresh();
	struct task_struct *a = &tasks[1], *b = &tasks[2], *x = &tasks[3], *y = &tasks[4];
	for (struct task_struct *p : { a, b, x, y })
		queue(p);
	ASSERT_EQ(sched_setscheduler_nocheck(a, SCHED_FIFO, 50), 0);
	ASSERT_EQ(sched_setscheduler_nocheck(b, SCHED_FIFO, 50), 0);
	ASSERT_EQ(sched_setscheduler_nocheck(x, SCHED_FIFO, 40), 0);
	ASSERT_EQ(sched_setscheduler_nocheck(y, SCHED_FIFO, 40), 0);
	EXPECT_EQ(rt_list(49), (std::vector<int>{ 201, 202 }));
	EXPECT_EQ(rt_list(59), (std::vector<int>{ 203, 204 }));
	EXPECT_EQ(cpu_rq(0)->rt.rt_nr_running, 4u);

	// a from 50 down to 40: the head of the 40 list.
	ASSERT_EQ(sched_setscheduler_nocheck(a, SCHED_FIFO, 40), 0);
	EXPECT_EQ(a->prio, 59);
	EXPECT_EQ(rt_list(49), (std::vector<int>{ 202 }));
	EXPECT_EQ(rt_list(59), (std::vector<int>{ 201, 203, 204 }));
	// y from 40 up to 50: the tail of the 50 list.
	ASSERT_EQ(sched_setscheduler_nocheck(y, SCHED_FIFO, 50), 0);
	EXPECT_EQ(rt_list(49), (std::vector<int>{ 202, 204 }));
	EXPECT_EQ(rt_list(59), (std::vector<int>{ 201, 203 }));
	// The same policy and priority again: nothing moves.
	ASSERT_EQ(sched_setscheduler_nocheck(b, SCHED_FIFO, 50), 0);
	EXPECT_EQ(rt_list(49), (std::vector<int>{ 202, 204 }));
	// Back to the fair class: off the real-time lists.
	ASSERT_EQ(sched_setscheduler_nocheck(a, SCHED_NORMAL, 0), 0);
	EXPECT_EQ(a->sched_class, &fair_sched_class);
	EXPECT_EQ(a->prio, DEFAULT_PRIO);
	EXPECT_EQ(rt_list(59), (std::vector<int>{ 203 }));
	EXPECT_EQ(cpu_rq(0)->rt.rt_nr_running, 3u);
	EXPECT_EQ(cpu_rq(0)->nr_running, 4u);
}

TEST(sched_policy, NiceOfRealTimeTaskWaitsForFairPolicy)
{
	fresh();
	struct task_struct *p = &tasks[1];
	queue(p);
	ASSERT_EQ(sched_setscheduler_nocheck(p, SCHED_FIFO, 10), 0);
	set_user_nice(p, 5);
	EXPECT_EQ(p->prio, 89);
	EXPECT_EQ(p->static_prio, 125);
	ASSERT_EQ(sched_setscheduler_nocheck(p, SCHED_NORMAL, 0), 0);
	EXPECT_EQ(p->prio, 125);
	EXPECT_EQ(p->se.load.weight, scale_load(335UL));
	// Reset-on-fork rides in the policy word of the old calls.
	ASSERT_EQ(sched_setscheduler_nocheck(p, SCHED_BATCH | SCHED_RESET_ON_FORK, 0), 0);
	EXPECT_EQ(p->policy, (unsigned)SCHED_BATCH);
	EXPECT_TRUE(p->sched_reset_on_fork);
}

TEST(sched_policy, KernelChangesRefused)
{
	fresh();
	struct task_struct *p = &tasks[1];
	queue(p);
	EXPECT_EQ(sched_setscheduler_nocheck(p, SCHED_FIFO, 0), -22);
	EXPECT_EQ(sched_setscheduler_nocheck(p, 4, 0), -22);
	EXPECT_EQ(sched_setscheduler_nocheck(p, SCHED_NORMAL, 3), -22);
	struct sched_attr attr = make(0, 0, 10000000, 10000000, 10000000);
	attr.sched_policy = SCHED_DEADLINE;
	// A whole CPU: more than the deadline bandwidth of the machine.
	EXPECT_EQ(sched_setattr_nocheck(p, &attr), -16);
	attr = make(SCHED_FLAG_UTIL_CLAMP_MIN, 0);
	EXPECT_EQ(sched_setattr_nocheck(p, &attr), -95);
	EXPECT_EQ(p->policy, (unsigned)SCHED_NORMAL);
	EXPECT_EQ(p->prio, DEFAULT_PRIO);
	// The CPU's stopper keeps its class.
	cpu_rq(0)->stop = p;
	EXPECT_EQ(sched_setscheduler_nocheck(p, SCHED_FIFO, 1), -22);
	cpu_rq(0)->stop = nullptr;
	sched_set_fifo(p);
	EXPECT_EQ(p->prio, MAX_RT_PRIO - 1 - 50);
	sched_set_fifo_low(p);
	EXPECT_EQ(p->prio, MAX_RT_PRIO - 2);
	sched_set_normal(p, -3);
	EXPECT_EQ(p->prio, NICE_TO_PRIO(-3));
}

} // namespace
