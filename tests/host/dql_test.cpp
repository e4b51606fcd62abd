// Dynamic queue limits: initial state, growth on starvation, shrinking by
// persistent slack after the hold time, the clamps, wrapping counters and
// the accounting bug that stops the kernel.
#include <gtest/gtest.h>
#include <vemar/dynamic_queue_limits.h>

extern "C" volatile unsigned long jiffies;
volatile unsigned long jiffies;

namespace {

struct after {
	unsigned limit, adj_limit, prev_ovlimit, num_completed, prev_num_queued;
};

void expect(const struct dql &d, const after &a, const char *what)
{
	SCOPED_TRACE(what);
	EXPECT_EQ(d.limit, a.limit);
	EXPECT_EQ(d.adj_limit, a.adj_limit);
	EXPECT_EQ(d.prev_ovlimit, a.prev_ovlimit);
	EXPECT_EQ(d.num_completed, a.num_completed);
	EXPECT_EQ(d.prev_num_queued, a.prev_num_queued);
}

TEST(Dql, InitAndReset)
{
	struct dql d;
	memset(&d, 0x5a, sizeof(d));
	jiffies = 1234;
	dql_init(&d, 7);
	EXPECT_EQ(d.max_limit, 1879048192u);
	EXPECT_EQ(d.min_limit, 0u);
	EXPECT_EQ(d.slack_hold_time, 7u);
	EXPECT_EQ(d.limit, 0u);
	EXPECT_EQ(d.num_queued, 0u);
	EXPECT_EQ(d.num_completed, 0u);
	EXPECT_EQ(d.last_obj_cnt, 0u);
	EXPECT_EQ(d.prev_ovlimit, 0u);
	EXPECT_EQ(d.prev_num_queued, 0u);
	EXPECT_EQ(d.prev_last_obj_cnt, 0u);
	EXPECT_EQ(d.lowest_slack, ~0u);
	EXPECT_EQ(d.slack_start_time, 1234u);
	/* the transmit side sees no room with a zero limit */
	EXPECT_EQ(d.adj_limit, 0u);
	EXPECT_EQ(dql_avail(&d), 0);

	d.min_limit = 10;
	d.max_limit = 5000;
	dql_queued(&d, 100);
	dql_completed(&d, 100);
	jiffies = 2000;
	dql_reset(&d);
	EXPECT_EQ(d.limit, 0u); /* not min_limit */
	EXPECT_EQ(d.min_limit, 10u);
	EXPECT_EQ(d.max_limit, 5000u);
	EXPECT_EQ(d.slack_hold_time, 7u);
	EXPECT_EQ(d.slack_start_time, 2000u);
	EXPECT_EQ(d.adj_limit, 0u);
}

TEST(Dql, IdleCompletionChangesNothing)
{
	struct dql d;
	dql_init(&d, 10);
	dql_completed(&d, 0);
	expect(d, { 0, 0, 0, 0, 0 }, "idle");
	EXPECT_EQ(d.lowest_slack, ~0u);
}

TEST(Dql, StarvationGrowsAndSlackShrinks)
{
	struct dql d;
	jiffies = 100;
	dql_init(&d, 10);

	/* Everything completes while 1000 bytes were over the zero limit. */
	dql_queued(&d, 1000);
	EXPECT_EQ(dql_avail(&d), -1000);
	dql_completed(&d, 1000);
	expect(d, { 1000, 2000, 0, 1000, 1000 }, "starved from empty");
	EXPECT_EQ(dql_avail(&d), 1000);

	/* 3000 queued against a limit of 1000: 2000 held back, work in progress. */
	dql_queued(&d, 3000);
	dql_completed(&d, 1000);
	expect(d, { 1000, 3000, 2000, 2000, 4000 }, "over the limit, busy");

	/* The queue runs empty with the previous over-limit pending: grow by
	 * the bytes beyond the previous enqueue total (0) plus 2000. */
	jiffies = 150;
	dql_completed(&d, 2000);
	expect(d, { 3000, 7000, 0, 4000, 4000 }, "starved with previous over-limit");
	EXPECT_EQ(d.slack_start_time, 150u);
	EXPECT_EQ(d.lowest_slack, ~0u);

	/* Busy intervals: slack = limit - 2 * completed this time = 2000. */
	dql_queued(&d, 2000);
	dql_completed(&d, 500); /* nothing was in progress before: no slack taken */
	EXPECT_EQ(d.lowest_slack, ~0u);
	dql_queued(&d, 1000);
	jiffies = 155;
	dql_completed(&d, 500);
	EXPECT_EQ(d.lowest_slack, 2000u);
	EXPECT_EQ(d.limit, 3000u); /* hold time not over */
	jiffies = 161;
	dql_completed(&d, 500);
	expect(d, { 1000, 6500, 0, 5500, 7000 }, "slack taken after the hold time");
	EXPECT_EQ(d.lowest_slack, ~0u);
	EXPECT_EQ(d.slack_start_time, 161u);
}

TEST(Dql, SlackIncludesHeldBackObject)
{
	struct dql d;
	jiffies = 0;
	dql_init(&d, 100);
	d.limit = 1000;
	d.adj_limit = 1000;
	dql_queued(&d, 100);
	dql_completed(&d, 0);
	/* one 5000-byte object goes over the limit by 4100 */
	dql_queued(&d, 5000);
	dql_completed(&d, 0);
	EXPECT_EQ(d.prev_ovlimit, 4100u);
	EXPECT_EQ(d.prev_last_obj_cnt, 5000u);
	EXPECT_EQ(d.lowest_slack, 1000u);
	/* 1000 + 4100 - 2 * 2500 = 100, but the object itself leaves
	 * 5000 - 4100 = 900 of the limit unused */
	dql_completed(&d, 2500);
	EXPECT_EQ(d.lowest_slack, 900u);
}

TEST(Dql, LimitStaysWithinBounds)
{
	struct dql d;
	jiffies = 0;
	dql_init(&d, 1);
	for (int i = 0; i < 8; i++)
		dql_queued(&d, DQL_MAX_OBJECT);
	dql_completed(&d, 8 * DQL_MAX_OBJECT);
	EXPECT_EQ(d.limit, 1879048192u);

	dql_init(&d, 1);
	d.max_limit = 1500;
	dql_queued(&d, 4000);
	dql_completed(&d, 4000);
	EXPECT_EQ(d.limit, 1500u);

	/* slack would take the limit to 0; min_limit holds it */
	dql_init(&d, 1);
	d.min_limit = 800;
	dql_queued(&d, 1000);
	dql_completed(&d, 1000);
	EXPECT_EQ(d.limit, 1000u);
	dql_queued(&d, 100);
	dql_completed(&d, 10);
	dql_queued(&d, 10);
	dql_completed(&d, 10);
	jiffies = 10;
	dql_completed(&d, 10);
	EXPECT_EQ(d.limit, 800u);
}

TEST(Dql, CountersWrap)
{
	struct dql d;
	jiffies = 0;
	dql_init(&d, 10);
	const unsigned base = 0xfffffe00u;
	d.num_queued = d.num_completed = d.prev_num_queued = base;
	dql_queued(&d, 1000); /* wraps past zero */
	EXPECT_LT(d.num_queued, 1000u);
	dql_completed(&d, 1000);
	EXPECT_EQ(d.limit, 1000u);
	EXPECT_EQ(d.num_completed, base + 1000u);
	EXPECT_EQ(d.adj_limit, base + 2000u);
	EXPECT_EQ(dql_avail(&d), 1000);
}

TEST(DqlDeathTest, MoreCompletedThanQueued)
{
	struct dql d;
	dql_init(&d, 10);
	dql_queued(&d, 100);
	EXPECT_DEATH(dql_completed(&d, 101), "kernel BUG");
	EXPECT_DEATH(dql_queued(&d, DQL_MAX_OBJECT + 1), "kernel BUG");
}

} // namespace
