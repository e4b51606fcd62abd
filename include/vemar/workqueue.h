/* Deferred work: a work item runs its function later in process context on
 * a workqueue's worker.  Items may be queued from any context, interrupts
 * included; flushing, synchronous cancelling, draining and destroying may
 * sleep.  One data word per item carries all of its queueing state (the
 * pending bit is the ownership token), so that queueing and cancelling
 * claim it with one atomic operation. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/list.h>
#include <vemar/timer.h>
#include <vemar/cpumask.h>
#include <vemar/rcupdate.h>
#include <vemar/kernel.h>

struct task_struct;

struct work_item;
struct workqueue;
typedef void (*work_func_t)(struct work_item *work);

/* Older spellings of the two records, for code written against them. */
#define work_struct work_item
#define workqueue_struct workqueue

/* Bits of the data word. */
enum {
	WORK_STRUCT_PENDING_BIT = 0, /* queued, timer-armed or claimed */
	WORK_STRUCT_INACTIVE_BIT = 1, /* on the inactive list, or an uncounted barrier */
	WORK_STRUCT_PWQ_BIT = 2, /* the upper bits point at a pool_workqueue */
	WORK_STRUCT_LINKED_BIT = 3, /* the next item must run right after this one */
	WORK_STRUCT_COLOR_SHIFT = 4,
	WORK_STRUCT_COLOR_BITS = 4,
	WORK_STRUCT_FLAG_BITS = 8,
	WORK_NR_COLORS = 16,
	WORK_NO_COLOR = 0x7fffffff,
	WORK_OFFQ_CANCELING_BIT = 4,
	WORK_OFFQ_POOL_SHIFT = 5,
	WORK_OFFQ_POOL_BITS = 31,
};
#define WORK_STRUCT_PENDING (1UL << WORK_STRUCT_PENDING_BIT)
#define WORK_STRUCT_INACTIVE (1UL << WORK_STRUCT_INACTIVE_BIT)
#define WORK_STRUCT_PWQ (1UL << WORK_STRUCT_PWQ_BIT)
#define WORK_STRUCT_LINKED (1UL << WORK_STRUCT_LINKED_BIT)
#define WORK_STRUCT_COLOR_MASK (0xfUL << WORK_STRUCT_COLOR_SHIFT)
#define WORK_STRUCT_FLAG_MASK ((1UL << WORK_STRUCT_FLAG_BITS) - 1)
#define WORK_STRUCT_WQ_DATA_MASK (~WORK_STRUCT_FLAG_MASK)
#define WORK_OFFQ_CANCELING (1UL << WORK_OFFQ_CANCELING_BIT)
#define WORK_OFFQ_POOL_NONE ((1UL << WORK_OFFQ_POOL_BITS) - 1)
#define WORK_STRUCT_NO_POOL (WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT)
static_assert(WORK_STRUCT_NO_POOL == 0xfffffffe0UL);

/* "Any CPU" in a CPU argument. */
#define WORK_CPU_UNBOUND 0x100
#define WORK_BUSY_PENDING 1
#define WORK_BUSY_RUNNING 2

struct work_item {
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
};

struct delayed_work {
	struct work_item work;
	struct timer_list timer;
	struct workqueue *wq;
	int cpu;
};

struct rcu_work {
	struct work_item work;
	struct rcu_head rcu;
	struct workqueue *wq;
};

/* Attributes of unbound workers: two sets are equal when nice and mask are. */
struct workqueue_attrs {
	int nice;
	cpumask_t cpumask;
	bool no_numa;
};

/* Item for execute_in_process_context. */
struct execute_work {
	struct work_item work;
};

enum wq_flags : unsigned int {
	WQ_UNBOUND = 0x2,
	WQ_FREEZABLE = 0x4,
	WQ_MEM_RECLAIM = 0x8,
	WQ_HIGHPRI = 0x10,
	WQ_CPU_INTENSIVE = 0x20,
	WQ_SYSFS = 0x40,
	WQ_POWER_EFFICIENT = 0x80,
	__WQ_DRAINING = 0x10000,
	__WQ_ORDERED = 0x20000,
	__WQ_LEGACY = 0x40000,
	__WQ_ORDERED_EXPLICIT = 0x80000,
};

enum {
	WQ_MAX_ACTIVE = 512,
	WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2,
	WQ_NAME_LEN = 24,
};
static_assert(WQ_DFL_ACTIVE == 256);

#define WORK_DATA_INIT() ATOMIC_LONG_INIT((long)WORK_STRUCT_NO_POOL)
#define __WORK_INITIALIZER(n, f) { .data = WORK_DATA_INIT(), .entry = { &(n).entry, &(n).entry }, .func = (f) }
#define DECLARE_WORK(n, f) struct work_item n = __WORK_INITIALIZER(n, f)

