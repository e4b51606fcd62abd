// The timer wheel: bucket and level choice over the whole range (down to
// the clamp of the largest time-outs), expiry never early and at most one
// granularity late, the modify shortcuts, deferrable timers and the
// next-event answer for tickless idle, and round_jiffies.
#include <gtest/gtest.h>
#include <vector>
#include <vemar/timer.h>
#include <vemar/hrtimer.h>
#include <vemar/tick.h>
#include <vemar/interrupt.h>
#include <vemar/jiffies.h>
#include "../../kernel/time/tick-internal.h"
#include "host_support.h"

namespace {

struct fired_timer {
	struct timer_list t;
	std::vector<unsigned long> fired_at;
};

void record(struct timer_list *t)
{
	container_of(t, fired_timer, t)->fired_at.push_back((unsigned long)jiffies);
}

class Wheel : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpus_online(1);
		jiffies_64 = INITIAL_JIFFIES;
		init_timers();
		hrtimers_init();
		host_warn_count = 0;
	}
	void TearDown() override { EXPECT_EQ(host_warn_count, 0); }

	/* One tick: jiffies advance, the tick work raises the timer softirq
	 * when due, the softirq runs the wheel. */
	static void tick(unsigned long n = 1)
	{
		jiffies_64 += n;
		update_process_times(0);
		do_softirq();
	}
};

TEST(WheelIndex, LevelAndBucketExpiryByDelta)
{
	struct row {
		unsigned long delta;
		unsigned int level;
	};
	const row rows[] = {
		{ 0, 0 },	  { 1, 0 },	   { 62, 0 },	      { 63, 1 },	 { 503, 1 },
		{ 504, 2 },	  { 4031, 2 },	   { 4032, 3 },	      { 32255, 3 },	 { 32256, 4 },
		{ 258047, 4 },	  { 258048, 5 },   { 2064383, 5 },    { 2064384, 6 },	 { 16515071, 6 },
		{ 16515072, 7 },  { 132120575, 7 }, { 132120576, 8 }, { 1056964607, 8 },
	};
	const unsigned long clk = 0xfffea070 + 12345;
	for (const row &r : rows) {
		unsigned long bucket_expiry;
		unsigned long expires = clk + r.delta;
		unsigned int idx = calc_wheel_index(expires, clk, &bucket_expiry);
		unsigned long gran = 1UL << (3 * r.level);
		EXPECT_EQ(idx / 64, r.level) << "delta " << r.delta;
		/* Rounded up to the level's granularity: never early, at most
		 * one granularity late. */
		EXPECT_GT(bucket_expiry, expires) << "delta " << r.delta;
		EXPECT_LE(bucket_expiry - expires, gran) << "delta " << r.delta;
		EXPECT_EQ(bucket_expiry % gran, 0u) << "delta " << r.delta;
		EXPECT_EQ(idx % 64, (bucket_expiry >> (3 * r.level)) & 63) << "delta " << r.delta;
	}
}

TEST(WheelIndex, LargestTimeoutsAreClampedAndPastOnesGoToTheCurrentBucket)
{
	const unsigned long clk = 1000;
	unsigned long bucket_expiry;
	for (unsigned long delta : { 0x3f000000UL, 0x7fffffffUL, 0x3fffffffffffUL }) {
		unsigned int idx = calc_wheel_index(clk + delta, clk, &bucket_expiry);
		EXPECT_EQ(idx / 64, 8u);
		/* Clamped to clk + 0x3e000000, about 40.1 days at 300 Hz. */
		EXPECT_EQ(bucket_expiry, (((clk + 0x3e000000UL) >> 24) + 1) << 24) << delta;
	}
	unsigned int idx = calc_wheel_index(clk - 5, clk, &bucket_expiry);
	EXPECT_EQ(idx, clk & 63);
	EXPECT_EQ(bucket_expiry, clk);
}

TEST_F(Wheel, TimersFireAtTheirBucketNeverEarly)
{
	const unsigned long deltas[] = { 1, 2, 62, 63, 100, 503, 504, 1000 };
	std::vector<fired_timer> timers(std::size(deltas));
	unsigned long start = jiffies;
	for (size_t i = 0; i < timers.size(); i++) {
		timer_setup(&timers[i].t, record, 0);
		mod_timer(&timers[i].t, start + deltas[i]);
	}
	for (int n = 0; n < 1200; n++)
		tick();
	for (size_t i = 0; i < timers.size(); i++) {
		unsigned long bucket_expiry;
		calc_wheel_index(start + deltas[i], start, &bucket_expiry);
		ASSERT_EQ(timers[i].fired_at.size(), 1u) << deltas[i];
		EXPECT_EQ(timers[i].fired_at[0], bucket_expiry) << deltas[i];
		EXPECT_FALSE(timer_pending(&timers[i].t));
	}
	/* Delta 63 is in level 1: the next multiple of 8 after its expiry. */
	EXPECT_EQ(timers[3].fired_at[0] % 8, 0u);
	EXPECT_GT(timers[3].fired_at[0], start + 63);
}

