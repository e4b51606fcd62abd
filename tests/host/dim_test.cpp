// stand-ins: host_mutex host_wait_sbitmap host_slab host_workqueue
// Interrupt moderation: the profile tables, the rate computation, the
// network controller's tuning transitions as a table of one-step cases,
// the long-run behaviours (climbing to the edge, resting when tired) and
// the RDMA controller's decisions.
#include <gtest/gtest.h>
#include <vector>
#include <vemar/dim.h>
#include <vemar/kernel.h>

namespace {
ktime_t now_ns;
int applied;
std::vector<int> applied_ix;
} // namespace

extern "C" ktime_t ktime_get(void)
{
	return now_ns;
}

namespace {

/* The driver's side: apply the profile, then measure afresh. */
void apply_profile(struct work_struct *work)
{
	struct dim *dim = container_of(work, struct dim, work);
	applied++;
	applied_ix.push_back(dim->profile_ix);
	dim->state = DIM_START_MEASURE;
}

void init_dim(struct dim *dim)
{
	*dim = {};
	dim->work.func = apply_profile;
	dim->work.entry.next = dim->work.entry.prev = &dim->work.entry;
	applied = 0;
	applied_ix.clear();
}

TEST(Dim, ModerationTables)
{
	struct row {
		bool rx;
		u8 mode;
		int ix;
		u16 usec, pkts;
	} rows[] = {
		{ true, 0, 0, 1, 256 },   { true, 0, 2, 64, 256 },  { true, 0, 4, 256, 256 },
		{ true, 1, 0, 2, 256 },   { true, 1, 1, 8, 128 },   { true, 1, 4, 64, 64 },
		{ false, 0, 0, 1, 128 },  { false, 0, 3, 64, 128 }, { false, 0, 4, 128, 128 },
		{ false, 1, 0, 5, 128 },  { false, 1, 2, 16, 32 },  { false, 1, 4, 64, 32 },
	};
	for (auto &r : rows) {
		struct dim_moderation m = r.rx ? net_dim_get_rx_moderation(r.mode, r.ix)
					       : net_dim_get_tx_moderation(r.mode, r.ix);
		EXPECT_EQ(m.usec, r.usec) << r.rx << " " << (int)r.mode << " " << r.ix;
		EXPECT_EQ(m.pkts, r.pkts);
		EXPECT_EQ(m.comps, 0);
		EXPECT_EQ(m.cq_period_mode, r.mode);
	}
	struct dim_moderation d = net_dim_get_def_rx_moderation(1);
	EXPECT_EQ(d.usec, 8);
	EXPECT_EQ(d.pkts, 128);
	EXPECT_EQ(d.cq_period_mode, 1);
	d = net_dim_get_def_tx_moderation(0);
	EXPECT_EQ(d.usec, 8);
	EXPECT_EQ(d.pkts, 128);
	EXPECT_EQ(d.cq_period_mode, 0);
	/* outside the table: an empty setting rather than a stray read */
	d = net_dim_get_rx_moderation(0, 5);
	EXPECT_EQ(d.usec, 0);
	d = net_dim_get_tx_moderation(2, 1);
	EXPECT_EQ(d.pkts, 0);
}

TEST(Dim, RateComputation)
{
	struct {
		ktime_t dt_ns;
		u32 pkt0, pkt1, byte0, byte1, comp0, comp1;
		struct dim_rates want;
	} rows[] = {
		{ 1000000, 0, 1500, 0, 900000, 0, 640, { 1500, 900000, 64, 640, 1000 } },
		/* 3 us: everything rounds up */
		{ 3000, 0, 1, 0, 2, 0, 1, { 334, 667, 21334, 334, 1 } },
		/* counters wrap */
		{ 2000000, 0xfffffff0u, 0x10, 0xffffff00u, 0x100, 5, 5, { 16, 256, 32, 0, 0 } },
		/* sub-microsecond remainder is dropped: 1999 ns is 1 us */
		{ 1999, 0, 1, 0, 0, 0, 0, { 1000, 0, 64000, 0, 0 } },
	};
	for (auto &r : rows) {
		struct dim_counters_sample s = { 5000, r.pkt0, r.byte0, 0, r.comp0 };
		struct dim_counters_sample e = { 5000 + r.dt_ns, r.pkt1, r.byte1, 64, r.comp1 };
		struct dim_rates got = {};
		dim_calc_stats(&s, &e, &got);
		EXPECT_EQ(got.ppms, r.want.ppms);
		EXPECT_EQ(got.bpms, r.want.bpms);
		EXPECT_EQ(got.epms, r.want.epms);
		EXPECT_EQ(got.cpms, r.want.cpms);
		EXPECT_EQ(got.cpe_ratio, r.want.cpe_ratio);
	}
	/* no elapsed time: nothing is computed */
	struct dim_counters_sample s = { 100, 0, 0, 0, 0 }, e = { 999 + 100, 10, 10, 64, 10 };
	struct dim_rates got = { 7, 7, 7, 7, 7 };
	dim_calc_stats(&s, &e, &got);
	EXPECT_EQ(got.bpms, 7);
	EXPECT_EQ(got.cpe_ratio, 7);
}

/* One decision: the controller in a given tuning state, with given
 * previous rates, sees a window with the given bytes and packets over
 * dt_us microseconds (64 events). */
struct step_case {
	const char *what;
	u8 tune, ix, sr, sl, tired;
	int prev_bpms, prev_ppms, prev_epms;
	u32 bytes, pkts, dt_us;
	u8 want_tune, want_ix, want_sr, want_sl, want_tired;
	bool prev_replaced;
};

TEST(Dim, NetDecisionTable)
{
	const step_case rows[] = {
		{ "better: step right", DIM_GOING_RIGHT, 1, 0, 0, 0, 1000, 10, 64, 1200, 10, 1000,
		  DIM_GOING_RIGHT, 2, 1, 0, 1, true },
		{ "exactly 10% is same: turn and step left", DIM_GOING_RIGHT, 1, 1, 0, 1, 1000, 10, 64, 1100, 10,
		  1000, DIM_GOING_LEFT, 0, 1, 1, 2, true },
		{ "11% is better", DIM_GOING_RIGHT, 1, 1, 0, 1, 1000, 10, 64, 1110, 10, 1000, DIM_GOING_RIGHT, 2,
		  2, 0, 2, true },
		{ "11% less is worse", DIM_GOING_LEFT, 3, 0, 1, 1, 1000, 10, 64, 890, 10, 1000, DIM_GOING_RIGHT,
		  4, 1, 1, 2, true },
		{ "bytes same, packets better", DIM_GOING_RIGHT, 1, 0, 0, 0, 1000, 100, 64, 1000, 120, 1000,
		  DIM_GOING_RIGHT, 2, 1, 0, 1, true },
		{ "bytes and packets same, fewer events better", DIM_GOING_RIGHT, 1, 0, 0, 0, 1000, 100, 64, 2000,
		  200, 2000, DIM_GOING_RIGHT, 2, 1, 0, 1, true },
		{ "more events is worse", DIM_GOING_RIGHT, 2, 1, 0, 1, 1000, 100, 32, 1000, 100, 1000,
		  DIM_GOING_LEFT, 1, 1, 1, 2, true },
		{ "previous bytes 0, now some: better", DIM_GOING_RIGHT, 0, 0, 0, 0, 0, 0, 0, 500, 1, 1000,
		  DIM_GOING_RIGHT, 1, 1, 0, 1, true },
		{ "previous bytes 0, still 0: same", DIM_GOING_RIGHT, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1000,
		  DIM_GOING_LEFT, 1, 0, 1, 1, true },
		{ "on top after coming back right", DIM_GOING_RIGHT, 2, 1, 2, 3, 1000, 10, 64, 1500, 10, 1000,
		  DIM_PARKING_ON_TOP, 2, 0, 0, 0, true },
		{ "on top after coming back left", DIM_GOING_LEFT, 2, 2, 1, 3, 1000, 10, 64, 1500, 10, 1000,
		  DIM_PARKING_ON_TOP, 2, 0, 0, 0, true },
		{ "right edge parks on top", DIM_GOING_RIGHT, 4, 3, 0, 3, 1000, 10, 64, 1500, 10, 1000,
		  DIM_PARKING_ON_TOP, 4, 0, 0, 0, true },
		{ "left edge parks on top", DIM_GOING_LEFT, 0, 0, 1, 1, 1000, 10, 64, 1500, 10, 1000,
		  DIM_PARKING_ON_TOP, 0, 0, 0, 0, true },
		{ "ten steps: too tired", DIM_GOING_RIGHT, 2, 1, 0, 10, 1000, 10, 64, 1500, 10, 1000,
		  DIM_PARKING_TIRED, 2, 0, 0, 10, true },
		{ "tired: count down", DIM_PARKING_TIRED, 2, 0, 0, 5, 1000, 10, 64, 3000, 10, 1000,
		  DIM_PARKING_TIRED, 2, 0, 0, 4, true },
		{ "tired: rested, leave to the left", DIM_PARKING_TIRED, 2, 0, 0, 1, 1000, 10, 64, 1000, 10,
		  1000, DIM_GOING_LEFT, 1, 0, 1, 1, true },
		{ "tired at index 0 leaves to the right", DIM_PARKING_TIRED, 0, 0, 0, 1, 1000, 10, 64, 1000, 10,
		  1000, DIM_GOING_RIGHT, 1, 1, 0, 1, true },
		{ "on top, same: stay, keep reference", DIM_PARKING_ON_TOP, 3, 0, 0, 0, 1000, 10, 64, 1050, 10,
		  1000, DIM_PARKING_ON_TOP, 3, 0, 0, 0, false },
		{ "on top, changed: leave left", DIM_PARKING_ON_TOP, 3, 0, 0, 0, 1000, 10, 64, 500, 10, 1000,
		  DIM_GOING_LEFT, 2, 0, 1, 1, true },
		{ "on top at 0, changed: leave right", DIM_PARKING_ON_TOP, 0, 0, 0, 0, 1000, 10, 64, 2000, 10,
		  1000, DIM_GOING_RIGHT, 1, 1, 0, 1, true },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		struct dim dim;
		init_dim(&dim);
		dim.state = DIM_MEASURE_IN_PROGRESS;
		dim.tune_state = r.tune;
		dim.profile_ix = r.ix;
		dim.steps_right = r.sr;
		dim.steps_left = r.sl;
		dim.tired = r.tired;
		dim.prev_stats = { r.prev_ppms, r.prev_bpms, r.prev_epms, 0, 0 };
		dim.start_sample = { 1000000, 100, 1000, 7, 0 };
		struct dim_counters_sample end = { 1000000 + (ktime_t)r.dt_us * 1000, 100 + r.pkts, 1000 + r.bytes,
						   7 + DIM_NEVENTS, 0 };
		net_dim(&dim, end);
		EXPECT_EQ(dim.tune_state, r.want_tune);
		EXPECT_EQ(dim.profile_ix, r.want_ix);
		EXPECT_EQ(dim.steps_right, r.want_sr);
		EXPECT_EQ(dim.steps_left, r.want_sl);
		EXPECT_EQ(dim.tired, r.want_tired);
		const bool changed = r.want_ix != r.ix;
		EXPECT_EQ(applied, changed ? 1 : 0);
		if (changed) {
			/* the work item saw the new index; the driver restarted */
			EXPECT_EQ(applied_ix.back(), r.want_ix);
			EXPECT_EQ(dim.state, DIM_START_MEASURE);
		} else {
			/* a new window starts at this sample */
			EXPECT_EQ(dim.state, DIM_MEASURE_IN_PROGRESS);
			EXPECT_EQ(dim.start_sample.time, end.time);
			EXPECT_EQ(dim.start_sample.event_ctr, end.event_ctr);
		}
		EXPECT_EQ(dim.prev_stats.bpms == (int)DIV_ROUND_UP((u64)r.bytes * 1000, r.dt_us), r.prev_replaced)
			<< dim.prev_stats.bpms;
	}
}

/* Drives the controller with one window per call. */
struct traffic {
	struct dim dim;
	struct dim_counters_sample s = { 1, 0, 0, 0, 0 };

