/* Zones and nodes: the four zones of every NUMA node with their buddy free
 * lists, watermarks and per-CPU page lists, the node record with its zone
 * lists, migrate types and page blocks, and the counter items the VM
 * statistics keep per zone and per node.  Used by every part of the memory
 * code. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>
#include <vemar/atomic.h>
#include <vemar/nodemask.h>
#include <vemar/gfp.h>
#include <vemar/page-flags.h>

#define MAX_ORDER 11
#define MAX_ORDER_NR_PAGES (1UL << (MAX_ORDER - 1))
#define pageblock_order 9
#define pageblock_nr_pages (1UL << pageblock_order)
#define PAGE_ALLOC_COSTLY_ORDER 3
#define NUMA_NO_NODE (-1)

enum migratetype {
	MT_UNMOVABLE,
	MT_MOVABLE,
	MT_RECLAIMABLE,
	MT_PCPTYPES,
	MT_HIGHATOMIC = MT_PCPTYPES,
	MT_CMA,
	MT_ISOLATE,
	MT_TYPES
};
static_assert(MT_TYPES == 6);
#define MIGRATETYPE_MASK 7UL
#define PB_migrate_skip 3

enum zone_type { ZONE_DMA, ZONE_DMA32, ZONE_NORMAL, ZONE_MOVABLE, MAX_NR_ZONES };

/* Counter items: the order is the order of vmstat_text. */
enum zone_stat_item {
	NR_FREE_PAGES,
	NR_ZONE_INACTIVE_ANON,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_BOUNCE,
	NR_ZSPAGES,
	NR_FREE_CMA_PAGES,
	NR_VM_ZONE_STAT_ITEMS
};
static_assert(NR_VM_ZONE_STAT_ITEMS == 11);

enum numa_stat_item { NUMA_HIT, NUMA_MISS, NUMA_FOREIGN, NUMA_INTERLEAVE_HIT, NUMA_LOCAL, NUMA_OTHER, NR_VM_NUMA_EVENT_ITEMS };

enum node_stat_item {
	NR_INACTIVE_ANON,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	WORKINGSET_NODES,
	WORKINGSET_REFAULT_ANON,
	WORKINGSET_REFAULT_FILE,
	WORKINGSET_ACTIVATE_ANON,
	WORKINGSET_ACTIVATE_FILE,
	WORKINGSET_RESTORE_ANON,
	WORKINGSET_RESTORE_FILE,
	WORKINGSET_NODERECLAIM,
	NR_ANON_MAPPED,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_WRITEBACK_TEMP,
	NR_SHMEM,
	NR_SHMEM_THPS,
	NR_SHMEM_PMDMAPPED,
	NR_FILE_THPS,
	NR_FILE_PMDMAPPED,
	NR_ANON_THPS,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE,
	NR_DIRTIED,
	NR_WRITTEN,
	NR_KERNEL_MISC_RECLAIMABLE,
	NR_FOLL_PIN_ACQUIRED,
	NR_FOLL_PIN_RELEASED,
	NR_KERNEL_STACK_KB,
	NR_PAGETABLE,
	NR_SWAPCACHE,
	NR_VM_NODE_STAT_ITEMS
};
static_assert(NR_VM_NODE_STAT_ITEMS == 39);

enum writeback_stat_item { NR_DIRTY_THRESHOLD, NR_DIRTY_BG_THRESHOLD, NR_VM_WRITEBACK_STAT_ITEMS };

/* Watermark selectors and allocation-request flags (alloc_flags). */
enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, NR_WMARK };
#define AR_WMARK_MIN WMARK_MIN
#define AR_WMARK_LOW WMARK_LOW
#define AR_WMARK_HIGH WMARK_HIGH
#define AR_WMARK_MASK 3u
#define AR_NO_WATERMARKS 0x4u
#define AR_OOM 0x8u
#define AR_HARDER 0x10u
#define AR_HIGH 0x20u
#define AR_CPUSET 0x40u
#define AR_CMA 0x80u
#define AR_NOFRAGMENT 0x100u
#define AR_KSWAPD 0x800u
static_assert(AR_KSWAPD == 0x800u /* __GFP_KSWAPD_RECLAIM */);

