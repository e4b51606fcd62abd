/* Root domains and scheduling domains.
 *
 * Every run queue belongs to one root domain, the state the real-time and
 * deadline classes keep per partition of the CPUs; def_root_domain holds
 * the CPUs no partition claims.  For every CPU of a partition a chain of
 * scheduling domains runs from the narrowest CPU set that shares a core up
 * to the whole partition, each domain cut into groups.  Chains and root
 * domains are built at boot, rebuilt whenever a CPU becomes active or
 * inactive, and freed an RCU grace period after they are replaced, so
 * readers under the RCU read lock may keep walking an old chain. */
#include "sched.h"
#include <vemar/slab.h>
#include <vemar/init.h>
#include <vemar/jiffies.h>
#include <vemar/jump_label.h>
#include <vemar/kstrtox.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>

DEFINE_MUTEX(sched_domains_mutex);
struct root_domain def_root_domain;
bool sched_smp_initialized;
unsigned int sched_num_cpus_frozen;
int default_relax_domain_level = -1;
int sched_domain_level_max;
DEFINE_STATIC_KEY_FALSE(sched_asym_cpucapacity);

/* The key's switches (weak: the host tests link no code patching). */
extern "C" void static_key_slow_inc_cpuslocked(struct static_key *key) __weak;
extern "C" void static_key_slow_dec_cpuslocked(struct static_key *key) __weak;

DEFINE_PER_CPU(struct sched_domain *, sd_llc);
DEFINE_PER_CPU(int, sd_llc_size);
DEFINE_PER_CPU(int, sd_llc_id);
DEFINE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);
DEFINE_PER_CPU(struct sched_domain *, sd_numa);
DEFINE_PER_CPU(struct sched_domain *, sd_asym_packing);
DEFINE_PER_CPU(struct sched_domain *, sd_asym_cpucapacity);

namespace {

/* The meta bits of each flag, by bit number. */
constexpr unsigned int sd_flag_meta[SD_FLAG_CNT] = {
	SDF_SHARED_CHILD | SDF_NEEDS_GROUPS,  SDF_SHARED_CHILD | SDF_NEEDS_GROUPS,  SDF_SHARED_CHILD | SDF_NEEDS_GROUPS,
	SDF_SHARED_CHILD | SDF_NEEDS_GROUPS,  SDF_SHARED_CHILD,			    SDF_SHARED_PARENT | SDF_NEEDS_GROUPS,
	SDF_SHARED_PARENT | SDF_NEEDS_GROUPS, SDF_SHARED_CHILD | SDF_NEEDS_GROUPS,  SDF_SHARED_CHILD | SDF_NEEDS_GROUPS,
	SDF_SHARED_PARENT | SDF_NEEDS_GROUPS, SDF_SHARED_CHILD | SDF_NEEDS_GROUPS,  SDF_NEEDS_GROUPS,
	SDF_SHARED_PARENT | SDF_NEEDS_GROUPS, SDF_SHARED_PARENT | SDF_NEEDS_GROUPS,
};

constexpr int flags_with_meta(unsigned int meta)
{
	int m = 0;
	for (int i = 0; i < SD_FLAG_CNT; i++)
		if (sd_flag_meta[i] & meta)
			m |= 1 << i;
	return m;
}
static_assert(flags_with_meta(SDF_NEEDS_GROUPS) == SD_DEGENERATE_GROUPS_MASK);

} // namespace

const struct sd_flag_debug sd_flag_debug[SD_FLAG_CNT] = {
	{ sd_flag_meta[0], "SD_BALANCE_NEWIDLE" },	  { sd_flag_meta[1], "SD_BALANCE_EXEC" },
	{ sd_flag_meta[2], "SD_BALANCE_FORK" },		  { sd_flag_meta[3], "SD_BALANCE_WAKE" },
	{ sd_flag_meta[4], "SD_WAKE_AFFINE" },		  { sd_flag_meta[5], "SD_ASYM_CPUCAPACITY" },
	{ sd_flag_meta[6], "SD_ASYM_CPUCAPACITY_FULL" }, { sd_flag_meta[7], "SD_SHARE_CPUCAPACITY" },
	{ sd_flag_meta[8], "SD_SHARE_PKG_RESOURCES" },	  { sd_flag_meta[9], "SD_SERIALIZE" },
	{ sd_flag_meta[10], "SD_ASYM_PACKING" },	  { sd_flag_meta[11], "SD_PREFER_SIBLING" },
	{ sd_flag_meta[12], "SD_OVERLAP" },		  { sd_flag_meta[13], "SD_NUMA" },
};

/* ---- the machine's topology as far as it is known -------------------------
 *
 * Until the CPU topology code describes sibling threads, clusters, caches
 * and capacities, every CPU is a core of its own, all cores form one group
 * on node 0, and every CPU has the full capacity. */

