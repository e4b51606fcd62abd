// The load average: one window's decay rounds up towards a higher count
// and down towards a lower one, so a steady 3 tasks reach exactly 3.00 and
// nothing reaches exactly 0.00; windows missed while no CPU ticked are
// applied in one update with the powered factor and the sample points stay
// on the 1501-jiffy grid; the no-tick bin swaps after every update.
#include <gtest/gtest.h>
#include <vemar/loadavg.h>
#include <vemar/jiffies.h>

namespace {

constexpr unsigned long kExp1 = 1884, kExp5 = 2014, kExp15 = 2037;

void reset(long tasks)
{
	jiffies_64 = 0xfffea070ULL;
	calc_load_init();
	for (auto &a : avenrun)
		a = 0;
	atomic_long_set(&calc_load_tasks, tasks);
}

// Runs the global update at the first tick past each sample window.
void run_windows(int n)
{
	for (int i = 0; i < n; i++) {
		jiffies_64 = calc_load_update + LOAD_FREQ_WINDOW;
		calc_global_load();
	}
}

} // namespace

TEST(sched_loadavg, OneWindowTable)
{
	struct {
		unsigned long load, exp, active, expected;
	} cases[] = {
		{0, kExp1, 3 * FIXED_1, (3 * FIXED_1 * (FIXED_1 - kExp1) + FIXED_1 - 1) / FIXED_1},
		{3 * FIXED_1, kExp1, 3 * FIXED_1, 3 * FIXED_1},
		{2048, kExp5, 0, 2048 * kExp5 / FIXED_1},
		{1, kExp15, 0, 0},
		{6143, kExp1, 6144, 6144},
	};
	for (auto &c : cases)
		EXPECT_EQ(calc_load(c.load, c.exp, c.active), c.expected) << c.load << " " << c.active;
}

TEST(sched_loadavg, SteadyTasksReachTheirCountAndNeverOvershoot)
{
	reset(3);
	for (int i = 0; i < 400; i++) {
		run_windows(1);
		for (auto a : avenrun)
			ASSERT_LE(a, 3 * FIXED_1);
	}
	EXPECT_EQ(avenrun[0], 3 * FIXED_1);
	EXPECT_EQ(avenrun[1], 3 * FIXED_1);
	atomic_long_set(&calc_load_tasks, 0);
	run_windows(2000);
	EXPECT_EQ(avenrun[0], 0UL);
	EXPECT_EQ(avenrun[1], 0UL);
	EXPECT_EQ(avenrun[2], 0UL);
	unsigned long loads[3];
	avenrun[0] = 3 * FIXED_1;
	get_avenrun(loads, FIXED_1 / 200, 5);
	EXPECT_EQ(loads[0], (3 * FIXED_1 + FIXED_1 / 200) << 5);
}

TEST(sched_loadavg, MissedWindowsApplyAtOnceOnTheGrid)
{
	reset(2);
	unsigned long first = calc_load_update;
	// Five windows and a bit later, in one tick.
	jiffies_64 = first + 5 * LOAD_FREQ + LOAD_FREQ_WINDOW + 7;
	calc_global_load();
	EXPECT_EQ(calc_load_update, first + 6 * LOAD_FREQ);
	// One window, then five at once with the powered factor.
	unsigned long one = calc_load(0, kExp1, 2 * FIXED_1);
	EXPECT_EQ(avenrun[0], calc_load_n(one, kExp1, 2 * FIXED_1, 5));
	EXPECT_LE(avenrun[0], 2 * FIXED_1);
	EXPECT_GT(avenrun[0], one);
	// Before the next window plus its delay nothing changes.
	unsigned long before = avenrun[0];
	jiffies_64 = calc_load_update + LOAD_FREQ_WINDOW - 1;
	calc_global_load();
	EXPECT_EQ(avenrun[0], before);
}
