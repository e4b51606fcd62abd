/* Boot-time zone set-up and the hand-over of memory: zone ranges from the
 * architecture's limits, the size of every zone of every node, the first
 * state of every page descriptor, the hand-over of free boot memory block
 * by block, later frees of reserved areas and the boot summary.  Runs once
 * on the boot CPU before other CPUs start. */
#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/string.h>
#include <vemar/spinlock.h>
#include <vemar/memblock.h>

__BEGIN_DECLS
/* Section bounds of the image, from the linker script. */
extern char _stext[] __weak, _etext[] __weak, __start_rodata[] __weak;
extern char __init_begin[] __weak, __init_end[] __weak, _sdata[] __weak, _edata[] __weak;
extern char __bss_start[] __weak, __bss_stop[] __weak;
__END_DECLS

unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
unsigned long zone_movable_pfn[MAX_NUMNODES];
int movable_zone;
unsigned long nr_kernel_pages, nr_all_pages;
unsigned long highest_memmap_pfn;
unsigned int nr_node_ids = 1;

namespace {

unsigned long dma_reserve;

/* Ranges added without a node belong to node 0 until NUMA set-up names one. */
inline int range_nid(int nid)
{
	return nid >= MAX_NUMNODES || nid < 0 ? 0 : nid;
}

template <typename Fn>
void walk_mem_pfn_ranges(int want_nid, Fn fn)
{
	int idx = -1, nid;
	unsigned long start, end;
	for (__next_mem_pfn_range(&idx, MAX_NUMNODES, &start, &end, &nid); idx >= 0;
	     __next_mem_pfn_range(&idx, MAX_NUMNODES, &start, &end, &nid)) {
		nid = range_nid(nid);
		if (want_nid != MAX_NUMNODES && nid != want_nid)
			continue;
		fn(start, end, nid);
	}
}

} // namespace

unsigned long find_min_pfn_with_active_regions(void)
{
	unsigned long min_pfn = ~0UL;
	walk_mem_pfn_ranges(MAX_NUMNODES, [&](unsigned long s, unsigned long, int) {
		if (s < min_pfn)
			min_pfn = s;
	});
	return min_pfn == ~0UL ? 0 : min_pfn;
}

void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	*start_pfn = ~0UL;
	*end_pfn = 0;
	walk_mem_pfn_ranges((int)nid, [&](unsigned long s, unsigned long e, int) {
		if (s < *start_pfn)
			*start_pfn = s;
		if (e > *end_pfn)
			*end_pfn = e;
	});
	if (*start_pfn == ~0UL)
		*start_pfn = 0;
}

unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long nr_absent = end_pfn - start_pfn;
	walk_mem_pfn_ranges(MAX_NUMNODES, [&](unsigned long s, unsigned long e, int) {
		s = s < start_pfn ? start_pfn : (s > end_pfn ? end_pfn : s);
		e = e < start_pfn ? start_pfn : (e > end_pfn ? end_pfn : e);
		nr_absent -= e - s;
	});
	return nr_absent;
}

void set_dma_reserve(unsigned long new_dma_reserve)
{
	dma_reserve = new_dma_reserve;
}

void setup_nr_node_ids(void)
{
	unsigned int highest = 0;
	int nid;
	for_each_node_state(nid, N_POSSIBLE)
	{
		highest = (unsigned int)nid;
	}
	nr_node_ids = highest + 1;
}

int early_pfn_to_nid(unsigned long pfn)
{
	static DEFINE_SPINLOCK(early_pfn_lock);
	static unsigned long last_start, last_end;
	static int last_nid;
	scoped_spinlock guard(&early_pfn_lock);
	if (last_start <= pfn && pfn < last_end)
		return last_nid;
	unsigned long s, e;
	int nid = memblock_search_pfn_nid(pfn, &s, &e);
	if (nid != -1) {
		last_start = s;
		last_end = e;
		last_nid = range_nid(nid);
		return last_nid;
	}
	return (int)first_node(&node_states[N_ONLINE]);
}

/* ---- Zones of a node --------------------------------------------------- */

