/* Deferred work: a work item runs its function later in process context on
 * a workqueue's worker. */
#pragma once

#include <vemar/types.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

struct work_struct {
	unsigned long data;
	struct list_head entry;
	work_func_t func;
};

/* "No particular CPU" for queue_work_on. */
#define WORK_CPU_UNBOUND 0x100

#define __WORK_INITIALIZER(n, f) { .data = 0, .entry = { &(n).entry, &(n).entry }, .func = (f) }
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)

struct workqueue_struct;

__BEGIN_DECLS
extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_unbound_wq;
/* Queues the item unless it is already pending; returns whether it did. */
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_work_node(int node, struct workqueue_struct *wq, struct work_struct *work);
struct work_struct *current_work(void);
__END_DECLS

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
