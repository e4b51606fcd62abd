/* Workqueues: worker pools and their workers, queuing, flushing and
 * cancelling of work items, workqueue creation and attributes, the system
 * workqueues and the two start-up stages.
 *
 * Per-CPU pools (a nice 0 and a nice -20 pool per CPU) serve every bound
 * workqueue and keep about one worker runnable on their CPU while work is
 * pending: the scheduler tells a pool when its running worker blocks, and
 * the pool wakes an idle one.  Unbound pools are shared by all unbound
 * workqueues with equal attributes.  A pool_workqueue links one workqueue
 * to one pool and holds the per-queue limit of active items and the
 * in-flight counts of the 16 flush colours. */

#define MODULE_PARAM_PREFIX "workqueue."

#include "workqueue_internal.h"

#include <vemar/kthread.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/percpu.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include <vemar/rculist.h>
#include <vemar/rhashtable.h>
#include <vemar/moduleparam.h>
#include <vemar/panic.h>
#include <vemar/preempt.h>
#include <vemar/cpu.h>
#include <vemar/dump_stack.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <stdarg.h>

/* Interim: the scheduler does not move a running task between CPUs yet, so
 * a worker's allowed CPUs change only through kthread_bind_mask while it
 * sleeps; with one CPU online the answer is the same. */
__BEGIN_DECLS
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask) __weak;
__END_DECLS

struct workqueue *system_wq;
struct workqueue *system_highpri_wq;
struct workqueue *system_long_wq;
struct workqueue *system_unbound_wq;
struct workqueue *system_freezable_wq;
struct workqueue *system_power_efficient_wq;
struct workqueue *system_freezable_power_efficient_wq;

bool wq_online;

/* Allocating from the memory reserves (task flag). */
#ifndef PF_MEMALLOC
#define PF_MEMALLOC 0x00000800
#endif

namespace {

inline bool in_task(void) { return !(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)); }

/* Interim: no fault-tolerant kernel copy exists yet; the dump reads
 * through plain loads. */
int copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	memcpy(dst, src, size);
	return 0;
}


/* Boot parameters "workqueue.*". */
bool wq_power_efficient;
bool wq_disable_numa;
bool wq_debug_force_rr_cpu;

DEFINE_PER_CPU(struct worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);
DEFINE_PER_CPU(int, wq_rr_cpu_last);

DEFINE_IDR(worker_pool_idr);
DEFINE_MUTEX(wq_pool_mutex);
DEFINE_MUTEX(wq_pool_attach_mutex);
DEFINE_RAW_SPINLOCK(wq_mayday_lock);
DECLARE_WAIT_QUEUE_HEAD(manager_wait);
DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);

struct hlist_head unbound_pool_hash[1 << UNBOUND_POOL_HASH_ORDER];
LIST_HEAD(workqueues);
bool workqueue_freezing;
cpumask_t wq_unbound_cpumask;
struct kmem_cache *pwq_cache;
struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];

constexpr u64 GOLDEN_RATIO_64 = 0x61c8864680b583ebULL;
constexpr u32 GOLDEN_RATIO_32 = 0x61c88647U;

/* ---- small helpers ---------------------------------------------------- */

struct pool_lock_irq {
	struct worker_pool *pool;
	explicit pool_lock_irq(struct worker_pool *p) : pool(p) { raw_spin_lock_irq(&pool->lock); }
	~pool_lock_irq() { raw_spin_unlock_irq(&pool->lock); }
	pool_lock_irq(const pool_lock_irq &) = delete;
	pool_lock_irq &operator=(const pool_lock_irq &) = delete;
};

struct mutex_guard {
	struct mutex *m;
	explicit mutex_guard(struct mutex *l) : m(l) { mutex_lock(m); }
	~mutex_guard() { mutex_unlock(m); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;
};

inline unsigned long work_data(struct work_item *work) { return (unsigned long)atomic_long_read(&work->data); }
inline unsigned long *work_data_bits(struct work_item *work) { return (unsigned long *)&work->data.counter; }

inline int work_color_to_flags(int color) { return color << WORK_STRUCT_COLOR_SHIFT; }
inline int get_work_color(unsigned long data) { return (int)((data & WORK_STRUCT_COLOR_MASK) >> WORK_STRUCT_COLOR_SHIFT); }
inline int work_next_color(int color) { return (color + 1) % WORK_NR_COLORS; }

void set_work_data(struct work_item *work, unsigned long data, unsigned long flags)
{
	WARN_ON_ONCE(!work_pending(work));
	atomic_long_set(&work->data, (long)(data | flags));
}

void set_work_pwq(struct work_item *work, struct pool_workqueue *pwq, unsigned long extra_flags)
{
	set_work_data(work, (unsigned long)pwq, WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra_flags);
}

void set_work_pool_and_keep_pending(struct work_item *work, int pool_id)
{
	set_work_data(work, (unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT, WORK_STRUCT_PENDING);
}

void set_work_pool_and_clear_pending(struct work_item *work, int pool_id)
{
	/* Everything the caller wrote is visible before the item can be
	 * queued again, and the clear is visible before the function runs. */
	smp_wmb();
	set_work_data(work, (unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT, 0);
	smp_mb();
}

void clear_work_data(struct work_item *work)
{
	smp_wmb();
	set_work_data(work, WORK_STRUCT_NO_POOL, 0);
}

struct pool_workqueue *get_work_pwq(struct work_item *work)
{
	unsigned long data = work_data(work);
	if (data & WORK_STRUCT_PWQ)
		return (struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK);
	return nullptr;
}

int get_work_pool_id(struct work_item *work)
{
	unsigned long data = work_data(work);
	if (data & WORK_STRUCT_PWQ)
		return ((struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool->id;
	return (int)(data >> WORK_OFFQ_POOL_SHIFT);
}

void mark_work_canceling(struct work_item *work)
{
	unsigned long pool_id = (unsigned long)get_work_pool_id(work);
	set_work_data(work, pool_id << WORK_OFFQ_POOL_SHIFT, WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING);
}

bool work_is_canceling(struct work_item *work)
{
	unsigned long data = work_data(work);
	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

inline unsigned int busy_hash_key(struct work_item *work)
{
	return (unsigned int)(((u64)(uintptr_t)work * GOLDEN_RATIO_64) >> (64 - BUSY_WORKER_HASH_ORDER));
}


struct worker *current_wq_worker(void)
{
	if (in_task() && (current->flags & PF_WQ_WORKER))
		return (struct worker *)kthread_data(current);
	return nullptr;
}

struct worker *find_worker_executing_work(struct worker_pool *pool, struct work_item *work)
{
	struct hlist_node *n;
	for (n = pool->busy_hash[busy_hash_key(work)].first; n; n = n->next) {
		struct worker *w = container_of(n, struct worker, hentry);
		if (w->current_work == work && w->current_func == work->func)
			return w;
	}
	return nullptr;
}

/* Moves the item and the chain of items linked behind it to head. */
void move_linked_works(struct work_item *work, struct list_head *head)
{
	for (;;) {
		struct list_head *next_link = work->entry.next;
		list_move_tail(&work->entry, head);
		if (!(work_data(work) & WORK_STRUCT_LINKED))
			break;
		work = container_of(next_link, struct work_item, entry);
	}
}

/* ---- concurrency management ------------------------------------------- */

bool need_more_worker(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && !atomic_read(&pool->nr_running);
}

bool may_start_working(struct worker_pool *pool) { return pool->nr_idle; }

bool keep_working(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && atomic_read(&pool->nr_running) <= 1;
}

bool need_to_create_worker(struct worker_pool *pool)
{
	return need_more_worker(pool) && !may_start_working(pool);
}

bool too_many_workers(struct worker_pool *pool)
{
	bool managing = pool->flags & POOL_MANAGER_ACTIVE;
	int nr_idle = pool->nr_idle + managing;
	int nr_busy = pool->nr_workers - nr_idle;
	return nr_idle > MIN_NR_IDLE_WORKERS && (nr_idle - 2) * MAX_IDLE_WORKERS_RATIO >= nr_busy;
}

struct worker *first_idle_worker(struct worker_pool *pool)
{
	if (list_empty(&pool->idle_list))
		return nullptr;
	return container_of(pool->idle_list.next, struct worker, entry);
}

void wake_up_worker(struct worker_pool *pool)
{
	struct worker *worker = first_idle_worker(pool);
	if (likely(worker))
		wake_up_process(worker->task);
}

void worker_set_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;
	if ((flags & WORKER_NOT_RUNNING) && !(worker->flags & WORKER_NOT_RUNNING))
		atomic_dec(&pool->nr_running);
	worker->flags |= flags;
}

void worker_clr_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;
	unsigned int oflags = worker->flags;
	worker->flags &= ~flags;
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING))
		if (!(worker->flags & WORKER_NOT_RUNNING))
			atomic_inc(&pool->nr_running);
}

void worker_enter_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	if (WARN_ON_ONCE(worker->flags & WORKER_IDLE) || WARN_ON_ONCE(!list_empty(&worker->entry)))
		return;
	worker->flags |= WORKER_IDLE;
	pool->nr_idle++;
	worker->last_active = jiffies;
	list_add(&worker->entry, &pool->idle_list);
	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);
	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && pool->nr_workers == pool->nr_idle &&
		     atomic_read(&pool->nr_running));
}

void worker_leave_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	if (WARN_ON_ONCE(!(worker->flags & WORKER_IDLE)))
		return;
	worker_clr_flags(worker, WORKER_IDLE);
	pool->nr_idle--;
	list_del_init(&worker->entry);
}

/* ---- pool_workqueue reference and completion accounting --------------- */