namespace {

void zone_range_in_node(int nid, int zone_type, unsigned long node_start, unsigned long node_end,
			unsigned long *zone_start, unsigned long *zone_end)
{
	if (zone_type == ZONE_MOVABLE) {
		/* Only the "kernelcore" and "movablecore" options create it. */
		*zone_start = *zone_end = 0;
		return;
	}
	unsigned long lo = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long hi = arch_zone_highest_possible_pfn[zone_type];
	*zone_start = lo > node_start ? lo : node_start;
	*zone_end = hi < node_end ? hi : node_end;
	if (*zone_end < *zone_start)
		*zone_end = *zone_start;
}

unsigned long calc_memmap_size(unsigned long spanned_pages, unsigned long present_pages)
{
	unsigned long pages = spanned_pages;
	if (spanned_pages > present_pages + (present_pages >> 4))
		pages = present_pages;
	return PAGE_ALIGN(pages * sizeof(struct page)) >> PAGE_SHIFT;
}

void zone_init_internals(struct zone *zone, enum zone_type idx, int nid, unsigned long remaining_pages)
{
	atomic_long_set(&zone->managed_pages, (long)remaining_pages);
	zone->node = nid;
	zone->name = zone_names[idx];
	zone->owner_node = NODE_DATA(nid);
	spin_lock_init(&zone->lock);
	zone->pcp = &boot_pageset;
	zone->zonestats = &boot_zonestats;
	zone->pcp_high = 0;
	zone->pcp_batch = 1;
}

void init_one_page(struct page *page, unsigned long zone, int nid)
{
	memset(page, 0, sizeof(*page));
	set_page_count(page, 1);
	page_mapcount_reset(page);
	set_page_links(page, (int)zone, nid);
	page_cpupid_reset_last(page);
	INIT_LIST_HEAD(&page->link);
}

unsigned long init_unavailable_range(unsigned long spfn, unsigned long epfn, int zone, int node)
{
	unsigned long pgcnt = 0;
	for (unsigned long pfn = spfn; pfn < epfn; pfn++) {
		if (!pfn_valid(pfn & ~(pageblock_nr_pages - 1))) {
			pfn = (pfn & ~(pageblock_nr_pages - 1)) + pageblock_nr_pages - 1;
			continue;
		}
		struct page *page = __pfn_to_page(pfn);
		init_one_page(page, (unsigned long)zone, node);
		__SetPageReserved(page);
		pgcnt++;
	}
	if (pgcnt)
		pr_info("On node %d, zone %s: %lld pages in unavailable ranges", node, zone_names[zone],
			(long long)pgcnt);
	return pgcnt;
}

void memmap_init(void)
{
	unsigned long hole_pfn = 0;
	int last_zone = 0, last_nid = 0;
	walk_mem_pfn_ranges(MAX_NUMNODES, [&](unsigned long start_pfn, unsigned long end_pfn, int nid) {
		struct pgdat *node = NODE_DATA(nid);
		for (int j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = node->zones + j;
			if (!populated_zone(zone))
				continue;
			unsigned long zs = zone->start_pfn, ze = zone_end_pfn(zone);
			unsigned long s = start_pfn > zs ? start_pfn : zs;
			unsigned long e = end_pfn < ze ? end_pfn : ze;
			if (s < e) {
				memmap_init_range(e - s, nid, (unsigned long)j, s, ze, MEMINIT_EARLY, MT_MOVABLE);
				if (hole_pfn < s)
					init_unavailable_range(hole_pfn, s, j, nid);
				hole_pfn = e;
			}
			last_zone = j;
			last_nid = nid;
		}
	});
	unsigned long end_pfn = (hole_pfn + PAGES_PER_SECTION - 1) & PAGE_SECTION_MASK;
	if (hole_pfn < end_pfn)
		init_unavailable_range(hole_pfn, end_pfn, last_zone, last_nid);
}

} // namespace

void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, int migratetype)
{
	unsigned long end_pfn = start_pfn + size;
	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		struct page *page = __pfn_to_page(pfn);
		init_one_page(page, zone, nid);
		if (context == MEMINIT_HOTPLUG)
			__SetPageReserved(page);
		if ((pfn & (pageblock_nr_pages - 1)) == 0)
			set_pageblock_migratetype(page, migratetype);
	}
}

