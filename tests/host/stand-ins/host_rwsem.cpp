/* Host stand-in: reader-writer semaphores for tests of code that only
 * needs their exclusion, without the scheduler behind the sleeping slow
 * paths.  Readers and writers spin on the count (readers, or -1 while a
 * writer holds it). */
#include <thread>
#include <vemar/rwsem.h>

extern "C" {

void __init_rwsem(struct rw_semaphore *sem, const char *, void *)
{
	atomic_long_set(&sem->count, 0);
}

void down_read(struct rw_semaphore *sem)
{
	for (;;) {
		long c = atomic_long_read(&sem->count);
		if (c >= 0 && atomic_long_try_cmpxchg(&sem->count, &c, c + 1))
			return;
		std::this_thread::yield();
	}
}

void up_read(struct rw_semaphore *sem)
{
	atomic_long_dec(&sem->count);
}

void down_write(struct rw_semaphore *sem)
{
	for (;;) {
		long c = 0;
		if (atomic_long_try_cmpxchg(&sem->count, &c, -1))
			return;
		std::this_thread::yield();
	}
}

void up_write(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->count, 0);
}

} // extern "C"
