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

/* Sleeps in `state` until `condition` holds, recorded in the slot so that
 * rcuwait_wake_up reaches this task; the full barrier after the test orders
 * it before what the waiter does next.  The caller includes <vemar/sched.h>. */
#define rcuwait_wait_event(w, condition, state)                              \
	do {                                                                 \
		__atomic_store_n(&(w)->task, current, __ATOMIC_RELEASE);     \
		for (;;) {                                                   \
			set_current_state(state);                            \
			if (condition)                                       \
				break;                                       \
			schedule();                                          \
		}                                                            \
		__atomic_thread_fence(__ATOMIC_SEQ_CST);                     \
		__atomic_store_n(&(w)->task, nullptr, __ATOMIC_RELAXED);     \
		__set_current_state(TASK_RUNNING);                           \
	} while (0)
