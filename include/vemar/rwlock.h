/* The queued reader-writer spinlock: a count word (writer byte, a
 * writer-waiting bit, readers in units of 0x200) and a spinlock that queues
 * contenders in arrival order.  Readers in interrupt context never queue, so
 * an interrupt handler may read-lock what the interrupted task holds for
 * reading.  Fast paths in line; slow paths in kernel/locking/qrwlock.cpp. */
#pragma once

#include <vemar/types.h>
#include <vemar/spinlock.h>

#define _QW_LOCKED 0xffU
#define _QW_WAITING 0x100U
#define _QW_WMASK 0x1ffU
#define _QR_BIAS 0x200U

typedef struct rwlock {
	u32 counts;
	spinlock_t wait_lock;
} rwlock_t;

#define __RW_LOCK_UNLOCKED(name) { 0, __SPIN_LOCK_UNLOCKED(name.wait_lock) }
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)

__BEGIN_DECLS
void queued_read_lock_slowpath(struct rwlock *lock);
void queued_write_lock_slowpath(struct rwlock *lock);
int _raw_read_trylock(struct rwlock *lock);
int _raw_write_trylock(struct rwlock *lock);
__END_DECLS

static inline void rwlock_init(rwlock_t *lock)
{
	lock->counts = 0;
	spin_lock_init(&lock->wait_lock);
}

static __always_inline void read_lock(rwlock_t *lock)
{
	u32 cnts = __atomic_add_fetch(&lock->counts, _QR_BIAS, __ATOMIC_ACQUIRE);
	if (likely(!(cnts & _QW_WMASK)))
		return;
	queued_read_lock_slowpath(lock);
}

static __always_inline void read_unlock(rwlock_t *lock)
{
	__atomic_fetch_sub(&lock->counts, _QR_BIAS, __ATOMIC_RELEASE);
}

static __always_inline void write_lock(rwlock_t *lock)
{
	u32 cnts = 0;
	if (likely(__atomic_compare_exchange_n(&lock->counts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
					       __ATOMIC_RELAXED)))
		return;
	queued_write_lock_slowpath(lock);
}

static __always_inline void write_unlock(rwlock_t *lock)
{
	__atomic_store_n((u8 *)&lock->counts, (u8)0, __ATOMIC_RELEASE);
}

#define read_trylock(lock) _raw_read_trylock(lock)
#define write_trylock(lock) _raw_write_trylock(lock)

static inline void read_lock_irq(rwlock_t *lock) { local_irq_disable(); read_lock(lock); }
static inline void read_unlock_irq(rwlock_t *lock) { read_unlock(lock); local_irq_enable(); }
static inline void write_lock_irq(rwlock_t *lock) { local_irq_disable(); write_lock(lock); }
static inline void write_unlock_irq(rwlock_t *lock) { write_unlock(lock); local_irq_enable(); }
#define read_lock_irqsave(lock, flags) do { (flags) = local_irq_save(); read_lock(lock); } while (0)
#define write_lock_irqsave(lock, flags) do { (flags) = local_irq_save(); write_lock(lock); } while (0)
static inline void read_unlock_irqrestore(rwlock_t *lock, unsigned long flags) { read_unlock(lock); local_irq_restore(flags); }
static inline void write_unlock_irqrestore(rwlock_t *lock, unsigned long flags) { write_unlock(lock); local_irq_restore(flags); }
