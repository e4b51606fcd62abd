/* The page allocator on the real machine: the hand-over from boot memory,
 * exhaustion of every zone at every order and the clean failure after it,
 * bad frees reported and refused, and the per-CPU fast path measured in
 * guest instructions. */
#include <vemar/ktest.h>
#include "mm_cases.h"
#include <vemar/mm.h>
#include <vemar/sched.h>
#include <vemar/vmstat.h>
#include <vemar/memblock.h>
#include <vemar/cpumask.h>
#include <vemar/string.h>
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <asm/sysreg.h>

namespace {

unsigned long list_pages(struct zone *zone)
{
	unsigned long n = 0;
	for (unsigned int o = 0; o < MAX_ORDER; o++)
		for (int t = 0; t < MT_TYPES; t++) {
			struct list_head *pos;
			list_for_each(pos, &zone->free_area[o].free_list[t])
			{
				if (t != MT_ISOLATE)
					n += 1UL << o;
			}
		}
	return n;
}

} // namespace

KTEST(page_alloc, handover_accounts_every_page_once)
{
	/* Every whole page of every free boot range was handed over, and
	 * nothing else: managed pages, total RAM and the non-reserved
	 * descriptors agree. */
	unsigned long expected = 0;
	u64 i;
	phys_addr_t start, end;
	for_each_free_mem_range(i, NUMA_NO_NODE, memblock_flag_none, &start, &end, nullptr)
	{
		if (PFN_UP(start) < PFN_DOWN(end))
			expected += PFN_DOWN(end) - PFN_UP(start);
	}
	unsigned long managed = 0, present = 0, unreserved = 0;
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		managed += zone_managed_pages(zone);
		present += zone->present_pages;
		for (unsigned long pfn = zone->start_pfn; pfn < zone_end_pfn(zone); pfn++) {
			if (!pfn_valid(pfn))
				continue;
			struct page *page = pfn_to_page(pfn);
			KT_EXPECT_EQ(page_zonenum(page), zone_idx(zone));
			KT_EXPECT_EQ(page_to_nid(page), zone_to_nid(zone));
			if (!PageReserved(page))
				unreserved++;
		}
		drain_local_pages(zone);
		KT_EXPECT_EQ(zone_page_state_snapshot(zone, NR_FREE_PAGES), list_pages(zone));
	}
	/* Handed over: exactly the pages without the reserved mark, each
	 * counted once in a zone and in total RAM.  The boot allocator's
	 * free ranges can only have shrunk since (a late boot allocation
	 * takes from what was handed over). */
	KT_EXPECT(expected > 0);
	KT_EXPECT_EQ(managed, unreserved);
	KT_EXPECT_EQ(totalram_pages(), unreserved);
	KT_EXPECT(expected <= managed);
	if (expected != managed)
		ktest_printf("ktest:     %lu pages were taken from boot memory after the hand-over\n", managed - expected);
	KT_EXPECT_EQ((u64)present << PAGE_SHIFT, memblock_phys_mem_size());
	ktest_printf("ktest:     %lu pages handed over of %lu present\n", managed, present);
}

KTEST(page_alloc, every_zone_and_order_until_exhausted)
{
	bool was = init_on_alloc;
	init_on_alloc = false;
	static const gfp_t zone_gfp[MAX_NR_ZONES] = { GFP_KERNEL | GFP_DMA, GFP_KERNEL | GFP_DMA32, GFP_KERNEL,
						      GFP_HIGHUSER_MOVABLE };
	drain_local_pages(nullptr);
	unsigned long initial = ktest_free_pages();
	bool warned_once = false;
	for (int zid = MAX_NR_ZONES - 1; zid >= 0; zid--) {
		if (zid == ZONE_DMA32 || zid == ZONE_MOVABLE) {
			/* Only when this machine has them. */
			bool any = false;
			struct zone *z;
			for_each_populated_zone(z)
			{
				any |= zone_idx(z) == zid;
			}
			if (!any)
				continue;
		}
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			LIST_HEAD(held);
			unsigned long got = 0;
			/* The first failure of the run is reported; the rest
			 * stay quiet so the log stays readable. */
			gfp_t gfp = zone_gfp[zid] | (warned_once ? __GFP_NOWARN : 0);
			for (;;) {
				struct page *p = alloc_pages(gfp, order);
				if (!p)
					break;
				KT_EXPECT(page_zonenum(p) <= zid);
				KT_EXPECT_EQ(page_ref_count(p), 1);
				list_add(&p->link, &held);
				got++;
			}
			warned_once = true;
			KT_EXPECT(got > 0 || order > 0);
			/* Exhausted: a second try fails too, cleanly. */
			KT_EXPECT(alloc_pages(zone_gfp[zid] | __GFP_NOWARN, order) == nullptr);
			while (!list_empty(&held)) {
				struct page *p = list_first_entry(&held, struct page, link);
				list_del(&p->link);
				__free_pages(p, order);
			}
			drain_local_pages(nullptr);
			/* Another CPU's allocation in passing can hold a few
			 * pages for a moment; a leak stays. */
			unsigned long now = ktest_free_pages();
			for (int i = 0; i < 50 && now != initial; i++) {
				schedule_timeout_uninterruptible(1);
				drain_local_pages(nullptr);
				now = ktest_free_pages();
			}
			KT_EXPECT_EQ(now, initial);
		}
	}
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		KT_EXPECT_EQ(zone_page_state_snapshot(zone, NR_FREE_PAGES), list_pages(zone));
	}
	init_on_alloc = was;
}

