/* The buddy page allocator: page-block migrate types, zone lists, the buddy
 * free lists of every zone with merging, splitting and migrate-type
 * fallback, the per-CPU page lists in front of them, the allocation paths
 * with their watermark tests, the checks a page passes on its way in and
 * out, and the watermarks and memory totals derived from the zone sizes.
 *
 * Locking: a zone's free lists, free counts and page-block types are under
 * zone->lock, always taken with interrupts off.  Per-CPU lists are touched
 * only by their own CPU with interrupts off; the zone lock nests inside. */
#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/bug.h>
#include <vemar/string.h>
#include <vemar/mmdebug.h>
#include <vemar/math.h>
#include <vemar/mutex.h>
#include <vemar/sched.h>
#include <vemar/preempt.h>
#include <vemar/ratelimit.h>
#include <vemar/kernel.h>
#include <vemar/sprintf.h>
#include <vemar/init.h>
#include <vemar/jiffies.h>
#include <vemar/kstrtox.h>
#include <vemar/dump_stack.h>
#include <vemar/workqueue.h>
#include <stdarg.h>

__BEGIN_DECLS
/* Services that join later: until they do, nothing is reclaimed, compacted
 * or killed, and nothing is printed beyond the allocator's own lines. */
void print_modules(void) __weak;
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, nodemask_t *mask) __weak;
int try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags, void *ac, int prio,
			 struct page **capture) __weak;
bool out_of_memory(void *oc) __weak;
void wakeup_kswapd(struct zone *zone, gfp_t gfp_flags, int order, int highest_zoneidx) __weak;
int __node_distance(int from, int to) __weak;
__END_DECLS

/* ---- Globals ---------------------------------------------------------- */

struct pgdat *node_data[MAX_NUMNODES];
nodemask_t node_states[NR_NODE_STATES];
int page_group_by_mobility_disabled;
/* During boot nothing may sleep or start I/O. */
gfp_t gfp_allowed_mask = 0x1fff33f;
static_assert((0x1ffffffu & ~(___GFP_DIRECT_RECLAIM | ___GFP_KSWAPD_RECLAIM | ___GFP_IO | ___GFP_FS)) == 0x1fff33f);
atomic_long_t _totalram_pages;
unsigned long totalreserve_pages;
int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int watermark_scale_factor = 10;
int watermark_boost_factor = 15000;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = { 256, 256, 32, 0 };
int sysctl_min_unmapped_ratio = 1;
int sysctl_min_slab_ratio = 5;
int percpu_pagelist_high_fraction;
bool init_on_alloc = true, init_on_free;
bool _init_on_alloc_enabled_early = true, _init_on_free_enabled_early;
static int policy_zone = ZONE_DMA;

DEFINE_PER_CPU(struct cpu_page_cache, boot_pageset);

namespace {

/* Holds every change of per-CPU high and batch. */
DEFINE_MUTEX(pcp_batch_high_lock);

/* Indexed by the requested type; MT_TYPES ends a row. */
constexpr int fallbacks[MT_TYPES][3] = {
	{ MT_RECLAIMABLE, MT_MOVABLE, MT_TYPES },   /* MT_UNMOVABLE */
	{ MT_RECLAIMABLE, MT_UNMOVABLE, MT_TYPES }, /* MT_MOVABLE */
	{ MT_UNMOVABLE, MT_MOVABLE, MT_TYPES },	    /* MT_RECLAIMABLE */
	{ MT_TYPES },				    /* MT_HIGHATOMIC */
	{ MT_TYPES },				    /* MT_CMA */
	{ MT_TYPES },				    /* MT_ISOLATE */
};

/* Interrupts off for the life of a block. */
class irq_off_guard {
public:
	irq_off_guard() : flags_(local_irq_save()) {}
	~irq_off_guard() { local_irq_restore(flags_); }
	irq_off_guard(const irq_off_guard &) = delete;
	irq_off_guard &operator=(const irq_off_guard &) = delete;

private:
	unsigned long flags_;
};

inline struct page *page_of(struct list_head *l)
{
	return container_of(l, struct page, link);
}

/* The list checks of the per-CPU fast path, done in line: the common
 * consistent case costs a few compares, and anything else goes to the
 * shared validators, which report it and refuse the change. */
__always_inline void pcp_list_add(struct list_head *entry, struct list_head *head)
{
	struct list_head *next = head->next;
	if (unlikely(!next || next->prev != head || head->next != next || entry == head || entry == next) &&
	    !__list_add_valid(entry, head, next))
		return;
	next->prev = entry;
	entry->next = next;
	entry->prev = head;
	WRITE_ONCE(head->next, entry);
}

__always_inline void pcp_list_del(struct list_head *entry)
{
	struct list_head *prev = entry->prev, *next = entry->next;
	if (likely(next && prev && next != LIST_POISON1 && prev != LIST_POISON2 && prev->next == entry &&
		   next->prev == entry) ||
	    __list_del_entry_valid(entry)) {
		next->prev = prev;
		WRITE_ONCE(prev->next, next);
	}
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

/* Online nodes, counted once when the zone lists are built. */
unsigned int nr_online_nodes_cached = 1;

inline unsigned long pfn_of(const struct page *page)
{
	return __page_to_pfn(page);
}

inline int node_distance(int a, int b)
{
	if (__node_distance)
		return __node_distance(a, b);
	return a == b ? 10 : 20;
}

} // namespace

/* ---- Page blocks ------------------------------------------------------ */

namespace {

__always_inline unsigned long pfnblock_bits(unsigned long pfn, unsigned long mask)
{
	struct section_entry *s = __pfn_to_section(pfn);
	const unsigned long *word = &s->usage->pageblock_flags[(pfn >> 13) & 3];
	unsigned int shift = (unsigned int)((pfn >> pageblock_order) & 15) * 4;
	return (__atomic_load_n(word, __ATOMIC_RELAXED) >> shift) & mask;
}

} // namespace

unsigned long get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask)
{
	return pfnblock_bits(pfn, mask);
}

void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask)
{
	struct section_entry *s = __pfn_to_section(pfn);
	unsigned long *word = &s->usage->pageblock_flags[(pfn >> 13) & 3];
	unsigned int shift = (unsigned int)((pfn >> pageblock_order) & 15) * 4;
	mask <<= shift;
	flags <<= shift;
	unsigned long old = __atomic_load_n(word, __ATOMIC_RELAXED);
	/* Neighbouring blocks share the word: never lose their bits. */
	while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) | flags, false, __ATOMIC_RELAXED,
					    __ATOMIC_RELAXED)) {
	}
}

void set_pageblock_migratetype(struct page *page, int migratetype)
{
	if (page_group_by_mobility_disabled && migratetype < MT_PCPTYPES)
		migratetype = MT_UNMOVABLE;
	set_pfnblock_flags_mask(page, (unsigned long)migratetype, pfn_of(page), MIGRATETYPE_MASK);
}

namespace {

__always_inline int get_pfnblock_migratetype(const struct page *page, unsigned long pfn)
{
	return (int)pfnblock_bits(pfn, MIGRATETYPE_MASK);
}

inline void mod_zone_freepage_state(struct zone *zone, long nr, int mt)
{
	__mod_zone_page_state(zone, NR_FREE_PAGES, nr);
	if (is_migrate_cma(mt))
		__mod_zone_page_state(zone, NR_FREE_CMA_PAGES, nr);
}

/* ---- Zone lists ------------------------------------------------------- */

int node_load[MAX_NUMNODES];
int node_order[MAX_NUMNODES];
DEFINE_SPINLOCK(zonelist_update_lock);
unsigned long zonelist_update_seq;

bool node_has_cpus(int nid)
{
	/* CPUs are not yet assigned to nodes: the boot CPU is on node 0. */
	return nid == 0;
}

int find_next_best_node(int node, nodemask_t *used)
{
	if (!node_isset(node, used)) {
		node_set(node, used);
		return node;
	}
	int best = -1;
	long min_val = LONG_MAX;
	int n;
	for_each_node_state(n, N_MEMORY)
	{
		if (node_isset(n, used))
			continue;
		long val = node_distance(node, n);
		val += n < node;
		if (node_has_cpus(n))
			val += 1;
		val *= (long)num_online_nodes() * MAX_NUMNODES;
		val += node_load[n];
		if (val < min_val) {
			min_val = val;
			best = n;
		}
	}
	if (best >= 0)
		node_set(best, used);
	return best;
}

int build_zonerefs_node(struct pgdat *pgdat, struct zoneref *zonerefs)
{
	int nr = 0;
	for (int zt = MAX_NR_ZONES - 1; zt >= 0; zt--) {
		struct zone *zone = &pgdat->zones[zt];
		if (!populated_zone(zone))
			continue;
		zonerefs[nr].zone = zone;
		zonerefs[nr].zone_idx = zt;
		nr++;
		if (zt != ZONE_MOVABLE && zt > policy_zone)
			policy_zone = zt;
	}
	return nr;
}

void build_zonelists(struct pgdat *pgdat)
{
	nodemask_t used;
	nodes_clear(&used);
	int local = pgdat->id, prev = local, nr = 0;
	int load = (int)num_online_nodes();
	for (int n; (n = find_next_best_node(local, &used)) >= 0;) {
		if (node_distance(local, n) != node_distance(local, prev))
			node_load[n] = load;
		node_order[nr++] = n;
		prev = n;
		load--;
	}
	struct zoneref *z = pgdat->zone_lists[ZONELIST_FALLBACK]._zonerefs;
	for (int i = 0; i < nr; i++)
		z += build_zonerefs_node(NODE_DATA(node_order[i]), z);
	z->zone = nullptr;
	z->zone_idx = 0;
	z = pgdat->zone_lists[ZONELIST_NOFALLBACK]._zonerefs;
	z += build_zonerefs_node(pgdat, z);
	z->zone = nullptr;
	z->zone_idx = 0;
}

void __build_all_zonelists(struct pgdat *self)
{
	scoped_spinlock_irqsave guard(&zonelist_update_lock);
	zonelist_update_seq++;
	smp_wmb();
	memset(node_load, 0, sizeof(node_load));
	if (self && !node_online(self->id)) {
		build_zonelists(self);
	} else {
		int nid;
		for_each_online_node(nid)
		{
			build_zonelists(NODE_DATA(nid));
		}
	}
	smp_wmb();
	zonelist_update_seq++;
}

bool system_booting = true;

} // namespace

