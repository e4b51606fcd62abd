/* The locked steps of the simple wait queues in line, for the completion
 * paths that run them on every wake-up and sleep; swait.cpp builds the
 * named entry points from the same code.  The caller holds the queue's
 * lock. */
#pragma once

#include <vemar/wait.h>
#include <vemar/sched.h>

namespace swait {

/* Wakes the first entry's task and unlinks the entry. */
static __always_inline void wake_first(struct swait_queue_head *q)
{
	if (list_empty(&q->task_list))
		return;
	struct swait_entry *curr = list_first_entry(&q->task_list, struct swait_entry, task_list);
	wake_up_process(curr->task);
	list_del_init(&curr->task_list);
}

static __always_inline void prepare(struct swait_queue_head *q, struct swait_entry *wait)
{
	wait->task = current;
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
}

static __always_inline void finish(struct swait_entry *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}

} // namespace swait