void get_pwq(struct pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

void put_pwq(struct pool_workqueue *pwq)
{
	if (likely(--pwq->refcnt))
		return;
	if (WARN_ON_ONCE(!(pwq->wq->flags & WQ_UNBOUND)))
		return;
	/* The release needs wq_pool_mutex, which cannot be taken here. */
	queue_work(system_wq, &pwq->unbound_release_work);
}

void put_pwq_unlocked(struct pool_workqueue *pwq)
{
	if (pwq) {
		pool_lock_irq g(pwq->pool);
		put_pwq(pwq);
	}
}

void pwq_activate_inactive_work(struct work_item *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist);
	__clear_bit(WORK_STRUCT_INACTIVE_BIT, work_data_bits(work));
	pwq->nr_active++;
}

void pwq_activate_first_inactive(struct pool_workqueue *pwq)
{
	struct work_item *work = container_of(pwq->inactive_works.next, struct work_item, entry);
	pwq_activate_inactive_work(work);
}

void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, unsigned long work_data_word)
{
	int color = get_work_color(work_data_word);
	if (!(work_data_word & WORK_STRUCT_INACTIVE)) {
		pwq->nr_active--;
		if (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active)
			pwq_activate_first_inactive(pwq);
	}
	pwq->nr_in_flight[color]--;
	if (likely(pwq->flush_color == color) && !pwq->nr_in_flight[color]) {
		pwq->flush_color = -1;
		if (atomic_dec_and_test(&pwq->wq->nr_pwqs_to_flush))
			complete(&pwq->wq->first_flusher->done);
	}
	put_pwq(pwq);
}

/* ---- grabbing the pending bit ----------------------------------------- */

/* 1: was pending, now owned; 0: was idle, now owned; -EAGAIN: retry;
 * -ENOENT: someone else is cancelling.  Interrupts stay disabled on 0 and 1. */
int try_to_grab_pending(struct work_item *work, bool is_dwork, unsigned long *flags)
{
	*flags = local_irq_save();
	if (is_dwork) {
		struct delayed_work *dwork = to_delayed_work(work);
		if (likely(del_timer(&dwork->timer)))
			return 1;
	}
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work)))
		return 0;

	rcu_read_lock();
	struct worker_pool *pool = wq_get_work_pool(work);
	if (pool) {
		raw_spin_lock(&pool->lock);
		struct pool_workqueue *pwq = get_work_pwq(work);
		if (pwq && pwq->pool == pool) {
			/* An inactive item is activated first, so that barrier
			 * chains behind it stay consistent. */
			if (work_data(work) & WORK_STRUCT_INACTIVE)
				pwq_activate_inactive_work(work);
			list_del_init(&work->entry);
			pwq_dec_nr_in_flight(pwq, work_data(work));
			set_work_pool_and_keep_pending(work, pool->id);
			raw_spin_unlock(&pool->lock);
			rcu_read_unlock();
			return 1;
		}
		raw_spin_unlock(&pool->lock);
	}
	rcu_read_unlock();
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	cpu_relax();
	return -EAGAIN;
}

/* ---- queuing ---------------------------------------------------------- */

void insert_work(struct pool_workqueue *pwq, struct work_item *work, struct list_head *head,
		 unsigned int extra_flags)
{
	struct worker_pool *pool = pwq->pool;
	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
	smp_mb();
	if (!atomic_read(&pool->nr_running))
		wake_up_worker(pool);
}

bool is_chained_work(struct workqueue *wq)
{
	struct worker *worker = current_wq_worker();
	return worker && worker->current_pwq && worker->current_pwq->wq == wq;
}

int wq_select_unbound_cpu(int cpu)
{
	static bool printed_dbg_warning;
	if (likely(!wq_debug_force_rr_cpu)) {
		if (cpumask_test_cpu((unsigned int)cpu, &wq_unbound_cpumask))
			return cpu;
	} else if (!printed_dbg_warning) {
		pr_warn("workqueue: round-robin CPU selection forced, expect performance impact\n");
		printed_dbg_warning = true;
	}
	if (cpumask_empty(&wq_unbound_cpumask))
		return cpu;
	int *last = this_cpu_ptr(&wq_rr_cpu_last);
	int new_cpu = (int)cpumask_next_and(*last, &wq_unbound_cpumask, cpu_online_mask);
	if (unlikely(new_cpu >= (int)nr_cpu_ids)) {
		new_cpu = (int)cpumask_first_and(&wq_unbound_cpumask, cpu_online_mask);
		if (unlikely(new_cpu >= (int)nr_cpu_ids))
			return cpu;
	}
	*last = new_cpu;
	return new_cpu;
}

void __queue_work(int cpu, struct workqueue *wq, struct work_item *work)
{
	unsigned int req_cpu = (unsigned int)cpu;
	(void)req_cpu;

	if (unlikely(wq->flags & __WQ_DRAINING) && WARN_ON_ONCE(!is_chained_work(wq)))
		return;
	rcu_read_lock();
retry:
	struct pool_workqueue *pwq;
	if (wq->flags & WQ_UNBOUND) {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = wq_select_unbound_cpu((int)raw_smp_processor_id());
		/* One memory node: the node's table entry is the default. */
		pwq = rcu_dereference(wq->numa_pwq_tbl[0]);
	} else {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = (int)raw_smp_processor_id();
		pwq = per_cpu_ptr(wq->cpu_pwqs, cpu);
	}

	/* An item still running on another pool of this workqueue is queued
	 * behind itself there, so it never runs twice at once. */
	struct worker_pool *last_pool = wq_get_work_pool(work);
	if (last_pool && last_pool != pwq->pool) {
		raw_spin_lock(&last_pool->lock);
		struct worker *worker = find_worker_executing_work(last_pool, work);
		if (worker && worker->current_pwq->wq == wq) {
			pwq = worker->current_pwq;
		} else {
			raw_spin_unlock(&last_pool->lock);
			raw_spin_lock(&pwq->pool->lock);
		}
	} else {
		raw_spin_lock(&pwq->pool->lock);
	}

	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND) {
			raw_spin_unlock(&pwq->pool->lock);
			cpu_relax();
			goto retry;
		}
		WARN_ONCE(true, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}

	if (WARN_ON(!list_empty(&work->entry))) {
		raw_spin_unlock(&pwq->pool->lock);
		rcu_read_unlock();
		return;
	}

	pwq->nr_in_flight[pwq->work_color]++;
	unsigned int work_flags = (unsigned int)work_color_to_flags(pwq->work_color);
	struct list_head *worklist;
	if (likely(pwq->nr_active < pwq->max_active)) {
		pwq->nr_active++;
		worklist = &pwq->pool->worklist;
		if (list_empty(worklist))
			pwq->pool->watchdog_ts = jiffies;
	} else {
		work_flags |= WORK_STRUCT_INACTIVE;
		worklist = &pwq->inactive_works;
	}
	insert_work(pwq, work, worklist, work_flags);
	raw_spin_unlock(&pwq->pool->lock);
	rcu_read_unlock();
}

void __queue_delayed_work(int cpu, struct workqueue *wq, struct delayed_work *dwork,
			  unsigned long delay)
{
	struct timer_list *timer = &dwork->timer;
	struct work_item *work = &dwork->work;

	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(timer->function != delayed_work_timer_fn);
	WARN_ON_ONCE(timer_pending(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));

	if (!delay) {
		__queue_work(cpu, wq, &dwork->work);
		return;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (unlikely(cpu != WORK_CPU_UNBOUND))
		add_timer_on(timer, cpu);
	else
		add_timer(timer);
}

void rcu_work_rcufn(struct rcu_head *rcu)
{
	struct rcu_work *rwork = container_of(rcu, struct rcu_work, rcu);
	unsigned long flags;
	flags = local_irq_save();
	__queue_work(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
	local_irq_restore(flags);
}

/* ---- flushing --------------------------------------------------------- */

struct wq_barrier {
	struct work_item work;
	struct completion done;
	struct task_struct *task;
};

void wq_barrier_func(struct work_item *work)
{
	struct wq_barrier *barr = container_of(work, struct wq_barrier, work);
	complete(&barr->done);
}

void insert_wq_barrier(struct pool_workqueue *pwq, struct wq_barrier *barr, struct work_item *target,
		       struct worker *worker)
{
	INIT_WORK(&barr->work, wq_barrier_func);
	__set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&barr->work));
	init_completion(&barr->done);
	barr->task = current;

	/* The barrier is not counted as active: it may be queued past the
	 * limit and must not hold back other items. */
	unsigned int work_flags = WORK_STRUCT_INACTIVE;
	struct list_head *head;
	if (worker) {
		head = worker->scheduled.next;
		work_flags |= (unsigned int)work_color_to_flags(worker->current_color);
	} else {
		unsigned long *bits = work_data_bits(target);
		head = target->entry.next;
		work_flags |= *bits & WORK_STRUCT_LINKED;
		work_flags |= (unsigned int)work_color_to_flags(get_work_color(*bits));
		__set_bit(WORK_STRUCT_LINKED_BIT, bits);
	}
	pwq->nr_in_flight[get_work_color(work_flags)]++;
	insert_work(pwq, &barr->work, head, work_flags);
}

void check_flush_dependency(struct workqueue *target_wq, struct work_item *target_work)
{
	work_func_t target_func = target_work ? target_work->func : nullptr;
	if (target_wq->flags & WQ_MEM_RECLAIM)
		return;
	struct worker *worker = current_wq_worker();
	WARN_ONCE(current->flags & PF_MEMALLOC,
		  "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%ps", current->pid,
		  current->comm, target_wq->name, (void *)target_func);
	WARN_ONCE(worker && ((worker->current_pwq->wq->flags & (WQ_MEM_RECLAIM | __WQ_LEGACY)) == WQ_MEM_RECLAIM),
		  "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
		  worker ? worker->current_pwq->wq->name : "", worker ? (void *)worker->current_func : nullptr,
		  target_wq->name, (void *)target_func);
}

bool start_flush_work(struct work_item *work, struct wq_barrier *barr)
{
	might_sleep();
	rcu_read_lock();
	struct worker_pool *pool = wq_get_work_pool(work);
	if (!pool) {
		rcu_read_unlock();
		return false;
	}
	raw_spin_lock_irq(&pool->lock);
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct worker *worker = nullptr;
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		worker = find_worker_executing_work(pool, work);
		if (!worker)
			goto already_gone;
		pwq = worker->current_pwq;
	}
	check_flush_dependency(pwq->wq, work);
	insert_wq_barrier(pwq, barr, work, worker);
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return true;
already_gone:
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return false;
}