TEST_F(Wheel, LongestTimeoutFiresAtTheClampAfterALongIdleJump)
{
	fired_timer ft;
	timer_setup(&ft.t, record, 0);
	unsigned long start = jiffies;
	mod_timer(&ft.t, start + 0x7fffffffUL);
	unsigned long bucket_expiry;
	calc_wheel_index(start + 0x7fffffffUL, start, &bucket_expiry);
	/* A tickless CPU wakes once: the wheel catches up in one softirq. */
	tick(bucket_expiry - start - 1);
	EXPECT_TRUE(ft.fired_at.empty());
	tick();
	ASSERT_EQ(ft.fired_at.size(), 1u);
	EXPECT_EQ(ft.fired_at[0], bucket_expiry);
}

TEST_F(Wheel, ModifyShortcutsAndDelete)
{
	fired_timer a;
	timer_setup(&a.t, record, 0);
	unsigned long j = jiffies;
	EXPECT_EQ(mod_timer_pending(&a.t, j + 10), 0);
	EXPECT_FALSE(timer_pending(&a.t));
	EXPECT_EQ(mod_timer(&a.t, j + 10), 0);
	EXPECT_EQ(mod_timer(&a.t, j + 10), 1); /* same expiry: nothing moves */
	EXPECT_EQ(timer_reduce(&a.t, j + 50), 1);
	EXPECT_EQ(a.t.expires, j + 10); /* a later expiry does not reduce */
	EXPECT_EQ(timer_reduce(&a.t, j + 5), 1);
	EXPECT_EQ(a.t.expires, j + 5);
	EXPECT_EQ(del_timer(&a.t), 1);
	EXPECT_EQ(del_timer(&a.t), 0);
	EXPECT_EQ(try_to_del_timer_sync(&a.t), 0);
	for (int n = 0; n < 20; n++)
		tick();
	EXPECT_TRUE(a.fired_at.empty());
}

TEST_F(Wheel, PastExpiryFiresOnTheNextSoftirq)
{
	fired_timer a;
	timer_setup(&a.t, record, 0);
	tick(5);
	mod_timer(&a.t, jiffies - 3);
	tick();
	ASSERT_EQ(a.fired_at.size(), 1u);
}

struct rearm_timer {
	struct timer_list t;
	int runs = 0;
};

void rearm_now(struct timer_list *t)
{
	rearm_timer *r = container_of(t, rearm_timer, t);
	if (++r->runs < 3)
		mod_timer(t, jiffies); /* the current jiffy: runs on the next pass */
}

TEST_F(Wheel, RearmingForTheCurrentJiffyDoesNotLoop)
{
	rearm_timer r;
	timer_setup(&r.t, rearm_now, 0);
	mod_timer(&r.t, jiffies + 1);
	tick();
	tick();
	EXPECT_EQ(r.runs, 1);
	tick();
	EXPECT_EQ(r.runs, 2);
}

TEST_F(Wheel, DeferrableTimersDoNotShortenIdle)
{
	fired_timer d, s;
	timer_setup(&d.t, record, TIMER_DEFERRABLE);
	timer_setup(&s.t, record, 0);
	unsigned long j = jiffies;
	u64 basem = 1000000000ULL;
	mod_timer(&d.t, j + 10);
	EXPECT_EQ(get_next_timer_interrupt(j, basem), (u64)KTIME_MAX);
	mod_timer(&s.t, j + 100);
	unsigned long bucket_expiry;
	calc_wheel_index(j + 100, j, &bucket_expiry);
	EXPECT_EQ(get_next_timer_interrupt(j, basem), basem + (bucket_expiry - j) * (u64)TICK_NSEC);
	timer_clear_idle();
	/* The deferrable one still runs once the CPU ticks again. */
	for (int n = 0; n < 20; n++)
		tick();
	EXPECT_EQ(d.fired_at.size(), 1u);
}

TEST_F(Wheel, RoundJiffiesToWholeSecondsWithTheCpuSkew)
{
	struct row {
		unsigned long j;
		int cpu;
		bool up;
		unsigned long expected;
	};
	/* Seconds counted from a boundary well after the current jiffies;
	 * CPU 2's skew is 6 jiffies. */
	const unsigned long s = (jiffies / HZ + 10) * HZ;
	const row rows[] = {
		{ s + 74, 2, false, s + 300 - 6 }, /* 80 past the skewed second: up */
		{ s + 64, 2, false, s - 6 },	   /* 70: down */
		{ s + 74, 0, false, s },	   /* CPU 0, 74: down */
		{ s + 75, 0, false, s + 300 },	   /* a quarter second: up */
		{ s + 1, 0, true, s + 300 },	   /* the _up form always rounds up */
		{ s, 0, false, s },
	};
	for (const row &r : rows) {
		unsigned long got = r.up ? __round_jiffies_up(r.j, r.cpu) : __round_jiffies(r.j, r.cpu);
		EXPECT_EQ(got, r.expected) << r.j - s << " cpu " << r.cpu;
	}
	unsigned long j0 = jiffies;
	EXPECT_EQ(__round_jiffies_relative(s + 64 - j0, 2), s - 6 - j0);
	/* A result not after now gives back the original value. */
	jiffies_64 = s + 80;
	EXPECT_EQ(__round_jiffies(s + 10, 0), s + 10);
}

} // namespace
