// Timekeeping on a manual counter: the switch from "jiffies" to the
// counter, accumulation across a 32-bit counter wrap, a long tickless gap
// accumulated in chunks equal to tick-by-tick accumulation, and setting the
// wall clock.
// stand-ins: host_printk host_dump_stack host_panic host_slab host_mutex host_wait_sbitmap
#include <gtest/gtest.h>
#include <cstdlib>
#include <vemar/clocksource.h>
#include <vemar/timekeeping.h>
#include <vemar/ktime.h>
#include <vemar/jiffies.h>
#include <vemar/errno.h>
#include <vemar/tick.h>
#include <vemar/timer.h>
#include <vemar/hrtimer.h>
#include "host_support.h"

namespace {

u64 counter;
u64 read_counter(struct clocksource *)
{
	return counter;
}

/* A 32-bit counter at 100 MHz: it wraps every 42.9 s. */
struct clocksource narrow = {
	.read = read_counter,
	.mask = CLOCKSOURCE_MASK(32),
	.name = "narrow",
	.rating = 300,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

constexpr u64 RATE = 100000000;
constexpr u64 CYCLES_PER_TICK = RATE / HZ; /* 333333 cycles, 3333330 ns */

void boot_on_narrow(u64 start)
{
	host_set_cpus_online(1);
	counter = start;
	tick_init();
	init_timers();
	hrtimers_init();
	timekeeping_init();
	clocksource_register_hz(&narrow, (u32)RATE);
	init_jiffies_clocksource();
	host_log.clear();
	clocksource_done_booting();
}

TEST(timekeeping, SwitchesFromJiffiesToTheBestCounterWhenBootFinishes)
{
	host_set_cpus_online(1);
	counter = 0;
	timekeeping_init();
	clocksource_register_hz(&narrow, (u32)RATE);
	init_jiffies_clocksource();
	EXPECT_FALSE(timekeeping_valid_for_hres()); /* still "jiffies" */
	host_log.clear();
	clocksource_done_booting();
	EXPECT_NE(host_log.find("clocksource: Switched to clocksource narrow\n"), std::string::npos) << host_log;
	EXPECT_TRUE(timekeeping_valid_for_hres());
	char buf[64];
	clocksource_current_show(buf, sizeof(buf));
	EXPECT_STREQ(buf, "narrow\n");
}

TEST(timekeeping, MonotonicAcrossCounterWrap)
{
	/* Start 10 s before the wrap and run 20 s tick by tick. */
	boot_on_narrow(0xffffffffULL - 10 * RATE);
	ktime_t t0 = ktime_get();
	ktime_t prev = t0;
	u64 elapsed_cycles = 0;
	for (int i = 0; i < 20 * HZ; i++) {
		counter = (counter + CYCLES_PER_TICK) & 0xffffffffULL;
		elapsed_cycles += CYCLES_PER_TICK;
		update_wall_time();
		ktime_t now = ktime_get();
		ASSERT_GT(now, prev) << "tick " << i;
		prev = now;
	}
	EXPECT_LT(counter, 20 * RATE); /* it did wrap */
	s64 expected = (s64)(elapsed_cycles * 10);
	EXPECT_LE(std::llabs((long long)(prev - t0) - (long long)(expected)), 2LL);
	EXPECT_LE(std::llabs((long long)(ktime_get_raw()) - (long long)(expected)), 1002LL);
}

/* Runs 7.5 s of counter, by ticks or in one jump, and reads the clocks. */
struct reading {
	ktime_t mono, raw;
	struct timespec64 real;
};

reading run(bool one_jump)
{
	boot_on_narrow(12345);
	const u64 total = 75 * RATE / 10;
	if (one_jump) {
		counter += total;
		update_wall_time();
	} else {
		for (u64 done = 0; done + CYCLES_PER_TICK <= total; done += CYCLES_PER_TICK) {
			counter += CYCLES_PER_TICK;
			update_wall_time();
		}
		counter = 12345 + total;
		update_wall_time();
	}
	reading r;
	r.mono = ktime_get();
	r.raw = ktime_get_raw();
	ktime_get_real_ts64(&r.real);
	return r;
}

/* Each test boots its own machine: ctest runs every test in a process of
 * its own.  Both ways of running 7.5 s give the same clocks. */
TEST(timekeeping, TickByTickAccumulation)
{
	reading r = run(false);
	EXPECT_EQ(r.mono, (ktime_t)7500000000LL);
	EXPECT_EQ(r.raw, (ktime_t)7500000000LL);
	EXPECT_EQ(r.real.tv_sec, 7);
}

TEST(timekeeping, LongGapInChunksEqualsTickByTick)
{
	reading r = run(true);
	EXPECT_LE(std::llabs((long long)r.mono - 7500000000LL), 2LL);
	EXPECT_LE(std::llabs((long long)r.raw - 7500000000LL), 2LL);
	EXPECT_EQ(r.real.tv_sec, 7);
}

TEST(timekeeping, SettimeofdayMovesRealTimeOnly)
{
	boot_on_narrow(0);
	counter += 2 * RATE;
	update_wall_time();
	ktime_t mono = ktime_get();
	struct timespec64 ts = { 1700000000, 500 };
	EXPECT_EQ(do_settimeofday64(&ts), 0);
	struct timespec64 real;
	ktime_get_real_ts64(&real);
	EXPECT_EQ(real.tv_sec, 1700000000);
	EXPECT_EQ(real.tv_nsec, 500);
	EXPECT_EQ(ktime_get(), mono);
	EXPECT_EQ(ktime_get_real() - ktime_get(), (ktime_t)1700000000 * NSEC_PER_SEC + 500 - mono);

	/* Before the monotonic zero point: refused, nothing changes. */
	struct timespec64 early = { 1, 0 };
	EXPECT_EQ(do_settimeofday64(&early), -EINVAL);
	ktime_get_real_ts64(&real);
	EXPECT_EQ(real.tv_sec, 1700000000);
	struct timespec64 bad = { 5, 1000000000 };
	EXPECT_EQ(do_settimeofday64(&bad), -EINVAL);
}

} // namespace