bool __flush_work(struct work_item *work)
{
	if (WARN_ON(!wq_online))
		return false;
	if (WARN_ON(!work->func))
		return false;
	struct wq_barrier barr;
	if (start_flush_work(work, &barr)) {
		wait_for_completion(&barr.done);
		return true;
	}
	return false;
}

bool flush_workqueue_prep_pwqs(struct workqueue *wq, int flush_color, int work_color)
{
	bool wait = false;
	if (flush_color >= 0) {
		WARN_ON_ONCE(atomic_read(&wq->nr_pwqs_to_flush));
		atomic_set(&wq->nr_pwqs_to_flush, 1);
	}
	struct pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		struct worker_pool *pool = pwq->pool;
		raw_spin_lock_irq(&pool->lock);
		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				atomic_inc(&wq->nr_pwqs_to_flush);
				wait = true;
			}
		}
		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
		raw_spin_unlock_irq(&pool->lock);
	}
	if (flush_color >= 0 && atomic_dec_and_test(&wq->nr_pwqs_to_flush))
		complete(&wq->first_flusher->done);
	return wait;
}

/* ---- cancelling ------------------------------------------------------- */

struct cwt_wait {
	struct wait_entry wait;
	struct work_item *work;
};

int cwt_wakefn(struct wait_entry *wait, unsigned int mode, int sync, void *key)
{
	struct cwt_wait *cwait = container_of(wait, struct cwt_wait, wait);
	if (cwait->work != key)
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

bool __cancel_work_timer(struct work_item *work, bool is_dwork)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
		/* Another canceller: sleep until it is done with this item,
		 * instead of spinning on the pending bit. */
		if (unlikely(ret == -ENOENT)) {
			struct cwt_wait cwait;
			init_wait_entry(&cwait.wait, 0);
			cwait.wait.func = cwt_wakefn;
			cwait.work = work;
			prepare_to_wait_exclusive(&cancel_waitq, &cwait.wait, TASK_UNINTERRUPTIBLE);
			if (work_is_canceling(work))
				schedule();
			finish_wait(&cancel_waitq, &cwait.wait);
		}
	} while (unlikely(ret < 0));

	mark_work_canceling(work);
	local_irq_restore(flags);
	if (wq_online)
		__flush_work(work);
	clear_work_data(work);
	smp_mb();
	if (waitqueue_active(&cancel_waitq))
		__wake_up(&cancel_waitq, TASK_NORMAL, 1, work);
	return ret;
}

/* ---- workers ------------------------------------------------------------ */

struct worker *alloc_worker(int node)
{
	struct worker *worker = (struct worker *)kzalloc_node(sizeof(*worker), GFP_KERNEL, node);
	if (worker) {
		INIT_LIST_HEAD(&worker->entry);
		INIT_LIST_HEAD(&worker->scheduled);
		INIT_LIST_HEAD(&worker->node);
		worker->flags = WORKER_PREP;
		worker->current_color = WORK_NO_COLOR;
	}
	return worker;
}

void worker_attach_to_pool(struct worker *worker, struct worker_pool *pool)
{
	mutex_guard g(&wq_pool_attach_mutex);
	if (pool->flags & POOL_DISASSOCIATED)
		worker->flags |= WORKER_UNBOUND;
	else
		kthread_set_per_cpu(worker->task, pool->cpu);
	/* A rescuer follows the pool's CPU.  The move fails when that CPU
	 * has gone down meanwhile (the pool is then disassociated): the
	 * rescuer works for it from where it is. */
	if (worker->rescue_wq && set_cpus_allowed_ptr)
		(void)set_cpus_allowed_ptr(worker->task, &pool->attrs->cpumask);
	list_add_tail(&worker->node, &pool->workers);
	worker->pool = pool;
}

void worker_detach_from_pool(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	struct completion *detach_completion = nullptr;
	{
		mutex_guard g(&wq_pool_attach_mutex);
		kthread_set_per_cpu(worker->task, -1);
		list_del(&worker->node);
		worker->pool = nullptr;
		if (list_empty(&pool->workers))
			detach_completion = pool->detach_completion;
	}
	worker->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	if (detach_completion)
		complete(detach_completion);
}

int worker_thread(void *arg);
int rescuer_thread(void *arg);

struct worker *create_worker(struct worker_pool *pool)
{
	int id = ida_alloc(&pool->worker_ida, GFP_KERNEL);
	if (id < 0)
		return nullptr;
	struct worker *worker = alloc_worker(pool->node);
	if (!worker) {
		ida_free(&pool->worker_ida, (unsigned int)id);
		return nullptr;
	}
	worker->id = id;

	char id_buf[16];
	if (pool->cpu >= 0)
		snprintf(id_buf, sizeof(id_buf), "%d:%d%s", pool->cpu, id, pool->attrs->nice < 0 ? "H" : "");
	else
		snprintf(id_buf, sizeof(id_buf), "u%d:%d", pool->id, id);
	worker->task = kthread_create_on_node(worker_thread, worker, pool->node, "kworker/%s", id_buf);
	if (IS_ERR(worker->task)) {
		ida_free(&pool->worker_ida, (unsigned int)id);
		kfree(worker);
		return nullptr;
	}
	set_user_nice(worker->task, pool->attrs->nice);
	kthread_bind_mask(worker->task, &pool->attrs->cpumask);
	worker_attach_to_pool(worker, pool);

	raw_spin_lock_irq(&pool->lock);
	worker->pool->nr_workers++;
	worker_enter_idle(worker);
	wake_up_process(worker->task);
	raw_spin_unlock_irq(&pool->lock);
	return worker;
}

void destroy_worker(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	if (WARN_ON(worker->current_work) || WARN_ON(!list_empty(&worker->scheduled)) ||
	    WARN_ON(!(worker->flags & WORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	list_del_init(&worker->entry);
	worker->flags |= WORKER_DIE;
	wake_up_process(worker->task);
}

void idle_worker_timeout(struct timer_list *t)
{
	struct worker_pool *pool = container_of(t, struct worker_pool, idle_timer);
	raw_spin_lock_irq(&pool->lock);
	while (too_many_workers(pool)) {
		struct worker *worker = container_of(pool->idle_list.prev, struct worker, entry);
		unsigned long expires = worker->last_active + IDLE_WORKER_TIMEOUT;
		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}
		destroy_worker(worker);
	}
	raw_spin_unlock_irq(&pool->lock);
}

void send_mayday(struct work_item *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct workqueue *wq = pwq->wq;
	if (!wq->rescuer)
		return;
	if (list_empty(&pwq->mayday_node)) {
		get_pwq(pwq);
		list_add_tail(&pwq->mayday_node, &wq->maydays);
		wake_up_process(wq->rescuer->task);
	}
}

void pool_mayday_timeout(struct timer_list *t)
{
	struct worker_pool *pool = container_of(t, struct worker_pool, mayday_timer);
	raw_spin_lock_irq(&pool->lock);
	raw_spin_lock(&wq_mayday_lock);
	if (need_to_create_worker(pool)) {
		struct work_item *work;
		list_for_each_entry(work, &pool->worklist, entry)
			send_mayday(work);
	}
	raw_spin_unlock(&wq_mayday_lock);
	raw_spin_unlock_irq(&pool->lock);
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

void maybe_create_worker(struct worker_pool *pool)
{
restart:
	raw_spin_unlock_irq(&pool->lock);
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);
	for (;;) {
		if (create_worker(pool) || !need_to_create_worker(pool))
			break;
		schedule_timeout_interruptible(CREATE_COOLDOWN);
		if (!need_to_create_worker(pool))
			break;
	}
	del_timer_sync(&pool->mayday_timer);
	raw_spin_lock_irq(&pool->lock);
	if (need_to_create_worker(pool))
		goto restart;
}

bool manage_workers(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	if (pool->flags & POOL_MANAGER_ACTIVE)
		return false;
	pool->flags |= POOL_MANAGER_ACTIVE;
	pool->manager = worker;
	maybe_create_worker(pool);
	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGER_ACTIVE;
	__wake_up(&manager_wait, TASK_NORMAL, 0, nullptr);
	return true;
}

void process_one_work(struct worker *worker, struct work_item *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct worker_pool *pool = worker->pool;
	bool cpu_intensive = pwq->wq->flags & WQ_CPU_INTENSIVE;

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && raw_smp_processor_id() != (unsigned int)pool->cpu);

	struct worker *collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled);
		return;
	}

	hlist_add_head(&worker->hentry, &pool->busy_hash[busy_hash_key(work)]);
	worker->current_work = work;
	worker->current_func = work->func;
	worker->current_pwq = pwq;
	unsigned long data = work_data(work);
	worker->current_color = get_work_color(data);
	strscpy(worker->desc, pwq->wq->name, WORKER_DESC_LEN);
	list_del_init(&work->entry);

	if (unlikely(cpu_intensive))
		worker_set_flags(worker, WORKER_CPU_INTENSIVE);
	if (need_more_worker(pool))
		wake_up_worker(pool);

	set_work_pool_and_clear_pending(work, pool->id);
	raw_spin_unlock_irq(&pool->lock);

	worker->current_func(work);

	if (unlikely(in_atomic())) {
		pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n     last function: %ps\n",
		       current->comm, (unsigned int)preempt_count(), current->pid, (void *)worker->current_func);
		dump_stack();
	}
	cond_resched();

	raw_spin_lock_irq(&pool->lock);
	if (unlikely(cpu_intensive))
		worker_clr_flags(worker, WORKER_CPU_INTENSIVE);
	worker->last_func = worker->current_func;
	hlist_del_init(&worker->hentry);
	INIT_LIST_HEAD(&worker->entry);
	worker->current_work = nullptr;
	worker->current_func = nullptr;
	worker->current_pwq = nullptr;
	worker->current_color = WORK_NO_COLOR;
	pwq_dec_nr_in_flight(pwq, data);
}

