// Load tracking: the decay table and its fixed point, decay over whole
// periods, and the accumulation rules (sub-unit updates, a clock that goes
// backwards, a long full run, a long idle stretch).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "../../kernel/sched/sched.h"

namespace {

TEST(sched_pelt, DecayTable)
{
	EXPECT_EQ(runnable_avg_yN_inv[0], 0xffffffffU);
	EXPECT_EQ(runnable_avg_yN_inv[1], 0xfa83b2daU);
	EXPECT_EQ(runnable_avg_yN_inv[2], 0xf5257d14U);
	EXPECT_EQ(runnable_avg_yN_inv[3], 0xefe4b99aU);
	EXPECT_EQ(runnable_avg_yN_inv[30], 0x85aac367U);
	EXPECT_EQ(runnable_avg_yN_inv[31], 0x82cd8698U);
	const double y = std::pow(0.5, 1.0 / 32);
	for (int n = 0; n < 32; n++)
		EXPECT_NEAR((double)runnable_avg_yN_inv[n], 4294967295.0 * std::pow(y, n), 1.0) << n;
}

TEST(sched_pelt, DecayOverPeriods)
{
	const struct {
		u64 v, n, expect;
	} rows[] = {
		{ 1024, 0, 1023 },		 /* x (2^32 - 1) >> 32 */
		{ 1024, 32, 511 },		 /* halved, then the n = 0 entry */
		{ 1024, 64, 255 },
		{ 1ULL << 40, 2017, 0 },
		{ ~0ULL, 2017, 0 },
	};
	for (const auto &r : rows)
		EXPECT_EQ(decay_load(r.v, r.n), r.expect) << r.v << " " << r.n;
	// LOAD_AVG_MAX is the fixed point of m = decay(m, 1) + 1024.
	u64 m = 0;
	for (int i = 0; i < 1000; i++)
		m = decay_load(m, 1) + 1024;
	EXPECT_EQ(m, (u64)LOAD_AVG_MAX);
	EXPECT_EQ(decay_load(LOAD_AVG_MAX, 1) + 1024, (u64)LOAD_AVG_MAX);
	// Segments: the rest of the first period decayed, the full periods in
	// between (none for one period: the fixed point) and the new start.
	EXPECT_EQ(__accumulate_pelt_segments(1, 1024, 7), (u32)decay_load(1024, 1) + 7);
	EXPECT_EQ(__accumulate_pelt_segments(3, 100, 0),
		  (u32)decay_load(100, 3) + (LOAD_AVG_MAX - (u32)decay_load(LOAD_AVG_MAX, 3) - 1024));
}

TEST(sched_pelt, AccumulationRules)
{
	struct sched_avg sa;
	memset(&sa, 0, sizeof(sa));
	sa.last_update_time = 1 << 20;
	// Less than 1024 ns: nothing recorded.
	EXPECT_EQ(___update_load_sum((1 << 20) + 1023, &sa, 1, 1, 1), 0);
	EXPECT_EQ(sa.last_update_time, 1ULL << 20);
	EXPECT_EQ(sa.load_sum, 0U);
	// Backwards: the time resets, nothing else changes.
	EXPECT_EQ(___update_load_sum(1000, &sa, 1, 1, 1), 0);
	EXPECT_EQ(sa.last_update_time, 1000U);
	EXPECT_EQ(sa.load_sum, 0U);

	// A few hundred milliseconds of running: close to full utilisation.
	memset(&sa, 0, sizeof(sa));
	u64 now = 0;
	for (int i = 0; i < 400; i++) {
		now += 1000000;
		if (___update_load_sum(now, &sa, 1, 1, 1))
			___update_load_avg(&sa, 1024);
	}
	EXPECT_GT(sa.util_avg, 1000U);
	EXPECT_LE(sa.util_avg, 1024U);
	EXPECT_GT(sa.load_avg, 1000U);
	// Blocked long enough: every sum is exactly 0.
	now += 2017ULL * 1024 * 1024;
	EXPECT_EQ(___update_load_sum(now, &sa, 0, 0, 0), 1);
	___update_load_avg(&sa, 1024);
	EXPECT_EQ(sa.load_sum, 0U);
	EXPECT_EQ(sa.runnable_sum, 0U);
	EXPECT_EQ(sa.util_sum, 0U);
	EXPECT_EQ(sa.util_avg, 0U);
}

} // namespace
