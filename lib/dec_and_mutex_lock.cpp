/* The sleeping-lock form of refcount dec-and-lock: the lock is taken only
 * when the count is about to reach zero, and held on return when it did.
 * May sleep. */
#include <vemar/refcount.h>

/* The sleeping lock's entry points (kernel/locking). */
extern "C" void mutex_lock(struct mutex *lock);
extern "C" void mutex_unlock(struct mutex *lock);

extern "C" bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock)
{
	if (refcount_dec_not_one(r))
		return false;

	mutex_lock(lock);
	if (!refcount_dec_and_test(r)) {
		mutex_unlock(lock);
		return false;
	}
	return true;
}