void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size)
{
	struct pgdat *pgdat = zone->owner_node;
	int zid = zone_idx(zone) + 1;
	if (zid > pgdat->zone_count)
		pgdat->zone_count = zid;
	zone->start_pfn = zone_start_pfn;
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		for (int t = 0; t < MT_TYPES; t++)
			INIT_LIST_HEAD(&zone->free_area[order].free_list[t]);
		zone->free_area[order].nr_free = 0;
	}
	zone->lists_ready = 1;
}

namespace {

void calculate_node_totalpages(struct pgdat *pgdat, unsigned long node_start_pfn, unsigned long node_end_pfn)
{
	unsigned long realtotalpages = 0, totalpages = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->zones + i;
		unsigned long zs, ze, size = 0, absent = 0;
		zone_range_in_node(pgdat->id, i, node_start_pfn, node_end_pfn, &zs, &ze);
		size = ze - zs;
		if (size)
			absent = absent_pages_in_range(zs, ze);
		zone->start_pfn = size ? zs : 0;
		zone->spanned_pages = size;
		zone->present_pages = size - absent;
		totalpages += size;
		realtotalpages += size - absent;
	}
	pgdat->node_spanned = totalpages;
	pgdat->node_present = realtotalpages;
}

void free_area_init_core(struct pgdat *pgdat)
{
	int nid = pgdat->id;
	pgdat->per_cpu_nodestats = &boot_nodestats;
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		struct zone *zone = pgdat->zones + j;
		unsigned long size = zone->spanned_pages;
		unsigned long freesize = zone->present_pages;
		if (size || freesize) {
			unsigned long memmap_pages = calc_memmap_size(size, freesize);
			if (freesize >= memmap_pages)
				freesize -= memmap_pages;
			else
				pr_warn("  %s zone: %lu memmap pages exceeds freesize %lu\n", zone_names[j], memmap_pages,
					freesize);
		}
		if (j == ZONE_DMA && freesize > dma_reserve)
			freesize -= dma_reserve;
		nr_kernel_pages += freesize;
		nr_all_pages += freesize;
		zone_init_internals(zone, (enum zone_type)j, nid, freesize);
		if (!size)
			continue;
		init_currently_empty_zone(zone, zone->start_pfn, size);
	}
}

} // namespace

void free_area_init_node(int nid)
{
	struct pgdat *pgdat = NODE_DATA(nid);
	unsigned long start_pfn = 0, end_pfn = 0;
	WARN_ON(pgdat->zone_count || pgdat->kswapd_highest_zoneidx);
	get_pfn_range_for_nid((unsigned int)nid, &start_pfn, &end_pfn);
	pgdat->id = nid;
	pgdat->start_pfn = start_pfn;
	pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", nid, (unsigned long long)PFN_PHYS(start_pfn),
		end_pfn ? (unsigned long long)PFN_PHYS(end_pfn) - 1 : 0ULL);
	calculate_node_totalpages(pgdat, start_pfn, end_pfn);
	free_area_init_core(pgdat);
}

void free_area_init_memoryless_node(int nid)
{
	free_area_init_node(nid);
}