__weak const struct cpumask *cpu_smt_mask(int cpu)
{
	return cpumask_of((unsigned)cpu);
}

__weak const struct cpumask *cpu_coregroup_mask(int)
{
	return cpumask_of_node(0);
}

__weak unsigned long arch_scale_cpu_capacity(int)
{
	return SCHED_CAPACITY_SCALE;
}

__weak int arch_update_cpu_topology(void)
{
	return 0;
}

namespace {

const struct cpumask *cpu_cpu_mask(int)
{
	return cpumask_of_node(0);
}

int cpu_smt_flags(void)
{
	return SD_SHARE_CPUCAPACITY | SD_SHARE_PKG_RESOURCES;
}

int cpu_core_flags(void)
{
	return SD_SHARE_PKG_RESOURCES;
}

} // namespace

struct sched_domain_topology_level default_topology[] = {
	{ cpu_smt_mask, cpu_smt_flags, 0, 0, {}, "SMT" },
	{ cpu_coregroup_mask, cpu_core_flags, 0, 0, {}, "MC" },
	{ cpu_cpu_mask, nullptr, 0, 0, {}, "DIE" },
	{ nullptr, nullptr, 0, 0, {}, nullptr },
};

namespace {

struct sched_domain_topology_level *sched_domain_topology = default_topology;

#define for_each_sd_topology(tl) for (tl = sched_domain_topology; tl->mask; tl++)

/* Scratch masks and the current partition, all under sched_domains_mutex. */
cpumask_t sched_domains_tmpmask;
cpumask_t fallback_doms;
cpumask_t *doms_cur;
int ndoms_cur;
struct sched_domain_attr *dattr_cur;

} // namespace

void set_sched_topology(struct sched_domain_topology_level *tl)
{
	if (WARN_ON_ONCE(sched_smp_initialized))
		return;
	sched_domain_topology = tl;
}

static int __init setup_relax_domain_level(char *str)
{
	if (kstrtoint(str, 0, &default_relax_domain_level))
		pr_warn("Unable to set relax_domain_level\n");
	return 1;
}
__setup("relax_domain_level=", setup_relax_domain_level);

/* ---- root domains ---------------------------------------------------------- */

namespace {

void free_rootdomain(struct rcu_head *rcu)
{
	struct root_domain *rd = container_of(rcu, struct root_domain, rcu);
	cpudl_cleanup(&rd->cpudl);
	kfree(rd);
}

struct root_domain *alloc_rootdomain(void)
{
	auto *rd = static_cast<struct root_domain *>(kzalloc(sizeof(struct root_domain), GFP_KERNEL));
	if (!rd)
		return nullptr;
	if (init_rootdomain(rd)) {
		kfree(rd);
		return nullptr;
	}
	return rd;
}

} // namespace

int init_rootdomain(struct root_domain *rd)
{
	atomic_set(&rd->refcount, 0);
	atomic_set(&rd->rto_count, 0);
	cpumask_clear(&rd->span);
	cpumask_clear(&rd->online);
	rd->overload = 0;
	rd->overutilized = 0;
	cpumask_clear(&rd->dlo_mask);
	atomic_set(&rd->dlo_count, 0);
	rd->visit_gen = 0;
	raw_spin_lock_init(&rd->rto_lock);
	rd->rto_loop = 0;
	rd->rto_cpu = -1;
	atomic_set(&rd->rto_loop_next, 0);
	atomic_set(&rd->rto_loop_start, 0);
	cpumask_clear(&rd->rto_mask);
	rd->max_cpu_capacity = 0;
	init_dl_bw(&rd->dl_bw);
	if (cpudl_init(&rd->cpudl) != 0)
		return -ENOMEM;
	return 0;
}

void init_defrootdomain(void)
{
	init_rootdomain(&def_root_domain);
	atomic_set(&def_root_domain.refcount, 1);
}

void sched_get_rd(struct root_domain *rd)
{
	atomic_inc(&rd->refcount);
}

void sched_put_rd(struct root_domain *rd)
{
	if (!atomic_dec_and_test(&rd->refcount))
		return;
	call_rcu(&rd->rcu, free_rootdomain);
}

/* The run queue's lock is held: the CPU joins its root domain's online
 * set and every class hears of it, from stop down. */
void set_rq_online(struct rq *rq)
{
	if (rq->online)
		return;
	cpumask_set_cpu((unsigned)rq->cpu, &rq->rd->online);
	rq->online = 1;
	const struct sched_class *class_;
	for_each_class(class_)
		if (class_->rq_online)
			class_->rq_online(rq);
}

void set_rq_offline(struct rq *rq)
{
	if (!rq->online)
		return;
	const struct sched_class *class_;
	for_each_class(class_)
		if (class_->rq_offline)
			class_->rq_offline(rq);
	cpumask_clear_cpu((unsigned)rq->cpu, &rq->rd->online);
	rq->online = 0;
}

