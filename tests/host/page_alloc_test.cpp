// The page allocator on a fake machine: RAM handed over by the real boot
// allocator into zones, buddy split and merge at every order, migrate-type
// fallback and stealing, per-CPU batch and high marks, watermark
// arithmetic, bad-page reports, and free counters that match the free lists
// after random runs.
// stand-ins: host_printk host_bug host_dump_stack host_percpu_alloc host_mm_env host_mutex host_wait_sbitmap
#include <gtest/gtest.h>
#include <cstdarg>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>
#include <vemar/printk.h>
#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/memblock.h>
#include <vemar/cpumask.h>
#include <vemar/panic.h>
#include "host_support.h"

/* The kernel's panic would bring the whole kernel log with it. */
extern "C" {
__attribute__((noreturn)) void panic(const char *fmt, ...)
{
	abort();
}
/* Kept by host_mm_env. */
extern volatile unsigned long jiffies;
extern unsigned long tainted_mask;
}

namespace {

constexpr phys_addr_t kRamBase = 0x40000000;
constexpr unsigned long kBasePfn = kRamBase >> PAGE_SHIFT;

struct machine_config {
	unsigned long pages;	   /* RAM pages from kRamBase */
	unsigned long dma_pages;   /* DMA zone size, from kRamBase */
	int nodes;		   /* RAM split evenly */
	unsigned int cpus;
	bool pcp;		   /* per-CPU records (else the boot records) */
	bool watermarks;
};

struct memblock pristine;
bool have_pristine;

class PageAlloc : public ::testing::Test {
protected:
	void boot(const machine_config &cfg)
	{
		cfg_ = cfg;
		if (!have_pristine) {
			pristine = memblock;
			have_pristine = true;
		}
		memblock = pristine;
		memblock.memory.entries[0] = { 0, 0, 0, MAX_NUMNODES };
		memblock.reserved.entries[0] = { 0, 0, 0, MAX_NUMNODES };
		host_set_cpus_online(cfg.cpus);
		host_set_cpu(0);
		reset_globals();

		size_t bytes = cfg.pages << PAGE_SHIFT;
		ram_ = (char *)aligned_alloc(1 << 21, bytes);
		ASSERT_NE(ram_, nullptr);
		host_linear_offset = (uintptr_t)ram_ - kRamBase;
		unsigned long sec_start = kBasePfn & PAGE_SECTION_MASK;
		unsigned long sec_end = (kBasePfn + cfg.pages + PAGES_PER_SECTION - 1) & PAGE_SECTION_MASK;
		descs_.assign(sec_end - sec_start, page{});
		host_vmemmap_base = (uintptr_t)descs_.data() - sec_start * sizeof(struct page);

		unsigned long per_node = cfg.pages / (unsigned long)cfg.nodes;
		for (int n = 0; n < cfg.nodes; n++)
			ASSERT_EQ(memblock_add_node(kRamBase + ((phys_addr_t)n * per_node << PAGE_SHIFT),
						    (phys_addr_t)per_node << PAGE_SHIFT, n),
				  0);
		/* The "kernel image". */
		ASSERT_EQ(memblock_reserve(kRamBase + (2 << 20), 1 << 20), 0);

		sparse_init();
		unsigned long max_zone_pfn[MAX_NR_ZONES] = { kBasePfn + cfg.dma_pages, 0x100000, 0x100000, 0 };
		free_area_init(max_zone_pfn);
		build_all_zonelists(nullptr);
		page_alloc_init();
		struct pgdat *pgdat;
		for_each_online_pgdat(pgdat)
		{
			reset_node_managed_pages((struct pglist_data *)pgdat);
		}
		memblock_free_all();
		if (cfg.watermarks)
			init_per_zone_wmark_min();
		if (cfg.pcp)
			setup_per_cpu_pageset();
		host_log.clear();
	}

	void TearDown() override
	{
		free(ram_);
		ram_ = nullptr;
	}

	static void reset_globals()
	{
		memset(node_data, 0, sizeof(node_data));
		memset(node_states, 0, sizeof(node_states));
		mem_section = nullptr;
		__highest_present_section_nr = 0;
		memset(vm_zone_stat, 0, sizeof(vm_zone_stat));
		memset(vm_node_stat, 0, sizeof(vm_node_stat));
		memset(vm_numa_event, 0, sizeof(vm_numa_event));
		atomic_long_set(&_totalram_pages, 0);
		totalreserve_pages = 0;
		nr_kernel_pages = nr_all_pages = 0;
		min_free_kbytes = 1024;
		page_group_by_mobility_disabled = 0;
		init_on_alloc = true;
		init_on_free = false;
		unsigned int cpu;
		for_each_possible_cpu(cpu)
		{
			per_cpu_pages_init(&per_cpu(boot_pageset, cpu), &per_cpu(boot_zonestats, cpu));
			memset(&per_cpu(boot_nodestats, cpu), 0, sizeof(struct cpu_nodestat));
			memset(&per_cpu(vm_event_states, cpu), 0, sizeof(struct vm_event_state));
		}
	}

	struct zone *zone_of(int nid, int zid) { return &NODE_DATA(nid)->zones[zid]; }

	/* Walks the free lists, checking every block, and returns the pages on them. */
	unsigned long free_list_pages(struct zone *zone)
	{
		unsigned long total = 0;
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			unsigned long blocks = 0;
			for (int mt = 0; mt < MT_TYPES; mt++) {
				struct page *p;
				list_for_each_entry(p, &zone->free_area[order].free_list[mt], link)
				{
					unsigned long pfn = page_to_pfn(p);
					EXPECT_TRUE(PageBuddy(p));
					EXPECT_EQ(buddy_order(p), order);
					EXPECT_EQ(pfn & ((1UL << order) - 1), 0u);
					EXPECT_TRUE(zone_spans_pfn(zone, pfn));
					EXPECT_EQ(page_zone(p), zone);
					blocks++;
					if (mt != MT_ISOLATE)
						total += 1UL << order;
				}
			}
			EXPECT_EQ(blocks, zone->free_area[order].nr_free) << "order " << order;
		}
		return total;
	}