void free_area_init(unsigned long *max_zone_pfn)
{
	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));
	unsigned long start_pfn = find_min_pfn_with_active_regions();
	for (int i = 0; i < ZONE_MOVABLE; i++) {
		unsigned long end_pfn = max_zone_pfn[i] > start_pfn ? max_zone_pfn[i] : start_pfn;
		arch_zone_lowest_possible_pfn[i] = start_pfn;
		arch_zone_highest_possible_pfn[i] = end_pfn;
		start_pfn = end_pfn;
	}
	memset(zone_movable_pfn, 0, sizeof(zone_movable_pfn));
	movable_zone = ZONE_NORMAL;
	for (int i = ZONE_NORMAL; i >= 0; i--)
		if (arch_zone_highest_possible_pfn[i] > arch_zone_lowest_possible_pfn[i]) {
			movable_zone = i;
			break;
		}

	pr_info("Zone ranges:\n");
	for (int i = 0; i < ZONE_MOVABLE; i++) {
		pr_info("  %-8s ", zone_names[i]);
		if (arch_zone_lowest_possible_pfn[i] == arch_zone_highest_possible_pfn[i])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n", (unsigned long long)PFN_PHYS(arch_zone_lowest_possible_pfn[i]),
				(unsigned long long)PFN_PHYS(arch_zone_highest_possible_pfn[i]) - 1);
	}
	pr_info("Movable zone start for each node\n");
	pr_info("Early memory node ranges\n");
	walk_mem_pfn_ranges(MAX_NUMNODES, [&](unsigned long s, unsigned long e, int nid) {
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", nid, (unsigned long long)PFN_PHYS(s),
			(unsigned long long)PFN_PHYS(e) - 1);
		subsection_map_init(s, e - s);
		/* Without NUMA set-up, every node with memory is online. */
		node_set_state(nid, N_POSSIBLE);
		node_set_state(nid, N_ONLINE);
	});
	setup_nr_node_ids();

	int nid;
	for_each_online_node(nid)
	{
		if (!NODE_DATA(nid)) {
			node_data[nid] =
				(struct pgdat *)memblock_alloc_try_nid(sizeof(struct pgdat), 64, 0, ALLOC_END_ACCESSIBLE, nid);
			BUG_ON(!node_data[nid]);
		}
		free_area_init_node(nid);
		struct pgdat *pgdat = NODE_DATA(nid);
		if (pgdat->node_present) {
			node_set_state(nid, N_MEMORY);
			for (int z = 0; z <= ZONE_NORMAL; z++)
				if (populated_zone(&pgdat->zones[z])) {
					node_set_state(nid, N_NORMAL_MEMORY);
					break;
				}
		}
	}
	memmap_init();
}

/* ---- Hand-over --------------------------------------------------------- */

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end)
{
	for (unsigned long pfn = PFN_DOWN(start); pfn < PFN_UP(end); pfn++) {
		if (!pfn_valid(pfn))
			continue;
		struct page *page = __pfn_to_page(pfn);
		INIT_LIST_HEAD(&page->link);
		__SetPageReserved(page);
	}
}

void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
	__free_pages_core(page, order);
}

__BEGIN_DECLS
/* The architecture's end of directly usable memory, when it sets one. */
extern unsigned long max_low_pfn __weak;
__END_DECLS

void reset_node_managed_pages(struct pglist_data *node)
{
	/* The boot allocator's header names the node record by its older
	 * name; it is this record. */
	struct pgdat *pgdat = (struct pgdat *)node;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		atomic_long_set(&pgdat->zones[i].managed_pages, 0);
}

void reset_all_zones_managed_pages(void)
{
	static bool reset_managed_pages_done;
	if (reset_managed_pages_done)
		return;
	struct pgdat *pgdat;
	for_each_online_pgdat(pgdat)
	{
		reset_node_managed_pages((struct pglist_data *)pgdat);
	}
	reset_managed_pages_done = true;
}

namespace {

unsigned long free_memmap_range(unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long count = 0;
	while (start_pfn < end_pfn) {
		unsigned int order = start_pfn ? (unsigned int)__builtin_ctzl(start_pfn) : MAX_ORDER - 1;
		if (order > MAX_ORDER - 1)
			order = MAX_ORDER - 1;
		while (start_pfn + (1UL << order) > end_pfn)
			order--;
		/* A block must not straddle a zone or node boundary: its
		 * pages would be counted in the wrong zone. */
		while (order && page_zone_id(__pfn_to_page(start_pfn)) !=
					page_zone_id(__pfn_to_page(start_pfn + (1UL << order) - 1)))
			order--;
		memblock_free_pages(__pfn_to_page(start_pfn), start_pfn, order);
		start_pfn += 1UL << order;
		count += 1UL << order;
	}
	return count;
}

} // namespace

void memblock_free_all(void)
{
	reset_all_zones_managed_pages();
	memblock_clear_hotplug(0, ~(phys_addr_t)0);
	for_each_reserved_mem_region(r)
	{
		reserve_bootmem_region(r->base, memblock_region_end(r));
	}
	for_each_mem_region(r)
	{
		if (r->flags & memblock_flag_nomap)
			reserve_bootmem_region(r->base, memblock_region_end(r));
	}
	unsigned long limit = &max_low_pfn && max_low_pfn ? max_low_pfn : ~0UL;
	unsigned long count = 0;
	u64 i;
	phys_addr_t start, end;
	for_each_free_mem_range(i, NUMA_NO_NODE, memblock_flag_none, &start, &end, nullptr)
	{
		unsigned long spfn = PFN_UP(start);
		unsigned long epfn = PFN_DOWN(end) < limit ? PFN_DOWN(end) : limit;
		if (spfn < epfn)
			count += free_memmap_range(spfn, epfn);
	}
	atomic_long_add((long)count, &_totalram_pages);
}

