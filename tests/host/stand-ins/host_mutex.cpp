/* Host stand-in: mutexes for code that locks from several host threads,
 * which the real mutex cannot put to sleep.  The owner word holds a
 * per-thread token; waiters yield until it is free. */
#include <sched.h>
#include <vemar/mutex.h>

namespace {
thread_local char owner_token;
} // namespace

extern "C" {

__attribute__((weak)) void __mutex_init(struct mutex *lock, const char *, void *)
{
	atomic_long_set(&lock->owner, 0);
	spin_lock_init(&lock->wait_lock);
	lock->wait_list.next = lock->wait_list.prev = &lock->wait_list;
}

__attribute__((weak)) int mutex_trylock(struct mutex *lock)
{
	long expected = 0;
	return __atomic_compare_exchange_n(&lock->owner.counter, &expected, (long)&owner_token, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

__attribute__((weak)) void mutex_lock(struct mutex *lock)
{
	while (!mutex_trylock(lock))
		sched_yield();
}

__attribute__((weak)) void mutex_unlock(struct mutex *lock)
{
	__atomic_store_n(&lock->owner.counter, 0L, __ATOMIC_RELEASE);
}

} // extern "C"
