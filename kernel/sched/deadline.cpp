/* The deadline class: earliest deadline first, each task under a constant
 * bandwidth server.  A task reserves a runtime Q in every period P, to be
 * received before its relative deadline D (Q <= D <= P); it runs from a
 * budget that its run time consumes and is throttled when the budget is
 * spent, until its replenishment timer starts its next period.  Entry
 * into the class is admitted only while the root domain's CPUs have
 * bandwidth for it; a blocked task keeps its claim until its 0-lag time
 * (the inactive timer), so that waking again cannot overrun it.
 *
 * Each CPU keeps its queued tasks in a tree by absolute deadline, and the
 * queued tasks that could run elsewhere in a second (pushable) tree.  A
 * CPU with more than one deadline task of which one could move is
 * overloaded in its root domain: its pushable tasks are pushed to the
 * CPU the deadline heap names, and CPUs that lose their deadline work
 * pull from overloaded ones. */
#include "sched.h"
#include <vemar/sched_attr.h>
#include <vemar/hrtimer.h>
#include <vemar/math64.h>
#include <vemar/signal.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/task.h>
#include <vemar/errno.h>

/* A message printed once per boot, from under the run-queue locks. */
#define printk_deferred_once(fmt, ...)                   \
	do {                                             \
		static bool __printed;                   \
		if (!__printed) {                        \
			__printed = true;                \
			printk_deferred(fmt, ##__VA_ARGS__); \
		}                                        \
	} while (0)

struct dl_bandwidth def_dl_bandwidth;
/* Bounds of a period, in microseconds (/proc/sys/kernel). */
unsigned int sysctl_sched_dl_period_max = 1U << 22;
unsigned int sysctl_sched_dl_period_min = 100;

namespace {

/* The generation of a walk over the root domains, so that each is visited
 * once. */
u64 dl_generation;

DEFINE_PER_CPU(cpumask_t, local_cpu_mask_dl);
DEFINE_PER_CPU(struct balance_callback, dl_push_head);
DEFINE_PER_CPU(struct balance_callback, dl_pull_head);

constexpr int DL_MAX_TRIES = 3;
constexpr u64 SCHED_DL_FLAGS = SCHED_FLAG_RECLAIM | SCHED_FLAG_DL_OVERRUN | SCHED_FLAG_SUGOV;

/* The real-time limit deadline tasks are admitted against: 950 ms of every
 * second of each CPU. */
inline u64 global_rt_period() { return 1000000ULL * 1000ULL; }
inline u64 global_rt_runtime() { return 950000ULL * 1000ULL; }
inline bool dl_bandwidth_enabled() { return true; }

inline struct task_struct *dl_task_of(struct sched_dl_entity *dl_se)
{
	return container_of(dl_se, struct task_struct, dl);
}

inline struct rq *rq_of_dl_rq(struct dl_rq *dl_rq)
{
	return container_of(dl_rq, struct rq, dl);
}

inline struct dl_rq *dl_rq_of_se(struct sched_dl_entity *dl_se)
{
	return &task_rq(dl_task_of(dl_se))->dl;
}

inline bool on_dl_rq(struct sched_dl_entity *dl_se)
{
	return !RB_EMPTY_NODE(&dl_se->rb_node);
}

inline struct sched_dl_entity *pi_of(struct sched_dl_entity *dl_se)
{
	return dl_se->pi_se;
}

inline bool is_dl_boosted(struct sched_dl_entity *dl_se)
{
	return pi_of(dl_se) != dl_se;
}

/* The frequency governor's own threads: no bandwidth, never throttled. */
inline bool dl_entity_is_special(const struct sched_dl_entity *dl_se)
{
	return dl_se->flags & SCHED_FLAG_SUGOV;
}

inline bool dl_entity_preempt(const struct sched_dl_entity *a, const struct sched_dl_entity *b)
{
	return dl_entity_is_special(a) || dl_time_before(a->deadline, b->deadline);
}

inline bool dl_is_implicit(const struct sched_dl_entity *dl_se)
{
	return dl_se->dl_deadline == dl_se->dl_period;
}

/* The start of the entity's next period. */
inline u64 dl_next_period(struct sched_dl_entity *dl_se)
{
	return dl_se->deadline - pi_of(dl_se)->dl_deadline + pi_of(dl_se)->dl_period;
}

inline bool is_migration_disabled(const struct task_struct *p)
{
	return p->migration_disabled;
}

inline unsigned long cap_scale(u64 v, unsigned long s)
{
	return (unsigned long)((v * s) >> SCHED_FIXEDPOINT_SHIFT);
}

/* ---- bandwidth of the root domain ---------------------------------------- */

inline struct dl_bw *dl_bw_of(int cpu)
{
	return &cpu_rq(cpu)->rd->dl_bw;
}

/* The active CPUs of the root domain cpu belongs to. */
int dl_bw_cpus(int cpu)
{
	struct root_domain *rd = cpu_rq(cpu)->rd;
	cpumask_t m;
	cpumask_and(&m, &rd->span, cpu_active_mask);
	return (int)cpumask_weight(&m);
}

/* The capacity the domain's bandwidth is scaled by: one unit per active
 * CPU on a machine of equal CPUs, else their original capacities. */
unsigned long dl_bw_capacity(int cpu)
{
	if (arch_scale_cpu_capacity(cpu) == SCHED_CAPACITY_SCALE)
		return (unsigned long)dl_bw_cpus(cpu) << SCHED_FIXEDPOINT_SHIFT;
	struct root_domain *rd = cpu_rq(cpu)->rd;
	unsigned long cap = 0;
	for (unsigned int i = cpumask_first(&rd->span); i < nr_cpu_ids; i = cpumask_next((int)i, &rd->span))
		if (cpu_active(i))
			cap += arch_scale_cpu_capacity((int)i);
	return cap;
}

/* Each active CPU's reclaimable share moves by bw. */
void __dl_update(struct dl_bw *dl_b, s64 bw)
{
	struct root_domain *rd = container_of(dl_b, struct root_domain, dl_bw);
	for (unsigned int i = cpumask_first(&rd->span); i < nr_cpu_ids; i = cpumask_next((int)i, &rd->span))
		if (cpu_active(i))
			cpu_rq((int)i)->dl.extra_bw += (u64)bw;
}

inline s64 per_cpu_share(u64 tsk_bw, int cpus)
{
	return cpus > 0 ? (s64)((s32)tsk_bw / cpus) : 0;
}

void __dl_sub(struct dl_bw *dl_b, u64 tsk_bw, int cpus)
{
	dl_b->total_bw -= tsk_bw;
	__dl_update(dl_b, per_cpu_share(tsk_bw, cpus));
}

void __dl_add(struct dl_bw *dl_b, u64 tsk_bw, int cpus)
{
	dl_b->total_bw += tsk_bw;
	__dl_update(dl_b, -per_cpu_share(tsk_bw, cpus));
}

bool __dl_overflow(struct dl_bw *dl_b, unsigned long cap, u64 old_bw, u64 new_bw)
{
	return dl_b->bw != (u64)-1 && cap_scale(dl_b->bw, cap) < dl_b->total_bw - old_bw + new_bw;
}

/* ---- bandwidth of the CPU -------------------------------------------------- */

void __add_running_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->running_bw;
	dl_rq->running_bw += dl_bw;
	WARN_ONCE(dl_rq->running_bw < old, "dl_rq->running_bw < old");
	WARN_ONCE(dl_rq->running_bw > dl_rq->this_bw, "dl_rq->running_bw > dl_rq->this_bw");
}

void __sub_running_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->running_bw;
	dl_rq->running_bw -= dl_bw;
	if (WARN_ONCE(dl_rq->running_bw > old, "dl_rq->running_bw > old"))
		dl_rq->running_bw = 0;
}

void __add_rq_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->this_bw;
	dl_rq->this_bw += dl_bw;
	WARN_ONCE(dl_rq->this_bw < old, "dl_rq->this_bw < old");
}

