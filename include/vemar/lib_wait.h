/* The part of wait queues that library code sleeps on (percpu_ref mode
 * switches, sbitmap tag waiters): a queue head, entries that name the
 * sleeping task, exclusive and non-exclusive wake-ups.  The scheduler
 * implements these; host tests supply their own. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>

#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002

#define WQ_FLAG_EXCLUSIVE 0x01

struct wait_queue_entry;
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

struct wait_queue_entry {
	unsigned int flags;
	void *private_;
	wait_queue_func_t func;
	struct list_head entry;
};

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), { &(name).head, &(name).head } }
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

__BEGIN_DECLS
void init_waitqueue_head(struct wait_queue_head *wq_head);
/* Prepares an entry for the running task, removed from the queue when it
 * is woken. */
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);
void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
/* Wakes every non-exclusive waiter and up to nr exclusive ones (all when
 * nr is 0). */
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr, void *key);
void schedule(void);
__END_DECLS

static inline bool waitqueue_active(struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}
static inline bool wq_has_sleeper(struct wait_queue_head *wq_head)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return waitqueue_active(wq_head);
}

#define wake_up(x) __wake_up((x), TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1, nullptr)
#define wake_up_nr(x, nr) __wake_up((x), TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, (nr), nullptr)
#define wake_up_all(x) __wake_up((x), TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 0, nullptr)

/* Sleeps until cond holds; cond is re-tested after every wake-up. */
#define wait_event(wq_head, cond)                                                \
	do {                                                                     \
		struct wait_queue_entry __we;                                    \
		init_wait_entry(&__we, 0);                                       \
		for (;;) {                                                       \
			prepare_to_wait(&(wq_head), &__we, TASK_UNINTERRUPTIBLE); \
			if (cond)                                                \
				break;                                           \
			schedule();                                              \
		}                                                                \
		finish_wait(&(wq_head), &__we);                                  \
	} while (0)

/* The same with a spinlock held (interrupts masked) around each test and
 * dropped around each sleep. */
#define wait_event_lock_irq(wq_head, cond, lock)                                 \
	do {                                                                     \
		struct wait_queue_entry __we;                                    \
		init_wait_entry(&__we, 0);                                       \
		for (;;) {                                                       \
			prepare_to_wait(&(wq_head), &__we, TASK_UNINTERRUPTIBLE); \
			if (cond)                                                \
				break;                                           \
			spin_unlock_irq(&(lock));                                \
			schedule();                                              \
			spin_lock_irq(&(lock));                                  \
		}                                                                \
		finish_wait(&(wq_head), &__we);                                  \
	} while (0)
