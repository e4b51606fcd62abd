// High-resolution timers on the manual machine: the switch from the
// periodic tick to high-resolution mode, expiry in order of hard expiry at
// the first interrupt after the soft expiry, re-arming from the callback
// (forwarded or restarted), forward overruns and cancellation.
#include <gtest/gtest.h>
#include <vector>
#include "host_time.h"

namespace {

struct probe {
	struct hrtimer t;
	int id;
	std::vector<std::pair<int, u64>> *log;
};

enum hrtimer_restart log_fn(struct hrtimer *t)
{
	probe *p = container_of(t, probe, t);
	p->log->push_back({ p->id, manual_machine::counter });
	return HRTIMER_NORESTART;
}

class Hrtimer : public ::testing::Test {
protected:
	void SetUp() override
	{
		manual_machine::boot();
		/* The first ticks switch the CPU to high resolution. */
		manual_machine::run_for(3 * TICK_NSEC);
		host_warn_count = 0;
	}
	void TearDown() override { EXPECT_EQ(host_warn_count, 0); }
};

TEST_F(Hrtimer, SwitchesToHighResolution)
{
	EXPECT_EQ(hrtimer_resolution, 1u);
	EXPECT_TRUE(tick_oneshot_mode_active());
	EXPECT_EQ(tick_get_tick_sched(0)->nohz_mode, NOHZ_MODE_HIGHRES);
	/* The emulated tick keeps jiffies at 300 Hz. */
	unsigned long j = jiffies;
	manual_machine::run_for(NSEC_PER_SEC);
	EXPECT_EQ(jiffies - j, 300u);
}

TEST_F(Hrtimer, FiresInHardExpiryOrderOnceSoftExpiryPassed)
{
	struct row {
		int id;
		s64 soft_us, slack_us;
	};
	/* Hard expiries: 1: 900, 2: 500, 3: 1300, 4: 500 (same as 2, later). */
	const row rows[] = { { 1, 400, 500 }, { 2, 500, 0 }, { 3, 1000, 300 }, { 4, 450, 50 } };
	std::vector<std::pair<int, u64>> log;
	probe p[4];
	ktime_t t0 = ktime_get();
	for (int i = 0; i < 4; i++) {
		hrtimer_init(&p[i].t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
		p[i].t.function = log_fn;
		p[i].id = rows[i].id;
		p[i].log = &log;
		hrtimer_start_range_ns(&p[i].t, t0 + rows[i].soft_us * 1000, rows[i].slack_us * 1000,
				       HRTIMER_MODE_ABS_HARD);
	}
	manual_machine::run_for(2 * NSEC_PER_MSEC);
	ASSERT_EQ(log.size(), 4u);
	/* The device is programmed for the earliest hard expiry (500 us):
	 * 2 and 4 are due there, and 1 (soft 400 us) runs with them; 3 runs
	 * at its own hard expiry. */
	std::vector<int> order;
	for (auto &e : log)
		order.push_back(e.first);
	EXPECT_EQ(order, (std::vector<int>{ 2, 4, 1, 3 }));
	for (auto &e : log) {
		const row &r = rows[e.first - 1];
		u64 at = e.second - (u64)t0;
		EXPECT_GE(at, (u64)r.soft_us * 1000) << e.first;
		EXPECT_LE(at, (u64)(r.soft_us + r.slack_us) * 1000) << e.first;
	}
	EXPECT_EQ(log[0].second - (u64)t0, 500000u);
}

struct periodic {
	struct hrtimer t;
	int runs = 0;
	bool restart_by_start = false;
};

enum hrtimer_restart periodic_fn(struct hrtimer *t)
{
	periodic *p = container_of(t, periodic, t);
	if (++p->runs >= 4)
		return HRTIMER_NORESTART;
	if (p->restart_by_start) {
		/* Re-armed from the callback: queued once, not twice. */
		hrtimer_start(t, 250000, HRTIMER_MODE_REL_HARD);
		return HRTIMER_RESTART;
	}
	hrtimer_forward_now(t, 250000);
	return HRTIMER_RESTART;
}

TEST_F(Hrtimer, CallbacksRearmByForwardOrByStart)
{
	for (bool by_start : { false, true }) {
		periodic p;
		p.restart_by_start = by_start;
		hrtimer_init(&p.t, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		p.t.function = periodic_fn;
		hrtimer_start(&p.t, 250000, HRTIMER_MODE_REL_HARD);
		manual_machine::run_for(600000);
		EXPECT_EQ(p.runs, 2) << by_start;
		EXPECT_TRUE(hrtimer_is_queued(&p.t));
		manual_machine::run_for(2 * NSEC_PER_MSEC);
		EXPECT_EQ(p.runs, 4) << by_start;
		EXPECT_FALSE(hrtimer_active(&p.t));
	}
}

TEST_F(Hrtimer, ForwardCountsOverruns)
{
	struct row {
		s64 expires, now, interval;
		u64 overruns;
		s64 new_expires;
	};
	const row rows[] = {
		{ 1000, 999, 100, 0, 1000 },   /* not yet expired */
		{ 1000, 1000, 100, 1, 1100 },  /* due now: one interval */
		{ 1000, 1050, 100, 1, 1100 },
		{ 1000, 1100, 100, 2, 1200 },  /* exactly on the next one: past it */
		{ 1000, 1999, 100, 10, 2000 },
	};
	for (const row &r : rows) {
		struct hrtimer t;
		hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_set_expires(&t, r.expires);
		EXPECT_EQ(hrtimer_forward(&t, r.now, r.interval), r.overruns) << r.now;
		EXPECT_EQ(hrtimer_get_expires(&t), r.new_expires) << r.now;
	}
}

TEST_F(Hrtimer, CancelRemovesAndReprogramsTheDevice)
{
	std::vector<std::pair<int, u64>> log;
	probe a, b;
	for (probe *p : { &a, &b }) {
		hrtimer_init(&p->t, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
		p->t.function = log_fn;
		p->log = &log;
	}
	a.id = 1;
	b.id = 2;
	ktime_t t0 = ktime_get();
	hrtimer_start(&a.t, 100000, HRTIMER_MODE_REL_HARD);
	hrtimer_start(&b.t, 200000, HRTIMER_MODE_REL_HARD);
	EXPECT_EQ(manual_machine::deadline - (u64)t0, 100000u);
	EXPECT_EQ(hrtimer_try_to_cancel(&a.t), 1);
	EXPECT_EQ(manual_machine::deadline - (u64)t0, 200000u);
	EXPECT_EQ(hrtimer_cancel(&a.t), 0);
	manual_machine::run_for(300000);
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].first, 2);
}

} // namespace
