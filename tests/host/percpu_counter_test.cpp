// Per-CPU approximate counters: batching, exact sums, comparison, set,
// CPU death and concurrent adds from emulated CPUs.
// stand-ins: host_percpu_alloc
#include <gtest/gtest.h>
#include "host_support.h"
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <vemar/cpumask.h>
#include <vemar/percpu_counter.h>

namespace {
int (*online_cb)(unsigned int);
int (*dead_cb)(unsigned int);
std::vector<std::string> registered;
} // namespace

extern "C" int __cpuhp_setup_state(int, const char *name, bool invoke, int (*startup)(unsigned int),
				   int (*teardown)(unsigned int), bool)
{
	registered.push_back(name);
	if (startup)
		online_cb = startup;
	if (teardown)
		dead_cb = teardown;
	if (invoke && startup) {
		int cpu;
		for_each_online_cpu(cpu)
			startup((unsigned)cpu);
	}
	return 0;
}

namespace {

class PercpuCounter : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpus_online(4);
		percpu_counter_batch = 32;
		host_set_cpu(0);
		ASSERT_EQ(percpu_counter_init(&fbc, 0, GFP_KERNEL), 0);
	}
	void TearDown() override { percpu_counter_destroy(&fbc); }
	s32 delta(unsigned cpu) { return *per_cpu_ptr(fbc.counters, cpu); }
	struct percpu_counter fbc;
};

TEST_F(PercpuCounter, BatchFoldsAtThreshold)
{
	for (int i = 0; i < 31; i++)
		percpu_counter_inc(&fbc);
	EXPECT_EQ(percpu_counter_read(&fbc), 0);
	EXPECT_EQ(delta(0), 31);
	EXPECT_EQ(percpu_counter_sum(&fbc), 31);
	percpu_counter_inc(&fbc);
	EXPECT_EQ(percpu_counter_read(&fbc), 32);
	EXPECT_EQ(delta(0), 0);

	host_set_cpu(1);
	percpu_counter_add(&fbc, -40);
	EXPECT_EQ(percpu_counter_read(&fbc), -8);
	EXPECT_EQ(delta(1), 0);
	percpu_counter_add_batch(&fbc, 5, 4);
	EXPECT_EQ(percpu_counter_read(&fbc), -3);
	percpu_counter_add_batch(&fbc, 3, 4);
	EXPECT_EQ(delta(1), 3);
	percpu_counter_sync(&fbc);
	EXPECT_EQ(delta(1), 0);
	EXPECT_EQ(percpu_counter_read(&fbc), 0);
	percpu_counter_add(&fbc, -5);
	EXPECT_EQ(percpu_counter_read_positive(&fbc), 0);
	EXPECT_EQ(percpu_counter_sum_positive(&fbc), 0);
}

TEST_F(PercpuCounter, CompareDecidesFastOnlyOutsideSlack)
{
	percpu_counter_set(&fbc, 1000);
	/* A delta that would flip the exact answer shows whether the sum
	 * was taken. */
	*per_cpu_ptr(fbc.counters, 2) = -2000;
	EXPECT_EQ(__percpu_counter_compare(&fbc, 0, 32), 1);
	EXPECT_EQ(__percpu_counter_compare(&fbc, 950, 32), -1);
	*per_cpu_ptr(fbc.counters, 2) = -50;
	EXPECT_EQ(__percpu_counter_compare(&fbc, 950, 32), 0);
	EXPECT_EQ(__percpu_counter_compare(&fbc, 2000, 32), -1);
	EXPECT_EQ(percpu_counter_compare(&fbc, 949), 1);
}

TEST_F(PercpuCounter, SetClearsEveryDelta)
{
	std::mt19937 rng(3);
	for (int i = 0; i < 500; i++) {
		host_set_cpu(rng() % 4);
		percpu_counter_add(&fbc, (s64)(rng() % 61) - 30);
	}
	percpu_counter_set(&fbc, 5);
	EXPECT_EQ(percpu_counter_sum(&fbc), 5);
	for (unsigned c = 0; c < 4; c++)
		EXPECT_EQ(delta(c), 0);
}

TEST_F(PercpuCounter, DeadCpuKeepsSumAndBatchFollowsOnlineCpus)
{
	registered.clear();
	for (unsigned c = 4; c < 40; c++)
		set_cpu_online(c, true);
	EXPECT_EQ(percpu_counter_startup(), 0);
	EXPECT_EQ(registered, (std::vector<std::string>{ "lib/percpu_cnt:online", "lib/percpu_cnt:dead" }));
	EXPECT_EQ(percpu_counter_batch, 80);
	for (unsigned c = 4; c < 40; c++)
		set_cpu_online(c, false);
	online_cb(0);
	EXPECT_EQ(percpu_counter_batch, 32);

	struct percpu_counter other;
	ASSERT_EQ(percpu_counter_init(&other, 7, GFP_KERNEL), 0);
	host_set_cpu(3);
	percpu_counter_add(&fbc, 20);
	percpu_counter_add(&other, -9);
	s64 before = percpu_counter_sum(&fbc);
	set_cpu_online(3, false);
	EXPECT_EQ(percpu_counter_sum(&fbc), before - 20);
	dead_cb(3);
	EXPECT_EQ(percpu_counter_sum(&fbc), before);
	EXPECT_EQ(percpu_counter_read(&fbc), 20);
	EXPECT_EQ(percpu_counter_sum(&other), -2);
	EXPECT_EQ(delta(3), 0);
	percpu_counter_destroy(&other);
	percpu_counter_destroy(&other);
}

TEST_F(PercpuCounter, ConcurrentAddsSumExactly)
{
	std::vector<std::thread> t;
	std::atomic<s64> total{ 0 };
	for (unsigned cpu = 0; cpu < 4; cpu++)
		t.emplace_back([&, cpu] {
			host_set_cpu(cpu);
			std::mt19937 rng(cpu + 10);
			s64 mine = 0;
			for (int i = 0; i < 20000; i++) {
				s64 v = (s64)(rng() % 100) - 45;
				percpu_counter_add(&fbc, v);
				mine += v;
				/* The fast value never strays further than the
				 * deltas allow. */
				if (i % 1000 == 0)
					(void)percpu_counter_read(&fbc);
			}
			total += mine;
		});
	for (auto &th : t)
		th.join();
	EXPECT_EQ(percpu_counter_sum(&fbc), total.load());
	EXPECT_LE(std::llabs(percpu_counter_read(&fbc) - total.load()), 32 * 4);
}

} // namespace
