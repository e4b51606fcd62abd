/* Dynamic queue limits, completion side.  The limit rises when the queue
 * ran empty while bytes were held back (starvation) and falls by the
 * smallest slack seen over a hold period, so the ring holds just enough
 * to keep the hardware busy. */
#include <vemar/dynamic_queue_limits.h>
#include <vemar/kernel.h>

extern "C" volatile unsigned long jiffies;

namespace {

/* max(a - b, 0) on wrapping counters */
inline unsigned int posdiff(unsigned int a, unsigned int b)
{
	int d = (int)(a - b);
	return d > 0 ? (unsigned int)d : 0;
}

/* a is at or after b on a wrapping counter */
inline bool after_eq(unsigned int a, unsigned int b)
{
	return (int)(a - b) >= 0;
}

inline bool time_after(unsigned long a, unsigned long b)
{
	return (long)(b - a) < 0;
}

} // namespace

extern "C" {

void dql_completed(struct dql *dql, unsigned int count)
{
	/* one load: the transmit side keeps adding */
	const unsigned int num_queued = READ_ONCE(dql->num_queued);
	__atomic_thread_fence(__ATOMIC_ACQUIRE);

	/* More completions than bytes outstanding: the driver's accounting is broken. */
	BUG_ON(count > num_queued - dql->num_completed);

	const unsigned int completed = dql->num_completed + count;
	unsigned int limit = dql->limit;
	unsigned int ovlimit = posdiff(num_queued - dql->num_completed, limit);
	const unsigned int inprogress = num_queued - completed;
	const unsigned int prev_inprogress = dql->prev_num_queued - dql->num_completed;
	const bool all_prev_completed = after_eq(completed, dql->prev_num_queued);

	if ((ovlimit && !inprogress) || (dql->prev_ovlimit && all_prev_completed)) {
		/*
		 * Starved: the queue ran dry while bytes were held back.  Grow by
		 * what completed beyond the previous enqueue total plus what was
		 * held back last time.
		 */
		limit += posdiff(completed, dql->prev_num_queued) + dql->prev_ovlimit;
		dql->slack_start_time = jiffies;
		dql->lowest_slack = 0xffffffffU;
	} else if (inprogress && prev_inprogress && !all_prev_completed) {
		/*
		 * Busy the whole interval: the part of the limit not needed to
		 * cover two intervals' completions is slack.
		 */
		unsigned int slack = posdiff(limit + dql->prev_ovlimit, 2 * (completed - dql->num_completed));
		const unsigned int slack_last_objs =
			dql->prev_ovlimit ? posdiff(dql->prev_last_obj_cnt, dql->prev_ovlimit) : 0;
		slack = max(slack, slack_last_objs);

		if (slack < dql->lowest_slack)
			dql->lowest_slack = slack;

		if (time_after(jiffies, dql->slack_start_time + dql->slack_hold_time)) {
			limit = posdiff(limit, dql->lowest_slack);
			dql->slack_start_time = jiffies;
			dql->lowest_slack = 0xffffffffU;
		}
	}

	limit = clamp(limit, dql->min_limit, dql->max_limit);
	if (limit != dql->limit) {
		dql->limit = limit;
		ovlimit = 0;
	}

	WRITE_ONCE(dql->adj_limit, limit + completed);
	dql->prev_ovlimit = ovlimit;
	dql->prev_last_obj_cnt = READ_ONCE(dql->last_obj_cnt);
	dql->num_completed = completed;
	dql->prev_num_queued = num_queued;
}

void dql_reset(struct dql *dql)
{
	dql->limit = 0;
	dql->num_queued = 0;
	dql->num_completed = 0;
	dql->last_obj_cnt = 0;
	dql->prev_ovlimit = 0;
	dql->prev_num_queued = 0;
	dql->prev_last_obj_cnt = 0;
	/* Keep adj_limit = limit + num_completed, or the transmit side would
	 * go on queueing against a limit from before the reset. */
	dql->adj_limit = 0;
	dql->lowest_slack = 0xffffffffU;
	dql->slack_start_time = jiffies;
}

void dql_init(struct dql *dql, unsigned int hold_time)
{
	dql->max_limit = DQL_MAX_LIMIT;
	dql->min_limit = 0;
	dql->slack_hold_time = hold_time;
	dql_reset(dql);
}

} // extern "C"
