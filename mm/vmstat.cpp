/* VM statistics counters: each CPU keeps an 8-bit delta per zone and node
 * item and adds it to the shared atomic counters only when it passes the
 * CPU's threshold, so that the allocator's hot paths rarely touch shared
 * cache lines.  The true value of a counter is its atomic value plus every
 * CPU's delta; readers clamp at 0.  Event counts are plain per-CPU sums. */
#include <vemar/vmstat.h>
#include <vemar/mm.h>
#include <vemar/cpumask.h>
#include <vemar/bitops.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/string.h>

atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_numa_event[NR_VM_NUMA_EVENT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
DEFINE_PER_CPU(struct cpu_zonestat, boot_zonestats);
DEFINE_PER_CPU(struct cpu_nodestat, boot_nodestats);
bool vm_numa_stat_key = true;

const char *const vmstat_text[NR_VMSTAT_ITEMS] = {
	"nr_free_pages",
	"nr_zone_inactive_anon",
	"nr_zone_active_anon",
	"nr_zone_inactive_file",
	"nr_zone_active_file",
	"nr_zone_unevictable",
	"nr_zone_write_pending",
	"nr_mlock",
	"nr_bounce",
	"nr_zspages",
	"nr_free_cma",
	"numa_hit",
	"numa_miss",
	"numa_foreign",
	"numa_interleave",
	"numa_local",
	"numa_other",
	"nr_inactive_anon",
	"nr_active_anon",
	"nr_inactive_file",
	"nr_active_file",
	"nr_unevictable",
	"nr_slab_reclaimable",
	"nr_slab_unreclaimable",
	"nr_isolated_anon",
	"nr_isolated_file",
	"workingset_nodes",
	"workingset_refault_anon",
	"workingset_refault_file",
	"workingset_activate_anon",
	"workingset_activate_file",
	"workingset_restore_anon",
	"workingset_restore_file",
	"workingset_nodereclaim",
	"nr_anon_pages",
	"nr_mapped",
	"nr_file_pages",
	"nr_dirty",
	"nr_writeback",
	"nr_writeback_temp",
	"nr_shmem",
	"nr_shmem_hugepages",
	"nr_shmem_pmdmapped",
	"nr_file_hugepages",
	"nr_file_pmdmapped",
	"nr_anon_transparent_hugepages",
	"nr_vmscan_write",
	"nr_vmscan_immediate_reclaim",
	"nr_dirtied",
	"nr_written",
	"nr_kernel_misc_reclaimable",
	"nr_foll_pin_acquired",
	"nr_foll_pin_released",
	"nr_kernel_stack",
	"nr_page_table_pages",
	"nr_swapcached",
	"nr_dirty_threshold",
	"nr_dirty_background_threshold",
	"pgpgin",
	"pgpgout",
	"pswpin",
	"pswpout",
	"pgalloc_dma",
	"pgalloc_dma32",
	"pgalloc_normal",
	"pgalloc_movable",
	"allocstall_dma",
	"allocstall_dma32",
	"allocstall_normal",
	"allocstall_movable",
	"pgskip_dma",
	"pgskip_dma32",
	"pgskip_normal",
	"pgskip_movable",
	"pgfree",
	"pgactivate",
	"pgdeactivate",
	"pglazyfree",
	"pgfault",
	"pgmajfault",
	"pglazyfreed",
	"pgrefill",
	"pgreuse",
	"pgsteal_kswapd",
	"pgsteal_direct",
	"pgdemote_kswapd",
	"pgdemote_direct",
	"pgscan_kswapd",
	"pgscan_direct",
	"pgscan_direct_throttle",
	"pgscan_anon",
	"pgscan_file",
	"pgsteal_anon",
	"pgsteal_file",
	"zone_reclaim_failed",
	"pginodesteal",
	"slabs_scanned",
	"kswapd_inodesteal",
	"kswapd_low_wmark_hit_quickly",
	"kswapd_high_wmark_hit_quickly",
	"pageoutrun",
	"pgrotated",
	"drop_pagecache",
	"drop_slab",
	"oom_kill",
	"numa_pte_updates",
	"numa_huge_pte_updates",
	"numa_hint_faults",
	"numa_hint_faults_local",
	"numa_pages_migrated",
	"pgmigrate_success",
	"pgmigrate_fail",
	"thp_migration_success",
	"thp_migration_fail",
	"thp_migration_split",
	"compact_migrate_scanned",
	"compact_free_scanned",
	"compact_isolated",
	"compact_stall",
	"compact_fail",
	"compact_success",
	"compact_daemon_wake",
	"compact_daemon_migrate_scanned",
	"compact_daemon_free_scanned",
	"htlb_buddy_alloc_success",
	"htlb_buddy_alloc_fail",
	"cma_alloc_success",
	"cma_alloc_fail",
	"unevictable_pgs_culled",
	"unevictable_pgs_scanned",
	"unevictable_pgs_rescued",
	"unevictable_pgs_mlocked",
	"unevictable_pgs_munlocked",
	"unevictable_pgs_cleared",
	"unevictable_pgs_stranded",
	"thp_fault_alloc",
	"thp_fault_fallback",
	"thp_fault_fallback_charge",
	"thp_collapse_alloc",
	"thp_collapse_alloc_failed",
	"thp_file_alloc",
	"thp_file_fallback",
	"thp_file_fallback_charge",
	"thp_file_mapped",
	"thp_split_page",
	"thp_split_page_failed",
	"thp_deferred_split_page",
	"thp_split_pmd",
	"thp_zero_page_alloc",
	"thp_zero_page_alloc_failed",
	"thp_swpout",
	"thp_swpout_fallback",
	"balloon_inflate",
	"balloon_deflate",
	"balloon_migrate",
	"swap_ra",
	"swap_ra_hit",
};

namespace {

constexpr int max_threshold = 125;

inline bool is_byte_item(enum node_stat_item item)
{
	return item == NR_SLAB_RECLAIMABLE_B || item == NR_SLAB_UNRECLAIMABLE_B;
}

inline void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	atomic_long_add(x, &zone->counters[item]);
	atomic_long_add(x, &vm_zone_stat[item]);
}

inline void node_page_state_add(long x, struct pgdat *pgdat, enum node_stat_item item)
{
	atomic_long_add(x, &pgdat->counters[item]);
	atomic_long_add(x, &vm_node_stat[item]);
}

inline struct cpu_nodestat *this_nodestat(struct pgdat *pgdat)
{
	return this_cpu_ptr(pgdat->per_cpu_nodestats);
}

/* One CPU-local read-modify-write of a delta that an interrupt on this
 * CPU may also change: retried until no interrupt came between. */
template <typename Add>
void mod_state(s8 *p, s8 *thresh, long delta, int overstep_mode, Add add)
{
	s8 o, n;
	long z;
	do {
		z = 0;
		long t = __atomic_load_n(thresh, __ATOMIC_RELAXED);
		o = __atomic_load_n(p, __ATOMIC_RELAXED);
		long nv = o + delta;
		if (nv > t || nv < -t) {
			long os = overstep_mode * (t >> 1);
			z = nv + os;
			nv = -os;
		}
		n = (s8)nv;
	} while (!__atomic_compare_exchange_n(p, &o, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	if (z)
		add(z);
}

} // namespace

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	struct cpu_zonestat *zs = this_cpu_ptr(zone->zonestats);
	long x = delta + zs->stat_diff[item];
	long t = zs->stat_threshold;
	if (unlikely(x > t || x < -t)) {
		zone_page_state_add(x, zone, item);
		x = 0;
	}
	zs->stat_diff[item] = (s8)x;
}

void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct cpu_zonestat *zs = this_cpu_ptr(zone->zonestats);
	s8 v = (s8)(zs->stat_diff[item] + 1);
	s8 t = zs->stat_threshold;
	if (unlikely(v > t)) {
		s8 overstep = (s8)(t >> 1);
		zone_page_state_add(v + overstep, zone, item);
		v = (s8)-overstep;
	}
	zs->stat_diff[item] = v;
}