KTEST(page_alloc, bad_frees_are_reported_and_refused)
{
	/* Each provokes "BUG: Bad page state": only on request. */
	if (!ktest_cmdline_has("ktest.badpage"))
		KT_SKIP("asked for with ktest.badpage");
	/* The taint of a bad page makes the console verbose; the cases
	 * after this one expect the usual level. */
	int saved_loglevel = console_loglevel;
	drain_local_pages(nullptr);
	unsigned long before = ktest_free_pages();

	/* Freed twice. */
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT(p);
	__free_pages(p, 0);
	drain_local_pages(nullptr);
	before = ktest_free_pages();
	__free_pages(p, 0);
	KT_EXPECT_EQ(ktest_free_pages(), before);

	/* A tail page of a compound page. */
	struct page *c = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	KT_ASSERT(c);
	before = ktest_free_pages();
	__free_pages(c + 1, 0);
	KT_EXPECT_EQ(ktest_free_pages(), before);
	KT_EXPECT(PageHead(c));
	__free_pages(c, 2);

	/* A raised count, freed behind the count's back. */
	p = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT(p);
	set_page_count(p, 2);
	before = ktest_free_pages();
	release_block(p, 0);
	drain_local_pages(nullptr);
	KT_EXPECT_EQ(ktest_free_pages(), before);

	/* A stray mapping. */
	p = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT(p);
	p->mapping = (struct address_space *)0xffff000012345670UL;
	before = ktest_free_pages();
	__free_pages(p, 0);
	drain_local_pages(nullptr);
	KT_EXPECT_EQ(ktest_free_pages(), before);

	/* The kernel goes on: ordinary allocations still work. */
	p = alloc_pages(GFP_KERNEL, 3);
	KT_ASSERT(p);
	__free_pages(p, 3);
	KT_EXPECT(test_taint(TAINT_BAD_PAGE));
	console_loglevel = saved_loglevel;
}

KTEST(bench, page_alloc_pcp)
{
	constexpr int kPairs = 20000;
	bool was = init_on_alloc;
	struct {
		const char *name;
		bool zero;
	} runs[] = { { "page_alloc_pcp", false }, { "page_alloc_pcp_zeroed", true } };
	for (auto &r : runs) {
		init_on_alloc = r.zero;
		/* Warm the list so the loop measures the fast path alone. */
		struct page *w = alloc_pages(GFP_KERNEL, 0);
		KT_ASSERT(w);
		__free_pages(w, 0);
		u64 t0 = ktest_counter();
		for (int i = 0; i < kPairs; i++) {
			struct page *p = alloc_pages(GFP_KERNEL, 0);
			__free_pages(p, 0);
		}
		u64 t1 = ktest_counter();
		u64 insns = ktest_ticks_to_insns(t1 - t0);
		ktest_printf("bench: %s %d alloc+free pairs %llu instructions (%llu per pair)\n", r.name, kPairs,
			     (unsigned long long)insns, (unsigned long long)(insns / kPairs));
	}
	/* Where the pair's instructions go: the two halves apart, in runs
	 * of 16 that the per-CPU list serves without refill or flush. */
	init_on_alloc = false;
	struct page *run[16];
	u64 a = 0, f = 0;
	for (int r = 0; r < kPairs / 16; r++) {
		u64 t0 = ktest_counter();
		for (int i = 0; i < 16; i++)
			run[i] = alloc_pages(GFP_KERNEL, 0);
		u64 t1 = ktest_counter();
		for (int i = 0; i < 16; i++)
			__free_pages(run[i], 0);
		u64 t2 = ktest_counter();
		a += t1 - t0;
		f += t2 - t1;
	}
	ktest_printf("bench: page_alloc_pcp_alloc_only %d allocations %llu instructions (%llu each)\n", kPairs,
		     (unsigned long long)ktest_ticks_to_insns(a), (unsigned long long)(ktest_ticks_to_insns(a) / kPairs));
	ktest_printf("bench: page_alloc_pcp_free_only %d frees %llu instructions (%llu each)\n", kPairs,
		     (unsigned long long)ktest_ticks_to_insns(f), (unsigned long long)(ktest_ticks_to_insns(f) / kPairs));
	init_on_alloc = was;
	/* The loop's last page went back: the list still holds it. */
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	KT_EXPECT(p != nullptr);
	if (p)
		__free_pages(p, 0);
}
