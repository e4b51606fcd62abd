// CPU-mask walks and choices, node-mask wrap-around and random choice.
#include <gtest/gtest.h>
#include <vector>
#include <vemar/cpumask.h>
#include <vemar/nodemask.h>

namespace {

struct cpumask make(std::initializer_list<unsigned> cpus)
{
	struct cpumask m;
	cpumask_clear(&m);
	for (unsigned c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

class CpumaskTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved = nr_cpu_ids;
		online = __cpu_online_mask;
		host_set_cpu(0);
	}
	void TearDown() override
	{
		nr_cpu_ids = saved;
		init_cpu_online(&online);
	}
	unsigned saved;
	struct cpumask online;
};

TEST_F(CpumaskTest, NextWrapVisitsEachCpuOnce)
{
	struct cpumask m = make({ 1, 5 });
	EXPECT_EQ(cpumask_next_wrap(4, &m, 5, false), 5u);
	EXPECT_EQ(cpumask_next_wrap(5, &m, 5, true), 1u);
	EXPECT_EQ(cpumask_next_wrap(1, &m, 5, true), 256u);

	struct cpumask m2 = make({ 0, 3, 7, 200, 255 });
	for (int start : { 0, 3, 4, 200, 255 }) {
		std::vector<int> seen;
		int cpu;
		for_each_cpu_wrap(cpu, &m2, start)
			seen.push_back(cpu);
		ASSERT_EQ(seen.size(), 5u) << start;
		EXPECT_GE(seen[0], start > 255 ? 0 : 0);
		std::vector<int> sorted = seen;
		std::sort(sorted.begin(), sorted.end());
		EXPECT_EQ(sorted, (std::vector<int>{ 0, 3, 7, 200, 255 }));
	}
	struct cpumask none = make({});
	int cpu, count = 0;
	for_each_cpu_wrap(cpu, &none, 9)
		count++;
	EXPECT_EQ(count, 0);
}

TEST_F(CpumaskTest, IterationStopsAtNrCpuIds)
{
	struct cpumask m = make({ 2, 9, 17 });
	nr_cpu_ids = 10;
	std::vector<int> seen;
	int cpu;
	for_each_cpu(cpu, &m)
		seen.push_back(cpu);
	EXPECT_EQ(seen, (std::vector<int>{ 2, 9 }));
	EXPECT_EQ(cpumask_any_but(&m, 2), 9u);
	EXPECT_GE(cpumask_any_but(&m, 9), 2u);
	struct cpumask one = make({ 9 });
	EXPECT_GE(cpumask_any_but(&one, 9), nr_cpu_ids);
	struct cpumask other = make({ 9, 17 });
	seen.clear();
	for_each_cpu_and(cpu, &m, &other)
		seen.push_back(cpu);
	EXPECT_EQ(seen, (std::vector<int>{ 9 }));
}

TEST_F(CpumaskTest, OnlineCountFollowsTheMask)
{
	struct cpumask two = make({ 0, 5 });
	init_cpu_online(&two);
	EXPECT_EQ(num_online_cpus(), 2u);
	/* Setting a set bit or clearing a clear one leaves the count. */
	set_cpu_online(5, true);
	set_cpu_online(3, false);
	EXPECT_EQ(num_online_cpus(), 2u);
	set_cpu_online(3, true);
	EXPECT_EQ(num_online_cpus(), 3u);
	set_cpu_online(0, false);
	set_cpu_online(0, false);
	EXPECT_EQ(num_online_cpus(), 2u);
	EXPECT_EQ(num_online_cpus(), cpumask_weight(cpu_online_mask));
	EXPECT_TRUE(cpu_online(3) && cpu_online(5) && !cpu_online(0));
}

TEST_F(CpumaskTest, LocalSpreadWrapsAndPrefersNode)
{
	struct cpumask spread = make({ 1, 2, 4, 6 });
	init_cpu_online(&spread);
	EXPECT_EQ(cpumask_local_spread(0, -1), 1u);
	EXPECT_EQ(cpumask_local_spread(4, -1), 1u);
	EXPECT_EQ(cpumask_local_spread(3, -1), 6u);
	/* The weak default puts every CPU on node 0; other nodes are empty so
	 * the choice falls through to the remaining online CPUs. */
	__cpu_possible_mask = make({ 1, 2, 4, 6 });
	EXPECT_EQ(cpumask_local_spread(2, 0), 4u);
	EXPECT_EQ(cpumask_local_spread(2, 3), 4u);
}

TEST_F(CpumaskTest, DistributeRoundRobinPerCpu)
{
	struct cpumask m = make({ 0, 1 });
	host_set_cpu(3);
	EXPECT_EQ(cpumask_any_distribute(&m), 1u);
	EXPECT_EQ(cpumask_any_distribute(&m), 0u);
	EXPECT_EQ(cpumask_any_distribute(&m), 1u);
	host_set_cpu(4);
	EXPECT_EQ(cpumask_any_distribute(&m), 1u);
	struct cpumask a = make({ 2, 5, 8 }), b = make({ 5, 8, 9 });
	host_set_cpu(5);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 5u);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 8u);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 5u);
	struct cpumask none = make({});
	EXPECT_GE(cpumask_any_distribute(&none), nr_cpu_ids);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 8u);
}

TEST_F(CpumaskTest, ListParseAndAllBits)
{
	struct cpumask m;
	nr_cpu_ids = 8;
	EXPECT_EQ(cpulist_parse("0-2,7", &m), 0);
	EXPECT_EQ(cpumask_weight(&m), 4u);
	EXPECT_EQ(cpulist_parse("8", &m), -34);
	EXPECT_TRUE(cpumask_full(cpu_all_mask));
	EXPECT_EQ(cpumask_last(cpu_all_mask), 255u);
}

TEST(Nodemask, NextInAndRandom)
{
	nodemask_t m;
	nodes_clear(&m);
	EXPECT_EQ(__next_node_in(3, &m), 512u);
	EXPECT_EQ(node_random(&m), -1);
	node_set(7, &m);
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(node_random(&m), 7);
	EXPECT_EQ(__next_node_in(7, &m), 7u);
	node_set(2, &m);
	node_set(511, &m);
	EXPECT_EQ(__next_node_in(2, &m), 7u);
	EXPECT_EQ(__next_node_in(7, &m), 511u);
	EXPECT_EQ(__next_node_in(511, &m), 2u);
	EXPECT_EQ(__next_node_in(-1, &m), 2u);
	int hits[3] = {};
	for (int i = 0; i < 300; i++) {
		int n = node_random(&m);
		ASSERT_TRUE(n == 2 || n == 7 || n == 511);
		hits[n == 2 ? 0 : n == 7 ? 1 : 2]++;
	}
	for (int h : hits)
		EXPECT_GT(h, 30);
}

} // namespace
