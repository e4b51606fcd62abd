// Wound/wait mutexes: the outcomes that are settled before anyone sleeps.
// A context taking a mutex it holds gets -114; a holder settles with the
// first queued context (wound-wait: an older waiter holding mutexes wounds
// it; wait-die: a younger waiter holding mutexes is woken to back off); a
// wounded context, or a wait-die context younger than the holder or
// arriving behind an older waiter, gets -35 unqueued.  Other tasks are
// records on one emulated CPU; a woken one is queued there.
// stand-ins: host_sched_clock
#include <gtest/gtest.h>
#include <cstring>
#include "host_support.h"
#include <vemar/ww_mutex.h>
#include "../../kernel/sched/sched.h"

namespace {

alignas(64) struct task_struct other_a, other_b;

void fresh()
{
	host_set_cpus_online(1);
	host_set_cpu(0);
	host_sched_clock_ns = 1000000000ULL;
	sched_clock_init();
	memset((void *)cpu_rq(0), 0, sizeof(struct rq));
	sched_init();
	update_rq_clock(cpu_rq(0));
	for (struct task_struct *p : { &other_a, &other_b }) {
		memset((void *)p, 0, sizeof(*p));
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
		init_entity_runnable_average(&p->se);
		p->__state = TASK_UNINTERRUPTIBLE;
	}
}

unsigned long owner(struct ww_mutex *m)
{
	return (unsigned long)atomic_long_read(&m->base.owner);
}

struct acquire_context make_ctx(unsigned long stamp, u32 acquired, bool wait_die)
{
	return { current, stamp, acquired, 0, (u16)wait_die };
}

TEST(ww_mutex, TakeTwiceWithOneContext)
{
	fresh();
	DEFINE_WD_CLASS(cls);
	struct ww_mutex m;
	ww_mutex_init(&m, &cls);
	struct acquire_context ctx;
	ww_acquire_init(&ctx, &cls);
	EXPECT_EQ(ctx.stamp, 1UL);
	EXPECT_EQ(ctx.wait_die, 1);
	EXPECT_EQ(ww_mutex_lock(&m, &ctx), 0);
	EXPECT_EQ(ctx.acquired, 1U);
	EXPECT_EQ(m.ctx, &ctx);
	EXPECT_EQ(ww_mutex_lock(&m, &ctx), -114);
	EXPECT_EQ(ww_mutex_lock_interruptible(&m, &ctx), -114);
	EXPECT_EQ(ctx.acquired, 1U);
	ww_mutex_unlock(&m);
	EXPECT_EQ(ctx.acquired, 0U);
	EXPECT_EQ(m.ctx, nullptr);
	EXPECT_EQ(owner(&m), 0UL);
	// Without a context it is a plain mutex.
	EXPECT_EQ(ww_mutex_lock(&m, nullptr), 0);
	EXPECT_EQ(owner(&m), (unsigned long)current);
	ww_mutex_unlock(&m);
	ww_acquire_fini(&ctx);
}

// We (stamp 10, holding 1 mutex) take a free mutex whose waiter list has
// one context waiter of other_a: what the acquisition does to each side.
TEST(ww_mutex, HolderSettlesWithFirstContextWaiter)
{
	const struct {
		bool wait_die;
		unsigned long waiter_stamp;
		u32 waiter_acquired;
		bool we_are_wounded, waiter_woken;
	} rows[] = {
		{ false, 5, 1, true, false },	// older waiter holding mutexes wounds us
		{ false, 5, 0, false, false },	// holding nothing: no wound
		{ false, 15, 1, false, false }, // younger waiter: waits
		{ true, 15, 1, false, true },	// younger waiter holding mutexes must die
		{ true, 15, 0, false, false },
		{ true, 5, 1, false, false },	// older waiter may wait
	};
	for (const auto &r : rows) {
		fresh();
		struct ww_mutex m;
		DEFINE_WW_CLASS(cls);
		ww_mutex_init(&m, &cls);
		struct acquire_context theirs = make_ctx(r.waiter_stamp, r.waiter_acquired, r.wait_die);
		theirs.task = &other_a;
		struct mutex_waiter w = { {}, &other_a, &theirs };
		list_add_tail(&w.list, &m.base.wait_list);
		atomic_long_set(&m.base.owner, (long)MUTEX_WAITERS);

		struct acquire_context ours = make_ctx(10, 1, r.wait_die);
		EXPECT_EQ(ww_mutex_lock(&m, &ours), 0);
		EXPECT_EQ(owner(&m), (unsigned long)current | MUTEX_WAITERS);
		EXPECT_EQ(ours.acquired, 2U);
		EXPECT_EQ(ours.wounded, r.we_are_wounded ? 1 : 0) << r.wait_die << " " << r.waiter_stamp;
		EXPECT_EQ(other_a.__state == TASK_RUNNING, r.waiter_woken) << r.wait_die << " " << r.waiter_stamp;
		list_del(&w.list);
		atomic_long_set(&m.base.owner, (long)current);
		ww_mutex_unlock(&m);
	}
}

// A mutex held by other_b under context held, possibly with a context
// waiter of other_a queued: our attempt ends with -35 before sleeping, and
// the waiter list is as before.
TEST(ww_mutex, BackOffBeforeSleeping)
{
	const struct {
		const char *what;
		bool wait_die;
		unsigned long holder_stamp;
		bool waiter_queued;
		unsigned long waiter_stamp;
		u16 wounded;
		bool holder_wounded;
	} rows[] = {
		{ "wait-die: younger than the holder", true, 5, false, 0, 0, false },
		{ "wait-die: behind an older waiter", true, 50, true, 5, 0, false },
		// Queueing wounds the younger holder (and wakes it); our own
		// earlier wound then makes us back off.
		{ "wound-wait: wounded earlier", false, 50, false, 0, 1, true },
	};
	for (const auto &r : rows) {
		fresh();
		struct ww_mutex m;
		DEFINE_WW_CLASS(cls);
		ww_mutex_init(&m, &cls);
		struct acquire_context held = make_ctx(r.holder_stamp, 1, r.wait_die);
		held.task = &other_b;
		m.ctx = &held;
		struct acquire_context theirs = make_ctx(r.waiter_stamp, 1, r.wait_die);
		struct mutex_waiter w = { {}, &other_a, &theirs };
		unsigned long flags = 0;
		if (r.waiter_queued) {
			list_add_tail(&w.list, &m.base.wait_list);
			flags = MUTEX_WAITERS;
		}
		atomic_long_set(&m.base.owner, (long)((unsigned long)&other_b | flags));

		struct acquire_context ours = make_ctx(10, 1, r.wait_die);
		ours.wounded = r.wounded;
		EXPECT_EQ(ww_mutex_lock(&m, &ours), -35) << r.what;
		EXPECT_EQ(ours.acquired, 1U) << r.what;
		EXPECT_EQ(owner(&m), (unsigned long)&other_b | flags) << r.what;
		if (r.waiter_queued) {
			EXPECT_EQ(m.base.wait_list.next, &w.list) << r.what;
			EXPECT_EQ(w.list.next, &m.base.wait_list) << r.what;
			list_del(&w.list);
		} else {
			EXPECT_TRUE(list_empty(&m.base.wait_list)) << r.what;
		}
		EXPECT_EQ(held.wounded, r.holder_wounded ? 1 : 0) << r.what;
		EXPECT_EQ(other_b.__state == TASK_RUNNING, r.holder_wounded) << r.what;
	}
}

// A fresh attempt (nothing held through the context) forgets a wound.
TEST(ww_mutex, FreshAttemptClearsWound)
{
	fresh();
	DEFINE_WW_CLASS(cls);
	struct ww_mutex m;
	ww_mutex_init(&m, &cls);
	struct acquire_context ctx = make_ctx(3, 0, false);
	ctx.wounded = 1;
	atomic_long_set(&m.base.owner, (long)MUTEX_WAITERS); // free, slow path
	EXPECT_EQ(ww_mutex_lock(&m, &ctx), 0);
	EXPECT_EQ(ctx.wounded, 0);
	atomic_long_set(&m.base.owner, (long)current);
	ww_mutex_unlock(&m);
}

} // namespace