struct free_area {
	struct list_head free_list[MT_TYPES];
	unsigned long nr_free;
};

/* Per-CPU page lists: orders 0-3 and 9, one list per per-CPU migrate type. */
#define NR_PCP_ORDERS 4
#define NR_PCP_LISTS (MT_PCPTYPES * (NR_PCP_ORDERS + 1))
static_assert(NR_PCP_LISTS == 15);

struct cpu_page_cache {
	int count;
	int high;
	int batch;
	s16 flush_scale;
	s16 remote_countdown;
	struct list_head lists[NR_PCP_LISTS];
};

struct cpu_zonestat {
	s8 stat_diff[NR_VM_ZONE_STAT_ITEMS];
	s8 stat_threshold;
	unsigned long numa_events[NR_VM_NUMA_EVENT_ITEMS];
};

struct cpu_nodestat {
	s8 stat_threshold;
	s8 stat_diff[NR_VM_NODE_STAT_ITEMS];
};

struct pgdat;

/* Zone flag bits. */
enum zone_flags { ZONE_BOOSTED_WATERMARK, ZONE_RECLAIM_ACTIVE };

#define ZONE_CACHELINE 64

struct zone {
	unsigned long watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long reserved_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	int node;
	struct pgdat *owner_node;
	struct cpu_page_cache *pcp;
	struct cpu_zonestat *zonestats;
	int pcp_high;
	int pcp_batch;
	unsigned long start_pfn;
	atomic_long_t managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	unsigned long cma_pages;
	const char *name;
	unsigned long nr_isolate_pageblock;
	int lists_ready;

	alignas(ZONE_CACHELINE) struct free_area free_area[MAX_ORDER];
	unsigned long flags;
	spinlock_t lock;

	unsigned long drift_mark;
	bool contiguous;

	alignas(ZONE_CACHELINE) atomic_long_t counters[NR_VM_ZONE_STAT_ITEMS];
	atomic_long_t numa_events[NR_VM_NUMA_EVENT_ITEMS];
};

struct zoneref {
	struct zone *zone;
	int zone_idx;
};

#define MAX_ZONES_PER_ZONELIST (MAX_NUMNODES * MAX_NR_ZONES)
enum { ZONELIST_FALLBACK, ZONELIST_NOFALLBACK, MAX_ZONELISTS };

struct zonelist {
	struct zoneref _zonerefs[MAX_ZONES_PER_ZONELIST + 1];
};

struct pgdat {
	struct zone zones[MAX_NR_ZONES];
	struct zonelist zone_lists[MAX_ZONELISTS];
	int zone_count;
	unsigned long start_pfn;
	unsigned long node_present;
	unsigned long node_spanned;
	int id;
	/* Reclaim state (kswapd, compaction) joins here with those parts. */
	int kswapd_highest_zoneidx;
	unsigned long totalreserve_pages;
	unsigned long min_unmapped_pages;
	unsigned long min_slab_pages;
	unsigned long flags;
	struct cpu_nodestat *per_cpu_nodestats;
	atomic_long_t counters[NR_VM_NODE_STAT_ITEMS];
};

__BEGIN_DECLS
extern struct pgdat *node_data[MAX_NUMNODES];
extern const char *const zone_names[MAX_NR_ZONES];
extern const char *const migratetype_names[MT_TYPES];
extern int movable_zone;
__END_DECLS

#define NODE_DATA(nid) (node_data[(nid)])

