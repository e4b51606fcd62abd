/* The fair class: each CPU is shared among its runnable entities in
 * proportion to their weights.  Every entity carries a virtual run time
 * (real run time scaled by nice-0 weight over its own weight); the queue
 * keeps the waiting entities in a tree ordered by it and runs the leftmost
 * (least served) one.  The running entity is outside the tree.  There are
 * no task groups yet, so every task is an entity of its CPU's root queue. */
#include "sched.h"
#include "pelt.h"
#include <vemar/bug.h>

unsigned int sysctl_sched_latency = 6000000U;
unsigned int sysctl_sched_min_granularity = 750000U;
unsigned int sysctl_sched_wakeup_granularity = 1000000U;
unsigned int sysctl_sched_tunable_scaling = 1;
unsigned int sysctl_sched_child_runs_first;
const unsigned int normalized_sysctl_sched_latency = 6000000U;
const unsigned int normalized_sysctl_sched_min_granularity = 750000U;
const unsigned int normalized_sysctl_sched_wakeup_granularity = 1000000U;

namespace {

constexpr u32 WMULT_CONST = 0xffffffffU;
constexpr int WMULT_SHIFT = 32;
constexpr unsigned int UPDATE_TG = 0x1, SKIP_AGE_LOAD = 0x2, DO_ATTACH = 0x4;

inline struct task_struct *task_of(struct sched_entity *se)
{
	return container_of(se, struct task_struct, se);
}
inline struct rq *rq_of(struct cfs_rq *cfs_rq) { return cfs_rq->rq; }
inline struct cfs_rq *cfs_rq_of(struct sched_entity *se) { return se->cfs_rq; }
inline struct cfs_rq *task_cfs_rq(struct task_struct *p) { return p->se.cfs_rq; }
inline bool entity_is_task(struct sched_entity *se) { return !se->my_q; }
inline bool se_is_idle(struct sched_entity *se) { return entity_is_task(se) && task_has_idle_policy(task_of(se)); }

inline void update_load_add(struct load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}
inline void update_load_sub(struct load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}
inline void update_load_set(struct load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->inv_weight = 0;
}

inline int fls32(u32 x) { return x ? 32 - __builtin_clz(x) : 0; }

void __update_inv_weight(struct load_weight *lw)
{
	if (likely(lw->inv_weight))
		return;
	unsigned long w = scale_load_down(lw->weight);
	if (w >= WMULT_CONST)
		lw->inv_weight = 1;
	else if (unlikely(!w))
		lw->inv_weight = WMULT_CONST;
	else
		lw->inv_weight = WMULT_CONST / (u32)w;
}

inline u64 max_vruntime(u64 max, u64 v) { return (s64)(v - max) > 0 ? v : max; }
inline u64 min_vruntime(u64 min, u64 v) { return (s64)(v - min) < 0 ? v : min; }
inline bool entity_before(struct sched_entity *a, struct sched_entity *b)
{
	return (s64)(a->vruntime - b->vruntime) < 0;
}

} // namespace

u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw)
{
	u64 fact = scale_load_down(weight);
	u32 fact_hi = (u32)(fact >> 32);
	int shift = WMULT_SHIFT;
	__update_inv_weight(lw);
	if (unlikely(fact_hi)) {
		int fs = fls32(fact_hi);
		shift -= fs;
		fact >>= fs;
	}
	fact = (u64)(u32)fact * lw->inv_weight;
	fact_hi = (u32)(fact >> 32);
	if (fact_hi) {
		int fs = fls32(fact_hi);
		shift -= fs;
		fact >>= fs;
	}
	return (u64)(((unsigned __int128)delta_exec * fact) >> shift);
}

namespace {

inline u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (unlikely(se->load.weight != NICE_0_LOAD))
		delta = __calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

/* ---- the timeline ---- */

void update_min_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	struct rbtree_node *leftmost = rb_first_cached(&cfs_rq->tasks_timeline);
	u64 vruntime = cfs_rq->min_vruntime;
	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = nullptr;
	}
	if (leftmost) {
		struct sched_entity *se = rb_entry(leftmost, struct sched_entity, run_node);
		if (!curr)
			vruntime = se->vruntime;
		else
			vruntime = min_vruntime(vruntime, se->vruntime);
	}
	cfs_rq->min_vruntime = max_vruntime(cfs_rq->min_vruntime, vruntime);
}

