/* Host stand-in: wait queues for library code under test.  Each thread is a
 * task with a wake-up flag; a wake-up between prepare_to_wait and schedule
 * is not lost because schedule returns at once when the flag is already
 * set.  For library code that sleeps from several host threads, which the
 * real scheduler cannot switch between. */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vemar/lib_wait.h>

namespace {

struct host_task {
	std::mutex m;
	std::condition_variable cv;
	bool woken = false;
};
thread_local host_task self;

int autoremove_wake(struct wait_queue_entry *e, unsigned int, int, void *)
{
	host_task *t = (host_task *)e->private_;
	list_del_init(&e->entry);
	{
		std::lock_guard<std::mutex> g(t->m);
		t->woken = true;
	}
	t->cv.notify_one();
	return 1;
}

} // namespace

extern "C" {

__attribute__((weak)) void init_waitqueue_head(struct wait_queue_head *q)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->head);
}

__attribute__((weak)) void init_wait_entry(struct wait_queue_entry *e, int flags)
{
	e->flags = (unsigned int)flags;
	e->private_ = &self;
	e->func = autoremove_wake;
	INIT_LIST_HEAD(&e->entry);
}

__attribute__((weak)) void add_wait_queue(struct wait_queue_head *q, struct wait_queue_entry *e)
{
	scoped_spinlock_irqsave g(&q->lock);
	e->flags &= ~WQ_FLAG_EXCLUSIVE;
	list_add(&e->entry, &q->head);
}

__attribute__((weak)) void remove_wait_queue(struct wait_queue_head *q, struct wait_queue_entry *e)
{
	scoped_spinlock_irqsave g(&q->lock);
	list_del_init(&e->entry);
}

static void arm(struct wait_queue_entry *e)
{
	host_task *t = (host_task *)e->private_;
	std::lock_guard<std::mutex> g(t->m);
	t->woken = false;
}

__attribute__((weak)) void prepare_to_wait(struct wait_queue_head *q, struct wait_queue_entry *e, int)
{
	scoped_spinlock_irqsave g(&q->lock);
	e->flags &= ~WQ_FLAG_EXCLUSIVE;
	if (list_empty(&e->entry))
		list_add(&e->entry, &q->head);
	arm(e);
}

__attribute__((weak)) bool prepare_to_wait_exclusive(struct wait_queue_head *q, struct wait_queue_entry *e, int)
{
	scoped_spinlock_irqsave g(&q->lock);
	bool was_empty = list_empty(&q->head);
	e->flags |= WQ_FLAG_EXCLUSIVE;
	if (list_empty(&e->entry))
		list_add_tail(&e->entry, &q->head);
	arm(e);
	return was_empty;
}

__attribute__((weak)) long prepare_to_wait_event(struct wait_queue_head *q, struct wait_queue_entry *e, int)
{
	scoped_spinlock_irqsave g(&q->lock);
	if (list_empty(&e->entry)) {
		if (e->flags & WQ_FLAG_EXCLUSIVE)
			list_add_tail(&e->entry, &q->head);
		else
			list_add(&e->entry, &q->head);
	}
	arm(e);
	return 0;
}

__attribute__((weak)) void finish_wait(struct wait_queue_head *q, struct wait_queue_entry *e)
{
	if (!list_empty_careful(&e->entry)) {
		scoped_spinlock_irqsave g(&q->lock);
		list_del_init(&e->entry);
	}
}

__attribute__((weak)) int __wake_up(struct wait_queue_head *q, unsigned int mode, int nr, void *key)
{
	scoped_spinlock_irqsave g(&q->lock);
	struct list_head *pos, *n;
	for (pos = q->head.next, n = pos->next; pos != &q->head; pos = n, n = pos->next) {
		struct wait_queue_entry *e = list_entry(pos, struct wait_queue_entry, entry);
		unsigned int flags = e->flags;
		int ret = e->func(e, mode, 0, key);
		if (ret && (flags & WQ_FLAG_EXCLUSIVE) && nr > 0 && --nr == 0)
			break;
	}
	return 0;
}

__attribute__((weak)) int __cond_resched(void)
{
	return 0;
}

__attribute__((weak)) void schedule(void)
{
	std::unique_lock<std::mutex> g(self.m);
	/* Bounded, so a test with a lost wake-up fails on its own checks
	 * instead of hanging the suite. */
	self.cv.wait_for(g, std::chrono::seconds(10), [] { return self.woken; });
}

} // extern "C"