static void build_all_zonelists_init(void)
{
	__build_all_zonelists(nullptr);
	unsigned int cpu;
	for_each_possible_cpu(cpu)
	{
		per_cpu_pages_init(&per_cpu(boot_pageset, cpu), &per_cpu(boot_zonestats, cpu));
	}
}

void build_all_zonelists(struct pgdat *pgdat)
{
	if (system_booting) {
		build_all_zonelists_init();
		system_booting = false;
	} else {
		__build_all_zonelists(pgdat);
	}
	nr_online_nodes_cached = num_online_nodes();
	long vm_total_pages = (long)nr_free_zone_pages(ZONE_MOVABLE);
	page_group_by_mobility_disabled = vm_total_pages < (long)(pageblock_nr_pages * MT_TYPES);
	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", num_online_nodes(),
		page_group_by_mobility_disabled ? "off" : "on", vm_total_pages);
	pr_info("Policy zone: %s\n", zone_names[policy_zone]);
}

/* ---- Page checks ------------------------------------------------------ */

namespace {

struct bad_page_limit {
	unsigned long resume;
	unsigned long nr_shown;
	unsigned long nr_unshown;
} bad_limit;

const char *page_bad_reason(struct page *page, unsigned long flags)
{
	const char *reason = nullptr;
	if (page->mapcount != -1)
		reason = "nonzero mapcount";
	if (page->mapping)
		reason = "non-NULL mapping";
	if (page_ref_count(page) != 0)
		reason = "nonzero _refcount";
	if (page->flags & flags) {
		reason = flags == PAGE_FLAGS_CHECK_AT_PREP ? "PAGE_FLAGS_CHECK_AT_PREP flag(s) set"
							   : "PAGE_FLAGS_CHECK_AT_FREE flag(s) set";
	}
	if (page->memcg)
		reason = "page still charged to cgroup";
	return reason;
}

inline bool page_expected_state(const struct page *page, unsigned long check_flags)
{
	return page->mapcount == -1 && !page->mapping && page_ref_count(page) == 0 &&
	       !(page->flags & check_flags) && !page->memcg;
}

inline bool check_free_page(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE)))
		return false;
	check_free_page_bad(page);
	return true;
}

bool free_tail_pages_check(struct page *head, struct page *page)
{
	/* The tail words of a compound page were cleared by the caller. */
	if (page->mapping) {
		bad_page(page, "non-NULL mapping");
		return true;
	}
	return false;
}

} // namespace

void bad_page(struct page *page, const char *reason)
{
	if (bad_limit.nr_shown == 60) {
		if ((long)(jiffies - bad_limit.resume) < 0) {
			bad_limit.nr_unshown++;
			goto out;
		}
		if (bad_limit.nr_unshown) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", bad_limit.nr_unshown);
			bad_limit.nr_unshown = 0;
		}
		bad_limit.nr_shown = 0;
	}
	if (bad_limit.nr_shown++ == 0)
		bad_limit.resume = jiffies + 18000;
	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, pfn_of(page));
	dump_page(page, reason);
	if (print_modules)
		print_modules();
	dump_stack();
out:
	/* A stale buddy type would make the page look free. */
	page_mapcount_reset(page);
	add_taint(TAINT_BAD_PAGE, 1);
}

void check_free_page_bad(struct page *page)
{
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_FREE));
}

void check_new_page_bad(struct page *page)
{
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_PREP));
}

bool check_page_at_alloc(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_PREP)))
		return false;
	check_new_page_bad(page);
	return true;
}

namespace {

bool check_new_pages(struct page *page, unsigned int order)
{
	for (unsigned long i = 0; i < (1UL << order); i++)
		if (check_page_at_alloc(page + i))
			return true;
	return false;
}

} // namespace

void kernel_init_free_pages(struct page *page, int numpages, bool zero_tags)
{
	for (int i = 0; i < numpages; i++)
		memset(lowmem_page_address(page + i), 0, PAGE_SIZE);
}

namespace {

bool prepare_page_free_slow(struct page *page, unsigned int order, bool check_free);

/* The common single page: clean, checked, flags cleared in place. */
__always_inline bool free_prepare(struct page *page, unsigned int order, bool check_free)
{
	if (unlikely(order))
		return prepare_page_free_slow(page, order, check_free);
	if (unlikely((unsigned long)page->mapping & PAGE_MAPPING_FLAGS))
		page->mapping = nullptr;
	if (check_free && unlikely(!page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE))) {
		check_free_page_bad(page);
		return false;
	}
	page->flags = (page->flags & ~PAGEFLAGS_MASK) | (LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT);
	if (unlikely(init_on_free))
		kernel_init_free_pages(page, 1, false);
	return true;
}

bool prepare_page_free_slow(struct page *page, unsigned int order, bool check_free)
{
	int bad = 0;
	{
		bool compound = PageHead(page) || (page->compound_head & 1);
		if (compound)
			__ClearPageDoubleMap(&page[1]);
		for (unsigned long i = 1; i < (1UL << order); i++) {
			if (compound) {
				page[i].mapping = nullptr;
				page[i].compound_head = 0;
				if (free_tail_pages_check(page, page + i)) {
					bad++;
					continue;
				}
			}
			if (unlikely(check_free_page(page + i))) {
				bad++;
				continue;
			}
			page[i].flags &= ~PAGEFLAGS_MASK;
		}
	}
	if ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS)
		page->mapping = nullptr;
	if (check_free && check_free_page(page))
		bad++;
	if (bad)
		return false;
	page_cpupid_reset_last(page);
	page->flags &= ~PAGEFLAGS_MASK;
	if (init_on_free)
		kernel_init_free_pages(page, 1 << order, false);
	return true;
}

} // namespace

bool prepare_page_free(struct page *page, unsigned int order, bool check_free)
{
	return free_prepare(page, order, check_free);
}

bool free_pcp_prepare(struct page *page, unsigned int order)
{
	/* The first page is checked here as well as when it leaves the
	 * cache: a page freed twice is still linked on a free list, and
	 * queueing it again would corrupt that list before any check. */
	return free_prepare(page, order, true);
}

void prep_compound_page(struct page *page, unsigned int order)
{
	unsigned long nr = 1UL << order;
	__SetPageHead(page);
	for (unsigned long i = 1; i < nr; i++) {
		struct page *p = page + i;
		p->mapping = TAIL_MAPPING;
		WRITE_ONCE(p->compound_head, (unsigned long)page + 1);
	}
	page[1].compound_destructor = COMPOUND_PAGE_DTOR;
	page[1].compound_order = (u8)order;
	page[1].compound_pages = (u32)nr;
	page[1].compound_mapcount = -1;
	if (order > 1)
		page[2].compound_pincount = 0;
}

namespace {

__always_inline void post_alloc(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	set_page_private(page, 0);
	set_page_count(page, 1);
	if (!init_on_free && (init_on_alloc || (gfp_flags & __GFP_ZERO)))
		kernel_init_free_pages(page, 1 << order, gfp_flags & __GFP_ZEROTAGS);
}

__always_inline void prepare_new(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	post_alloc(page, order, gfp_flags);
	if (order && (gfp_flags & __GFP_COMP))
		prep_compound_page(page, order);
	/* Tells slab and the network stack the page came from the reserves. */
	page->link.next = (struct list_head *)(unsigned long)((alloc_flags & AR_NO_WATERMARKS) ? 2 : 0);
}

} // namespace

void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	post_alloc(page, order, gfp_flags);
}

void prepare_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	prepare_new(page, order, gfp_flags, alloc_flags);
}

/* ---- Buddy free lists ------------------------------------------------- */

namespace {

inline void set_buddy_order(struct page *page, unsigned int order)
{
	set_page_private(page, order);
	__SetPageBuddy(page);
}

inline bool page_is_buddy(const struct page *page, const struct page *buddy, unsigned int order)
{
	if (!PageBuddy(buddy) || buddy_order(buddy) != order)
		return false;
	return page_zone_id(page) == page_zone_id(buddy);
}

inline void add_to_free_list(struct page *page, struct zone *zone, unsigned int order, int mt)
{
	struct free_area *area = &zone->free_area[order];
	list_add(&page->link, &area->free_list[mt]);
	area->nr_free++;
}

inline void add_to_free_list_tail(struct page *page, struct zone *zone, unsigned int order, int mt)
{
	struct free_area *area = &zone->free_area[order];
	list_add_tail(&page->link, &area->free_list[mt]);
	area->nr_free++;
}

inline void move_to_free_list(struct page *page, struct zone *zone, unsigned int order, int mt)
{
	list_move_tail(&page->link, &zone->free_area[order].free_list[mt]);
}

inline void del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order)
{
	/* Free blocks carry the reported mark in "uptodate". */
	__ClearPageUptodate(page);
	list_del(&page->link);
	__ClearPageBuddy(page);
	set_page_private(page, 0);
	zone->free_area[order].nr_free--;
}

/* Would the block of the next order up merge if its other half came free? */
inline bool buddy_merge_likely(unsigned long pfn, unsigned long buddy_pfn, struct page *page, unsigned int order)
{
	if (order >= MAX_ORDER - 2)
		return false;
	unsigned long combined_pfn = buddy_pfn & pfn;
	unsigned long higher_buddy_pfn = combined_pfn ^ (1UL << (order + 1));
	struct page *higher_page = page + ((long)combined_pfn - (long)pfn);
	struct page *higher_buddy = page + ((long)higher_buddy_pfn - (long)pfn);
	if (!pfn_valid(higher_buddy_pfn))
		return false;
	return page_is_buddy(higher_page, higher_buddy, order + 1);
}

inline void expand(struct zone *zone, struct page *page, unsigned int low, unsigned int high, int mt)
{
	unsigned long size = 1UL << high;
	while (high > low) {
		high--;
		size >>= 1;
		add_to_free_list(&page[size], zone, high, mt);
		set_buddy_order(&page[size], high);
	}
}

} // namespace

