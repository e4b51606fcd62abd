// stand-ins: host_slab host_percpu_alloc host_mutex host_dump_stack
// Workqueues on host threads: every kernel thread (the workers) and every
// caller is a host thread with a task record of its own; sleeping is a
// wait on one condition variable until the task is woken, so the real
// pools, flush colours and cancel paths run unchanged.  Checked: work runs
// in a worker; flush colours release each of 17 flushers exactly when the
// items queued before it are done (the 16th and 17th wait on the overflow
// list and take the colour that is current when the oldest one completes);
// a cancel racing with a running execution and with a second cancel; and
// the data word's off-queue forms.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vemar/workqueue.h>
#include <vemar/sched.h>
#include <vemar/kthread.h>
#include <vemar/wait.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/errno.h>
#include <vemar/cpumask.h>
#include <vemar/radix-tree.h>
#include <asm/percpu.h>
#include "../../kernel/workqueue_internal.h"
#include "host_support.h"

namespace {

/* Never destroyed: worker threads still wait on them when the process ends. */
std::mutex &sched_lock = *new std::mutex;
std::condition_variable &sched_cv = *new std::condition_variable;

struct host_kthread {
	int (*fn)(void *);
	void *data;
	bool should_stop;
	bool exited;
	int result;
	int cpu;
};

struct alignas(64) host_task_rec {
	struct task_struct task;
	host_kthread kt;
};

thread_local struct task_struct *me;
std::atomic<int> next_pid{ 100 };

struct task_struct *new_task(const char *name)
{
	auto *r = (host_task_rec *)aligned_alloc(64, sizeof(host_task_rec));
	memset((void *)r, 0, sizeof(*r));
	/* Preemption count 0, no reschedule pending. */
	r->task.thread_info.preempt_count = 1ULL << 32;
	strncpy(r->task.comm, name, sizeof(r->task.comm) - 1);
	r->task.pid = next_pid++;
	r->kt.cpu = -1;
	return &r->task;
}

host_kthread *kt_of(struct task_struct *t) { return &((host_task_rec *)t)->kt; }

} // namespace

