/* VM statistics: per-zone, per-node and NUMA page counters kept as small
 * per-CPU deltas folded into atomic totals at a threshold, and per-CPU event
 * counts.  Updated by the page allocator and every other memory user; read
 * by the watermark checks, the memory totals and the statistics files. */
#pragma once

#include <vemar/mmzone.h>
#include <vemar/percpu.h>

enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	PGALLOC_DMA,
	PGALLOC_DMA32,
	PGALLOC_NORMAL,
	PGALLOC_MOVABLE,
	ALLOCSTALL_DMA,
	ALLOCSTALL_DMA32,
	ALLOCSTALL_NORMAL,
	ALLOCSTALL_MOVABLE,
	PGSKIP_DMA,
	PGSKIP_DMA32,
	PGSKIP_NORMAL,
	PGSKIP_MOVABLE,
	PGFREE,
	PGACTIVATE,
	PGDEACTIVATE,
	PGLAZYFREE,
	PGFAULT,
	PGMAJFAULT,
	PGLAZYFREED,
	PGREFILL,
	PGREUSE,
	PGSTEAL_KSWAPD,
	PGSTEAL_DIRECT,
	PGDEMOTE_KSWAPD,
	PGDEMOTE_DIRECT,
	PGSCAN_KSWAPD,
	PGSCAN_DIRECT,
	PGSCAN_DIRECT_THROTTLE,
	PGSCAN_ANON,
	PGSCAN_FILE,
	PGSTEAL_ANON,
	PGSTEAL_FILE,
	ZONE_RECLAIM_FAILED,
	PGINODESTEAL,
	SLABS_SCANNED,
	KSWAPD_INODESTEAL,
	KSWAPD_LOW_WMARK_HIT_QUICKLY,
	KSWAPD_HIGH_WMARK_HIT_QUICKLY,
	PAGEOUTRUN,
	PGROTATED,
	DROP_PAGECACHE,
	DROP_SLAB,
	OOM_KILL,
	NUMA_PTE_UPDATES,
	NUMA_HUGE_PTE_UPDATES,
	NUMA_HINT_FAULTS,
	NUMA_HINT_FAULTS_LOCAL,
	NUMA_PAGES_MIGRATED,
	PGMIGRATE_SUCCESS,
	PGMIGRATE_FAIL,
	THP_MIGRATION_SUCCESS,
	THP_MIGRATION_FAIL,
	THP_MIGRATION_SPLIT,
	COMPACT_MIGRATE_SCANNED,
	COMPACT_FREE_SCANNED,
	COMPACT_ISOLATED,
	COMPACT_STALL,
	COMPACT_FAIL,
	COMPACT_SUCCESS,
	COMPACT_DAEMON_WAKE,
	COMPACT_DAEMON_MIGRATE_SCANNED,
	COMPACT_DAEMON_FREE_SCANNED,
	HTLB_BUDDY_ALLOC_SUCCESS,
	HTLB_BUDDY_ALLOC_FAIL,
	CMA_ALLOC_SUCCESS,
	CMA_ALLOC_FAIL,
	UNEVICTABLE_PGS_CULLED,
	UNEVICTABLE_PGS_SCANNED,
	UNEVICTABLE_PGS_RESCUED,
	UNEVICTABLE_PGS_MLOCKED,
	UNEVICTABLE_PGS_MUNLOCKED,
	UNEVICTABLE_PGS_CLEARED,
	UNEVICTABLE_PGS_STRANDED,
	THP_FAULT_ALLOC,
	THP_FAULT_FALLBACK,
	THP_FAULT_FALLBACK_CHARGE,
	THP_COLLAPSE_ALLOC,
	THP_COLLAPSE_ALLOC_FAILED,
	THP_FILE_ALLOC,
	THP_FILE_FALLBACK,
	THP_FILE_FALLBACK_CHARGE,
	THP_FILE_MAPPED,
	THP_SPLIT_PAGE,
	THP_SPLIT_PAGE_FAILED,
	THP_DEFERRED_SPLIT_PAGE,
	THP_SPLIT_PMD,
	THP_ZERO_PAGE_ALLOC,
	THP_ZERO_PAGE_ALLOC_FAILED,
	THP_SWPOUT,
	THP_SWPOUT_FALLBACK,
	BALLOON_INFLATE,
	BALLOON_DEFLATE,
	BALLOON_MIGRATE,
	SWAP_RA,
	SWAP_RA_HIT,
	NR_VM_EVENT_ITEMS
};
static_assert(NR_VM_EVENT_ITEMS == 99);