void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct rbtree_node **link = &cfs_rq->tasks_timeline.rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		struct sched_entity *entry = rb_entry(parent, struct sched_entity, run_node);
		/* Equal keys go right: they run in insertion order. */
		if (entity_before(se, entry)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&se->run_node, parent, link);
	rb_insert_color_cached(&se->run_node, &cfs_rq->tasks_timeline, leftmost);
}

void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_erase_cached(&se->run_node, &cfs_rq->tasks_timeline);
}

struct sched_entity *__pick_first_entity_(struct cfs_rq *cfs_rq)
{
	struct rbtree_node *left = rb_first_cached(&cfs_rq->tasks_timeline);
	return left ? rb_entry(left, struct sched_entity, run_node) : nullptr;
}

struct sched_entity *__pick_next_entity(struct sched_entity *se)
{
	struct rbtree_node *next = rb_next(&se->run_node);
	return next ? rb_entry(next, struct sched_entity, run_node) : nullptr;
}

} // namespace

extern "C" struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	return __pick_first_entity_(cfs_rq);
}

extern "C" struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq)
{
	struct rbtree_node *last = rb_last(&cfs_rq->tasks_timeline.rb_root);
	return last ? rb_entry(last, struct sched_entity, run_node) : nullptr;
}

/* ---- tunables ---- */

unsigned int get_update_sysctl_factor(unsigned int online_cpus)
{
	unsigned int cpus = online_cpus < 8 ? online_cpus : 8;
	switch (sysctl_sched_tunable_scaling) {
	case 0:
		return 1;
	case 2:
		return cpus;
	default:
		/* 1 + floor(log2 n): the bit length of n. */
		return cpus ? (unsigned int)fls32(cpus) : 1;
	}
}

void update_sysctl(void)
{
	unsigned int factor = get_update_sysctl_factor(cpumask_weight(cpu_online_mask));
	sysctl_sched_latency = factor * normalized_sysctl_sched_latency;
	sysctl_sched_min_granularity = factor * normalized_sysctl_sched_min_granularity;
	sysctl_sched_wakeup_granularity = factor * normalized_sysctl_sched_wakeup_granularity;
}

extern "C" void sched_update_scaling(void)
{
	update_sysctl();
}

void init_sched_fair_class(void)
{
	update_sysctl();
}

void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	cfs_rq->min_vruntime = (u64)(-(1LL << 20));
	raw_spin_lock_init(&cfs_rq->removed.lock);
}

/* ---- period and slice ---- */

namespace {

inline u64 __sched_period(unsigned long nr_running)
{
	if (unlikely(nr_running > sched_nr_latency))
		return nr_running * (u64)sysctl_sched_min_granularity;
	return sysctl_sched_latency;
}

} // namespace

u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned int nr_running = cfs_rq->nr_running;
	if (sched_feat(ALT_PERIOD))
		nr_running = rq_of(cfs_rq)->cfs.h_nr_running;
	u64 slice = __sched_period(nr_running + !se->on_rq);

	struct load_weight *load = &cfs_rq->load, lw;
	if (unlikely(!se->on_rq)) {
		lw = cfs_rq->load;
		update_load_add(&lw, se->load.weight);
		load = &lw;
	}
	slice = __calc_delta(slice, se->load.weight, load);

	if (sched_feat(BASE_SLICE) && slice < sysctl_sched_min_granularity)
		slice = sysctl_sched_min_granularity;
	return slice;
}

namespace {

inline u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return calc_delta_fair(sched_slice(cfs_rq, se), se);
}

__always_inline void update_curr(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	if (unlikely(!curr))
		return;
	u64 now = rq_clock_task(rq_of(cfs_rq));
	s64 delta_exec = (s64)(now - curr->exec_start);
	if (unlikely(delta_exec <= 0))
		return;
	curr->exec_start = now;
	if (sched_schedstats) {
		if ((u64)delta_exec > curr->statistics.exec_max)
			curr->statistics.exec_max = (u64)delta_exec;
		cfs_rq->exec_clock += (u64)delta_exec;
	}
	curr->sum_exec_runtime += (u64)delta_exec;
	if (entity_is_task(curr))
		account_group_exec_runtime(task_of(curr), (u64)delta_exec);
	curr->vruntime += calc_delta_fair((u64)delta_exec, curr);
	update_min_vruntime(cfs_rq);
}

/* ---- load tracking of entities and queues ---- */

