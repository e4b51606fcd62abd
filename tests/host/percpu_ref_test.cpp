// Per-CPU reference counts: mode switches, kill and confirm, resurrection,
// exit, and gets/puts spread over emulated CPUs against a plain count.
// stand-ins: host_printk host_percpu_alloc host_slab host_mutex host_wait_sbitmap
#include <gtest/gtest.h>
#include <atomic>
#include <random>
#include <thread>
#include <vector>
#include <vemar/cpumask.h>
#include <vemar/percpu-refcount.h>
#include "host_support.h"

namespace {

std::atomic<int> released;
std::atomic<int> confirmed;
void on_release(struct percpu_ref *) { released++; }
void on_confirm(struct percpu_ref *) { confirmed++; }

class PercpuRef : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpus_online(4);
		released = 0;
		confirmed = 0;
		host_log.clear();
		host_warn_count = 0;
		host_set_cpu(0);
	}
	void TearDown() override { rcu_barrier(); }
};

long shared_count(struct percpu_ref *ref) { return atomic_long_read(&ref->data->count); }

TEST_F(PercpuRef, StartsDeadAndReinits)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, on_release, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	EXPECT_EQ(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, __PERCPU_REF_ATOMIC_DEAD);
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	EXPECT_EQ(shared_count(&ref), 0);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_FALSE(percpu_ref_tryget(&ref));
	EXPECT_FALSE(percpu_ref_tryget_live(&ref));

	percpu_ref_reinit(&ref);
	EXPECT_EQ(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, 0UL);
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
	EXPECT_EQ(host_warn_count, 0);

	/* One reference: kill drops it, the grace period folds, release. */
	percpu_ref_kill(&ref);
	EXPECT_EQ(released, 0);
	rcu_barrier();
	EXPECT_EQ(released, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	percpu_ref_exit(&ref);
	EXPECT_EQ(ref.data, nullptr);
	EXPECT_EQ(ref.percpu_count_ptr, __PERCPU_REF_ATOMIC_DEAD);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
}

TEST_F(PercpuRef, CrossCpuGetPutThenKill)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, on_release, 0, GFP_KERNEL), 0);
	host_set_cpu(1);
	percpu_ref_get(&ref);
	percpu_ref_get_many(&ref, 4);
	host_set_cpu(2);
	percpu_ref_put(&ref);
	percpu_ref_put_many(&ref, 2);
	/* CPU 2's counter has wrapped below zero. */
	EXPECT_EQ(*per_cpu_ptr((unsigned long *)ref.percpu_count_ptr, 2), (unsigned long)-3);

	percpu_ref_kill_and_confirm(&ref, on_confirm);
	EXPECT_EQ(confirmed, 0);
	EXPECT_FALSE(percpu_ref_tryget_live(&ref));
	rcu_barrier();
	EXPECT_EQ(confirmed, 1);
	EXPECT_EQ(shared_count(&ref), 2);
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_EQ(released, 0);
	EXPECT_TRUE(percpu_ref_tryget(&ref));
	percpu_ref_put_many(&ref, 2);
	EXPECT_EQ(released, 0);
	percpu_ref_put(&ref);
	EXPECT_EQ(released, 1);
	percpu_ref_exit(&ref);
}

TEST_F(PercpuRef, KillTwiceWarnsOnce)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, on_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_kill(&ref);
	rcu_barrier();
	EXPECT_EQ(host_warn_count, 0);
	percpu_ref_kill(&ref);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(host_log.find("percpu_ref_kill_and_confirm called more than once on "), std::string::npos);
	EXPECT_EQ(released, 1);
	percpu_ref_exit(&ref);
}