void __sub_rq_bw(u64 dl_bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->this_bw;
	dl_rq->this_bw -= dl_bw;
	if (WARN_ONCE(dl_rq->this_bw > old, "dl_rq->this_bw > old"))
		dl_rq->this_bw = 0;
	WARN_ONCE(dl_rq->running_bw > dl_rq->this_bw, "dl_rq->running_bw > dl_rq->this_bw");
}

void add_rq_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__add_rq_bw(dl_se->dl_bw, dl_rq);
}

void sub_rq_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__sub_rq_bw(dl_se->dl_bw, dl_rq);
}

void add_running_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__add_running_bw(dl_se->dl_bw, dl_rq);
}

void sub_running_bw(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (!dl_entity_is_special(dl_se))
		__sub_running_bw(dl_se->dl_bw, dl_rq);
}

/* A task not queued changes its bandwidth: its CPU's share follows. */
void dl_change_utilization(struct task_struct *p, u64 new_bw)
{
	WARN_ON_ONCE(p->dl.flags & SCHED_FLAG_SUGOV);
	if (task_on_rq_queued(p))
		return;
	struct rq *rq = task_rq(p);
	if (p->dl.dl_non_contending) {
		sub_running_bw(&p->dl, &rq->dl);
		p->dl.dl_non_contending = 0;
		if (hrtimer_try_to_cancel(&p->dl.inactive_timer) == 1)
			put_task_struct(p);
	}
	__sub_rq_bw(p->dl.dl_bw, &rq->dl);
	__add_rq_bw(new_bw, &rq->dl);
}

/* The task's bandwidth leaves its root domain and its parameters go: it
 * left the class or died, and its 0-lag time has passed. */
void dl_release_task_bw(struct task_struct *p)
{
	struct dl_bw *dl_b = dl_bw_of((int)task_cpu(p));
	raw_spin_lock(&dl_b->lock);
	__dl_sub(dl_b, p->dl.dl_bw, dl_bw_cpus((int)task_cpu(p)));
	raw_spin_unlock(&dl_b->lock);
	__dl_clear_params(p);
}

/* A task blocks, dies or leaves the class: its bandwidth stays claimed on
 * its CPU until the 0-lag time, when its remaining runtime would have
 * been used at its bandwidth. */
void task_non_contending(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct hrtimer *timer = &dl_se->inactive_timer;
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	struct rq *rq = rq_of_dl_rq(dl_rq);

	/* A boosted task that is not a deadline task has no bandwidth. */
	if (dl_se->dl_runtime == 0)
		return;
	if (dl_entity_is_special(dl_se))
		return;
	WARN_ON(dl_se->dl_non_contending);

	s64 lag = dl_se->runtime >= 0
			  ? (s64)mul_u64_u64_div_u64((u64)dl_se->runtime, dl_se->dl_period, dl_se->dl_runtime)
			  : -(s64)mul_u64_u64_div_u64((u64)-dl_se->runtime, dl_se->dl_period, dl_se->dl_runtime);
	s64 zerolag_time = (s64)(dl_se->deadline - (u64)lag - rq_clock(rq));

	/* Past the 0-lag time already (or the timer still runs from before,
	 * which cannot be re-armed here): the bandwidth goes at once. */
	if (zerolag_time < 0 || hrtimer_active(timer)) {
		if (dl_task(p))
			sub_running_bw(dl_se, dl_rq);
		if (!dl_task(p) || READ_ONCE(p->__state) == TASK_DEAD) {
			if (READ_ONCE(p->__state) == TASK_DEAD)
				sub_rq_bw(dl_se, &rq->dl);
			dl_release_task_bw(p);
		}
		return;
	}
	dl_se->dl_non_contending = 1;
	get_task_struct(p);
	hrtimer_start(timer, ns_to_ktime((u64)zerolag_time), HRTIMER_MODE_REL_HARD);
}

/* A task wakes (or arrives): its bandwidth is active again. */
void task_contending(struct sched_dl_entity *dl_se, int flags)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	if (dl_se->dl_runtime == 0)
		return;
	if (flags & ENQUEUE_MIGRATED)
		add_rq_bw(dl_se, dl_rq);
	if (dl_se->dl_non_contending) {
		dl_se->dl_non_contending = 0;
		if (hrtimer_try_to_cancel(&dl_se->inactive_timer) == 1)
			put_task_struct(dl_task_of(dl_se));
	} else {
		add_running_bw(dl_se, dl_rq);
	}
}

/* ---- the overload state and the pushable tasks ------------------------------ */

inline int dl_overloaded(struct rq *rq)
{
	return atomic_read(&rq->rd->dlo_count);
}

void dl_set_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	cpumask_set_cpu((unsigned)rq->cpu, &rq->rd->dlo_mask);
	/* The mask before the count: a reader that sees the count sees the
	 * CPU. */
	smp_wmb();
	atomic_inc(&rq->rd->dlo_count);
}

void dl_clear_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	atomic_dec(&rq->rd->dlo_count);
	cpumask_clear_cpu((unsigned)rq->cpu, &rq->rd->dlo_mask);
}

void update_dl_migration(struct dl_rq *dl_rq)
{
	if (dl_rq->dl_nr_migratory && dl_rq->dl_nr_running > 1) {
		if (!dl_rq->overloaded) {
			dl_set_overload(rq_of_dl_rq(dl_rq));
			dl_rq->overloaded = 1;
		}
	} else if (dl_rq->overloaded) {
		dl_clear_overload(rq_of_dl_rq(dl_rq));
		dl_rq->overloaded = 0;
	}
}

void inc_dl_migration(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (dl_task_of(dl_se)->nr_cpus_allowed > 1)
		dl_rq->dl_nr_migratory++;
	update_dl_migration(dl_rq);
}

void dec_dl_migration(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	if (dl_task_of(dl_se)->nr_cpus_allowed > 1)
		dl_rq->dl_nr_migratory--;
	update_dl_migration(dl_rq);
}

inline struct task_struct *pushable_task_of(const struct rbtree_node *node)
{
	return rb_entry(const_cast<struct rbtree_node *>(node), struct task_struct, pushable_dl_tasks);
}

bool pushable_less(struct rbtree_node *a, const struct rbtree_node *b)
{
	return dl_entity_preempt(&pushable_task_of(a)->dl, &pushable_task_of(b)->dl);
}

void enqueue_pushable_dl_task(struct rq *rq, struct task_struct *p)
{
	BUG_ON(!RB_EMPTY_NODE(&p->pushable_dl_tasks));
	if (rb_add_cached(&p->pushable_dl_tasks, &rq->dl.pushable_dl_tasks_root, pushable_less))
		rq->dl.earliest_dl.next = p->dl.deadline;
}

void dequeue_pushable_dl_task(struct rq *rq, struct task_struct *p)
{
	struct dl_rq *dl_rq = &rq->dl;
	if (RB_EMPTY_NODE(&p->pushable_dl_tasks))
		return;
	struct rbtree_node *leftmost = rb_erase_cached(&p->pushable_dl_tasks, &dl_rq->pushable_dl_tasks_root);
	if (leftmost)
		dl_rq->earliest_dl.next = pushable_task_of(leftmost)->dl.deadline;
	RB_CLEAR_NODE(&p->pushable_dl_tasks);
}

inline bool has_pushable_dl_tasks(struct rq *rq)
{
	return !RB_EMPTY_ROOT(&rq->dl.pushable_dl_tasks_root.rb_root);
}

/* ---- the deadline tree -------------------------------------------------- */

inline struct sched_dl_entity *dl_entity_of(const struct rbtree_node *node)
{
	return rb_entry(const_cast<struct rbtree_node *>(node), struct sched_dl_entity, rb_node);
}

bool dl_entity_less(struct rbtree_node *a, const struct rbtree_node *b)
{
	return dl_time_before(dl_entity_of(a)->deadline, dl_entity_of(b)->deadline);
}

