/* Wait queues, simple wait queues and completions: the ways a task sleeps
 * until something happens.  A waitqueue_head holds wait_entry records, each
 * with a wake function, so a waker can filter by key, wake a bounded number
 * of exclusive waiters and all non-exclusive ones; a swait_queue_head holds
 * bare tasks; a completion is a done counter with simple waiters.  The
 * sleep state is stored (with a full barrier) before the condition is
 * tested, and the waker changes the condition before it walks the queue,
 * so either the waiter sees the condition or the waker sees the sleeper. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>

#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002

#define WAIT_FLAG_EXCLUSIVE 0x01
#define WAIT_FLAG_WOKEN 0x02
#define WAIT_FLAG_BOOKMARK 0x04
#define WAIT_FLAG_CUSTOM 0x08
#define WAIT_FLAG_DONE 0x10
#define WAIT_FLAG_PRIORITY 0x20
#define WQ_FLAG_EXCLUSIVE WAIT_FLAG_EXCLUSIVE

struct task_struct;
struct wait_entry;
typedef int (*wait_queue_func_t)(struct wait_entry *wq_entry, unsigned int mode, int flags, void *key);

struct wait_entry {
	unsigned int flags;
	void *private_;
	wait_queue_func_t func;
	struct list_head entry;
};

struct waitqueue_head {
	spinlock_t lock;
	struct list_head head;
};

/* The older spellings library code uses. */
#define wait_queue_entry wait_entry
#define wait_queue_head waitqueue_head
typedef struct waitqueue_head wait_queue_head_t;

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), { &(name).head, &(name).head } }
#define DECLARE_WAIT_QUEUE_HEAD(name) struct waitqueue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

/* A waiter of a bit or variable wait: the word, the bit (-1 for a variable
 * wait) and, for the timed actions, an absolute jiffies timeout. */
struct bit_key {
	void *flags;
	int bit_nr;
	unsigned long timeout;
};
struct bit_wait_entry {
	struct bit_key key;
	struct wait_entry wq_entry;
};
typedef int wait_bit_action_f(struct bit_key *key, int mode);

struct swait_queue_head {
	spinlock_t lock;
	struct list_head task_list;
};
struct swait_entry {
	struct task_struct *task;
	struct list_head task_list;
};

struct completion {
	unsigned int done;
	struct swait_queue_head wait;
};
#define COMPLETION_INITIALIZER(work) { 0, { __SPIN_LOCK_UNLOCKED(work.wait.lock), { &(work).wait.task_list, &(work).wait.task_list } } }
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)

__BEGIN_DECLS
void __init_waitqueue_head(struct waitqueue_head *wq_head, const char *name, void *key);
void init_waitqueue_head(struct waitqueue_head *wq_head);
bool sleep_signal_pending(unsigned int state, struct task_struct *p);

void add_wait_queue(struct waitqueue_head *wq_head, struct wait_entry *wq_entry);
void add_wait_queue_exclusive(struct waitqueue_head *wq_head, struct wait_entry *wq_entry);
void add_wait_queue_priority(struct waitqueue_head *wq_head, struct wait_entry *wq_entry);
/* An exclusive entry behind the priority entries, ahead of the others; the
 * caller holds the head's lock. */
void __add_wait_queue_exclusive(struct waitqueue_head *wq_head, struct wait_entry *wq_entry);
void remove_wait_queue(struct waitqueue_head *wq_head, struct wait_entry *wq_entry);
void init_wait_entry(struct wait_entry *wq_entry, int flags);
void prepare_to_wait(struct waitqueue_head *wq_head, struct wait_entry *wq_entry, int state);
bool prepare_to_wait_exclusive(struct waitqueue_head *wq_head, struct wait_entry *wq_entry, int state);
long prepare_to_wait_event(struct waitqueue_head *wq_head, struct wait_entry *wq_entry, int state);
void finish_wait(struct waitqueue_head *wq_head, struct wait_entry *wq_entry);
int do_wait_intr(struct waitqueue_head *wq_head, struct wait_entry *wq_entry);
int do_wait_intr_irq(struct waitqueue_head *wq_head, struct wait_entry *wq_entry);