void process_scheduled_works(struct worker *worker)
{
	while (!list_empty(&worker->scheduled)) {
		struct work_item *work = container_of(worker->scheduled.next, struct work_item, entry);
		process_one_work(worker, work);
	}
}

void set_pf_worker(bool val)
{
	mutex_guard g(&wq_pool_attach_mutex);
	if (val)
		current->flags |= PF_WQ_WORKER;
	else
		current->flags &= ~PF_WQ_WORKER;
}

int worker_thread(void *arg)
{
	struct worker *worker = (struct worker *)arg;
	struct worker_pool *pool = worker->pool;

	set_pf_worker(true);
woke_up:
	raw_spin_lock_irq(&pool->lock);
	if (unlikely(worker->flags & WORKER_DIE)) {
		raw_spin_unlock_irq(&pool->lock);
		WARN_ON_ONCE(!list_empty(&worker->entry));
		set_pf_worker(false);
		strscpy(worker->task->comm, "kworker/dying", sizeof(worker->task->comm));
		ida_free(&pool->worker_ida, (unsigned int)worker->id);
		worker_detach_from_pool(worker);
		kfree(worker);
		return 0;
	}
	worker_leave_idle(worker);
recheck:
	if (!need_more_worker(pool))
		goto sleep;
	if (unlikely(!may_start_working(pool)) && manage_workers(worker))
		goto recheck;

	WARN_ON_ONCE(!list_empty(&worker->scheduled));
	worker_clr_flags(worker, WORKER_PREP | WORKER_REBOUND);
	do {
		struct work_item *work = container_of(pool->worklist.next, struct work_item, entry);
		pool->watchdog_ts = jiffies;
		if (likely(!(work_data(work) & WORK_STRUCT_LINKED))) {
			process_one_work(worker, work);
			if (unlikely(!list_empty(&worker->scheduled)))
				process_scheduled_works(worker);
		} else {
			move_linked_works(work, &worker->scheduled);
			process_scheduled_works(worker);
		}
	} while (keep_working(pool));
	worker_set_flags(worker, WORKER_PREP);
sleep:
	worker_enter_idle(worker);
	__set_current_state(TASK_IDLE);
	raw_spin_unlock_irq(&pool->lock);
	schedule();
	goto woke_up;
}

int rescuer_thread(void *arg)
{
	struct worker *rescuer = (struct worker *)arg;
	struct workqueue *wq = rescuer->rescue_wq;

	set_user_nice(current, RESCUER_NICE_LEVEL);
	rescuer->task->flags |= PF_WQ_WORKER;
	for (;;) {
		set_current_state(TASK_IDLE);
		/* Read before draining: requests that came before the stop are
		 * still served. */
		bool should_stop = kthread_should_stop();
		raw_spin_lock_irq(&wq_mayday_lock);
		while (!list_empty(&wq->maydays)) {
			struct pool_workqueue *pwq =
				container_of(wq->maydays.next, struct pool_workqueue, mayday_node);
			struct worker_pool *pool = pwq->pool;
			__set_current_state(TASK_RUNNING);
			list_del_init(&pwq->mayday_node);
			raw_spin_unlock_irq(&wq_mayday_lock);

			worker_attach_to_pool(rescuer, pool);
			raw_spin_lock_irq(&pool->lock);
			WARN_ON_ONCE(!list_empty(&rescuer->scheduled));
			struct list_head *pos = pool->worklist.next;
			bool first = true;
			while (pos != &pool->worklist) {
				struct work_item *work = container_of(pos, struct work_item, entry);
				if (get_work_pwq(work) == pwq) {
					if (first)
						pool->watchdog_ts = jiffies;
					/* The chain moves with it: find the item after it. */
					struct work_item *last = work;
					while (work_data(last) & WORK_STRUCT_LINKED)
						last = container_of(last->entry.next, struct work_item, entry);
					pos = last->entry.next;
					move_linked_works(work, &rescuer->scheduled);
				} else {
					pos = pos->next;
				}
				first = false;
			}
			if (!list_empty(&rescuer->scheduled)) {
				process_scheduled_works(rescuer);
				if (pwq->nr_active && need_to_create_worker(pool)) {
					raw_spin_lock(&wq_mayday_lock);
					if (wq->rescuer && list_empty(&pwq->mayday_node)) {
						get_pwq(pwq);
						list_add_tail(&pwq->mayday_node, &wq->maydays);
					}
					raw_spin_unlock(&wq_mayday_lock);
				}
			}
			put_pwq(pwq);
			if (need_more_worker(pool))
				wake_up_worker(pool);
			raw_spin_unlock_irq(&pool->lock);
			worker_detach_from_pool(rescuer);
			raw_spin_lock_irq(&wq_mayday_lock);
		}
		raw_spin_unlock_irq(&wq_mayday_lock);
		if (should_stop) {
			__set_current_state(TASK_RUNNING);
			rescuer->task->flags &= ~PF_WQ_WORKER;
			return 0;
		}
		WARN_ON_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
		schedule();
	}
}

int init_rescuer(struct workqueue *wq)
{
	if (!(wq->flags & WQ_MEM_RECLAIM))
		return 0;
	struct worker *rescuer = alloc_worker(NUMA_NO_NODE);
	if (!rescuer)
		return -ENOMEM;
	rescuer->rescue_wq = wq;
	rescuer->task = kthread_create(rescuer_thread, rescuer, "%s", wq->name);
	if (IS_ERR(rescuer->task)) {
		int ret = (int)PTR_ERR(rescuer->task);
		kfree(rescuer);
		return ret;
	}
	wq->rescuer = rescuer;
	kthread_bind_mask(rescuer->task, cpu_possible_mask);
	wake_up_process(rescuer->task);
	return 0;
}

/* ---- pools -------------------------------------------------------------- */


void copy_workqueue_attrs(struct workqueue_attrs *to, const struct workqueue_attrs *from)
{
	to->nice = from->nice;
	cpumask_copy(&to->cpumask, &from->cpumask);
	to->no_numa = from->no_numa;
}

u32 wqattrs_hash(const struct workqueue_attrs *attrs)
{
	u32 hash = jhash(&attrs->nice, sizeof(attrs->nice), 0);
	return jhash(cpumask_bits(&attrs->cpumask), 32, hash);
}

bool wqattrs_equal(const struct workqueue_attrs *a, const struct workqueue_attrs *b)
{
	return a->nice == b->nice && cpumask_equal(&a->cpumask, &b->cpumask);
}

int init_worker_pool(struct worker_pool *pool)
{
	raw_spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = NUMA_NO_NODE;
	pool->flags |= POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (auto &h : pool->busy_hash)
		h.first = nullptr;
	timer_setup(&pool->idle_timer, idle_worker_timeout, TIMER_DEFERRABLE);
	timer_setup(&pool->mayday_timer, pool_mayday_timeout, 0);
	INIT_LIST_HEAD(&pool->workers);
	ida_init(&pool->worker_ida);
	pool->hash_node.next = nullptr;
	pool->hash_node.pprev = nullptr;
	pool->refcnt = 1;
	atomic_set(&pool->nr_running, 0);
	pool->attrs = alloc_workqueue_attrs();
	if (!pool->attrs)
		return -ENOMEM;
	return 0;
}

int worker_pool_assign_id(struct worker_pool *pool)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, (int)WORK_OFFQ_POOL_NONE, GFP_KERNEL);
	if (ret >= 0) {
		pool->id = ret;
		return 0;
	}
	return ret;
}

void rcu_free_pool(struct rcu_head *rcu)
{
	struct worker_pool *pool = container_of(rcu, struct worker_pool, rcu);
	ida_destroy(&pool->worker_ida);
	free_workqueue_attrs(pool->attrs);
	kfree(pool);
}

bool manager_idle(struct worker_pool *pool)
{
	raw_spin_lock_irq(&pool->lock);
	if (!(pool->flags & POOL_MANAGER_ACTIVE))
		return true; /* returns with the lock held */
	raw_spin_unlock_irq(&pool->lock);
	return false;
}

void put_unbound_pool(struct worker_pool *pool)
{
	if (--pool->refcnt)
		return;
	if (WARN_ON(pool->cpu >= 0) || WARN_ON(!list_empty(&pool->worklist)))
		return;
	if (pool->id >= 0)
		idr_remove(&worker_pool_idr, (unsigned long)pool->id);
	hlist_del_init(&pool->hash_node);

	/* Take the manager role so that no worker is created any more. */
	wait_event(manager_wait, manager_idle(pool));
	pool->flags |= POOL_MANAGER_ACTIVE;
	struct worker *worker;
	while ((worker = first_idle_worker(pool)))
		destroy_worker(worker);
	WARN_ON(pool->nr_workers || pool->nr_idle);
	raw_spin_unlock_irq(&pool->lock);

	DECLARE_COMPLETION(detach_completion);
	bool wait;
	{
		mutex_guard g(&wq_pool_attach_mutex);
		wait = !list_empty(&pool->workers);
		if (wait)
			pool->detach_completion = &detach_completion;
	}
	if (wait)
		wait_for_completion(pool->detach_completion);
	del_timer_sync(&pool->idle_timer);
	del_timer_sync(&pool->mayday_timer);
	call_rcu(&pool->rcu, rcu_free_pool);
}