extern "C" {

struct task_struct *get_current(void)
{
	if (!me)
		me = new_task("host");
	return me;
}

/* ---- the scheduler: sleep until woken -------------------------------------- */

void schedule(void)
{
	std::unique_lock<std::mutex> g(sched_lock);
	struct task_struct *t = get_current();
	sched_cv.wait(g, [t] { return __atomic_load_n(&t->__state, __ATOMIC_ACQUIRE) == TASK_RUNNING; });
}

long schedule_timeout(long timeout)
{
	std::unique_lock<std::mutex> g(sched_lock);
	struct task_struct *t = get_current();
	sched_cv.wait_for(g, std::chrono::milliseconds(timeout),
			  [t] { return __atomic_load_n(&t->__state, __ATOMIC_ACQUIRE) == TASK_RUNNING; });
	__atomic_store_n(&t->__state, TASK_RUNNING, __ATOMIC_RELEASE);
	return 0;
}

long schedule_timeout_interruptible(long timeout)
{
	__atomic_store_n(&get_current()->__state, TASK_INTERRUPTIBLE, __ATOMIC_RELEASE);
	return schedule_timeout(timeout);
}

int wake_up_process(struct task_struct *p)
{
	int woke;
	{
		std::lock_guard<std::mutex> g(sched_lock);
		woke = __atomic_load_n(&p->__state, __ATOMIC_ACQUIRE) != TASK_RUNNING;
		__atomic_store_n(&p->__state, TASK_RUNNING, __ATOMIC_RELEASE);
	}
	sched_cv.notify_all();
	return woke;
}

void set_user_nice(struct task_struct *, long) {}
int __cond_resched(void)
{
	std::this_thread::yield();
	return 0;
}
void __might_sleep(const char *, int) {}

/* ---- kernel threads ---------------------------------------------------------- */

struct task_struct *kthread_create_on_node(int (*fn)(void *), void *data, int, const char *fmt, ...)
{
	char name[16];
	va_list args;
	va_start(args, fmt);
	vsnprintf(name, sizeof(name), fmt, args);
	va_end(args);
	struct task_struct *t = new_task(name);
	t->flags |= PF_KTHREAD;
	t->__state = TASK_UNINTERRUPTIBLE;
	kt_of(t)->fn = fn;
	kt_of(t)->data = data;
	std::thread([t] {
		me = t;
		host_set_cpu(0);
		schedule(); /* until the creator wakes it */
		host_kthread *k = kt_of(t);
		int ret = k->should_stop ? -EINTR : k->fn(k->data);
		std::lock_guard<std::mutex> g(sched_lock);
		k->result = ret;
		k->exited = true;
		sched_cv.notify_all();
	}).detach();
	return t;
}

void kthread_bind_mask(struct task_struct *, const struct cpumask *) {}
void kthread_set_per_cpu(struct task_struct *k, int cpu) { kt_of(k)->cpu = cpu; }
void *kthread_data(struct task_struct *k) { return kt_of(k)->data; }
void *kthread_probe_data(struct task_struct *k) { return kt_of(k)->data; }
bool kthread_should_stop(void) { return __atomic_load_n(&kt_of(get_current())->should_stop, __ATOMIC_ACQUIRE); }

int kthread_stop(struct task_struct *k)
{
	__atomic_store_n(&kt_of(k)->should_stop, true, __ATOMIC_RELEASE);
	wake_up_process(k);
	std::unique_lock<std::mutex> g(sched_lock);
	sched_cv.wait(g, [k] { return kt_of(k)->exited; });
	return kt_of(k)->result;
}

/* ---- completions and wait queues --------------------------------------------- */

void __init_swait_queue_head(struct swait_queue_head *q, const char *, void *)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

void complete(struct completion *x)
{
	{
		std::lock_guard<std::mutex> g(sched_lock);
		x->done++;
	}
	sched_cv.notify_all();
}

void wait_for_completion(struct completion *x)
{
	std::unique_lock<std::mutex> g(sched_lock);
	sched_cv.wait(g, [x] { return x->done > 0; });
	x->done--;
}

int autoremove_wake_function(struct wait_entry *e, unsigned int, int, void *)
{
	list_del_init(&e->entry);
	return wake_up_process((struct task_struct *)e->private_);
}

void init_wait_entry(struct wait_entry *e, int flags)
{
	e->flags = (unsigned int)flags;
	e->private_ = get_current();
	e->func = autoremove_wake_function;
	INIT_LIST_HEAD(&e->entry);
}

bool prepare_to_wait_exclusive(struct waitqueue_head *q, struct wait_entry *e, int state)
{
	spin_lock(&q->lock);
	e->flags |= WAIT_FLAG_EXCLUSIVE;
	if (list_empty(&e->entry))
		list_add_tail(&e->entry, &q->head);
	__atomic_store_n(&get_current()->__state, (unsigned int)state, __ATOMIC_RELEASE);
	spin_unlock(&q->lock);
	return true;
}

long prepare_to_wait_event(struct waitqueue_head *q, struct wait_entry *e, int state)
{
	spin_lock(&q->lock);
	if (list_empty(&e->entry))
		list_add_tail(&e->entry, &q->head);
	__atomic_store_n(&get_current()->__state, (unsigned int)state, __ATOMIC_RELEASE);
	spin_unlock(&q->lock);
	return 0;
}

void finish_wait(struct waitqueue_head *q, struct wait_entry *e)
{
	__atomic_store_n(&get_current()->__state, TASK_RUNNING, __ATOMIC_RELEASE);
	spin_lock(&q->lock);
	if (!list_empty(&e->entry))
		list_del_init(&e->entry);
	spin_unlock(&q->lock);
}

int __wake_up(struct waitqueue_head *q, unsigned int mode, int nr, void *key)
{
	spin_lock(&q->lock);
	struct list_head *pos = q->head.next;
	while (pos != &q->head) {
		struct list_head *next = pos->next;
		struct wait_entry *e = container_of(pos, struct wait_entry, entry);
		if (e->func(e, mode, 0, key) && (e->flags & WAIT_FLAG_EXCLUSIVE) && !--nr)
			break;
		pos = next;
	}
	spin_unlock(&q->lock);
	return 0;
}

/* ---- timers: never fire here ------------------------------------------------- */

void init_timer_key(struct timer_list *t, void (*fn)(struct timer_list *), unsigned int flags, const char *,
		    void *)
{
	t->entry.next = nullptr;
	t->entry.pprev = nullptr;
	t->function = fn;
	t->flags = flags;
}
int mod_timer(struct timer_list *t, unsigned long expires)
{
	int was = t->entry.pprev != nullptr;
	t->expires = expires;
	t->entry.pprev = &t->entry.next;
	return was;
}
void add_timer(struct timer_list *t) { mod_timer(t, t->expires); }
void add_timer_on(struct timer_list *t, int) { mod_timer(t, t->expires); }
int del_timer(struct timer_list *t)
{
	int was = t->entry.pprev != nullptr;
	t->entry.pprev = nullptr;
	return was;
}
int del_timer_sync(struct timer_list *t) { return del_timer(t); }

/* ---- the rest --------------------------------------------------------------- */

void cpus_read_lock(void) {}
void cpus_read_unlock(void) {}
void lockdep_assert_cpus_held(void) {}

/* pool_workqueue records need their 256-byte alignment: those come from
 * aligned memory, every other object in the host slab's layout (a size
 * header in front), so that kfree still takes it. */
std::mutex aligned_lock;
std::set<void *> aligned_objects;

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t, int)
{
	size_t size = kmem_cache_size(s);
	if (size == sizeof(struct pool_workqueue)) {
		void *p = aligned_alloc(PWQ_ALIGN, ALIGN(size, (size_t)PWQ_ALIGN));
		memset(p, 0, size);
		std::lock_guard<std::mutex> g(aligned_lock);
		aligned_objects.insert(p);
		return p;
	}
	size_t *h = (size_t *)calloc(1, 2 * sizeof(size_t) + size);
	h[0] = size;
	return h + 2;
}

