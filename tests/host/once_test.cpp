// stand-ins: host_mutex host_wait_sbitmap
// Run-once sites (with and without the deferred key switch), bucket lock
// arrays and the lock-debugging switch.
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include <vemar/bucket_locks.h>
#include <vemar/cpumask.h>
#include <vemar/debug_locks.h>
#include <vemar/errno.h>
#include <vemar/once.h>
#include <vemar/printk.h>
#include <vemar/slab.h>
#include <vemar/workqueue.h>

/* A workqueue that runs queued items when the test says so. */
static std::vector<struct work_struct *> queued;
struct workqueue_struct *system_wq;
extern "C" bool queue_work_on(int, struct workqueue_struct *, struct work_struct *work)
{
	queued.push_back(work);
	return true;
}
static void run_work()
{
	auto items = queued;
	queued.clear();
	for (auto *w : items)
		w->func(w);
}

/* The kernel's console_verbose raises the console level to its maximum:
 * set it low and watch for that. */
static void quiet_console() { console_loglevel = CONSOLE_LOGLEVEL_DEFAULT; }
static bool console_made_verbose() { return console_loglevel == CONSOLE_LOGLEVEL_MOTORMOUTH; }

/* Allocation failure on demand for the deferred-disable record. */
static bool fail_atomic;
extern "C" void *__kmalloc(size_t size, gfp_t flags)
{
	if (fail_atomic && (flags & __GFP_ATOMIC))
		return nullptr;
	void *p = calloc(1, size ? size : 1);
	return p;
}
extern "C" void kfree(const void *p) { free((void *)p); }
extern "C" void *kvmalloc_node(size_t size, gfp_t flags, int) { return __kmalloc(size, flags); }
extern "C" void kvfree(const void *p) { free((void *)p); }

namespace {

std::atomic<int> runs;
void work_fn(int add) { runs += add; }

bool site_a() { return DO_ONCE(work_fn, 1); }
bool site_b() { return DO_ONCE(work_fn, 10); }
bool site_c() { return DO_ONCE_SLEEPABLE(work_fn, 100); }

TEST(Once, RunsOnceAcrossThreadsThenKeyTurnsOff)
{
	runs = 0;
	std::vector<std::thread> t;
	std::atomic<int> ran{ 0 };
	for (int i = 0; i < 8; i++)
		t.emplace_back([&] {
			for (int k = 0; k < 100; k++)
				ran += site_a();
		});
	for (auto &th : t)
		th.join();
	EXPECT_EQ(runs, 1);
	EXPECT_EQ(ran, 1);
	ASSERT_EQ(queued.size(), 1u);
	run_work();
	EXPECT_FALSE(site_a());
	EXPECT_EQ(runs, 1);
	EXPECT_TRUE(queued.empty());
}

TEST(Once, WithoutDisableRecordStillOnce)
{
	runs = 0;
	fail_atomic = true;
	EXPECT_TRUE(site_b());
	fail_atomic = false;
	EXPECT_TRUE(queued.empty());
	for (int i = 0; i < 5; i++)
		EXPECT_FALSE(site_b());
	EXPECT_EQ(runs, 10);
}

TEST(Once, SleepableSiteRunsOnce)
{
	runs = 0;
	std::vector<std::thread> t;
	std::atomic<int> ran{ 0 };
	for (int i = 0; i < 4; i++)
		t.emplace_back([&] {
			for (int k = 0; k < 50; k++)
				ran += site_c();
		});
	for (auto &th : t)
		th.join();
	EXPECT_EQ(runs, 100);
	EXPECT_EQ(ran, 1);
	run_work();
	EXPECT_FALSE(site_c());
}

TEST(BucketLocks, SizedByPossibleCpus)
{
	cpumask_clear(&__cpu_possible_mask);
	for (unsigned c = 0; c < 128; c++)
		set_cpu_possible(c, true);
	const struct {
		size_t max;
		unsigned mult;
		unsigned size;
	} cases[] = { { 1024, 2, 128 }, { 64, 2, 64 }, { 1024, 0, 1024 }, { 4096, 1, 64 } };
	for (auto &c : cases) {
		spinlock_t *locks = nullptr;
		unsigned mask = 0;
		ASSERT_EQ(alloc_bucket_spinlocks(&locks, &mask, c.max, c.mult, GFP_KERNEL), 0);
		EXPECT_EQ(mask, c.size - 1);
		for (unsigned i = 0; i < c.size; i++)
			ASSERT_TRUE(spin_trylock(&locks[i]));
		free_bucket_spinlocks(locks);
	}
	cpumask_clear(&__cpu_possible_mask);
	set_cpu_possible(0, true);
	set_cpu_possible(1, true);
	spinlock_t *locks;
	unsigned mask;
	ASSERT_EQ(alloc_bucket_spinlocks(&locks, &mask, 512, 4, GFP_KERNEL), 0);
	EXPECT_EQ(mask, 7u);
	free_bucket_spinlocks(locks);
	fail_atomic = true;
	EXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 512, 4, GFP_ATOMIC), -ENOMEM);
	fail_atomic = false;
}

TEST(DebugLocks, OffOnceThenSilent)
{
	quiet_console();
	EXPECT_EQ(debug_locks, 1);
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_TRUE(console_made_verbose());
	EXPECT_EQ(debug_locks, 0);
	quiet_console();
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_FALSE(console_made_verbose());
	debug_locks = 1;
	debug_locks_silent = 1;
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(debug_locks, 0);
	EXPECT_FALSE(console_made_verbose());
	debug_locks_silent = 0;
}

} // namespace
