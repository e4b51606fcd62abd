/* Slow paths of the queued reader-writer lock (vemar/rwlock.h).  Task-
 * context contenders pass through wait_lock in arrival order; a waiting
 * writer sets its bit so new task-context readers queue behind it. */
#include <vemar/rwlock.h>
#include <vemar/qspinlock.h>
#include <vemar/preempt.h>

namespace {
constexpr unsigned long IRQ_CONTEXT_MASK = SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK;
static_assert(IRQ_CONTEXT_MASK == 0xffff00UL);
} // namespace

void queued_read_lock_slowpath(struct rwlock *lock)
{
	/* In interrupt context, overtake a waiting writer but never a
	 * holding one: keep the bias and wait for the writer byte. */
	if (unlikely(preempt_count() & IRQ_CONTEXT_MASK)) {
		smp_cond_load_acquire_fn(&lock->counts, [](u32 v) { return !(v & _QW_LOCKED); });
		return;
	}
	__atomic_fetch_sub(&lock->counts, _QR_BIAS, __ATOMIC_RELAXED);

	spin_lock(&lock->wait_lock);
	__atomic_fetch_add(&lock->counts, _QR_BIAS, __ATOMIC_RELAXED);
	smp_cond_load_acquire_fn(&lock->counts, [](u32 v) { return !(v & _QW_LOCKED); });
	spin_unlock(&lock->wait_lock);
}

void queued_write_lock_slowpath(struct rwlock *lock)
{
	spin_lock(&lock->wait_lock);

	u32 cnts = 0;
	if (__atomic_load_n(&lock->counts, __ATOMIC_RELAXED) == 0 &&
	    __atomic_compare_exchange_n(&lock->counts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED))
		goto unlock;

	__atomic_fetch_or(&lock->counts, _QW_WAITING, __ATOMIC_RELAXED);
	for (;;) {
		cnts = smp_cond_load_relaxed_fn(&lock->counts, [](u32 v) { return v == _QW_WAITING; });
		if (__atomic_compare_exchange_n(&lock->counts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			break;
	}
unlock:
	spin_unlock(&lock->wait_lock);
}

int _raw_read_trylock(struct rwlock *lock)
{
	u32 cnts = __atomic_load_n(&lock->counts, __ATOMIC_RELAXED);
	if (cnts & _QW_WMASK)
		return 0;
	cnts = __atomic_add_fetch(&lock->counts, _QR_BIAS, __ATOMIC_ACQUIRE);
	if (likely(!(cnts & _QW_WMASK)))
		return 1;
	__atomic_fetch_sub(&lock->counts, _QR_BIAS, __ATOMIC_RELAXED);
	return 0;
}

int _raw_write_trylock(struct rwlock *lock)
{
	u32 cnts = __atomic_load_n(&lock->counts, __ATOMIC_RELAXED);
	if (unlikely(cnts))
		return 0;
	return __atomic_compare_exchange_n(&lock->counts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}
