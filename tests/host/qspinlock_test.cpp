// Queued spinlock: the word after each step of the specified contention
// states (pending contender, queued contender, queue head taking the lock
// alone or handing it on), and many emulated CPUs (one host thread each)
// contending without losing an update and being served in queue order.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include <vemar/qspinlock.h>
#include <vemar/percpu.h>

namespace {

u32 word(struct qspinlock *l)
{
	return __atomic_load_n(&l->val, __ATOMIC_ACQUIRE);
}

void wait_word(struct qspinlock *l, u32 want)
{
	for (int i = 0; i < 20000000 && word(l) != want; i++)
		std::this_thread::yield();
}

TEST(qspinlock, UncontendedLockIsOneWordChange)
{
	struct qspinlock l = __ARCH_SPIN_LOCK_UNLOCKED;
	queued_spin_lock(&l);
	EXPECT_EQ(word(&l), 0x1U);
	EXPECT_FALSE(queued_spin_trylock(&l));
	queued_spin_unlock(&l);
	EXPECT_EQ(word(&l), 0x0U);
	EXPECT_TRUE(queued_spin_trylock(&l));
	EXPECT_EQ(word(&l), 0x1U);
	queued_spin_unlock(&l);
}

// Held; a second contender sets pending (0x101) and touches no node; a third
// queues (tail of its CPU, node 0); on release the pending one takes it with
// one halfword store (tail kept), and the queue head then takes it alone,
// clearing the whole word to 1.
TEST(qspinlock, PendingThenQueuedTransitions)
{
	struct qspinlock l = __ARCH_SPIN_LOCK_UNLOCKED;
	host_set_cpu(0);
	queued_spin_lock(&l);

	std::atomic<int> stage{ 0 };
	std::thread second([&] {
		host_set_cpu(1);
		queued_spin_lock(&l);
		stage = 1;
		while (stage.load() != 2)
			std::this_thread::yield();
		queued_spin_unlock(&l);
	});
	wait_word(&l, 0x101U);
	ASSERT_EQ(word(&l), 0x101U);

	std::thread third([&] {
		host_set_cpu(2);
		queued_spin_lock(&l);
		stage = 3;
		queued_spin_unlock(&l);
	});
	const u32 tail = (3U << _Q_TAIL_CPU_OFFSET) | (0U << _Q_TAIL_IDX_OFFSET);
	wait_word(&l, tail | 0x101U);
	ASSERT_EQ(word(&l), tail | 0x101U);

	queued_spin_unlock(&l);
	while (stage.load() != 1)
		std::this_thread::yield();
	// The pending contender owns it; the queue is untouched.
	EXPECT_EQ(word(&l), tail | 0x1U);
	stage = 2;
	second.join();
	third.join();
	EXPECT_EQ(stage.load(), 3);
	EXPECT_EQ(word(&l), 0x0U);
}

// With a successor queued behind the head, the head sets only the locked
// byte and the tail stays the successor's.
TEST(qspinlock, HeadWithSuccessorKeepsTail)
{
	struct qspinlock l = __ARCH_SPIN_LOCK_UNLOCKED;
	host_set_cpu(0);
	queued_spin_lock(&l);
	std::atomic<int> order{ 0 };
	int got[3] = { -1, -1, -1 };
	std::vector<std::thread> ts;
	const u32 tails[] = { 0, (3U << _Q_TAIL_CPU_OFFSET), (4U << _Q_TAIL_CPU_OFFSET) };
	for (int i = 0; i < 3; i++) {
		ts.emplace_back([&, i] {
			host_set_cpu((unsigned)(i + 1));
			queued_spin_lock(&l);
			got[i] = order++;
			if (i == 1) {
				// Head of the queue took the lock: the last one is
				// still queued behind it.
				EXPECT_EQ(word(&l) & _Q_TAIL_MASK, tails[2]);
				EXPECT_EQ(word(&l) & _Q_LOCKED_MASK, 1U);
			}
			queued_spin_unlock(&l);
		});
		// Contender 0 goes pending, 1 and 2 queue in that order.
		wait_word(&l, i == 0 ? 0x101U : (tails[i] | 0x101U));
	}
	queued_spin_unlock(&l);
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(got[0], 0);
	EXPECT_EQ(got[1], 1);
	EXPECT_EQ(got[2], 2);
	EXPECT_EQ(word(&l), 0U);
}

// A hand-over in progress (0x100) is waited for once, not forever: with the
// word stuck at 0x100 the contender queues behind it.
TEST(qspinlock, HandOverValueWaitsOnce)
{
	struct qspinlock l;
	l.val = 0x100U;
	std::atomic<bool> done{ false };
	std::thread t([&] {
		host_set_cpu(5);
		queued_spin_lock_slowpath(&l, 0x100U);
		done = true;
		queued_spin_unlock(&l);
	});
	const u32 tail = 6U << _Q_TAIL_CPU_OFFSET;
	wait_word(&l, tail | 0x100U);
	EXPECT_EQ(word(&l), tail | 0x100U);
	EXPECT_FALSE(done.load());
	// The pending contender finishes its hand-over (locked) and releases.
	__atomic_store_n((u16 *)&l.val, (u16)1, __ATOMIC_RELEASE);
	queued_spin_unlock(&l);
	t.join();
	EXPECT_TRUE(done.load());
	EXPECT_EQ(word(&l), 0U);
}

TEST(qspinlock, ManyCpusNoLostUpdate)
{
	constexpr int kThreads = 12, kIters = 5000;
	struct qspinlock l = __ARCH_SPIN_LOCK_UNLOCKED;
	long counter = 0;
	int inside = 0;
	bool overlap = false;
	std::vector<std::thread> ts;
	for (int i = 0; i < kThreads; i++)
		ts.emplace_back([&, i] {
			host_set_cpu((unsigned)i);
			for (int k = 0; k < kIters; k++) {
				queued_spin_lock(&l);
				if (++inside != 1)
					overlap = true;
				counter++;
				inside--;
				queued_spin_unlock(&l);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_FALSE(overlap);
	EXPECT_EQ(counter, (long)kThreads * kIters);
	EXPECT_EQ(word(&l), 0U);
}

} // namespace
