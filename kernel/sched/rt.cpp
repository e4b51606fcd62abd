/* The real-time class: FIFO and round-robin tasks, one queue per priority
 * with a bitmap of the non-empty ones; the highest priority runs, FIFO
 * tasks until they block or yield, round-robin tasks for their slice.
 * There is one CPU's queue per run queue; a CPU holding more than one
 * real-time task, one of which could run elsewhere, is marked overloaded
 * in its root domain (no task is pushed or pulled between CPUs yet). */
#include "sched.h"
#include <vemar/bitops.h>

int sched_rr_timeslice = RR_TIMESLICE;

namespace {

inline struct task_struct *rt_task_of(struct sched_rt_entity *rt_se)
{
	return container_of(rt_se, struct task_struct, rt);
}

int sched_find_first_bit(const unsigned long *b)
{
	return (int)find_first_bit(b, MAX_RT_PRIO + 1);
}

void update_curr_rt_(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	if (curr->sched_class != &rt_sched_class)
		return;
	u64 now = rq_clock_task(rq);
	s64 delta = (s64)(now - curr->se.exec_start);
	if (delta <= 0)
		return;
	curr->se.sum_exec_runtime += (u64)delta;
	account_group_exec_runtime(curr, (u64)delta);
	curr->se.exec_start = now;
	if (sched_schedstats && (u64)delta > curr->se.statistics.exec_max)
		curr->se.statistics.exec_max = (u64)delta;
}

/* The overload state follows the counts: marked in the root domain while
 * the queue is online (the mask before the count, so that a reader that
 * sees the count sees the CPU). */
void rt_set_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	cpumask_set_cpu((unsigned)rq->cpu, &rq->rd->rto_mask);
	smp_wmb();
	atomic_inc(&rq->rd->rto_count);
}

void rt_clear_overload(struct rq *rq)
{
	if (!rq->online)
		return;
	atomic_dec(&rq->rd->rto_count);
	cpumask_clear_cpu((unsigned)rq->cpu, &rq->rd->rto_mask);
}

void update_rt_migration(struct rq *rq)
{
	struct rt_rq *rt_rq = &rq->rt;
	if (rt_rq->rt_nr_migratory && rt_rq->rt_nr_total > 1) {
		if (!rt_rq->overloaded) {
			rt_set_overload(rq);
			rt_rq->overloaded = 1;
		}
	} else if (rt_rq->overloaded) {
		rt_clear_overload(rq);
		rt_rq->overloaded = 0;
	}
}

void inc_rt_migration(struct rq *rq, struct task_struct *p)
{
	rq->rt.rt_nr_total++;
	if (p->nr_cpus_allowed > 1)
		rq->rt.rt_nr_migratory++;
	update_rt_migration(rq);
}

void dec_rt_migration(struct rq *rq, struct task_struct *p)
{
	rq->rt.rt_nr_total--;
	if (p->nr_cpus_allowed > 1)
		rq->rt.rt_nr_migratory--;
	update_rt_migration(rq);
}

constexpr u64 global_rt_runtime = 950000000ULL;

} // namespace

void init_rt_rq(struct rt_rq *rt_rq)
{
	for (int i = 0; i < MAX_RT_PRIO; i++)
		INIT_LIST_HEAD(&rt_rq->active.queue[i]);
	bitmap_zero(rt_rq->active.bitmap, MAX_RT_PRIO + 1);
	__set_bit(MAX_RT_PRIO, rt_rq->active.bitmap);
	rt_rq->rt_nr_running = 0;
	rt_rq->highest_prio = MAX_RT_PRIO - 1 + 1;
	rt_rq->rt_queued = 0;
	rt_rq->rt_nr_total = 0;
	rt_rq->rt_nr_migratory = 0;
	rt_rq->overloaded = 0;
	rt_rq->rt_time = 0;
	rt_rq->rt_runtime = global_rt_runtime;
}

/* The queue joins its root domain: an overloaded CPU is marked there, and
 * the queue starts afresh on the real-time budget. */
void rq_online_rt(struct rq *rq)
{
	if (rq->rt.overloaded)
		rt_set_overload(rq);
	if (scheduler_running) {
		rq->rt.rt_runtime = global_rt_runtime;
		rq->rt.rt_time = 0;
	}
}

/* The queue leaves its root domain and bandwidth control with it. */
void rq_offline_rt(struct rq *rq)
{
	if (rq->rt.overloaded)
		rt_clear_overload(rq);
	if (scheduler_running)
		rq->rt.rt_runtime = RUNTIME_INF;
}

