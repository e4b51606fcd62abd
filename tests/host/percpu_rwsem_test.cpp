// Per-CPU read-write semaphore: the reader fast path touches only the
// running CPU's counter, a writer moves readers to the slow path and
// proceeds once the counters sum to zero (a reader may release on another
// CPU), readers back off while a writer is active, and a writer's release
// grants queued waiters in order: the readers up to the first writer, or
// that writer alone.  Queued waiters are records of stand-in tasks that are
// running, so waking them changes nothing else.
// stand-ins: host_percpu_alloc
#include <gtest/gtest.h>
#include "host_support.h"
#include <vemar/percpu-rwsem.h>
#include <vemar/sched.h>
#include <vemar/smp.h>

namespace {

DEFINE_STATIC_PERCPU_RWSEM(static_sem);

unsigned int count_on(struct percpu_rwsem *sem, unsigned int cpu)
{
	return *per_cpu_ptr(sem->reader_counts, cpu);
}

unsigned int sum(struct percpu_rwsem *sem)
{
	unsigned int s = 0, cpu;
	for_each_possible_cpu(cpu)
		s += count_on(sem, cpu);
	return s;
}

class PercpuRwsemTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpus_online(4);
		host_set_cpu(0);
		ASSERT_EQ(percpu_init_rwsem(&sem), 0);
	}
	void TearDown() override { percpu_free_rwsem(&sem); }
	struct percpu_rwsem sem;
};

TEST_F(PercpuRwsemTest, ReadersTouchOnlyTheirCpuWhileIdle)
{
	const unsigned int me = 2;
	host_set_cpu(me);
	percpu_down_read(&sem);
	EXPECT_TRUE(percpu_down_read_trylock(&sem));
	EXPECT_EQ(count_on(&sem, me), 2u);
	EXPECT_EQ(sum(&sem), 2u);
	percpu_up_read(&sem);
	percpu_up_read(&sem);
	EXPECT_EQ(sum(&sem), 0u);
	EXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
}

TEST(PercpuRwsemStatic, StaticSemaphoreWorks)
{
	host_set_cpus_online(4);
	host_set_cpu(0);
	percpu_down_read(&static_sem);
	EXPECT_EQ(sum(&static_sem), 1u);
	percpu_up_read(&static_sem);
	percpu_down_write(&static_sem);
	EXPECT_TRUE(percpu_is_write_locked(&static_sem));
	percpu_up_write(&static_sem);
	EXPECT_FALSE(percpu_is_write_locked(&static_sem));
}

TEST_F(PercpuRwsemTest, WriterProceedsWhenCountsSumToZero)
{
	/* A reader that took the lock on CPU 0 and released it on CPU 1. */
	*per_cpu_ptr(sem.reader_counts, 0) = 1;
	*per_cpu_ptr(sem.reader_counts, 1) = (unsigned int)-1;
	percpu_down_write(&sem);
	EXPECT_EQ(atomic_read(&sem.writer_active), 1);
	EXPECT_FALSE(rcu_sync_is_idle(&sem.rss));
	EXPECT_EQ(sem.draining_writer.task, nullptr);

	/* Readers take the slow path and back off, leaving the sum as it was. */
	EXPECT_FALSE(percpu_down_read_trylock(&sem));
	EXPECT_EQ(sum(&sem), 0u);

	percpu_up_write(&sem);
	EXPECT_EQ(atomic_read(&sem.writer_active), 0);
	/* Still on the slow path until a grace period has passed, where a
	 * reader now succeeds. */
	EXPECT_TRUE(percpu_down_read_trylock(&sem));
	percpu_up_read(&sem);
	EXPECT_EQ(sum(&sem), 0u);
	synchronize_rcu();
	rcu_barrier();
	EXPECT_TRUE(rcu_sync_is_idle(&sem.rss));
}

struct queued {
	struct task_struct task;
	struct wait_entry entry;
};

void enqueue(struct percpu_rwsem *sem, queued *q, bool reader)
{
	q->task.usage = 1;
	q->task.__state = TASK_RUNNING;
	q->entry.flags = WAIT_FLAG_EXCLUSIVE | (reader ? WAIT_FLAG_CUSTOM : 0);
	q->entry.private_ = &q->task;
	q->entry.func = percpu_rwsem_wake_function;
	list_add_tail(&q->entry.entry, &sem->waiters.head);
}

TEST_F(PercpuRwsemTest, ReleaseGrantsReadersUpToTheFirstWriter)
{
	static queued r1, r2, w, r3;
	percpu_down_write(&sem);
	enqueue(&sem, &r1, true);
	enqueue(&sem, &r2, true);
	enqueue(&sem, &w, false);
	enqueue(&sem, &r3, true);

	percpu_up_write(&sem);
	/* Both readers granted and off the queue, holding their counts; the
	 * writer took writer_active and the walk stopped before the last
	 * reader. */
	EXPECT_EQ(r1.entry.private_, nullptr);
	EXPECT_EQ(r2.entry.private_, nullptr);
	EXPECT_EQ(w.entry.private_, nullptr);
	EXPECT_EQ(r3.entry.private_, &r3.task);
	EXPECT_TRUE(list_empty(&r1.entry.entry));
	EXPECT_TRUE(list_empty(&w.entry.entry));
	EXPECT_EQ(sem.waiters.head.next, &r3.entry.entry);
	EXPECT_EQ(atomic_read(&sem.writer_active), 1);
	EXPECT_EQ(sum(&sem), 2u);

	/* The granted writer leaves: the last reader is granted. */
	percpu_up_read(&sem);
	percpu_up_read(&sem);
	atomic_set(&sem.writer_active, 0);
	__wake_up(&sem.waiters, TASK_NORMAL, 1, &sem);
	EXPECT_EQ(r3.entry.private_, nullptr);
	EXPECT_TRUE(list_empty(&sem.waiters.head));
	percpu_up_read(&sem);
	EXPECT_EQ(sum(&sem), 0u);
	rcu_barrier();
}

TEST_F(PercpuRwsemTest, FailedReleaseGrantLeavesWaiterQueued)
{
	static queued w2;
	percpu_down_write(&sem);
	enqueue(&sem, &w2, false);
	/* The lock is still held: the walk stops at the writer, nothing is
	 * granted. */
	__wake_up(&sem.waiters, TASK_NORMAL, 1, &sem);
	EXPECT_EQ(w2.entry.private_, &w2.task);
	percpu_up_write(&sem);
	EXPECT_EQ(w2.entry.private_, nullptr);
	EXPECT_EQ(atomic_read(&sem.writer_active), 1);
	atomic_set(&sem.writer_active, 0);
	rcu_barrier();
}

} // namespace