void inc_dl_deadline(struct dl_rq *dl_rq, u64 deadline)
{
	struct rq *rq = rq_of_dl_rq(dl_rq);
	if (dl_rq->earliest_dl.curr == 0 || dl_time_before(deadline, dl_rq->earliest_dl.curr)) {
		dl_rq->earliest_dl.curr = deadline;
		cpudl_set(&rq->rd->cpudl, rq->cpu, deadline);
	}
}

void dec_dl_deadline(struct dl_rq *dl_rq)
{
	struct rq *rq = rq_of_dl_rq(dl_rq);
	if (dl_rq->dl_nr_running == 0) {
		dl_rq->earliest_dl.curr = 0;
		dl_rq->earliest_dl.next = 0;
		cpudl_clear(&rq->rd->cpudl, rq->cpu);
	} else {
		struct sched_dl_entity *entry = dl_entity_of(rb_first_cached(&dl_rq->root));
		dl_rq->earliest_dl.curr = entry->deadline;
		cpudl_set(&rq->rd->cpudl, rq->cpu, entry->deadline);
	}
}

void inc_dl_tasks(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	WARN_ON(!dl_prio(dl_task_of(dl_se)->prio));
	dl_rq->dl_nr_running++;
	add_nr_running(rq_of_dl_rq(dl_rq), 1);
	inc_dl_deadline(dl_rq, dl_se->deadline);
	inc_dl_migration(dl_se, dl_rq);
}

void dec_dl_tasks(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	WARN_ON(!dl_prio(dl_task_of(dl_se)->prio));
	WARN_ON(!dl_rq->dl_nr_running);
	dl_rq->dl_nr_running--;
	sub_nr_running(rq_of_dl_rq(dl_rq), 1);
	dec_dl_deadline(dl_rq);
	dec_dl_migration(dl_se, dl_rq);
}

void __enqueue_dl_entity(struct sched_dl_entity *dl_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	BUG_ON(!RB_EMPTY_NODE(&dl_se->rb_node));
	rb_add_cached(&dl_se->rb_node, &dl_rq->root, dl_entity_less);
	inc_dl_tasks(dl_se, dl_rq);
}

void __dequeue_dl_entity(struct sched_dl_entity *dl_se)
{
	struct dl_rq *dl_rq = dl_rq_of_se(dl_se);
	if (RB_EMPTY_NODE(&dl_se->rb_node))
		return;
	rb_erase_cached(&dl_se->rb_node, &dl_rq->root);
	RB_CLEAR_NODE(&dl_se->rb_node);
	dec_dl_tasks(dl_se, dl_rq);
}

/* ---- the server's rules ------------------------------------------------- */

/* A new instance: a full budget for a deadline D from now. */
void setup_new_dl_entity(struct sched_dl_entity *dl_se)
{
	struct rq *rq = rq_of_dl_rq(dl_rq_of_se(dl_se));
	dl_se->deadline = rq_clock(rq) + dl_se->dl_deadline;
	dl_se->runtime = dl_se->dl_runtime;
}

/* The budget is spent (or given up): periods are added until it is
 * positive again; an instance that fell more than that behind starts
 * afresh. */
void replenish_dl_entity(struct sched_dl_entity *dl_se)
{
	struct rq *rq = rq_of_dl_rq(dl_rq_of_se(dl_se));
	struct sched_dl_entity *pi_se = pi_of(dl_se);
	BUG_ON(pi_se->dl_runtime <= 0);

	/* A boosted task that is no deadline task runs with the donor's
	 * parameters from now. */
	if (dl_se->dl_deadline == 0) {
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = (s64)pi_se->dl_runtime;
	}
	if (dl_se->dl_yielded && dl_se->runtime > 0)
		dl_se->runtime = 0;
	while (dl_se->runtime <= 0) {
		dl_se->deadline += pi_se->dl_period;
		dl_se->runtime += (s64)pi_se->dl_runtime;
	}
	if (dl_time_before(dl_se->deadline, rq_clock(rq))) {
		printk_deferred_once("sched: DL replenish lagged too much\n");
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = (s64)pi_se->dl_runtime;
	}
	dl_se->dl_yielded = 0;
	dl_se->dl_throttled = 0;
}

/* Whether the remaining budget used before the current deadline would
 * exceed the reserved bandwidth (both sides scaled down by 2^10 so the
 * products fit). */
bool dl_entity_overflow(struct sched_dl_entity *dl_se, u64 t)
{
	u64 left = (pi_of(dl_se)->dl_deadline >> SCHED_DL_SCALE) * (u64)(dl_se->runtime >> SCHED_DL_SCALE);
	u64 right = ((dl_se->deadline - t) >> SCHED_DL_SCALE) * (pi_of(dl_se)->dl_runtime >> SCHED_DL_SCALE);
	return dl_time_before(right, left);
}

/* A constrained task woken before its deadline keeps it, with only the
 * runtime its density allows in the time left. */
void update_dl_revised_wakeup(struct sched_dl_entity *dl_se, struct rq *rq)
{
	u64 laxity = dl_se->deadline - rq_clock(rq);
	WARN_ON(dl_time_before(dl_se->deadline, rq_clock(rq)));
	dl_se->runtime = (s64)((dl_se->dl_density * laxity) >> BW_SHIFT);
}

/* The wake-up rule: a past deadline, or a budget that cannot be used by
 * the current deadline without overrunning, starts a new instance. */
void update_dl_entity(struct sched_dl_entity *dl_se)
{
	struct rq *rq = rq_of_dl_rq(dl_rq_of_se(dl_se));
	if (dl_time_before(dl_se->deadline, rq_clock(rq)) || dl_entity_overflow(dl_se, rq_clock(rq))) {
		if (unlikely(!dl_is_implicit(dl_se) && !dl_time_before(dl_se->deadline, rq_clock(rq)) &&
			     !is_dl_boosted(dl_se))) {
			update_dl_revised_wakeup(dl_se, rq);
			return;
		}
		dl_se->deadline = rq_clock(rq) + pi_of(dl_se)->dl_deadline;
		dl_se->runtime = (s64)pi_of(dl_se)->dl_runtime;
	}
}

enum hrtimer_restart dl_task_timer(struct hrtimer *timer);
enum hrtimer_restart inactive_task_timer(struct hrtimer *timer);

/* Arms the replenishment timer for the start of the next period (the
 * run-queue clock translated to the timer's); false when that is already
 * a microsecond or more past. */
bool start_dl_timer(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct hrtimer *timer = &dl_se->dl_timer;
	struct rq *rq = task_rq(p);
	ktime_t act = ns_to_ktime(dl_next_period(dl_se));
	ktime_t now = hrtimer_cb_get_time(timer);
	s64 delta = ktime_to_ns(now) - (s64)rq_clock(rq);
	act = ktime_add_ns(act, (u64)delta);
	if (now - act >= 1000)
		return false;
	if (!hrtimer_is_queued(timer)) {
		get_task_struct(p);
		hrtimer_start(timer, act, HRTIMER_MODE_ABS_HARD);
	}
	return true;
}

/* A constrained task woken after its deadline but before its next period
 * waits for that period. */
void dl_check_constrained_dl(struct sched_dl_entity *dl_se)
{
	struct task_struct *p = dl_task_of(dl_se);
	struct rq *rq = rq_of_dl_rq(dl_rq_of_se(dl_se));
	if (dl_time_before(dl_se->deadline, rq_clock(rq)) && dl_time_before(rq_clock(rq), dl_next_period(dl_se))) {
		if (unlikely(is_dl_boosted(dl_se) || !start_dl_timer(p)))
			return;
		dl_se->dl_throttled = 1;
		if (dl_se->runtime > 0)
			dl_se->runtime = 0;
	}
}