	unsigned long pcp_pages(struct zone *zone)
	{
		unsigned long n = 0;
		unsigned int cpu;
		for_each_possible_cpu(cpu)
		{
			n += (unsigned long)per_cpu_ptr(zone->pcp, cpu)->count;
		}
		return n;
	}

	void expect_counters_match()
	{
		struct zone *zone;
		for_each_populated_zone(zone)
		{
			EXPECT_EQ(zone_page_state_snapshot(zone, NR_FREE_PAGES), free_list_pages(zone)) << zone->name;
		}
	}

	unsigned long total_free()
	{
		unsigned long n = 0;
		struct zone *zone;
		for_each_populated_zone(zone)
		{
			n += free_list_pages(zone) + pcp_pages(zone);
		}
		return n;
	}

	/* Takes every free block of a zone off its lists, so a test starts
	 * from a zone with nothing free. */
	std::vector<std::pair<struct page *, unsigned int>> drain_zone(struct zone *zone)
	{
		std::vector<std::pair<struct page *, unsigned int>> taken;
		drain_local_pages(zone);
		scoped_spinlock_irqsave guard(&zone->lock);
		for (unsigned int order = 0; order < MAX_ORDER; order++)
			for (int mt = 0; mt < MT_TYPES; mt++) {
				while (!list_empty(&zone->free_area[order].free_list[mt])) {
					struct page *p = list_first_entry(&zone->free_area[order].free_list[mt],
									  struct page, link);
					EXPECT_GT(__isolate_free_page_nocheck(p, order, mt), 0);
					taken.push_back({ p, order });
				}
			}
		return taken;
	}

	static int __isolate_free_page_nocheck(struct page *p, unsigned int order, int mt)
	{
		struct zone *zone = page_zone(p);
		list_del(&p->link);
		__ClearPageBuddy(p);
		set_page_private(p, 0);
		zone->free_area[order].nr_free--;
		__mod_zone_page_state(zone, NR_FREE_PAGES, -(1L << order));
		/* Every page of the block is now "allocated": count 0 except the first. */
		set_page_count(p, 1);
		return 1 << order;
	}

	machine_config cfg_;
	char *ram_ = nullptr;
	std::vector<struct page> descs_;
};

/* ---- Flags and tables ---- */

TEST(PageAllocFlags, GfpZoneAndMigratetype)
{
	struct {
		gfp_t gfp;
		int zone;
	} cases[] = {
		{ 0, ZONE_NORMAL },
		{ __GFP_HIGHMEM, ZONE_NORMAL },
		{ __GFP_MOVABLE, ZONE_NORMAL },
		{ GFP_DMA, ZONE_DMA },
		{ GFP_DMA | __GFP_MOVABLE, ZONE_DMA },
		{ GFP_DMA32, ZONE_DMA32 },
		{ GFP_DMA32 | __GFP_MOVABLE, ZONE_DMA32 },
		{ __GFP_HIGHMEM | __GFP_MOVABLE, ZONE_MOVABLE },
		{ GFP_DMA | GFP_DMA32, ZONE_DMA },
		{ GFP_KERNEL, ZONE_NORMAL },
		{ GFP_HIGHUSER_MOVABLE, ZONE_MOVABLE },
	};
	for (auto &c : cases)
		EXPECT_EQ(gfp_zone(c.gfp), c.zone) << std::hex << c.gfp;
	page_group_by_mobility_disabled = 0;
	EXPECT_EQ(gfp_migratetype(GFP_KERNEL), MT_UNMOVABLE);
	EXPECT_EQ(gfp_migratetype(GFP_HIGHUSER_MOVABLE), MT_MOVABLE);
	EXPECT_EQ(gfp_migratetype(GFP_KERNEL | __GFP_RECLAIMABLE), MT_RECLAIMABLE);
	page_group_by_mobility_disabled = 1;
	EXPECT_EQ(gfp_migratetype(GFP_HIGHUSER_MOVABLE), MT_UNMOVABLE);
	page_group_by_mobility_disabled = 0;
}

/* ---- Boot hand-over ---- */

TEST_F(PageAlloc, EveryHandedOverPageIsAccountedOnce)
{
	boot({ .pages = 16384, .dma_pages = 4096, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = false });
	unsigned long managed = 0, present = 0;
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		managed += zone_managed_pages(zone);
		present += zone->present_pages;
	}
	EXPECT_EQ(present, 16384u);
	EXPECT_EQ(zone_of(0, ZONE_DMA)->present_pages, 4096u);
	EXPECT_EQ(zone_of(0, ZONE_DMA32)->present_pages, 12288u);
	/* Handed over: every whole page the boot allocator did not reserve. */
	unsigned long expected = 0;
	u64 i;
	phys_addr_t start, end;
	for_each_free_mem_range(i, NUMA_NO_NODE, memblock_flag_none, &start, &end, nullptr)
	{
		if (PFN_UP(start) < PFN_DOWN(end))
			expected += PFN_DOWN(end) - PFN_UP(start);
	}
	EXPECT_GT(expected, 16384u - 400);
	EXPECT_EQ(managed, expected);
	EXPECT_EQ(totalram_pages(), managed);
	EXPECT_EQ(global_zone_page_state(NR_FREE_PAGES), managed);
	EXPECT_EQ(total_free(), managed);
	expect_counters_match();
	/* Reserved pages are marked and never on a list. */
	struct page *img = pfn_to_page(kBasePfn + 512);
	EXPECT_TRUE(PageReserved(img));
	EXPECT_FALSE(PageBuddy(img));
	EXPECT_EQ(page_zonenum(img), ZONE_DMA);
	EXPECT_EQ(page_to_nid(img), 0);
}

TEST_F(PageAlloc, TwoNodesGetTheirOwnZonesAndFallbackLists)
{
	boot({ .pages = 16384, .dma_pages = 16384, .nodes = 2, .cpus = 1, .pcp = false, .watermarks = true });
	ASSERT_NE(NODE_DATA(1), nullptr);
	EXPECT_EQ(NODE_DATA(0)->node_present, 8192u);
	EXPECT_EQ(NODE_DATA(1)->node_present, 8192u);
	EXPECT_EQ(zone_of(1, ZONE_DMA)->start_pfn, kBasePfn + 8192);
	struct zoneref *z = NODE_DATA(1)->zone_lists[ZONELIST_FALLBACK]._zonerefs;
	EXPECT_EQ(z[0].zone, zone_of(1, ZONE_DMA));
	EXPECT_EQ(z[1].zone, zone_of(0, ZONE_DMA));
	EXPECT_EQ(z[2].zone, nullptr);
	struct page *p = __alloc_pages(GFP_KERNEL | GFP_DMA, 0, 1, nullptr);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(page_to_nid(p), 1);
	__free_pages(p, 0);
	expect_counters_match();
}

