// Floating proportions: aging of the global count, lazy catch-up of single
// and per-CPU types, fraction clamping and the bounded count.
// stand-ins: host_percpu_alloc
#include <gtest/gtest.h>
#include "host_support.h"
#include <vemar/cpumask.h>
#include <vemar/flex_proportions.h>

extern "C" int __cpuhp_setup_state(int, const char *, bool, int (*)(unsigned int), int (*)(unsigned int), bool)
{
	return 0;
}

namespace {

class Fprop : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpus_online(4);
		nr_cpu_ids = 4;
		host_set_cpu(0);
		ASSERT_EQ(fprop_global_init(&g, GFP_KERNEL), 0);
	}
	void TearDown() override
	{
		fprop_global_destroy(&g);
		nr_cpu_ids = NR_CPUS;
	}
	struct fprop_global g;
};

TEST_F(Fprop, NewPeriodAgesGlobalEvents)
{
	EXPECT_FALSE(fprop_new_period(&g, 1));
	EXPECT_EQ(g.period, 0u);
	percpu_counter_set(&g.events, 1000);
	EXPECT_TRUE(fprop_new_period(&g, 1));
	EXPECT_EQ(percpu_counter_sum(&g.events), 500);
	EXPECT_EQ(g.period, 1u);
	EXPECT_EQ(g.sequence % 2, 0u);
	EXPECT_TRUE(fprop_new_period(&g, 64));
	EXPECT_EQ(percpu_counter_sum(&g.events), 0);
	EXPECT_EQ(g.period, 65u);
	percpu_counter_set(&g.events, 9);
	EXPECT_TRUE(fprop_new_period(&g, 3));
	EXPECT_EQ(percpu_counter_sum(&g.events), 1);
}

TEST_F(Fprop, SingleTypeCatchesUpLazily)
{
	struct fprop_local_single pl;
	ASSERT_EQ(fprop_local_init_single(&pl), 0);
	pl.events = 12;
	pl.period = 3;
	g.period = 5;
	percpu_counter_set(&g.events, 100);
	unsigned long num, den;
	fprop_fraction_single(&g, &pl, &num, &den);
	EXPECT_EQ(num, 3u);
	EXPECT_EQ(den, 100u);
	EXPECT_EQ(pl.period, 5u);
	g.period = 5 + 64;
	__fprop_inc_single(&g, &pl);
	EXPECT_EQ(pl.events, 1);
	EXPECT_EQ(percpu_counter_sum(&g.events), 101);

	/* A type above the clamped total reads as exactly 1. */
	pl.events = 500;
	fprop_fraction_single(&g, &pl, &num, &den);
	EXPECT_EQ(num, 500u);
	EXPECT_EQ(den, 500u);
	pl.events = 0;
	percpu_counter_set(&g.events, 0);
	fprop_fraction_single(&g, &pl, &num, &den);
	EXPECT_EQ(num, 0u);
	EXPECT_EQ(den, 1u);
	fprop_local_destroy_single(&pl);
}

TEST_F(Fprop, PercpuTypeSharesAndMax)
{
	struct fprop_local_percpu a, b;
	ASSERT_EQ(fprop_local_init_percpu(&a, GFP_KERNEL), 0);
	ASSERT_EQ(fprop_local_init_percpu(&b, GFP_KERNEL), 0);
	for (int i = 0; i < 300; i++) {
		host_set_cpu((unsigned)i % 4);
		__fprop_inc_percpu(&g, &a);
		if (i % 15 == 0)
			__fprop_inc_percpu(&g, &b);
	}
	EXPECT_EQ(percpu_counter_sum(&a.events), 300);
	EXPECT_EQ(percpu_counter_sum(&g.events), 321);
	ASSERT_TRUE(fprop_new_period(&g, 1));
	/* Catching up halves the exact sum while the fast value is below
	 * nr_cpu_ids x batch (b: 20 events, none folded yet)... */
	unsigned long num, den;
	fprop_fraction_percpu(&g, &b, &num, &den);
	EXPECT_EQ(percpu_counter_sum(&b.events), 10);
	EXPECT_EQ(a.period, 0u);
	/* ...and the fast value otherwise (a: 288 folded of 300). */
	EXPECT_EQ(percpu_counter_read(&a.events), 288);
	host_set_cpu(0);
	__fprop_inc_percpu(&g, &a);
	EXPECT_EQ(percpu_counter_sum(&a.events), 300 - 144 + 1);

	/* max 512: b is counted only while it holds at most half. */
	for (int i = 0; i < 2000; i++)
		__fprop_inc_percpu_max(&g, &b, 512);
	fprop_fraction_percpu(&g, &b, &num, &den);
	EXPECT_LE(num * 1024, den * 512 + 1024 * 32);
	s64 before = percpu_counter_sum(&b.events);
	__fprop_inc_percpu_max(&g, &b, 1024);
	__fprop_inc_percpu_max(&g, &b, 5000);
	EXPECT_EQ(percpu_counter_sum(&b.events), before + 2);
	fprop_local_destroy_percpu(&a);
	fprop_local_destroy_percpu(&b);
}

TEST_F(Fprop, PercpuBatchFollowsCpuIds)
{
	struct fprop_local_percpu pl;
	ASSERT_EQ(fprop_local_init_percpu(&pl, GFP_KERNEL), 0);
	nr_cpu_ids = 1;
	host_set_cpu(0);
	for (int i = 0; i < 7; i++)
		__fprop_inc_percpu(&g, &pl);
	EXPECT_EQ(percpu_counter_read(&pl.events), 0);
	__fprop_inc_percpu(&g, &pl);
	EXPECT_EQ(percpu_counter_read(&pl.events), 8);
	nr_cpu_ids = 4;
	for (int i = 0; i < 23; i++)
		__fprop_inc_percpu(&g, &pl);
	EXPECT_EQ(percpu_counter_read(&pl.events), 8);
	__fprop_inc_percpu(&g, &pl);
	EXPECT_EQ(percpu_counter_read(&pl.events), 32);
	fprop_local_destroy_percpu(&pl);
}

} // namespace
