// rcu_sync: the writer enter/exit state machine as a table of steps.  The
// grace periods are driven by hand: synchronize_rcu returns at once (the
// test is the only reader) and call_rcu parks its callback until the test
// runs it.
// stand-ins: host_sched_clock
#include <gtest/gtest.h>
#include <vector>
#include <vemar/rcu_sync.h>

namespace {
std::vector<std::pair<rcu_head *, rcu_callback_t>> queued;
int syncs;

void run_one()
{
	ASSERT_FALSE(queued.empty());
	auto [h, f] = queued.front();
	queued.erase(queued.begin());
	f(h);
}
} // namespace

extern "C" void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	queued.emplace_back(head, func);
}

extern "C" void synchronize_rcu(void)
{
	syncs++;
}

extern "C" void rcu_barrier(void)
{
	while (!queued.empty())
		run_one();
}

namespace {

struct step {
	char op; // 'e' enter, 'x' exit, 'g' one grace period (run a callback), 's' enter_start, 'd' dtor
	int state;
	int count;
	size_t queued;
};

void run_table(const std::vector<step> &steps)
{
	rcu_sync rs;
	rcu_sync_init(&rs);
	queued.clear();
	EXPECT_TRUE(rcu_sync_is_idle(&rs));
	int n = 0;
	for (const auto &st : steps) {
		switch (st.op) {
		case 'e': rcu_sync_enter(&rs); break;
		case 'x': rcu_sync_exit(&rs); break;
		case 'g': run_one(); break;
		case 's': rcu_sync_enter_start(&rs); break;
		case 'd': rcu_sync_dtor(&rs); break;
		}
		EXPECT_EQ(rs.gp_state, st.state) << "step " << n << " op " << st.op;
		EXPECT_EQ(rs.gp_count, st.count) << "step " << n;
		EXPECT_EQ(queued.size(), st.queued) << "step " << n;
		n++;
	}
}

TEST(RcuSync, EnterThenExitReturnsToIdleAfterOneGracePeriod)
{
	syncs = 0;
	run_table({
		{ 'e', SYNC_PASSED, 1, 0 },
		{ 'e', SYNC_PASSED, 2, 0 }, // a second writer passes at once
		{ 'x', SYNC_PASSED, 1, 0 },
		{ 'x', SYNC_EXIT, 0, 1 },
		{ 'g', SYNC_IDLE, 0, 0 },
	});
	EXPECT_EQ(syncs, 1); // only the first writer waits for the readers
}

TEST(RcuSync, WriterLeavingDuringExitReplays)
{
	run_table({
		{ 'e', SYNC_PASSED, 1, 0 },
		{ 'x', SYNC_EXIT, 0, 1 },
		{ 'e', SYNC_EXIT, 1, 1 },   // the exit grace period is pending
		{ 'x', SYNC_REPLAY, 0, 1 }, // came and went meanwhile
		{ 'g', SYNC_EXIT, 0, 1 },   // one more grace period, not straight to idle
		{ 'g', SYNC_IDLE, 0, 0 },
	});
}

TEST(RcuSync, WriterArrivingDuringExitKeepsSlowPath)
{
	run_table({
		{ 'e', SYNC_PASSED, 1, 0 },
		{ 'x', SYNC_EXIT, 0, 1 },
		{ 'e', SYNC_EXIT, 1, 1 },
		{ 'g', SYNC_PASSED, 1, 0 }, // readers stay on the slow path
		{ 'x', SYNC_EXIT, 0, 1 },
		{ 'g', SYNC_IDLE, 0, 0 },
	});
}

TEST(RcuSync, EnterStartAndDestroy)
{
	run_table({
		{ 's', SYNC_PASSED, 1, 0 },
		{ 'x', SYNC_EXIT, 0, 1 },
		{ 'e', SYNC_EXIT, 1, 1 },
		{ 'x', SYNC_REPLAY, 0, 1 },
		// Destroying turns the replay into a plain exit and waits for it.
		{ 'd', SYNC_IDLE, 0, 0 },
	});
}

} // namespace