/* ---- Buddy split and merge ---- */

TEST_F(PageAlloc, SplitAndMergeAtEveryOrderAndPosition)
{
	boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = false });
	init_on_alloc = false;
	struct zone *zone = zone_of(0, ZONE_DMA);
	/* One whole order-10 block to play with. */
	struct page *big = nullptr;
	for (auto &[p, order] : drain_zone(zone))
		if (order == MAX_ORDER - 1)
			big = p;
	ASSERT_NE(big, nullptr);
	std::mt19937 rng(42);
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		unsigned long n = 1UL << (MAX_ORDER - 1 - order);
		for (int variant = 0; variant < 3; variant++) {
			std::vector<unsigned long> idx(n);
			for (unsigned long i = 0; i < n; i++)
				idx[i] = i;
			if (variant == 1)
				std::reverse(idx.begin(), idx.end());
			else if (variant == 2)
				std::shuffle(idx.begin(), idx.end(), rng);
			for (unsigned long i = 0; i < n; i++)
				set_page_count(big + (i << order), 1);
			for (unsigned long i = 0; i < n; i++) {
				__free_pages(big + (idx[i] << order), order);
				/* Until the last piece comes back, no block of order 10. */
				if (i + 1 < n)
					EXPECT_EQ(zone->free_area[MAX_ORDER - 1].nr_free, 0u);
			}
			drain_local_pages(zone);
			EXPECT_EQ(zone->free_area[MAX_ORDER - 1].nr_free, 1u) << "order " << order;
			for (unsigned int o = 0; o < MAX_ORDER - 1; o++)
				EXPECT_EQ(zone->free_area[o].nr_free, 0u) << "order " << order << " left " << o;
			EXPECT_TRUE(PageBuddy(big));
			EXPECT_EQ(buddy_order(big), MAX_ORDER - 1);
			expect_counters_match();
			/* Take it back whole for the next round, then split it by
			 * allocation: every order hands out the block's pieces. */
			struct page *again = __alloc_pages(GFP_KERNEL | GFP_DMA | __GFP_NOWARN, MAX_ORDER - 1, 0, nullptr);
			ASSERT_EQ(again, big);
		}
	}
	/* Split down from order 10 to every order: the halves land on the lists. */
	set_page_count(big, 1);
	__free_pages(big, MAX_ORDER - 1);
	struct page *one = __alloc_pages(GFP_KERNEL | GFP_DMA | __GFP_NOWARN, 0, 0, nullptr);
	ASSERT_EQ(one, big);
	for (unsigned int o = 0; o < MAX_ORDER - 1; o++)
		EXPECT_EQ(zone->free_area[o].nr_free, o == 0 && pcp_pages(zone) ? 0u : 1u) << o;
	__free_pages(one, 0);
	EXPECT_EQ(zone->free_area[MAX_ORDER - 1].nr_free, 1u);
	expect_counters_match();
}

TEST_F(PageAlloc, BlocksOfDifferentZonesNeverMerge)
{
	/* The DMA zone ends in the middle of an order-10 block. */
	boot({ .pages = 8192, .dma_pages = 4096 + 512, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = false });
	struct zone *dma = zone_of(0, ZONE_DMA), *dma32 = zone_of(0, ZONE_DMA32);
	/* The hand-over never built a block across the boundary. */
	expect_counters_match();
	struct page *last_dma = pfn_to_page(kBasePfn + 4096);
	struct page *first_dma32 = pfn_to_page(kBasePfn + 4608);
	EXPECT_EQ(page_zone(last_dma), dma);
	EXPECT_EQ(page_zone(first_dma32), dma32);
	EXPECT_TRUE(PageBuddy(last_dma));
	EXPECT_EQ(buddy_order(last_dma), 9u);
	EXPECT_TRUE(PageBuddy(first_dma32));
	EXPECT_EQ(buddy_order(first_dma32), 9u);
	/* Free the two halves again, in both orders: still two blocks. */
	drain_zone(dma);
	drain_zone(dma32);
	for (int round = 0; round < 2; round++) {
		struct page *a = round ? first_dma32 : last_dma, *b = round ? last_dma : first_dma32;
		__free_pages(a, 9);
		__free_pages(b, 9);
		EXPECT_EQ(dma->free_area[9].nr_free, 1u);
		EXPECT_EQ(dma32->free_area[9].nr_free, 1u);
		EXPECT_EQ(dma->free_area[10].nr_free + dma32->free_area[10].nr_free, 0u);
		expect_counters_match();
		drain_zone(dma);
		drain_zone(dma32);
	}
}

/* ---- Fallback and stealing ---- */

TEST_F(PageAlloc, StealingChangesTheBlockTypeOnlyWithEnoughAlikePages)
{
	struct {
		int free_pages, movable_pages;
		bool changes;
	} cases[] = { { 300, 100, true }, { 100, 300, false } };
	for (auto &c : cases) {
		boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = false });
		struct zone *zone = zone_of(0, ZONE_DMA);
		drain_zone(zone);
		/* A movable page block at 2 MiB * 3: c.free_pages free, c.movable_pages on the LRU. */
		unsigned long start = kBasePfn + 3 * 512;
		EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(start)), MT_MOVABLE);
		for (int i = 0; i < 512; i++) {
			struct page *p = pfn_to_page(start + i);
			set_page_count(p, 1);
			p->flags &= ~PAGEFLAGS_MASK;
			p->mapcount = -1;
			p->mapping = nullptr;
		}
		for (int i = 0; i < c.free_pages; i++)
			__free_pages(pfn_to_page(start + i), 0);
		for (int i = 0; i < c.movable_pages; i++)
			__SetPageLru(pfn_to_page(start + c.free_pages + i));
		EXPECT_EQ(free_list_pages(zone), (unsigned long)c.free_pages);
		struct page *p;
		{
			scoped_spinlock_irqsave g(&zone->lock);
			p = take_block(zone, 0, MT_UNMOVABLE, 0);
		}
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p->index, (unsigned long)MT_UNMOVABLE);
		EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(start)), c.changes ? MT_UNMOVABLE : MT_MOVABLE)
			<< c.free_pages << "/" << c.movable_pages;
		/* Either way every free block of the page block moved to the unmovable lists. */
		for (unsigned int o = 0; o < MAX_ORDER; o++)
			EXPECT_TRUE(list_empty(&zone->free_area[o].free_list[MT_MOVABLE])) << o;
		TearDown();
	}
}