#define NR_VMSTAT_ITEMS \
	((int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_NUMA_EVENT_ITEMS + (int)NR_VM_NODE_STAT_ITEMS + (int)NR_VM_WRITEBACK_STAT_ITEMS + (int)NR_VM_EVENT_ITEMS)
static_assert(NR_VMSTAT_ITEMS == 157);

struct vm_event_state {
	unsigned long event[NR_VM_EVENT_ITEMS];
};

__BEGIN_DECLS
extern const char *const vmstat_text[NR_VMSTAT_ITEMS];
extern atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
extern atomic_long_t vm_numa_event[NR_VM_NUMA_EVENT_ITEMS];
extern atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
DECLARE_PER_CPU(struct vm_event_state, vm_event_states);
DECLARE_PER_CPU(struct cpu_zonestat, boot_zonestats);
DECLARE_PER_CPU(struct cpu_nodestat, boot_nodestats);
extern bool vm_numa_stat_key;

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void __inc_zone_state(struct zone *zone, enum zone_stat_item item);
void __dec_zone_state(struct zone *zone, enum zone_stat_item item);
void __inc_zone_page_state(struct page *page, enum zone_stat_item item);
void __dec_zone_page_state(struct page *page, enum zone_stat_item item);
void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void inc_zone_page_state(struct page *page, enum zone_stat_item item);
void dec_zone_page_state(struct page *page, enum zone_stat_item item);
void __mod_node_page_state(struct pgdat *pgdat, enum node_stat_item item, long delta);
void __inc_node_state(struct pgdat *pgdat, enum node_stat_item item);
void __dec_node_state(struct pgdat *pgdat, enum node_stat_item item);
void __inc_node_page_state(struct page *page, enum node_stat_item item);
void __dec_node_page_state(struct page *page, enum node_stat_item item);
void mod_node_page_state(struct pgdat *pgdat, enum node_stat_item item, long delta);
void inc_node_state(struct pgdat *pgdat, enum node_stat_item item);
void inc_node_page_state(struct page *page, enum node_stat_item item);
void dec_node_page_state(struct page *page, enum node_stat_item item);

unsigned long node_page_state(struct pgdat *pgdat, enum node_stat_item item);
unsigned long node_page_state_pages(struct pgdat *pgdat, enum node_stat_item item);
unsigned long sum_zone_node_page_state(int node, enum zone_stat_item item);
unsigned long sum_zone_numa_event_state(int node, enum numa_stat_item item);
void all_vm_events(unsigned long *buf);
void fold_vm_numa_events(void);

int calculate_normal_threshold(struct zone *zone);
int calculate_pressure_threshold(struct zone *zone);
void refresh_zone_stat_thresholds(void);
void set_pgdat_percpu_threshold(struct pgdat *pgdat, int (*calculate_pressure)(struct zone *));
int refresh_cpu_vm_stats(bool do_pagesets);
void cpu_vm_stats_fold(int cpu);
void vm_events_fold_cpu(int cpu);
void drain_zonestat(struct zone *zone, struct cpu_zonestat *pzstats);
bool vmstat_need_update(int cpu);

/* Periodic folding (mm/vmstat_work.cpp). */
struct workqueue;
struct ctl_table;
extern struct workqueue *mm_percpu_wq;
extern int sysctl_stat_interval;
void init_mm_internals(void);
void quiet_vmstat(void);
int vmstat_refresh(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

int fragmentation_index(struct zone *zone, unsigned int order);
unsigned int extfrag_for_order(struct zone *zone, unsigned int order);
int unusable_free_index(struct zone *zone, unsigned int order);
__END_DECLS

static inline void __count_vm_events(enum vm_event_item item, long delta)
{
	this_cpu_ptr(&vm_event_states)->event[item] += (unsigned long)delta;
}
static inline void count_vm_events(enum vm_event_item item, long delta)
{
	__atomic_fetch_add(&this_cpu_ptr(&vm_event_states)->event[item], (unsigned long)delta, __ATOMIC_RELAXED);
}
static inline void count_vm_event(enum vm_event_item item) { count_vm_events(item, 1); }
static inline void __count_vm_event(enum vm_event_item item) { __count_vm_events(item, 1); }
/* The per-zone-index event of a group of four (pgalloc_dma, ...). */
static inline void __count_zid_vm_events(enum vm_event_item base, int zid, long delta)
{
	__count_vm_events((enum vm_event_item)(base + zid), delta);
}

static inline unsigned long global_zone_page_state(enum zone_stat_item item)
{
	long x = atomic_long_read(&vm_zone_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long global_node_page_state(enum node_stat_item item)
{
	long x = atomic_long_read(&vm_node_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}
static inline unsigned long zone_page_state(const struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->counters[item]);
	return x < 0 ? 0 : (unsigned long)x;
}
__BEGIN_DECLS
/* The counter plus every online CPU's pending delta, clamped at 0. */
unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item);
__END_DECLS
