/* Read-write semaphores: the sleeping reader-writer lock.  One count word
 * (writer bit, waiters and hand-off flags, readers in units of 0x100)
 * carries everything the fast paths need, so an uncontended reader or
 * writer is one atomic operation.  Writers spin on a running owner; waiters
 * sleep in arrival order, readers of the queue being woken together. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>
#include <vemar/atomic.h>
#include <vemar/osq_lock.h>

#define RWSEM_WRITER_LOCKED 0x1L
#define RWSEM_FLAG_WAITERS 0x2L
#define RWSEM_FLAG_HANDOFF 0x4L
#define RWSEM_FLAG_READFAIL (1L << 63)
#define RWSEM_READER_SHIFT 8
#define RWSEM_READER_BIAS (1L << RWSEM_READER_SHIFT)
#define RWSEM_READER_MASK (~(RWSEM_READER_BIAS - 1))
#define RWSEM_WRITER_MASK RWSEM_WRITER_LOCKED
#define RWSEM_LOCK_MASK (RWSEM_WRITER_MASK | RWSEM_READER_MASK)
#define RWSEM_READ_FAILED_MASK (RWSEM_WRITER_MASK | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF | RWSEM_FLAG_READFAIL)
static_assert((unsigned long)RWSEM_LOCK_MASK == 0xffffffffffffff01UL);
static_assert((unsigned long)RWSEM_READ_FAILED_MASK == 0x8000000000000007UL);

#define RWSEM_READER_OWNED 0x1UL
#define RWSEM_NONSPINNABLE 0x2UL
#define RWSEM_OWNER_FLAGS_MASK 0x3UL

struct rw_semaphore {
	atomic_long_t count;
	atomic_long_t owner;
	struct optimistic_spin_queue spin_queue;
	spinlock_t wait_lock;
	struct list_head wait_list;
};

#define __RWSEM_INITIALIZER(name)                                                                     \
	{ ATOMIC_LONG_INIT(0), ATOMIC_LONG_INIT(0), OSQ_LOCK_UNLOCKED, __SPIN_LOCK_UNLOCKED(name.wait_lock), \
	  { &(name).wait_list, &(name).wait_list } }
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

__BEGIN_DECLS
void __init_rwsem(struct rw_semaphore *sem, const char *name, void *key);
void down_read(struct rw_semaphore *sem);
int down_read_interruptible(struct rw_semaphore *sem);
int down_read_killable(struct rw_semaphore *sem);
int down_read_trylock(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
int down_write_killable(struct rw_semaphore *sem);
int down_write_trylock(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
void downgrade_write(struct rw_semaphore *sem);
__END_DECLS

#define init_rwsem(sem) __init_rwsem((sem), #sem, nullptr)

static inline bool rwsem_is_locked(struct rw_semaphore *sem)
{
	return atomic_long_read(&sem->count) != 0;
}
/* Whether someone waits for the lock (a long reader may let it go). */
static inline bool rwsem_is_contended(struct rw_semaphore *sem)
{
	return !list_empty(&sem->wait_list);
}
