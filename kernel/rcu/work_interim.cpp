/* Deferred work for RCU (interim).  Until the system's workqueues exist,
 * expedited grace periods, sleepable-RCU grace periods and callback
 * invocation, and the batches of kvfree_rcu run as items on one kernel
 * thread named "rcu_gp".  Items run one at a time in queueing order; a
 * delayed item waits on a timer, then joins the queue.  The workqueues
 * replace this runner ("rcu_gp" and "rcu_par_gp" queues, delayed and
 * RCU-delayed work, per-CPU items). */
#include "rcu.h"

#include <vemar/kthread.h>
#include <vemar/sched.h>
#include <vemar/wait.h>
#include <vemar/spinlock.h>
#include <vemar/bitops.h>
#include <vemar/bug.h>
#include <vemar/printk.h>
#include <vemar/err.h>

namespace {

DEFINE_SPINLOCK(rcu_work_lock);
LIST_HEAD(rcu_work_list);
struct rcu_gp_item *rcu_work_running;
struct task_struct *rcu_work_task;
struct waitqueue_head rcu_work_wq;
struct waitqueue_head rcu_work_done_wq;
bool rcu_work_wq_ready;

void rcu_work_wq_init(void)
{
	if (!rcu_work_wq_ready) {
		init_waitqueue_head(&rcu_work_wq);
		init_waitqueue_head(&rcu_work_done_wq);
		rcu_work_wq_ready = true;
	}
}

void rcu_work_enlist(struct rcu_gp_item *w)
{
	unsigned long flags;
	spin_lock_irqsave(&rcu_work_lock, flags);
	list_add_tail(&w->entry, &rcu_work_list);
	spin_unlock_irqrestore(&rcu_work_lock, flags);
	if (READ_ONCE(rcu_work_task))
		wake_up(&rcu_work_wq);
}

void rcu_work_timer_fn(struct timer_list *t)
{
	struct rcu_gp_item *w = container_of(t, struct rcu_gp_item, timer);
	rcu_work_enlist(w);
}

bool rcu_work_has_items(void)
{
	unsigned long flags;
	spin_lock_irqsave(&rcu_work_lock, flags);
	bool r = !list_empty(&rcu_work_list);
	spin_unlock_irqrestore(&rcu_work_lock, flags);
	return r;
}

int rcu_work_thread(void *)
{
	for (;;) {
		wait_event(rcu_work_wq, rcu_work_has_items());
		unsigned long flags;
		spin_lock_irqsave(&rcu_work_lock, flags);
		struct rcu_gp_item *w = list_first_entry_or_null(&rcu_work_list, struct rcu_gp_item, entry);
		if (w) {
			list_del_init(&w->entry);
			rcu_work_running = w;
			/* Cleared before the call, so that the item may queue
			 * itself again. */
			clear_bit(0, &w->pending);
		}
		spin_unlock_irqrestore(&rcu_work_lock, flags);
		if (!w)
			continue;
		w->func(w);
		spin_lock_irqsave(&rcu_work_lock, flags);
		rcu_work_running = nullptr;
		spin_unlock_irqrestore(&rcu_work_lock, flags);
		wake_up_all(&rcu_work_done_wq);
		cond_resched();
	}
	return 0;
}

bool rcu_work_idle(struct rcu_gp_item *w)
{
	unsigned long flags;
	spin_lock_irqsave(&rcu_work_lock, flags);
	bool r = !test_bit(0, &w->pending) && rcu_work_running != w;
	spin_unlock_irqrestore(&rcu_work_lock, flags);
	return r;
}

} // namespace

void rcu_work_init(struct rcu_gp_item *w, void (*func)(struct rcu_gp_item *w))
{
	INIT_LIST_HEAD(&w->entry);
	w->func = func;
	w->pending = 0;
	timer_setup(&w->timer, rcu_work_timer_fn, 0);
}

bool rcu_work_queue(struct rcu_gp_item *w, unsigned long delay)
{
	rcu_work_wq_init();
	if (test_and_set_bit(0, &w->pending))
		return false;
	if (delay)
		mod_timer(&w->timer, jiffies + delay);
	else
		rcu_work_enlist(w);
	return true;
}

void rcu_work_expedite(struct rcu_gp_item *w)
{
	if (test_bit(0, &w->pending) && del_timer(&w->timer))
		rcu_work_enlist(w);
}

bool rcu_work_is_pending(struct rcu_gp_item *w)
{
	return test_bit(0, &w->pending);
}

void rcu_work_flush(struct rcu_gp_item *w)
{
	rcu_work_expedite(w);
	if (!rcu_work_task)
		return;
	wait_event(rcu_work_done_wq, rcu_work_idle(w));
}

bool rcu_work_ready(void)
{
	return READ_ONCE(rcu_work_task) != nullptr;
}

void rcu_work_spawn(void)
{
	rcu_work_wq_init();
	struct task_struct *t = kthread_run(rcu_work_thread, nullptr, "rcu_gp");
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start %s kthread\n", __func__, "rcu_gp"))
		return;
	smp_store_release(&rcu_work_task, t);
	if (rcu_work_has_items())
		wake_up(&rcu_work_wq);
}
