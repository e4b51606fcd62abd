// SPDX-License-Identifier: GPL-2.0
/* Task work: a lock-free stack of callbacks per task.  Adding is a
 * compare-exchange on the head; the task detaches the whole stack at once
 * to run it; the last run at exit seals the stack with a marker, after
 * which additions fail.  Cancelling walks the stack under the task's
 * pi_lock, which the runner takes once after detaching, so a cancel either
 * finishes before the items run or finds nothing. */
#include <vemar/task_work.h>
#include <vemar/sched.h>
#include <vemar/spinlock.h>
#include <vemar/preempt.h>
#include <vemar/errno.h>
#include <vemar/bug.h>
#include <asm/thread_info.h>

namespace {

/* Its address is the exit marker; it never runs. */
struct callback_head work_exited;

bool task_work_func_match(struct callback_head *cb, void *data)
{
	return (void *)cb->func == data;
}

/* Sets a thread flag and says whether it was clear before. */
bool test_and_set_tsk_flag(struct task_struct *task, int bit)
{
	unsigned long mask = 1UL << bit;
	return !(__atomic_fetch_or(&task->thread_info.flags, mask, __ATOMIC_SEQ_CST) & mask);
}

} // namespace

int task_work_add(struct task_struct *task, struct callback_head *work, enum task_work_notify_mode notify)
{
	struct callback_head *head = __atomic_load_n(&task->task_works, __ATOMIC_ACQUIRE);
	do {
		if (head == &work_exited)
			return -ESRCH;
		work->next = head;
	} while (!__atomic_compare_exchange_n(&task->task_works, &head, work, false, __ATOMIC_ACQ_REL,
					      __ATOMIC_ACQUIRE));

	switch (notify) {
	case TWA_NONE:
		break;
	case TWA_RESUME:
		if (test_and_set_tsk_flag(task, TIF_NOTIFY_RESUME))
			kick_process(task);
		break;
	case TWA_SIGNAL:
		if (test_and_set_tsk_flag(task, TIF_NOTIFY_SIGNAL) && !wake_up_state(task, TASK_INTERRUPTIBLE))
			kick_process(task);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	return 0;
}

struct callback_head *task_work_cancel_match(struct task_struct *task,
					     bool (*match)(struct callback_head *, void *data), void *data)
{
	if (!__atomic_load_n(&task->task_works, __ATOMIC_ACQUIRE))
		return nullptr;
	struct callback_head **pprev = &task->task_works;
	struct callback_head *work;
	unsigned long flags;
	raw_spin_lock_irqsave(&task->pi_lock, flags);
	work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
	while (work) {
		if (!match(work, data)) {
			pprev = &work->next;
			work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE);
		} else if (__atomic_compare_exchange_n(pprev, &work, work->next, false, __ATOMIC_ACQ_REL,
						       __ATOMIC_ACQUIRE)) {
			break;
		}
		/* A lost race at the head left the fresh value in work. */
	}
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
	return work;
}

struct callback_head *task_work_cancel(struct task_struct *task, void (*func)(struct callback_head *))
{
	return task_work_cancel_match(task, task_work_func_match, (void *)func);
}

void task_work_run(void)
{
	struct task_struct *task = current;
	for (;;) {
		struct callback_head *work = __atomic_load_n(&task->task_works, __ATOMIC_ACQUIRE);
		struct callback_head *next;
		do {
			if (work == &work_exited)
				return;
			next = nullptr;
			if (!work) {
				if (!(task->flags & PF_EXITING))
					return;
				next = &work_exited;
			}
		} while (!__atomic_compare_exchange_n(&task->task_works, &work, next, false, __ATOMIC_ACQ_REL,
						      __ATOMIC_ACQUIRE));
		if (!work)
			break;
		/* A cancel walking the detached list finishes first. */
		unsigned long flags;
		raw_spin_lock_irqsave(&task->pi_lock, flags);
		raw_spin_unlock_irqrestore(&task->pi_lock, flags);
		do {
			next = work->next;
			work->func(work);
			work = next;
			cond_resched();
		} while (work);
	}
}