void enqueue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	cfs_rq->avg.load_avg += se->avg.load_avg;
	cfs_rq->avg.load_sum += scale_load_down(se->load.weight) * se->avg.load_sum;
}

void dequeue_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u32 divider = get_pelt_divider(&se->avg);
	cfs_rq->avg.load_avg = cfs_rq->avg.load_avg > se->avg.load_avg ? cfs_rq->avg.load_avg - se->avg.load_avg : 0;
	cfs_rq->avg.load_sum = (u64)cfs_rq->avg.load_avg * divider;
}

inline unsigned long sub_floor(unsigned long a, unsigned long b) { return a > b ? a - b : 0; }

void attach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u32 divider = get_pelt_divider(&cfs_rq->avg);
	se->avg.last_update_time = cfs_rq->avg.last_update_time;
	se->avg.period_contrib = cfs_rq->avg.period_contrib;
	se->avg.util_sum = (u32)(se->avg.util_avg * divider);
	se->avg.runnable_sum = (u64)se->avg.runnable_avg * divider;
	se->avg.load_sum = (u64)se->avg.load_avg * divider;
	unsigned long w = scale_load_down(se->load.weight);
	if (w < se->avg.load_sum)
		se->avg.load_sum /= w;
	else
		se->avg.load_sum = 1;
	enqueue_load_avg(cfs_rq, se);
	cfs_rq->avg.util_avg += se->avg.util_avg;
	cfs_rq->avg.util_sum += se->avg.util_sum;
	cfs_rq->avg.runnable_avg += se->avg.runnable_avg;
	cfs_rq->avg.runnable_sum += se->avg.runnable_sum;
	cfs_rq->prop_runnable_sum += (long)se->avg.load_sum;
	cfs_rq->propagate = 1;
}

void detach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u32 divider = get_pelt_divider(&cfs_rq->avg);
	dequeue_load_avg(cfs_rq, se);
	cfs_rq->avg.util_avg = sub_floor(cfs_rq->avg.util_avg, se->avg.util_avg);
	cfs_rq->avg.util_sum = (u32)(cfs_rq->avg.util_avg * divider);
	cfs_rq->avg.runnable_avg = sub_floor(cfs_rq->avg.runnable_avg, se->avg.runnable_avg);
	cfs_rq->avg.runnable_sum = (u64)cfs_rq->avg.runnable_avg * divider;
	cfs_rq->prop_runnable_sum -= (long)se->avg.load_sum;
	cfs_rq->propagate = 1;
}

/* Load of entities that left the queue from another CPU: taken off the
 * queue's averages at its next update. */
noinline void take_removed_load(struct cfs_rq *cfs_rq)
{
	struct sched_avg *sa = &cfs_rq->avg;
	unsigned long r, removed_load, removed_util, removed_runnable;
	u32 divider = get_pelt_divider(&cfs_rq->avg);
	raw_spin_lock(&cfs_rq->removed.lock);
	removed_load = cfs_rq->removed.load_avg;
	removed_util = cfs_rq->removed.util_avg;
	removed_runnable = cfs_rq->removed.runnable_avg;
	cfs_rq->removed.load_avg = cfs_rq->removed.util_avg = cfs_rq->removed.runnable_avg = 0;
	cfs_rq->removed.nr = 0;
	raw_spin_unlock(&cfs_rq->removed.lock);

	sa->load_avg = sub_floor(sa->load_avg, removed_load);
	sa->load_sum = (u64)sa->load_avg * divider;
	r = removed_util;
	sa->util_avg = sub_floor(sa->util_avg, r);
	sa->util_sum = (u32)sub_floor(sa->util_sum, r * divider);
	if (sa->util_sum < sa->util_avg * PELT_MIN_DIVIDER)
		sa->util_sum = (u32)(sa->util_avg * PELT_MIN_DIVIDER);
	sa->runnable_avg = sub_floor(sa->runnable_avg, removed_runnable);
	sa->runnable_sum = (u64)sa->runnable_avg * divider;
	cfs_rq->prop_runnable_sum += -(long)((removed_runnable * divider) >> SCHED_FIXEDPOINT_SHIFT);
	cfs_rq->propagate = 1;
}

__always_inline int update_cfs_rq_load_avg(u64 now, struct cfs_rq *cfs_rq)
{
	int decayed = 0;
	if (unlikely(cfs_rq->removed.nr)) {
		take_removed_load(cfs_rq);
		decayed = 1;
	}
	decayed |= pelt::update_cfs_rq(now, cfs_rq);
	return decayed;
}