struct worker_pool *get_unbound_pool(const struct workqueue_attrs *attrs)
{
	u32 hash = wqattrs_hash(attrs);
	unsigned int bucket = (hash * GOLDEN_RATIO_32) >> (32 - UNBOUND_POOL_HASH_ORDER);
	for (struct hlist_node *n = unbound_pool_hash[bucket].first; n; n = n->next) {
		struct worker_pool *pool = container_of(n, struct worker_pool, hash_node);
		if (wqattrs_equal(pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}
	struct worker_pool *pool = (struct worker_pool *)kzalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool)
		return nullptr;
	if (init_worker_pool(pool) < 0) {
		free_workqueue_attrs(pool->attrs);
		kfree(pool);
		return nullptr;
	}
	copy_workqueue_attrs(pool->attrs, attrs);
	pool->node = NUMA_NO_NODE;
	pool->attrs->no_numa = false;
	if (worker_pool_assign_id(pool) < 0)
		goto fail;
	if (wq_online && !create_worker(pool))
		goto fail;
	hlist_add_head(&pool->hash_node, &unbound_pool_hash[bucket]);
	return pool;
fail:
	put_unbound_pool(pool);
	return nullptr;
}

void rcu_free_pwq(struct rcu_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, struct pool_workqueue, rcu));
}

void rcu_free_wq(struct rcu_head *rcu)
{
	struct workqueue *wq = container_of(rcu, struct workqueue, rcu);
	if (!(wq->flags & WQ_UNBOUND))
		free_percpu(wq->cpu_pwqs);
	else
		free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
}

void pwq_unbound_release_workfn(struct work_item *work)
{
	struct pool_workqueue *pwq = container_of(work, struct pool_workqueue, unbound_release_work);
	struct workqueue *wq = pwq->wq;
	struct worker_pool *pool = pwq->pool;
	bool is_last = false;

	if (!list_empty(&pwq->pwqs_node)) {
		if (WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND)))
			return;
		mutex_lock(&wq->mutex);
		list_del_rcu(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
		mutex_unlock(&wq->mutex);
	}
	{
		mutex_guard g(&wq_pool_mutex);
		put_unbound_pool(pool);
	}
	call_rcu(&pwq->rcu, rcu_free_pwq);
	if (is_last)
		call_rcu(&wq->rcu, rcu_free_wq);
}

void pwq_adjust_max_active(struct pool_workqueue *pwq)
{
	struct workqueue *wq = pwq->wq;
	bool freezable = wq->flags & WQ_FREEZABLE;
	if (!freezable && pwq->max_active == wq->saved_max_active)
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&pwq->pool->lock, flags);
	if (!freezable || !workqueue_freezing) {
		bool kick = false;
		pwq->max_active = wq->saved_max_active;
		while (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active) {
			pwq_activate_first_inactive(pwq);
			kick = true;
		}
		if (kick)
			wake_up_worker(pwq->pool);
	} else {
		pwq->max_active = 0;
	}
	raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
}

void init_pwq(struct pool_workqueue *pwq, struct workqueue *wq, struct worker_pool *pool)
{
	BUG_ON((unsigned long)pwq & WORK_STRUCT_FLAG_MASK);
	memset((void *)pwq, 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->inactive_works);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	INIT_WORK(&pwq->unbound_release_work, pwq_unbound_release_workfn);
}

void link_pwq(struct pool_workqueue *pwq)
{
	struct workqueue *wq = pwq->wq;
	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_color = wq->work_color;
	pwq_adjust_max_active(pwq);
	list_add_rcu(&pwq->pwqs_node, &wq->pwqs);
}

struct pool_workqueue *alloc_unbound_pwq(struct workqueue *wq, const struct workqueue_attrs *attrs)
{
	struct worker_pool *pool = get_unbound_pool(attrs);
	if (!pool)
		return nullptr;
	struct pool_workqueue *pwq = (struct pool_workqueue *)kmem_cache_alloc_node(pwq_cache, GFP_KERNEL, pool->node);
	if (!pwq) {
		put_unbound_pool(pool);
		return nullptr;
	}
	init_pwq(pwq, wq, pool);
	return pwq;
}

/* One attribute change, prepared in full before anything is swapped in. */
struct apply_wqattrs_ctx {
	struct workqueue *wq;
	struct workqueue_attrs *attrs;
	struct list_head list;
	struct pool_workqueue *dfl_pwq;
	struct pool_workqueue *pwq_tbl[WQ_NR_NODES];
};

void apply_wqattrs_cleanup(struct apply_wqattrs_ctx *ctx)
{
	if (!ctx)
		return;
	for (int node = 0; node < WQ_NR_NODES; node++)
		put_pwq_unlocked(ctx->pwq_tbl[node]);
	put_pwq_unlocked(ctx->dfl_pwq);
	free_workqueue_attrs(ctx->attrs);
	kfree(ctx);
}

struct apply_wqattrs_ctx *apply_wqattrs_prepare(struct workqueue *wq, const struct workqueue_attrs *attrs)
{
	struct apply_wqattrs_ctx *ctx = (struct apply_wqattrs_ctx *)kzalloc(sizeof(*ctx), GFP_KERNEL);
	struct workqueue_attrs *new_attrs = alloc_workqueue_attrs();
	struct workqueue_attrs *tmp_attrs = alloc_workqueue_attrs();
	if (!ctx || !new_attrs || !tmp_attrs)
		goto out_free;

	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(&new_attrs->cpumask, &new_attrs->cpumask, &wq_unbound_cpumask);
	if (unlikely(cpumask_empty(&new_attrs->cpumask)))
		cpumask_copy(&new_attrs->cpumask, &wq_unbound_cpumask);
	copy_workqueue_attrs(tmp_attrs, new_attrs);

	ctx->dfl_pwq = alloc_unbound_pwq(wq, new_attrs);
	if (!ctx->dfl_pwq)
		goto out_free;
	/* Without NUMA support every node uses the default. */
	for (int node = 0; node < WQ_NR_NODES; node++) {
		ctx->dfl_pwq->refcnt++;
		ctx->pwq_tbl[node] = ctx->dfl_pwq;
	}
	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(&new_attrs->cpumask, &new_attrs->cpumask, cpu_possible_mask);
	ctx->attrs = new_attrs;
	ctx->wq = wq;
	free_workqueue_attrs(tmp_attrs);
	return ctx;

out_free:
	free_workqueue_attrs(tmp_attrs);
	free_workqueue_attrs(new_attrs);
	apply_wqattrs_cleanup(ctx);
	return nullptr;
}

struct pool_workqueue *numa_pwq_tbl_install(struct workqueue *wq, int node, struct pool_workqueue *pwq)
{
	link_pwq(pwq);
	struct pool_workqueue *old = wq->numa_pwq_tbl[node];
	rcu_assign_pointer(wq->numa_pwq_tbl[node], pwq);
	return old;
}

void apply_wqattrs_commit(struct apply_wqattrs_ctx *ctx)
{
	mutex_guard g(&ctx->wq->mutex);
	copy_workqueue_attrs(ctx->wq->unbound_attrs, ctx->attrs);
	for (int node = 0; node < WQ_NR_NODES; node++)
		ctx->pwq_tbl[node] = numa_pwq_tbl_install(ctx->wq, node, ctx->pwq_tbl[node]);
	link_pwq(ctx->dfl_pwq);
	struct pool_workqueue *old = ctx->wq->dfl_pwq;
	ctx->wq->dfl_pwq = ctx->dfl_pwq;
	ctx->dfl_pwq = old;
}

int apply_workqueue_attrs_locked(struct workqueue *wq, const struct workqueue_attrs *attrs)
{
	if (WARN_ON(!(wq->flags & WQ_UNBOUND)))
		return -EINVAL;
	if (!list_empty(&wq->pwqs)) {
		if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
			return -EINVAL;
		wq->flags &= ~__WQ_ORDERED;
	}
	struct apply_wqattrs_ctx *ctx = apply_wqattrs_prepare(wq, attrs);
	if (!ctx)
		return -ENOMEM;
	apply_wqattrs_commit(ctx);
	apply_wqattrs_cleanup(ctx);
	return 0;
}

int alloc_and_link_pwqs(struct workqueue *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	if (!(wq->flags & WQ_UNBOUND)) {
		wq->cpu_pwqs = (struct pool_workqueue *)__alloc_percpu(sizeof(struct pool_workqueue), PWQ_ALIGN);
		if (!wq->cpu_pwqs)
			return -ENOMEM;
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			struct pool_workqueue *pwq = per_cpu_ptr(wq->cpu_pwqs, cpu);
			struct worker_pool *pools = wq_cpu_pools((int)cpu);
			init_pwq(pwq, wq, &pools[highpri]);
			mutex_guard g(&wq->mutex);
			link_pwq(pwq);
		}
		return 0;
	}
	int ret;
	cpus_read_lock();
	{
		mutex_guard g(&wq_pool_mutex);
		if (wq->flags & __WQ_ORDERED) {
			ret = apply_workqueue_attrs_locked(wq, ordered_wq_attrs[highpri]);
			WARN(!ret && (wq->pwqs.next != &wq->dfl_pwq->pwqs_node || wq->pwqs.prev != &wq->dfl_pwq->pwqs_node),
			     "ordering guarantee broken for workqueue %s\n", wq->name);
		} else {
			ret = apply_workqueue_attrs_locked(wq, unbound_std_wq_attrs[highpri]);
		}
	}
	cpus_read_unlock();
	return ret;
}

int wq_clamp_max_active(int max_active, unsigned int flags, const char *name)
{
	int lim = (flags & WQ_UNBOUND) ? max(4 * (int)num_possible_cpus(), (int)WQ_UNBOUND_MAX_ACTIVE_MIN)
				       : (int)WQ_MAX_ACTIVE;
	if (max_active < 1 || max_active > lim)
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, lim);
	return clamp(max_active, 1, lim);
}

bool pwq_busy(struct pool_workqueue *pwq)
{
	for (int i = 0; i < WORK_NR_COLORS; i++)
		if (pwq->nr_in_flight[i])
			return true;
	if (pwq != pwq->wq->dfl_pwq && pwq->refcnt > 1)
		return true;
	if (pwq->nr_active || !list_empty(&pwq->inactive_works))
		return true;
	return false;
}

/* ---- dumps ------------------------------------------------------------- */