void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order, int migratetype,
		     unsigned int fpi_flags)
{
	unsigned int max_order = pageblock_order;
	unsigned long buddy_pfn = 0, combined_pfn;
	struct page *buddy;

	if (likely(!is_migrate_isolate(migratetype)))
		mod_zone_freepage_state(zone, 1L << order, migratetype);
continue_merging:
	while (order < max_order) {
		buddy_pfn = pfn ^ (1UL << order);
		buddy = page + ((long)buddy_pfn - (long)pfn);
		if (!pfn_valid(buddy_pfn) || !page_is_buddy(page, buddy, order))
			goto done_merging;
		del_page_from_free_list(buddy, zone, order);
		combined_pfn = buddy_pfn & pfn;
		page = page + ((long)combined_pfn - (long)pfn);
		pfn = combined_pfn;
		order++;
	}
	if (order < MAX_ORDER - 1) {
		/* Blocks of an isolated page block must not merge with
		 * their neighbours: they would escape the isolation. */
		if (unlikely(has_isolate_pageblock(zone))) {
			buddy_pfn = pfn ^ (1UL << order);
			buddy = page + ((long)buddy_pfn - (long)pfn);
			if (pfn_valid(buddy_pfn)) {
				int buddy_mt = get_pfnblock_migratetype(buddy, buddy_pfn);
				if (migratetype != buddy_mt &&
				    (is_migrate_isolate(migratetype) || is_migrate_isolate(buddy_mt)))
					goto done_merging;
			}
		}
		max_order = MAX_ORDER - 1;
		goto continue_merging;
	}
done_merging:
	set_buddy_order(page, order);
	bool to_tail;
	if (fpi_flags & FREE_TO_TAIL)
		to_tail = true;
	else
		to_tail = buddy_merge_likely(pfn, pfn ^ (1UL << order), page, order);
	if (to_tail)
		add_to_free_list_tail(page, zone, order, migratetype);
	else
		add_to_free_list(page, zone, order, migratetype);
}

struct page *take_smallest_block(struct zone *zone, unsigned int order, int migratetype)
{
	for (unsigned int current_order = order; current_order < MAX_ORDER; current_order++) {
		struct free_area *area = &zone->free_area[current_order];
		struct list_head *head = &area->free_list[migratetype];
		if (list_empty(head))
			continue;
		struct page *page = page_of(head->next);
		del_page_from_free_list(page, zone, current_order);
		expand(zone, page, order, current_order, migratetype);
		page->index = (unsigned long)migratetype;
		return page;
	}
	return nullptr;
}

int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable)
{
	if (num_movable)
		*num_movable = 0;
	unsigned long pfn = pfn_of(page);
	unsigned long start_pfn = pfn & ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;
	if (!zone_spans_pfn(zone, start_pfn))
		start_pfn = pfn;
	if (!zone_spans_pfn(zone, end_pfn))
		return 0;
	int pages_moved = 0;
	for (pfn = start_pfn; pfn <= end_pfn;) {
		struct page *p = __pfn_to_page(pfn);
		if (!PageBuddy(p)) {
			if (num_movable) {
				struct page *head = compound_head(p);
				if (PageLru(head) || (((unsigned long)p->mapping & PAGE_MAPPING_FLAGS) ==
						      PAGE_MAPPING_MOVABLE))
					(*num_movable)++;
			}
			pfn++;
			continue;
		}
		unsigned int order = buddy_order(p);
		move_to_free_list(p, zone, order, migratetype);
		pfn += 1UL << order;
		pages_moved += 1 << order;
	}
	return pages_moved;
}

namespace {

inline bool can_steal_fallback(unsigned int order, int start_mt)
{
	return order >= pageblock_order / 2 || start_mt == MT_RECLAIMABLE || start_mt == MT_UNMOVABLE ||
	       page_group_by_mobility_disabled;
}

inline void change_pageblock_range(struct page *pageblock_page, unsigned int start_order, int migratetype)
{
	int nr_pageblocks = 1 << (start_order - pageblock_order);
	while (nr_pageblocks--) {
		set_pageblock_migratetype(pageblock_page, migratetype);
		pageblock_page += pageblock_nr_pages;
	}
}

bool raise_watermark_boost(struct zone *zone)
{
	if (!watermark_boost_factor)
		return false;
	if (zone_managed_pages(zone) < pageblock_nr_pages * 4)
		return false;
	unsigned long high = zone->watermark[WMARK_HIGH];
	unsigned long f = (unsigned long)watermark_boost_factor;
	unsigned long max_boost = (high / 10000) * f + ((high % 10000) * f) / 10000;
	if (!max_boost)
		return false;
	if (max_boost < pageblock_nr_pages)
		max_boost = pageblock_nr_pages;
	unsigned long boost = zone->watermark_boost + pageblock_nr_pages;
	zone->watermark_boost = boost < max_boost ? boost : max_boost;
	return true;
}

void steal_suitable_fallback(struct zone *zone, struct page *page, unsigned int alloc_flags, int start_type,
			     bool whole_block)
{
	unsigned int current_order = buddy_order(page);
	int old_block_type = get_pageblock_migratetype(page);

	if (is_migrate_isolate(old_block_type) || old_block_type == MT_HIGHATOMIC)
		goto single_page;
	if (current_order >= pageblock_order) {
		change_pageblock_range(page, current_order, start_type);
		goto single_page;
	}
	if (raise_watermark_boost(zone) && (alloc_flags & AR_KSWAPD))
		__atomic_fetch_or(&zone->flags, 1UL << ZONE_BOOSTED_WATERMARK, __ATOMIC_RELAXED);
	if (!whole_block)
		goto single_page;
	{
		int movable_pages;
		int free_pages = move_freepages_block(zone, page, start_type, &movable_pages);
		int alike_pages;
		if (start_type == MT_MOVABLE)
			alike_pages = movable_pages;
		else if (old_block_type == MT_MOVABLE)
			alike_pages = (int)pageblock_nr_pages - (free_pages + movable_pages);
		else
			alike_pages = 0;
		if (!free_pages)
			goto single_page;
		if (free_pages + alike_pages >= (1 << (pageblock_order - 1)) || page_group_by_mobility_disabled)
			set_pageblock_migratetype(page, start_type);
		return;
	}
single_page:
	move_to_free_list(page, zone, current_order, start_type);
}

} // namespace

int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
			   bool *can_steal)
{
	*can_steal = false;
	if (area->nr_free == 0)
		return -1;
	for (int i = 0;; i++) {
		int fallback_mt = fallbacks[migratetype][i];
		if (fallback_mt == MT_TYPES)
			break;
		if (free_area_empty(area, fallback_mt))
			continue;
		if (can_steal_fallback(order, migratetype))
			*can_steal = true;
		if (!only_stealable)
			return fallback_mt;
		if (*can_steal)
			return fallback_mt;
	}
	return -1;
}

namespace {

bool steal_fallback(struct zone *zone, int order, int start_migratetype, unsigned int alloc_flags)
{
	int current_order, fallback_mt = -1;
	int min_order = order;
	bool can_steal = false;
	if (alloc_flags & AR_NOFRAGMENT)
		min_order = pageblock_order;
	for (current_order = MAX_ORDER - 1; current_order >= min_order; --current_order) {
		fallback_mt = find_suitable_fallback(&zone->free_area[current_order], (unsigned int)current_order,
						     start_migratetype, false, &can_steal);
		if (fallback_mt == -1)
			continue;
		if (!can_steal && start_migratetype == MT_MOVABLE && current_order > order)
			goto find_smallest;
		goto do_steal;
	}
	return false;
find_smallest:
	for (current_order = order; current_order < MAX_ORDER; current_order++) {
		fallback_mt = find_suitable_fallback(&zone->free_area[current_order], (unsigned int)current_order,
						     start_migratetype, false, &can_steal);
		if (fallback_mt != -1)
			break;
	}
do_steal : {
	struct page *page = page_of(zone->free_area[current_order].free_list[fallback_mt].next);
	steal_suitable_fallback(zone, page, alloc_flags, start_migratetype, can_steal);
	return true;
}
}

} // namespace

struct page *take_block(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags)
{
	struct page *page;
	if ((alloc_flags & AR_CMA) && zone_page_state(zone, NR_FREE_CMA_PAGES) > zone_page_state(zone, NR_FREE_PAGES) / 2) {
		page = take_smallest_block(zone, order, MT_CMA);
		if (page)
			return page;
	}
retry:
	page = take_smallest_block(zone, order, migratetype);
	if (unlikely(!page)) {
		if (alloc_flags & AR_CMA)
			page = take_smallest_block(zone, order, MT_CMA);
		if (!page && steal_fallback(zone, (int)order, migratetype, alloc_flags))
			goto retry;
	}
	return page;
}

void reserve_atomic_block(struct page *page, struct zone *zone, unsigned int order)
{
	unsigned long max_managed = zone_managed_pages(zone) / 100 + pageblock_nr_pages;
	if (zone->reserved_highatomic >= max_managed)
		return;
	scoped_spinlock_irqsave guard(&zone->lock);
	if (zone->reserved_highatomic >= max_managed)
		return;
	int mt = get_pageblock_migratetype(page);
	if (mt != MT_HIGHATOMIC && !is_migrate_isolate(mt) && !is_migrate_cma(mt)) {
		zone->reserved_highatomic += pageblock_nr_pages;
		set_pageblock_migratetype(page, MT_HIGHATOMIC);
		move_freepages_block(zone, page, MT_HIGHATOMIC, nullptr);
	}
}

namespace {

struct alloc_context {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct zoneref *preferred_zoneref;
	int migratetype;
	int highest_zoneidx;
	bool spread_dirty_pages;
};

bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force)
{
	struct zoneref *z;
	struct zone *zone;
	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask)
	{
		if (!force && zone->reserved_highatomic <= pageblock_nr_pages)
			continue;
		scoped_spinlock_irqsave guard(&zone->lock);
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			struct free_area *area = &zone->free_area[order];
			if (list_empty(&area->free_list[MT_HIGHATOMIC]))
				continue;
			struct page *page = page_of(area->free_list[MT_HIGHATOMIC].next);
			if (get_pageblock_migratetype(page) == MT_HIGHATOMIC) {
				unsigned long d = zone->reserved_highatomic < pageblock_nr_pages
							  ? zone->reserved_highatomic
							  : pageblock_nr_pages;
				zone->reserved_highatomic -= d;
			}
			set_pageblock_migratetype(page, ac->migratetype);
			if (move_freepages_block(zone, page, ac->migratetype, nullptr))
				return true;
		}
	}
	return false;
}

} // namespace

int __isolate_free_page(struct page *page, unsigned int order)
{
	BUG_ON(!PageBuddy(page));
	struct zone *zone = page_zone(page);
	int mt = get_pageblock_migratetype(page);
	if (!is_migrate_isolate(mt)) {
		unsigned long watermark = zone->watermark[WMARK_MIN] + (1UL << order);
		if (!zone_watermark_ok(zone, 0, watermark, 0, AR_CMA))
			return 0;
		mod_zone_freepage_state(zone, -(1L << order), mt);
	}
	del_page_from_free_list(page, zone, order);
	if (order >= pageblock_order - 1) {
		struct page *endpage = page + (1UL << order) - 1;
		for (; page < endpage; page += pageblock_nr_pages) {
			int pmt = get_pageblock_migratetype(page);
			if (!is_migrate_isolate(pmt) && !is_migrate_cma(pmt) && pmt != MT_HIGHATOMIC)
				set_pageblock_migratetype(page, MT_MOVABLE);
		}
	}
	return 1 << order;
}

