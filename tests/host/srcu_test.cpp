// Sleepable RCU: the index flip rules.  Readers count on the index that was
// current when they entered; a grace period waits first for the inactive
// index to drain, flips, then waits for the old index; a reader that
// entered before the flip and leaves after it still holds the grace period.
// The grace-period machine is stepped by hand: deferred work is recorded,
// not run.
// stand-ins: host_sched_clock host_slab
#include <gtest/gtest.h>
#include <vector>
#include <vemar/srcu.h>
#include <vemar/cpumask.h>
#include "host_support.h"

int rcu_scheduler_active = 2;

namespace {
std::vector<rcu_gp_item *> queued_work;
} // namespace

extern "C" {
bool rcu_gp_is_normal(void) { return false; }
bool rcu_gp_is_expedited(void) { return false; }
void wakeme_after_rcu(struct rcu_head *) {}
void rcu_work_init(struct rcu_gp_item *w, void (*func)(struct rcu_gp_item *w))
{
	w->func = func;
	w->pending = 0;
	INIT_LIST_HEAD(&w->entry);
}
bool rcu_work_queue(struct rcu_gp_item *w, unsigned long)
{
	if (w->pending)
		return false;
	w->pending = 1;
	queued_work.push_back(w);
	return true;
}
void rcu_work_expedite(struct rcu_gp_item *) {}
void rcu_work_flush(struct rcu_gp_item *) {}
bool rcu_work_is_pending(struct rcu_gp_item *w) { return w->pending; }
bool rcu_work_ready(void) { return true; }
}

namespace {

int invoked;
void cb(struct rcu_head *) { invoked++; }

// Two CPUs: readers on one, the grace-period machine on the other.
void two_cpus()
{
	nr_cpu_ids = 2;
	host_set_cpus_online(2);
	host_set_cpu(0);
}

void run_queued()
{
	auto todo = queued_work;
	queued_work.clear();
	for (auto *w : todo) {
		w->pending = 0;
		w->func(w);
	}
}

TEST(Srcu, IndexFlipRules)
{
	two_cpus();
	srcu_init();
	srcu_struct ss;
	ASSERT_EQ(init_srcu_struct(&ss), 0);
	queued_work.clear();

	int a = srcu_read_lock(&ss); // enters before the grace period
	EXPECT_EQ(a, 0);
	rcu_head h;
	invoked = 0;
	call_srcu(&ss, &h, cb);
	EXPECT_EQ(ss.gp_seq & 3, 1UL); // scan-1
	EXPECT_EQ(ss.idx, 0U);

	// Scan-1: index 1 has no readers, so the flip happens; scan-2 then
	// finds the reader on index 0 and stops.
	process_srcu_step(&ss);
	EXPECT_EQ(ss.idx, 1U);
	EXPECT_EQ(ss.gp_seq & 3, 2UL);

	host_set_cpu(1);
	int b = srcu_read_lock(&ss); // enters after the flip, on another CPU
	host_set_cpu(0);
	EXPECT_EQ(b, 1);
	process_srcu_step(&ss);
	EXPECT_EQ(ss.gp_seq & 3, 2UL) << "the pre-flip reader still holds it";
	EXPECT_EQ(invoked, 0);

	srcu_read_unlock(&ss, a); // leaves after the flip, on its old index
	process_srcu_step(&ss);
	EXPECT_EQ(ss.gp_seq, 4UL) << "the grace period ends; the post-flip reader does not hold it";
	EXPECT_TRUE(srcu_readers_active(&ss));
	run_queued(); // callback invocation
	EXPECT_EQ(invoked, 1);

	// The next grace period waits for b: scan-1 checks the inactive
	// index 0 (clear) and flips; scan-2 waits for index 1.
	rcu_head h2;
	call_srcu(&ss, &h2, cb);
	process_srcu_step(&ss);
	EXPECT_EQ(ss.idx, 2U);
	EXPECT_EQ(ss.gp_seq & 3, 2UL);
	srcu_read_unlock(&ss, b); // leaves on CPU 0: sums over CPUs still match
	process_srcu_step(&ss);
	EXPECT_EQ(ss.gp_seq, 8UL);
	run_queued();
	EXPECT_EQ(invoked, 2);
	EXPECT_FALSE(srcu_readers_active(&ss));
	EXPECT_EQ(srcu_batches_completed(&ss), 2UL);
	cleanup_srcu_struct(&ss);
	EXPECT_EQ(ss.sda, nullptr);
}

TEST(Srcu, ScanOneWaitsForInactiveIndex)
{
	two_cpus();
	srcu_struct ss;
	ASSERT_EQ(init_srcu_struct(&ss), 0);
	queued_work.clear();
	// A reader still on the inactive index (1) from before the last flip:
	// simulate it on the counters, as a reader that migrated would leave them.
	ss.sda[0].lock_count[1] = 1;
	rcu_head h;
	call_srcu(&ss, &h, cb);
	process_srcu_step(&ss);
	EXPECT_EQ(ss.idx, 0U) << "no flip while the inactive index has readers";
	EXPECT_EQ(ss.gp_seq & 3, 1UL);
	ss.sda[0].unlock_count[1] = 1;
	process_srcu_step(&ss);
	process_srcu_step(&ss);
	EXPECT_EQ(ss.gp_seq, 4UL);
	run_queued();
	cleanup_srcu_struct(&ss);
}

} // namespace
