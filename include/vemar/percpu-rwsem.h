/* Per-CPU read-write semaphores: for locks read all the time and written
 * rarely (the CPU hot-plug lock).  While no writer is around a reader only
 * bumps its CPU's counter; a writer first moves every reader to the slow
 * path through rcu_sync, then takes writer_active and waits until the
 * counters of all CPUs sum to zero.  A reader may release on another CPU
 * than the one it took the lock on: only the sum counts. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/percpu.h>
#include <vemar/preempt.h>
#include <vemar/rcu_sync.h>
#include <vemar/rcuwait.h>
#include <vemar/wait.h>

struct percpu_rwsem {
	struct rcu_sync rss;
	unsigned int *reader_counts; /* per-CPU */
	struct rcuwait draining_writer;
	struct waitqueue_head waiters;
	atomic_t writer_active;
};
#define percpu_rw_semaphore percpu_rwsem

#define __RCU_SYNC_INITIALIZER(name) { SYNC_IDLE, 0, __WAIT_QUEUE_HEAD_INITIALIZER(name.gp_wait), {} }

/* A semaphore with its counters in the static per-CPU section. */
#define __DEFINE_PERCPU_RWSEM(name, is_static)                                                   \
	static DEFINE_PER_CPU(unsigned int, __percpu_rwsem_rc_##name);                            \
	is_static struct percpu_rwsem name = { __RCU_SYNC_INITIALIZER(name.rss),                 \
					       &__percpu_rwsem_rc_##name,                        \
					       __RCUWAIT_INITIALIZER(name.draining_writer),      \
					       __WAIT_QUEUE_HEAD_INITIALIZER(name.waiters),      \
					       ATOMIC_INIT(0) }
#define DEFINE_PERCPU_RWSEM(name) __DEFINE_PERCPU_RWSEM(name, )
#define DEFINE_STATIC_PERCPU_RWSEM(name) __DEFINE_PERCPU_RWSEM(name, static)

__BEGIN_DECLS
int __percpu_init_rwsem(struct percpu_rwsem *sem, const char *name, void *key);
void percpu_free_rwsem(struct percpu_rwsem *sem);
bool __percpu_down_read(struct percpu_rwsem *sem, bool try_only);
void percpu_down_write(struct percpu_rwsem *sem);
void percpu_up_write(struct percpu_rwsem *sem);
int percpu_rwsem_wake_function(struct wait_entry *entry, unsigned int mode, int flags, void *key);
__END_DECLS

#define percpu_init_rwsem(sem) __percpu_init_rwsem((sem), #sem, nullptr)

/* The idle test and the increment sit in one preemption-free stretch, an
 * RCU read-side section: a writer's rcu_sync_enter cannot return between
 * the two, so once it has, every reader goes through the slow path. */
static inline bool __percpu_down_read_fast(struct percpu_rwsem *sem)
{
	bool ok = false;
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		this_cpu_inc(*sem->reader_counts);
		ok = true;
	}
	preempt_enable();
	return ok;
}

static inline void percpu_down_read(struct percpu_rwsem *sem)
{
	might_sleep();
	if (!__percpu_down_read_fast(sem))
		__percpu_down_read(sem, false);
}

static inline bool percpu_down_read_trylock(struct percpu_rwsem *sem)
{
	return __percpu_down_read_fast(sem) || __percpu_down_read(sem, true);
}

static inline void percpu_up_read(struct percpu_rwsem *sem)
{
	preempt_disable();
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		this_cpu_dec(*sem->reader_counts);
	} else {
		/* Our accesses under the lock come before the writer's sum
		 * sees the decrement. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		this_cpu_dec(*sem->reader_counts);
		rcuwait_wake_up(&sem->draining_writer);
	}
	preempt_enable();
}

static inline bool percpu_is_write_locked(struct percpu_rwsem *sem)
{
	return atomic_read(&sem->writer_active);
}