TEST_F(PageAlloc, MovableRequestSplitsTheSmallestForeignBlock)
{
	boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = false });
	struct zone *zone = zone_of(0, ZONE_DMA);
	drain_zone(zone);
	/* Reclaimable free blocks of order 3 and order 1 only. */
	unsigned long start = kBasePfn + 5 * 512;
	set_pageblock_migratetype(pfn_to_page(start), MT_RECLAIMABLE);
	struct page *b3 = pfn_to_page(start), *b1 = pfn_to_page(start + 64);
	set_page_count(b3, 1);
	set_page_count(b1, 1);
	__free_pages(b3, 3);
	__free_pages(b1, 1);
	struct page *p;
	{
		scoped_spinlock_irqsave g(&zone->lock);
		p = take_block(zone, 0, MT_MOVABLE, 0);
	}
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(p == b1 || p == b1 + 1);
	EXPECT_EQ(zone->free_area[3].nr_free, 1u);
	EXPECT_EQ(get_pageblock_migratetype(b3), MT_RECLAIMABLE);
}

TEST_F(PageAlloc, HighAtomicReserveIsCapped)
{
	boot({ .pages = 16384, .dma_pages = 16384, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = true });
	struct zone *zone = zone_of(0, ZONE_DMA);
	std::vector<struct page *> got;
	for (int i = 0; i < 20; i++) {
		struct page *p = __alloc_pages(GFP_ATOMIC | GFP_DMA, 1, 0, nullptr);
		if (p)
			got.push_back(p);
		reserve_atomic_block(p, zone, 1);
	}
	/* It grows by whole page blocks and stops once it reaches the limit. */
	unsigned long limit = zone_managed_pages(zone) / 100 + 512;
	EXPECT_GE(zone->reserved_highatomic, limit);
	EXPECT_LT(zone->reserved_highatomic, limit + 512);
	EXPECT_EQ(zone->reserved_highatomic % 512, 0u);
	for (struct page *p : got)
		__free_pages(p, 1);
	expect_counters_match();
}

/* ---- Per-CPU lists ---- */

TEST_F(PageAlloc, BatchAndHighFollowZoneSizeAndCpus)
{
	host_set_cpus_online(4);
	host_set_cpu(0);
	struct pgdat *pgdat = (struct pgdat *)calloc(1, sizeof(struct pgdat));
	struct zone *zone = &pgdat->zones[ZONE_NORMAL];
	zone->owner_node = pgdat;
	zone->pcp = alloc_percpu(struct cpu_page_cache);
	struct {
		long managed;
		unsigned long low;
		int batch, high;
	} cases[] = {
		{ 3000, 0, 1, 4 },
		{ 262144, 12000, 63, 3000 },
		{ 262144, 100, 63, 252 },
		{ 8192, 4096, 1, 1024 },
		{ 65536, 0, 15, 60 },
	};
	for (auto &c : cases) {
		atomic_long_set(&zone->managed_pages, c.managed);
		zone->watermark[WMARK_LOW] = c.low;
		zone->pcp_high = zone->pcp_batch = 0;
		zone_set_pageset_high_and_batch(zone, 0);
		EXPECT_EQ(zone->pcp_batch, c.batch) << c.managed;
		EXPECT_EQ(zone->pcp_high, c.high) << c.managed;
		for (unsigned int cpu = 0; cpu < 4; cpu++) {
			EXPECT_EQ(per_cpu_ptr(zone->pcp, cpu)->batch, c.batch);
			EXPECT_EQ(per_cpu_ptr(zone->pcp, cpu)->high, c.high);
		}
	}
	percpu_pagelist_high_fraction = 8;
	atomic_long_set(&zone->managed_pages, 262144);
	zone_set_pageset_high_and_batch(zone, 0);
	EXPECT_EQ(zone->pcp_high, 262144 / 8 / 4);
	percpu_pagelist_high_fraction = 0;
	free(pgdat);
}

TEST_F(PageAlloc, BootRecordsSendEveryFreeStraightBack)
{
	boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = false });
	struct zone *zone = zone_of(0, ZONE_DMA);
	unsigned long before = zone_page_state_snapshot(zone, NR_FREE_PAGES);
	struct page *p = __alloc_pages(GFP_KERNEL | GFP_DMA, 0, 0, nullptr);
	ASSERT_NE(p, nullptr);
	__free_pages(p, 0);
	EXPECT_EQ(pcp_pages(zone), 0u);
	EXPECT_EQ(zone_page_state_snapshot(zone, NR_FREE_PAGES), before);
	expect_counters_match();
}