void __putback_isolated_page(struct page *page, unsigned int order, int mt)
{
	__free_one_page(page, pfn_of(page), page_zone(page), order, mt, FREE_TO_TAIL | FREE_NO_REPORT);
}

bool is_free_buddy_page(struct page *page)
{
	struct zone *zone = page_zone(page);
	unsigned long pfn = pfn_of(page);
	scoped_spinlock_irqsave guard(&zone->lock);
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		struct page *head = page - (pfn & ((1UL << order) - 1));
		if (PageBuddy(head) && buddy_order(head) >= order)
			return true;
	}
	return false;
}

void split_page(struct page *page, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_count(page + i, 1);
}

void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, int migratetype,
		   unsigned int fpi_flags)
{
	scoped_spinlock_irqsave guard(&zone->lock);
	if (unlikely(has_isolate_pageblock(zone) || is_migrate_isolate(migratetype)))
		migratetype = get_pfnblock_migratetype(page, pfn);
	__free_one_page(page, pfn, zone, order, migratetype, fpi_flags);
}

void __free_pages_ok(struct page *page, unsigned int order, unsigned int fpi_flags)
{
	unsigned long pfn = pfn_of(page);
	if (!prepare_page_free(page, order, true))
		return;
	int migratetype = get_pfnblock_migratetype(page, pfn);
	struct zone *zone = page_zone(page);
	{
		scoped_spinlock_irqsave guard(&zone->lock);
		if (unlikely(has_isolate_pageblock(zone) || is_migrate_isolate(migratetype)))
			migratetype = get_pfnblock_migratetype(page, pfn);
		__free_one_page(page, pfn, zone, order, migratetype, fpi_flags);
	}
	count_vm_events(PGFREE, 1L << order);
}

void __free_pages_core(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;
	for (unsigned long i = 0; i < nr_pages; i++) {
		__ClearPageReserved(page + i);
		set_page_count(page + i, 0);
	}
	atomic_long_add((long)nr_pages, &page_zone(page)->managed_pages);
	__free_pages_ok(page, order, FREE_TO_TAIL | FREE_NO_POISON);
}

/* ---- Per-CPU page lists ----------------------------------------------- */

namespace {

inline unsigned int order_to_pindex(int migratetype, unsigned int order)
{
	unsigned int base = order <= PAGE_ALLOC_COSTLY_ORDER ? order : NR_PCP_ORDERS;
	return MT_PCPTYPES * base + (unsigned int)migratetype;
}

inline unsigned int pindex_to_order(unsigned int pindex)
{
	unsigned int order = pindex / MT_PCPTYPES;
	return order == NR_PCP_ORDERS ? pageblock_order : order;
}

inline bool pcp_allowed_order(unsigned int order)
{
	return order <= PAGE_ALLOC_COSTLY_ORDER || order == pageblock_order;
}

inline struct cpu_page_cache *this_pcp(struct zone *zone)
{
	return this_cpu_ptr(zone->pcp);
}

void zone_statistics(struct zone *preferred_zone, struct zone *z, long nr)
{
	if (!vm_numa_stat_key)
		return;
	struct cpu_zonestat *zs = this_cpu_ptr(z->zonestats);
	if (zone_to_nid(z) == zone_to_nid(preferred_zone)) {
		zs->numa_events[NUMA_HIT] += (unsigned long)nr;
	} else {
		zs->numa_events[NUMA_MISS] += (unsigned long)nr;
		this_cpu_ptr(preferred_zone->zonestats)->numa_events[NUMA_FOREIGN] += (unsigned long)nr;
	}
	/* CPUs are not assigned to nodes yet: every CPU is on node 0. */
	if (zone_to_nid(z) == 0)
		zs->numa_events[NUMA_LOCAL] += (unsigned long)nr;
	else
		zs->numa_events[NUMA_OTHER] += (unsigned long)nr;
}

/* Drop a pcp's count of pages from its lists, oldest first. */
int nr_pcp_free(struct cpu_page_cache *pcp, int high, int batch)
{
	int min_nr_free = batch, max_nr_free = high - batch;
	if (unlikely(high < batch))
		return 1;
	int n = batch << pcp->flush_scale;
	if (n < max_nr_free)
		pcp->flush_scale++;
	if (n < min_nr_free)
		n = min_nr_free;
	if (n > max_nr_free)
		n = max_nr_free;
	return n;
}

__always_inline int nr_pcp_high(struct cpu_page_cache *pcp, struct zone *zone)
{
	int high = READ_ONCE(pcp->high);
	if (unlikely(!high))
		return 0;
	if (likely(!(zone->flags & (1UL << ZONE_RECLAIM_ACTIVE))))
		return high;
	int b4 = READ_ONCE(pcp->batch) << 2;
	return high < b4 ? high : b4;
}

__always_inline void free_unref_page_commit(struct page *page, int migratetype, unsigned int order)
{
	struct zone *zone = page_zone(page);
	struct cpu_page_cache *pcp = this_pcp(zone);
	__count_vm_event(PGFREE);
	pcp_list_add(&page->link, &pcp->lists[order_to_pindex(migratetype, order)]);
	pcp->count += 1 << order;
	int high = nr_pcp_high(pcp, zone);
	if (unlikely(pcp->count >= high)) {
		int batch = READ_ONCE(pcp->batch);
		free_pcppages_bulk(zone, nr_pcp_free(pcp, high, batch), pcp);
	}
}

} // namespace

void free_pcppages_bulk(struct zone *zone, int count, struct cpu_page_cache *pcp)
{
	int pindex = 0, batch_free = 0, nr_freed = 0;
	int prefetch_nr = READ_ONCE(pcp->batch);
	LIST_HEAD(head);
	if (count > pcp->count)
		count = pcp->count;
	while (count > 0) {
		struct list_head *list;
		do {
			batch_free++;
			if (++pindex == NR_PCP_LISTS)
				pindex = 0;
			list = &pcp->lists[pindex];
		} while (list_empty(list));
		if (batch_free == NR_PCP_LISTS)
			batch_free = count;
		unsigned int order = pindex_to_order((unsigned int)pindex);
		do {
			struct page *page = page_of(list->prev);
			list_del(&page->link);
			count -= 1 << order;
			nr_freed += 1 << order;
			if (check_free_page(page))
				continue;
			page->index = (page->index << 8) | order;
			list_add_tail(&page->link, &head);
			if (prefetch_nr) {
				__builtin_prefetch(__pfn_to_page(pfn_of(page) ^ 1));
				prefetch_nr--;
			}
		} while (count > 0 && --batch_free && !list_empty(list));
	}
	pcp->count -= nr_freed;
	bool isolated = has_isolate_pageblock(zone);
	scoped_spinlock guard(&zone->lock);
	struct page *page, *tmp;
	list_for_each_entry_safe(page, tmp, &head, link)
	{
		unsigned int order = (unsigned int)(page->index & 0xff);
		int mt = (int)(page->index >> 8);
		unsigned long pfn = pfn_of(page);
		if (unlikely(isolated))
			mt = get_pfnblock_migratetype(page, pfn);
		__free_one_page(page, pfn, zone, order, mt, 0);
	}
}

int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list, int migratetype,
		 unsigned int alloc_flags)
{
	int allocated = 0;
	unsigned long taken = 0;
	scoped_spinlock guard(&zone->lock);
	for (unsigned long i = 0; i < count; i++) {
		struct page *page = take_block(zone, order, migratetype, alloc_flags);
		if (unlikely(!page))
			break;
		taken++;
		if (unlikely(check_page_at_alloc(page)))
			continue;
		list_add_tail(&page->link, list);
		allocated++;
		if (is_migrate_cma((int)page->index))
			__mod_zone_page_state(zone, NR_FREE_CMA_PAGES, -(1L << order));
	}
	__mod_zone_page_state(zone, NR_FREE_PAGES, -(long)(taken << order));
	return allocated;
}

namespace {

noinline int pcp_refill(struct zone *zone, struct cpu_page_cache *pcp, unsigned int order,
					 struct list_head *list, int migratetype, unsigned int alloc_flags);

__always_inline struct page *pcp_take(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags)
{
	struct page *page;
	{
		irq_off_guard irq;
		struct cpu_page_cache *pcp = this_pcp(zone);
		pcp->flush_scale >>= 1;
		struct list_head *list = &pcp->lists[order_to_pindex(migratetype, order)];
		if (unlikely(list_empty(list)) && !pcp_refill(zone, pcp, order, list, migratetype, alloc_flags))
			return nullptr;
		page = page_of(list->next);
		pcp_list_del(&page->link);
		pcp->count -= 1 << order;
	}
	__count_zid_vm_events(PGALLOC_DMA, page_zonenum(page), 1);
	zone_statistics(zone, page_zone(page), 1);
	return page;
}

int pcp_refill(struct zone *zone, struct cpu_page_cache *pcp, unsigned int order, struct list_head *list,
	       int migratetype, unsigned int alloc_flags)
{
	{
		{
			int batch = READ_ONCE(pcp->batch);
			if (batch > 1) {
				batch >>= order;
				if (batch < 2)
					batch = 2;
			}
			pcp->count += rmqueue_bulk(zone, order, (unsigned long)batch, list, migratetype, alloc_flags)
				      << order;
			return !list_empty(list);
		}
	}
}

} // namespace

struct page *take_from_pcp(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags)
{
	return pcp_take(zone, order, migratetype, alloc_flags);
}

namespace {

__always_inline void free_unref(struct page *page, unsigned int order)
{
	unsigned long pfn = pfn_of(page);
	if (unlikely(!free_prepare(page, order, true)))
		return;
	int migratetype = get_pfnblock_migratetype(page, pfn);
	page->index = (unsigned long)migratetype;
	if (unlikely(migratetype >= MT_PCPTYPES)) {
		if (unlikely(is_migrate_isolate(migratetype))) {
			free_one_page(page_zone(page), page, pfn, order, migratetype, 0);
			return;
		}
		migratetype = MT_MOVABLE;
	}
	irq_off_guard irq;
	free_unref_page_commit(page, migratetype, order);
}

} // namespace

