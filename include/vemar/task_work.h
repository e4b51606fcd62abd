/* Task work: functions a task runs in its own context, on its way back to
 * user mode, when it handles signals, or when it exits. */
#pragma once

#include <vemar/types.h>

struct task_struct;

enum task_work_notify_mode {
	TWA_NONE = 0,
	TWA_RESUME = 1,
	TWA_SIGNAL = 2,
};

static inline void init_task_work(struct callback_head *twork, void (*func)(struct callback_head *))
{
	twork->func = func;
}

__BEGIN_DECLS
int task_work_add(struct task_struct *task, struct callback_head *twork, enum task_work_notify_mode mode);
struct callback_head *task_work_cancel_match(struct task_struct *task,
					     bool (*match)(struct callback_head *, void *data), void *data);
struct callback_head *task_work_cancel(struct task_struct *task, void (*func)(struct callback_head *));
void task_work_run(void);
__END_DECLS
