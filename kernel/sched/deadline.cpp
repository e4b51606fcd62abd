/* The deadline class's place in the class order.  No task can enter it
 * yet (the deadline policy is refused by the policy setters until the
 * deadline class's bandwidth and timers are built), so it never has work. */
#include "sched.h"

void init_dl_rq(struct dl_rq *dl_rq)
{
	dl_rq->root = RB_ROOT_CACHED;
	dl_rq->dl_nr_running = 0;
}

void enqueue_task_dl(struct rq *rq, struct task_struct *, int)
{
	rq->dl.dl_nr_running++;
	add_nr_running(rq, 1);
}

void dequeue_task_dl(struct rq *rq, struct task_struct *, int)
{
	rq->dl.dl_nr_running--;
	sub_nr_running(rq, 1);
}

void yield_task_dl(struct rq *) {}
void check_preempt_curr_dl(struct rq *, struct task_struct *, int) {}
struct task_struct *pick_next_task_dl(struct rq *) { return nullptr; }
void put_prev_task_dl(struct rq *, struct task_struct *) {}
void set_next_task_dl(struct rq *, struct task_struct *, bool) {}
int balance_dl(struct rq *rq, struct task_struct *, struct rq_flags *)
{
	return rq->dl.dl_nr_running != 0 || (rq->stop && task_on_rq_queued(rq->stop));
}
int select_task_rq_dl(struct task_struct *, int cpu, int) { return cpu; }
struct task_struct *pick_task_dl(struct rq *) { return nullptr; }
void task_tick_dl(struct rq *, struct task_struct *, int) {}
void switched_to_dl(struct rq *, struct task_struct *) {}
void prio_changed_dl(struct rq *, struct task_struct *, int) {}
void update_curr_dl(struct rq *) {}
