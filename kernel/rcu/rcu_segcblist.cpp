/* Segmented and plain RCU callback lists.  Every change of a segmented
 * list's len is bracketed by full barriers: rcu_barrier reads it from other
 * CPUs to decide whether a CPU has callbacks to wait for. */
#include <vemar/rcu_segcblist.h>
#include <vemar/atomic.h>
#include <vemar/bug.h>

namespace {

inline bool seq_before(unsigned long a, unsigned long b)
{
	return (long)(a - b) < 0;
}

inline void set_len(struct rcu_segcblist *l, long v)
{
	smp_mb();
	WRITE_ONCE(l->len, v);
	smp_mb();
}

inline void inc_len(struct rcu_segcblist *l)
{
	rcu_segcblist_add_len(l, 1);
}

} // namespace

void rcu_cblist_init(struct rcu_cblist *rclp)
{
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
	rclp->len = 0;
}

void rcu_cblist_enqueue(struct rcu_cblist *rclp, struct rcu_head *rhp)
{
	rhp->next = nullptr;
	*rclp->tail = rhp;
	rclp->tail = &rhp->next;
	rclp->len++;
}

struct rcu_head *rcu_cblist_dequeue(struct rcu_cblist *rclp)
{
	struct rcu_head *rhp = rclp->head;
	if (!rhp)
		return nullptr;
	rclp->len--;
	rclp->head = rhp->next;
	if (!rclp->head)
		rclp->tail = &rclp->head;
	return rhp;
}

void rcu_segcblist_init(struct rcu_segcblist *rsclp)
{
	rsclp->head = nullptr;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++) {
		rsclp->tails[i] = &rsclp->head;
		rsclp->seglen[i] = 0;
		rsclp->gp_seq[i] = 0;
	}
	set_len(rsclp, 0);
	rsclp->flags |= SEGCBLIST_ENABLED;
}

void rcu_segcblist_disable(struct rcu_segcblist *rsclp)
{
	WARN_ON_ONCE(!rcu_segcblist_empty(rsclp));
	WARN_ON_ONCE(rcu_segcblist_n_cbs(rsclp));
	rsclp->flags &= (u8)~SEGCBLIST_ENABLED;
}

bool rcu_segcblist_ready_cbs(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) && &rsclp->head != READ_ONCE(rsclp->tails[RCU_DONE_TAIL]);
}

bool rcu_segcblist_pend_cbs(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) && !rcu_segcblist_restempty(rsclp, RCU_DONE_TAIL);
}

struct rcu_head *rcu_segcblist_first_cb(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) ? rsclp->head : nullptr;
}

struct rcu_head *rcu_segcblist_first_pend_cb(struct rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) ? *rsclp->tails[RCU_DONE_TAIL] : nullptr;
}

bool rcu_segcblist_nextgp(struct rcu_segcblist *rsclp, unsigned long *lp)
{
	if (!rcu_segcblist_pend_cbs(rsclp))
		return false;
	*lp = rsclp->gp_seq[RCU_WAIT_TAIL];
	return true;
}

long rcu_segcblist_n_segment_cbs(struct rcu_segcblist *rsclp)
{
	long len = 0;
	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++)
		len += rsclp->seglen[i];
	return len;
}

void rcu_segcblist_add_len(struct rcu_segcblist *rsclp, long v)
{
	smp_mb();
	WRITE_ONCE(rsclp->len, rsclp->len + v);
	smp_mb();
}

void rcu_segcblist_enqueue(struct rcu_segcblist *rsclp, struct rcu_head *rhp)
{
	inc_len(rsclp);
	rsclp->seglen[RCU_NEXT_TAIL]++;
	rhp->next = nullptr;
	WRITE_ONCE(*rsclp->tails[RCU_NEXT_TAIL], rhp);
	WRITE_ONCE(rsclp->tails[RCU_NEXT_TAIL], &rhp->next);
}

bool rcu_segcblist_entrain(struct rcu_segcblist *rsclp, struct rcu_head *rhp)
{
	if (rcu_segcblist_n_cbs(rsclp) == 0)
		return false;
	inc_len(rsclp);
	smp_mb();
	rhp->next = nullptr;
	int i;
	for (i = RCU_NEXT_TAIL; i > RCU_DONE_TAIL; i--)
		if (rsclp->tails[i] != rsclp->tails[i - 1])
			break;
	rsclp->seglen[i]++;
	WRITE_ONCE(*rsclp->tails[i], rhp);
	for (; i <= RCU_NEXT_TAIL; i++)
		WRITE_ONCE(rsclp->tails[i], &rhp->next);
	return true;
}

void rcu_segcblist_extract_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rcu_segcblist_ready_cbs(rsclp))
		return;
	rclp->len = rsclp->seglen[RCU_DONE_TAIL];
	*rclp->tail = rsclp->head;
	WRITE_ONCE(rsclp->head, *rsclp->tails[RCU_DONE_TAIL]);
	WRITE_ONCE(*rsclp->tails[RCU_DONE_TAIL], nullptr);
	rclp->tail = rsclp->tails[RCU_DONE_TAIL];
	for (int i = RCU_NEXT_TAIL; i >= RCU_DONE_TAIL; i--)
		if (rsclp->tails[i] == rsclp->tails[RCU_DONE_TAIL])
			WRITE_ONCE(rsclp->tails[i], &rsclp->head);
	rsclp->seglen[RCU_DONE_TAIL] = 0;
}