__always_inline void update_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned int flags)
{
	u64 now = cfs_rq_clock_pelt(cfs_rq);
	if (se->avg.last_update_time && !(flags & SKIP_AGE_LOAD))
		pelt::update_se(now, cfs_rq, se);
	int decayed = update_cfs_rq_load_avg(now, cfs_rq);
	if (!se->avg.last_update_time && (flags & DO_ATTACH))
		attach_entity_load_avg(cfs_rq, se);
	(void)decayed; /* the root group has no shared total to update */
}

/* ---- utilisation estimates ---- */

/* util_est is read and written as one 64-bit word, so lockless readers
 * see a consistent pair. */
inline struct util_est load_util_est(struct task_struct *p)
{
	u64 raw = __atomic_load_n((u64 *)&p->se.avg.util_est, __ATOMIC_RELAXED);
	struct util_est ue;
	__builtin_memcpy(&ue, &raw, sizeof(ue));
	return ue;
}
inline void store_util_est(struct task_struct *p, struct util_est ue)
{
	u64 raw;
	__builtin_memcpy(&raw, &ue, sizeof(raw));
	__atomic_store_n((u64 *)&p->se.avg.util_est, raw, __ATOMIC_RELAXED);
}

inline unsigned long task_util(struct task_struct *p) { return READ_ONCE(p->se.avg.util_avg); }
inline unsigned long _task_util_est(struct task_struct *p)
{
	struct util_est ue = load_util_est(p);
	unsigned long enq = ue.enqueued & ~UTIL_AVG_UNCHANGED;
	return ue.ewma > enq ? ue.ewma : enq;
}

void util_est_enqueue(struct cfs_rq *cfs_rq, struct task_struct *p)
{
	if (!sched_feat(UTIL_EST))
		return;
	cfs_rq->avg.util_est.enqueued += (u32)_task_util_est(p);
}

void util_est_dequeue(struct cfs_rq *cfs_rq, struct task_struct *p)
{
	if (!sched_feat(UTIL_EST))
		return;
	u32 enq = cfs_rq->avg.util_est.enqueued, est = (u32)_task_util_est(p);
	cfs_rq->avg.util_est.enqueued = enq > est ? enq - est : 0;
}

void util_est_update(struct task_struct *p, bool task_sleep)
{
	if (!sched_feat(UTIL_EST) || !task_sleep)
		return;
	struct util_est ue = p->se.avg.util_est;
	if (ue.enqueued & UTIL_AVG_UNCHANGED)
		return;
	u32 last_enqueued = ue.enqueued;
	ue.enqueued = (u32)task_util(p);
	if (sched_feat(UTIL_EST_FASTUP) && ue.ewma < ue.enqueued) {
		ue.ewma = ue.enqueued;
		goto done;
	}
	{
		s32 last_ewma_diff = (s32)(ue.enqueued - ue.ewma);
		s32 last_enqueued_diff = (s32)(ue.enqueued - last_enqueued);
		if ((u32)(last_ewma_diff + 9) < 19) {
			if ((u32)(last_enqueued_diff + 9) < 19)
				return;
		}
		if (task_util(p) > SCHED_CAPACITY_SCALE)
			return;
		ue.ewma = (u32)(((s64)ue.ewma * 4 + last_ewma_diff) / 4);
	}
done:
	ue.enqueued |= UTIL_AVG_UNCHANGED;
	store_util_est(p, ue);
}

/* ---- placement, enqueue, dequeue ---- */

void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial)
{
	u64 vruntime = cfs_rq->min_vruntime;
	if (initial && sched_feat(START_DEBIT))
		vruntime += sched_vslice(cfs_rq, se);
	if (!initial) {
		unsigned long thresh = sysctl_sched_latency;
		if (sched_feat(GENTLE_FAIR_SLEEPERS))
			thresh >>= 1;
		vruntime -= thresh;
	}
	se->vruntime = max_vruntime(se->vruntime, vruntime);
}

void account_entity_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_add(&se->group_node, &rq_of(cfs_rq)->cfs_tasks);
	cfs_rq->nr_running++;
}

void account_entity_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (entity_is_task(se))
		list_del_init(&se->group_node);
	cfs_rq->nr_running--;
}