void rq_attach_root(struct rq *rq, struct root_domain *rd)
{
	struct root_domain *old_rd = nullptr;
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	if (rq->rd) {
		old_rd = rq->rd;
		if (cpumask_test_cpu((unsigned)rq->cpu, &old_rd->online))
			set_rq_offline(rq);
		cpumask_clear_cpu((unsigned)rq->cpu, &old_rd->span);
		/* Freed below, once nobody else holds it. */
		if (!atomic_dec_and_test(&old_rd->refcount))
			old_rd = nullptr;
	}
	atomic_inc(&rd->refcount);
	rq->rd = rd;
	cpumask_set_cpu((unsigned)rq->cpu, &rd->span);
	if (cpumask_test_cpu((unsigned)rq->cpu, cpu_active_mask))
		set_rq_online(rq);
	rq_unlock_irqrestore(rq, &rf);
	if (old_rd)
		call_rcu(&old_rd->rcu, free_rootdomain);
}

/* ---- capacity classes ------------------------------------------------------ */

namespace {

/* One record per distinct CPU capacity; none on a symmetric machine. */
struct asym_cap_data {
	struct list_head link;
	unsigned long capacity;
	cpumask_t cpus;
};
LIST_HEAD(asym_cap_list);

void asym_cpu_capacity_update_data(int cpu)
{
	unsigned long capacity = arch_scale_cpu_capacity(cpu);
	struct asym_cap_data *entry;
	list_for_each_entry(entry, &asym_cap_list, link)
	{
		if (entry->capacity == capacity)
			goto found;
	}
	entry = static_cast<struct asym_cap_data *>(kzalloc(sizeof(*entry), GFP_KERNEL));
	if (WARN_ONCE(!entry, "Failed to allocate memory for asymmetry data\n"))
		return;
	entry->capacity = capacity;
	list_add(&entry->link, &asym_cap_list);
found:
	cpumask_set_cpu((unsigned)cpu, &entry->cpus);
}

/* The asymmetry flags a span inside the partition cpu_map earns: none
 * unless it holds two capacities or more, both when it holds every
 * capacity the partition holds. */
int asym_cpu_capacity_classify(const struct cpumask *sd_span, const struct cpumask *cpu_map)
{
	int count = 0, miss = 0;
	struct asym_cap_data *entry;
	list_for_each_entry(entry, &asym_cap_list, link)
	{
		if (cpumask_intersects(sd_span, &entry->cpus))
			++count;
		else if (cpumask_intersects(cpu_map, &entry->cpus))
			++miss;
	}
	WARN_ON_ONCE(!count && !list_empty(&asym_cap_list));
	if (count < 2)
		return 0;
	if (miss)
		return SD_ASYM_CPUCAPACITY;
	return SD_ASYM_CPUCAPACITY | SD_ASYM_CPUCAPACITY_FULL;
}

} // namespace

void asym_cpu_capacity_scan(void)
{
	struct asym_cap_data *entry, *next;
	list_for_each_entry(entry, &asym_cap_list, link)
		cpumask_clear(&entry->cpus);
	/* Every CPU takes part in domains (no CPU is set aside). */
	int cpu;
	for_each_possible_cpu(cpu)
		asym_cpu_capacity_update_data(cpu);
	list_for_each_entry_safe(entry, next, &asym_cap_list, link)
	{
		if (cpumask_empty(&entry->cpus)) {
			list_del(&entry->link);
			kfree(entry);
		}
	}
	/* One capacity only: the machine is symmetric. */
	if (list_is_singular(&asym_cap_list)) {
		entry = list_first_entry(&asym_cap_list, struct asym_cap_data, link);
		list_del(&entry->link);
		kfree(entry);
	}
}

/* ---- domain chains: attach and free ---------------------------------------- */

