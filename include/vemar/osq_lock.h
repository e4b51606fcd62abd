/* The optimistic spin queue: lets one CPU at a time spin on the owner of a
 * mutex or rwsem while others wait their turn on their own CPU's node.  The
 * queue word is the CPU number + 1 of the last queued spinner, 0 if none. */
#pragma once

#include <vemar/types.h>

struct optimistic_spin_queue {
	u32 tail;
};
#define OSQ_UNLOCKED_VAL 0
#define OSQ_LOCK_UNLOCKED { OSQ_UNLOCKED_VAL }

__BEGIN_DECLS
/* True at the head of the queue (may spin); false when it gave up (must
 * neither spin nor call osq_unlock). */
bool osq_lock(struct optimistic_spin_queue *lock);
void osq_unlock(struct optimistic_spin_queue *lock);
__END_DECLS

static inline void osq_lock_init(struct optimistic_spin_queue *lock)
{
	lock->tail = OSQ_UNLOCKED_VAL;
}
static inline bool osq_is_locked(struct optimistic_spin_queue *lock)
{
	return __atomic_load_n(&lock->tail, __ATOMIC_RELAXED) != OSQ_UNLOCKED_VAL;
}