void check_spread(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (!sched_schedstats)
		return;
	s64 d = (s64)(se->vruntime - cfs_rq->min_vruntime);
	if (d < 0)
		d = -d;
	if (d > 3 * (s64)sysctl_sched_latency)
		cfs_rq->nr_spread_over++;
}

void update_stats_wait_start(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (!sched_schedstats)
		return;
	u64 wait_start = rq_clock(rq_of(cfs_rq));
	if (entity_is_task(se) && task_on_rq_migrating(task_of(se)) && wait_start > se->statistics.wait_start)
		wait_start -= se->statistics.wait_start;
	se->statistics.wait_start = wait_start;
}

void update_stats_wait_end(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (!sched_schedstats || !se->statistics.wait_start)
		return;
	u64 delta = rq_clock(rq_of(cfs_rq)) - se->statistics.wait_start;
	if (entity_is_task(se) && task_on_rq_migrating(task_of(se))) {
		se->statistics.wait_start = delta;
		return;
	}
	if (delta > se->statistics.wait_max)
		se->statistics.wait_max = delta;
	se->statistics.wait_count++;
	se->statistics.wait_sum += delta;
	se->statistics.wait_start = 0;
}

void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	bool renorm = !(flags & ENQUEUE_WAKEUP) || (flags & ENQUEUE_MIGRATED);
	bool curr = cfs_rq->curr == se;
	if (renorm && curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_curr(cfs_rq);
	if (renorm && !curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_load_avg(cfs_rq, se, UPDATE_TG | DO_ATTACH);
	account_entity_enqueue(cfs_rq, se);
	if (flags & ENQUEUE_WAKEUP)
		place_entity(cfs_rq, se, 0);
	if (!curr)
		update_stats_wait_start(cfs_rq, se);
	check_spread(cfs_rq, se);
	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;
}

void __clear_buddies_last(struct sched_entity *se) { if (cfs_rq_of(se)->last == se) cfs_rq_of(se)->last = nullptr; }
void __clear_buddies_next(struct sched_entity *se) { if (cfs_rq_of(se)->next == se) cfs_rq_of(se)->next = nullptr; }
void __clear_buddies_skip(struct sched_entity *se) { if (cfs_rq_of(se)->skip == se) cfs_rq_of(se)->skip = nullptr; }

void clear_buddies(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->last == se)
		__clear_buddies_last(se);
	if (cfs_rq->next == se)
		__clear_buddies_next(se);
	if (cfs_rq->skip == se)
		__clear_buddies_skip(se);
}

void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, se, UPDATE_TG);
	if (se != cfs_rq->curr)
		update_stats_wait_end(cfs_rq, se);
	clear_buddies(cfs_rq, se);
	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);
	if (!(flags & DEQUEUE_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;
	if ((flags & (DEQUEUE_SAVE | DEQUEUE_MOVE)) != DEQUEUE_SAVE)
		update_min_vruntime(cfs_rq);
}

__always_inline void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	clear_buddies(cfs_rq, se);
	if (se->on_rq) {
		update_stats_wait_end(cfs_rq, se);
		__dequeue_entity(cfs_rq, se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
	}
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	if (sched_schedstats && rq_of(cfs_rq)->cfs.load.weight >= 2 * se->load.weight) {
		u64 ran = se->sum_exec_runtime - se->prev_sum_exec_runtime;
		if (ran > se->statistics.slice_max)
			se->statistics.slice_max = ran;
	}
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

__always_inline void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	if (prev->on_rq)
		update_curr(cfs_rq);
	if (prev->on_rq) {
		check_spread(cfs_rq, prev);
		update_stats_wait_start(cfs_rq, prev);
		__enqueue_entity(cfs_rq, prev);
		update_load_avg(cfs_rq, prev, 0);
	}
	cfs_rq->curr = nullptr;
}

} // namespace

int wakeup_preempt_entity(struct sched_entity *curr, struct sched_entity *se)
{
	s64 vdiff = (s64)(curr->vruntime - se->vruntime);
	if (vdiff <= 0)
		return -1;
	u64 gran = calc_delta_fair(sysctl_sched_wakeup_granularity, se);
	if (vdiff > (s64)gran)
		return 1;
	return 0;
}

namespace {

__always_inline struct sched_entity *pick_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	struct sched_entity *left = __pick_first_entity_(cfs_rq);
	if (!left || (curr && entity_before(curr, left)))
		left = curr;
	struct sched_entity *se = left;