namespace {

void free_sched_groups(struct sched_group *sg, bool free_sgc)
{
	if (!sg)
		return;
	struct sched_group *first = sg;
	do {
		struct sched_group *next = sg->next;
		if (free_sgc && atomic_dec_and_test(&sg->sgc->ref))
			kfree(sg->sgc);
		if (atomic_dec_and_test(&sg->ref))
			kfree(sg);
		sg = next;
	} while (sg != first);
}

void destroy_sched_domain(struct sched_domain *sd)
{
	/* The groups of a new domain and their capacity records are counted
	 * by every domain that lists them. */
	free_sched_groups(sd->groups, true);
	if (sd->shared && atomic_dec_and_test(&sd->shared->ref))
		kfree(sd->shared);
	kfree(sd);
}

void destroy_sched_domains_rcu(struct rcu_head *rcu)
{
	struct sched_domain *sd = container_of(rcu, struct sched_domain, rcu);
	while (sd) {
		struct sched_domain *parent = sd->parent;
		destroy_sched_domain(sd);
		sd = parent;
	}
}

void destroy_sched_domains(struct sched_domain *sd)
{
	if (sd)
		call_rcu(&sd->rcu, destroy_sched_domains_rcu);
}

bool sd_degenerate(struct sched_domain *sd)
{
	if (cpumask_weight(sched_domain_span(sd)) == 1)
		return true;
	/* Flags that need groups do need more than one. */
	if ((sd->flags & SD_DEGENERATE_GROUPS_MASK) && sd->groups != sd->groups->next)
		return false;
	if (sd->flags & SD_WAKE_AFFINE)
		return false;
	return true;
}

bool sd_parent_degenerate(struct sched_domain *sd, struct sched_domain *parent)
{
	if (sd_degenerate(parent))
		return true;
	if (!cpumask_equal(sched_domain_span(sd), sched_domain_span(parent)))
		return false;
	int pflags = parent->flags;
	if (parent->groups == parent->groups->next)
		pflags &= ~SD_DEGENERATE_GROUPS_MASK;
	/* Nothing the parent says that the child does not. */
	return !(~sd->flags & pflags);
}

/* The highest domain of the CPU with flag, every domain below it having
 * it too; and the lowest domain with flag. */
struct sched_domain *highest_flag_domain(int cpu, int flag)
{
	struct sched_domain *sd, *hsd = nullptr;
	for_each_domain (cpu, sd) {
		if (!(sd->flags & flag))
			break;
		hsd = sd;
	}
	return hsd;
}

struct sched_domain *lowest_flag_domain(int cpu, int flag)
{
	struct sched_domain *sd;
	for_each_domain (cpu, sd)
		if (sd->flags & flag)
			break;
	return sd;
}

void update_top_cache_domain(int cpu)
{
	struct sched_domain_shared *sds = nullptr;
	struct sched_domain *sd = highest_flag_domain(cpu, SD_SHARE_PKG_RESOURCES);
	int id = cpu, size = 1;
	if (sd) {
		id = (int)cpumask_first(sched_domain_span(sd));
		size = (int)cpumask_weight(sched_domain_span(sd));
		sds = sd->shared;
	}
	__atomic_store_n(&per_cpu(sd_llc, cpu), sd, __ATOMIC_RELEASE);
	per_cpu(sd_llc_size, cpu) = size;
	per_cpu(sd_llc_id, cpu) = id;
	__atomic_store_n(&per_cpu(sd_llc_shared, cpu), sds, __ATOMIC_RELEASE);
	__atomic_store_n(&per_cpu(sd_numa, cpu), lowest_flag_domain(cpu, SD_NUMA), __ATOMIC_RELEASE);
	__atomic_store_n(&per_cpu(sd_asym_packing, cpu), highest_flag_domain(cpu, SD_ASYM_PACKING),
			 __ATOMIC_RELEASE);
	__atomic_store_n(&per_cpu(sd_asym_cpucapacity, cpu), lowest_flag_domain(cpu, SD_ASYM_CPUCAPACITY_FULL),
			 __ATOMIC_RELEASE);
}

/* Attaches a new chain (or none) and root domain to cpu, dropping the
 * domains that add nothing to the one below them; the old chain goes
 * after a grace period.  Called under the RCU read lock. */
void cpu_attach_domain(struct sched_domain *sd, struct root_domain *rd, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	for (struct sched_domain *tmp = sd; tmp;) {
		struct sched_domain *parent = tmp->parent;
		if (!parent)
			break;
		if (sd_parent_degenerate(tmp, parent)) {
			tmp->parent = parent->parent;
			if (parent->parent)
				parent->parent->child = tmp;
			if (parent->flags & SD_PREFER_SIBLING)
				tmp->flags |= SD_PREFER_SIBLING;
			destroy_sched_domain(parent);
		} else {
			tmp = parent;
		}
	}
	if (sd && sd_degenerate(sd)) {
		struct sched_domain *tmp = sd;
		sd = sd->parent;
		destroy_sched_domain(tmp);
		if (sd)
			sd->child = nullptr;
	}
	rq_attach_root(rq, rd);
	struct sched_domain *old = rq->sd;
	__atomic_store_n(&rq->sd, sd, __ATOMIC_RELEASE);
	destroy_sched_domains(old);
	update_top_cache_domain(cpu);
}

} // namespace

int group_balance_cpu(struct sched_group *sg)
{
	return (int)cpumask_first(group_balance_mask(sg));
}

/* ---- building a partition's domains ---------------------------------------- */

