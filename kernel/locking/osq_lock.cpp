/* The optimistic spin queue.  Each CPU has one node, so a CPU spins in at
 * most one queue at a time; a spinner whose task must reschedule unqueues
 * itself and leaves the queue consistent for the others. */
#include <vemar/osq_lock.h>
#include <vemar/percpu.h>
#include <vemar/preempt.h>
#include <vemar/atomic.h>
#include <vemar/qspinlock.h>

namespace {

struct optimistic_spin_node {
	struct optimistic_spin_node *next, *prev;
	int locked;
	int cpu; /* CPU number + 1 */
} __aligned(64);

DEFINE_PER_CPU(struct optimistic_spin_node, osq_node);

inline int encode_cpu(unsigned int cpu_nr) { return (int)cpu_nr + 1; }
inline struct optimistic_spin_node *decode_cpu(int encoded)
{
	return per_cpu_ptr(&osq_node, (unsigned)(encoded - 1));
}

struct optimistic_spin_node *osq_wait_next(struct optimistic_spin_queue *lock, struct optimistic_spin_node *node,
					   struct optimistic_spin_node *prev)
{
	int curr = encode_cpu(smp_processor_id());
	int old = prev ? prev->cpu : OSQ_UNLOCKED_VAL;
	for (;;) {
		u32 expected = (u32)curr;
		if (__atomic_load_n(&lock->tail, __ATOMIC_RELAXED) == (u32)curr &&
		    __atomic_compare_exchange_n(&lock->tail, &expected, (u32)old, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return nullptr;
		if (__atomic_load_n(&node->next, __ATOMIC_RELAXED)) {
			struct optimistic_spin_node *next = __atomic_exchange_n(&node->next, nullptr, __ATOMIC_SEQ_CST);
			if (next)
				return next;
		}
		cpu_relax();
	}
}

} // namespace

bool osq_lock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node = this_cpu_ptr(&osq_node);
	struct optimistic_spin_node *prev, *next;
	int curr = encode_cpu(smp_processor_id());

	node->locked = 0;
	node->next = nullptr;
	node->cpu = curr;

	int old = (int)__atomic_exchange_n(&lock->tail, (u32)curr, __ATOMIC_SEQ_CST);
	if (old == OSQ_UNLOCKED_VAL)
		return true;

	prev = decode_cpu(old);
	node->prev = prev;
	smp_wmb();
	WRITE_ONCE(prev->next, node);

	/* Spin on our own node until it is our turn or we must reschedule. */
	for (;;) {
		if (__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			return true;
		if (need_resched())
			break;
		cpu_relax();
	}

	/* Step A: unlink from prev, unless it is handing us the lock. */
	for (;;) {
		struct optimistic_spin_node *expected = node;
		if (__atomic_load_n(&prev->next, __ATOMIC_RELAXED) == node &&
		    __atomic_compare_exchange_n(&prev->next, &expected, nullptr, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			break;
		if (smp_load_acquire(&node->locked))
			return true;
		cpu_relax();
		prev = READ_ONCE(node->prev);
	}

	/* Step B: find a successor, or become the tail again at prev. */
	next = osq_wait_next(lock, node, prev);
	if (!next)
		return false;

	/* Step C: link prev and next around us. */
	WRITE_ONCE(next->prev, prev);
	WRITE_ONCE(prev->next, next);
	return false;
}

void osq_unlock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node, *next;
	int curr = encode_cpu(smp_processor_id());
	u32 expected = (u32)curr;
	if (likely(__atomic_compare_exchange_n(&lock->tail, &expected, (u32)OSQ_UNLOCKED_VAL, false,
					       __ATOMIC_RELEASE, __ATOMIC_RELAXED)))
		return;
	node = this_cpu_ptr(&osq_node);
	next = __atomic_exchange_n(&node->next, nullptr, __ATOMIC_SEQ_CST);
	if (next) {
		WRITE_ONCE(next->locked, 1);
		return;
	}
	next = osq_wait_next(lock, node, nullptr);
	if (next)
		WRITE_ONCE(next->locked, 1);
}
