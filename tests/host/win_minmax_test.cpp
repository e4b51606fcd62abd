// Windowed running max/min against a brute-force window, and the walk-through
// of the three-sample update.
#include <gtest/gtest.h>
#include <deque>
#include <random>
#include <vemar/win_minmax.h>

namespace {

TEST(WinMinmax, ThreeSampleWalkThrough)
{
	struct minmax m = {};
	EXPECT_EQ(minmax_running_max(&m, 100, 0, 10), 10u);
	for (auto &s : m.s) {
		EXPECT_EQ(s.t, 0u);
		EXPECT_EQ(s.v, 10u);
	}
	EXPECT_EQ(minmax_running_max(&m, 100, 10, 5), 10u);
	EXPECT_EQ(m.s[1].t, 0u); /* too early for a second choice */
	EXPECT_EQ(minmax_running_max(&m, 100, 30, 7), 10u);
	EXPECT_EQ(m.s[1].v, 7u);
	EXPECT_EQ(m.s[2].v, 7u);
	EXPECT_EQ(minmax_running_max(&m, 100, 101, 1), 7u);
	/* Equal to the maximum resets everything. */
	EXPECT_EQ(minmax_running_max(&m, 100, 102, 7), 7u);
	EXPECT_EQ(m.s[2].t, 102u);
	EXPECT_EQ(m.s[0].t, 102u);
}

/* The tracker's answer is always a value seen within the window (bounded by
 * the true extreme), and it tracks a new extreme at once. */
TEST(WinMinmax, BoundedByTrueWindowExtreme)
{
	std::mt19937 rng(7);
	for (int dir = 0; dir < 2; dir++) {
		struct minmax m = {};
		const u32 win = 50;
		std::deque<std::pair<u32, u32>> seen;
		u32 t = 0xffffff00u; /* the clock wraps during the run */
		for (int i = 0; i < 5000; i++) {
			t += rng() % 5;
			u32 v = rng() % 1000;
			u32 got = dir ? minmax_running_min(&m, win, t, v) : minmax_running_max(&m, win, t, v);
			seen.emplace_back(t, v);
			while (t - seen.front().first > win)
				seen.pop_front();
			u32 ext = v;
			for (auto &s : seen)
				ext = dir ? std::min(ext, s.second) : std::max(ext, s.second);
			if (dir)
				ASSERT_GE(got, ext);
			else
				ASSERT_LE(got, ext);
			if (dir ? v <= ext : v >= ext)
				ASSERT_EQ(got, v);
		}
	}
}

} // namespace
