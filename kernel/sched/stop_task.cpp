/* The stop class: at most one task per CPU, its stopper, picked before
 * every other class and never preempted. */
#include "sched.h"
#include <vemar/bug.h>

void enqueue_task_stop(struct rq *rq, struct task_struct *, int)
{
	add_nr_running(rq, 1);
}

void dequeue_task_stop(struct rq *rq, struct task_struct *, int)
{
	sub_nr_running(rq, 1);
}

void yield_task_stop(struct rq *)
{
	BUG();
}

void check_preempt_curr_stop(struct rq *, struct task_struct *, int) {}

void set_next_task_stop(struct rq *rq, struct task_struct *stop, bool)
{
	stop->se.exec_start = rq_clock_task(rq);
}

struct task_struct *pick_task_stop(struct rq *rq)
{
	if (!rq->stop || !task_on_rq_queued(rq->stop))
		return nullptr;
	return rq->stop;
}

struct task_struct *pick_next_task_stop(struct rq *rq)
{
	struct task_struct *p = pick_task_stop(rq);
	if (p)
		set_next_task_stop(rq, p, true);
	return p;
}

void put_prev_task_stop(struct rq *rq, struct task_struct *prev)
{
	s64 delta = (s64)(rq_clock_task(rq) - prev->se.exec_start);
	if (delta < 0)
		delta = 0;
	prev->se.sum_exec_runtime += (u64)delta;
	account_group_exec_runtime(prev, (u64)delta);
	prev->se.exec_start = rq_clock_task(rq);
}

int balance_stop(struct rq *rq, struct task_struct *, struct rq_flags *)
{
	return rq->stop && task_on_rq_queued(rq->stop);
}

int select_task_rq_stop(struct task_struct *p, int, int)
{
	return (int)task_cpu(p);
}

void task_tick_stop(struct rq *, struct task_struct *, int) {}

void switched_to_stop(struct rq *, struct task_struct *)
{
	BUG();
}

void prio_changed_stop(struct rq *, struct task_struct *, int)
{
	BUG();
}

void update_curr_stop(struct rq *) {}