int __wake_up(struct waitqueue_head *wq_head, unsigned int mode, int nr, void *key);
void __wake_up_sync_key(struct waitqueue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync(struct waitqueue_head *wq_head, unsigned int mode);
void __wake_up_locked(struct waitqueue_head *wq_head, unsigned int mode, int nr);
void __wake_up_locked_key(struct waitqueue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_sync_key(struct waitqueue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_key_bookmark(struct waitqueue_head *wq_head, unsigned int mode, void *key,
				   struct wait_entry *bookmark);
void __wake_up_pollfree(struct waitqueue_head *wq_head);

int default_wake_function(struct wait_entry *wq_entry, unsigned int mode, int wake_flags, void *key);
int autoremove_wake_function(struct wait_entry *wq_entry, unsigned int mode, int sync, void *key);
int woken_wake_function(struct wait_entry *wq_entry, unsigned int mode, int sync, void *key);
long wait_woken(struct wait_entry *wq_entry, unsigned int mode, long timeout);

void wait_bit_init(void);
struct waitqueue_head *bit_waitqueue(void *word, int bit);
struct waitqueue_head *__var_waitqueue(void *p);
int wake_bit_function(struct wait_entry *wq_entry, unsigned int mode, int sync, void *key);
int var_wake_function(struct wait_entry *wq_entry, unsigned int mode, int sync, void *key);
void __wake_up_bit(struct waitqueue_head *wq_head, void *word, int bit);
void wake_up_bit(void *word, int bit);
void wake_up_var(void *var);
void init_wait_var_entry(struct bit_wait_entry *wbq_entry, void *var, int flags);
int __wait_on_bit(struct waitqueue_head *wq_head, struct bit_wait_entry *wbq_entry, wait_bit_action_f *action,
		  unsigned int mode);
int __wait_on_bit_lock(struct waitqueue_head *wq_head, struct bit_wait_entry *wbq_entry,
		       wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
				    unsigned long timeout);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
int bit_wait(struct bit_key *key, int mode);
int bit_wait_io(struct bit_key *key, int mode);
int bit_wait_timeout(struct bit_key *key, int mode);
int bit_wait_io_timeout(struct bit_key *key, int mode);

void __init_swait_queue_head(struct swait_queue_head *q, const char *name, void *key);
void swake_up_locked(struct swait_queue_head *q);
void swake_up_all_locked(struct swait_queue_head *q);
void swake_up_one(struct swait_queue_head *q);
void swake_up_all(struct swait_queue_head *q);
void __prepare_to_swait(struct swait_queue_head *q, struct swait_entry *wait);
void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_entry *wait, int state);
long prepare_to_swait_event(struct swait_queue_head *q, struct swait_entry *wait, int state);
void __finish_swait(struct swait_queue_head *q, struct swait_entry *wait);
void finish_swait(struct swait_queue_head *q, struct swait_entry *wait);

void complete(struct completion *x);
void complete_all(struct completion *x);
bool try_wait_for_completion(struct completion *x);
bool completion_done(struct completion *x);
void wait_for_completion(struct completion *x);
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
void wait_for_completion_io(struct completion *x);
unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_interruptible(struct completion *x);
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_killable(struct completion *x);
long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);

void schedule(void);
__END_DECLS

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	__init_swait_queue_head(&x->wait, "&x->wait", nullptr);
}
static inline void reinit_completion(struct completion *x)
{
	x->done = 0;
}


static inline bool waitqueue_active(struct waitqueue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}
static inline bool wq_has_sleeper(struct waitqueue_head *wq_head)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return waitqueue_active(wq_head);
}

#define wake_up(x) __wake_up((x), TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 1, nullptr)
#define wake_up_nr(x, nr) __wake_up((x), TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, (nr), nullptr)
#define wake_up_all(x) __wake_up((x), TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 0, nullptr)
#define wake_up_interruptible(x) __wake_up((x), TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_all(x) __wake_up((x), TASK_INTERRUPTIBLE, 0, nullptr)

/* The wait-until-condition loop every waiter expands in line. */
#define ___wait_event(wq_head, condition, state, exclusive, ret, cmd)               \
	({                                                                          \
		struct wait_entry __we;                                             \
		long __ret = ret;                                                   \
		init_wait_entry(&__we, exclusive ? WAIT_FLAG_EXCLUSIVE : 0);        \
		for (;;) {                                                          \
			long __int = prepare_to_wait_event(&(wq_head), &__we, state); \
			if (condition)                                              \
				break;                                              \
			if (((state) & (TASK_INTERRUPTIBLE | 0x100)) && __int) {    \
				__ret = __int;                                      \
				goto __out;                                         \
			}                                                           \
			cmd;                                                        \
		}                                                                   \
		finish_wait(&(wq_head), &__we);                                     \
	__out:                                                                      \
		__ret;                                                              \
	})

/* The condition of a timed wait: true also when the time ran out, and a
 * condition met at the last moment still reports 1 jiffy left. */
#define ___wait_cond_timeout(condition)                  \
	({                                               \
		bool __cond = (condition);               \
		if (__cond && !__ret)                    \
			__ret = 1;                       \
		__cond || !__ret;                        \
	})

/* Sleeps until condition, a signal or timeout jiffies: the jiffies left
 * (at least 1) when the condition held, 0 on timeout, or -ERESTARTSYS. */
#define wait_event_interruptible_timeout(wq_head, condition, timeout)                                  \
	({                                                                                             \
		long __ret = (long)(timeout);                                                          \
		cond_resched();                                                                        \
		if (!___wait_cond_timeout(condition))                                                  \
			__ret = ___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_INTERRUPTIBLE, 0, \
					      (long)(timeout), __ret = schedule_timeout(__ret));        \
		__ret;                                                                                 \
	})

#define wait_event(wq_head, condition)                                                              \
	do {                                                                                        \
		cond_resched();                                                                     \
		if (condition)                                                                      \
			break;                                                                      \
		(void)___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0, schedule());    \
	} while (0)

#define wait_event_interruptible(wq_head, condition)                                                \
	({                                                                                          \
		int __ret = 0;                                                                      \
		cond_resched();                                                                     \
		if (!(condition))                                                                   \
			__ret = (int)___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 0, 0, schedule()); \
		__ret;                                                                              \
	})

/* The same with a spinlock held (interrupts masked) around each test and
 * dropped around each sleep. */
#define wait_event_lock_irq(wq_head, condition, lock)                                                 \
	do {                                                                                          \
		if (condition)                                                                        \
			break;                                                                        \
		(void)___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0,                   \
				    spin_unlock_irq(&(lock)); schedule(); spin_lock_irq(&(lock)));    \
	} while (0)

#include <vemar/preempt.h>