void pr_cont_pool_info(struct worker_pool *pool)
{
	pr_cont(" cpus=%*pbl", (int)nr_cpu_ids, cpumask_bits(&pool->attrs->cpumask));
	if (pool->node != NUMA_NO_NODE)
		pr_cont(" node=%d", pool->node);
	pr_cont(" flags=0x%x nice=%d", pool->flags, pool->attrs->nice);
}

void pr_cont_work(bool comma, struct work_item *work)
{
	if (work->func == wq_barrier_func) {
		struct wq_barrier *barr = container_of(work, struct wq_barrier, work);
		pr_cont("%s BAR(%d)", comma ? "," : "", barr->task->pid);
	} else {
		pr_cont("%s %ps", comma ? "," : "", (void *)work->func);
	}
}

void show_pwq(struct pool_workqueue *pwq)
{
	struct worker_pool *pool = pwq->pool;
	pr_info("  pwq %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" active=%d/%d refcnt=%d%s\n", pwq->nr_active, pwq->max_active, pwq->refcnt,
		!list_empty(&pwq->mayday_node) ? " MAYDAY" : "");

	bool has_in_flight = false;
	for (int bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++)
		for (struct hlist_node *n = pool->busy_hash[bkt].first; n; n = n->next)
			if (container_of(n, struct worker, hentry)->current_pwq == pwq)
				has_in_flight = true;
	if (has_in_flight) {
		bool comma = false;
		pr_info("    in-flight:");
		for (int bkt = 0; bkt < (1 << BUSY_WORKER_HASH_ORDER); bkt++) {
			for (struct hlist_node *n = pool->busy_hash[bkt].first; n; n = n->next) {
				struct worker *worker = container_of(n, struct worker, hentry);
				if (worker->current_pwq != pwq)
					continue;
				pr_cont("%s %d%s:%ps", comma ? "," : "", worker->task->pid,
					worker->rescue_wq ? "(RESCUER)" : "", (void *)worker->current_func);
				struct work_item *work;
				list_for_each_entry(work, &worker->scheduled, entry)
					pr_cont_work(false, work);
				comma = true;
			}
		}
		pr_cont("\n");
	}

	bool has_pending = false;
	struct work_item *work;
	list_for_each_entry(work, &pool->worklist, entry)
		if (get_work_pwq(work) == pwq) {
			has_pending = true;
			break;
		}
	if (has_pending) {
		bool comma = false;
		pr_info("    pending:");
		list_for_each_entry(work, &pool->worklist, entry) {
			if (get_work_pwq(work) != pwq)
				continue;
			pr_cont_work(comma, work);
			comma = !(work_data(work) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
	if (!list_empty(&pwq->inactive_works)) {
		bool comma = false;
		pr_info("    inactive:");
		list_for_each_entry(work, &pwq->inactive_works, entry) {
			pr_cont_work(comma, work);
			comma = !(work_data(work) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
}

} // namespace

/* ---- exported interface --------------------------------------------------- */

struct worker_pool *wq_cpu_pools(int cpu) { return per_cpu(cpu_worker_pools, cpu); }

struct worker_pool *wq_get_work_pool(struct work_item *work)
{
	unsigned long data = work_data(work);
	if (data & WORK_STRUCT_PWQ)
		return ((struct pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool;
	unsigned long pool_id = data >> WORK_OFFQ_POOL_SHIFT;
	if (pool_id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return (struct worker_pool *)idr_find(&worker_pool_idr, pool_id);
}

bool queue_work_on(int cpu, struct workqueue *wq, struct work_item *work)
{
	bool ret = false;
	unsigned long flags;
	flags = local_irq_save();
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))) {
		__queue_work(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

bool queue_work_node(int node, struct workqueue *wq, struct work_item *work)
{
	(void)node;
	WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND));
	/* Without NUMA support the node gives no CPU preference. */
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

void delayed_work_timer_fn(struct timer_list *t)
{
	struct delayed_work *dwork = container_of(t, struct delayed_work, timer);
	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}

bool queue_delayed_work_on(int cpu, struct workqueue *wq, struct delayed_work *dwork,
			   unsigned long delay)
{
	struct work_item *work = &dwork->work;
	bool ret = false;
	unsigned long flags;
	flags = local_irq_save();
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

bool mod_delayed_work_on(int cpu, struct workqueue *wq, struct delayed_work *dwork,
			 unsigned long delay)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	/* -ENOENT from try_to_grab_pending() becomes true. */
	return ret;
}

bool queue_rcu_work(struct workqueue *wq, struct rcu_work *rwork)
{
	struct work_item *work = &rwork->work;
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))) {
		rwork->wq = wq;
		call_rcu(&rwork->rcu, rcu_work_rcufn);
		return true;
	}
	return false;
}

bool flush_work(struct work_item *work) { return __flush_work(work); }

bool flush_delayed_work(struct delayed_work *dwork)
{
	unsigned long flags;
	flags = local_irq_save();
	if (del_timer_sync(&dwork->timer))
		__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_restore(flags);
	return flush_work(&dwork->work);
}

bool flush_rcu_work(struct rcu_work *rwork)
{
	if (test_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&rwork->work))) {
		rcu_barrier();
		flush_work(&rwork->work);
		return true;
	}
	return flush_work(&rwork->work);
}

void flush_workqueue(struct workqueue *wq)
{
	struct wq_flusher this_flusher;
	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_color = -1;
	init_completion(&this_flusher.done);

	if (WARN_ON(!wq_online))
		return;

	mutex_lock(&wq->mutex);
	int next_color = work_next_color(wq->work_color);
	if (next_color != wq->flush_color) {
		/* The colour space is not full: take the current work colour
		 * and advance it. */
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		this_flusher.flush_color = wq->work_color;
		wq->work_color = next_color;
		if (!wq->first_flusher) {
			WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);
			wq->first_flusher = &this_flusher;
			if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				/* Nothing to flush: done. */
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				mutex_unlock(&wq->mutex);
				return;
			}
		} else {
			WARN_ON_ONCE(wq->flush_color == this_flusher.flush_color);
			list_add_tail(&this_flusher.list, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		/* All colours are in use: wait for one without a colour. */
		list_add_tail(&this_flusher.list, &wq->flusher_overflow);
	}
	check_flush_dependency(wq, nullptr);
	mutex_unlock(&wq->mutex);

	wait_for_completion(&this_flusher.done);

	/* Only the first flusher hands the role on. */
	if (READ_ONCE(wq->first_flusher) != &this_flusher)
		return;

	mutex_lock(&wq->mutex);
	if (wq->first_flusher != &this_flusher)
		goto out_unlock;
	WRITE_ONCE(wq->first_flusher, nullptr);
	WARN_ON_ONCE(!list_empty(&this_flusher.list));
	WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);

	for (;;) {
		struct wq_flusher *next, *tmp;
		list_for_each_entry_safe(next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) && wq->flush_color != work_next_color(wq->work_color));
		wq->flush_color = work_next_color(wq->flush_color);

		if (!list_empty(&wq->flusher_overflow)) {
			/* Colours freed up: give the overflowed flushers the
			 * current work colour and advance it. */
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;
			wq->work_color = work_next_color(wq->work_color);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		WARN_ON_ONCE(wq->flush_color != container_of(wq->flusher_queue.next, struct wq_flusher, list)->flush_color);
		next = container_of(wq->flusher_queue.next, struct wq_flusher, list);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;
		/* Nothing in flight of that colour: go on with the next. */
		wq->first_flusher = nullptr;
	}
out_unlock:
	mutex_unlock(&wq->mutex);
}

void drain_workqueue(struct workqueue *wq)
{
	unsigned int flush_cnt = 0;
	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		wq->flags |= __WQ_DRAINING;
	mutex_unlock(&wq->mutex);
reflush:
	flush_workqueue(wq);
	mutex_lock(&wq->mutex);
	struct pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		bool drained;
		raw_spin_lock_irq(&pwq->pool->lock);
		drained = !pwq->nr_active && list_empty(&pwq->inactive_works);
		raw_spin_unlock_irq(&pwq->pool->lock);
		if (drained)
			continue;
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: %s() isn't complete after %u tries\n", wq->name, "drain_workqueue",
				flush_cnt);
		mutex_unlock(&wq->mutex);
		goto reflush;
	}
	if (!--wq->nr_drainers)
		wq->flags &= ~__WQ_DRAINING;
	mutex_unlock(&wq->mutex);
}

bool cancel_work_sync(struct work_item *work) { return __cancel_work_timer(work, false); }
bool cancel_delayed_work_sync(struct delayed_work *dwork) { return __cancel_work_timer(&dwork->work, true); }

bool cancel_delayed_work(struct delayed_work *dwork)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (unlikely(ret < 0))
		return false;
	set_work_pool_and_clear_pending(&dwork->work, get_work_pool_id(&dwork->work));
	local_irq_restore(flags);
	return ret;
}

unsigned int work_busy(struct work_item *work)
{
	unsigned int ret = 0;
	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	rcu_read_lock();
	struct worker_pool *pool = wq_get_work_pool(work);
	if (pool) {
		unsigned long flags;
		raw_spin_lock_irqsave(&pool->lock, flags);
		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
		raw_spin_unlock_irqrestore(&pool->lock, flags);
	}
	rcu_read_unlock();
	return ret;
}

bool workqueue_congested(int cpu, struct workqueue *wq)
{
	preempt_disable();
	if (cpu == WORK_CPU_UNBOUND)
		cpu = (int)smp_processor_id();
	struct pool_workqueue *pwq =
		(wq->flags & WQ_UNBOUND) ? wq->numa_pwq_tbl[0] : per_cpu_ptr(wq->cpu_pwqs, cpu);
	bool ret = !list_empty(&pwq->inactive_works);
	preempt_enable();
	return ret;
}