static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->zones[page_zonenum(page)];
}
static inline int zone_idx(const struct zone *zone)
{
	return (int)(zone - zone->owner_node->zones);
}
static inline int zone_to_nid(const struct zone *zone)
{
	return zone->node;
}
static inline unsigned long zone_managed_pages(const struct zone *zone)
{
	return (unsigned long)atomic_long_read(&zone->managed_pages);
}
static inline bool populated_zone(const struct zone *zone)
{
	return zone->present_pages != 0;
}
static inline bool managed_zone(const struct zone *zone)
{
	return zone_managed_pages(zone) != 0;
}
static inline unsigned long zone_end_pfn(const struct zone *zone)
{
	return zone->start_pfn + zone->spanned_pages;
}
static inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return zone->start_pfn <= pfn && pfn < zone_end_pfn(zone);
}
static inline bool zone_is_empty(const struct zone *zone)
{
	return zone->spanned_pages == 0;
}
static inline unsigned long wmark_pages(const struct zone *z, enum zone_watermarks w)
{
	return z->watermark[w] + z->watermark_boost;
}
static inline unsigned long min_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_MIN); }
static inline unsigned long low_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_LOW); }
static inline unsigned long high_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_HIGH); }
static inline bool has_isolate_pageblock(const struct zone *zone)
{
	return zone->nr_isolate_pageblock != 0;
}
static inline bool is_migrate_isolate(int mt) { return mt == MT_ISOLATE; }
static inline bool is_migrate_cma(int mt) { return mt == MT_CMA; }
static inline bool is_migrate_movable(int mt) { return mt == MT_MOVABLE || mt == MT_CMA; }
static inline bool free_area_empty(const struct free_area *area, int mt)
{
	return list_empty(&area->free_list[mt]);
}
static inline struct zonelist *node_zonelist(int nid, gfp_t flags)
{
	return &NODE_DATA(nid)->zone_lists[(flags & 0x200000u /* __GFP_THISNODE */) ? ZONELIST_NOFALLBACK
											 : ZONELIST_FALLBACK];
}
static inline struct zone *zonelist_zone(const struct zoneref *z) { return z->zone; }
static inline int zonelist_zone_idx(const struct zoneref *z) { return z->zone_idx; }
static inline int zonelist_node_idx(const struct zoneref *z) { return z->zone->node; }

__BEGIN_DECLS
/* Node and zone walks. */
struct pgdat *first_online_pgdat(void);
struct pgdat *next_online_pgdat(struct pgdat *pgdat);
struct zone *next_zone(struct zone *zone);
struct zoneref *__next_zones_zonelist(struct zoneref *z, int highest_zoneidx, const nodemask_t *nodes);
__END_DECLS

static inline struct zoneref *next_zones_zonelist(struct zoneref *z, int highest_zoneidx, const nodemask_t *nodes)
{
	if (!nodes && z->zone_idx <= highest_zoneidx)
		return z;
	return __next_zones_zonelist(z, highest_zoneidx, nodes);
}
static inline struct zoneref *first_zones_zonelist(struct zonelist *zonelist, int highest_zoneidx,
						   const nodemask_t *nodes)
{
	return next_zones_zonelist(zonelist->_zonerefs, highest_zoneidx, nodes);
}

#define for_each_online_pgdat(pgdat) for (pgdat = first_online_pgdat(); pgdat; pgdat = next_online_pgdat(pgdat))
#define for_each_zone(zone) for (zone = (first_online_pgdat())->zones; zone; zone = next_zone(zone))
#define for_each_populated_zone(zone)                                              \
	for (zone = (first_online_pgdat())->zones; zone; zone = next_zone(zone)) \
		if (!populated_zone(zone))                                           \
			; /* do nothing */                                           \
		else
#define for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nodemask)                        \
	for (z = first_zones_zonelist(zlist, highidx, nodemask), zone = zonelist_zone(z); zone;    \
	     z = next_zones_zonelist(++z, highidx, nodemask), zone = zonelist_zone(z))

/* Node states: which nodes are online and which have memory. */
static inline bool node_online(int nid) { return node_isset(nid, &node_states[N_ONLINE]); }
static inline bool node_state(int nid, enum node_states s) { return node_isset(nid, &node_states[s]); }
static inline void node_set_state(int nid, enum node_states s) { node_set(nid, &node_states[s]); }
static inline void node_clear_state(int nid, enum node_states s) { node_clear(nid, &node_states[s]); }
static inline unsigned int num_online_nodes(void) { return nodes_weight(&node_states[N_ONLINE]); }
#define for_each_node_state(n, s) for ((n) = (int)first_node(&node_states[s]); (n) < MAX_NUMNODES; (n) = (int)next_node((n), &node_states[s]))
#define for_each_online_node(n) for_each_node_state(n, N_ONLINE)