void __dec_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct cpu_zonestat *zs = this_cpu_ptr(zone->zonestats);
	s8 v = (s8)(zs->stat_diff[item] - 1);
	s8 t = zs->stat_threshold;
	if (unlikely(v < -t)) {
		s8 overstep = (s8)(t >> 1);
		zone_page_state_add(v - overstep, zone, item);
		v = overstep;
	}
	zs->stat_diff[item] = v;
}

void __inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__inc_zone_state(page_zone(page), item);
}

void __dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	__dec_zone_state(page_zone(page), item);
}

namespace {

void mod_zone_state(struct zone *zone, enum zone_stat_item item, long delta, int overstep_mode)
{
	struct cpu_zonestat *zs = this_cpu_ptr(zone->zonestats);
	mod_state(&zs->stat_diff[item], &zs->stat_threshold, delta, overstep_mode,
		  [&](long z) { zone_page_state_add(z, zone, item); });
}

void mod_node_state(struct pgdat *pgdat, enum node_stat_item item, long delta, int overstep_mode)
{
	if (is_byte_item(item))
		delta >>= PAGE_SHIFT;
	struct cpu_nodestat *ns = this_nodestat(pgdat);
	mod_state(&ns->stat_diff[item], &ns->stat_threshold, delta, overstep_mode,
		  [&](long z) { node_page_state_add(z, pgdat, item); });
}

} // namespace

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	mod_zone_state(zone, item, delta, 0);
}