void enqueue_dl_entity(struct sched_dl_entity *dl_se, int flags)
{
	BUG_ON(on_dl_rq(dl_se));
	if (flags & ENQUEUE_WAKEUP) {
		task_contending(dl_se, flags);
		update_dl_entity(dl_se);
	} else if (flags & ENQUEUE_REPLENISH) {
		replenish_dl_entity(dl_se);
	} else if ((flags & ENQUEUE_RESTORE) &&
		   dl_time_before(dl_se->deadline, rq_clock(rq_of_dl_rq(dl_rq_of_se(dl_se))))) {
		setup_new_dl_entity(dl_se);
	}
	__enqueue_dl_entity(dl_se);
}

void __dequeue_task_dl(struct rq *rq, struct task_struct *p)
{
	__dequeue_dl_entity(&p->dl);
	dequeue_pushable_dl_task(rq, p);
}

inline bool is_leftmost(struct task_struct *p, struct dl_rq *dl_rq)
{
	return rb_first_cached(&dl_rq->root) == &p->dl.rb_node;
}

/* The run time a reclaiming task is charged: scaled by the bandwidth the
 * CPU's active tasks and its unreserved share leave, never below its own
 * share of the limit. */
u64 grub_reclaim(u64 delta, struct rq *rq, struct sched_dl_entity *dl_se)
{
	u64 u_inact = rq->dl.this_bw - rq->dl.running_bw;
	u64 u_act_min = (dl_se->dl_bw * rq->dl.bw_ratio) >> RATIO_SHIFT;
	u64 u_act;
	if (u_inact + rq->dl.extra_bw > BW_UNIT - u_act_min)
		u_act = u_act_min;
	else
		u_act = BW_UNIT - u_inact - rq->dl.extra_bw;
	return (delta * u_act) >> BW_SHIFT;
}

void enqueue_task_dl_(struct rq *rq, struct task_struct *p, int flags);

/* Charges the running deadline task and throttles it when its budget is
 * spent (or it yielded). */
void update_curr_dl_(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct sched_dl_entity *dl_se = &curr->dl;
	if (!dl_task(curr) || !on_dl_rq(dl_se))
		return;
	u64 now = rq_clock_task(rq);
	s64 delta_exec = (s64)(now - curr->se.exec_start);
	if (unlikely(delta_exec <= 0)) {
		if (unlikely(dl_se->dl_yielded))
			goto throttle;
		return;
	}
	if (sched_schedstats && (u64)delta_exec > curr->se.statistics.exec_max)
		curr->se.statistics.exec_max = (u64)delta_exec;
	curr->se.sum_exec_runtime += (u64)delta_exec;
	account_group_exec_runtime(curr, (u64)delta_exec);
	curr->se.exec_start = now;
	if (dl_entity_is_special(dl_se))
		return;
	{
		u64 scaled;
		if (unlikely(dl_se->flags & SCHED_FLAG_RECLAIM)) {
			scaled = grub_reclaim((u64)delta_exec, rq, dl_se);
		} else {
			scaled = cap_scale((u64)delta_exec, SCHED_CAPACITY_SCALE);
			scaled = cap_scale(scaled, arch_scale_cpu_capacity(rq->cpu));
		}
		dl_se->runtime -= (s64)scaled;
	}
throttle:
	if (dl_se->runtime <= 0 || dl_se->dl_yielded) {
		dl_se->dl_throttled = 1;
		if (dl_se->runtime <= 0 && (dl_se->flags & SCHED_FLAG_DL_OVERRUN))
			dl_se->dl_overrun = 1;
		__dequeue_task_dl(rq, curr);
		if (unlikely(is_dl_boosted(dl_se) || !start_dl_timer(curr)))
			enqueue_task_dl_(rq, curr, ENQUEUE_REPLENISH);
		if (!is_leftmost(curr, &rq->dl))
			resched_curr(rq);
	}
}

/* ---- pushing and pulling ------------------------------------------------ */

/* Locks busiest as well as the held this_rq, in address order; true when
 * this_rq was let go meanwhile (the caller must check again). */
bool double_lock_balance(struct rq *this_rq, struct rq *busiest)
{
	if (raw_spin_rq_trylock(busiest))
		return false;
	if (busiest < this_rq) {
		raw_spin_rq_unlock(this_rq);
		raw_spin_rq_lock(busiest);
		raw_spin_rq_lock_nested(this_rq, 1);
		return true;
	}
	raw_spin_rq_lock_nested(busiest, 1);
	return false;
}

inline void double_unlock_balance(struct rq *, struct rq *busiest)
{
	raw_spin_rq_unlock(busiest);
}

/* A CPU for p where it preempts the least: the heap's candidates, this CPU
 * or the task's own when among them, else one spread over the mask. */
int find_later_rq(struct task_struct *task)
{
	struct cpumask *later_mask = this_cpu_ptr(&local_cpu_mask_dl);
	int this_cpu = (int)smp_processor_id();
	int cpu = (int)task_cpu(task);
	if (task->nr_cpus_allowed == 1)
		return -1;
	if (!cpudl_find(&task_rq(task)->rd->cpudl, task, later_mask))
		return -1;
	if (cpumask_test_cpu((unsigned)cpu, later_mask))
		return cpu;
	if (!cpumask_test_cpu((unsigned)this_cpu, later_mask))
		this_cpu = -1;
	rcu_read_lock();
	struct sched_domain *sd;
	for_each_domain (cpu, sd) {
		if (sd->flags & SD_WAKE_AFFINE) {
			if (this_cpu != -1 && cpumask_test_cpu((unsigned)this_cpu, sched_domain_span(sd))) {
				rcu_read_unlock();
				return this_cpu;
			}
			unsigned int best = cpumask_any_and_distribute(later_mask, sched_domain_span(sd));
			if (best < nr_cpu_ids) {
				rcu_read_unlock();
				return (int)best;
			}
		}
	}
	rcu_read_unlock();
	if (this_cpu != -1)
		return this_cpu;
	unsigned int any = cpumask_any_distribute(later_mask);
	return any < nr_cpu_ids ? (int)any : -1;
}

struct task_struct *pick_next_pushable_dl_task(struct rq *rq)
{
	if (!has_pushable_dl_tasks(rq))
		return nullptr;
	struct task_struct *p = pushable_task_of(rb_first_cached(&rq->dl.pushable_dl_tasks_root));
	WARN_ON_ONCE((int)task_cpu(p) != rq->cpu);
	WARN_ON_ONCE(task_current(rq, p));
	WARN_ON_ONCE(p->nr_cpus_allowed <= 1);
	WARN_ON_ONCE(!task_on_rq_queued(p));
	WARN_ON_ONCE(!dl_task(p));
	return p;
}

/* The earliest pushable task of rq that may run on cpu. */
struct task_struct *pick_earliest_pushable_dl_task(struct rq *rq, int cpu)
{
	if (!has_pushable_dl_tasks(rq))
		return nullptr;
	for (struct rbtree_node *n = rb_first_cached(&rq->dl.pushable_dl_tasks_root); n; n = rb_next(n)) {
		struct task_struct *p = pushable_task_of(n);
		if (!task_running(rq, p) && cpumask_test_cpu((unsigned)cpu, p->cpus_ptr))
			return p;
	}
	return nullptr;
}

/* Moves the earliest pushable task to a CPU it preempts the least; true
 * when one moved. */
bool push_dl_task(struct rq *rq)
{
	if (!rq->dl.overloaded)
		return false;
	struct task_struct *next_task = pick_next_pushable_dl_task(rq);
	if (!next_task)
		return false;
	bool ret = false;
	struct rq *later_rq;
retry:
	if (is_migration_disabled(next_task))
		return false;
	if (WARN_ON(next_task == rq->curr))
		return false;
	/* The running task is later and could go elsewhere: let it be
	 * preempted here instead, and push it then. */
	if (dl_task(rq->curr) && dl_time_before(next_task->dl.deadline, rq->curr->dl.deadline) &&
	    rq->curr->nr_cpus_allowed > 1) {
		resched_curr(rq);
		return false;
	}
	get_task_struct(next_task);
	later_rq = find_lock_later_rq(next_task, rq);
	if (!later_rq) {
		/* The lock was dropped: try again only with another head. */
		struct task_struct *task = pick_next_pushable_dl_task(rq);
		if (task == next_task || !task)
			goto out;
		put_task_struct(next_task);
		next_task = task;
		goto retry;
	}
	deactivate_task(rq, next_task, 0);
	set_task_cpu(next_task, (unsigned)later_rq->cpu);
	update_rq_clock(later_rq);
	activate_task(later_rq, next_task, ENQUEUE_NOCLOCK);
	ret = true;
	resched_curr(later_rq);
	double_unlock_balance(rq, later_rq);
out:
	put_task_struct(next_task);
	return ret;
}