/* Sparse memory model: 128 MiB sections in a two-level table. */
#define SECTION_SIZE_BITS 27
#define PFN_SECTION_SHIFT (SECTION_SIZE_BITS - 12)
#define PAGES_PER_SECTION (1UL << PFN_SECTION_SHIFT)
#define PAGE_SECTION_MASK (~(PAGES_PER_SECTION - 1))
#define SECTIONS_SHIFT 21
#define NR_MEM_SECTIONS (1UL << SECTIONS_SHIFT)
#define SECTIONS_PER_ROOT 256UL
#define NR_SECTION_ROOTS (NR_MEM_SECTIONS / SECTIONS_PER_ROOT)
#define SECTION_NR_TO_ROOT(sec) ((sec) / SECTIONS_PER_ROOT)
#define PAGES_PER_SUBSECTION 512UL
#define SUBSECTIONS_PER_SECTION 64
#define MAX_PHYSMEM_PFN (1UL << 36)
static_assert(PAGES_PER_SECTION == 32768 && NR_SECTION_ROOTS == 8192);

#define SECTION_MARKED_PRESENT 0x1UL
#define SECTION_HAS_MEM_MAP 0x2UL
#define SECTION_IS_ONLINE 0x4UL
#define SECTION_IS_EARLY 0x8UL
#define SECTION_MAP_LAST_BIT 0x20UL
#define SECTION_MAP_MASK (~(SECTION_MAP_LAST_BIT - 1))
#define SECTION_NID_SHIFT 6

struct section_usage {
	unsigned long subsection_map;
	unsigned long pageblock_flags[4];
};
static_assert(sizeof(struct section_usage) == 40);

struct section_entry {
	unsigned long map_word;
	struct section_usage *usage;
};
static_assert(sizeof(struct section_entry) == 16);

__BEGIN_DECLS
extern struct section_entry **mem_section;
extern unsigned long __highest_present_section_nr;
struct section_entry *__nr_to_section(unsigned long nr);
long next_present_section_nr(long section_nr);
size_t mem_section_usage_size(void);
__END_DECLS

static inline unsigned long pfn_to_section_nr(unsigned long pfn) { return pfn >> PFN_SECTION_SHIFT; }
static inline unsigned long section_nr_to_pfn(unsigned long sec) { return sec << PFN_SECTION_SHIFT; }
/* The table walk of __nr_to_section, in line for the hot paths. */
static __always_inline struct section_entry *nr_to_section_inline(unsigned long nr)
{
	if (nr >= NR_MEM_SECTIONS || !mem_section)
		return nullptr;
	struct section_entry *root = mem_section[SECTION_NR_TO_ROOT(nr)];
	if (!root)
		return nullptr;
	return &root[nr & (SECTIONS_PER_ROOT - 1)];
}
static __always_inline struct section_entry *__pfn_to_section(unsigned long pfn)
{
	return nr_to_section_inline(pfn_to_section_nr(pfn));
}
static inline bool present_section(const struct section_entry *s)
{
	return s && (s->map_word & SECTION_MARKED_PRESENT);
}
static inline bool valid_section(const struct section_entry *s)
{
	return s && (s->map_word & SECTION_HAS_MEM_MAP);
}
static inline bool early_section(const struct section_entry *s)
{
	return s && (s->map_word & SECTION_IS_EARLY);
}
static inline bool pfn_valid(unsigned long pfn)
{
	if (pfn >= MAX_PHYSMEM_PFN)
		return false;
	struct section_entry *s = __pfn_to_section(pfn);
	if (!valid_section(s))
		return false;
	return early_section(s) || ((s->usage->subsection_map >> ((pfn >> 9) & 63)) & 1);
}