void inc_zone_page_state(struct page *page, enum zone_stat_item item)
{
	mod_zone_state(page_zone(page), item, 1, 1);
}

void dec_zone_page_state(struct page *page, enum zone_stat_item item)
{
	mod_zone_state(page_zone(page), item, -1, -1);
}

void __mod_node_page_state(struct pgdat *pgdat, enum node_stat_item item, long delta)
{
	if (is_byte_item(item))
		delta >>= PAGE_SHIFT;
	struct cpu_nodestat *ns = this_nodestat(pgdat);
	long x = delta + ns->stat_diff[item];
	long t = ns->stat_threshold;
	if (unlikely(x > t || x < -t)) {
		node_page_state_add(x, pgdat, item);
		x = 0;
	}
	ns->stat_diff[item] = (s8)x;
}

void __inc_node_state(struct pgdat *pgdat, enum node_stat_item item)
{
	struct cpu_nodestat *ns = this_nodestat(pgdat);
	s8 v = (s8)(ns->stat_diff[item] + 1);
	s8 t = ns->stat_threshold;
	if (unlikely(v > t)) {
		s8 overstep = (s8)(t >> 1);
		node_page_state_add(v + overstep, pgdat, item);
		v = (s8)-overstep;
	}
	ns->stat_diff[item] = v;
}

void __dec_node_state(struct pgdat *pgdat, enum node_stat_item item)
{
	struct cpu_nodestat *ns = this_nodestat(pgdat);
	s8 v = (s8)(ns->stat_diff[item] - 1);
	s8 t = ns->stat_threshold;
	if (unlikely(v < -t)) {
		s8 overstep = (s8)(t >> 1);
		node_page_state_add(v - overstep, pgdat, item);
		v = overstep;
	}
	ns->stat_diff[item] = v;
}

void __inc_node_page_state(struct page *page, enum node_stat_item item)
{
	__inc_node_state(NODE_DATA(page_to_nid(page)), item);
}

void __dec_node_page_state(struct page *page, enum node_stat_item item)
{
	__dec_node_state(NODE_DATA(page_to_nid(page)), item);
}

