// SPDX-License-Identifier: GPL-2.0
/* Work items before the workqueues: there are no workers, so queued work
 * runs at once in the queuing context, which is what a caller sees on a
 * machine whose worker picks the item up immediately.  Weak: the workqueue
 * code replaces system_wq, system_unbound_wq, queue_work_on,
 * queue_work_node and current_work. */
#include <vemar/workqueue.h>
#include <vemar/compiler.h>

__weak struct workqueue_struct *system_wq;
__weak struct workqueue_struct *system_unbound_wq;

__weak bool queue_work_on(int, struct workqueue_struct *, struct work_struct *work)
{
	work->func(work);
	return true;
}

__weak bool queue_work_node(int, struct workqueue_struct *, struct work_struct *work)
{
	work->func(work);
	return true;
}

/* Nothing runs on a worker. */
__weak struct work_struct *current_work(void)
{
	return nullptr;
}
