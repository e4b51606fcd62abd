/* Mutexes while the boot task is the only task: nobody can wait, so a
 * mutex is an owner word taken and released by that one task.  Finding it
 * taken means the task re-enters its own critical section, a bug that would
 * deadlock with real mutexes; it is reported and the caller goes on.  The
 * sleeping implementation of the locking code replaces these weak ones. */
#include <vemar/mutex.h>
#include <vemar/bug.h>
#include <vemar/list.h>

__weak void __mutex_init(struct mutex *lock, const char *name)
{
	atomic_long_set(&lock->owner, 0);
	spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
}

__weak int mutex_trylock(struct mutex *lock)
{
	return atomic_long_cmpxchg(&lock->owner, 0, 1) == 0;
}

__weak void mutex_lock(struct mutex *lock)
{
	WARN_ON_ONCE(!mutex_trylock(lock));
}

__weak void mutex_unlock(struct mutex *lock)
{
	atomic_long_set(&lock->owner, 0);
}