void push_dl_tasks(struct rq *rq)
{
	while (push_dl_task(rq))
		;
}

/* This CPU takes from overloaded CPUs the earliest tasks it would run
 * before its own. */
void pull_dl_task(struct rq *this_rq)
{
	int this_cpu = this_rq->cpu;
	bool resched = false;
	u64 dmin = (1ULL << 63) - 1;
	if (likely(!dl_overloaded(this_rq)))
		return;
	/* The count, then the mask (set in the other order). */
	smp_rmb();
	for (unsigned int cpu = cpumask_first(&this_rq->rd->dlo_mask); cpu < nr_cpu_ids;
	     cpu = cpumask_next((int)cpu, &this_rq->rd->dlo_mask)) {
		if ((int)cpu == this_cpu)
			continue;
		struct rq *src_rq = cpu_rq((int)cpu);
		if (this_rq->dl.dl_nr_running && dl_time_before(this_rq->dl.earliest_dl.curr, src_rq->dl.earliest_dl.next))
			continue;
		double_lock_balance(this_rq, src_rq);
		if (src_rq->dl.dl_nr_running > 1) {
			struct task_struct *p = pick_earliest_pushable_dl_task(src_rq, this_cpu);
			if (p && dl_time_before(p->dl.deadline, dmin) &&
			    (!this_rq->dl.dl_nr_running || dl_time_before(p->dl.deadline, this_rq->dl.earliest_dl.curr))) {
				WARN_ON(p == src_rq->curr);
				WARN_ON(!task_on_rq_queued(p));
				/* The source runs it next itself; a pinned task
				 * stays. */
				if (!dl_time_before(p->dl.deadline, src_rq->curr->dl.deadline) &&
				    !is_migration_disabled(p)) {
					deactivate_task(src_rq, p, 0);
					set_task_cpu(p, (unsigned)this_cpu);
					activate_task(this_rq, p, 0);
					dmin = p->dl.deadline;
					resched = true;
				}
			}
		}
		double_unlock_balance(this_rq, src_rq);
	}
	if (resched)
		resched_curr(this_rq);
}

void deadline_queue_push_tasks(struct rq *rq)
{
	if (!has_pushable_dl_tasks(rq))
		return;
	queue_balance_callback(rq, &per_cpu(dl_push_head, rq->cpu), push_dl_tasks);
}

void deadline_queue_pull_task(struct rq *rq)
{
	queue_balance_callback(rq, &per_cpu(dl_pull_head, rq->cpu), pull_dl_task);
}

/* The replenishment timer of a task whose queue went offline: the task
 * and its bandwidth move to a CPU that runs. */
struct rq *dl_task_offline_migration(struct rq *rq, struct task_struct *p)
{
	struct rq *later_rq = find_lock_later_rq(p, rq);
	if (!later_rq) {
		cpumask_t m;
		unsigned int cpu = cpumask_and(&m, cpu_active_mask, p->cpus_ptr) ? cpumask_first(&m) : nr_cpu_ids;
		if (cpu >= nr_cpu_ids) {
			/* Admission keeps a deadline task's CPUs active. */
			BUG_ON(dl_bandwidth_enabled());
			cpu = cpumask_first(cpu_active_mask);
		}
		later_rq = cpu_rq((int)cpu);
		double_lock_balance(rq, later_rq);
	}
	if (p->dl.dl_non_contending || p->dl.dl_throttled) {
		sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
		add_rq_bw(&p->dl, &later_rq->dl);
		add_running_bw(&p->dl, &later_rq->dl);
	} else {
		sub_rq_bw(&p->dl, &rq->dl);
		add_rq_bw(&p->dl, &later_rq->dl);
	}
	struct dl_bw *dl_b = &rq->rd->dl_bw;
	raw_spin_lock(&dl_b->lock);
	__dl_sub(dl_b, p->dl.dl_bw, (int)cpumask_weight(&rq->rd->span));
	raw_spin_unlock(&dl_b->lock);
	dl_b = &later_rq->rd->dl_bw;
	raw_spin_lock(&dl_b->lock);
	__dl_add(dl_b, p->dl.dl_bw, (int)cpumask_weight(&later_rq->rd->span));
	raw_spin_unlock(&dl_b->lock);
	set_task_cpu(p, (unsigned)later_rq->cpu);
	/* The old queue goes; the new one stays locked for the caller. */
	raw_spin_rq_unlock(rq);
	return later_rq;
}

void check_preempt_equal_dl(struct rq *rq, struct task_struct *p)
{
	/* The running task has nowhere else to go: it stays. */
	if (rq->curr->nr_cpus_allowed == 1 || !cpudl_find(&rq->rd->cpudl, rq->curr, nullptr))
		return;
	/* The woken task has: it goes there. */
	if (p->nr_cpus_allowed != 1 && cpudl_find(&rq->rd->cpudl, p, nullptr))
		return;
	resched_curr(rq);
}

} // namespace

/* ---- the timers ---------------------------------------------------------- */

namespace {

/* The start of a throttled task's next period: a fresh budget, and back
 * on its queue. */
enum hrtimer_restart dl_task_timer(struct hrtimer *timer)
{
	struct sched_dl_entity *dl_se = container_of(timer, struct sched_dl_entity, dl_timer);
	struct task_struct *p = dl_task_of(dl_se);
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	/* Stale: the task left the class, is boosted or was replenished. */
	if (!dl_task(p) || is_dl_boosted(dl_se) || !dl_se->dl_throttled)
		goto unlock;
	update_rq_clock(rq);
	/* Throttled while going to sleep: the wake-up queues it. */
	if (!task_on_rq_queued(p)) {
		replenish_dl_entity(dl_se);
		goto unlock;
	}
	if (unlikely(!rq->online)) {
		rq = dl_task_offline_migration(rq, p);
		update_rq_clock(rq);
	}
	enqueue_task_dl_(rq, p, ENQUEUE_REPLENISH);
	if (dl_task(rq->curr))
		check_preempt_curr_dl(rq, p, 0);
	else
		resched_curr(rq);
	/* Now that it is queued, another CPU may suit it better. */
	if (has_pushable_dl_tasks(rq))
		push_dl_task(rq);
unlock:
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

/* The 0-lag time of a blocked task: its bandwidth is no longer active,
 * and a task that left the class or died gives it back altogether. */
enum hrtimer_restart inactive_task_timer(struct hrtimer *timer)
{
	struct sched_dl_entity *dl_se = container_of(timer, struct sched_dl_entity, inactive_timer);
	struct task_struct *p = dl_task_of(dl_se);
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	if (!dl_task(p) || READ_ONCE(p->__state) == TASK_DEAD) {
		if (READ_ONCE(p->__state) == TASK_DEAD && dl_se->dl_non_contending) {
			sub_running_bw(dl_se, &rq->dl);
			sub_rq_bw(dl_se, &rq->dl);
			dl_se->dl_non_contending = 0;
		}
		dl_release_task_bw(p);
	} else if (dl_se->dl_non_contending) {
		sub_running_bw(dl_se, &rq->dl);
		dl_se->dl_non_contending = 0;
	}
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

void enqueue_task_dl_(struct rq *rq, struct task_struct *p, int flags)
{
	if (is_dl_boosted(&p->dl)) {
		/* The boost overrides a throttle; the timer, if it still
		 * fires, finds the task boosted and does nothing. */
		if (p->dl.dl_throttled) {
			if (hrtimer_try_to_cancel(&p->dl.dl_timer) == 1)
				put_task_struct(p);
			p->dl.dl_throttled = 0;
		}
	} else if (!dl_prio(p->normal_prio)) {
		/* Being de-boosted: no deadline of its own to keep. */
		p->dl.dl_throttled = 0;
		if (!(flags & ENQUEUE_REPLENISH))
			printk_deferred_once("sched: DL de-boosted task PID %d: REPLENISH flag missing\n", p->pid);
		return;
	}
	if (!p->dl.dl_throttled && !dl_is_implicit(&p->dl))
		dl_check_constrained_dl(&p->dl);
	if (p->on_rq == TASK_ON_RQ_MIGRATING || (flags & ENQUEUE_RESTORE)) {
		add_rq_bw(&p->dl, &rq->dl);
		add_running_bw(&p->dl, &rq->dl);
	}
	/* A throttled task is queued by its timer. */
	if (p->dl.dl_throttled && !(flags & ENQUEUE_REPLENISH)) {
		if (flags & ENQUEUE_WAKEUP)
			task_contending(&p->dl, flags);
		return;
	}
	enqueue_dl_entity(&p->dl, flags);
	if (!task_current(rq, p) && p->nr_cpus_allowed > 1)
		enqueue_pushable_dl_task(rq, p);
}

} // namespace

/* ---- the class's slots ----------------------------------------------------- */

void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	enqueue_task_dl_(rq, p, flags);
}

void dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	update_curr_dl_(rq);
	__dequeue_task_dl(rq, p);
	if (p->on_rq == TASK_ON_RQ_MIGRATING || (flags & DEQUEUE_SAVE)) {
		sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
	}
	if (flags & DEQUEUE_SLEEP)
		task_non_contending(p);
}

