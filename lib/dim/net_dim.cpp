/* The network controller: throughput (bytes, then packets, then fewer
 * interrupts) decides whether to keep walking the profile table, turn, or
 * park. */
#include "dim_internal.h"

using namespace dim_detail;

namespace {

/* (usec, pkts) per cq period mode and profile index */
constexpr struct dim_moderation rx_profile[DIM_CQ_PERIOD_NUM_MODES][NET_DIM_PARAMS_NUM_PROFILES] = {
	{ { 1, 256, 0, 0 }, { 8, 256, 0, 0 }, { 64, 256, 0, 0 }, { 128, 256, 0, 0 }, { 256, 256, 0, 0 } },
	{ { 2, 256, 0, 0 }, { 8, 128, 0, 0 }, { 16, 64, 0, 0 }, { 32, 64, 0, 0 }, { 64, 64, 0, 0 } },
};

constexpr struct dim_moderation tx_profile[DIM_CQ_PERIOD_NUM_MODES][NET_DIM_PARAMS_NUM_PROFILES] = {
	{ { 1, 128, 0, 0 }, { 8, 128, 0, 0 }, { 32, 128, 0, 0 }, { 64, 128, 0, 0 }, { 128, 128, 0, 0 } },
	{ { 5, 128, 0, 0 }, { 8, 64, 0, 0 }, { 16, 32, 0, 0 }, { 32, 32, 0, 0 }, { 64, 32, 0, 0 } },
};

struct dim_moderation table_entry(const struct dim_moderation (&table)[DIM_CQ_PERIOD_NUM_MODES][NET_DIM_PARAMS_NUM_PROFILES],
				  u8 mode, int ix)
{
	struct dim_moderation m = {};
	/* An index outside the table gets an empty setting, not a stray read. */
	if (mode < DIM_CQ_PERIOD_NUM_MODES && ix >= 0 && ix < NET_DIM_PARAMS_NUM_PROFILES)
		m = table[mode][ix];
	m.cq_period_mode = mode;
	return m;
}

enum dim_step_result net_dim_step(struct dim *dim)
{
	if (dim->tired == DIM_TIRED_STEPS)
		return DIM_TOO_TIRED;

	switch (dim->tune_state) {
	case DIM_PARKING_ON_TOP:
	case DIM_PARKING_TIRED:
		break;
	case DIM_GOING_RIGHT:
		if (dim->profile_ix == NET_DIM_PARAMS_NUM_PROFILES - 1)
			return DIM_ON_EDGE;
		dim->profile_ix++;
		dim->steps_right++;
		break;
	case DIM_GOING_LEFT:
		if (dim->profile_ix == 0)
			return DIM_ON_EDGE;
		dim->profile_ix--;
		dim->steps_left++;
		break;
	}
	dim->tired++;
	return DIM_STEPPED;
}

void net_dim_exit_parking(struct dim *dim)
{
	dim->tune_state = dim->profile_ix ? DIM_GOING_LEFT : DIM_GOING_RIGHT;
	net_dim_step(dim);
}

enum dim_stats_state net_dim_stats_compare(const struct dim_rates *curr, const struct dim_rates *prev)
{
	if (!prev->bpms)
		return curr->bpms ? DIM_STATS_BETTER : DIM_STATS_SAME;
	if (is_significant_diff(curr->bpms, prev->bpms))
		return curr->bpms > prev->bpms ? DIM_STATS_BETTER : DIM_STATS_WORSE;

	if (!prev->ppms)
		return curr->ppms ? DIM_STATS_BETTER : DIM_STATS_SAME;
	if (is_significant_diff(curr->ppms, prev->ppms))
		return curr->ppms > prev->ppms ? DIM_STATS_BETTER : DIM_STATS_WORSE;

	if (!prev->epms)
		return DIM_STATS_SAME;
	if (is_significant_diff(curr->epms, prev->epms))
		return curr->epms < prev->epms ? DIM_STATS_BETTER : DIM_STATS_WORSE;

	return DIM_STATS_SAME;
}

bool net_dim_decision(const struct dim_rates *curr_stats, struct dim *dim)
{
	const u8 prev_state = dim->tune_state;
	const u8 prev_ix = dim->profile_ix;

	switch (dim->tune_state) {
	case DIM_PARKING_ON_TOP:
		if (net_dim_stats_compare(curr_stats, &dim->prev_stats) != DIM_STATS_SAME)
			net_dim_exit_parking(dim);
		break;
	case DIM_PARKING_TIRED:
		dim->tired--;
		if (!dim->tired)
			net_dim_exit_parking(dim);
		break;
	case DIM_GOING_RIGHT:
	case DIM_GOING_LEFT:
		if (net_dim_stats_compare(curr_stats, &dim->prev_stats) != DIM_STATS_BETTER)
			dim_turn(dim);
		if (dim_on_top(dim)) {
			dim_park_on_top(dim);
			break;
		}
		switch (net_dim_step(dim)) {
		case DIM_ON_EDGE:
			dim_park_on_top(dim);
			break;
		case DIM_TOO_TIRED:
			dim_park_tired(dim);
			break;
		case DIM_STEPPED:
			break;
		}
		break;
	}

	/* While parked on top the reference stays what it was when parking. */
	if (prev_state != DIM_PARKING_ON_TOP || dim->tune_state != DIM_PARKING_ON_TOP)
		dim->prev_stats = *curr_stats;

	return dim->profile_ix != prev_ix;
}

} // namespace

extern "C" {

struct dim_moderation net_dim_get_rx_moderation(u8 cq_period_mode, int ix)
{
	return table_entry(rx_profile, cq_period_mode, ix);
}

struct dim_moderation net_dim_get_def_rx_moderation(u8 cq_period_mode)
{
	const int ix = cq_period_mode == DIM_CQ_PERIOD_MODE_START_FROM_CQE ? NET_DIM_DEF_PROFILE_CQE
									 : NET_DIM_DEF_PROFILE_EQE;
	return net_dim_get_rx_moderation(cq_period_mode, ix);
}

struct dim_moderation net_dim_get_tx_moderation(u8 cq_period_mode, int ix)
{
	return table_entry(tx_profile, cq_period_mode, ix);
}

struct dim_moderation net_dim_get_def_tx_moderation(u8 cq_period_mode)
{
	const int ix = cq_period_mode == DIM_CQ_PERIOD_MODE_START_FROM_CQE ? NET_DIM_DEF_PROFILE_CQE
									 : NET_DIM_DEF_PROFILE_EQE;
	return net_dim_get_tx_moderation(cq_period_mode, ix);
}

void net_dim(struct dim *dim, struct dim_counters_sample end_sample)
{
	struct dim_rates curr_stats = {};
	u16 nevents;

	switch (dim->state) {
	case DIM_MEASURE_IN_PROGRESS:
		nevents = (u16)(end_sample.event_ctr - dim->start_sample.event_ctr);
		if (nevents < DIM_NEVENTS)
			break;
		dim_calc_stats(&dim->start_sample, &end_sample, &curr_stats);
		if (net_dim_decision(&curr_stats, dim)) {
			dim->state = DIM_APPLY_NEW_PROFILE;
			queue_work(system_wq, &dim->work);
			break;
		}
		[[fallthrough]];
	case DIM_START_MEASURE:
		dim_update_sample(end_sample.time, end_sample.pkt_ctr, end_sample.byte_ctr, end_sample.event_ctr,
				  &dim->start_sample);
		dim->state = DIM_MEASURE_IN_PROGRESS;
		break;
	case DIM_APPLY_NEW_PROFILE:
		break;
	}
}

} // extern "C"