namespace {
struct work_for_cpu {
	struct work_item work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

void work_for_cpu_fn(struct work_item *work)
{
	struct work_for_cpu *wfc = container_of(work, struct work_for_cpu, work);
	wfc->ret = wfc->fn(wfc->arg);
}
} // namespace

long work_on_cpu(int cpu, long (*fn)(void *), void *arg)
{
	struct work_for_cpu wfc = { .work = {}, .fn = fn, .arg = arg, .ret = 0 };
	INIT_WORK(&wfc.work, work_for_cpu_fn);
	schedule_work_on(cpu, &wfc.work);
	flush_work(&wfc.work);
	return wfc.ret;
}

long work_on_cpu_safe(int cpu, long (*fn)(void *), void *arg)
{
	long ret = -ENODEV;
	cpus_read_lock();
	if (cpu_online((unsigned int)cpu))
		ret = work_on_cpu(cpu, fn, arg);
	cpus_read_unlock();
	return ret;
}

int schedule_on_each_cpu(work_func_t func)
{
	struct work_item *works = alloc_percpu(struct work_item);
	if (!works)
		return -ENOMEM;
	cpus_read_lock();
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		struct work_item *work = per_cpu_ptr(works, cpu);
		INIT_WORK(work, func);
		schedule_work_on((int)cpu, work);
	}
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(works, cpu));
	cpus_read_unlock();
	free_percpu(works);
	return 0;
}

int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}

struct work_item *current_work(void)
{
	struct worker *worker = current_wq_worker();
	return worker ? worker->current_work : nullptr;
}

bool current_is_workqueue_rescuer(void)
{
	struct worker *worker = current_wq_worker();
	return worker && worker->rescue_wq;
}

void set_worker_desc(const char *fmt, ...)
{
	struct worker *worker = current_wq_worker();
	if (!worker)
		return;
	va_list args;
	va_start(args, fmt);
	vsnprintf(worker->desc, WORKER_DESC_LEN, fmt, args);
	va_end(args);
}

void print_worker_info(const char *log_lvl, struct task_struct *task)
{
	if (!(task->flags & PF_WQ_WORKER))
		return;
	/* The task may be dying: every read is a non-faulting copy. */
	struct worker *worker = (struct worker *)kthread_probe_data(task);
	work_func_t fn = nullptr;
	struct pool_workqueue *pwq = nullptr;
	struct workqueue *wq = nullptr;
	char name[WQ_NAME_LEN] = {};
	char desc[WORKER_DESC_LEN] = {};
	if (!worker || copy_from_kernel_nofault(&fn, &worker->current_func, sizeof(fn)) ||
	    copy_from_kernel_nofault(&pwq, &worker->current_pwq, sizeof(pwq)))
		return;
	if (pwq && !copy_from_kernel_nofault(&wq, &pwq->wq, sizeof(wq)) && wq)
		copy_from_kernel_nofault(name, wq->name, sizeof(name) - 1);
	copy_from_kernel_nofault(desc, worker->desc, sizeof(desc) - 1);
	if (fn || name[0] || desc[0]) {
		printk("%sWorkqueue: %s %ps", log_lvl, name, (void *)fn);
		if (strcmp(name, desc))
			pr_cont(" (%s)", desc);
		pr_cont("\n");
	}
}

void wq_worker_comm(char *buf, size_t size, struct task_struct *task)
{
	mutex_guard g(&wq_pool_attach_mutex);
	int off = (int)strscpy(buf, task->comm, size);
	if (off < 0)
		return;
	if (task->flags & PF_WQ_WORKER) {
		struct worker *worker = (struct worker *)kthread_data(task);
		struct worker_pool *pool = worker->pool;
		if (pool) {
			raw_spin_lock_irq(&pool->lock);
			if (worker->desc[0] != '\0') {
				if (worker->current_work)
					scnprintf(buf + off, size - (size_t)off, "+%s", worker->desc);
				else
					scnprintf(buf + off, size - (size_t)off, "-%s", worker->desc);
			}
			raw_spin_unlock_irq(&pool->lock);
		}
	}
}

void wq_worker_running(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);
	if (!worker->sleeping)
		return;
	preempt_disable();
	if (!(worker->flags & WORKER_NOT_RUNNING))
		atomic_inc(&worker->pool->nr_running);
	preempt_enable();
	worker->sleeping = 0;
}

void wq_worker_sleeping(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);
	if (worker->flags & WORKER_NOT_RUNNING)
		return;
	struct worker_pool *pool = worker->pool;
	if (worker->sleeping)
		return;
	worker->sleeping = 1;
	raw_spin_lock_irq(&pool->lock);
	/* Hot-plug may have made the pool disassociated meanwhile. */
	if (worker->flags & WORKER_NOT_RUNNING) {
		raw_spin_unlock_irq(&pool->lock);
		return;
	}
	if (atomic_dec_and_test(&pool->nr_running) && !list_empty(&pool->worklist))
		wake_up_worker(pool);
	raw_spin_unlock_irq(&pool->lock);
}

work_func_t wq_worker_last_func(struct task_struct *task)
{
	struct worker *worker = (struct worker *)kthread_data(task);
	return worker->last_func;
}

struct workqueue_attrs *alloc_workqueue_attrs(void)
{
	struct workqueue_attrs *attrs = (struct workqueue_attrs *)kzalloc(sizeof(*attrs), GFP_KERNEL);
	if (attrs)
		cpumask_copy(&attrs->cpumask, cpu_possible_mask);
	return attrs;
}

void free_workqueue_attrs(struct workqueue_attrs *attrs) { kfree(attrs); }

int apply_workqueue_attrs(struct workqueue *wq, const struct workqueue_attrs *attrs)
{
	lockdep_assert_cpus_held();
	mutex_guard g(&wq_pool_mutex);
	return apply_workqueue_attrs_locked(wq, attrs);
}

struct workqueue *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	if ((flags & WQ_UNBOUND) && max_active == 1)
		flags |= __WQ_ORDERED;
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;

	struct workqueue *wq = (struct workqueue *)kzalloc(sizeof(*wq), GFP_KERNEL);
	if (!wq)
		return nullptr;
	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = alloc_workqueue_attrs();
		if (!wq->unbound_attrs) {
			kfree(wq);
			return nullptr;
		}
	}
	va_list args;
	va_start(args, max_active);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);

	max_active = max_active ?: (int)WQ_DFL_ACTIVE;
	max_active = wq_clamp_max_active(max_active, flags, wq->name);
	wq->flags = flags;
	wq->saved_max_active = max_active;
	mutex_init(&wq->mutex);
	atomic_set(&wq->nr_pwqs_to_flush, 0);
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (alloc_and_link_pwqs(wq) < 0)
		goto err_free_wq;
	/* Export to sysfs (WQ_SYSFS) comes with the driver model. */
	if (wq_online && init_rescuer(wq) < 0)
		goto err_destroy;
	{
		mutex_guard g(&wq_pool_mutex);
		mutex_lock(&wq->mutex);
		struct pool_workqueue *pwq;
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
			pwq_adjust_max_active(pwq);
		mutex_unlock(&wq->mutex);
		list_add_tail_rcu(&wq->list, &workqueues);
	}
	return wq;

err_free_wq:
	if (!(flags & WQ_UNBOUND))
		free_percpu(wq->cpu_pwqs);
	free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
	return nullptr;
err_destroy:
	destroy_workqueue(wq);
	return nullptr;
}

void destroy_workqueue(struct workqueue *wq)
{
	drain_workqueue(wq);

	if (wq->rescuer) {
		struct worker *rescuer = wq->rescuer;
		raw_spin_lock_irq(&wq_mayday_lock);
		wq->rescuer = nullptr;
		raw_spin_unlock_irq(&wq_mayday_lock);
		kthread_stop(rescuer->task);
		kfree(rescuer);
	}

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	struct pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		raw_spin_lock_irq(&pwq->pool->lock);
		if (WARN_ON(pwq_busy(pwq))) {
			pr_warn("%s: %s has the following busy pwq\n", "destroy_workqueue", wq->name);
			show_pwq(pwq);
			raw_spin_unlock_irq(&pwq->pool->lock);
			mutex_unlock(&wq->mutex);
			mutex_unlock(&wq_pool_mutex);
			show_workqueue_state();
			return;
		}
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
	mutex_unlock(&wq->mutex);
	list_del_rcu(&wq->list);
	mutex_unlock(&wq_pool_mutex);

	if (!(wq->flags & WQ_UNBOUND)) {
		call_rcu(&wq->rcu, rcu_free_wq);
	} else {
		/* The last pool_workqueue's release frees the workqueue. */
		for (int node = 0; node < WQ_NR_NODES; node++) {
			pwq = rcu_access_pointer(wq->numa_pwq_tbl[node]);
			RCU_INIT_POINTER(wq->numa_pwq_tbl[node], nullptr);
			put_pwq_unlocked(pwq);
		}
		pwq = wq->dfl_pwq;
		wq->dfl_pwq = nullptr;
		put_pwq_unlocked(pwq);
	}
}

void workqueue_set_max_active(struct workqueue *wq, int max_active)
{
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return;
	max_active = wq_clamp_max_active(max_active, wq->flags, wq->name);
	mutex_guard g(&wq->mutex);
	wq->flags &= ~__WQ_ORDERED;
	wq->saved_max_active = max_active;
	struct pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		pwq_adjust_max_active(pwq);
}

int workqueue_set_unbound_cpumask(const struct cpumask *cpumask)
{
	cpumask_t mask;
	if (!cpumask_and(&mask, cpumask, cpu_possible_mask))
		return -EINVAL;
	int ret = 0;
	cpus_read_lock();
	{
		mutex_guard g(&wq_pool_mutex);
		if (cpumask_equal(&mask, &wq_unbound_cpumask))
			goto out;
		cpumask_t saved;
		cpumask_copy(&saved, &wq_unbound_cpumask);
		cpumask_copy(&wq_unbound_cpumask, &mask);
		LIST_HEAD(ctxs);
		struct workqueue *wq;
		list_for_each_entry(wq, &workqueues, list) {
			if (!(wq->flags & WQ_UNBOUND) || (wq->flags & __WQ_ORDERED))
				continue;
			struct apply_wqattrs_ctx *ctx = apply_wqattrs_prepare(wq, wq->unbound_attrs);
			if (!ctx) {
				ret = -ENOMEM;
				break;
			}
			list_add_tail(&ctx->list, &ctxs);
		}
		struct apply_wqattrs_ctx *ctx, *n;
		list_for_each_entry_safe(ctx, n, &ctxs, list) {
			if (!ret)
				apply_wqattrs_commit(ctx);
			apply_wqattrs_cleanup(ctx);
		}
		if (ret < 0)
			cpumask_copy(&wq_unbound_cpumask, &saved);
	}
out:
	cpus_read_unlock();
	return ret;
}