void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_rt_entity *rt_se = &p->rt;
	struct rt_rq *rt_rq = &rq->rt;
	struct list_head *queue = &rt_rq->active.queue[p->prio];
	if (flags & ENQUEUE_HEAD)
		list_add(&rt_se->run_list, queue);
	else
		list_add_tail(&rt_se->run_list, queue);
	__set_bit((unsigned)p->prio, rt_rq->active.bitmap);
	rt_se->on_list = 1;
	rt_se->on_rq = 1;
	rt_rq->rt_nr_running++;
	if (p->prio < rt_rq->highest_prio)
		rt_rq->highest_prio = p->prio;
	inc_rt_migration(rq, p);
	add_nr_running(rq, 1);
}

void dequeue_task_rt(struct rq *rq, struct task_struct *p, int)
{
	struct sched_rt_entity *rt_se = &p->rt;
	struct rt_rq *rt_rq = &rq->rt;
	update_curr_rt_(rq);
	list_del_init(&rt_se->run_list);
	if (list_empty(&rt_rq->active.queue[p->prio]))
		__clear_bit((unsigned)p->prio, rt_rq->active.bitmap);
	rt_se->on_list = 0;
	rt_se->on_rq = 0;
	rt_rq->rt_nr_running--;
	rt_rq->highest_prio = sched_find_first_bit(rt_rq->active.bitmap);
	dec_rt_migration(rq, p);
	sub_nr_running(rq, 1);
}

void yield_task_rt(struct rq *rq)
{
	struct task_struct *p = rq->curr;
	if (p->rt.on_rq)
		list_move_tail(&p->rt.run_list, &rq->rt.active.queue[p->prio]);
}

void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int)
{
	if (p->prio < rq->curr->prio)
		resched_curr(rq);
}

namespace {

struct task_struct *_pick_next_task_rt(struct rq *rq)
{
	struct rt_rq *rt_rq = &rq->rt;
	if (!rt_rq->rt_nr_running)
		return nullptr;
	int idx = sched_find_first_bit(rt_rq->active.bitmap);
	if (idx >= MAX_RT_PRIO)
		return nullptr;
	struct sched_rt_entity *rt_se = list_first_entry(&rt_rq->active.queue[idx], struct sched_rt_entity, run_list);
	return rt_task_of(rt_se);
}

} // namespace

void set_next_task_rt(struct rq *rq, struct task_struct *p, bool)
{
	p->se.exec_start = rq_clock_task(rq);
}

struct task_struct *pick_next_task_rt(struct rq *rq)
{
	struct task_struct *p = _pick_next_task_rt(rq);
	if (p)
		set_next_task_rt(rq, p, true);
	return p;
}

struct task_struct *pick_task_rt(struct rq *rq)
{
	return _pick_next_task_rt(rq);
}

void put_prev_task_rt(struct rq *rq, struct task_struct *)
{
	update_curr_rt_(rq);
	update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 1);
}

int balance_rt(struct rq *rq, struct task_struct *, struct rq_flags *)
{
	return rq->rt.rt_nr_running != 0 || rq->dl.dl_nr_running != 0 || (rq->stop && task_on_rq_queued(rq->stop));
}

int select_task_rq_rt(struct task_struct *, int cpu, int)
{
	return cpu;
}

void task_tick_rt(struct rq *rq, struct task_struct *p, int)
{
	update_curr_rt_(rq);
	update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (p->policy != SCHED_RR)
		return;
	if (--p->rt.time_slice)
		return;
	p->rt.time_slice = (unsigned)sched_rr_timeslice;
	/* Requeue to the end of its priority when others wait there. */
	if (p->rt.run_list.prev != p->rt.run_list.next) {
		list_move_tail(&p->rt.run_list, &rq->rt.active.queue[p->prio]);
		resched_curr(rq);
	}
}

void switched_to_rt(struct rq *rq, struct task_struct *p)
{
	if (task_on_rq_queued(p) && !task_current(rq, p) && p->prio < rq->curr->prio)
		resched_curr(rq);
}

void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (task_current(rq, p)) {
		if (oldprio < p->prio)
			resched_curr(rq);
	} else if (p->prio < rq->curr->prio) {
		resched_curr(rq);
	}
}

unsigned int get_rr_interval_rt(struct rq *, struct task_struct *task)
{
	return task->policy == SCHED_RR ? (unsigned)sched_rr_timeslice : 0;
}

void update_curr_rt(struct rq *rq)
{
	update_curr_rt_(rq);
}
