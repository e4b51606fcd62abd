/* rcuwait: a wait slot for one task.  The waiter records itself before it
 * sleeps and clears the slot after; a waker reads the slot under RCU, so
 * the task cannot be freed while it is woken. */
#pragma once

#include <vemar/types.h>

struct task_struct;

struct rcuwait {
	struct task_struct *task;
};

#define __RCUWAIT_INITIALIZER(name) { nullptr }

__BEGIN_DECLS
int rcuwait_wake_up(struct rcuwait *w);
__END_DECLS

static inline void rcuwait_init(struct rcuwait *w)
{
	w->task = nullptr;
}