	if (cfs_rq->skip && cfs_rq->skip == se) {
		struct sched_entity *second;
		if (se == curr) {
			second = __pick_first_entity_(cfs_rq);
		} else {
			second = __pick_next_entity(se);
			if (!second || (curr && entity_before(curr, second)))
				second = curr;
		}
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}
	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;
	else if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
	return se;
}

void set_next_buddy(struct sched_entity *se)
{
	if (WARN_ON_ONCE(!se->on_rq))
		return;
	if (se_is_idle(se))
		return;
	cfs_rq_of(se)->next = se;
}

void set_last_buddy(struct sched_entity *se)
{
	if (WARN_ON_ONCE(!se->on_rq))
		return;
	if (se_is_idle(se))
		return;
	cfs_rq_of(se)->last = se;
}

void set_skip_buddy(struct sched_entity *se)
{
	cfs_rq_of(se)->skip = se;
}

void check_preempt_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	u64 ideal_runtime = sched_slice(cfs_rq, curr);
	u64 delta_exec = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;
	if (delta_exec > ideal_runtime) {
		resched_curr(rq_of(cfs_rq));
		clear_buddies(cfs_rq, curr);
		return;
	}
	if (delta_exec < sysctl_sched_min_granularity)
		return;
	struct sched_entity *se = __pick_first_entity_(cfs_rq);
	if (!se)
		return;
	s64 delta = (s64)(curr->vruntime - se->vruntime);
	if (delta < 0)
		return;
	if ((u64)delta > ideal_runtime)
		resched_curr(rq_of(cfs_rq));
}

void entity_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr, int queued)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, curr, UPDATE_TG);
	if (queued) {
		resched_curr(rq_of(cfs_rq));
		return;
	}
	if (cfs_rq->nr_running > 1)
		check_preempt_tick(cfs_rq, curr);
}

void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight)
{
	if (se->on_rq) {
		if (cfs_rq->curr == se)
			update_curr(cfs_rq);
		update_load_sub(&cfs_rq->load, se->load.weight);
	}
	dequeue_load_avg(cfs_rq, se);
	update_load_set(&se->load, weight);
	u32 divider = get_pelt_divider(&se->avg);
	se->avg.load_avg = (unsigned long)(scale_load_down(se->load.weight) * se->avg.load_sum / divider);
	enqueue_load_avg(cfs_rq, se);
	if (se->on_rq)
		update_load_add(&cfs_rq->load, se->load.weight);
}

} // namespace

void reweight_task(struct task_struct *p, int prio)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	reweight_entity(cfs_rq, se, scale_load((unsigned long)sched_prio_to_weight[prio]));
	se->load.inv_weight = sched_prio_to_wmult[prio];
}

/* ---- the class slots ---- */

void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	int idle_h_nr_running = task_has_idle_policy(p);
	util_est_enqueue(&rq->cfs, p);
	if (!se->on_rq) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		enqueue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += (unsigned)idle_h_nr_running;
	}
	add_nr_running(rq, 1);
}

void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	bool task_sleep = flags & DEQUEUE_SLEEP;
	bool was_sched_idle = rq->nr_running && rq->nr_running == rq->cfs.idle_h_nr_running;
	util_est_dequeue(&rq->cfs, p);
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	dequeue_entity(cfs_rq, se, flags);
	cfs_rq->h_nr_running--;
	cfs_rq->idle_h_nr_running -= (unsigned)task_has_idle_policy(p);
	sub_nr_running(rq, 1);
	if (unlikely(!was_sched_idle && rq->nr_running && rq->nr_running == rq->cfs.idle_h_nr_running))
		rq->next_balance = 0; /* now */
	util_est_update(p, task_sleep);
}

void yield_task_fair(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	struct sched_entity *se = &curr->se;
	if (unlikely(rq->nr_running == 1))
		return;
	clear_buddies(cfs_rq, se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		rq->clock_update_flags |= RQCF_REQ_SKIP;
	}
	set_skip_buddy(se);
}

