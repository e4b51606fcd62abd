/* Dynamic interrupt moderation: a feedback controller network and RDMA
 * drivers call from their completion path with running counters; it walks
 * a small table of moderation settings towards the best throughput and
 * asks the driver, through a work item, to apply a new one. */
#pragma once

#include <vemar/types.h>
#include <vemar/ktime.h>
#include <vemar/workqueue.h>

/* A measurement always covers this many events. */
#define DIM_NEVENTS 64
#define NET_DIM_PARAMS_NUM_PROFILES 5
#define NET_DIM_DEF_PROFILE_CQE 1
#define NET_DIM_DEF_PROFILE_EQE 1
#define RDMA_DIM_PARAMS_NUM_PROFILES 9
/* Steps without parking before the controller rests. */
#define DIM_TIRED_STEPS (NET_DIM_PARAMS_NUM_PROFILES * 2)
static_assert(DIM_TIRED_STEPS == 10);

struct dim_moderation {
	u16 usec;
	u16 pkts;
	u16 comps;
	u8 cq_period_mode;
};

struct dim_counters_sample {
	ktime_t time;
	u32 pkt_ctr;
	u32 byte_ctr;
	u16 event_ctr;
	u32 comp_ctr;
};

/* Rates per millisecond. */
struct dim_rates {
	int ppms;
	int bpms;
	int epms;
	int cpms;
	int cpe_ratio; /* completions per event, percent */
};

struct dim {
	u8 state;
	struct dim_rates prev_stats;
	struct dim_counters_sample start_sample;
	struct dim_counters_sample measuring_sample;
	struct work_struct work;
	void *priv;
	u8 profile_ix;
	u8 mode;
	u8 tune_state;
	u8 steps_right;
	u8 steps_left;
	u8 tired;
};

enum dim_cq_period_mode : u8 {
	DIM_CQ_PERIOD_MODE_START_FROM_EQE = 0,
	DIM_CQ_PERIOD_MODE_START_FROM_CQE = 1,
	DIM_CQ_PERIOD_NUM_MODES,
};

enum dim_state : u8 {
	DIM_START_MEASURE = 0,
	DIM_MEASURE_IN_PROGRESS = 1,
	DIM_APPLY_NEW_PROFILE = 2,
};

enum dim_tune_state : u8 {
	DIM_PARKING_ON_TOP = 0,
	DIM_PARKING_TIRED = 1,
	DIM_GOING_RIGHT = 2,
	DIM_GOING_LEFT = 3,
};

enum dim_stats_state {
	DIM_STATS_WORSE,
	DIM_STATS_SAME,
	DIM_STATS_BETTER,
};

enum dim_step_result {
	DIM_STEPPED,
	DIM_TOO_TIRED,
	DIM_ON_EDGE,
};

__BEGIN_DECLS
void net_dim(struct dim *dim, struct dim_counters_sample end_sample);
void rdma_dim(struct dim *dim, u64 completions);
struct dim_moderation net_dim_get_rx_moderation(u8 cq_period_mode, int ix);
struct dim_moderation net_dim_get_def_rx_moderation(u8 cq_period_mode);
struct dim_moderation net_dim_get_tx_moderation(u8 cq_period_mode, int ix);
struct dim_moderation net_dim_get_def_tx_moderation(u8 cq_period_mode);

void dim_calc_stats(struct dim_counters_sample *start, struct dim_counters_sample *end,
		    struct dim_rates *curr_stats);
bool dim_on_top(struct dim *dim);
void dim_turn(struct dim *dim);
void dim_park_on_top(struct dim *dim);
void dim_park_tired(struct dim *dim);
__END_DECLS

static inline void dim_update_sample(ktime_t time, u32 packets, u32 bytes, u16 events,
				     struct dim_counters_sample *s)
{
	s->time = time;
	s->pkt_ctr = packets;
	s->byte_ctr = bytes;
	s->event_ctr = events;
}

static inline void dim_update_sample_with_comps(ktime_t time, u32 packets, u32 bytes, u16 events, u32 comps,
						struct dim_counters_sample *s)
{
	dim_update_sample(time, packets, bytes, events, s);
	s->comp_ctr = comps;
}
