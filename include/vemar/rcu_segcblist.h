/* RCU callback lists.  A segmented list is one singly linked list of
 * callbacks cut into four consecutive segments: DONE (ready to invoke),
 * WAIT (waiting for the current grace period), NEXT_READY (waiting for a
 * later, numbered grace period) and NEXT (not numbered yet).  Tree RCU and
 * sleepable RCU keep their per-CPU callbacks on it; the plain list carries
 * callbacks taken out of it for invocation or migration.  The owner (a CPU
 * with interrupts off, or the holder of the list's lock) is the only writer;
 * others read only len. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>

#define RCU_DONE_TAIL 0
#define RCU_WAIT_TAIL 1
#define RCU_NEXT_READY_TAIL 2
#define RCU_NEXT_TAIL 3
#define RCU_CBLIST_NSEGS 4

#define SEGCBLIST_ENABLED 0x01U

struct rcu_segcblist {
	struct rcu_head *head;
	struct rcu_head **tails[RCU_CBLIST_NSEGS];
	unsigned long gp_seq[RCU_CBLIST_NSEGS];
	long len;
	long seglen[RCU_CBLIST_NSEGS];
	u8 flags;
};

struct rcu_cblist {
	struct rcu_head *head;
	struct rcu_head **tail;
	long len;
};

#define RCU_CBLIST_INITIALIZER(n) { .head = nullptr, .tail = &(n).head, .len = 0 }

__BEGIN_DECLS
void rcu_cblist_init(struct rcu_cblist *rclp);
void rcu_cblist_enqueue(struct rcu_cblist *rclp, struct rcu_head *rhp);
struct rcu_head *rcu_cblist_dequeue(struct rcu_cblist *rclp);

void rcu_segcblist_init(struct rcu_segcblist *rsclp);
void rcu_segcblist_disable(struct rcu_segcblist *rsclp);
bool rcu_segcblist_ready_cbs(struct rcu_segcblist *rsclp);
bool rcu_segcblist_pend_cbs(struct rcu_segcblist *rsclp);
struct rcu_head *rcu_segcblist_first_cb(struct rcu_segcblist *rsclp);
struct rcu_head *rcu_segcblist_first_pend_cb(struct rcu_segcblist *rsclp);
bool rcu_segcblist_nextgp(struct rcu_segcblist *rsclp, unsigned long *lp);
long rcu_segcblist_n_segment_cbs(struct rcu_segcblist *rsclp);
void rcu_segcblist_enqueue(struct rcu_segcblist *rsclp, struct rcu_head *rhp);
bool rcu_segcblist_entrain(struct rcu_segcblist *rsclp, struct rcu_head *rhp);
void rcu_segcblist_extract_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_extract_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_count(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_insert_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp);
void rcu_segcblist_add_len(struct rcu_segcblist *rsclp, long v);
void rcu_segcblist_advance(struct rcu_segcblist *rsclp, unsigned long seq);
bool rcu_segcblist_accelerate(struct rcu_segcblist *rsclp, unsigned long seq);
void rcu_segcblist_merge(struct rcu_segcblist *dst_rsclp, struct rcu_segcblist *src_rsclp);
__END_DECLS

static inline bool rcu_segcblist_is_enabled(const struct rcu_segcblist *rsclp)
{
	return READ_ONCE(rsclp->flags) & SEGCBLIST_ENABLED;
}

static inline long rcu_segcblist_n_cbs(const struct rcu_segcblist *rsclp)
{
	return READ_ONCE(rsclp->len);
}

static inline bool rcu_segcblist_empty(const struct rcu_segcblist *rsclp)
{
	return !READ_ONCE(rsclp->head);
}

/* Whether the segment holds no callback. */
static inline bool rcu_segcblist_segempty(const struct rcu_segcblist *rsclp, int seg)
{
	if (seg == RCU_DONE_TAIL)
		return &rsclp->head == rsclp->tails[RCU_DONE_TAIL];
	return rsclp->tails[seg - 1] == rsclp->tails[seg];
}

/* Whether anything waits for a grace period later than the one ending. */
static inline bool rcu_segcblist_restempty(const struct rcu_segcblist *rsclp, int seg)
{
	return !READ_ONCE(*READ_ONCE(rsclp->tails[seg]));
}