bool yield_to_task_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	if (!se->on_rq)
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;
	struct cfs_rq *cfs_rq = task_cfs_rq(curr);
	int scale = cfs_rq->nr_running >= sched_nr_latency;
	int next_buddy_marked = 0;

	if (unlikely(se == pse))
		return;
	if (sched_feat(NEXT_BUDDY) && scale && !(wake_flags & WF_FORK)) {
		set_next_buddy(pse);
		next_buddy_marked = 1;
	}
	if (test_tsk_need_resched(curr))
		return;
	if (unlikely(task_has_idle_policy(curr)) && likely(!task_has_idle_policy(p)))
		goto preempt;
	if (unlikely(p->policy != SCHED_NORMAL) || !sched_feat(WAKEUP_PREEMPTION))
		return;
	{
		bool cse_is_idle = se_is_idle(se), pse_is_idle = se_is_idle(pse);
		if (cse_is_idle && !pse_is_idle)
			goto preempt;
		if (cse_is_idle != pse_is_idle)
			return;
	}
	update_curr(cfs_rq_of(se));
	if (wakeup_preempt_entity(se, pse) == 1) {
		if (!next_buddy_marked)
			set_next_buddy(pse);
		goto preempt;
	}
	return;
preempt:
	resched_curr(rq);
	if (unlikely(!se->on_rq || curr == rq->idle))
		return;
	if (sched_feat(LAST_BUDDY) && scale && entity_is_task(se))
		set_last_buddy(se);
}

struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se;
	struct task_struct *p;

	if (!cfs_rq->nr_running)
		goto idle;
	if (!prev || prev->sched_class != &fair_sched_class)
		goto simple;
	{
		struct sched_entity *curr = cfs_rq->curr;
		if (curr) {
			if (curr->on_rq)
				update_curr(cfs_rq);
			else
				curr = nullptr;
		}
		se = pick_next_entity(cfs_rq, curr);
		p = task_of(se);
		if (prev != p) {
			put_prev_entity(cfs_rq, &prev->se);
			set_next_entity(cfs_rq, se);
		}
		goto done;
	}
simple:
	if (prev)
		put_prev_task(rq, prev);
	se = pick_next_entity(cfs_rq, nullptr);
	set_next_entity(cfs_rq, se);
	p = task_of(se);
done:
	list_move(&p->se.group_node, &rq->cfs_tasks);
	return p;
idle:
	if (!rf)
		return nullptr;
	/* One CPU: no other queue to pull from.  A CPU that was fully busy
	 * loses the gap between its clocks as idle time. */
	{
		u32 util_sum = rq->cfs.avg.util_sum + rq->avg_rt.util_sum + rq->avg_dl.util_sum;
		u32 divider = ((u32)PELT_MIN_DIVIDER << SCHED_FIXEDPOINT_SHIFT) - LOAD_AVG_MAX;
		if (util_sum >= divider)
			rq->lost_idle_time += rq_clock_task(rq) - rq->clock_pelt;
	}
	return nullptr;
}

struct task_struct *__pick_next_task_fair(struct rq *rq)
{
	return pick_next_task_fair(rq, nullptr, nullptr);
}

void put_prev_task_fair(struct rq *, struct task_struct *prev)
{
	put_prev_entity(cfs_rq_of(&prev->se), &prev->se);
}

void set_next_task_fair(struct rq *rq, struct task_struct *p, bool)
{
	struct sched_entity *se = &p->se;
	if (task_on_rq_queued(p))
		list_move(&se->group_node, &rq->cfs_tasks);
	set_next_entity(cfs_rq_of(se), se);
}

int balance_fair(struct rq *rq, struct task_struct *, struct rq_flags *)
{
	return rq->cfs.nr_running != 0;
}

int select_task_rq_fair(struct task_struct *p, int prev_cpu, int)
{
	/* The least placement: the previous CPU while it is allowed. */
	if (cpumask_test_cpu((unsigned)prev_cpu, p->cpus_ptr))
		return prev_cpu;
	return (int)cpumask_any(p->cpus_ptr);
}

struct task_struct *pick_task_fair(struct rq *rq)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	if (!cfs_rq->nr_running)
		return nullptr;
	struct sched_entity *curr = cfs_rq->curr;
	if (curr) {
		if (curr->on_rq)
			update_curr(cfs_rq);
		else
			curr = nullptr;
	}
	return task_of(pick_next_entity(cfs_rq, curr));
}

