/* The queued spinlock's slow path.  The fast paths are in line
 * (vemar/qspinlock.h); a contender arrives here with the value its
 * compare-and-swap found.  The first contender waits on the pending bit in
 * the word itself; later ones queue on this CPU's node and spin on it, the
 * queue head alone watching the lock word. */
#include <vemar/qspinlock.h>
#include <vemar/percpu.h>
#include <vemar/atomic.h>

namespace {

/* One node per context that can spin on one CPU at once: task, software
 * interrupt, hardware interrupt, NMI.  count (node 0 only) is how many are
 * in use. */
struct qnode {
	struct qnode *next;
	int locked;
	int count;
} __aligned(64);

DEFINE_PER_CPU(struct qnode[_Q_MAX_NODES], qnodes);

inline u32 encode_tail(unsigned int cpu, int idx)
{
	return ((cpu + 1) << _Q_TAIL_CPU_OFFSET) | ((u32)idx << _Q_TAIL_IDX_OFFSET);
}

inline struct qnode *decode_tail(u32 tail)
{
	unsigned int cpu = (tail >> _Q_TAIL_CPU_OFFSET) - 1;
	int idx = (int)((tail & _Q_TAIL_IDX_MASK) >> _Q_TAIL_IDX_OFFSET);
	return &per_cpu_ptr(&qnodes[0], cpu)[idx];
}

/* The upper halfword is exchanged as a unit: a new tail replaces the old
 * one without disturbing the locked and pending bytes. */
inline u32 xchg_tail(struct qspinlock *lock, u32 tail)
{
	u16 old = __atomic_exchange_n(qspinlock_tail(lock), (u16)(tail >> 16), __ATOMIC_RELAXED);
	return (u32)old << 16;
}

} // namespace

void queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct qnode *node, *next = nullptr;
	u32 old, tail;
	int idx;

	/* A hand-over from the pending contender to the locked state is
	 * under way: give it one wait to finish. */
	if (val == _Q_PENDING_VAL) {
		val = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
		if (val == _Q_PENDING_VAL) {
			__cmpwait_relaxed((volatile u32 *)&lock->val, val);
			val = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
		}
	}
	if (val & ~_Q_LOCKED_MASK)
		goto queue;

	val = __atomic_fetch_or(&lock->val, _Q_PENDING_VAL, __ATOMIC_ACQUIRE);
	if (val & ~_Q_LOCKED_MASK) {
		/* Someone was first; undo our pending bit if we set it. */
		if (!(val & _Q_PENDING_MASK))
			__atomic_store_n(qspinlock_pending_byte(lock), (u8)0, __ATOMIC_RELAXED);
		goto queue;
	}
	if (val & _Q_LOCKED_MASK)
		smp_cond_load_acquire_fn(qspinlock_locked_byte(lock), [](u8 v) { return v == 0; });
	/* Pending cleared and locked set in one store. */
	__atomic_store_n(qspinlock_locked_pending(lock), (u16)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
	return;

queue:
	node = this_cpu_ptr(&qnodes[0]);
	idx = node->count++;
	tail = encode_tail(smp_processor_id(), idx);

	/* A fifth nesting level on this CPU: no node left, spin on the word. */
	if (unlikely(idx >= _Q_MAX_NODES)) {
		while (!queued_spin_trylock(lock))
			cpu_relax();
		goto release;
	}

	node += idx;
	barrier();
	node->locked = 0;
	node->next = nullptr;

	if (queued_spin_trylock(lock))
		goto release;

	/* The node is initialised before it can be found through the tail. */
	smp_wmb();
	old = xchg_tail(lock, tail);
	if (old & _Q_TAIL_MASK) {
		struct qnode *prev = decode_tail(old);
		WRITE_ONCE(prev->next, node);
		smp_cond_load_acquire_fn(&node->locked, [](int v) { return v != 0; });
		next = READ_ONCE(node->next);
		if (next)
			prefetchw(next);
	}

	/* Head of the queue: wait for the owner and any pending contender. */
	val = smp_cond_load_acquire_fn(&lock->val, [](u32 v) { return !(v & _Q_LOCKED_PENDING_MASK); });

	if ((val & _Q_TAIL_MASK) == tail) {
		/* Nobody queued behind: take the lock and empty the queue at
		 * once.  A pending bit set meanwhile makes this fail. */
		if (__atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_RELAXED,
						__ATOMIC_RELAXED))
			goto release;
	}

	__atomic_store_n(qspinlock_locked_byte(lock), (u8)_Q_LOCKED_VAL, __ATOMIC_RELAXED);
	if (!next)
		next = smp_cond_load_relaxed_fn(&node->next, [](struct qnode *v) { return v != nullptr; });
	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);

release:
	this_cpu_ptr(&qnodes[0])->count--;
}