void __memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	for (unsigned long pfn = PFN_UP(base); pfn < PFN_DOWN(base + size); pfn++) {
		memblock_free_pages(__pfn_to_page(pfn), pfn, 0);
		atomic_long_inc(&_totalram_pages);
	}
}

void adjust_managed_page_count(struct page *page, long count)
{
	atomic_long_add(count, &page_zone(page)->managed_pages);
	atomic_long_add(count, &_totalram_pages);
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pages = 0;
	unsigned long pos = PAGE_ALIGN((unsigned long)start);
	unsigned long stop = (unsigned long)end & PAGE_MASK;
	for (; pos < stop; pos += PAGE_SIZE, pages++) {
		struct page *page = virt_to_page((void *)pos);
		void *direct_map_addr = lowmem_page_address(page);
		if ((unsigned int)poison <= 0xff)
			memset(direct_map_addr, poison, PAGE_SIZE);
		__ClearPageReserved(page);
		init_page_count(page);
		__free_pages(page, 0);
		adjust_managed_page_count(page, 1);
	}
	if (pages && s)
		pr_info("Freeing %s memory: %ldK\n", s, (long)(pages << (PAGE_SHIFT - 10)));
	return pages;
}

void mem_init_print_info(void)
{
	unsigned long physpages = 0;
	struct pgdat *pgdat;
	for_each_online_pgdat(pgdat)
	{
		physpages += pgdat->node_present;
	}
	auto kb = [](const char *a, const char *b) -> unsigned long {
		return a && b && b > a ? (unsigned long)(b - a) >> 10 : 0;
	};
	unsigned long codesize = kb(_stext, _etext);
	unsigned long datasize = kb(_sdata, _edata);
	/* Read-only data runs up to the init sections. */
	unsigned long rosize = kb(__start_rodata, __init_begin);
	unsigned long bss_size = kb(__bss_start, __bss_stop);
	unsigned long init_size = kb(__init_begin, __init_end);
	unsigned long cma = 0;
	struct zone *zone;
	for_each_zone(zone)
	{
		cma += zone->cma_pages;
	}
	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, %luK bss, "
		"%luK reserved, %luK cma-reserved)\n",
		global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10), codesize,
		datasize, rosize, init_size, bss_size,
		(physpages - totalram_pages() - cma) << (PAGE_SHIFT - 10), cma << (PAGE_SHIFT - 10));
}

/* ---- Late boot ---------------------------------------------------------- */

struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone)
{
	end_pfn--;
	if (!pfn_valid(start_pfn) || !pfn_valid(end_pfn))
		return nullptr;
	struct page *start_page = __pfn_to_page(start_pfn);
	if (page_zone(start_page) != zone)
		return nullptr;
	struct page *end_page = __pfn_to_page(end_pfn);
	if (page_zone_id(start_page) != page_zone_id(end_page))
		return nullptr;
	return start_page;
}

void set_zone_contiguous(struct zone *zone)
{
	unsigned long block_start_pfn = zone->start_pfn;
	unsigned long block_end_pfn = (block_start_pfn + pageblock_nr_pages) & ~(pageblock_nr_pages - 1);
	for (; block_start_pfn < zone_end_pfn(zone);
	     block_start_pfn = block_end_pfn, block_end_pfn += pageblock_nr_pages) {
		unsigned long e = block_end_pfn < zone_end_pfn(zone) ? block_end_pfn : zone_end_pfn(zone);
		if (!__pageblock_pfn_to_page(block_start_pfn, e, zone))
			return;
	}
	zone->contiguous = true;
}

void clear_zone_contiguous(struct zone *zone)
{
	zone->contiguous = false;
}

void page_alloc_init_late(void)
{
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		set_zone_contiguous(zone);
	}
}