	traffic() { init_dim(&dim); }
	void window(u32 bytes, u16 events = DIM_NEVENTS)
	{
		s.time += 1000000;
		s.byte_ctr += bytes;
		s.pkt_ctr += 10;
		s.event_ctr = (u16)(s.event_ctr + events);
		net_dim(&dim, s);
	}
};

TEST(Dim, MeasurementNeedsSixtyFourEvents)
{
	traffic t;
	t.window(1000);
	EXPECT_EQ(t.dim.state, DIM_MEASURE_IN_PROGRESS);
	const struct dim_counters_sample start = t.dim.start_sample;
	t.dim.tune_state = DIM_GOING_RIGHT;
	for (int i = 0; i < 9; i++)
		t.window(100000, 7); /* 63 events in all */
	EXPECT_EQ(t.dim.start_sample.time, start.time);
	EXPECT_EQ(t.dim.profile_ix, 0);
	EXPECT_EQ(applied, 0);
	t.window(100000, 1); /* the 64th: a decision */
	EXPECT_EQ(t.dim.profile_ix, 1);
	EXPECT_EQ(applied, 1);

	/* while a profile is being applied, samples are ignored */
	t.dim.state = DIM_APPLY_NEW_PROFILE;
	const struct dim_counters_sample before = t.dim.start_sample;
	t.window(1);
	EXPECT_EQ(t.dim.state, DIM_APPLY_NEW_PROFILE);
	EXPECT_EQ(t.dim.start_sample.time, before.time);
}

TEST(Dim, RisingThroughputClimbsToTheEdgeAndParks)
{
	traffic t;
	t.dim.profile_ix = 1;
	t.dim.tune_state = DIM_GOING_RIGHT;
	t.dim.prev_stats.bpms = 1000;
	t.window(0); /* opens the first window */
	u32 bytes = 1000;
	for (int i = 0; i < 4; i++) {
		const int before = applied;
		bytes = bytes * 3 / 2;
		t.window(bytes);
		if (applied != before)
			t.window(0); /* the restarted measurement opens a window */
	}
	EXPECT_EQ(t.dim.profile_ix, 4);
	EXPECT_EQ(t.dim.tune_state, DIM_PARKING_ON_TOP);
	EXPECT_EQ(applied_ix, (std::vector<int>{ 2, 3, 4 }));
}

TEST(Dim, TenStepsWithoutParkingRestForTenDecisions)
{
	struct dim dim;
	init_dim(&dim);
	dim.tune_state = DIM_GOING_RIGHT;
	dim.profile_ix = 1;
	dim.prev_stats.bpms = 100000;
	/* Every window is worse than the last: the controller zigzags
	 * between two profiles without ever finding a top. */
	u32 bpms = 100000;
	struct dim_counters_sample s = { 1, 0, 0, 0, 0 };
	auto decide = [&](u32 rate) {
		dim.state = DIM_MEASURE_IN_PROGRESS;
		dim.start_sample = s;
		s.time += 1000000;
		s.byte_ctr += rate;
		s.event_ctr = (u16)(s.event_ctr + DIM_NEVENTS);
		net_dim(&dim, s);
	};
	for (int i = 0; i < 10; i++) {
		bpms = bpms * 4 / 5;
		decide(bpms);
		ASSERT_NE(dim.tune_state, DIM_PARKING_ON_TOP) << i;
		ASSERT_NE(dim.tune_state, DIM_PARKING_TIRED) << i;
	}
	EXPECT_EQ(dim.tired, 10);
	bpms = bpms * 4 / 5;
	decide(bpms);
	EXPECT_EQ(dim.tune_state, DIM_PARKING_TIRED);
	const u8 parked_ix = dim.profile_ix;
	for (int i = 0; i < 9; i++) {
		decide(bpms * (i % 2 ? 3 : 1)); /* changes do not matter while resting */
		EXPECT_EQ(dim.tune_state, DIM_PARKING_TIRED);
		EXPECT_EQ(dim.profile_ix, parked_ix);
	}
	decide(bpms);
	EXPECT_NE(dim.tune_state, DIM_PARKING_TIRED);
	EXPECT_NE(dim.profile_ix, parked_ix);
	EXPECT_EQ(dim.tired, 1);
}

/* RDMA: 64 completion events per decision; time advances 1 us per event. */
struct rdma_case {
	const char *what;
	u8 tune, ix;
	int prev_cpms, prev_cpe;
	u32 comps_per_event;
	u8 want_tune, want_ix;
};

TEST(Dim, RdmaDecisionTable)
{
	/* 64 events over 64 us: epms = 1000; cpms = comps * 1000; cpe = comps * 100 */
	const rdma_case rows[] = {
		{ "better: step right", DIM_GOING_RIGHT, 3, 1000, 100, 2, DIM_GOING_RIGHT, 4 },
		{ "worse: turn and step", DIM_GOING_RIGHT, 3, 3000, 300, 2, DIM_GOING_LEFT, 2 },
		{ "same, poor ratio: back to 0", DIM_GOING_RIGHT, 5, 2000, 200, 2, DIM_GOING_RIGHT, 0 },
		{ "same, good ratio: stay", DIM_GOING_LEFT, 3, 4000, 400, 4, DIM_GOING_LEFT, 3 },
		{ "previous 0: same", DIM_GOING_RIGHT, 2, 0, 0, 1, DIM_GOING_RIGHT, 0 },
		{ "right edge turns", DIM_GOING_RIGHT, 8, 1000, 100, 3, DIM_GOING_LEFT, 8 },
		{ "left edge turns", DIM_GOING_LEFT, 0, 1000, 100, 3, DIM_GOING_RIGHT, 0 },
		{ "parked: nothing", DIM_PARKING_ON_TOP, 5, 1000, 100, 3, DIM_PARKING_ON_TOP, 5 },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		struct dim dim;
		init_dim(&dim);
		dim.tune_state = r.tune;
		dim.profile_ix = r.ix;
		dim.prev_stats.cpms = r.prev_cpms;
		dim.prev_stats.cpe_ratio = r.prev_cpe;
		now_ns = 1000000;
		rdma_dim(&dim, r.comps_per_event); /* opens the window */
		EXPECT_EQ(dim.state, DIM_MEASURE_IN_PROGRESS);
		for (int i = 0; i < DIM_NEVENTS; i++) {
			now_ns += 1000;
			rdma_dim(&dim, r.comps_per_event);
			if (i < DIM_NEVENTS - 1)
				ASSERT_EQ(dim.profile_ix, r.ix) << i;
		}
		EXPECT_EQ(dim.tune_state, r.want_tune);
		EXPECT_EQ(dim.profile_ix, r.want_ix);
		EXPECT_EQ(applied, r.want_ix != r.ix ? 1 : 0);
		EXPECT_EQ(dim.prev_stats.cpms, (int)r.comps_per_event * 1000);
	}
}

} // namespace