void kmem_cache_free(struct kmem_cache *, void *obj)
{
	{
		std::lock_guard<std::mutex> g(aligned_lock);
		if (aligned_objects.erase(obj)) {
			free(obj);
			return;
		}
	}
	kfree(obj);
}

/* Worker threads and the per-CPU pools' records live until the process
 * ends, and RCU callbacks are never run here: no leak report. */
const char *__asan_default_options(void) { return "detect_leaks=0"; }

} // extern "C"

namespace {

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

template <typename F>
bool eventually(F f)
{
	for (int i = 0; i < 2000; i++) {
		if (f())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return false;
}

struct gate_item {
	struct work_item work;
	std::atomic<bool> open{ false };
	std::atomic<bool> running{ false };
	std::atomic<bool> done{ false };
	std::atomic<int> runs{ 0 };
	std::atomic<bool> in_worker{ false };
};

void gate_fn(struct work_item *work)
{
	auto *g = container_of(work, gate_item, work);
	g->in_worker = (current->flags & PF_WQ_WORKER) && current_work() == work &&
		       !strncmp(current->comm, "kworker/", 8);
	g->running = true;
	while (!g->open)
		std::this_thread::yield();
	g->runs++;
	g->done = true;
}

class Workqueue : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		host_set_cpu(0);
		host_set_cpus_online(1);
		nr_cpu_ids = 1;
		radix_tree_init();
		workqueue_init_early();
		workqueue_init();
	}
};

TEST_F(Workqueue, WorkRunsInAWorker)
{
	gate_item g;
	INIT_WORK(&g.work, gate_fn);
	g.open = true;
	EXPECT_TRUE(queue_work_on(0, system_wq, &g.work));
	ASSERT_TRUE(eventually([&] { return g.done.load(); }));
	EXPECT_TRUE(g.in_worker);
	EXPECT_TRUE(eventually([&] { return !work_busy(&g.work); }));
	// Off queue: the id of the pool that ran it, nothing else.
	unsigned long data = (unsigned long)atomic_long_read(&g.work.data);
	EXPECT_EQ(data & 0x1f, 0UL);
	EXPECT_EQ((int)(data >> WORK_OFFQ_POOL_SHIFT), wq_cpu_pools(0)[0].id);
	EXPECT_FALSE(flush_work(&g.work));
}

