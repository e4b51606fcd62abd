// Root domains and scheduling domains on four emulated CPUs: the flat
// machine's one "MC" domain per CPU over the active CPUs (its flags,
// intervals and single-CPU groups, the last-level-cache shortcuts), the
// empty chain of a lone CPU, a CPU leaving and rejoining the partition
// (it falls back to the default root domain, offline, and comes back
// online in a new one), an unchanged partition kept as it is, the
// real-time overload mask following a queue offline and online, and
// other topology tables: a parent level that adds nothing is dropped,
// capacity classes give the asymmetry flags, and a relax level clears
// wake-up balancing above it.
// stand-ins: host_sched_clock host_slab
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "host_support.h"
#include <vemar/smp.h>
#include <vemar/slab.h>
#include "../../kernel/sched/sched.h"

extern "C" void rcu_barrier(void);

namespace {

unsigned long capacity_of[4] = { 1024, 1024, 1024, 1024 };

} // namespace

/* The machine's capacities as the tests set them. */
extern "C" unsigned long arch_scale_cpu_capacity(int cpu)
{
	return capacity_of[cpu];
}

namespace {

cpumask_t mask_of(std::initializer_list<unsigned> cpus)
{
	cpumask_t m;
	cpumask_clear(&m);
	for (unsigned c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

bool mask_is(const cpumask_t *m, std::initializer_list<unsigned> cpus)
{
	cpumask_t want = mask_of(cpus);
	return cpumask_equal(m, &want);
}

/* n CPUs, all possible, online and active, each run queue attached to
 * the default root domain as boot leaves it. */
void boot(unsigned int n)
{
	host_set_cpus_online(n);
	host_set_cpu(0);
	cpumask_clear(&__cpu_active_mask);
	for (unsigned c = 0; c < n; c++)
		set_cpu_active(c, true);
	host_sched_clock_ns = 1000000000ULL;
	sched_clock_init();
	for (unsigned c = 0; c < n; c++)
		memset((void *)cpu_rq(c), 0, sizeof(struct rq));
	for (auto &c : capacity_of)
		c = SCHED_CAPACITY_SCALE;
	default_relax_domain_level = -1;
	set_sched_topology(default_topology);
	sched_init();
}

/* One partition of the active CPUs (built as the first build at boot
 * would: each case starts from no partition). */
void init_domains()
{
	partition_sched_domains(1, nullptr, nullptr);
}

/* No partition: every CPU back on the default root domain, and the old
 * chains and root domains freed. */
void teardown()
{
	partition_sched_domains(0, alloc_sched_domains(1), nullptr);
	rcu_barrier();
	set_sched_topology(default_topology);
	default_relax_domain_level = -1;
	sched_smp_initialized = false;
}

class sched_topology : public ::testing::Test {
protected:
	void TearDown() override { teardown(); }
};

/* The group list of a domain as the first CPU of each group's span. */
std::vector<unsigned> group_cpus(struct sched_domain *sd)
{
	std::vector<unsigned> v;
	struct sched_group *sg = sd->groups;
	do {
		v.push_back(cpumask_first(sched_group_span(sg)));
		sg = sg->next;
	} while (sg != sd->groups && v.size() < 16);
	return v;
}

TEST_F(sched_topology, FlatMachineHasOneCacheDomain)
{
	boot(4);
	EXPECT_TRUE(mask_is(&def_root_domain.span, { 0, 1, 2, 3 }));
	EXPECT_TRUE(mask_is(&def_root_domain.online, { 0, 1, 2, 3 }));
	EXPECT_EQ(atomic_read(&def_root_domain.refcount), 5);
	init_domains();

	struct root_domain *rd = cpu_rq(0)->rd;
	ASSERT_NE(rd, &def_root_domain);
	EXPECT_TRUE(mask_is(&rd->span, { 0, 1, 2, 3 }));
	EXPECT_TRUE(mask_is(&rd->online, { 0, 1, 2, 3 }));
	EXPECT_EQ(atomic_read(&rd->refcount), 4);
	EXPECT_EQ(rd->max_cpu_capacity, SCHED_CAPACITY_SCALE);
	EXPECT_EQ(rd->dl_bw.bw, (950000ULL << 20) / 1000000ULL);
	EXPECT_TRUE(cpumask_empty(&def_root_domain.span));
	EXPECT_EQ(atomic_read(&def_root_domain.refcount), 1);

	for (unsigned c = 0; c < 4; c++) {
		struct rq *rq = cpu_rq(c);
		EXPECT_EQ(rq->rd, rd) << c;
		EXPECT_EQ(rq->online, 1) << c;
		struct sched_domain *sd = rq->sd;
		ASSERT_NE(sd, nullptr) << c;
		/* The hardware-thread level had one CPU and went. */
		EXPECT_STREQ(sd->name, "MC");
		EXPECT_EQ(sd->parent, nullptr);
		EXPECT_EQ(sd->child, nullptr);
		EXPECT_EQ(sd->level, 1);
		EXPECT_EQ(sd->flags, 0x917);
		EXPECT_EQ(sd->imbalance_pct, 117u);
		EXPECT_EQ(sd->cache_nice_tries, 1u);
		EXPECT_EQ(sd->busy_factor, 16u);
		EXPECT_EQ(sd->min_interval, 4ul);
		EXPECT_EQ(sd->max_interval, 8ul);
		EXPECT_EQ(sd->balance_interval, 4u);
		EXPECT_EQ(sd->span_weight, 4u);
		EXPECT_TRUE(mask_is(sched_domain_span(sd), { 0, 1, 2, 3 }));
		/* One group per CPU, starting with the CPU's own. */
		std::vector<unsigned> want;
		for (unsigned i = 0; i < 4; i++)
			want.push_back((c + i) % 4);
		EXPECT_EQ(group_cpus(sd), want) << c;
		EXPECT_EQ(sd->groups->group_weight, 1u);
		EXPECT_EQ(sd->groups->sgc->capacity, SCHED_CAPACITY_SCALE);
		EXPECT_EQ(group_balance_cpu(sd->groups), (int)c);
		/* Groups are shared between the CPUs' domains. */
		EXPECT_EQ(cpu_rq(0)->sd->groups->next->next, cpu_rq(2)->sd->groups) << c;
		EXPECT_EQ(per_cpu(sd_llc, c), sd);
		EXPECT_EQ(per_cpu(sd_llc_size, c), 4);
		EXPECT_EQ(per_cpu(sd_llc_id, c), 0);
		EXPECT_EQ(per_cpu(sd_llc_shared, c), cpu_rq(0)->sd->shared);
		EXPECT_EQ(per_cpu(sd_numa, c), nullptr);
		EXPECT_EQ(per_cpu(sd_asym_cpucapacity, c), nullptr);
	}
	ASSERT_NE(cpu_rq(0)->sd->shared, nullptr);
	EXPECT_EQ(atomic_read(&cpu_rq(0)->sd->shared->nr_busy_cpus), 4);
	EXPECT_EQ(atomic_read(&cpu_rq(0)->sd->shared->ref), 4);
}

TEST_F(sched_topology, LoneCpuHasNoDomains)
{
	boot(1);
	init_domains();
	struct rq *rq = cpu_rq(0);
	EXPECT_EQ(rq->sd, nullptr);
	EXPECT_EQ(per_cpu(sd_llc, 0), nullptr);
	EXPECT_EQ(per_cpu(sd_llc_size, 0), 1);
	EXPECT_EQ(per_cpu(sd_llc_id, 0), 0);
	ASSERT_NE(rq->rd, &def_root_domain);
	EXPECT_TRUE(mask_is(&rq->rd->span, { 0 }));
	EXPECT_EQ(atomic_read(&rq->rd->refcount), 1);
}

TEST_F(sched_topology, CpuLeavesAndRejoinsThePartition)
{
	boot(4);
	init_domains();
	sched_smp_initialized = true;
	struct root_domain *old_rd = cpu_rq(0)->rd;

	/* CPU 3 goes inactive: offline in its root domain, then the domains
	 * are rebuilt over the others. */
	EXPECT_EQ(sched_cpu_deactivate(3), 0);
	struct rq *rq3 = cpu_rq(3);
	EXPECT_EQ(rq3->online, 0);
	EXPECT_EQ(rq3->rd, &def_root_domain);
	EXPECT_EQ(rq3->sd, nullptr);
	EXPECT_EQ(per_cpu(sd_llc_size, 3), 1);
	EXPECT_TRUE(mask_is(&def_root_domain.span, { 3 }));
	EXPECT_TRUE(cpumask_empty(&def_root_domain.online));
	struct root_domain *rd = cpu_rq(0)->rd;
	EXPECT_NE(rd, old_rd);
	EXPECT_NE(rd, &def_root_domain);
	EXPECT_TRUE(mask_is(&rd->span, { 0, 1, 2 }));
	EXPECT_TRUE(mask_is(&rd->online, { 0, 1, 2 }));
	EXPECT_EQ(atomic_read(&rd->refcount), 3);
	for (unsigned c = 0; c < 3; c++) {
		ASSERT_NE(cpu_rq(c)->sd, nullptr);
		EXPECT_TRUE(mask_is(sched_domain_span(cpu_rq(c)->sd), { 0, 1, 2 }));
		EXPECT_EQ(group_cpus(cpu_rq(c)->sd).size(), 3u);
		EXPECT_EQ(per_cpu(sd_llc_size, c), 3);
	}
	/* The old chains and root domain go after a grace period. */
	rcu_barrier();

	/* And back: online in one root domain of all four. */
	EXPECT_EQ(sched_cpu_activate(3), 0);
	EXPECT_EQ(rq3->online, 1);
	struct root_domain *rd2 = rq3->rd;
	EXPECT_NE(rd2, &def_root_domain);
	for (unsigned c = 0; c < 4; c++) {
		EXPECT_EQ(cpu_rq(c)->rd, rd2);
		ASSERT_NE(cpu_rq(c)->sd, nullptr);
		EXPECT_EQ(cpu_rq(c)->sd->span_weight, 4u);
	}
	EXPECT_TRUE(mask_is(&rd2->online, { 0, 1, 2, 3 }));
	EXPECT_TRUE(cpumask_empty(&def_root_domain.span));
	EXPECT_EQ(atomic_read(&def_root_domain.refcount), 1);
	rcu_barrier();
	sched_smp_initialized = false;
}

TEST_F(sched_topology, UnchangedPartitionKeepsItsDomains)
{
	boot(4);
	init_domains();
	struct root_domain *rd = cpu_rq(1)->rd;
	struct sched_domain *sd = cpu_rq(1)->sd;
	rd->dl_bw.total_bw = 12345;
	partition_sched_domains(1, nullptr, nullptr);
	EXPECT_EQ(cpu_rq(1)->rd, rd);
	EXPECT_EQ(cpu_rq(1)->sd, sd);
	/* Its admitted deadline bandwidth starts afresh. */
	EXPECT_EQ(rd->dl_bw.total_bw, 0u);

	/* Two partitions: each its own root domain and domains. */
	cpumask_t *doms = alloc_sched_domains(2);
	ASSERT_NE(doms, nullptr);
	doms[0] = mask_of({ 0, 1 });
	doms[1] = mask_of({ 2, 3 });
	partition_sched_domains(2, doms, nullptr);
	EXPECT_EQ(cpu_rq(0)->rd, cpu_rq(1)->rd);
	EXPECT_EQ(cpu_rq(2)->rd, cpu_rq(3)->rd);
	EXPECT_NE(cpu_rq(0)->rd, cpu_rq(2)->rd);
	EXPECT_TRUE(mask_is(&cpu_rq(2)->rd->span, { 2, 3 }));
	EXPECT_EQ(cpu_rq(3)->sd->span_weight, 2u);
	EXPECT_EQ(group_cpus(cpu_rq(3)->sd), (std::vector<unsigned>{ 3, 2 }));
	rcu_barrier();
}

TEST_F(sched_topology, RealTimeOverloadFollowsTheQueueOnline)
{
	boot(4);
	init_domains();
	struct rq *rq = cpu_rq(0);
	struct root_domain *rd = rq->rd;
	static struct task_struct t[2];
	for (auto &p : t) {
		memset((void *)&p, 0, sizeof(p));
		p.policy = SCHED_FIFO;
		p.prio = p.normal_prio = 50;
		p.sched_class = &rt_sched_class;
		raw_spin_lock_init(&p.pi_lock);
		cpumask_copy(&p.cpus_mask, cpu_possible_mask);
		p.cpus_ptr = &p.cpus_mask;
		p.nr_cpus_allowed = 4;
		INIT_LIST_HEAD(&p.rt.run_list);
	}
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	activate_task(rq, &t[0], 0);
	EXPECT_EQ(rq->rt.overloaded, 0);
	EXPECT_TRUE(cpumask_empty(&rd->rto_mask));
	activate_task(rq, &t[1], 0);
	EXPECT_EQ(rq->rt.overloaded, 1);
	EXPECT_TRUE(mask_is(&rd->rto_mask, { 0 }));
	EXPECT_EQ(atomic_read(&rd->rto_count), 1);

	set_rq_offline(rq);
	EXPECT_EQ(rq->online, 0);
	EXPECT_FALSE(cpumask_test_cpu(0, &rd->online));
	EXPECT_TRUE(cpumask_empty(&rd->rto_mask));
	EXPECT_EQ(atomic_read(&rd->rto_count), 0);
	EXPECT_EQ(rq->rt.rt_runtime, ~0ULL);
	set_rq_online(rq);
	EXPECT_TRUE(cpumask_test_cpu(0, &rd->online));
	EXPECT_TRUE(mask_is(&rd->rto_mask, { 0 }));
	EXPECT_EQ(atomic_read(&rd->rto_count), 1);
	EXPECT_EQ(rq->rt.rt_runtime, 950000000ULL);

	deactivate_task(rq, &t[1], 0);
	EXPECT_EQ(rq->rt.overloaded, 0);
	EXPECT_TRUE(cpumask_empty(&rd->rto_mask));
	EXPECT_EQ(atomic_read(&rd->rto_count), 0);
	deactivate_task(rq, &t[0], 0);
	rq_unlock_irqrestore(rq, &rf);
}

/* Two cores of two hardware threads each. */
const struct cpumask *pair_mask(int cpu)
{
	static cpumask_t pairs[2] = { mask_of({ 0, 1 }), mask_of({ 2, 3 }) };
	return &pairs[cpu / 2];
}
const struct cpumask *all_mask(int)
{
	return cpu_possible_mask;
}
int smt_flags(void)
{
	return SD_SHARE_CPUCAPACITY | SD_SHARE_PKG_RESOURCES;
}
int core_flags(void)
{
	return SD_SHARE_PKG_RESOURCES;
}
struct sched_domain_topology_level pairs_topology[] = {
	{ pair_mask, smt_flags, 0, 0, {}, "SMT" },
	{ pair_mask, core_flags, 0, 0, {}, "MC" },
	{ all_mask, nullptr, 0, 0, {}, "DIE" },
	{ nullptr, nullptr, 0, 0, {}, nullptr },
};

TEST_F(sched_topology, ParentThatAddsNothingIsDropped)
{
	boot(4);
	set_sched_topology(pairs_topology);
	init_domains();
	for (unsigned c = 0; c < 4; c++) {
		struct sched_domain *sd = cpu_rq(c)->sd;
		ASSERT_NE(sd, nullptr);
		EXPECT_STREQ(sd->name, "SMT");
		EXPECT_EQ(sd->flags, 0x997);
		EXPECT_EQ(sd->imbalance_pct, 110u);
		EXPECT_EQ(sd->cache_nice_tries, 0u);
		EXPECT_EQ(sd->level, 0);
		ASSERT_NE(sd->parent, nullptr);
		/* "MC" had the same span and fewer flags. */
		struct sched_domain *top = sd->parent;
		EXPECT_STREQ(top->name, "DIE");
		EXPECT_EQ(top->child, sd);
		EXPECT_EQ(top->parent, nullptr);
		EXPECT_EQ(top->level, 2);
		EXPECT_EQ(top->flags, 0x817);
		EXPECT_EQ(top->cache_nice_tries, 1u);
		std::vector<unsigned> want = c < 2 ? std::vector<unsigned>{ 0, 2 } : std::vector<unsigned>{ 2, 0 };
		EXPECT_EQ(group_cpus(top), want);
		EXPECT_EQ(top->groups->group_weight, 2u);
		EXPECT_EQ(top->groups->sgc->capacity, 2 * SCHED_CAPACITY_SCALE);
		EXPECT_EQ(per_cpu(sd_llc, c), sd);
		EXPECT_EQ(per_cpu(sd_llc_size, c), 2);
		EXPECT_EQ(per_cpu(sd_llc_id, c), c < 2 ? 0 : 2);
	}
	EXPECT_EQ(sched_domain_level_max, 2);
	EXPECT_NE(cpu_rq(0)->sd->shared, cpu_rq(2)->sd->shared);
	EXPECT_EQ(cpu_rq(0)->sd->shared, cpu_rq(1)->sd->shared);
	set_sched_topology(default_topology);
}

TEST_F(sched_topology, CapacityClassesAndRelaxLevel)
{
	boot(4);
	set_sched_topology(pairs_topology);
	capacity_of[2] = capacity_of[3] = 512;
	asym_cpu_capacity_scan();
	init_domains();
	struct sched_domain *sd = cpu_rq(0)->sd;
	ASSERT_NE(sd, nullptr);
	ASSERT_NE(sd->parent, nullptr);
	/* A pair holds one capacity; the whole machine holds both. */
	EXPECT_EQ(sd->flags, 0x997);
	EXPECT_EQ(sd->parent->flags, 0x817 | SD_ASYM_CPUCAPACITY | SD_ASYM_CPUCAPACITY_FULL);
	EXPECT_EQ(per_cpu(sd_asym_cpucapacity, 0), sd->parent);

	/* A partition of the big CPUs alone is symmetric; a relax level of 0
	 * leaves wake-up and new-idle balancing to the bottom level. */
	cpumask_t *doms = alloc_sched_domains(2);
	ASSERT_NE(doms, nullptr);
	doms[0] = mask_of({ 0, 1 });
	doms[1] = mask_of({ 2, 3 });
	auto *attr = static_cast<struct sched_domain_attr *>(kcalloc(2, sizeof(struct sched_domain_attr), GFP_KERNEL));
	attr[0].relax_domain_level = -1;
	attr[1].relax_domain_level = -1;
	partition_sched_domains(2, doms, attr);
	EXPECT_EQ(cpu_rq(0)->sd->parent, nullptr);
	EXPECT_EQ(per_cpu(sd_asym_cpucapacity, 0), nullptr);

	capacity_of[2] = capacity_of[3] = 1024;
	asym_cpu_capacity_scan();
	default_relax_domain_level = 0;
	partition_sched_domains(1, nullptr, nullptr);
	sd = cpu_rq(3)->sd;
	ASSERT_NE(sd, nullptr);
	ASSERT_NE(sd->parent, nullptr);
	EXPECT_EQ(sd->flags & (SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE), SD_BALANCE_NEWIDLE);
	EXPECT_EQ(sd->parent->flags, 0x817 & ~(SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE));
	default_relax_domain_level = -1;
	set_sched_topology(default_topology);
	rcu_barrier();
}

} // namespace
