/* Lock-and-count words.  Each operation first tries to change the count
 * with a compare-and-swap of the whole word, which succeeds only while the
 * lock half reads free; when the lock is seen held, or after 100 failed
 * swaps under contention, it takes the lock like any spinlock and does the
 * same change under it.  The fast path is relaxed: callers get ordering
 * from the lock or from RCU. */
#include <vemar/lockref.h>
#include <vemar/bug.h>
#include <asm/processor.h>

namespace {

constexpr int lockref_retries = 100;

/* The lock word here is the ticket lock, whose free state is "owner equals
 * next ticket" rather than zero: ask the lock itself. */
inline bool lock_half_free(struct lockref old)
{
	return !arch_spin_is_locked(&old.lock.raw_lock);
}

inline bool try_swap(struct lockref *lockref, struct lockref *old, struct lockref new_val)
{
	return __atomic_compare_exchange_n(&lockref->lock_count, &old->lock_count, new_val.lock_count, false,
					   __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

enum class fast : u8 { done, refused, slow };

/* Runs the fast path with change(count) -> new count, or false when the
 * precondition fails; *result gets the new count on success. */
template <typename Change>
fast lockref_fast(struct lockref *lockref, Change change, int *result)
{
	struct lockref old;
	int retry = lockref_retries;

	old.lock_count = READ_ONCE(lockref->lock_count);
	while (lock_half_free(old)) {
		struct lockref new_val = old;
		if (!change(old.count, &new_val.count))
			return fast::refused;
		if (try_swap(lockref, &old, new_val)) {
			if (result)
				*result = new_val.count;
			return fast::done;
		}
		if (!--retry)
			break;
		cpu_relax();
	}
	return fast::slow;
}

} // namespace

extern "C" void lockref_get(struct lockref *lockref)
{
	auto inc = [](int c, int *n) { *n = c + 1; return true; };
	if (lockref_fast(lockref, inc, nullptr) == fast::done)
		return;

	spin_lock(&lockref->lock);
	lockref->count++;
	spin_unlock(&lockref->lock);
}

extern "C" int lockref_get_not_zero(struct lockref *lockref)
{
	auto inc = [](int c, int *n) { if (c <= 0) return false; *n = c + 1; return true; };
	switch (lockref_fast(lockref, inc, nullptr)) {
	case fast::done:
		return 1;
	case fast::refused:
		return 0;
	case fast::slow:
		break;
	}

	int retval = 0;
	spin_lock(&lockref->lock);
	if (lockref->count > 0) {
		lockref->count++;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}

extern "C" int lockref_put_not_zero(struct lockref *lockref)
{
	auto dec = [](int c, int *n) { if (c <= 1) return false; *n = c - 1; return true; };
	switch (lockref_fast(lockref, dec, nullptr)) {
	case fast::done:
		return 1;
	case fast::refused:
		return 0;
	case fast::slow:
		break;
	}

	int retval = 0;
	spin_lock(&lockref->lock);
	if (lockref->count > 1) {
		lockref->count--;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}

/* On failure the lock is held and the count unchanged. */
extern "C" int lockref_get_or_lock(struct lockref *lockref)
{
	auto inc = [](int c, int *n) { if (c <= 0) return false; *n = c + 1; return true; };
	if (lockref_fast(lockref, inc, nullptr) == fast::done)
		return 1;

	spin_lock(&lockref->lock);
	if (lockref->count <= 0)
		return 0;
	lockref->count++;
	spin_unlock(&lockref->lock);
	return 1;
}

extern "C" int lockref_put_or_lock(struct lockref *lockref)
{
	auto dec = [](int c, int *n) { if (c <= 1) return false; *n = c - 1; return true; };
	if (lockref_fast(lockref, dec, nullptr) == fast::done)
		return 1;

	spin_lock(&lockref->lock);
	if (lockref->count <= 1)
		return 0;
	lockref->count--;
	spin_unlock(&lockref->lock);
	return 1;
}

/* Fast path only: never takes the lock. */
extern "C" int lockref_put_return(struct lockref *lockref)
{
	auto dec = [](int c, int *n) { if (c <= 0) return false; *n = c - 1; return true; };
	int result;
	if (lockref_fast(lockref, dec, &result) == fast::done)
		return result;
	return -1;
}

extern "C" void lockref_mark_dead(struct lockref *lockref)
{
	BUG_ON(!spin_is_locked(&lockref->lock));
	lockref->count = LOCKREF_DEAD;
}

extern "C" int lockref_get_not_dead(struct lockref *lockref)
{
	auto inc = [](int c, int *n) { if (c < 0) return false; *n = c + 1; return true; };
	switch (lockref_fast(lockref, inc, nullptr)) {
	case fast::done:
		return 1;
	case fast::refused:
		return 0;
	case fast::slow:
		break;
	}

	int retval = 0;
	spin_lock(&lockref->lock);
	if (lockref->count >= 0) {
		lockref->count++;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}