/* The task gives up the rest of this instance's budget: it waits for its
 * next period, which brings a full one. */
void yield_task_dl(struct rq *rq)
{
	rq->curr->dl.dl_yielded = 1;
	update_rq_clock(rq);
	update_curr_dl_(rq);
	rq->clock_update_flags |= RQCF_REQ_SKIP;
}

void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int)
{
	if (dl_entity_preempt(&p->dl, &rq->curr->dl)) {
		resched_curr(rq);
		return;
	}
	/* Equal deadlines: switch only when that lets one of the two run
	 * elsewhere. */
	if (p->dl.deadline == rq->curr->dl.deadline && !test_tsk_need_resched(rq->curr))
		check_preempt_equal_dl(rq, p);
}

struct task_struct *pick_task_dl(struct rq *rq)
{
	struct dl_rq *dl_rq = &rq->dl;
	if (!dl_rq->dl_nr_running)
		return nullptr;
	struct rbtree_node *left = rb_first_cached(&dl_rq->root);
	BUG_ON(!left);
	return dl_task_of(dl_entity_of(left));
}

void set_next_task_dl(struct rq *rq, struct task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
	dequeue_pushable_dl_task(rq, p);
	if (!first)
		return;
	if (rq->curr->sched_class != &dl_sched_class)
		update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 0);
	deadline_queue_push_tasks(rq);
}

struct task_struct *pick_next_task_dl(struct rq *rq)
{
	struct task_struct *p = pick_task_dl(rq);
	if (p)
		set_next_task_dl(rq, p, true);
	return p;
}

void put_prev_task_dl(struct rq *rq, struct task_struct *p)
{
	update_curr_dl_(rq);
	update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (on_dl_rq(&p->dl) && p->nr_cpus_allowed > 1)
		enqueue_pushable_dl_task(rq, p);
}

int balance_dl(struct rq *rq, struct task_struct *p, struct rq_flags *)
{
	/* The deadline task that ran here blocked or was throttled: pull
	 * work that would run before whatever is left. */
	if (!on_dl_rq(&p->dl) && rq->online && dl_task(p))
		pull_dl_task(rq);
	return rq->dl.dl_nr_running != 0 || (rq->stop && task_on_rq_queued(rq->stop));
}

int select_task_rq_dl(struct task_struct *p, int cpu, int flags)
{
	if (!(flags & WF_TTWU))
		return cpu;
	struct rq *rq = cpu_rq(cpu);
	rcu_read_lock();
	struct task_struct *curr = READ_ONCE(rq->curr);
	/* Its CPU runs an earlier or a pinned deadline task: a CPU where it
	 * would run first is better. */
	if (unlikely(dl_task(curr)) && (curr->nr_cpus_allowed < 2 || !dl_entity_preempt(&p->dl, &curr->dl)) &&
	    p->nr_cpus_allowed > 1) {
		int target = find_later_rq(p);
		if (target != -1 && (dl_time_before(p->dl.deadline, cpu_rq(target)->dl.earliest_dl.curr) ||
				     cpu_rq(target)->dl.dl_nr_running == 0))
			cpu = target;
	}
	rcu_read_unlock();
	return cpu;
}

/* A waking task leaves its old CPU: its bandwidth leaves with it. */
void migrate_task_rq_dl(struct task_struct *p, int)
{
	if (READ_ONCE(p->__state) != TASK_WAKING)
		return;
	struct rq *rq = task_rq(p);
	raw_spin_rq_lock(rq);
	if (p->dl.dl_non_contending) {
		update_rq_clock(rq);
		sub_running_bw(&p->dl, &rq->dl);
		p->dl.dl_non_contending = 0;
		if (hrtimer_try_to_cancel(&p->dl.inactive_timer) == 1)
			put_task_struct(p);
	}
	sub_rq_bw(&p->dl, &rq->dl);
	raw_spin_rq_unlock(rq);
}

void task_woken_dl(struct rq *rq, struct task_struct *p)
{
	if (!task_running(rq, p) && !test_tsk_need_resched(rq->curr) && p->nr_cpus_allowed > 1 && dl_task(rq->curr) &&
	    (rq->curr->nr_cpus_allowed < 2 || !dl_entity_preempt(&p->dl, &rq->curr->dl)))
		push_dl_tasks(rq);
}

void set_cpus_allowed_dl(struct task_struct *p, const struct cpumask *new_mask, u32 flags)
{
	BUG_ON(!dl_task(p));
	struct rq *rq = task_rq(p);
	struct root_domain *src_rd = rq->rd;
	/* Leaving the root domain altogether: its bandwidth goes, and the
	 * new domain's count is rebuilt by whoever moved the CPUs. */
	if (!cpumask_intersects(&src_rd->span, new_mask)) {
		struct dl_bw *src_dl_b = dl_bw_of(rq->cpu);
		raw_spin_lock(&src_dl_b->lock);
		__dl_sub(src_dl_b, p->dl.dl_bw, dl_bw_cpus((int)task_cpu(p)));
		raw_spin_unlock(&src_dl_b->lock);
	}
	set_cpus_allowed_common(p, new_mask, flags);
}

void rq_online_dl(struct rq *rq)
{
	if (rq->dl.overloaded)
		dl_set_overload(rq);
	cpudl_set_freecpu(&rq->rd->cpudl, rq->cpu);
	if (rq->dl.dl_nr_running > 0)
		cpudl_set(&rq->rd->cpudl, rq->cpu, rq->dl.earliest_dl.curr);
}

void rq_offline_dl(struct rq *rq)
{
	if (rq->dl.overloaded)
		dl_clear_overload(rq);
	cpudl_clear(&rq->rd->cpudl, rq->cpu);
	cpudl_clear_freecpu(&rq->rd->cpudl, rq->cpu);
}

/* A CPU where task's deadline is earlier than anything queued there, with
 * both queues locked; nullptr (rq still locked) when none. */