namespace {

struct s_data {
	struct sched_domain **sd; /* each CPU's bottom domain */
	struct root_domain *rd;
};

void free_build_storage(const struct cpumask *cpu_map)
{
	struct sched_domain_topology_level *tl;
	for_each_sd_topology(tl)
	{
		struct sd_data *sdd = &tl->data;
		int j;
		if (sdd->sd || sdd->sds || sdd->sg || sdd->sgc)
			for_each_cpu(j, cpu_map)
			{
				if (sdd->sd && sdd->sd[j])
					kfree(sdd->sd[j]);
				if (sdd->sds)
					kfree(sdd->sds[j]);
				if (sdd->sg)
					kfree(sdd->sg[j]);
				if (sdd->sgc)
					kfree(sdd->sgc[j]);
			}
		kfree(sdd->sd);
		kfree(sdd->sds);
		kfree(sdd->sg);
		kfree(sdd->sgc);
		*sdd = {};
	}
}

int alloc_build_storage(const struct cpumask *cpu_map)
{
	struct sched_domain_topology_level *tl;
	for_each_sd_topology(tl)
	{
		struct sd_data *sdd = &tl->data;
		sdd->sd = static_cast<struct sched_domain **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
		sdd->sds = static_cast<struct sched_domain_shared **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
		sdd->sg = static_cast<struct sched_group **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
		sdd->sgc = static_cast<struct sched_group_capacity **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
		if (!sdd->sd || !sdd->sds || !sdd->sg || !sdd->sgc)
			return -ENOMEM;
		int j;
		for_each_cpu(j, cpu_map)
		{
			sdd->sd[j] = static_cast<struct sched_domain *>(kzalloc(sizeof(struct sched_domain), GFP_KERNEL));
			sdd->sds[j] = static_cast<struct sched_domain_shared *>(
				kzalloc(sizeof(struct sched_domain_shared), GFP_KERNEL));
			sdd->sg[j] = static_cast<struct sched_group *>(kzalloc(sizeof(struct sched_group), GFP_KERNEL));
			sdd->sgc[j] = static_cast<struct sched_group_capacity *>(
				kzalloc(sizeof(struct sched_group_capacity), GFP_KERNEL));
			if (!sdd->sd[j] || !sdd->sds[j] || !sdd->sg[j] || !sdd->sgc[j])
				return -ENOMEM;
			sdd->sg[j]->next = sdd->sg[j];
			sdd->sgc[j]->id = j;
		}
	}
	return 0;
}

/* Non-overlapping levels: the masks of two CPUs are equal or disjoint. */
bool topology_span_sane(struct sched_domain_topology_level *tl, const struct cpumask *cpu_map, int cpu)
{
	if (tl->flags & SDTL_OVERLAP)
		return true;
	int i;
	for_each_cpu(i, cpu_map)
	{
		if (i == cpu)
			continue;
		if (!cpumask_equal(tl->mask(cpu), tl->mask(i)) && cpumask_intersects(tl->mask(cpu), tl->mask(i)))
			return false;
	}
	return true;
}

struct sched_domain *sd_init(struct sched_domain_topology_level *tl, const struct cpumask *cpu_map,
			     struct sched_domain *child, int cpu)
{
	struct sd_data *sdd = &tl->data;
	struct sched_domain *sd = sdd->sd[cpu];
	unsigned int sd_weight = cpumask_weight(tl->mask(cpu));
	int sd_flags = tl->sd_flags ? tl->sd_flags() : 0;
	if (WARN_ONCE(sd_flags & ~TOPOLOGY_SD_FLAGS, "wrong sd_flags in topology description\n"))
		sd_flags &= TOPOLOGY_SD_FLAGS;

	*sd = {};
	sd->min_interval = sd_weight;
	sd->max_interval = 2 * sd_weight;
	sd->busy_factor = 16;
	sd->imbalance_pct = 117;
	sd->cache_nice_tries = 0;
	sd->flags = SD_INIT_FLAGS | sd_flags;
	sd->last_balance = jiffies;
	sd->balance_interval = sd_weight;
	sd->max_newidle_lb_cost = 0;
	sd->lb_cost_decay_at = jiffies;
	sd->child = child;
	sd->name = tl->name;

	cpumask_and(sched_domain_span(sd), cpu_map, tl->mask(cpu));
	sd->flags |= asym_cpu_capacity_classify(sched_domain_span(sd), cpu_map);
	WARN_ONCE((sd->flags & (SD_SHARE_CPUCAPACITY | SD_ASYM_CPUCAPACITY)) ==
			  (SD_SHARE_CPUCAPACITY | SD_ASYM_CPUCAPACITY),
		  "CPU capacity asymmetry not supported on SMT\n");
	/* Spreading over siblings makes no sense across capacities. */
	if ((sd->flags & SD_ASYM_CPUCAPACITY) && child)
		child->flags &= ~SD_PREFER_SIBLING;

	if (sd->flags & SD_SHARE_CPUCAPACITY) {
		sd->imbalance_pct = 110;
	} else if (sd->flags & SD_SHARE_PKG_RESOURCES) {
		sd->imbalance_pct = 117;
		sd->cache_nice_tries = 1;
	} else if (sd->flags & SD_NUMA) {
		/* The NUMA levels' distances are not known yet: none is far. */
		sd->cache_nice_tries = 2;
		sd->flags &= ~SD_PREFER_SIBLING;
		sd->flags |= SD_SERIALIZE;
	} else {
		sd->cache_nice_tries = 1;
	}