TEST_F(Workqueue, FlushColoursAndOverflow)
{
	constexpr int N = 17;
	struct workqueue *wq = alloc_workqueue("host_flush", 0, 0);
	ASSERT_NE(wq, nullptr);
	static gate_item items[N];
	std::atomic<bool> flushed[N];
	std::thread flushers[N];
	for (int i = 0; i < N; i++) {
		flushed[i] = false;
		INIT_WORK(&items[i].work, gate_fn);
		ASSERT_TRUE(queue_work_on(0, wq, &items[i].work));
		flushers[i] = std::thread([&, i] {
			flush_workqueue(wq);
			flushed[i] = true;
		});
		// Registered (it took a colour, or joined the overflow list)
		// before the next item is queued.
		ASSERT_TRUE(eventually([&] {
			if (i < 15)
				return READ_ONCE(wq->work_color) == i + 1;
			mutex_lock(&wq->mutex);
			int n = 0;
			for (struct list_head *p = wq->flusher_overflow.next; p != &wq->flusher_overflow; p = p->next)
				n++;
			mutex_unlock(&wq->mutex);
			return n == i - 14;
		}));
	}
	EXPECT_EQ(wq->work_color, 15);
	EXPECT_FALSE(list_empty(&wq->flusher_overflow));
	for (int i = 0; i < N; i++)
		EXPECT_FALSE(flushed[i]) << i;
	for (int i = 0; i < N; i++) {
		items[i].open = true;
		ASSERT_TRUE(eventually([&] { return items[i].done.load(); }));
		settle();
		for (int j = 0; j < N; j++) {
			bool want = j < 15 ? j <= i : i == N - 1;
			if (want)
				EXPECT_TRUE(eventually([&] { return flushed[j].load(); })) << "item " << i << " flusher " << j;
			else
				EXPECT_FALSE(flushed[j].load()) << "item " << i << " flusher " << j;
		}
	}
	for (auto &t : flushers)
		t.join();
	EXPECT_TRUE(list_empty(&wq->flusher_queue));
	EXPECT_TRUE(list_empty(&wq->flusher_overflow));
	destroy_workqueue(wq);
}

TEST_F(Workqueue, CancelRacesRunningItemAndAnotherCanceller)
{
	gate_item g;
	INIT_WORK(&g.work, gate_fn);
	ASSERT_TRUE(queue_work(system_wq, &g.work));
	ASSERT_TRUE(eventually([&] { return g.running.load(); }));
	// Queued again while it runs: pending behind itself.
	EXPECT_TRUE(queue_work(system_wq, &g.work));
	EXPECT_EQ(work_busy(&g.work), (unsigned)(WORK_BUSY_PENDING | WORK_BUSY_RUNNING));

	std::atomic<bool> c1_done{ false }, c2_done{ false }, c2_saw_c1{ false };
	bool c1 = false, c2 = true;
	std::thread t1([&] {
		c1 = cancel_work_sync(&g.work);
		c1_done = true;
	});
	// The first canceller owns the item, marked cancelling, and waits for
	// the running execution.
	ASSERT_TRUE(eventually([&] { return (atomic_long_read(&g.work.data) & WORK_OFFQ_CANCELING) != 0; }));
	std::thread t2([&] {
		c2 = cancel_work_sync(&g.work);
		c2_saw_c1 = c1_done.load();
		c2_done = true;
	});
	settle();
	EXPECT_FALSE(c1_done);
	EXPECT_FALSE(c2_done);
	g.open = true;
	t1.join();
	t2.join();
	EXPECT_TRUE(c1);
	EXPECT_FALSE(c2);
	EXPECT_TRUE(c2_saw_c1);
	EXPECT_EQ(g.runs.load(), 1);
	EXPECT_EQ((unsigned long)atomic_long_read(&g.work.data), WORK_STRUCT_NO_POOL);
}

TEST_F(Workqueue, CancelledWhileOnlyQueuedNeverRuns)
{
	// max active 1: the second item waits on the inactive list.
	struct workqueue *wq = alloc_workqueue("host_limit", 0, 1);
	ASSERT_NE(wq, nullptr);
	gate_item a, b;
	INIT_WORK(&a.work, gate_fn);
	INIT_WORK(&b.work, gate_fn);
	b.open = true;
	ASSERT_TRUE(queue_work_on(0, wq, &a.work));
	ASSERT_TRUE(eventually([&] { return a.running.load(); }));
	ASSERT_TRUE(queue_work_on(0, wq, &b.work));
	EXPECT_TRUE(workqueue_congested(0, wq));
	EXPECT_TRUE(cancel_work_sync(&b.work));
	EXPECT_FALSE(workqueue_congested(0, wq));
	a.open = true;
	flush_workqueue(wq);
	EXPECT_TRUE(a.done);
	EXPECT_FALSE(b.done);
	EXPECT_EQ(b.runs.load(), 0);
	destroy_workqueue(wq);
}

} // namespace
