/* Steps shared by the network and RDMA moderation controllers: rates over
 * a measurement window and the tuning-state moves. */
#include <vemar/dim.h>
#include <vemar/kernel.h>

extern "C" {

bool dim_on_top(struct dim *dim)
{
	switch (dim->tune_state) {
	case DIM_PARKING_ON_TOP:
	case DIM_PARKING_TIRED:
		return true;
	case DIM_GOING_RIGHT:
		/* came back from the left after a single step right */
		return dim->steps_left > 1 && dim->steps_right == 1;
	default: /* DIM_GOING_LEFT */
		return dim->steps_right > 1 && dim->steps_left == 1;
	}
}

void dim_turn(struct dim *dim)
{
	switch (dim->tune_state) {
	case DIM_GOING_RIGHT:
		dim->tune_state = DIM_GOING_LEFT;
		dim->steps_left = 0;
		break;
	case DIM_GOING_LEFT:
		dim->tune_state = DIM_GOING_RIGHT;
		dim->steps_right = 0;
		break;
	default:
		break;
	}
}

void dim_park_on_top(struct dim *dim)
{
	dim->steps_right = 0;
	dim->steps_left = 0;
	dim->tired = 0;
	dim->tune_state = DIM_PARKING_ON_TOP;
}

void dim_park_tired(struct dim *dim)
{
	dim->steps_right = 0;
	dim->steps_left = 0;
	dim->tune_state = DIM_PARKING_TIRED;
}

void dim_calc_stats(struct dim_counters_sample *start, struct dim_counters_sample *end,
		    struct dim_rates *curr_stats)
{
	const u32 delta_us = (u32)ktime_us_delta(end->time, start->time);
	if (!delta_us)
		return;
	/* Counters wrap: differences are taken modulo 2^32. */
	const u64 npkts = (u32)(end->pkt_ctr - start->pkt_ctr);
	const u64 nbytes = (u32)(end->byte_ctr - start->byte_ctr);
	const u64 ncomps = (u32)(end->comp_ctr - start->comp_ctr);

	curr_stats->ppms = (int)DIV_ROUND_UP(npkts * USEC_PER_MSEC, delta_us);
	curr_stats->bpms = (int)DIV_ROUND_UP(nbytes * USEC_PER_MSEC, delta_us);
	curr_stats->epms = (int)DIV_ROUND_UP((u64)DIM_NEVENTS * USEC_PER_MSEC, delta_us);
	curr_stats->cpms = (int)DIV_ROUND_UP(ncomps * USEC_PER_MSEC, delta_us);
	curr_stats->cpe_ratio = curr_stats->epms ? curr_stats->cpms * 100 / curr_stats->epms : 0;
}

} // extern "C"
