/* Simple wait queues: tasks on a list, no wake functions; every wake wakes
 * the first entry.  The lock is always taken with interrupts masked. */
#include <vemar/wait.h>
#include <vemar/sched.h>
#include <asm/irqflags.h>
#include "swait.h"

void __init_swait_queue_head(struct swait_queue_head *q, const char *, void *)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

void swake_up_locked(struct swait_queue_head *q)
{
	swait::wake_first(q);
}

void swake_up_all_locked(struct swait_queue_head *q)
{
	while (!list_empty(&q->task_list))
		swake_up_locked(q);
}

void swake_up_one(struct swait_queue_head *q)
{
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	swake_up_locked(q);
	spin_unlock_irqrestore(&q->lock, flags);
}

void swake_up_all(struct swait_queue_head *q)
{
	struct list_head tmp;
	INIT_LIST_HEAD(&tmp);
	spin_lock_irq(&q->lock);
	list_splice_init(&q->task_list, &tmp);
	while (!list_empty(&tmp)) {
		struct swait_entry *curr = list_first_entry(&tmp, struct swait_entry, task_list);
		wake_up_state(curr->task, TASK_NORMAL);
		list_del_init(&curr->task_list);
		if (list_empty(&tmp))
			break;
		spin_unlock_irq(&q->lock);
		spin_lock_irq(&q->lock);
	}
	spin_unlock_irq(&q->lock);
}

void __prepare_to_swait(struct swait_queue_head *q, struct swait_entry *wait)
{
	swait::prepare(q, wait);
}

void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_entry *wait, int state)
{
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__prepare_to_swait(q, wait);
	set_current_state((unsigned)state);
	spin_unlock_irqrestore(&q->lock, flags);
}

long prepare_to_swait_event(struct swait_queue_head *q, struct swait_entry *wait, int state)
{
	unsigned long flags;
	long ret = 0;
	spin_lock_irqsave(&q->lock, flags);
	if (sleep_signal_pending((unsigned)state, current)) {
		list_del_init(&wait->task_list);
		ret = -512;
	} else {
		__prepare_to_swait(q, wait);
		set_current_state((unsigned)state);
	}
	spin_unlock_irqrestore(&q->lock, flags);
	return ret;
}

void __finish_swait(struct swait_queue_head *, struct swait_entry *wait)
{
	swait::finish(wait);
}

void finish_swait(struct swait_queue_head *q, struct swait_entry *wait)
{
	unsigned long flags;
	__set_current_state(TASK_RUNNING);
	if (!list_empty_careful(&wait->task_list)) {
		spin_lock_irqsave(&q->lock, flags);
		list_del_init(&wait->task_list);
		spin_unlock_irqrestore(&q->lock, flags);
	}
}