struct rq *find_lock_later_rq(struct task_struct *task, struct rq *rq)
{
	struct rq *later_rq = nullptr;
	for (int tries = 0; tries < DL_MAX_TRIES; tries++) {
		int cpu = find_later_rq(task);
		if (cpu == -1 || cpu == rq->cpu)
			break;
		later_rq = cpu_rq(cpu);
		if (later_rq->dl.dl_nr_running && !dl_time_before(task->dl.deadline, later_rq->dl.earliest_dl.curr)) {
			later_rq = nullptr;
			break;
		}
		if (double_lock_balance(rq, later_rq)) {
			/* rq was let go: the task may have moved on. */
			if (unlikely(task_rq(task) != rq || !cpumask_test_cpu((unsigned)later_rq->cpu, &task->cpus_mask) ||
				     task_running(rq, task) || !dl_task(task) || !task_on_rq_queued(task))) {
				double_unlock_balance(rq, later_rq);
				later_rq = nullptr;
				break;
			}
		}
		if (!later_rq->dl.dl_nr_running || dl_time_before(task->dl.deadline, later_rq->dl.earliest_dl.curr))
			break;
		double_unlock_balance(rq, later_rq);
		later_rq = nullptr;
	}
	return later_rq;
}

void task_tick_dl(struct rq *rq, struct task_struct *, int)
{
	update_curr_dl_(rq);
	update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 1);
}

/* A child never starts as a deadline task (fork refuses that), so there
 * is nothing to set up. */
void task_fork_dl(struct task_struct *) {}

void switched_from_dl(struct rq *rq, struct task_struct *p)
{
	/* A throttle ends with the class: its timer could only replenish a
	 * deadline task, and a task that comes back before the timer would
	 * fire must not wait for one that already did.  The debt stays in
	 * its runtime and throttles it again at once. */
	if (p->dl.dl_throttled) {
		if (hrtimer_try_to_cancel(&p->dl.dl_timer) == 1)
			put_task_struct(p);
		p->dl.dl_throttled = 0;
	}
	p->dl.dl_yielded = 0;
	/* Its bandwidth stays claimed until the 0-lag time; back in the
	 * class before that, it goes on with the current instance. */
	if (task_on_rq_queued(p) && p->dl.dl_runtime)
		task_non_contending(p);
	if (!task_on_rq_queued(p)) {
		bool waiting = p->dl.dl_non_contending;
		if (waiting)
			sub_running_bw(&p->dl, &rq->dl);
		sub_rq_bw(&p->dl, &rq->dl);
		/* A blocked task already past its 0-lag time has no timer to
		 * give the bandwidth back: it goes now. */
		if (!waiting && !hrtimer_active(&p->dl.inactive_timer) && p->dl.dl_bw)
			dl_release_task_bw(p);
	}
	p->dl.dl_non_contending = 0;
	if (!task_on_rq_queued(p) || rq->dl.dl_nr_running)
		return;
	deadline_queue_pull_task(rq);
}

void switched_to_dl(struct rq *rq, struct task_struct *p)
{
	if (hrtimer_try_to_cancel(&p->dl.inactive_timer) == 1)
		put_task_struct(p);
	if (!task_on_rq_queued(p)) {
		add_rq_bw(&p->dl, &rq->dl);
		return;
	}
	if (rq->curr != p) {
		if (p->nr_cpus_allowed > 1 && rq->dl.overloaded)
			deadline_queue_push_tasks(rq);
		if (dl_task(rq->curr))
			check_preempt_curr_dl(rq, p, 0);
		else
			resched_curr(rq);
	} else {
		update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 0);
	}
}

void prio_changed_dl(struct rq *rq, struct task_struct *p, int)
{
	if (!task_on_rq_queued(p) && !task_current(rq, p))
		return;
	if (!rq->dl.overloaded)
		deadline_queue_pull_task(rq);
	if (dl_time_before(rq->dl.earliest_dl.curr, p->dl.deadline))
		resched_curr(rq);
}

void update_curr_dl(struct rq *rq)
{
	update_curr_dl_(rq);
}

/* ---- parameters and admission --------------------------------------------- */

unsigned long to_ratio(u64 period, u64 runtime)
{
	if (runtime == RUNTIME_INF)
		return BW_UNIT;
	if (period == 0)
		return 0;
	return (unsigned long)((runtime << BW_SHIFT) / period);
}

bool __checkparam_dl(const struct sched_attr *attr)
{
	return sched_checkparam_dl(attr, READ_ONCE(sysctl_sched_dl_period_min), READ_ONCE(sysctl_sched_dl_period_max));
}

void __setparam_dl(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;
	dl_se->dl_runtime = attr->sched_runtime;
	dl_se->dl_deadline = attr->sched_deadline;
	dl_se->dl_period = attr->sched_period ? attr->sched_period : dl_se->dl_deadline;
	dl_se->flags = (unsigned int)(attr->sched_flags & SCHED_DL_FLAGS);
	dl_se->dl_bw = to_ratio(dl_se->dl_period, dl_se->dl_runtime);
	dl_se->dl_density = to_ratio(dl_se->dl_deadline, dl_se->dl_runtime);
}

void __getparam_dl(struct task_struct *p, struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;
	attr->sched_priority = p->rt_priority;
	attr->sched_runtime = dl_se->dl_runtime;
	attr->sched_deadline = dl_se->dl_deadline;
	attr->sched_period = dl_se->dl_period;
	attr->sched_flags = (attr->sched_flags & ~SCHED_DL_FLAGS) | dl_se->flags;
}

void __dl_clear_params(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	dl_se->dl_runtime = 0;
	dl_se->dl_deadline = 0;
	dl_se->dl_period = 0;
	dl_se->flags = 0;
	dl_se->dl_bw = 0;
	dl_se->dl_density = 0;
	dl_se->dl_throttled = 0;
	dl_se->dl_yielded = 0;
	dl_se->dl_non_contending = 0;
	dl_se->dl_overrun = 0;
	dl_se->pi_se = dl_se;
}

bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;
	return dl_se->dl_runtime != attr->sched_runtime || dl_se->dl_deadline != attr->sched_deadline ||
	       dl_se->dl_period != attr->sched_period || dl_se->flags != (attr->sched_flags & SCHED_DL_FLAGS);
}

/* Admission of a policy change: 0 when the root domain's CPUs can hold
 * the new bandwidth (which is then counted), -1 when not.  The caller
 * holds the task's run-queue lock. */
int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr)
{
	struct dl_bw *dl_b = dl_bw_of((int)task_cpu(p));
	u64 period = attr->sched_period ? attr->sched_period : attr->sched_deadline;
	u64 runtime = attr->sched_runtime;
	u64 new_bw = dl_policy(policy) ? to_ratio(period, runtime) : 0;
	int cpu = (int)task_cpu(p), err = -1;

	if (attr->sched_flags & SCHED_FLAG_SUGOV)
		return 0;
	if (new_bw == p->dl.dl_bw && task_has_dl_policy(p))
		return 0;
	raw_spin_lock(&dl_b->lock);
	int cpus = dl_bw_cpus(cpu);
	unsigned long cap = dl_bw_capacity(cpu);
	if (dl_policy(policy) && !task_has_dl_policy(p) && !__dl_overflow(dl_b, cap, 0, new_bw)) {
		/* Back before its old claim ran out: that claim is replaced. */
		if (hrtimer_active(&p->dl.inactive_timer))
			__dl_sub(dl_b, p->dl.dl_bw, cpus);
		__dl_add(dl_b, new_bw, cpus);
		err = 0;
	} else if (dl_policy(policy) && task_has_dl_policy(p) && !__dl_overflow(dl_b, cap, p->dl.dl_bw, new_bw)) {
		__dl_sub(dl_b, p->dl.dl_bw, cpus);
		__dl_add(dl_b, new_bw, cpus);
		dl_change_utilization(p, new_bw);
		err = 0;
	} else if (!dl_policy(policy)) {
		/* Leaving: the claim goes at the 0-lag time. */
		err = 0;
	}
	raw_spin_unlock(&dl_b->lock);
	return err;
}