void free_unref_page(struct page *page, unsigned int order)
{
	free_unref(page, order);
}

void free_unref_page_list(struct list_head *list)
{
	struct page *page, *next;
	list_for_each_entry_safe(page, next, list, link)
	{
		unsigned long pfn = pfn_of(page);
		if (!free_pcp_prepare(page, 0)) {
			list_del(&page->link);
			continue;
		}
		int mt = get_pfnblock_migratetype(page, pfn);
		if (unlikely(is_migrate_isolate(mt))) {
			list_del(&page->link);
			free_one_page(page_zone(page), page, pfn, 0, mt, 0);
			continue;
		}
		page->index = (unsigned long)mt;
		set_page_private(page, pfn);
	}
	unsigned long flags = local_irq_save();
	int batch_count = 0;
	list_for_each_entry_safe(page, next, list, link)
	{
		int mt = (int)page->index;
		set_page_private(page, 0);
		if (mt >= MT_PCPTYPES)
			mt = MT_MOVABLE;
		free_unref_page_commit(page, mt, 0);
		if (++batch_count == 32) {
			local_irq_restore(flags);
			batch_count = 0;
			flags = local_irq_save();
		}
	}
	local_irq_restore(flags);
	INIT_LIST_HEAD(list);
}

void drain_zone_pages(struct zone *zone, struct cpu_page_cache *pcp)
{
	irq_off_guard irq;
	int batch = READ_ONCE(pcp->batch);
	int to_drain = pcp->count < batch ? pcp->count : batch;
	if (to_drain > 0)
		free_pcppages_bulk(zone, to_drain, pcp);
}

namespace {

void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	irq_off_guard irq;
	struct cpu_page_cache *pcp = per_cpu_ptr(zone->pcp, cpu);
	if (pcp->count)
		free_pcppages_bulk(zone, pcp->count, pcp);
}

} // namespace

void drain_pages(unsigned int cpu)
{
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		drain_pages_zone(cpu, zone);
	}
}

void drain_local_pages(struct zone *zone)
{
	unsigned int cpu = smp_processor_id();
	if (zone)
		drain_pages_zone(cpu, zone);
	else
		drain_pages(cpu);
}

/* Made by init_mm_internals (mm/vmstat_work.cpp): the per-CPU work of the
 * memory counters and the page-list drains runs on it. */
struct workqueue *mm_percpu_wq;

/* The work-queue calls of the drain, as weak references: the tests of the
 * allocator link without work queues, and there mm_percpu_wq is never made. */
extern "C" bool queue_work_on(int cpu, struct workqueue *wq, struct work_item *work) __weak;
extern "C" bool flush_work(struct work_item *work) __weak;

namespace {

/* One drain request per CPU, run by a work item on that CPU. */
struct pcpu_drain {
	struct zone *zone;
	struct work_item work;
};
DEFINE_PER_CPU(struct pcpu_drain, pcpu_drain);
DEFINE_MUTEX(pcpu_drain_mutex);
struct cpumask cpus_with_pcps;

void drain_local_pages_wq(struct work_item *work)
{
	struct pcpu_drain *drain = container_of(work, struct pcpu_drain, work);
	preempt_disable();
	drain_local_pages(drain->zone);
	preempt_enable();
}

bool cpu_has_pcp_pages(unsigned int cpu, struct zone *zone)
{
	if (zone)
		return per_cpu_ptr(zone->pcp, cpu)->count != 0;
	struct zone *z;
	for_each_populated_zone(z)
	{
		if (per_cpu_ptr(z->pcp, cpu)->count)
			return true;
	}
	return false;
}

} // namespace

void __drain_all_pages(struct zone *zone, bool force_all_cpus)
{
	/* Each CPU drains its own lists, through work on "mm_percpu_wq". */
	if (WARN_ON_ONCE(!mm_percpu_wq))
		return;
	/* A drain of everything already running serves this caller too; a
	 * zone's drain (a range going out of service) must see its own. */
	if (!mutex_trylock(&pcpu_drain_mutex)) {
		if (!zone)
			return;
		mutex_lock(&pcpu_drain_mutex);
	}
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		if (force_all_cpus || cpu_has_pcp_pages(cpu, zone))
			cpumask_set_cpu(cpu, &cpus_with_pcps);
		else
			cpumask_clear_cpu(cpu, &cpus_with_pcps);
	}
	for_each_cpu(cpu, &cpus_with_pcps)
	{
		struct pcpu_drain *drain = per_cpu_ptr(&pcpu_drain, cpu);
		drain->zone = zone;
		INIT_WORK(&drain->work, drain_local_pages_wq);
		queue_work_on((int)cpu, mm_percpu_wq, &drain->work);
	}
	for_each_cpu(cpu, &cpus_with_pcps)
	{
		flush_work(&per_cpu_ptr(&pcpu_drain, cpu)->work);
	}
	mutex_unlock(&pcpu_drain_mutex);
}

void drain_all_pages(struct zone *zone)
{
	__drain_all_pages(zone, false);
}

void per_cpu_pages_init(struct cpu_page_cache *pcp, struct cpu_zonestat *pzstats)
{
	memset(pcp, 0, sizeof(*pcp));
	memset(pzstats, 0, sizeof(*pzstats));
	for (int i = 0; i < NR_PCP_LISTS; i++)
		INIT_LIST_HEAD(&pcp->lists[i]);
	pcp->high = 0;
	pcp->batch = 1;
	pcp->flush_scale = 0;
}

namespace {

int zone_batchsize(struct zone *zone)
{
	if (zone_managed_pages(zone) < 4096)
		return 1;
	unsigned long m = zone_managed_pages(zone) >> 10;
	if (m > 256)
		m = 256;
	unsigned long b = m / 4 + m / 8;
	if (!b)
		return 1;
	int batch = (int)__rounddown_pow_of_two(b) - 1;
	return batch < 1 ? 1 : batch;
}

int zone_highsize(struct zone *zone, int batch, int cpu_online)
{
	unsigned long total_pages;
	if (!percpu_pagelist_high_fraction)
		total_pages = low_wmark_pages(zone);
	else
		total_pages = zone_managed_pages(zone) / (unsigned long)percpu_pagelist_high_fraction;
	/* CPUs are not assigned to nodes yet: node 0 has them all. */
	unsigned int nr_local_cpus = (zone_to_nid(zone) == 0 || zone_to_nid(zone) == NUMA_NO_NODE)
					     ? num_online_cpus()
					     : 0;
	nr_local_cpus += (unsigned int)cpu_online;
	if (!nr_local_cpus)
		nr_local_cpus = num_online_cpus();
	unsigned long high = total_pages / nr_local_cpus;
	if (high < (unsigned long)batch * 4)
		high = (unsigned long)batch * 4;
	return (int)high;
}

void __zone_set_pageset_high_and_batch(struct zone *zone, int high, int batch)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
	{
		struct cpu_page_cache *pcp = per_cpu_ptr(zone->pcp, cpu);
		WRITE_ONCE(pcp->batch, batch);
		WRITE_ONCE(pcp->high, high);
	}
}

} // namespace

void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online)
{
	int new_batch = zone_batchsize(zone);
	int new_high = zone_highsize(zone, new_batch, cpu_online);
	if (zone->pcp_high == new_high && zone->pcp_batch == new_batch)
		return;
	zone->pcp_high = new_high;
	zone->pcp_batch = new_batch;
	__zone_set_pageset_high_and_batch(zone, new_high, new_batch);
}

struct mutex *pcp_batch_high_mutex(void)
{
	return &pcp_batch_high_lock;
}

void zone_pcp_update(struct zone *zone, int cpu_online)
{
	mutex_lock(&pcp_batch_high_lock);
	zone_set_pageset_high_and_batch(zone, cpu_online);
	mutex_unlock(&pcp_batch_high_lock);
}

void zone_pcp_disable(struct zone *zone)
{
	mutex_lock(&pcp_batch_high_lock);
	__zone_set_pageset_high_and_batch(zone, 0, 1);
	__drain_all_pages(zone, true);
}

void zone_pcp_enable(struct zone *zone)
{
	__zone_set_pageset_high_and_batch(zone, zone->pcp_high, zone->pcp_batch);
	mutex_unlock(&pcp_batch_high_lock);
}

void zone_pcp_reset(struct zone *zone)
{
	if (zone->pcp == &boot_pageset)
		return;
	unsigned int cpu;
	for_each_online_cpu(cpu)
	{
		drain_zonestat(zone, per_cpu_ptr(zone->zonestats, cpu));
	}
	free_percpu(zone->pcp);
	free_percpu(zone->zonestats);
	zone->pcp = &boot_pageset;
	zone->zonestats = &boot_zonestats;
}

void setup_zone_pageset(struct zone *zone)
{
	struct cpu_zonestat *zs = alloc_percpu(struct cpu_zonestat);
	struct cpu_page_cache *pcp = alloc_percpu(struct cpu_page_cache);
	if (!zs || !pcp) {
		/* Keep the boot records: correct, only slower. */
		if (zs)
			free_percpu(zs);
		if (pcp)
			free_percpu(pcp);
		return;
	}
	unsigned int cpu;
	for_each_possible_cpu(cpu)
	{
		per_cpu_pages_init(per_cpu_ptr(pcp, cpu), per_cpu_ptr(zs, cpu));
	}
	/* Counts pending in the boot record stay valid for the zone. */
	drain_local_pages(zone);
	for_each_possible_cpu(cpu)
	{
		drain_zonestat(zone, per_cpu_ptr(zone->zonestats, cpu));
	}
	zone->zonestats = zs;
	zone->pcp = pcp;
	zone->pcp_high = 0;
	zone->pcp_batch = 0;
	zone_set_pageset_high_and_batch(zone, 0);
}

void setup_per_cpu_pageset(void)
{
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		setup_zone_pageset(zone);
	}
	unsigned int cpu;
	for_each_possible_cpu(cpu)
	{
		struct cpu_zonestat *zs = &per_cpu(boot_zonestats, cpu);
		memset(zs->numa_events, 0, sizeof(zs->numa_events));
	}
	struct pgdat *pgdat;
	for_each_online_pgdat(pgdat)
	{
		struct cpu_nodestat *ns = alloc_percpu(struct cpu_nodestat);
		if (ns)
			pgdat->per_cpu_nodestats = ns;
	}
}

int page_alloc_cpu_online(unsigned int cpu)
{
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		zone_pcp_update(zone, 1);
	}
	return 0;
}