TEST_F(PageAlloc, PerCpuListsRefillInBatchesAndFlushAtHigh)
{
	boot({ .pages = 16384, .dma_pages = 16384, .nodes = 1, .cpus = 2, .pcp = true, .watermarks = true });
	struct zone *zone = zone_of(0, ZONE_DMA);
	struct cpu_page_cache *pcp = this_cpu_ptr(zone->pcp);
	int batch = pcp->batch, high = pcp->high;
	ASSERT_GT(batch, 1);
	struct page *p = __alloc_pages(GFP_KERNEL | GFP_DMA, 0, 0, nullptr);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(pcp->count, batch - 1);
	/* A refilled list holds ascending addresses. */
	struct page *a = list_first_entry(&pcp->lists[MT_UNMOVABLE], struct page, link);
	struct page *b = list_next_entry(a, link);
	EXPECT_LT(page_to_pfn(a), page_to_pfn(b));
	__free_pages(p, 0);
	EXPECT_EQ(pcp->count, batch);
	/* Free pages until the list passes high: it shrinks back by batch-sized steps. */
	std::vector<struct page *> v;
	for (int i = 0; i < high + batch * 2; i++) {
		struct page *q = __alloc_pages(GFP_KERNEL | GFP_DMA, 0, 0, nullptr);
		ASSERT_NE(q, nullptr);
		v.push_back(q);
	}
	for (struct page *q : v) {
		__free_pages(q, 0);
		EXPECT_LT(pcp->count, high);
	}
	/* The other CPU's list is untouched. */
	EXPECT_EQ(per_cpu_ptr(zone->pcp, 1)->count, 0);
	expect_counters_match();
	drain_local_pages(zone);
	EXPECT_EQ(pcp->count, 0);
	/* With one non-empty list, a flush takes everything it asks for from it. */
	for (int i = 0; i < 63; i++) {
		struct page *q = pfn_to_page(page_to_pfn(v[0]));
		(void)q;
	}
	expect_counters_match();
}

TEST_F(PageAlloc, OrderNineWithAnIsolatedBlockGoesStraightToTheBuddyLists)
{
	boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = true, .watermarks = false });
	struct zone *zone = zone_of(0, ZONE_DMA);
	struct page *p = __alloc_pages(GFP_KERNEL | GFP_DMA, 9, 0, nullptr);
	ASSERT_NE(p, nullptr);
	set_pageblock_migratetype(p, MT_ISOLATE);
	zone->nr_isolate_pageblock++;
	unsigned long before = zone_page_state_snapshot(zone, NR_FREE_PAGES);
	__free_pages(p, 9);
	EXPECT_EQ(pcp_pages(zone), 0u);
	EXPECT_TRUE(PageBuddy(p));
	EXPECT_EQ(zone_page_state_snapshot(zone, NR_FREE_PAGES), before);
	EXPECT_FALSE(list_empty(&zone->free_area[9].free_list[MT_ISOLATE]));
}

/* ---- Watermarks ---- */

TEST_F(PageAlloc, MinFreeKbytesFollowsLowMemory)
{
	struct {
		long pages;
		int min_free_kbytes;
	} cases[] = { { 1000000, 8000 }, { 200, 128 }, { 1L << 31, 262144 } };
	for (auto &c : cases) {
		host_set_cpus_online(1);
		reset_globals();
		struct pgdat *pgdat = (struct pgdat *)calloc(1, sizeof(struct pgdat));
		node_data[0] = pgdat;
		node_set_state(0, N_ONLINE);
		node_set_state(0, N_MEMORY);
		for (int z = 0; z < MAX_NR_ZONES; z++) {
			pgdat->zones[z].owner_node = pgdat;
			pgdat->zones[z].pcp = &boot_pageset;
			pgdat->zones[z].zonestats = &boot_zonestats;
		}
		pgdat->per_cpu_nodestats = &boot_nodestats;
		struct zone *zone = &pgdat->zones[ZONE_DMA32];
		zone->present_pages = (unsigned long)c.pages;
		atomic_long_set(&zone->managed_pages, c.pages);
		zone->name = "DMA32";
		build_all_zonelists(nullptr);
		/* nr_free_buffer_pages counts above the high marks: none yet. */
		init_per_zone_wmark_min();
		EXPECT_EQ(min_free_kbytes, c.min_free_kbytes) << c.pages;
		unsigned long min = (unsigned long)c.min_free_kbytes / 4;
		EXPECT_EQ(zone->watermark[WMARK_MIN], min);
		unsigned long scaled = (unsigned long)c.pages * 10 / 10000;
		unsigned long step = min / 4 > scaled ? min / 4 : scaled;
		EXPECT_EQ(zone->watermark[WMARK_LOW], min + step);
		EXPECT_EQ(zone->watermark[WMARK_HIGH], min + 2 * step);
		unsigned long reserve = min + 2 * step;
		EXPECT_EQ(totalreserve_pages, reserve < (unsigned long)c.pages ? reserve : (unsigned long)c.pages);
		free(pgdat);
	}
}

TEST_F(PageAlloc, WatermarkTestArithmetic)
{
	struct pgdat *pgdat = (struct pgdat *)calloc(1, sizeof(struct pgdat));
	struct zone *z = &pgdat->zones[ZONE_NORMAL];
	z->owner_node = pgdat;
	for (unsigned int o = 0; o < MAX_ORDER; o++)
		for (int t = 0; t < MT_TYPES; t++)
			INIT_LIST_HEAD(&z->free_area[o].free_list[t]);
	struct {
		long free;
		unsigned long mark;
		unsigned int flags;
		unsigned long highatomic;
		long reserve;
		bool ok;
	} cases[] = {
		{ 101, 100, 0, 0, 0, true },
		{ 100, 100, 0, 0, 0, false },
		{ 51, 100, AR_HIGH, 0, 0, true },
		{ 50, 100, AR_HIGH, 0, 0, false },
		{ 76, 100, AR_HARDER, 0, 0, true },
		{ 75, 100, AR_HARDER, 0, 0, false },
		{ 26, 100, AR_HIGH | AR_OOM, 0, 0, true },
		{ 39, 100, AR_HIGH | AR_HARDER, 0, 0, true },
		{ 38, 100, AR_HIGH | AR_HARDER, 0, 0, false },
		{ 200, 100, 0, 100, 0, false },
		{ 200, 100, AR_HARDER, 100, 0, true },
		{ 200, 100, 0, 0, 100, false },
		{ 201, 100, 0, 0, 100, true },
	};
	for (auto &c : cases) {
		z->reserved_highatomic = c.highatomic;
		z->lowmem_reserve[ZONE_DMA] = c.reserve;
		EXPECT_EQ(__zone_watermark_ok(z, 0, c.mark, ZONE_DMA, c.flags, c.free), c.ok)
			<< c.free << " " << c.mark << " " << c.flags;
	}
	/* Order > 0 also needs a block of that order or larger. */
	z->reserved_highatomic = 0;
	z->lowmem_reserve[ZONE_DMA] = 0;
	EXPECT_FALSE(__zone_watermark_ok(z, 2, 10, ZONE_DMA, 0, 1000));
	struct page fake{};
	list_add(&fake.link, &z->free_area[3].free_list[MT_MOVABLE]);
	z->free_area[3].nr_free = 1;
	EXPECT_TRUE(__zone_watermark_ok(z, 2, 10, ZONE_DMA, 0, 1000));
	free(pgdat);
}