void mod_node_page_state(struct pgdat *pgdat, enum node_stat_item item, long delta)
{
	mod_node_state(pgdat, item, delta, 0);
}

void inc_node_state(struct pgdat *pgdat, enum node_stat_item item)
{
	mod_node_state(pgdat, item, 1, 1);
}

void inc_node_page_state(struct page *page, enum node_stat_item item)
{
	mod_node_state(NODE_DATA(page_to_nid(page)), item, 1, 1);
}

void dec_node_page_state(struct page *page, enum node_stat_item item)
{
	mod_node_state(NODE_DATA(page_to_nid(page)), item, -1, -1);
}

/* ---- Reads ------------------------------------------------------------ */

unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->counters[item]);
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		x += per_cpu_ptr(zone->zonestats, cpu)->stat_diff[item];
	}
	return x < 0 ? 0 : (unsigned long)x;
}

unsigned long node_page_state_pages(struct pgdat *pgdat, enum node_stat_item item)
{
	long x = atomic_long_read(&pgdat->counters[item]);
	return x < 0 ? 0 : (unsigned long)x;
}

unsigned long node_page_state(struct pgdat *pgdat, enum node_stat_item item)
{
	return node_page_state_pages(pgdat, item);
}

unsigned long sum_zone_node_page_state(int node, enum zone_stat_item item)
{
	unsigned long count = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		count += zone_page_state(&NODE_DATA(node)->zones[i], item);
	return count;
}

unsigned long sum_zone_numa_event_state(int node, enum numa_stat_item item)
{
	long count = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		count += atomic_long_read(&NODE_DATA(node)->zones[i].numa_events[item]);
	return (unsigned long)count;
}

void all_vm_events(unsigned long *ret)
{
	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		const struct vm_event_state *s = &per_cpu(vm_event_states, cpu);
		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += s->event[i];
	}
}

namespace {

void fold_numa_event(struct zone *zone, int item, unsigned long v)
{
	atomic_long_add((long)v, &zone->numa_events[item]);
	atomic_long_add((long)v, &vm_numa_event[item]);
}

} // namespace

void fold_vm_numa_events(void)
{
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		unsigned int cpu;
		for_each_online_cpu(cpu)
		{
			struct cpu_zonestat *zs = per_cpu_ptr(zone->zonestats, cpu);
			for (int item = 0; item < NR_VM_NUMA_EVENT_ITEMS; item++) {
				unsigned long v = __atomic_exchange_n(&zs->numa_events[item], 0UL, __ATOMIC_RELAXED);
				if (v)
					fold_numa_event(zone, item, v);
			}
		}
	}
}

/* ---- Thresholds ------------------------------------------------------- */

int calculate_normal_threshold(struct zone *zone)
{
	unsigned long mem = zone_managed_pages(zone) >> (27 - PAGE_SHIFT);
	int threshold = 2 * fls(num_online_cpus()) * (1 + fls((unsigned int)mem));
	return threshold > max_threshold ? max_threshold : threshold;
}

int calculate_pressure_threshold(struct zone *zone)
{
	long watermark_distance = (long)(low_wmark_pages(zone) - min_wmark_pages(zone));
	long threshold = watermark_distance / (long)num_online_cpus();
	if (threshold < 1)
		threshold = 1;
	return threshold > max_threshold ? max_threshold : (int)threshold;
}