int page_alloc_cpu_dead(unsigned int cpu)
{
	drain_pages(cpu);
	vm_events_fold_cpu((int)cpu);
	cpu_vm_stats_fold((int)cpu);
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		zone_pcp_update(zone, 0);
	}
	return 0;
}

void page_alloc_init(void)
{
	/* The "mm/page_alloc:pcp" hot-plug state joins with CPU hot-plug;
	 * only the boot CPU runs until then. */
}

/* ---- Watermark tests -------------------------------------------------- */

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages)
{
	long min = (long)mark;
	long unusable = (1L << order) - 1;
	if (!(alloc_flags & (AR_HARDER | AR_OOM)))
		unusable += (long)z->reserved_highatomic;
	if (!(alloc_flags & AR_CMA))
		unusable += (long)zone_page_state(z, NR_FREE_CMA_PAGES);
	free_pages -= unusable;
	if (alloc_flags & AR_HIGH)
		min -= min / 2;
	if (alloc_flags & AR_OOM)
		min -= min / 2;
	else if (alloc_flags & AR_HARDER)
		min -= min / 4;
	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;
	for (unsigned int o = order; o < MAX_ORDER; o++) {
		struct free_area *area = &z->free_area[o];
		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MT_PCPTYPES; mt++)
			if (!free_area_empty(area, mt))
				return true;
		if ((alloc_flags & AR_CMA) && !free_area_empty(area, MT_CMA))
			return true;
		if ((alloc_flags & (AR_HARDER | AR_OOM)) && !free_area_empty(area, MT_HIGHATOMIC))
			return true;
	}
	return false;
}

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags,
				   (long)zone_page_state(z, NR_FREE_PAGES));
}

bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);
	if (z->drift_mark && (unsigned long)free_pages < z->drift_mark)
		free_pages = (long)zone_page_state_snapshot(z, NR_FREE_PAGES);
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, 0, free_pages);
}

namespace {

inline bool zone_watermark_quick(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
				 unsigned int alloc_flags, gfp_t gfp_mask)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);
	if (!order) {
		long fast_free = free_pages;
		if (!(alloc_flags & AR_CMA))
			fast_free -= (long)zone_page_state(z, NR_FREE_CMA_PAGES);
		if (!(alloc_flags & (AR_HARDER | AR_OOM)))
			fast_free -= (long)z->reserved_highatomic;
		if (fast_free > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;
	if (unlikely(!order && (gfp_mask & __GFP_ATOMIC) && z->watermark_boost &&
		     (alloc_flags & AR_WMARK_MASK) == AR_WMARK_MIN)) {
		mark = z->watermark[WMARK_MIN];
		return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages);
	}
	return false;
}

/* ---- Allocation ------------------------------------------------------- */

__always_inline struct page *take_from_zone(struct zone *preferred_zone, struct zone *zone, unsigned int order, gfp_t gfp_flags,
			    unsigned int alloc_flags, int migratetype)
{
	struct page *page;
	if (likely(pcp_allowed_order(order)) && (migratetype != MT_MOVABLE || (alloc_flags & AR_CMA))) {
		page = pcp_take(zone, order, migratetype, alloc_flags);
		if (!page)
			return nullptr;
		goto out;
	}
	WARN_ON_ONCE((gfp_flags & __GFP_NOFAIL) && order > 1);
	{
		irq_off_guard irq;
		{
			scoped_spinlock guard(&zone->lock);
			do {
				page = nullptr;
				if (order > 0 && (alloc_flags & AR_HARDER))
					page = take_smallest_block(zone, order, MT_HIGHATOMIC);
				if (!page)
					page = take_block(zone, order, migratetype, alloc_flags);
				if (!page)
					return nullptr;
			} while (check_new_pages(page, order));
			mod_zone_freepage_state(zone, -(1L << order), (int)page->index);
		}
		__count_zid_vm_events(PGALLOC_DMA, page_zonenum(page), 1L << order);
		zone_statistics(preferred_zone, zone, 1);
	}
out:
	if (unlikely(zone->flags & (1UL << ZONE_BOOSTED_WATERMARK))) {
		__atomic_fetch_and(&zone->flags, ~(1UL << ZONE_BOOSTED_WATERMARK), __ATOMIC_RELAXED);
		if (wakeup_kswapd)
			wakeup_kswapd(zone, 0, 0, zone_idx(zone));
	}
	return page;
}

__always_inline struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
						    const struct alloc_context *ac)
{
	struct zoneref *z;
	struct zone *zone;
	bool no_fallback;
retry:
	no_fallback = alloc_flags & AR_NOFRAGMENT;
	z = ac->preferred_zoneref;
	for (zone = zonelist_zone(z); zone; z = next_zones_zonelist(++z, ac->highest_zoneidx, ac->nodemask),
	    zone = zonelist_zone(z)) {
		if (no_fallback && nr_online_nodes_cached > 1 && zone != ac->preferred_zoneref->zone) {
			int local_nid = zone_to_nid(ac->preferred_zoneref->zone);
			if (zone_to_nid(zone) != local_nid) {
				alloc_flags &= ~AR_NOFRAGMENT;
				goto retry;
			}
		}
		unsigned long mark = wmark_pages(zone, (enum zone_watermarks)(alloc_flags & AR_WMARK_MASK));
		if (!zone_watermark_quick(zone, order, mark, ac->highest_zoneidx, alloc_flags, gfp_mask)) {
			/* Node reclaim joins with reclaim. */
			if (!(alloc_flags & AR_NO_WATERMARKS))
				continue;
		}
		struct page *page = take_from_zone(ac->preferred_zoneref->zone, zone, order, gfp_mask, alloc_flags,
						   ac->migratetype);
		if (page) {
			prepare_new(page, order, gfp_mask, alloc_flags);
			if (unlikely(order && (alloc_flags & AR_HARDER)))
				reserve_atomic_block(page, zone, order);
			return page;
		}
	}
	if (no_fallback) {
		alloc_flags &= ~AR_NOFRAGMENT;
		goto retry;
	}
	return nullptr;
}

DEFINE_RATELIMIT_STATE(nopage_rs, 3000, 1);

} // namespace

bool should_fail_alloc_page(gfp_t gfp_mask, unsigned int order)
{
	return false;
}

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask)
{
	/* No task carries the memory-allocation flag before reclaim exists. */
	return !(gfp_mask & __GFP_NOMEMALLOC) && (gfp_mask & __GFP_MEMALLOC);
}

void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...)
{
	if ((gfp_mask & __GFP_NOWARN) || !__ratelimit(&nopage_rs))
		return;
	if (gfp_mask & __GFP_DMA) {
		bool has_dma = false;
		int nid;
		for_each_online_node(nid)
		{
			if (managed_zone(&NODE_DATA(nid)->zones[ZONE_DMA]))
				has_dma = true;
		}
		if (!has_dma)
			return;
	}
	struct va_format vaf;
	va_list args;
	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	pr_warn("%s: %pV, mode:%#x(%pGg), nodemask=%*pbl", current->comm, &vaf, gfp_mask, &gfp_mask,
		nodemask ? MAX_NUMNODES : 0, nodemask ? nodemask->bits : nullptr);
	va_end(args);
	pr_cont("\n");
	dump_stack();
}

namespace {

noinline struct page *alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac)
{
	bool can_direct_reclaim = gfp_mask & __GFP_DIRECT_RECLAIM;
	struct page *page = nullptr;
	unsigned int alloc_flags;
	int no_progress_loops = 0;
	unsigned long did_some_progress;

	if (WARN_ON_ONCE((gfp_mask & (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)) ==
			 (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)))
		gfp_mask &= ~__GFP_ATOMIC;
	no_progress_loops = 0;
	alloc_flags = AR_WMARK_MIN | AR_CPUSET | (gfp_mask & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM));
	static_assert(___GFP_HIGH == AR_HIGH);
	if (gfp_mask & __GFP_ATOMIC) {
		if (!(gfp_mask & __GFP_NOMEMALLOC))
			alloc_flags |= AR_HARDER;
		alloc_flags &= ~AR_CPUSET;
	}
	if (ac->migratetype == MT_MOVABLE)
		alloc_flags |= AR_CMA;
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	if (!ac->preferred_zoneref->zone)
		goto nopage;

	page = get_page_from_freelist(gfp_mask, order, alloc_flags, ac);
	if (page)
		return page;
retry: {
	unsigned int reserve_flags = 0;
	if (!(gfp_mask & __GFP_NOMEMALLOC) && (gfp_mask & __GFP_MEMALLOC))
		reserve_flags = AR_NO_WATERMARKS;
	if (reserve_flags) {
		alloc_flags = reserve_flags | (ac->migratetype == MT_MOVABLE ? AR_CMA : 0);
		ac->nodemask = nullptr;
		ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	}
	page = get_page_from_freelist(gfp_mask, order, alloc_flags, ac);
	if (page)
		return page;
}
	if (!can_direct_reclaim)
		goto nopage;
	/* Direct reclaim and compaction through their interfaces. */
	did_some_progress = try_to_free_pages ? try_to_free_pages(ac->zonelist, (int)order, gfp_mask, ac->nodemask) : 0;
	if (did_some_progress) {
		page = get_page_from_freelist(gfp_mask, order, alloc_flags, ac);
		if (!page) {
			unreserve_highatomic_pageblock(ac, false);
			__drain_all_pages(nullptr, false);
			page = get_page_from_freelist(gfp_mask, order, alloc_flags, ac);
		}
		if (page)
			return page;
	}
	if (gfp_mask & __GFP_NORETRY)
		goto nopage;
	if (order > PAGE_ALLOC_COSTLY_ORDER && !(gfp_mask & __GFP_RETRY_MAYFAIL))
		goto nopage;
	if (did_some_progress && order <= PAGE_ALLOC_COSTLY_ORDER)
		no_progress_loops = 0;
	else
		no_progress_loops++;
	if (no_progress_loops > 16) {
		if (unreserve_highatomic_pageblock(ac, true))
			goto retry;
	} else {
		struct zoneref *z;
		struct zone *zone;
		for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask)
		{
			long available = (long)zone_page_state_snapshot(zone, NR_FREE_PAGES);
			if (__zone_watermark_ok(zone, order, min_wmark_pages(zone), ac->highest_zoneidx, alloc_flags,
						available))
				goto retry;
		}
	}
	/* The OOM killer joins later: without it, a request that found
	 * nothing fails. */
	if (out_of_memory && !(gfp_mask & (__GFP_RETRY_MAYFAIL | __GFP_THISNODE)) && order <= PAGE_ALLOC_COSTLY_ORDER &&
	    ac->highest_zoneidx >= ZONE_NORMAL && out_of_memory(nullptr)) {
		no_progress_loops = 0;
		goto retry;
	}
