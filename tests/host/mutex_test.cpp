// Mutex owner word: the try-own rules for each owner state (free, owned,
// owned with a hand-off demanded, handed over to us or to another task),
// the unlock slow path's hand-over to the first waiter, and flag clearing
// when the last waiter leaves.  The waiters are records of stand-in tasks
// that are running, so waking them changes nothing else.
#include <gtest/gtest.h>
#include <vemar/mutex.h>
#include <vemar/sched.h>
#include "../../kernel/sched/sched.h"

namespace {

alignas(64) struct task_struct other_a, other_b;

unsigned long owner(struct mutex *m)
{
	return (unsigned long)atomic_long_read(&m->owner);
}

void set_owner(struct mutex *m, unsigned long v)
{
	atomic_long_set(&m->owner, (long)v);
}

struct task_struct *me()
{
	return current;
}

TEST(mutex, FastPathsOwnerWord)
{
	DEFINE_MUTEX(m);
	EXPECT_FALSE(mutex_is_locked(&m));
	mutex_lock(&m);
	EXPECT_EQ(owner(&m), (unsigned long)me());
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_EQ(mutex_trylock(&m), 0);
	mutex_unlock(&m);
	EXPECT_EQ(owner(&m), 0UL);
	EXPECT_EQ(mutex_trylock(&m), 1);
	mutex_unlock(&m);
}

TEST(mutex, TrylockRulesPerOwnerState)
{
	const unsigned long a = (unsigned long)&other_a;
	const unsigned long cur = (unsigned long)me();
	const struct {
		unsigned long start;
		int result;
		unsigned long after;
	} rows[] = {
		{ 0, 1, cur },
		// Free but with waiters: taken, the flag stays.
		{ MUTEX_WAITERS, 1, cur | MUTEX_WAITERS },
		{ a, 0, a },
		{ a | MUTEX_WAITERS | MUTEX_HANDOFF, 0, a | MUTEX_WAITERS | MUTEX_HANDOFF },
		// Handed to another task: nobody else may pick it up.
		{ a | MUTEX_PICKUP, 0, a | MUTEX_PICKUP },
		// Handed to us: we complete the acquisition.
		{ cur | MUTEX_PICKUP | MUTEX_WAITERS, 1, cur | MUTEX_WAITERS },
	};
	for (const auto &r : rows) {
		DEFINE_MUTEX(m);
		set_owner(&m, r.start);
		EXPECT_EQ(mutex_trylock(&m), r.result) << std::hex << r.start;
		EXPECT_EQ(owner(&m), r.after) << std::hex << r.start;
	}
}

// Unlock with a hand-off demanded: the mutex goes to the first waiter with
// PICKUP, WAITERS kept; without one it is freed to the flags alone.
TEST(mutex, UnlockHandsOffToFirstWaiter)
{
	other_a.__state = TASK_RUNNING;
	other_b.__state = TASK_RUNNING;
	raw_spin_lock_init(&other_a.pi_lock);
	raw_spin_lock_init(&other_b.pi_lock);
	other_a.usage = other_b.usage = 1;

	DEFINE_MUTEX(m);
	struct mutex_waiter wa = { {}, &other_a, nullptr }, wb = { {}, &other_b, nullptr };
	list_add_tail(&wa.list, &m.wait_list);
	list_add_tail(&wb.list, &m.wait_list);
	set_owner(&m, (unsigned long)me() | MUTEX_WAITERS | MUTEX_HANDOFF);
	mutex_unlock(&m);
	EXPECT_EQ(owner(&m), (unsigned long)&other_a | MUTEX_WAITERS | MUTEX_PICKUP);
	// Any other task (us) now fails to take it.
	EXPECT_EQ(mutex_trylock(&m), 0);
	EXPECT_EQ(other_a.wake_q.next, nullptr);
	EXPECT_EQ(other_a.usage, 1);

	// Plain unlock with waiters: freed first (flags kept), then the first
	// waiter is woken; a try-locker may take it meanwhile.
	set_owner(&m, (unsigned long)me() | MUTEX_WAITERS);
	mutex_unlock(&m);
	EXPECT_EQ(owner(&m), (unsigned long)MUTEX_WAITERS);
	EXPECT_EQ(mutex_trylock(&m), 1);
	EXPECT_EQ(owner(&m), (unsigned long)me() | MUTEX_WAITERS);
	list_del(&wa.list);
	list_del(&wb.list);
}

TEST(mutex, LockWaitsOnlyWhenOwned)
{
	atomic_t cnt;
	atomic_set(&cnt, 3);
	DEFINE_MUTEX(m);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 0);
	EXPECT_EQ(atomic_read(&cnt), 2);
	EXPECT_FALSE(mutex_is_locked(&m));
	atomic_set(&cnt, 1);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 1);
	EXPECT_EQ(atomic_read(&cnt), 0);
	EXPECT_EQ(owner(&m), (unsigned long)me());
	mutex_unlock(&m);
}

} // namespace