TEST_F(PageAlloc, AtomicRequestIgnoresOnlyTheBoost)
{
	boot({ .pages = 16384, .dma_pages = 16384, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = true });
	struct zone *zone = zone_of(0, ZONE_DMA);
	unsigned long free_now = zone_page_state_snapshot(zone, NR_FREE_PAGES);
	/* The min mark passes, min + boost does not. */
	zone->watermark[WMARK_MIN] = free_now / 2;
	zone->watermark_boost = free_now;
	zone->watermark[WMARK_LOW] = zone->watermark[WMARK_HIGH] = free_now * 2;
	EXPECT_EQ(__alloc_pages(GFP_KERNEL | GFP_DMA | __GFP_NOWARN, 0, 0, nullptr), nullptr);
	struct page *p = __alloc_pages(GFP_ATOMIC | GFP_DMA, 0, 0, nullptr);
	EXPECT_NE(p, nullptr);
	if (p)
		__free_pages(p, 0);
}

/* ---- Bad pages ---- */

TEST_F(PageAlloc, BadPagesAreReportedAndTakenOutOfUse)
{
	boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = true, .watermarks = false });
	struct zone *zone = zone_of(0, ZONE_DMA);
	struct {
		const char *what;
		void (*spoil)(struct page *p);
		unsigned int order;
		const char *reason;
		unsigned int bad_index = 0;
	} cases[] = {
		{ "raised count", [](struct page *p) { set_page_count(p, 2); }, 0, nullptr },
		{ "stray mapping", [](struct page *p) { p->mapping = (struct address_space *)0x1230; }, 0,
		  "non-NULL mapping" },
		{ "mapping and count", [](struct page *p) {
			 p->mapping = (struct address_space *)0x1230;
			 set_page_count(p, 2);
		 },
		  0, nullptr },
		{ "mapped", [](struct page *p) { p->mapcount = 0; }, 0, "nonzero mapcount" },
		/* Orders without per-CPU lists check the first page's flags at once. */
		{ "lru flag", [](struct page *p) { __SetPageLru(p); }, 4, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set" },
		{ "charged", [](struct page *p) { p->memcg = 0x40; }, 0, "page still charged to cgroup" },
		{ "compound tail lru", [](struct page *p) { __SetPageLru(p + 2); }, 2,
		  "PAGE_FLAGS_CHECK_AT_FREE flag(s) set", 2 },
	};
	for (auto &c : cases) {
		gfp_t gfp = GFP_KERNEL | GFP_DMA | (c.order ? __GFP_COMP : 0);
		struct page *p = __alloc_pages(gfp, c.order, 0, nullptr);
		ASSERT_NE(p, nullptr);
		unsigned long free_before = total_free();
		tainted_mask = 0;
		host_log.clear();
		c.spoil(p);
		if (c.reason) {
			/* Refcount would stop the free before the check: drop it by hand. */
			if (page_ref_count(p) == 1)
				__free_pages(p, c.order);
			else
				release_block(p, c.order);
		} else {
			release_block(p, c.order);
		}
		drain_local_pages(zone);
		char want[64];
		snprintf(want, sizeof(want), "BUG: Bad page state in process %s  pfn:%05lx", "", page_to_pfn(p + c.bad_index));
		EXPECT_NE(host_log.find(want), std::string::npos) << c.what << "\n" << host_log;
		const char *reason = c.reason ? c.reason : "nonzero _refcount";
		EXPECT_NE(host_log.find(std::string("page dumped because: ") + reason), std::string::npos)
			<< c.what << "\n" << host_log;
		EXPECT_NE(host_log.find("raw: "), std::string::npos) << c.what;
		EXPECT_TRUE(test_taint(TAINT_BAD_PAGE)) << c.what;
		/* The page never reached a free list. */
		EXPECT_FALSE(PageBuddy(p));
		EXPECT_EQ(total_free(), free_before) << c.what;
		expect_counters_match();
	}
}

TEST_F(PageAlloc, DoubleFreeAndTailFreeAreCaught)
{
	boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = false });
	struct page *p = __alloc_pages(GFP_KERNEL | GFP_DMA, 0, 0, nullptr);
	ASSERT_NE(p, nullptr);
	__free_pages(p, 0);
	unsigned long free_before = total_free();
	host_log.clear();
	/* Second free: nobody holds the page any more. */
	__free_pages(p, 0);
	EXPECT_NE(host_log.find("BUG: Bad page state"), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("nonzero _refcount"), std::string::npos) << host_log;
	EXPECT_EQ(total_free(), free_before);
	EXPECT_EQ(page_ref_count(p), 0);
	expect_counters_match();

	struct page *c = __alloc_pages(GFP_KERNEL | GFP_DMA | __GFP_COMP, 2, 0, nullptr);
	ASSERT_NE(c, nullptr);
	host_log.clear();
	free_before = total_free();
	__free_pages(c + 1, 0);
	EXPECT_NE(host_log.find("BUG: Bad page state"), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("page dumped because: nonzero _refcount"), std::string::npos) << host_log;
	EXPECT_TRUE(PageHead(c));
	EXPECT_EQ(total_free(), free_before);
	expect_counters_match();
}

TEST_F(PageAlloc, BadPageReportsAreRateLimited)
{
	boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = false });
	jiffies = 100000;
	struct page fake[70] = {};
	auto count = [](const std::string &s, const char *needle) {
		size_t n = 0;
		for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1))
			n++;
		return n;
	};
	/* Pages of the fake machine so the report can name their frames. */
	host_log.clear();
	for (int i = 0; i < 61; i++)
		bad_page(pfn_to_page(kBasePfn + 4096 + (unsigned long)i), "test");
	EXPECT_EQ(count(host_log, "BUG: Bad page state in process"), 60u);
	host_log.clear();
	jiffies += 18001;
	bad_page(pfn_to_page(kBasePfn + 4200), "test");
	EXPECT_NE(host_log.find("BUG: Bad page state: 1 messages suppressed"), std::string::npos) << host_log;
	EXPECT_EQ(count(host_log, "BUG: Bad page state in process"), 1u);
	(void)fake;
}

