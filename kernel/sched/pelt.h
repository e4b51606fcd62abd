/* The load-tracking sums in line, for the fair class's enqueue, dequeue
 * and pick paths, which update an entity and its queue on every switch;
 * pelt.cpp builds the out-of-line entry points from the same code.  An
 * update within the same 1024 ns unit changes nothing and costs one
 * compare. */
#pragma once

#include "sched.h"

namespace pelt {

/* Whether an update at now can change a signal last brought up to date
 * at last: a step back in time resets the stamp, a step of less than one
 * unit does nothing at all. */
static __always_inline bool may_advance(u64 now, u64 last)
{
	return now - last >= 1024;
}

static __always_inline u32 accumulate_sum(u64 delta, struct sched_avg *sa, unsigned long load,
					  unsigned long runnable, int running)
{
	u32 contrib = (u32)delta;
	delta += sa->period_contrib;
	u64 periods = delta / 1024;
	if (unlikely(periods)) {
		sa->load_sum = decay_load(sa->load_sum, periods);
		sa->runnable_sum = decay_load(sa->runnable_sum, periods);
		sa->util_sum = (u32)decay_load((u64)sa->util_sum, periods);
		delta %= 1024;
		if (load)
			contrib = __accumulate_pelt_segments(periods, 1024 - sa->period_contrib, (u32)delta);
	}
	sa->period_contrib = (u32)delta;
	if (load)
		sa->load_sum += load * contrib;
	if (runnable)
		sa->runnable_sum += runnable * contrib << SCHED_FIXEDPOINT_SHIFT;
	if (running)
		sa->util_sum += contrib << SCHED_FIXEDPOINT_SHIFT;
	return (u32)periods;
}

static __always_inline int update_load_sum(u64 now, struct sched_avg *sa, unsigned long load,
					   unsigned long runnable, int running)
{
	u64 delta = now - sa->last_update_time;
	if ((s64)delta < 0) {
		sa->last_update_time = now;
		return 0;
	}
	delta >>= 10;
	if (!delta)
		return 0;
	sa->last_update_time += delta << 10;
	if (!load)
		runnable = running = 0;
	return accumulate_sum(delta, sa, load, runnable, running) ? 1 : 0;
}

static __always_inline void update_load_avg(struct sched_avg *sa, unsigned long load)
{
	u32 divider = get_pelt_divider(sa);
	sa->load_avg = (unsigned long)(load * sa->load_sum / divider);
	sa->runnable_avg = (unsigned long)(sa->runnable_sum / divider);
	WRITE_ONCE(sa->util_avg, (unsigned long)(sa->util_sum / divider));
}

static __always_inline int update_se(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (!may_advance(now, se->avg.last_update_time))
		return 0;
	unsigned long runnable = se->my_q ? se->runnable_weight : se->on_rq;
	if (update_load_sum(now, &se->avg, !!se->on_rq, runnable, cfs_rq->curr == se)) {
		update_load_avg(&se->avg, scale_load_down(se->load.weight));
		if (sched_feat(UTIL_EST))
			se->avg.util_est.enqueued &= ~UTIL_AVG_UNCHANGED;
		return 1;
	}
	return 0;
}

static __always_inline int update_cfs_rq(u64 now, struct cfs_rq *cfs_rq)
{
	if (!may_advance(now, cfs_rq->avg.last_update_time))
		return 0;
	if (update_load_sum(now, &cfs_rq->avg, scale_load_down(cfs_rq->load.weight), cfs_rq->h_nr_running,
			    cfs_rq->curr != nullptr)) {
		update_load_avg(&cfs_rq->avg, 1);
		return 1;
	}
	return 0;
}

} // namespace pelt