TEST_F(PercpuRef, ForcedAtomicAndBack)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, on_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	host_set_cpu(3);
	percpu_ref_get_many(&ref, 10);
	percpu_ref_switch_to_atomic(&ref, on_confirm);
	rcu_barrier();
	EXPECT_EQ(confirmed, 1);
	EXPECT_EQ(shared_count(&ref), 11);
	/* Already atomic: the confirmation runs at once. */
	percpu_ref_switch_to_atomic(&ref, on_confirm);
	EXPECT_EQ(confirmed, 2);
	percpu_ref_put_many(&ref, 5);
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_EQ(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC, 0UL);
	EXPECT_EQ(*this_cpu_ptr((unsigned long *)ref.percpu_count_ptr), 0UL);
	percpu_ref_put_many(&ref, 5);
	EXPECT_EQ(released, 0);
	percpu_ref_kill(&ref);
	rcu_barrier();
	EXPECT_EQ(released, 1);
	EXPECT_EQ(host_warn_count, 0);
	percpu_ref_exit(&ref);
}

TEST_F(PercpuRef, NoReinitStaysAtomicWithWarning)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, on_release, 0, GFP_KERNEL), 0);
	percpu_ref_switch_to_atomic(&ref, nullptr);
	rcu_barrier();
	/* The counter is gone and the word reads atomic and dead: this ref
	 * can never be per-CPU again, whatever is asked. */
	EXPECT_EQ(ref.percpu_count_ptr, __PERCPU_REF_ATOMIC_DEAD);
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_EQ(ref.percpu_count_ptr, __PERCPU_REF_ATOMIC_DEAD);
	EXPECT_EQ(shared_count(&ref), 1);
	percpu_ref_get(&ref);
	percpu_ref_put(&ref);
	percpu_ref_put(&ref);
	EXPECT_EQ(released, 1);
	percpu_ref_exit(&ref);
}

TEST_F(PercpuRef, SwitchWaitsForSwitchInFlight)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, on_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_switch_to_atomic(&ref, on_confirm);
	std::atomic<bool> done{ false };
	int confirmed_before = -1;
	std::thread t([&] {
		percpu_ref_switch_to_percpu(&ref);
		confirmed_before = confirmed;
		done = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(done);
	rcu_barrier();
	t.join();
	EXPECT_EQ(confirmed_before, 1);
	EXPECT_EQ(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC, 0UL);
	percpu_ref_kill(&ref);
	rcu_barrier();
	EXPECT_EQ(released, 1);
	percpu_ref_exit(&ref);
}

TEST_F(PercpuRef, AtomicSyncWaitsForGracePeriod)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, on_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	std::atomic<bool> stop{ false };
	std::thread rcu([&] {
		while (!stop) {
			rcu_barrier();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	});
	percpu_ref_switch_to_atomic_sync(&ref);
	EXPECT_EQ(ref.data->confirm_switch, nullptr);
	EXPECT_EQ(shared_count(&ref), 1);
	stop = true;
	rcu.join();
	percpu_ref_exit(&ref);
	EXPECT_EQ(ref.percpu_count_ptr >> __PERCPU_REF_FLAG_BITS, 1UL);
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
}

/* Threads on different CPUs take and drop references while the owner
 * flips modes; after the last put release runs exactly once. */
TEST_F(PercpuRef, ConcurrentGetsPutsAcrossSwitches)
{
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, on_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	std::atomic<bool> stop{ false };
	std::vector<std::thread> workers;
	for (unsigned cpu = 0; cpu < 4; cpu++)
		workers.emplace_back([&, cpu] {
			host_set_cpu(cpu);
			std::mt19937 rng(cpu);
			long held = 0;
			while (!stop) {
				if (held && rng() % 2) {
					percpu_ref_put(&ref);
					held--;
				} else if (held < 100) {
					percpu_ref_get(&ref);
					held++;
				}
				/* Threads move between CPUs too. */
				if (rng() % 64 == 0)
					host_set_cpu(rng() % 4);
			}
			while (held--)
				percpu_ref_put(&ref);
		});
	for (int i = 0; i < 20; i++) {
		percpu_ref_switch_to_atomic(&ref, nullptr);
		rcu_barrier();
		EXPECT_EQ(released, 0);
		percpu_ref_switch_to_percpu(&ref);
	}
	stop = true;
	for (auto &t : workers)
		t.join();
	EXPECT_EQ(released, 0);
	percpu_ref_kill(&ref);
	rcu_barrier();
	EXPECT_EQ(released, 1);
	EXPECT_EQ(host_warn_count, 0);
	percpu_ref_exit(&ref);
}

} // namespace