nopage:
	if (gfp_mask & __GFP_NOFAIL) {
		WARN_ON_ONCE(!can_direct_reclaim);
		if (can_direct_reclaim) {
			WARN_ON_ONCE(order > PAGE_ALLOC_COSTLY_ORDER);
			page = get_page_from_freelist(gfp_mask, order, AR_HARDER | AR_CPUSET, ac);
			if (!page)
				page = get_page_from_freelist(gfp_mask, order, AR_HARDER, ac);
			if (page)
				return page;
			goto retry;
		}
	}
	warn_alloc(gfp_mask, ac->nodemask, "page allocation failure: order:%u", order);
	return nullptr;
}

} // namespace

namespace {

__always_inline struct page *alloc_pages_inline(gfp_t gfp, unsigned int order, int preferred_nid,
						nodemask_t *nodemask)
{
	if (unlikely(order >= MAX_ORDER)) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}
	gfp &= gfp_allowed_mask;
	/* The common case in a straight line: a single page of a per-CPU
	 * type from the first usable zone, whose free count clears the low
	 * mark at a glance.  Everything else takes the general walk below,
	 * which makes the same decisions at length. */
	if (likely(order == 0 && !nodemask && !(gfp & __GFP_WRITE))) {
		int highest = gfp_zone(gfp);
		struct zoneref *z = first_zones_zonelist(node_zonelist(preferred_nid, gfp), highest, nullptr);
		struct zone *zone = z->zone;
		int mt = gfp_migratetype(gfp);
		if (likely(zone) && likely(!(zone->flags & (1UL << ZONE_BOOSTED_WATERMARK)))) {
			unsigned int alloc_flags = AR_WMARK_LOW | (gfp & __GFP_KSWAPD_RECLAIM);
			long fast_free = atomic_long_read(&zone->counters[NR_FREE_PAGES]) - (long)zone->reserved_highatomic;
			if (mt == MT_MOVABLE)
				alloc_flags |= AR_CMA;
			else
				fast_free -= (long)zone_page_state(zone, NR_FREE_CMA_PAGES);
			if (zone_idx(zone) == ZONE_NORMAL &&
			    (nr_online_nodes_cached == 1 || populated_zone(&zone->owner_node->zones[ZONE_DMA32])))
				alloc_flags |= AR_NOFRAGMENT;
			if (likely(fast_free > (long)(zone->watermark[WMARK_LOW] + zone->watermark_boost) +
						       zone->lowmem_reserve[highest])) {
				struct page *page = pcp_take(zone, 0, mt, alloc_flags);
				if (likely(page)) {
					prepare_new(page, 0, gfp, alloc_flags);
					return page;
				}
			}
		}
	}
	gfp_t alloc_gfp = gfp;
	struct alloc_context ac = {};
	ac.highest_zoneidx = gfp_zone(gfp);
	ac.zonelist = node_zonelist(preferred_nid, gfp);
	ac.nodemask = nodemask;
	ac.migratetype = gfp_migratetype(gfp);
	unsigned int alloc_flags = AR_WMARK_LOW;
	if (should_fail_alloc_page(gfp, order))
		return nullptr;
	if (ac.migratetype == MT_MOVABLE)
		alloc_flags |= AR_CMA;
	ac.spread_dirty_pages = gfp & __GFP_WRITE;
	ac.preferred_zoneref = first_zones_zonelist(ac.zonelist, ac.highest_zoneidx, ac.nodemask);
	alloc_flags |= gfp & __GFP_KSWAPD_RECLAIM;
	struct zone *pz = ac.preferred_zoneref->zone;
	if (pz && zone_idx(pz) == ZONE_NORMAL &&
	    (nr_online_nodes_cached == 1 || populated_zone(&pz->owner_node->zones[ZONE_DMA32])))
		alloc_flags |= AR_NOFRAGMENT;
	struct page *page = pz ? get_page_from_freelist(alloc_gfp, order, alloc_flags, &ac) : nullptr;
	if (likely(page))
		return page;
	alloc_gfp = gfp;
	ac.spread_dirty_pages = false;
	ac.nodemask = nodemask;
	return alloc_pages_slowpath(alloc_gfp, order, &ac);
}

} // namespace

struct page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask)
{
	return alloc_pages_inline(gfp, order, preferred_nid, nodemask);
}

struct page *alloc_pages_node(int nid, gfp_t gfp, unsigned int order)
{
	if (nid == NUMA_NO_NODE || !node_online(nid))
		nid = (int)first_node(&node_states[N_ONLINE]);
	return __alloc_pages(gfp, order, nid, nullptr);
}

/* The memory-policy wrapper: without policies, the first online node. */
struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	/* CPUs are not yet assigned to nodes: the local node is node 0. */
	int nid = likely(node_online(0)) ? 0 : (int)first_node(&node_states[N_ONLINE]);
	return alloc_pages_inline(gfp, order, nid, nullptr);
}

unsigned long __alloc_pages_bulk(gfp_t gfp, int preferred_nid, nodemask_t *nodemask, int nr_pages,
				 struct list_head *page_list, struct page **page_array)
{
	int nr_populated = 0;
	while (page_array && nr_populated < nr_pages && page_array[nr_populated])
		nr_populated++;
	if (unlikely(nr_pages <= 0))
		return 0;
	if (unlikely(page_array && nr_pages - nr_populated == 0))
		return (unsigned long)nr_populated;
	if (nr_pages - nr_populated == 1)
		goto failed;

	{
		gfp &= gfp_allowed_mask;
		struct alloc_context ac = {};
		ac.highest_zoneidx = gfp_zone(gfp);
		ac.zonelist = node_zonelist(preferred_nid, gfp);
		ac.nodemask = nodemask;
		ac.migratetype = gfp_migratetype(gfp);
		ac.preferred_zoneref = first_zones_zonelist(ac.zonelist, ac.highest_zoneidx, ac.nodemask);
		unsigned int alloc_flags = AR_WMARK_LOW;
		struct zone *zone = nullptr;
		struct zoneref *z;
		for (z = ac.preferred_zoneref; zonelist_zone(z);
		     z = next_zones_zonelist(++z, ac.highest_zoneidx, ac.nodemask)) {
			struct zone *cand = zonelist_zone(z);
			if (num_online_nodes() > 1 && cand != ac.preferred_zoneref->zone &&
			    zone_to_nid(cand) != zone_to_nid(ac.preferred_zoneref->zone))
				goto failed;
			unsigned long mark = wmark_pages(cand, (enum zone_watermarks)(alloc_flags & AR_WMARK_MASK)) +
					     (unsigned long)nr_pages;
			if (zone_watermark_quick(cand, 0, mark, zonelist_zone_idx(ac.preferred_zoneref), alloc_flags,
						 gfp)) {
				zone = cand;
				break;
			}
		}
		if (!zone)
			goto failed;
		int nr_account = 0;
		{
			irq_off_guard irq;
			struct cpu_page_cache *pcp = this_pcp(zone);
			struct list_head *list = &pcp->lists[order_to_pindex(ac.migratetype, 0)];
			while (nr_populated < nr_pages) {
				if (page_array && page_array[nr_populated]) {
					nr_populated++;
					continue;
				}
				if (list_empty(list)) {
					int batch = READ_ONCE(pcp->batch);
					pcp->count += rmqueue_bulk(zone, 0, (unsigned long)batch, list, ac.migratetype,
								   alloc_flags);
				}
				if (list_empty(list)) {
					if (!nr_account)
						goto failed_irq;
					break;
				}
				struct page *page = page_of(list->next);
				list_del(&page->link);
				pcp->count--;
				nr_account++;
				prepare_new_page(page, 0, gfp, 0);
				if (page_list)
					list_add(&page->link, page_list);
				else
					page_array[nr_populated] = page;
				nr_populated++;
			}
			__count_zid_vm_events(PGALLOC_DMA, zone_idx(zone), nr_account);
			zone_statistics(ac.preferred_zoneref->zone, zone, nr_account);
		}
		return (unsigned long)nr_populated;
	failed_irq:;
	}
failed: {
	struct page *page = __alloc_pages(gfp, 0, preferred_nid, nodemask);
	if (page) {
		if (page_list)
			list_add(&page->link, page_list);
		else
			page_array[nr_populated] = page;
		nr_populated++;
	}
}
	return (unsigned long)nr_populated;
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = alloc_pages(gfp_mask & ~__GFP_HIGHMEM, order);
	if (!page)
		return 0;
	return (unsigned long)lowmem_page_address(page);
}

unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return __get_free_pages(gfp_mask | __GFP_ZERO, 0);
}

void release_block(struct page *page, unsigned int order)
{
	if (pcp_allowed_order(order))
		free_unref_page(page, order);
	else
		__free_pages_ok(page, order, 0);
}

void __free_pages(struct page *page, unsigned int order)
{
	bool head = PageHead(page);
	int refs = __atomic_sub_fetch(&page->_refcount, 1, __ATOMIC_ACQ_REL);
	if (likely(refs == 0)) {
		if (likely(order == 0))
			free_unref(page, 0);
		else if (pcp_allowed_order(order))
			free_unref(page, order);
		else
			__free_pages_ok(page, order, 0);
	} else if (unlikely(refs < 0)) {
		/* A free of a page nobody holds: refuse it, and leave the
		 * page as it was (it may be the head of a free block). */
		s32 mapcount = page->mapcount;
		bad_page(page, "nonzero _refcount");
		page->mapcount = mapcount;
		set_page_count(page, 0);
	} else if (!head) {
		while (order-- > 0)
			release_block(page + (1UL << order), order);
	}
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr != 0)
		__free_pages(virt_to_page((void *)addr), order);
}

void free_compound_page(struct page *page)
{
	release_block(page, compound_order(page));
}

void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size)
{
	if (addr) {
		unsigned long alloc_end = addr + (PAGE_SIZE << order);
		unsigned long used = addr + PAGE_ALIGN(size);
		split_page(virt_to_page((void *)addr), order);
		while (used < alloc_end) {
			free_pages(used, 0);
			used += PAGE_SIZE;
		}
	}
	return (void *)addr;
}