namespace {

void remove_entity_load_avg(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	__update_load_avg_blocked_se(cfs_rq->avg.last_update_time, se);
	unsigned long flags;
	raw_spin_lock_irqsave(&cfs_rq->removed.lock, flags);
	++cfs_rq->removed.nr;
	cfs_rq->removed.util_avg += se->avg.util_avg;
	cfs_rq->removed.load_avg += se->avg.load_avg;
	cfs_rq->removed.runnable_avg += se->avg.runnable_avg;
	raw_spin_unlock_irqrestore(&cfs_rq->removed.lock, flags);
}

void attach_entity_cfs_rq(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	se->depth = 0;
	update_load_avg(cfs_rq, se, sched_feat(ATTACH_AGE_LOAD) ? 0 : SKIP_AGE_LOAD);
	attach_entity_load_avg(cfs_rq, se);
}

void detach_entity_cfs_rq(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	update_load_avg(cfs_rq, se, 0);
	detach_entity_load_avg(cfs_rq, se);
}

bool vruntime_normalized(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	if (p->on_rq)
		return true;
	if (!se->sum_exec_runtime || (READ_ONCE(p->__state) == TASK_WAKING && p->sched_remote_wakeup))
		return true;
	return false;
}

} // namespace

void post_init_entity_util_avg(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	struct sched_avg *sa = &se->avg;
	long cpu_scale = (long)rq_of(cfs_rq)->cpu_capacity_orig;
	long cap = (cpu_scale - (long)cfs_rq->avg.util_avg) / 2;
	if (cap > 0) {
		if (cfs_rq->avg.util_avg != 0) {
			sa->util_avg = cfs_rq->avg.util_avg * se->load.weight / (cfs_rq->avg.load_avg + 1);
			sa->util_avg >>= SCHED_FIXEDPOINT_SHIFT;
			if (sa->util_avg > (unsigned long)cap)
				sa->util_avg = (unsigned long)cap;
		} else {
			sa->util_avg = (unsigned long)cap;
		}
	}
	sa->runnable_avg = sa->util_avg;
	if (p->sched_class != &fair_sched_class) {
		se->avg.last_update_time = cfs_rq_clock_pelt(cfs_rq);
		return;
	}
	attach_entity_cfs_rq(se);
}

void migrate_task_rq_fair(struct task_struct *p, int)
{
	struct sched_entity *se = &p->se;
	if (READ_ONCE(p->__state) == TASK_WAKING) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		se->vruntime -= READ_ONCE(cfs_rq->min_vruntime);
	}
	if (p->on_rq == TASK_ON_RQ_MIGRATING)
		detach_entity_cfs_rq(se);
	else
		remove_entity_load_avg(se);
	se->avg.last_update_time = 0;
	se->exec_start = 0;
}

void rq_online_fair(struct rq *)
{
	update_sysctl();
}

void rq_offline_fair(struct rq *)
{
	update_sysctl();
}

void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued)
{
	entity_tick(cfs_rq_of(&curr->se), &curr->se, queued);
	(void)rq;
}

void task_fork_fair(struct task_struct *p)
{
	struct sched_entity *se = &p->se, *curr;
	struct rq *rq = this_rq();
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	struct cfs_rq *cfs_rq = task_cfs_rq(current);
	curr = cfs_rq->curr;
	if (curr) {
		update_curr(cfs_rq);
		se->vruntime = curr->vruntime;
	}
	place_entity(cfs_rq, se, 1);
	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		u64 t = curr->vruntime;
		curr->vruntime = se->vruntime;
		se->vruntime = t;
		resched_curr(rq);
	}
	se->vruntime -= cfs_rq->min_vruntime;
	rq_unlock_irqrestore(rq, &rf);
}

void task_dead_fair(struct task_struct *p)
{
	remove_entity_load_avg(&p->se);
}

void switched_from_fair(struct rq *, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	if (!vruntime_normalized(p)) {
		place_entity(cfs_rq, se, 0);
		se->vruntime -= cfs_rq->min_vruntime;
	}
	detach_entity_cfs_rq(se);
}

void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	attach_entity_cfs_rq(se);
	if (!vruntime_normalized(p))
		se->vruntime += cfs_rq->min_vruntime;
	if (task_on_rq_queued(p)) {
		if (task_current(rq, p))
			resched_curr(rq);
		else
			check_preempt_curr(rq, p, 0);
	}
}

void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (rq->cfs.nr_running == 1)
		return;
	if (task_current(rq, p)) {
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *task)
{
	if (!rq->cfs.load.weight)
		return 0;
	return (unsigned int)(sched_slice(cfs_rq_of(&task->se), &task->se) / 3333333);
}

void update_curr_fair(struct rq *rq)
{
	update_curr(cfs_rq_of(&rq->curr->se));
}