void freeze_workqueues_begin(void)
{
	mutex_guard g(&wq_pool_mutex);
	WARN_ON_ONCE(workqueue_freezing);
	workqueue_freezing = true;
	struct workqueue *wq;
	list_for_each_entry(wq, &workqueues, list) {
		mutex_guard m(&wq->mutex);
		struct pool_workqueue *pwq;
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
			pwq_adjust_max_active(pwq);
	}
}

bool freeze_workqueues_busy(void)
{
	mutex_guard g(&wq_pool_mutex);
	WARN_ON_ONCE(!workqueue_freezing);
	struct workqueue *wq;
	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_FREEZABLE))
			continue;
		rcu_read_lock();
		struct pool_workqueue *pwq;
		list_for_each_entry_rcu(pwq, &wq->pwqs, pwqs_node) {
			WARN_ON_ONCE(pwq->nr_active < 0);
			if (pwq->nr_active) {
				rcu_read_unlock();
				return true;
			}
		}
		rcu_read_unlock();
	}
	return false;
}

void thaw_workqueues(void)
{
	mutex_guard g(&wq_pool_mutex);
	if (!workqueue_freezing)
		return;
	workqueue_freezing = false;
	struct workqueue *wq;
	list_for_each_entry(wq, &workqueues, list) {
		mutex_guard m(&wq->mutex);
		struct pool_workqueue *pwq;
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
			pwq_adjust_max_active(pwq);
	}
}

void show_workqueue_state(void)
{
	pr_info("Showing busy workqueues and worker pools:\n");
	rcu_read_lock();
	struct workqueue *wq;
	list_for_each_entry_rcu(wq, &workqueues, list) {
		bool idle = true;
		struct pool_workqueue *pwq;
		list_for_each_entry_rcu(pwq, &wq->pwqs, pwqs_node)
			if (pwq->nr_active || !list_empty(&pwq->inactive_works)) {
				idle = false;
				break;
			}
		if (idle)
			continue;
		pr_info("workqueue %s: flags=0x%x\n", wq->name, wq->flags);
		list_for_each_entry_rcu(pwq, &wq->pwqs, pwqs_node) {
			unsigned long flags;
			raw_spin_lock_irqsave(&pwq->pool->lock, flags);
			if (pwq->nr_active || !list_empty(&pwq->inactive_works))
				show_pwq(pwq);
			raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
		}
	}
	for (int id = 0;; id++) {
		unsigned long uid = (unsigned long)id;
		struct worker_pool *pool = (struct worker_pool *)idr_get_next_ul(&worker_pool_idr, &uid);
		if (!pool)
			break;
		id = (int)uid;
		unsigned long flags;
		raw_spin_lock_irqsave(&pool->lock, flags);
		if (pool->nr_workers != pool->nr_idle) {
			pr_info("pool %d:", pool->id);
			pr_cont_pool_info(pool);
			pr_cont(" hung=%us workers=%d", (unsigned int)((jiffies - pool->watchdog_ts) / HZ),
				pool->nr_workers);
			if (pool->manager)
				pr_cont(" manager: %d", pool->manager->task->pid);
			bool first = true;
			struct worker *worker;
			list_for_each_entry(worker, &pool->idle_list, entry) {
				pr_cont(" %s%d", first ? "idle: " : "", worker->task->pid);
				first = false;
			}
			pr_cont("\n");
		}
		raw_spin_unlock_irqrestore(&pool->lock, flags);
	}
	rcu_read_unlock();
}

/* ---- CPU hot-plug callbacks ---------------------------------------------- */

int workqueue_prepare_cpu(unsigned int cpu)
{
	struct worker_pool *pools = wq_cpu_pools((int)cpu);
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		if (pools[i].nr_workers)
			continue;
		if (!create_worker(&pools[i]))
			return -ENOMEM;
	}
	return 0;
}

int workqueue_online_cpu(unsigned int cpu)
{
	mutex_guard g(&wq_pool_mutex);
	struct worker_pool *pools = wq_cpu_pools((int)cpu);
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct worker_pool *pool = &pools[i];
		mutex_guard a(&wq_pool_attach_mutex);
		struct worker *worker;
		list_for_each_entry(worker, &pool->workers, node) {
			kthread_set_per_cpu(worker->task, pool->cpu);
			if (set_cpus_allowed_ptr)
				WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, &pool->attrs->cpumask) < 0);
		}
		raw_spin_lock_irq(&pool->lock);
		pool->flags &= ~POOL_DISASSOCIATED;
		list_for_each_entry(worker, &pool->idle_list, entry)
			wake_up_process(worker->task);
		list_for_each_entry(worker, &pool->workers, node) {
			unsigned int worker_flags = worker->flags;
			WARN_ON_ONCE(!(worker_flags & WORKER_UNBOUND));
			worker_flags |= WORKER_REBOUND;
			worker_flags &= ~WORKER_UNBOUND;
			WRITE_ONCE(worker->flags, worker_flags);
		}
		raw_spin_unlock_irq(&pool->lock);
	}
	/* Unbound pools: their workers may use the new CPU (one memory node,
	 * nothing else to update). */
	for (auto &bucket : unbound_pool_hash) {
		for (struct hlist_node *n = bucket.first; n; n = n->next) {
			struct worker_pool *pool = container_of(n, struct worker_pool, hash_node);
			if (!cpumask_test_cpu(cpu, &pool->attrs->cpumask) || !set_cpus_allowed_ptr)
				continue;
			cpumask_t cpumask;
			cpumask_and(&cpumask, &pool->attrs->cpumask, cpu_online_mask);
			mutex_guard a(&wq_pool_attach_mutex);
			struct worker *worker;
			list_for_each_entry(worker, &pool->workers, node)
				WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, &cpumask) < 0);
		}
	}
	return 0;
}

int workqueue_offline_cpu(unsigned int cpu)
{
	if (WARN_ON(cpu != smp_processor_id()))
		return -1;
	struct worker_pool *pools = wq_cpu_pools((int)cpu);
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct worker_pool *pool = &pools[i];
		{
			mutex_guard a(&wq_pool_attach_mutex);
			raw_spin_lock_irq(&pool->lock);
			struct worker *worker;
			list_for_each_entry(worker, &pool->workers, node)
				worker->flags |= WORKER_UNBOUND;
			pool->flags |= POOL_DISASSOCIATED;
			raw_spin_unlock_irq(&pool->lock);
			list_for_each_entry(worker, &pool->workers, node) {
				kthread_set_per_cpu(worker->task, -1);
				if (set_cpus_allowed_ptr)
					WARN_ON_ONCE(set_cpus_allowed_ptr(worker->task, cpu_possible_mask) < 0);
			}
		}
		schedule();
		atomic_set(&pool->nr_running, 0);
		raw_spin_lock_irq(&pool->lock);
		wake_up_worker(pool);
		raw_spin_unlock_irq(&pool->lock);
	}
	return 0;
}

/* ---- start-up ------------------------------------------------------------ */

void workqueue_init_early(void)
{
	int std_nice[NR_STD_WORKER_POOLS] = { 0, HIGHPRI_NICE_LEVEL };

	cpumask_copy(&wq_unbound_cpumask, cpu_possible_mask);
	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(struct pool_workqueue), PWQ_ALIGN, SLAB_PANIC,
				      nullptr);
	BUG_ON(!pwq_cache);

	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct worker_pool *pools = wq_cpu_pools((int)cpu);
		for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
			struct worker_pool *pool = &pools[i];
			BUG_ON(init_worker_pool(pool));
			pool->cpu = (int)cpu;
			cpumask_copy(&pool->attrs->cpumask, cpumask_of(cpu));
			pool->attrs->nice = std_nice[i];
			pool->node = NUMA_NO_NODE;
			mutex_guard g(&wq_pool_mutex);
			BUG_ON(worker_pool_assign_id(pool));
		}
	}
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct workqueue_attrs *attrs;
		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;
		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		attrs->no_numa = true;
		ordered_wq_attrs[i] = attrs;
	}

	system_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND,
					    max(4 * (int)num_possible_cpus(), (int)WQ_UNBOUND_MAX_ACTIVE_MIN));
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq =
		alloc_workqueue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	BUG_ON(!system_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq ||
	       !system_freezable_wq || !system_power_efficient_wq || !system_freezable_power_efficient_wq);
}

void workqueue_init(void)
{
	/* One memory node: NUMA affinity stays off. */
	if (wq_disable_numa)
		pr_info("workqueue: NUMA affinity support disabled\n");
	{
		mutex_guard g(&wq_pool_mutex);
		struct workqueue *wq;
		list_for_each_entry(wq, &workqueues, list) {
			WARN(init_rescuer(wq), "workqueue: failed to create early rescuer for %s", wq->name);
		}
	}
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		struct worker_pool *pools = wq_cpu_pools((int)cpu);
		for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
			pools[i].flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(&pools[i]));
		}
	}
	for (auto &bucket : unbound_pool_hash)
		for (struct hlist_node *n = bucket.first; n; n = n->next)
			BUG_ON(!create_worker(container_of(n, struct worker_pool, hash_node)));
	wq_online = true;
}

module_param_named(debug_force_rr_cpu, wq_debug_force_rr_cpu, bool, 0644);
module_param_named(power_efficient, wq_power_efficient, bool, 0444);
module_param_named(disable_numa, wq_disable_numa, bool, 0444);