	if (sd->flags & SD_SHARE_PKG_RESOURCES) {
		sd->shared = sdd->sds[cpumask_first(sched_domain_span(sd))];
		atomic_inc(&sd->shared->ref);
		atomic_set(&sd->shared->nr_busy_cpus, (int)sd_weight);
	}
	sd->private_ = sdd;
	return sd;
}

void set_domain_attribute(struct sched_domain *sd, struct sched_domain_attr *attr)
{
	int request;
	if (attr && attr->relax_domain_level >= 0)
		request = attr->relax_domain_level;
	else if (default_relax_domain_level >= 0)
		request = default_relax_domain_level;
	else
		return;
	if (sd->level > request)
		sd->flags &= ~(SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);
}

struct sched_domain *build_sched_domain(struct sched_domain_topology_level *tl, const struct cpumask *cpu_map,
					struct sched_domain_attr *attr, struct sched_domain *child, int cpu)
{
	struct sched_domain *sd = sd_init(tl, cpu_map, child, cpu);
	if (child) {
		sd->level = child->level + 1;
		if (sd->level > sched_domain_level_max)
			sched_domain_level_max = sd->level;
		child->parent = sd;
		if (!cpumask_subset(sched_domain_span(child), sched_domain_span(sd))) {
			pr_err("BUG: arch topology borken\n");
			pr_err("     the %s domain not a subset of the %s domain\n", child->name, sd->name);
			cpumask_or(sched_domain_span(sd), sched_domain_span(sd), sched_domain_span(child));
		}
	}
	set_domain_attribute(sd, attr);
	return sd;
}

/* The group of CPU cpu in a level without overlap: the child domain's
 * span, one record shared by every domain of the level that lists it. */
struct sched_group *get_group(int cpu, struct sd_data *sdd)
{
	struct sched_domain *sd = sdd->sd[cpu];
	struct sched_domain *child = sd->child;
	if (child)
		cpu = (int)cpumask_first(sched_domain_span(child));
	struct sched_group *sg = sdd->sg[cpu];
	sg->sgc = sdd->sgc[cpu];
	bool already_visited = atomic_inc_return(&sg->ref) > 1;
	WARN_ON(already_visited != (atomic_inc_return(&sg->sgc->ref) > 1));
	if (already_visited)
		return sg;
	if (child) {
		cpumask_copy(sched_group_span(sg), sched_domain_span(child));
		cpumask_copy(group_balance_mask(sg), sched_group_span(sg));
	} else {
		cpumask_set_cpu((unsigned)cpu, sched_group_span(sg));
		cpumask_set_cpu((unsigned)cpu, group_balance_mask(sg));
	}
	sg->sgc->capacity = SCHED_CAPACITY_SCALE * cpumask_weight(sched_group_span(sg));
	sg->sgc->min_capacity = SCHED_CAPACITY_SCALE;
	sg->sgc->max_capacity = SCHED_CAPACITY_SCALE;
	return sg;
}

void build_sched_groups(struct sched_domain *sd, int cpu)
{
	struct sched_group *first = nullptr, *last = nullptr;
	struct sd_data *sdd = static_cast<struct sd_data *>(sd->private_);
	const struct cpumask *span = sched_domain_span(sd);
	struct cpumask *covered = &sched_domains_tmpmask;
	cpumask_clear(covered);
	int i;
	for_each_cpu_wrap(i, span, cpu)
	{
		if (cpumask_test_cpu((unsigned)i, covered))
			continue;
		struct sched_group *sg = get_group(i, sdd);
		cpumask_or(covered, covered, sched_group_span(sg));
		if (!first)
			first = sg;
		if (last)
			last->next = sg;
		last = sg;
	}
	last->next = first;
	sd->groups = first;
}

/* The domains a chain keeps are taken out of the build storage so that
 * freeing it leaves them alone; records some domain counts likewise. */
void claim_allocations(int cpu, struct sched_domain *sd)
{
	struct sd_data *sdd = static_cast<struct sd_data *>(sd->private_);
	WARN_ON_ONCE(sdd->sd[cpu] != sd);
	sdd->sd[cpu] = nullptr;
	if (atomic_read(&sdd->sds[cpu]->ref))
		sdd->sds[cpu] = nullptr;
	if (atomic_read(&sdd->sg[cpu]->ref))
		sdd->sg[cpu] = nullptr;
	if (atomic_read(&sdd->sgc[cpu]->ref))
		sdd->sgc[cpu] = nullptr;
}

int arch_asym_cpu_priority(int cpu)
{
	return -cpu;
}

void init_sched_groups_capacity(int, struct sched_domain *sd)
{
	struct sched_group *sg = sd->groups;
	do {
		sg->group_weight = cpumask_weight(sched_group_span(sg));
		if (sd->flags & SD_ASYM_PACKING) {
			int max_cpu = -1, cpu;
			for_each_cpu(cpu, sched_group_span(sg))
			{
				if (max_cpu < 0 || arch_asym_cpu_priority(cpu) > arch_asym_cpu_priority(max_cpu))
					max_cpu = cpu;
			}
			sg->asym_prefer_cpu = max_cpu;
		}
		sg = sg->next;
	} while (sg != sd->groups);
	/* The fair class's own capacity update belongs to its balancer; until
	 * then a group's capacity is its CPUs' full capacity. */
}

int build_sched_domains(const struct cpumask *cpu_map, struct sched_domain_attr *attr)
{
	struct s_data d = {};
	bool has_asym = false;
	int ret = -ENOMEM;
	int i;

	if (WARN_ON(cpumask_empty(cpu_map)))
		return -ENOMEM;
	if (alloc_build_storage(cpu_map))
		goto out;
	d.sd = static_cast<struct sched_domain **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
	if (!d.sd)
		goto out;
	d.rd = alloc_rootdomain();
	if (!d.rd)
		goto out;

	/* Each CPU's chain, narrowest level first, up to the first level that
	 * covers the whole partition. */
	for_each_cpu(i, cpu_map)
	{
		struct sched_domain_topology_level *tl;
		struct sched_domain *sd = nullptr;
		for_each_sd_topology(tl)
		{
			if (WARN_ON(!topology_span_sane(tl, cpu_map, i)))
				goto out;
			sd = build_sched_domain(tl, cpu_map, attr, sd, i);
			has_asym |= sd->flags & SD_ASYM_CPUCAPACITY;
			if (tl == sched_domain_topology)
				d.sd[i] = sd;
			if (tl->flags & SDTL_OVERLAP)
				sd->flags |= SD_OVERLAP;
			if (cpumask_equal(cpu_map, sched_domain_span(sd)))
				break;
		}
	}

	for_each_cpu(i, cpu_map)
	{
		for (struct sched_domain *sd = d.sd[i]; sd; sd = sd->parent) {
			sd->span_weight = cpumask_weight(sched_domain_span(sd));
			/* Overlapping groups come with the NUMA levels, which the
			 * topology table does not hold yet. */
			if (WARN_ON_ONCE(sd->flags & SD_OVERLAP))
				goto out;
			build_sched_groups(sd, i);
		}
	}

	for (i = (int)nr_cpu_ids - 1; i >= 0; i--) {
		if (!cpumask_test_cpu((unsigned)i, cpu_map))
			continue;
		for (struct sched_domain *sd = d.sd[i]; sd; sd = sd->parent) {
			claim_allocations(i, sd);
			init_sched_groups_capacity(i, sd);
		}
	}

	rcu_read_lock();
	for_each_cpu(i, cpu_map)
	{
		struct rq *rq = cpu_rq(i);
		if (rq->cpu_capacity_orig > READ_ONCE(d.rd->max_cpu_capacity))
			WRITE_ONCE(d.rd->max_cpu_capacity, rq->cpu_capacity_orig);
		cpu_attach_domain(d.sd[i], d.rd, i);
	}
	rcu_read_unlock();
	if (has_asym && static_key_slow_inc_cpuslocked)
		static_branch_inc_cpuslocked(&sched_asym_cpucapacity);
	ret = 0;
out:
	free_build_storage(cpu_map);
	kfree(d.sd);
	if (d.rd && !atomic_read(&d.rd->refcount))
		kfree(d.rd);
	return ret;
}

void detach_destroy_domains(const struct cpumask *cpu_map)
{
	unsigned int first = cpumask_first(cpu_map);
	if (first < nr_cpu_ids && __atomic_load_n(&per_cpu(sd_asym_cpucapacity, first), __ATOMIC_RELAXED) &&
	    static_key_slow_dec_cpuslocked)
		static_branch_dec_cpuslocked(&sched_asym_cpucapacity);
	rcu_read_lock();
	int i;
	for_each_cpu(i, cpu_map)
		cpu_attach_domain(nullptr, &def_root_domain, i);
	rcu_read_unlock();
}

/* Absent attributes compare as the default. */
bool dattrs_equal(struct sched_domain_attr *cur, int idx_cur, struct sched_domain_attr *nw, int idx_new)
{
	if (!nw && !cur)
		return true;
	int a = cur ? cur[idx_cur].relax_domain_level : -1;
	int b = nw ? nw[idx_new].relax_domain_level : -1;
	return a == b;
}

} // namespace