/* A new real-time limit must hold what every root domain admitted. */
int sched_dl_global_validate(void)
{
	u64 runtime = global_rt_runtime();
	u64 period = global_rt_period();
	u64 new_bw = to_ratio(period, runtime);
	u64 gen = ++dl_generation;
	int ret = 0;
	for (unsigned int cpu = cpumask_first(cpu_possible_mask); cpu < nr_cpu_ids && !ret;
	     cpu = cpumask_next((int)cpu, cpu_possible_mask)) {
		rcu_read_lock();
		struct root_domain *rd = cpu_rq((int)cpu)->rd;
		if (rd->visit_gen != gen) {
			rd->visit_gen = gen;
			struct dl_bw *dl_b = &rd->dl_bw;
			unsigned long flags;
			raw_spin_lock_irqsave(&dl_b->lock, flags);
			if (new_bw * (u64)dl_bw_cpus((int)cpu) < dl_b->total_bw)
				ret = -EBUSY;
			raw_spin_unlock_irqrestore(&dl_b->lock, flags);
		}
		rcu_read_unlock();
	}
	return ret;
}

/* Applies the real-time limit to every root domain and run queue. */
void sched_dl_do_global(void)
{
	u64 new_bw = (u64)-1;
	u64 gen = ++dl_generation;
	def_dl_bandwidth.dl_period = global_rt_period();
	def_dl_bandwidth.dl_runtime = global_rt_runtime();
	if (global_rt_runtime() != RUNTIME_INF)
		new_bw = to_ratio(global_rt_period(), global_rt_runtime());
	for (unsigned int cpu = cpumask_first(cpu_possible_mask); cpu < nr_cpu_ids;
	     cpu = cpumask_next((int)cpu, cpu_possible_mask)) {
		rcu_read_lock();
		struct root_domain *rd = cpu_rq((int)cpu)->rd;
		if (rd->visit_gen != gen) {
			rd->visit_gen = gen;
			unsigned long flags;
			raw_spin_lock_irqsave(&rd->dl_bw.lock, flags);
			rd->dl_bw.bw = new_bw;
			raw_spin_unlock_irqrestore(&rd->dl_bw.lock, flags);
		}
		rcu_read_unlock();
		init_dl_rq_bw_ratio(&cpu_rq((int)cpu)->dl);
	}
}

/* Whether the root domain of cpu has room for p's bandwidth (or, without
 * p, still for what it admitted once cpu is gone); with p the bandwidth
 * is reserved there.  0 or -16. */
int dl_cpu_busy(int cpu, struct task_struct *p)
{
	struct dl_bw *dl_b = dl_bw_of(cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&dl_b->lock, flags);
	unsigned long cap = dl_bw_capacity(cpu);
	bool overflow = __dl_overflow(dl_b, cap, 0, p ? p->dl.dl_bw : 0);
	if (!overflow && p)
		__dl_add(dl_b, p->dl.dl_bw, dl_bw_cpus(cpu));
	raw_spin_unlock_irqrestore(&dl_b->lock, flags);
	return overflow ? -EBUSY : 0;
}

bool dl_cpuset_cpumask_can_shrink(const struct cpumask *cur, const struct cpumask *trial)
{
	struct dl_bw *cur_dl_b = dl_bw_of((int)cpumask_first(cur));
	u64 trial_cpus = cpumask_weight(trial);
	unsigned long flags;
	raw_spin_lock_irqsave(&cur_dl_b->lock, flags);
	bool ok = !(cur_dl_b->bw != (u64)-1 && cur_dl_b->bw * trial_cpus < cur_dl_b->total_bw);
	raw_spin_unlock_irqrestore(&cur_dl_b->lock, flags);
	return ok;
}

void dl_add_task_root_domain(struct task_struct *p)
{
	struct rq_flags rf;
	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	if (!dl_task(p)) {
		raw_spin_unlock_irqrestore(&p->pi_lock, rf.flags);
		return;
	}
	struct rq *rq = __task_rq_lock(p, &rf);
	struct dl_bw *dl_b = &rq->rd->dl_bw;
	raw_spin_lock(&dl_b->lock);
	__dl_add(dl_b, p->dl.dl_bw, (int)cpumask_weight(&rq->rd->span));
	raw_spin_unlock(&dl_b->lock);
	task_rq_unlock(rq, p, &rf);
}

void dl_clear_root_domain(struct root_domain *rd)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&rd->dl_bw.lock, flags);
	rd->dl_bw.total_bw = 0;
	raw_spin_unlock_irqrestore(&rd->dl_bw.lock, flags);
}

/* Root checks of an entry into the policy: the task may run on every CPU
 * of its root domain, and the domain has bandwidth to give. */
bool dl_task_fits_root_domain(struct task_struct *p, const struct cpumask *mask)
{
	struct root_domain *rd = task_rq(p)->rd;
	return cpumask_subset(&rd->span, mask) && rd->dl_bw.bw != 0;
}

/* ---- initialisation -------------------------------------------------------- */

void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime)
{
	raw_spin_lock_init(&dl_b->dl_runtime_lock);
	dl_b->dl_period = period;
	dl_b->dl_runtime = runtime;
}

void init_dl_bw(struct dl_bw *dl_b)
{
	raw_spin_lock_init(&dl_b->lock);
	if (global_rt_runtime() == RUNTIME_INF)
		dl_b->bw = (u64)-1;
	else
		dl_b->bw = to_ratio(global_rt_period(), global_rt_runtime());
	dl_b->total_bw = 0;
}

void init_dl_rq_bw_ratio(struct dl_rq *dl_rq)
{
	if (global_rt_runtime() == RUNTIME_INF) {
		dl_rq->bw_ratio = 1 << RATIO_SHIFT;
		dl_rq->extra_bw = 1 << BW_SHIFT;
		return;
	}
	dl_rq->bw_ratio = to_ratio(global_rt_runtime(), global_rt_period()) >> (BW_SHIFT - RATIO_SHIFT);
	dl_rq->extra_bw = to_ratio(global_rt_period(), global_rt_runtime());
}

void init_dl_rq(struct dl_rq *dl_rq)
{
	dl_rq->root = RB_ROOT_CACHED;
	dl_rq->dl_nr_running = 0;
	dl_rq->earliest_dl.curr = 0;
	dl_rq->earliest_dl.next = 0;
	dl_rq->dl_nr_migratory = 0;
	dl_rq->overloaded = 0;
	dl_rq->pushable_dl_tasks_root = RB_ROOT_CACHED;
	dl_rq->running_bw = 0;
	dl_rq->this_bw = 0;
	init_dl_rq_bw_ratio(dl_rq);
}

void init_dl_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->dl_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	dl_se->dl_timer.function = dl_task_timer;
}

void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->inactive_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	dl_se->inactive_timer.function = inactive_task_timer;
}

void init_sched_dl_class(void)
{
	for (unsigned int i = cpumask_first(cpu_possible_mask); i < nr_cpu_ids; i = cpumask_next((int)i, cpu_possible_mask))
		cpumask_clear(&per_cpu(local_cpu_mask_dl, i));
}

/* Without the cpuset controller, the count of admitted bandwidth is
 * rebuilt after every repartition from the deadline tasks themselves. */
void dl_rebuild_rd_accounting(void)
{
	for (unsigned int i = cpumask_first(cpu_possible_mask); i < nr_cpu_ids; i = cpumask_next((int)i, cpu_possible_mask))
		dl_clear_root_domain(cpu_rq((int)i)->rd);
	/* No task list before the process code has set it up. */
	if (!READ_ONCE(init_task.tasks.next))
		return;
	read_lock(&tasklist_lock);
	struct task_struct *g, *t;
	list_for_each_entry(g, &init_task.tasks, tasks) {
		if (!g->signal)
			continue;
		for_each_thread (g, t)
			if (dl_task(t))
				dl_add_task_root_domain(t);
	}
	read_unlock(&tasklist_lock);
}
