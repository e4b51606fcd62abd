// Lock-and-count words: each operation's rule on every interesting count,
// whether it touched the lock, the fall-back to the lock while another
// thread holds it, and many threads against a lock holder.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <vemar/lockref.h>

namespace {

struct lockref make(int count)
{
	struct lockref l;
	l.lock_count = 0;
	spin_lock_init(&l.lock);
	l.count = count;
	return l;
}

TEST(lockref, RulesPerOperation)
{
	enum op { get_not_zero, get_not_dead, put_not_zero, get_or_lock, put_or_lock, put_return };
	const struct {
		op o;
		int start;
		int result;
		int after;
		bool locked; /* left holding the lock */
	} rows[] = {
		{ get_not_zero, 0, 0, 0, false },	 { get_not_zero, 1, 1, 2, false },
		{ get_not_zero, -128, 0, -128, false }, { get_not_dead, 0, 1, 1, false },
		{ get_not_dead, -128, 0, -128, false }, { get_not_dead, 5, 1, 6, false },
		{ put_not_zero, 1, 0, 1, false },	 { put_not_zero, 2, 1, 1, false },
		{ put_not_zero, 0, 0, 0, false },	 { get_or_lock, 0, 0, 0, true },
		{ get_or_lock, 3, 1, 4, false },	 { get_or_lock, -128, 0, -128, true },
		{ put_or_lock, 1, 0, 1, true },	 { put_or_lock, 2, 1, 1, false },
		{ put_or_lock, 0, 0, 0, true },	 { put_return, 1, 0, 0, false },
		{ put_return, 5, 4, 4, false },	 { put_return, 0, -1, 0, false },
		{ put_return, -128, -1, -128, false },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(::testing::Message() << "op " << r.o << " count " << r.start);
		struct lockref l = make(r.start);
		u32 lock_before = l.lock.raw_lock.val;
		int res = -2;
		switch (r.o) {
		case get_not_zero: res = lockref_get_not_zero(&l); break;
		case get_not_dead: res = lockref_get_not_dead(&l); break;
		case put_not_zero: res = lockref_put_not_zero(&l); break;
		case get_or_lock: res = lockref_get_or_lock(&l); break;
		case put_or_lock: res = lockref_put_or_lock(&l); break;
		case put_return: res = lockref_put_return(&l); break;
		}
		EXPECT_EQ(res, r.result);
		EXPECT_EQ(l.count, r.after);
		EXPECT_EQ(spin_is_locked(&l.lock), r.locked);
		if (r.locked)
			spin_unlock(&l.lock);
		else /* The fast path never wrote the lock. */
			EXPECT_EQ(l.lock.raw_lock.val, lock_before);
	}
}

TEST(lockref, MarkDeadUnderLock)
{
	struct lockref l = make(0);
	EXPECT_EQ(lockref_get_not_dead(&l), 1);
	EXPECT_EQ(l.count, 1);
	spin_lock(&l.lock);
	lockref_mark_dead(&l);
	spin_unlock(&l.lock);
	EXPECT_EQ(l.count, LOCKREF_DEAD);
	EXPECT_TRUE(__lockref_is_dead(&l));
	EXPECT_EQ(lockref_get_not_dead(&l), 0);
	EXPECT_EQ(lockref_get_not_zero(&l), 0);
}

TEST(lockrefDeathTest, MarkDeadWithoutLockIsFatal)
{
	struct lockref l = make(1);
	EXPECT_DEATH(lockref_mark_dead(&l), "kernel BUG");
}

/* While the lock is held the fast path must not change the count. */
TEST(lockref, HeldLockForcesSlowPath)
{
	struct lockref l = make(3);
	spin_lock(&l.lock);
	EXPECT_EQ(lockref_put_return(&l), -1);
	EXPECT_EQ(l.count, 3);

	std::atomic<bool> finished{ false };
	std::thread t([&] {
		lockref_get(&l);
		finished = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(finished.load());
	/* Under the lock the holder alone changes the count. */
	l.count = 10;
	spin_unlock(&l.lock);
	t.join();
	EXPECT_EQ(l.count, 11);
}

/* Several threads take and drop references while another keeps taking the
 * lock and adjusting the count; nothing is lost. */
TEST(lockref, ConcurrentGetPutAgainstLockHolder)
{
	struct lockref l = make(1);
	const int threads = 4, iters = 10000;
	std::atomic<bool> stop{ false };
	std::atomic<long> holder_delta{ 0 };
	std::thread holder([&] {
		while (!stop.load()) {
			spin_lock(&l.lock);
			int before = l.count;
			l.count = before + 2;
			EXPECT_EQ(l.count, before + 2) << "changed behind the lock holder";
			l.count -= 1;
			spin_unlock(&l.lock);
			holder_delta++;
			std::this_thread::yield();
		}
	});
	std::vector<std::thread> ts;
	for (int t = 0; t < threads; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < iters; i++) {
				lockref_get(&l);
				if (i % 3 == 0) {
					ASSERT_EQ(lockref_get_not_zero(&l), 1);
					if (!lockref_put_or_lock(&l)) {
						l.count--;
						spin_unlock(&l.lock);
					}
				}
				/* Our own reference keeps the count above 1. */
				if (lockref_put_return(&l) < 0)
					ASSERT_EQ(lockref_put_not_zero(&l), 1);
			}
		});
	for (auto &t : ts)
		t.join();
	stop = true;
	holder.join();
	EXPECT_EQ(l.count, 1 + holder_delta.load());
	EXPECT_FALSE(spin_is_locked(&l.lock));
}

} // namespace
