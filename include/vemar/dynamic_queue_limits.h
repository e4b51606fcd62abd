/* Dynamic queue limits: bounds the bytes outstanding in a transmit ring.
 * The transmit path accounts enqueues inline (dql_queued, dql_avail) under
 * its queue lock; the completion path calls dql_completed, which grows the
 * limit when the hardware ran dry while work was held back and shrinks it
 * when unused slack persists.  Counters wrap and compare by difference. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>
#include <vemar/bug.h>

/* The two halves are written by different CPUs: keep them apart. */
#define DQL_CACHELINE 64

#define DQL_MAX_OBJECT (0xffffffffU / 16)
#define DQL_MAX_LIMIT ((0xffffffffU / 2) - DQL_MAX_OBJECT)
static_assert(DQL_MAX_OBJECT == 268435455U);
static_assert(DQL_MAX_LIMIT == 1879048192U);

struct dql {
	/* written on enqueue */
	unsigned int num_queued;   /* bytes ever queued */
	unsigned int adj_limit;    /* limit + num_completed */
	unsigned int last_obj_cnt; /* size of the last enqueue */

	/* written on completion */
	alignas(DQL_CACHELINE) unsigned int limit;
	unsigned int num_completed;
	unsigned int prev_ovlimit;
	unsigned int prev_num_queued;
	unsigned int prev_last_obj_cnt;
	unsigned int lowest_slack;
	unsigned long slack_start_time; /* jiffies */

	/* configuration */
	unsigned int max_limit;
	unsigned int min_limit;
	unsigned int slack_hold_time; /* jiffies */
};
static_assert(__builtin_offsetof(struct dql, limit) == DQL_CACHELINE);

__BEGIN_DECLS
void dql_completed(struct dql *dql, unsigned int count);
void dql_reset(struct dql *dql);
void dql_init(struct dql *dql, unsigned int hold_time);
__END_DECLS

/* Record count bytes handed to the hardware. */
static inline void dql_queued(struct dql *dql, unsigned int count)
{
	BUG_ON(count > DQL_MAX_OBJECT);
	WRITE_ONCE(dql->last_obj_cnt, count);
	/* the completion side reads last_obj_cnt after seeing num_queued */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(dql->num_queued, dql->num_queued + count);
}

/* Bytes that may still be queued; negative when over the limit. */
static inline int dql_avail(const struct dql *dql)
{
	return (int)(READ_ONCE(dql->adj_limit) - READ_ONCE(dql->num_queued));
}