void refresh_zone_stat_thresholds(void)
{
	struct pgdat *pgdat;
	for_each_online_pgdat(pgdat)
	{
		unsigned int cpu;
		for_each_online_cpu(cpu)
		{
			per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->stat_threshold = 0;
		}
	}
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		struct pgdat *pg = zone->owner_node;
		/* The boot records serve every zone at once: they keep
		 * threshold 0, so each update reaches its own zone. */
		if (zone->zonestats == &boot_zonestats || pg->per_cpu_nodestats == &boot_nodestats)
			continue;
		int threshold = calculate_normal_threshold(zone);
		unsigned int cpu;
		for_each_online_cpu(cpu)
		{
			per_cpu_ptr(zone->zonestats, cpu)->stat_threshold = (s8)threshold;
			struct cpu_nodestat *ns = per_cpu_ptr(pg->per_cpu_nodestats, cpu);
			if (ns->stat_threshold < threshold)
				ns->stat_threshold = (s8)threshold;
		}
		unsigned long tolerate_drift = low_wmark_pages(zone) - min_wmark_pages(zone);
		unsigned long max_drift = num_online_cpus() * (unsigned long)threshold;
		if (max_drift > tolerate_drift)
			zone->drift_mark = high_wmark_pages(zone) + max_drift;
	}
}

void set_pgdat_percpu_threshold(struct pgdat *pgdat, int (*calculate_pressure)(struct zone *))
{
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &pgdat->zones[i];
		if (!zone->drift_mark)
			continue;
		int threshold = calculate_pressure(zone);
		unsigned int cpu;
		for_each_online_cpu(cpu)
		{
			per_cpu_ptr(zone->zonestats, cpu)->stat_threshold = (s8)threshold;
		}
	}
}

/* ---- Folding ---------------------------------------------------------- */

int refresh_cpu_vm_stats(bool do_pagesets)
{
	long global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	long global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	int changes = 0;
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		struct cpu_zonestat *zs = this_cpu_ptr(zone->zonestats);
		struct cpu_page_cache *pcp = this_cpu_ptr(zone->pcp);
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			s8 v = __atomic_exchange_n(&zs->stat_diff[i], (s8)0, __ATOMIC_RELAXED);
			if (v) {
				atomic_long_add(v, &zone->counters[i]);
				global_zone_diff[i] += v;
				pcp->remote_countdown = 3;
			}
		}
		if (do_pagesets) {
			if (!pcp->remote_countdown || !pcp->count)
				continue;
			/* CPUs are not assigned to nodes yet: all sit on node 0. */
			if (zone_to_nid(zone) == 0) {
				pcp->remote_countdown = 0;
				continue;
			}
			if (--pcp->remote_countdown)
				continue;
			if (pcp->count) {
				drain_zone_pages(zone, pcp);
				changes++;
			}
		}
	}
	struct pgdat *pgdat;
	for_each_online_pgdat(pgdat)
	{
		struct cpu_nodestat *ns = this_cpu_ptr(pgdat->per_cpu_nodestats);
		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
			s8 v = __atomic_exchange_n(&ns->stat_diff[i], (s8)0, __ATOMIC_RELAXED);
			if (v) {
				atomic_long_add(v, &pgdat->counters[i]);
				global_node_diff[i] += v;
			}
		}
	}
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (global_zone_diff[i]) {
			atomic_long_add(global_zone_diff[i], &vm_zone_stat[i]);
			changes++;
		}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (global_node_diff[i]) {
			atomic_long_add(global_node_diff[i], &vm_node_stat[i]);
			changes++;
		}
	return changes;
}

void cpu_vm_stats_fold(int cpu)
{
	long global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	long global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		struct cpu_zonestat *zs = per_cpu_ptr(zone->zonestats, (unsigned int)cpu);
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			if (zs->stat_diff[i]) {
				long v = zs->stat_diff[i];
				zs->stat_diff[i] = 0;
				atomic_long_add(v, &zone->counters[i]);
				global_zone_diff[i] += v;
			}
		}
		for (int i = 0; i < NR_VM_NUMA_EVENT_ITEMS; i++) {
			if (zs->numa_events[i]) {
				unsigned long v = zs->numa_events[i];
				zs->numa_events[i] = 0;
				fold_numa_event(zone, i, v);
			}
		}
	}
	struct pgdat *pgdat;
	for_each_online_pgdat(pgdat)
	{
		struct cpu_nodestat *ns = per_cpu_ptr(pgdat->per_cpu_nodestats, (unsigned int)cpu);
		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
			if (ns->stat_diff[i]) {
				long v = ns->stat_diff[i];
				ns->stat_diff[i] = 0;
				atomic_long_add(v, &pgdat->counters[i]);
				global_node_diff[i] += v;
			}
		}
	}
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (global_zone_diff[i])
			atomic_long_add(global_zone_diff[i], &vm_zone_stat[i]);
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (global_node_diff[i])
			atomic_long_add(global_node_diff[i], &vm_node_stat[i]);
}

