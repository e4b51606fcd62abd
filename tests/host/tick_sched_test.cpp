// Tickless idle on the manual machine: when the idle tick stops and for
// how long, the restart that catches jiffies up, and the cases that keep
// it running.
#include <gtest/gtest.h>
#include "host_time.h"

namespace {

class Nohz : public ::testing::Test {
protected:
	void SetUp() override
	{
		manual_machine::boot();
		manual_machine::run_for(3 * TICK_NSEC);
		ASSERT_EQ(tick_get_tick_sched(0)->nohz_mode, NOHZ_MODE_HIGHRES);
		ts = tick_get_tick_sched(0);
		host_warn_count = 0;
	}
	void TearDown() override { EXPECT_EQ(host_warn_count, 0); }

	/* One pass of the idle loop: stop (or keep) the tick, sleep until
	 * the next interrupt. */
	void idle_once()
	{
		tick_nohz_idle_stop_tick();
		if (manual_machine::armed)
			manual_machine::run_until(manual_machine::deadline);
	}

	struct tick_sched *ts;
};

struct probe {
	struct timer_list t;
	bool fired = false;
};

void probe_fn(struct timer_list *t)
{
	container_of(t, probe, t)->fired = true;
}

TEST_F(Nohz, StopsUntilTheNextTimerAndCatchesJiffiesUp)
{
	probe p;
	timer_setup(&p.t, probe_fn, 0);
	unsigned long j0 = jiffies;
	mod_timer(&p.t, j0 + 300); /* one second */
	unsigned long irqs0 = manual_machine::interrupts;

	tick_nohz_idle_enter();
	idle_once();
	EXPECT_TRUE(tick_nohz_tick_stopped());
	EXPECT_EQ(ts->idle_sleeps, 1u);
	/* The CPU slept through to the timer in one interrupt. */
	while (!p.fired && manual_machine::interrupts - irqs0 < 10)
		idle_once();
	EXPECT_TRUE(p.fired);
	EXPECT_LE(manual_machine::interrupts - irqs0, 2u);
	tick_nohz_idle_exit();

	EXPECT_FALSE(tick_nohz_tick_stopped());
	EXPECT_GE(jiffies - j0, 300u);
	EXPECT_LE(jiffies - j0, 302u);
	/* tick_next_period is one period after the last jiffies update, and
	 * the tick runs at 300 Hz again. */
	unsigned long j1 = jiffies;
	u64 irqs1 = manual_machine::interrupts;
	manual_machine::run_for(10 * TICK_NSEC);
	EXPECT_EQ(jiffies - j1, 10u);
	EXPECT_EQ(manual_machine::interrupts - irqs1, 10u);
}

TEST_F(Nohz, NextEventWithinOneTickKeepsTheTick)
{
	probe p;
	timer_setup(&p.t, probe_fn, 0);
	mod_timer(&p.t, jiffies); /* due at the next jiffy */
	tick_nohz_idle_enter();
	unsigned long calls = ts->idle_calls, sleeps = ts->idle_sleeps;
	tick_nohz_idle_stop_tick();
	EXPECT_FALSE(tick_nohz_tick_stopped());
	EXPECT_EQ(ts->idle_calls, calls + 1);
	EXPECT_EQ(ts->idle_sleeps, sleeps);
	tick_nohz_idle_exit();
}

TEST_F(Nohz, WithNothingPendingTheDoTimerCpuSleepsAtMostTheDeferment)
{
	tick_nohz_idle_enter();
	ktime_t now = ktime_get();
	tick_nohz_idle_stop_tick();
	EXPECT_TRUE(tick_nohz_tick_stopped());
	/* Held the duty: limited by the clock source's max_idle_ns; gives
	 * the duty up while asleep. */
	EXPECT_EQ(tick_do_timer_cpu, -1);
	ASSERT_TRUE(manual_machine::armed);
	u64 sleep = (u64)(hrtimer_get_expires(&ts->sched_timer) - now);
	EXPECT_LE(sleep, timekeeping_max_deferment() + TICK_NSEC);
	EXPECT_GT(sleep, timekeeping_max_deferment() - 2 * TICK_NSEC);
	/* The device itself is clamped to its longest programmable delta. */
	EXPECT_EQ(manual_machine::deadline - (u64)now, manual_machine::ced.max_delta_ns);
	/* Stopping again with the same next event leaves the device alone. */
	u64 deadline = manual_machine::deadline;
	tick_nohz_idle_stop_tick();
	EXPECT_EQ(manual_machine::deadline, deadline);
	tick_nohz_idle_exit();
	EXPECT_FALSE(tick_nohz_tick_stopped());
	manual_machine::run_for(TICK_NSEC);
	EXPECT_EQ(tick_do_timer_cpu, 0);
}

} // namespace
