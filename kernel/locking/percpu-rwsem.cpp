/* Per-CPU read-write semaphores: the slow paths.  Readers that find the
 * rcu_sync record busy, and writers, meet on the waiters queue; a writer
 * holds writer_active from the moment it wins the queue until it releases,
 * and drains the readers by summing their per-CPU counters.  The reader's
 * full barrier after its increment pairs with the writer's after it sets
 * writer_active (one of the two sees the other), and the reader's barrier
 * before its decrement with the writer's after the sum reads zero. */
#include <vemar/percpu-rwsem.h>
#include <vemar/rcuwait.h>
#include <vemar/cpumask.h>
#include <vemar/rcupdate.h>
#include <vemar/sched.h>
#include <vemar/wait.h>

extern "C" int rcuwait_wake_up(struct rcuwait *w)
{
	int woken = 0;
	/* Pairs with the waiter's barrier between recording itself and
	 * testing its condition. */
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rcu_read_lock();
	struct task_struct *task = __atomic_load_n(&w->task, __ATOMIC_ACQUIRE);
	if (task)
		woken = wake_up_process(task);
	rcu_read_unlock();
	return woken;
}

namespace {

bool reader_trylock(struct percpu_rwsem *sem)
{
	this_cpu_inc(*sem->reader_counts);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (likely(!atomic_read_acquire(&sem->writer_active)))
		return true;
	/* A writer is in: take the count back and let it see the sum fall. */
	this_cpu_dec(*sem->reader_counts);
	rcuwait_wake_up(&sem->draining_writer);
	return false;
}

bool writer_trylock(struct percpu_rwsem *sem)
{
	if (atomic_read(&sem->writer_active))
		return false;
	return atomic_xchg(&sem->writer_active, 1) == 0;
}

bool rwsem_trylock(struct percpu_rwsem *sem, bool reader)
{
	return reader ? reader_trylock(sem) : writer_trylock(sem);
}

} // namespace

/* Takes the lock for a queued waiter when a writer leaves: the readers
 * up to the first writer, or that writer alone. */
extern "C" int percpu_rwsem_wake_function(struct wait_entry *entry, unsigned int, int, void *key)
{
	auto *sem = static_cast<struct percpu_rwsem *>(key);
	bool reader = entry->flags & WAIT_FLAG_CUSTOM;
	if (!rwsem_trylock(sem, reader))
		return 1;
	auto *p = get_task_struct(static_cast<struct task_struct *>(entry->private_));
	list_del_init(&entry->entry);
	__atomic_store_n(&entry->private_, nullptr, __ATOMIC_RELEASE);
	wake_up_process(p);
	put_task_struct(p);
	return !reader;
}

namespace {

void percpu_rwsem_wait(struct percpu_rwsem *sem, bool reader)
{
	struct wait_entry wq_entry;
	wq_entry.flags = 0;
	wq_entry.private_ = current;
	wq_entry.func = percpu_rwsem_wake_function;
	INIT_LIST_HEAD(&wq_entry.entry);

	spin_lock_irq(&sem->waiters.lock);
	bool wait = !rwsem_trylock(sem, reader);
	if (wait) {
		wq_entry.flags |= WAIT_FLAG_EXCLUSIVE | (reader ? WAIT_FLAG_CUSTOM : 0);
		list_add_tail(&wq_entry.entry, &sem->waiters.head);
	}
	spin_unlock_irq(&sem->waiters.lock);

	while (wait) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&wq_entry.private_, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

unsigned int readers_sum(struct percpu_rwsem *sem)
{
	unsigned int sum = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		sum += __atomic_load_n(per_cpu_ptr(sem->reader_counts, cpu), __ATOMIC_RELAXED);
	return sum;
}

} // namespace

extern "C" {

int __percpu_init_rwsem(struct percpu_rwsem *sem, const char *, void *)
{
	sem->reader_counts = alloc_percpu(unsigned int);
	if (unlikely(!sem->reader_counts))
		return -12;
	rcu_sync_init(&sem->rss);
	rcuwait_init(&sem->draining_writer);
	init_waitqueue_head(&sem->waiters);
	atomic_set(&sem->writer_active, 0);
	return 0;
}

void percpu_free_rwsem(struct percpu_rwsem *sem)
{
	if (!sem->reader_counts)
		return;
	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->reader_counts);
	sem->reader_counts = nullptr;
}

bool __percpu_down_read(struct percpu_rwsem *sem, bool try_only)
{
	if (reader_trylock(sem))
		return true;
	if (try_only)
		return false;
	might_sleep();
	percpu_rwsem_wait(sem, true);
	return true;
}

void percpu_down_write(struct percpu_rwsem *sem)
{
	might_sleep();
	/* From here on every reader takes the slow path. */
	rcu_sync_enter(&sem->rss);
	if (!writer_trylock(sem))
		percpu_rwsem_wait(sem, false);
	/* writer_active is ours: new readers back off; wait for the ones in. */
	rcuwait_wait_event(&sem->draining_writer, !readers_sum(sem), TASK_UNINTERRUPTIBLE);
}

void percpu_up_write(struct percpu_rwsem *sem)
{
	atomic_set_release(&sem->writer_active, 0);
	__wake_up(&sem->waiters, TASK_NORMAL, 1, sem);
	/* Readers return to the fast path one grace period from now. */
	rcu_sync_exit(&sem->rss);
}

} // extern "C"
