/* Sleeping locks before the scheduler: with one CPU running and no other
 * task to switch to, a mutex is an owner word taken by compare-and-swap,
 * and a holder can only be waited for by spinning.  The locking code's
 * mutexes replace these (weak). */
#include <vemar/mutex.h>
#include <asm/processor.h>

__weak void __mutex_init(struct mutex *lock, const char *)
{
	atomic_long_set(&lock->owner, 0);
	spin_lock_init(&lock->wait_lock);
	lock->wait_list.next = lock->wait_list.prev = &lock->wait_list;
}

__weak int mutex_trylock(struct mutex *lock)
{
	long expected = 0;
	return __atomic_compare_exchange_n(&lock->owner.counter, &expected, 1L, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

__weak void mutex_lock(struct mutex *lock)
{
	while (!mutex_trylock(lock))
		cpu_relax();
}

__weak void mutex_unlock(struct mutex *lock)
{
	__atomic_store_n(&lock->owner.counter, 0L, __ATOMIC_RELEASE);
}