cpumask_t *alloc_sched_domains(unsigned int ndoms)
{
	return static_cast<cpumask_t *>(kcalloc(ndoms, sizeof(cpumask_t), GFP_KERNEL));
}

void free_sched_domains(cpumask_t doms[], unsigned int)
{
	kfree(doms);
}

int sched_init_domains(const struct cpumask *cpu_map)
{
	cpumask_clear(&sched_domains_tmpmask);
	cpumask_clear(&fallback_doms);
	arch_update_cpu_topology();
	asym_cpu_capacity_scan();
	ndoms_cur = 1;
	doms_cur = alloc_sched_domains(1);
	if (!doms_cur)
		doms_cur = &fallback_doms;
	/* Every CPU is a housekeeping CPU for domains. */
	cpumask_copy(&doms_cur[0], cpu_map);
	dattr_cur = nullptr;
	return build_sched_domains(&doms_cur[0], nullptr);
}

void partition_sched_domains_locked(int ndoms_new, cpumask_t doms_new[], struct sched_domain_attr *dattr_new)
{
	bool new_topology = arch_update_cpu_topology();
	if (new_topology)
		asym_cpu_capacity_scan();

	int n;
	if (!doms_new) {
		WARN_ON_ONCE(dattr_new);
		n = 0;
		doms_new = alloc_sched_domains(1);
		if (doms_new) {
			n = 1;
			cpumask_copy(&doms_new[0], cpu_active_mask);
		}
	} else {
		n = ndoms_new;
	}

	/* Partitions that stay keep their domains; the others go back to the
	 * default root domain with no chain. */
	for (int i = 0; i < ndoms_cur; i++) {
		bool kept = false;
		for (int j = 0; j < n && !new_topology; j++) {
			if (cpumask_equal(&doms_cur[i], &doms_new[j]) && dattrs_equal(dattr_cur, i, dattr_new, j)) {
				dl_clear_root_domain(cpu_rq(cpumask_any(&doms_cur[i]))->rd);
				kept = true;
				break;
			}
		}
		if (!kept)
			detach_destroy_domains(&doms_cur[i]);
	}

	n = ndoms_cur;
	if (!doms_new) {
		n = 0;
		doms_new = &fallback_doms;
		cpumask_copy(&doms_new[0], cpu_active_mask);
	}
	for (int i = 0; i < ndoms_new; i++) {
		bool kept = false;
		for (int j = 0; j < n && !new_topology; j++) {
			if (cpumask_equal(&doms_new[i], &doms_cur[j]) && dattrs_equal(dattr_new, i, dattr_cur, j)) {
				kept = true;
				break;
			}
		}
		if (!kept)
			build_sched_domains(&doms_new[i], dattr_new ? dattr_new + i : nullptr);
	}

	if (doms_cur != &fallback_doms)
		free_sched_domains(doms_cur, (unsigned)ndoms_cur);
	kfree(dattr_cur);
	doms_cur = doms_new;
	dattr_cur = dattr_new;
	ndoms_cur = ndoms_new;
}