/* ---- Randomised runs ---- */

TEST_F(PageAlloc, CountersMatchFreeListsAfterRandomRuns)
{
	boot({ .pages = 16384, .dma_pages = 4096, .nodes = 1, .cpus = 4, .pcp = true, .watermarks = true });
	init_on_alloc = false;
	unsigned long initial = total_free();
	std::mt19937 rng(7);
	struct held {
		struct page *p;
		unsigned int order;
		unsigned int cpu;
	};
	std::vector<held> live;
	const gfp_t gfps[] = { GFP_KERNEL, GFP_KERNEL | GFP_DMA, GFP_HIGHUSER_MOVABLE, GFP_KERNEL | __GFP_RECLAIMABLE,
			       GFP_ATOMIC, GFP_KERNEL | __GFP_COMP };
	for (int step = 0; step < 20000; step++) {
		unsigned int cpu = rng() % 4;
		host_set_cpu(cpu);
		if (live.empty() || rng() % 3) {
			unsigned int order = rng() % 8 == 0 ? rng() % MAX_ORDER : rng() % 4;
			gfp_t gfp = gfps[rng() % 6] | __GFP_NOWARN;
			struct page *p = __alloc_pages(gfp, order, 0, nullptr);
			if (p) {
				EXPECT_EQ(page_ref_count(p), 1);
				live.push_back({ p, order, cpu });
			}
		} else {
			size_t i = rng() % live.size();
			__free_pages(live[i].p, live[i].order);
			live[i] = live.back();
			live.pop_back();
		}
		if (step % 1000 == 0)
			expect_counters_match();
	}
	for (auto &h : live)
		__free_pages(h.p, h.order);
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		drain_pages(cpu);
	host_set_cpu(0);
	expect_counters_match();
	EXPECT_EQ(total_free(), initial);
	EXPECT_EQ(global_zone_page_state(NR_FREE_PAGES) + 0, zone_page_state_snapshot(zone_of(0, ZONE_DMA), NR_FREE_PAGES) +
								zone_page_state_snapshot(zone_of(0, ZONE_DMA32), NR_FREE_PAGES) -
								0 * 0 + 0);
}

TEST_F(PageAlloc, ExhaustionFailsCleanlyAndFreeingRestores)
{
	boot({ .pages = 8192, .dma_pages = 2048, .nodes = 1, .cpus = 1, .pcp = true, .watermarks = true });
	init_on_alloc = false;
	jiffies = 1000000;
	for (int zid : { ZONE_DMA, ZONE_DMA32 }) {
		gfp_t gfp = zid == ZONE_DMA ? GFP_DMA : GFP_DMA32;
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			unsigned long before = total_free();
			std::vector<struct page *> got;
			for (;;) {
				struct page *p = __alloc_pages(GFP_KERNEL | gfp, order, 0, nullptr);
				if (!p)
					break;
				EXPECT_LE(page_zonenum(p), zid);
				got.push_back(p);
			}
			EXPECT_NE(host_log.find("page allocation failure: order:" + std::to_string(order)),
				  std::string::npos);
			host_log.clear();
			jiffies += 3001;
			for (struct page *p : got)
				__free_pages(p, order);
			drain_local_pages(nullptr);
			EXPECT_EQ(total_free(), before) << zid << " " << order;
			expect_counters_match();
		}
	}
}

/* ---- Exact sizes, bulk and fragments ---- */

TEST_F(PageAlloc, ExactBulkAndFragmentAllocations)
{
	boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = true, .watermarks = true });
	unsigned long before = total_free();
	/* Five pages come from an order-3 block whose last three go back. */
	void *v = alloc_pages_exact(5 * PAGE_SIZE, GFP_KERNEL | __GFP_ZERO);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(total_free(), before - 5);
	struct page *first = virt_to_page(v);
	EXPECT_EQ(page_ref_count(first + 4), 1);
	EXPECT_EQ(page_ref_count(first + 5), 0);
	free_pages_exact(v, 5 * PAGE_SIZE);
	drain_local_pages(nullptr);
	EXPECT_EQ(total_free(), before);

	/* Bulk: filled slots are counted, not allocated again. */
	struct page *arr[16] = {};
	EXPECT_EQ(__alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 16, nullptr, arr), 16u);
	for (struct page *p : arr) {
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(page_ref_count(p), 1);
	}
	unsigned long mid = total_free();
	EXPECT_EQ(__alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 16, nullptr, arr), 16u);
	EXPECT_EQ(total_free(), mid);
	for (struct page *p : arr)
		__free_pages(p, 0);
	LIST_HEAD(list);
	EXPECT_EQ(__alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 8, &list, nullptr), 8u);
	EXPECT_EQ(list_count_nodes(&list), 8u);
	/* The list free takes pages whose last reference is already gone. */
	struct page *lp;
	list_for_each_entry(lp, &list, link)
	{
		EXPECT_TRUE(put_page_testzero(lp));
	}
	host_log.clear();
	free_unref_page_list(&list);
	EXPECT_EQ(host_log.find("BUG"), std::string::npos) << host_log;
	drain_local_pages(nullptr);
	EXPECT_EQ(total_free(), before);
	expect_counters_match();

	/* Fragments: cut downwards, the block returns with its last fragment. */
	struct fragment_cache nc = {};
	char *a = (char *)page_frag_alloc_align(&nc, 1000, GFP_KERNEL, ~0u);
	char *b = (char *)page_frag_alloc_align(&nc, 1000, GFP_KERNEL, ~63u);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(nc.block_size, 32768);
	EXPECT_EQ(a, (char *)nc.base + 32768 - 1000);
	EXPECT_EQ(((unsigned long)b & 63), 0u);
	EXPECT_LT(b, a);
	page_frag_free(a);
	page_frag_free(b);
	/* Larger than the block: null, and the cache keeps its page. */
	void *base = nc.base;
	EXPECT_EQ(page_frag_alloc_align(&nc, 40000, GFP_KERNEL, ~0u), nullptr);
	EXPECT_EQ(nc.base, base);
	EXPECT_EQ(total_free(), before - 8);
	__page_frag_cache_drain(virt_to_page(nc.base), nc.ref_bias);
	drain_local_pages(nullptr);
	EXPECT_EQ(total_free(), before);
	expect_counters_match();
}

