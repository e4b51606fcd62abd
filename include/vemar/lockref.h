/* A spinlock and a reference count in one 64-bit word.  Taking or dropping
 * a reference on a hot object (directory entries) is one relaxed
 * compare-and-swap of the whole word while the lock is free, never a lock
 * round trip; code holding the lock sees a count that only it changes,
 * because a fast update can only succeed while the lock half reads free.
 * A count of -128 marks the object dead. */
#pragma once

#include <vemar/types.h>
#include <vemar/spinlock.h>

struct lockref {
	union {
		u64 lock_count;
		struct {
			spinlock_t lock;
			int count;
		};
	};
} __aligned(8);
static_assert(sizeof(struct lockref) == 8);
static_assert(sizeof(spinlock_t) == 4, "the lock is the low half of the word");

#define LOCKREF_DEAD (-128)

__BEGIN_DECLS
void lockref_get(struct lockref *lockref);
int lockref_put_return(struct lockref *lockref);
int lockref_get_not_zero(struct lockref *lockref);
int lockref_put_not_zero(struct lockref *lockref);
int lockref_get_or_lock(struct lockref *lockref);
int lockref_put_or_lock(struct lockref *lockref);
void lockref_mark_dead(struct lockref *lockref);
int lockref_get_not_dead(struct lockref *lockref);
__END_DECLS

static inline bool __lockref_is_dead(const struct lockref *l)
{
	return ((int)l->count < 0);
}