__BEGIN_DECLS
extern struct workqueue *system_wq;
extern struct workqueue *system_highpri_wq;
extern struct workqueue *system_long_wq;
extern struct workqueue *system_unbound_wq;
extern struct workqueue *system_freezable_wq;
extern struct workqueue *system_power_efficient_wq;
extern struct workqueue *system_freezable_power_efficient_wq;

void delayed_work_timer_fn(struct timer_list *t);

struct workqueue *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
	__printf(1, 4);
void destroy_workqueue(struct workqueue *wq);
void workqueue_set_max_active(struct workqueue *wq, int max_active);
struct workqueue_attrs *alloc_workqueue_attrs(void);
void free_workqueue_attrs(struct workqueue_attrs *attrs);
int apply_workqueue_attrs(struct workqueue *wq, const struct workqueue_attrs *attrs);
int workqueue_set_unbound_cpumask(const struct cpumask *cpumask);

bool queue_work_on(int cpu, struct workqueue *wq, struct work_item *work);
bool queue_work_node(int node, struct workqueue *wq, struct work_item *work);
bool queue_delayed_work_on(int cpu, struct workqueue *wq, struct delayed_work *dwork,
			   unsigned long delay);
bool mod_delayed_work_on(int cpu, struct workqueue *wq, struct delayed_work *dwork,
			 unsigned long delay);
bool queue_rcu_work(struct workqueue *wq, struct rcu_work *rwork);

void flush_workqueue(struct workqueue *wq);
void drain_workqueue(struct workqueue *wq);
bool flush_work(struct work_item *work);
bool flush_delayed_work(struct delayed_work *dwork);
bool flush_rcu_work(struct rcu_work *rwork);
bool cancel_work_sync(struct work_item *work);
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);

unsigned int work_busy(struct work_item *work);
bool workqueue_congested(int cpu, struct workqueue *wq);
long work_on_cpu(int cpu, long (*fn)(void *), void *arg);
long work_on_cpu_safe(int cpu, long (*fn)(void *), void *arg);
int schedule_on_each_cpu(work_func_t func);
int execute_in_process_context(work_func_t fn, struct execute_work *ew);

struct work_item *current_work(void);
bool current_is_workqueue_rescuer(void);
void set_worker_desc(const char *fmt, ...) __printf(1, 2);
void print_worker_info(const char *log_lvl, struct task_struct *task);
void wq_worker_comm(char *buf, size_t size, struct task_struct *task);
void show_workqueue_state(void);

/* Scheduler hooks for tasks with PF_WQ_WORKER. */
void wq_worker_sleeping(struct task_struct *task);
void wq_worker_running(struct task_struct *task);
work_func_t wq_worker_last_func(struct task_struct *task);

void freeze_workqueues_begin(void);
bool freeze_workqueues_busy(void);
void thaw_workqueues(void);

int workqueue_prepare_cpu(unsigned int cpu);
int workqueue_online_cpu(unsigned int cpu);
int workqueue_offline_cpu(unsigned int cpu);

void workqueue_init_early(void);
void workqueue_init(void);
__END_DECLS

static inline void __init_work(struct work_item *work, work_func_t func)
{
	atomic_long_set(&work->data, (long)WORK_STRUCT_NO_POOL);
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}
#define INIT_WORK(w, f) __init_work((w), (f))

static inline void __init_delayed_work(struct delayed_work *dwork, work_func_t func,
				       unsigned int tflags)
{
	__init_work(&dwork->work, func);
	init_timer_key(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE | tflags, "dwork", nullptr);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}
#define INIT_DELAYED_WORK(w, f) __init_delayed_work((w), (f), 0)
#define INIT_DEFERRABLE_WORK(w, f) __init_delayed_work((w), (f), TIMER_DEFERRABLE)
#define INIT_RCU_WORK(w, f) __init_work(&(w)->work, (f))

static inline struct delayed_work *to_delayed_work(struct work_item *work)
{
	return container_of(work, struct delayed_work, work);
}
static inline struct rcu_work *to_rcu_work(struct work_item *work)
{
	return container_of(work, struct rcu_work, work);
}

static inline bool work_pending(const struct work_item *work)
{
	return atomic_long_read(&work->data) & WORK_STRUCT_PENDING;
}
static inline bool delayed_work_pending(const struct delayed_work *w)
{
	return work_pending(&w->work);
}

#define alloc_ordered_workqueue(fmt, flags, ...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | __WQ_ORDERED_EXPLICIT | (flags), 1, ##__VA_ARGS__)

static inline bool queue_work(struct workqueue *wq, struct work_item *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool queue_delayed_work(struct workqueue *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool mod_delayed_work(struct workqueue *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool schedule_work_on(int cpu, struct work_item *work)
{
	return queue_work_on(cpu, system_wq, work);
}
static inline bool schedule_work(struct work_item *work)
{
	return queue_work(system_wq, work);
}
static inline bool schedule_delayed_work_on(int cpu, struct delayed_work *dwork,
					    unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}
static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
