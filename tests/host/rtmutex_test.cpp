// Priority inheritance on one emulated CPU.  Tasks other than the running
// one are blocked on rt-mutexes through the proxy operations (which queue
// a given task without sleeping), so chains of owners can be built by hand:
// the owner's boost for fair and real-time waiters, its deboost at unlock
// and on waiter removal, the propagation along a chain, and the walk's
// depth limit with its one-time message.
// stand-ins: host_sched_clock
#include <gtest/gtest.h>
#include <cstring>
#include "host_support.h"
#include <string>
#include <vemar/rtmutex.h>
#include <vemar/console.h>
#include "../../kernel/sched/sched.h"

namespace {

alignas(64) struct task_struct tasks[6];
struct task_struct *running = &tasks[0];

} // namespace

extern "C" struct task_struct *get_current(void)
{
	return running;
}

namespace {

/* The console output, for the walk's message. */
std::string printed;
void capture_write(struct console *, const char *s, unsigned int n)
{
	printed.append(s, n);
}
struct console capture = {
	.name = "cap",
	.write = capture_write,
	.index = 0,
};

struct task_struct &A = tasks[1], &B = tasks[2], &C = tasks[3], &D = tasks[4], &E = tasks[5];

void fresh()
{
	host_set_cpus_online(1);
	host_set_cpu(0);
	host_sched_clock_ns = 1000000000ULL;
	sched_clock_init();
	memset((void *)cpu_rq(0), 0, sizeof(struct rq));
	sched_init();
	update_rq_clock(cpu_rq(0));
	for (int i = 0; i < 6; i++) {
		struct task_struct *p = &tasks[i];
		memset((void *)p, 0, sizeof(*p));
		p->pid = 100 + i;
		snprintf(p->comm, sizeof(p->comm), "task%d", i);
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
		/* No reschedule pending (the inverted bit of the preemption word). */
		p->thread_info.preempt_count = 1ULL << 32;
	}
	running = &tasks[0];
	max_lock_depth = 1024;
}

/* prio 0..99 makes p real-time at that priority; 120 leaves it fair. */
void set_prio(struct task_struct *p, int prio)
{
	if (prio < MAX_RT_PRIO)
		ASSERT_EQ(sched_setscheduler_nocheck(p, SCHED_FIFO, MAX_RT_PRIO - 1 - prio), 0);
	ASSERT_EQ(p->prio, prio);
}

int block(struct rt_mutex_base *lock, struct rt_waiter *w, struct task_struct *p)
{
	rt_mutex_init_waiter(w);
	return rt_mutex_start_proxy_lock(lock, w, p);
}

TEST(rtmutex, FastPathsOwnerWord)
{
	fresh();
	DEFINE_RT_MUTEX(m);
	EXPECT_EQ(rt_mutex_trylock(&m), 1);
	EXPECT_EQ(m.rtmutex.owner, (unsigned long)running);
	EXPECT_EQ(rt_mutex_trylock(&m), 0);
	rt_mutex_unlock(&m);
	EXPECT_EQ(m.rtmutex.owner, 0UL);
	rt_mutex_lock(&m);
	EXPECT_TRUE(rt_mutex_base_is_locked(&m.rtmutex));
	rt_mutex_unlock(&m);
	EXPECT_EQ(m.rtmutex.owner, 0UL);
}

// The running task owns the lock; one waiter of the given priority blocks.
// The owner runs at min(own, waiter's real-time priority) until it unlocks;
// the unlock deboosts it and leaves the lock ownerless for the waiter.
TEST(rtmutex, OwnerBoostedByWaiterUntilUnlock)
{
	const struct {
		int owner_prio, waiter_prio, boosted;
	} rows[] = {
		{ 120, 120, 120 }, // fair waiters never boost
		{ 120, 10, 10 },
		{ 50, 10, 10 },
		{ 10, 50, 10 }, // a less important waiter changes nothing
	};
	for (const auto &r : rows) {
		fresh();
		set_prio(running, r.owner_prio);
		set_prio(&A, r.waiter_prio);
		DEFINE_RT_MUTEX(m);
		rt_mutex_lock(&m);
		struct rt_waiter w;
		EXPECT_EQ(block(&m.rtmutex, &w, &A), 0);
		EXPECT_EQ(A.blocked_on_waiter, &w);
		EXPECT_EQ(running->prio, r.boosted) << r.owner_prio << " " << r.waiter_prio;
		EXPECT_EQ(running->pi_top_task, &A);
		EXPECT_EQ(m.rtmutex.owner, (unsigned long)running | RTM_WAITERS_BIT);

		rt_mutex_unlock(&m);
		EXPECT_EQ(running->prio, r.owner_prio);
		EXPECT_EQ(m.rtmutex.owner, RTM_WAITERS_BIT);
		// A newcomer of the owner's priority cannot steal it from A.
		if (r.owner_prio >= r.waiter_prio)
			EXPECT_EQ(rt_mutex_trylock(&m), 0);

		// A runs and takes the lock it was left.
		running = &A;
		EXPECT_EQ(rt_mutex_wait_proxy_lock(&m.rtmutex, nullptr, &w), 0);
		EXPECT_EQ(rt_mutex_owner(&m.rtmutex), &A);
		EXPECT_EQ(A.blocked_on_waiter, nullptr);
		rt_mutex_unlock(&m);
		EXPECT_EQ(m.rtmutex.owner, 0UL);
	}
}

// B owns L1 and waits for L2, owned by C.  A real-time A blocking on L1
// raises B directly and C through the walk; a more important D raises
// both further; D leaving drops them back to A's priority.
TEST(rtmutex, BoostFollowsTheChain)
{
	fresh();
	set_prio(&A, 10);
	set_prio(&D, 5);
	struct rt_mutex_base l1, l2;
	rt_mutex_init_proxy_locked(&l1, &B);
	rt_mutex_init_proxy_locked(&l2, &C);
	struct rt_waiter wb, wa, wd;
	EXPECT_EQ(block(&l2, &wb, &B), 0);
	EXPECT_EQ(B.prio, 120);
	EXPECT_EQ(C.prio, 120);

	EXPECT_EQ(block(&l1, &wa, &A), 0);
	EXPECT_EQ(B.prio, 10);
	EXPECT_EQ(C.prio, 10);
	EXPECT_EQ(B.sched_class, &rt_sched_class);
	EXPECT_EQ(wb.prio, 10);

	EXPECT_EQ(block(&l1, &wd, &D), 0);
	EXPECT_EQ(B.prio, 5);
	EXPECT_EQ(C.prio, 5);

	running = &D;
	EXPECT_TRUE(rt_mutex_cleanup_proxy_lock(&l1, &wd));
	EXPECT_EQ(B.prio, 10);
	EXPECT_EQ(C.prio, 10);

	running = &A;
	EXPECT_TRUE(rt_mutex_cleanup_proxy_lock(&l1, &wa));
	EXPECT_EQ(B.prio, 120);
	EXPECT_EQ(C.prio, 120);
	EXPECT_EQ(B.sched_class, &fair_sched_class);
	// B still waits for L2: it stays C's (equal) donor.
	EXPECT_EQ(C.pi_top_task, &B);
	EXPECT_EQ(B.pi_top_task, nullptr);
}

// Waiters are served by priority; fair ones in arrival order.
TEST(rtmutex, TopWaiterByPriorityThenArrival)
{
	fresh();
	set_prio(&C, 30);
	struct rt_mutex_base l;
	rt_mutex_init_proxy_locked(&l, &E);
	struct rt_waiter wa, wb, wc;
	EXPECT_EQ(block(&l, &wa, &A), 0);
	EXPECT_EQ(block(&l, &wb, &B), 0);
	EXPECT_EQ(E.pi_top_task, &A);
	EXPECT_EQ(block(&l, &wc, &C), 0);
	EXPECT_EQ(E.pi_top_task, &C);
	EXPECT_EQ(E.prio, 30);

	// E releases: C is woken to take it; then A, then B.
	running = &E;
	rt_mutex_futex_unlock(&l);
	EXPECT_EQ(E.prio, 120);
	running = &C;
	EXPECT_EQ(rt_mutex_wait_proxy_lock(&l, nullptr, &wc), 0);
	EXPECT_EQ(rt_mutex_owner(&l), &C);
	running = &B;
	EXPECT_EQ(rt_mutex_futex_trylock(&l), 0);
	running = &C;
	rt_mutex_futex_unlock(&l);
	EXPECT_EQ(l.owner, RTM_WAITERS_BIT);
	// A and B are equal: B may not pass A, not even with its waiter.
	running = &B;
	EXPECT_EQ(rt_mutex_futex_trylock(&l), 0);
	running = &A;
	EXPECT_EQ(rt_mutex_wait_proxy_lock(&l, nullptr, &wa), 0);
	EXPECT_EQ(rt_mutex_owner(&l), &A);
	// The remaining waiter becomes the new owner's donor.
	EXPECT_EQ(rb_first_cached(&A.pi_donors), &wb.pi_tree);
	running = &B;
	EXPECT_TRUE(rt_mutex_cleanup_proxy_lock(&l, &wb));
	EXPECT_EQ(l.owner, (unsigned long)&A);
}

// A chain longer than max_lock_depth: the walk stops with -35 and says so
// once for the limit value; the waiter is removed and nobody stays boosted.
TEST(rtmutex, WalkDepthLimit)
{
	fresh();
	set_prio(&A, 10);
	struct rt_mutex_base l1, l2, l3;
	rt_mutex_init_proxy_locked(&l1, &B);
	rt_mutex_init_proxy_locked(&l2, &C);
	rt_mutex_init_proxy_locked(&l3, &E);
	struct rt_waiter wb, wc, wa;
	EXPECT_EQ(block(&l2, &wb, &B), 0);
	EXPECT_EQ(block(&l3, &wc, &C), 0);
	max_lock_depth = 1;
	register_console(&capture);
	printed.clear();
	EXPECT_EQ(block(&l1, &wa, &A), -35);
	EXPECT_EQ(A.blocked_on_waiter, nullptr);
	EXPECT_EQ(B.prio, 120);
	EXPECT_EQ(C.prio, 120);
	EXPECT_EQ(E.prio, 120);
	const std::string msg = "Maximum lock depth 1 reached task: task1 (101)\n";
	EXPECT_NE(printed.find(msg), std::string::npos) << printed;

	// The same limit again: no second message.
	printed.clear();
	EXPECT_EQ(block(&l1, &wa, &A), -35);
	EXPECT_EQ(printed.find("Maximum lock depth"), std::string::npos) << printed;
	unregister_console(&capture);
	max_lock_depth = 1024;
}

// Blocking on a lock whose owner waits, through the chain, for a lock the
// blocking task owns is a deadlock the full walk reports.
TEST(rtmutex, DeadlockDetected)
{
	fresh();
	struct rt_mutex_base l1, l2;
	rt_mutex_init_proxy_locked(&l1, &A);
	rt_mutex_init_proxy_locked(&l2, &B);
	struct rt_waiter wa, wb;
	EXPECT_EQ(block(&l2, &wa, &A), 0); // A waits for B
	EXPECT_EQ(block(&l1, &wb, &B), -35); // B would wait for A
	EXPECT_EQ(B.blocked_on_waiter, nullptr);
	// And on one's own lock.
	struct rt_waiter wself;
	EXPECT_EQ(block(&l2, &wself, &B), -35);
}

} // namespace