void partition_sched_domains(int ndoms_new, cpumask_t doms_new[], struct sched_domain_attr *dattr_new)
{
	mutex_lock(&sched_domains_mutex);
	partition_sched_domains_locked(ndoms_new, doms_new, dattr_new);
	mutex_unlock(&sched_domains_mutex);
}

/* ---- CPU activation and deactivation --------------------------------------- */

/* Without the cpuset controller there is one partition of every active
 * CPU, rebuilt at once whenever the active CPUs change; the deadline
 * tasks' bandwidth is then counted into the new root domain again. */
__weak void cpuset_update_active_cpus(void)
{
	partition_sched_domains(1, nullptr, nullptr);
	dl_rebuild_rd_accounting();
}

__weak void cpuset_force_rebuild(void) {}

/* Whether the hot-plug operation belongs to a suspend or resume (weak: the
 * host tests link no hot-plug). */
extern "C" bool cpuhp_tasks_frozen __weak;

static bool tasks_frozen(void)
{
	return &cpuhp_tasks_frozen && cpuhp_tasks_frozen;
}

/* A CPU became active: its domains are rebuilt (after a suspend, once the
 * last frozen CPU is back). */
int sched_cpu_domains_active(unsigned int)
{
	if (tasks_frozen()) {
		partition_sched_domains(1, nullptr, nullptr);
		if (--sched_num_cpus_frozen)
			return 0;
		cpuset_force_rebuild();
	}
	cpuset_update_active_cpus();
	return 0;
}

/* A CPU stopped being active: refused (-16) when the CPUs left in its
 * root domain could not hold the deadline bandwidth admitted there. */
int sched_cpu_domains_inactive(unsigned int cpu)
{
	if (!tasks_frozen()) {
		int ret = dl_cpu_busy((int)cpu, nullptr);
		if (ret)
			return ret;
		cpuset_update_active_cpus();
	} else {
		sched_num_cpus_frozen++;
		partition_sched_domains(1, nullptr, nullptr);
	}
	return 0;
}