void vm_events_fold_cpu(int cpu)
{
	struct vm_event_state *fold_state = &per_cpu(vm_event_states, (unsigned int)cpu);
	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events((enum vm_event_item)i, (long)fold_state->event[i]);
		fold_state->event[i] = 0;
	}
}

void drain_zonestat(struct zone *zone, struct cpu_zonestat *zs)
{
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		if (zs->stat_diff[i]) {
			long v = zs->stat_diff[i];
			zs->stat_diff[i] = 0;
			zone_page_state_add(v, zone, (enum zone_stat_item)i);
		}
	}
	for (int i = 0; i < NR_VM_NUMA_EVENT_ITEMS; i++) {
		if (zs->numa_events[i]) {
			unsigned long v = zs->numa_events[i];
			zs->numa_events[i] = 0;
			fold_numa_event(zone, i, v);
		}
	}
}

bool vmstat_need_update(int cpu)
{
	struct pgdat *last_pgdat = nullptr;
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		struct cpu_zonestat *zs = per_cpu_ptr(zone->zonestats, (unsigned int)cpu);
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			if (zs->stat_diff[i])
				return true;
		if (last_pgdat == zone->owner_node)
			continue;
		last_pgdat = zone->owner_node;
		struct cpu_nodestat *ns = per_cpu_ptr(last_pgdat->per_cpu_nodestats, (unsigned int)cpu);
		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
			if (ns->stat_diff[i])
				return true;
	}
	return false;
}

/* ---- Fragmentation measures ------------------------------------------- */

namespace {

struct contig_page_info {
	unsigned long free_pages;
	unsigned long free_blocks_total;
	unsigned long free_blocks_suitable;
};

void fill_contig_page_info(struct zone *zone, unsigned int suitable_order, struct contig_page_info *info)
{
	*info = {};
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		unsigned long blocks = zone->free_area[order].nr_free;
		info->free_blocks_total += blocks;
		info->free_pages += blocks << order;
		if (order >= suitable_order)
			info->free_blocks_suitable += blocks << (order - suitable_order);
	}
}

} // namespace

int fragmentation_index(struct zone *zone, unsigned int order)
{
	if (WARN_ON_ONCE(order >= MAX_ORDER))
		return 0;
	struct contig_page_info info;
	fill_contig_page_info(zone, order, &info);
	if (!info.free_blocks_total)
		return 0;
	if (info.free_blocks_suitable)
		return -1000;
	return 1000 - (int)((1000 + (info.free_pages * 1000 / (1UL << order))) / info.free_blocks_total);
}

unsigned int extfrag_for_order(struct zone *zone, unsigned int order)
{
	struct contig_page_info info;
	fill_contig_page_info(zone, order, &info);
	if (info.free_pages == 0)
		return 0;
	return (unsigned int)((info.free_pages - (info.free_blocks_suitable << order)) * 100 / info.free_pages);
}

int unusable_free_index(struct zone *zone, unsigned int order)
{
	struct contig_page_info info;
	fill_contig_page_info(zone, order, &info);
	if (info.free_pages == 0)
		return 1000;
	return (int)((info.free_pages - (info.free_blocks_suitable << order)) * 1000 / info.free_pages);
}