void rcu_segcblist_extract_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rcu_segcblist_pend_cbs(rsclp))
		return;
	rclp->len = 0;
	*rclp->tail = *rsclp->tails[RCU_DONE_TAIL];
	rclp->tail = rsclp->tails[RCU_NEXT_TAIL];
	WRITE_ONCE(*rsclp->tails[RCU_DONE_TAIL], nullptr);
	for (int i = RCU_DONE_TAIL + 1; i < RCU_CBLIST_NSEGS; i++) {
		rclp->len += rsclp->seglen[i];
		WRITE_ONCE(rsclp->tails[i], rsclp->tails[RCU_DONE_TAIL]);
		rsclp->seglen[i] = 0;
	}
}

void rcu_segcblist_insert_count(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	rcu_segcblist_add_len(rsclp, rclp->len);
}

void rcu_segcblist_insert_done_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rclp->head)
		return;
	rsclp->seglen[RCU_DONE_TAIL] += rclp->len;
	*rclp->tail = rsclp->head;
	WRITE_ONCE(rsclp->head, rclp->head);
	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++) {
		if (&rsclp->head == rsclp->tails[i])
			WRITE_ONCE(rsclp->tails[i], rclp->tail);
		else
			break;
	}
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
}

void rcu_segcblist_insert_pend_cbs(struct rcu_segcblist *rsclp, struct rcu_cblist *rclp)
{
	if (!rclp->head)
		return;
	rsclp->seglen[RCU_NEXT_TAIL] += rclp->len;
	WRITE_ONCE(*rsclp->tails[RCU_NEXT_TAIL], rclp->head);
	WRITE_ONCE(rsclp->tails[RCU_NEXT_TAIL], rclp->tail);
}

void rcu_segcblist_advance(struct rcu_segcblist *rsclp, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(rsclp));
	if (rcu_segcblist_restempty(rsclp, RCU_DONE_TAIL))
		return;

	/* Segments whose grace period has ended join DONE. */
	int i;
	for (i = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++) {
		if (seq_before(seq, rsclp->gp_seq[i]))
			break;
		WRITE_ONCE(rsclp->tails[RCU_DONE_TAIL], rsclp->tails[i]);
		rsclp->seglen[RCU_DONE_TAIL] += rsclp->seglen[i];
		rsclp->seglen[i] = 0;
	}
	if (i == RCU_WAIT_TAIL)
		return;

	/* The moved segments are empty now: point them at DONE's end. */
	for (int j = RCU_WAIT_TAIL; j < i; j++)
		WRITE_ONCE(rsclp->tails[j], rsclp->tails[RCU_DONE_TAIL]);

	/* Close the gap so that WAIT holds the next callbacks in line. */
	for (int j = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++, j++) {
		if (rsclp->tails[j] == rsclp->tails[RCU_NEXT_TAIL])
			break;
		WRITE_ONCE(rsclp->tails[j], rsclp->tails[i]);
		rsclp->seglen[j] += rsclp->seglen[i];
		rsclp->seglen[i] = 0;
		rsclp->gp_seq[j] = rsclp->gp_seq[i];
	}
}

bool rcu_segcblist_accelerate(struct rcu_segcblist *rsclp, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(rsclp));
	if (rcu_segcblist_restempty(rsclp, RCU_DONE_TAIL))
		return false;

	/* The last segment that waits for an earlier grace period stays. */
	int i;
	for (i = RCU_NEXT_READY_TAIL; i > RCU_DONE_TAIL; i--)
		if (!rcu_segcblist_segempty(rsclp, i) && seq_before(rsclp->gp_seq[i], seq))
			break;

	/* NEXT cannot merge into a NEXT_READY that waits for an earlier
	 * grace period; and with nothing after i there is nothing to do. */
	if (rcu_segcblist_restempty(rsclp, i) || ++i >= RCU_NEXT_TAIL)
		return false;

	for (int j = i + 1; j <= RCU_NEXT_TAIL; j++) {
		rsclp->seglen[i] += rsclp->seglen[j];
		rsclp->seglen[j] = 0;
	}
	for (; i < RCU_NEXT_TAIL; i++) {
		WRITE_ONCE(rsclp->tails[i], rsclp->tails[RCU_NEXT_TAIL]);
		rsclp->gp_seq[i] = seq;
	}
	return true;
}

void rcu_segcblist_merge(struct rcu_segcblist *dst_rsclp, struct rcu_segcblist *src_rsclp)
{
	struct rcu_cblist donecbs, pendcbs;
	rcu_cblist_init(&donecbs);
	rcu_cblist_init(&pendcbs);

	rcu_segcblist_extract_done_cbs(src_rsclp, &donecbs);
	rcu_segcblist_extract_pend_cbs(src_rsclp, &pendcbs);

	set_len(src_rsclp, 0);
	rcu_segcblist_add_len(dst_rsclp, donecbs.len + pendcbs.len);
	rcu_segcblist_insert_done_cbs(dst_rsclp, &donecbs);
	rcu_segcblist_insert_pend_cbs(dst_rsclp, &pendcbs);

	rcu_segcblist_init(src_rsclp);
}