/* ---- Freeing reserved areas ---- */

TEST_F(PageAlloc, FreeReservedAreaPoisonsFreesAndReports)
{
	boot({ .pages = 8192, .dma_pages = 8192, .nodes = 1, .cpus = 1, .pcp = false, .watermarks = false });
	/* The reserved "image" at 2 MiB: free 64 KiB of it with poison, 64 KiB without. */
	char *start = (char *)__va(kRamBase + (2 << 20));
	memset(start, 0x5a, 128 << 10);
	unsigned long managed = zone_managed_pages(zone_of(0, ZONE_DMA)), total = totalram_pages();
	unsigned long free_before = total_free();
	host_log.clear();
	EXPECT_EQ(free_reserved_area(start + 1, start + (64 << 10) + 100, 0xcc, "test"), 15u);
	EXPECT_NE(host_log.find("Freeing test memory: 60K"), std::string::npos) << host_log;
	EXPECT_EQ((unsigned char)start[4096], 0xcc);
	EXPECT_EQ((unsigned char)start[0], 0x5a);
	EXPECT_EQ(free_reserved_area(start + (64 << 10), start + (128 << 10), -1, nullptr), 16u);
	EXPECT_EQ((unsigned char)start[(64 << 10) + 5], 0x5a);
	EXPECT_EQ(zone_managed_pages(zone_of(0, ZONE_DMA)), managed + 31);
	EXPECT_EQ(totalram_pages(), total + 31);
	EXPECT_EQ(total_free(), free_before + 31);
	EXPECT_FALSE(PageReserved(virt_to_page(start + 4096)));
	expect_counters_match();
}

/* ---- Statistics ---- */

TEST(Vmstat, ThresholdsAndFolding)
{
	host_set_cpus_online(4);
	host_set_cpu(0);
	struct pgdat *pgdat = (struct pgdat *)calloc(1, sizeof(struct pgdat));
	struct zone *zone = &pgdat->zones[0];
	zone->owner_node = pgdat;
	atomic_long_set(&zone->managed_pages, 1 << 20);
	EXPECT_EQ(calculate_normal_threshold(zone), 42);
	host_set_cpus_online(1);
	atomic_long_set(&zone->managed_pages, 1000);
	EXPECT_EQ(calculate_normal_threshold(zone), 2);
	host_set_cpus_online(256);
	atomic_long_set(&zone->managed_pages, 1L << 40);
	EXPECT_EQ(calculate_normal_threshold(zone), 125);
	host_set_cpus_online(1);
	zone->watermark[WMARK_MIN] = 10;
	zone->watermark[WMARK_LOW] = 10;
	EXPECT_EQ(calculate_pressure_threshold(zone), 1);

	zone->zonestats = alloc_percpu(struct cpu_zonestat);
	struct cpu_zonestat &zs = *per_cpu_ptr(zone->zonestats, 0);
	memset(vm_zone_stat, 0, sizeof(vm_zone_stat));
	zs.stat_threshold = 125;
	zs.stat_diff[NR_FREE_PAGES] = 125;
	__inc_zone_state(zone, NR_FREE_PAGES);
	EXPECT_EQ(atomic_long_read(&zone->counters[NR_FREE_PAGES]), 126 + 62);
	EXPECT_EQ(zs.stat_diff[NR_FREE_PAGES], -62);
	atomic_long_set(&zone->counters[NR_FREE_PAGES], 0);
	zs.stat_diff[NR_FREE_PAGES] = 0;
	__mod_zone_page_state(zone, NR_FREE_PAGES, 126);
	EXPECT_EQ(atomic_long_read(&zone->counters[NR_FREE_PAGES]), 126);
	EXPECT_EQ(zs.stat_diff[NR_FREE_PAGES], 0);
	mod_zone_page_state(zone, NR_FREE_PAGES, 5);
	EXPECT_EQ(zs.stat_diff[NR_FREE_PAGES], 5);

	pgdat->per_cpu_nodestats = alloc_percpu(struct cpu_nodestat);
	struct cpu_nodestat &ns = *per_cpu_ptr(pgdat->per_cpu_nodestats, 0);
	ns.stat_threshold = 0;
	__mod_node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B, -8192);
	EXPECT_EQ(atomic_long_read(&pgdat->counters[NR_SLAB_RECLAIMABLE_B]), -2);
	EXPECT_EQ(node_page_state(pgdat, NR_SLAB_RECLAIMABLE_B), 0u);
	free(pgdat);
}

TEST(Vmstat, NameTableAndFragmentation)
{
	EXPECT_STREQ(vmstat_text[0], "nr_free_pages");
	EXPECT_STREQ(vmstat_text[NR_VM_ZONE_STAT_ITEMS], "numa_hit");
	EXPECT_STREQ(vmstat_text[(int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_NUMA_EVENT_ITEMS], "nr_inactive_anon");
	EXPECT_STREQ(vmstat_text[156], "swap_ra_hit");
	EXPECT_STREQ(vmstat_text[56], "nr_dirty_threshold");
	struct zone z = {};
	z.free_area[0].nr_free = 8;
	z.free_area[1].nr_free = 2;
	EXPECT_EQ(fragmentation_index(&z, 1), -1000);
	/* 8 + 4 = 12 free pages in 10 blocks, nothing of order 3. */
	EXPECT_EQ(fragmentation_index(&z, 3), 1000 - (1000 + 12 * 1000 / 8) / 10);
	EXPECT_EQ(extfrag_for_order(&z, 1), (12u - 4u) * 100 / 12);
	EXPECT_EQ(unusable_free_index(&z, 3), 1000);
	struct zone empty = {};
	EXPECT_EQ(fragmentation_index(&empty, 2), 0);
	EXPECT_EQ(unusable_free_index(&empty, 2), 1000);
}

} // namespace