void *alloc_pages_exact(size_t size, gfp_t gfp_mask)
{
	unsigned int order = size <= PAGE_SIZE ? 0 : (unsigned int)fls64((size - 1) >> PAGE_SHIFT);
	if (WARN_ON_ONCE(gfp_mask & __GFP_COMP))
		gfp_mask &= ~__GFP_COMP;
	unsigned long addr = __get_free_pages(gfp_mask, order);
	return make_alloc_exact(addr, order, size);
}

void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp_mask)
{
	unsigned int order = size <= PAGE_SIZE ? 0 : (unsigned int)fls64((size - 1) >> PAGE_SHIFT);
	if (WARN_ON_ONCE(gfp_mask & __GFP_COMP))
		gfp_mask &= ~__GFP_COMP;
	struct page *p = alloc_pages_node(nid, gfp_mask, order);
	if (!p)
		return nullptr;
	return make_alloc_exact((unsigned long)lowmem_page_address(p), order, size);
}

/* ---- Page fragments ---------------------------------------------------- */

namespace {

constexpr unsigned int PAGE_FRAG_CACHE_MAX_SIZE = 32768;
constexpr unsigned int PAGE_FRAG_CACHE_MAX_ORDER = 3;
static_assert(PAGE_SIZE << PAGE_FRAG_CACHE_MAX_ORDER == PAGE_FRAG_CACHE_MAX_SIZE);

struct page *frag_cache_refill(struct fragment_cache *nc, gfp_t gfp_mask)
{
	gfp_t gfp = gfp_mask | __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC;
	struct page *page = alloc_pages_node(NUMA_NO_NODE, gfp, PAGE_FRAG_CACHE_MAX_ORDER);
	nc->block_size = page ? PAGE_FRAG_CACHE_MAX_SIZE : PAGE_SIZE;
	if (!page)
		page = alloc_pages_node(NUMA_NO_NODE, gfp_mask, 0);
	nc->base = page ? lowmem_page_address(page) : nullptr;
	return page;
}

/* Frees a block whose last reference went, with its compound order. */
void frag_release(struct page *page)
{
	release_block(page, compound_order(page));
}

} // namespace

void *page_frag_alloc_align(struct fragment_cache *nc, unsigned int fragsz, gfp_t gfp_mask, unsigned int align_mask)
{
	struct page *page;
	int offset;
	if (unlikely(!nc->base)) {
	refill:
		page = frag_cache_refill(nc, gfp_mask);
		if (!page)
			return nullptr;
		/* One reference per fragment, taken at once. */
		page_ref_add(page, (int)PAGE_FRAG_CACHE_MAX_SIZE);
		nc->from_reserves = (unsigned long)page->link.next == 2;
		nc->ref_bias = PAGE_FRAG_CACHE_MAX_SIZE + 1;
		nc->next_offset = nc->block_size;
	}
	offset = (int)nc->next_offset - (int)fragsz;
	if (unlikely(offset < 0)) {
		page = virt_to_page(nc->base);
		if (!page_ref_sub_and_test(page, (int)nc->ref_bias))
			goto refill;
		if (unlikely(nc->from_reserves)) {
			frag_release(page);
			goto refill;
		}
		set_page_count(page, (int)PAGE_FRAG_CACHE_MAX_SIZE + 1);
		nc->ref_bias = PAGE_FRAG_CACHE_MAX_SIZE + 1;
		offset = (int)nc->block_size - (int)fragsz;
		if (unlikely(offset < 0))
			return nullptr;
	}
	nc->ref_bias--;
	offset &= (int)align_mask;
	nc->next_offset = (u16)offset;
	return (char *)nc->base + offset;
}

void __page_frag_cache_drain(struct page *page, unsigned int count)
{
	if (page_ref_sub_and_test(page, (int)count))
		frag_release(page);
}

void page_frag_free(void *addr)
{
	struct page *page = compound_head(virt_to_page(addr));
	if (unlikely(put_page_testzero(page)))
		frag_release(page);
}

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = (unsigned long)virt;
	unsigned long end = addr + PAGE_ALIGN(size);
	while (addr < end) {
		free_pages(addr, 0);
		addr += PAGE_SIZE;
	}
}

/* ---- Watermarks, reserves and totals ---------------------------------- */

namespace {
DEFINE_SPINLOCK(wmark_lock);
} // namespace

void calculate_totalreserve_pages(void)
{
	struct pgdat *pgdat;
	unsigned long reserve_pages = 0;
	for_each_online_pgdat(pgdat)
	{
		pgdat->totalreserve_pages = 0;
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = &pgdat->zones[i];
			long max = 0;
			unsigned long managed = zone_managed_pages(zone);
			for (int j = i; j < MAX_NR_ZONES; j++)
				if (zone->lowmem_reserve[j] > max)
					max = zone->lowmem_reserve[j];
			unsigned long r = (unsigned long)max + high_wmark_pages(zone);
			if (r > managed)
				r = managed;
			pgdat->totalreserve_pages += r;
			reserve_pages += r;
		}
	}
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve(void)
{
	struct pgdat *pgdat;
	for_each_online_pgdat(pgdat)
	{
		for (int i = 0; i < MAX_NR_ZONES - 1; i++) {
			struct zone *zone = &pgdat->zones[i];
			int ratio = sysctl_lowmem_reserve_ratio[i];
			bool clear = !ratio || !zone_managed_pages(zone);
			unsigned long managed_pages = 0;
			for (int j = i + 1; j < MAX_NR_ZONES; j++) {
				managed_pages += zone_managed_pages(&pgdat->zones[j]);
				zone->lowmem_reserve[j] = clear ? 0 : (long)(managed_pages / (unsigned long)ratio);
			}
		}
	}
	calculate_totalreserve_pages();
}

void setup_per_zone_wmarks(void)
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;
	{
		scoped_spinlock_irqsave guard(&wmark_lock);
		for_each_zone(zone)
		{
			lowmem_pages += zone_managed_pages(zone);
		}
		for_each_zone(zone)
		{
			scoped_spinlock_irqsave zguard(&zone->lock);
			unsigned long managed = zone_managed_pages(zone);
			u64 tmp = (u64)pages_min * managed;
			u32 div = (u32)lowmem_pages;
			tmp = div ? tmp / div : 0;
			unsigned long f = (unsigned long)watermark_scale_factor;
			unsigned long scaled = (managed / 10000) * f + ((managed % 10000) * f) / 10000;
			unsigned long step = tmp / 4 > scaled ? tmp / 4 : scaled;
			zone->watermark[WMARK_MIN] = tmp;
			zone->watermark_boost = 0;
			zone->watermark[WMARK_LOW] = tmp + step;
			zone->watermark[WMARK_HIGH] = tmp + step * 2;
		}
		calculate_totalreserve_pages();
	}
	for_each_zone(zone)
	{
		zone_pcp_update(zone, 0);
	}
}

void setup_min_unmapped_ratio(void)
{
	struct pgdat *pgdat;
	for_each_online_pgdat(pgdat)
	{
		pgdat->min_unmapped_pages = 0;
	}
	struct zone *zone;
	for_each_zone(zone)
	{
		zone->owner_node->min_unmapped_pages +=
			zone_managed_pages(zone) * (unsigned long)sysctl_min_unmapped_ratio / 100;
	}
}

void setup_min_slab_ratio(void)
{
	struct pgdat *pgdat;
	for_each_online_pgdat(pgdat)
	{
		pgdat->min_slab_pages = 0;
	}
	struct zone *zone;
	for_each_zone(zone)
	{
		zone->owner_node->min_slab_pages += zone_managed_pages(zone) * (unsigned long)sysctl_min_slab_ratio / 100;
	}
}

int init_per_zone_wmark_min(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = (int)int_sqrt(lowmem_kbytes * 16);
	if (new_min_free_kbytes > user_min_free_kbytes) {
		min_free_kbytes = new_min_free_kbytes;
		if (min_free_kbytes < 128)
			min_free_kbytes = 128;
		if (min_free_kbytes > 262144)
			min_free_kbytes = 262144;
	} else {
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min_free_kbytes, user_min_free_kbytes);
	}
	setup_per_zone_wmarks();
	refresh_zone_stat_thresholds();
	setup_per_zone_lowmem_reserve();
	setup_min_unmapped_ratio();
	setup_min_slab_ratio();
	return 0;
}

unsigned long nr_free_zone_pages(int offset)
{
	unsigned long sum = 0;
	int nid = (int)first_node(&node_states[N_ONLINE]);
	if (nid >= MAX_NUMNODES || !NODE_DATA(nid))
		return 0;
	struct zonelist *zonelist = node_zonelist(nid, GFP_KERNEL);
	struct zoneref *z;
	struct zone *zone;
	for_each_zone_zonelist_nodemask(zone, z, zonelist, offset, nullptr)
	{
		unsigned long size = zone_managed_pages(zone);
		unsigned long high = high_wmark_pages(zone);
		if (size > high)
			sum += size - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages(void)
{
	return nr_free_zone_pages(ZONE_NORMAL);
}

long si_mem_available(void)
{
	unsigned long wmark_low = 0;
	struct zone *zone;
	for_each_zone(zone)
	{
		wmark_low += low_wmark_pages(zone);
	}
	long available = (long)global_zone_page_state(NR_FREE_PAGES) - (long)totalreserve_pages;
	long pagecache = (long)(global_node_page_state(NR_ACTIVE_FILE) + global_node_page_state(NR_INACTIVE_FILE));
	long half = pagecache / 2 < (long)wmark_low ? pagecache / 2 : (long)wmark_low;
	available += pagecache - half;
	long reclaimable = (long)(global_node_page_state(NR_SLAB_RECLAIMABLE_B) +
				  global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE));
	half = reclaimable / 2 < (long)wmark_low ? reclaimable / 2 : (long)wmark_low;
	available += reclaimable - half;
	return available < 0 ? 0 : available;
}

void init_mem_debugging_and_hardening(void)
{
	init_on_alloc = _init_on_alloc_enabled_early;
	init_on_free = _init_on_free_enabled_early;
}

namespace {

int __init early_init_on_alloc(char *buf)
{
	return buf ? kstrtobool(buf, &_init_on_alloc_enabled_early) : -22;
}

int __init early_init_on_free(char *buf)
{
	return buf ? kstrtobool(buf, &_init_on_free_enabled_early) : -22;
}

} // namespace

early_param("init_on_alloc", early_init_on_alloc);
early_param("init_on_free", early_init_on_free);
postcore_initcall(init_per_zone_wmark_min);
