/* Decrements that take a lock only when they are about to reach zero, so
 * that lookups under the same lock (taking references with
 * increment-unless-zero) can never find an object whose count has reached
 * zero but which is not yet unlinked. */
#include <vemar/refcount.h>

extern "C" bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock)
{
	if (refcount_dec_not_one(r))
		return false;

	spin_lock(lock);
	if (!refcount_dec_and_test(r)) {
		spin_unlock(lock);
		return false;
	}
	return true;
}

extern "C" bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
{
	if (refcount_dec_not_one(r))
		return false;

	spin_lock_irqsave(lock, *flags);
	if (!refcount_dec_and_test(r)) {
		spin_unlock_irqrestore(lock, *flags);
		return false;
	}
	return true;
}

extern "C" int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	int val = atomic_read(atomic);

	/* Fast path: not the last reference, no lock. */
	while (val != 1) {
		if (atomic_try_cmpxchg(atomic, &val, (int)((unsigned int)val - 1)))
			return 0;
	}

	spin_lock(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock(lock);
	return 0;
}

extern "C" int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
{
	int val = atomic_read(atomic);

	while (val != 1) {
		if (atomic_try_cmpxchg(atomic, &val, (int)((unsigned int)val - 1)))
			return 0;
	}

	spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock_irqrestore(lock, *flags);
	return 0;
}
