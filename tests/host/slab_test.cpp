// The slab allocator over the real page allocator on a fake machine: the
// kmalloc class of every size up to the page-allocator hand-off, slab
// geometry, cache merging, the reports of double frees, frees of what is
// no object and corrupt free pointers, and random runs on emulated CPUs
// (one thread switching CPUs, and four threads racing) against a model.
// stand-ins: host_printk host_bug host_dump_stack host_panic
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>
#include <vemar/slab.h>
#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/memblock.h>
#include <vemar/printk.h>
#include <vemar/cpumask.h>
#include "host_support.h"
#include "../../mm/slab.h"

extern "C" {
extern volatile unsigned long jiffies;
volatile unsigned long jiffies;
unsigned long tainted_mask;
void add_taint(unsigned flag, int lockdep_ok)
{
	tainted_mask |= 1UL << flag;
}
int test_taint(unsigned flag)
{
	return (tainted_mask >> flag) & 1;
}
int _printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}
}

namespace {

constexpr phys_addr_t kRamBase = 0x40000000;
constexpr unsigned long kBasePfn = kRamBase >> PAGE_SHIFT;
constexpr unsigned long kPages = 32768; /* 128 MiB */
constexpr unsigned int kCpus = 8;

/* One machine per process: memory handed to the page allocator, then the
 * slab allocator bootstrapped on it, as start-up does. */
void boot_machine()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	host_set_cpus_online(kCpus);
	__cpu_present_mask = __cpu_possible_mask;
	nr_cpu_ids = kCpus;
	host_set_cpu(0);
	memblock.memory.entries[0] = { 0, 0, 0, MAX_NUMNODES };
	memblock.reserved.entries[0] = { 0, 0, 0, MAX_NUMNODES };
	char *ram = (char *)aligned_alloc(1 << 21, kPages << PAGE_SHIFT);
	ASSERT_NE(ram, nullptr);
	host_linear_offset = (uintptr_t)ram - kRamBase;
	unsigned long sec_start = kBasePfn & PAGE_SECTION_MASK;
	unsigned long sec_end = (kBasePfn + kPages + PAGES_PER_SECTION - 1) & PAGE_SECTION_MASK;
	auto *descs = new struct page[sec_end - sec_start]();
	host_vmemmap_base = (uintptr_t)descs - sec_start * sizeof(struct page);
	ASSERT_EQ(memblock_add_node(kRamBase, kPages << PAGE_SHIFT, 0), 0);
	sparse_init();
	unsigned long max_zone_pfn[MAX_NR_ZONES] = { kBasePfn + kPages, 0x100000, 0x100000, 0 };
	free_area_init(max_zone_pfn);
	build_all_zonelists(nullptr);
	page_alloc_init();
	memblock_free_all();
	init_per_zone_wmark_min();
	kmem_cache_init();
}

class Slab : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_machine();
		host_set_cpu(0);
		host_log.clear();
		host_warn_count = 0;
	}
	static struct kmem_cache *cache_of(const void *p) { return page_cache(compound_head(virt_to_page(p))); }
	/* Free pages once every cache gave its empty slabs back. */
	static unsigned long settled_free_pages()
	{
		struct kmem_cache *c;
		list_for_each_entry(c, &slab_caches, list)
		{
			kmem_cache_shrink(c);
		}
		return free_pages_now();
	}
	static unsigned long free_pages_now()
	{
		/* On the buddy lists plus on every CPU's page list. */
		unsigned long n = 0;
		struct zone *zone;
		for_each_populated_zone(zone)
		{
			n += zone_page_state_snapshot(zone, NR_FREE_PAGES);
			unsigned int cpu;
			for_each_possible_cpu(cpu)
			{
				n += (unsigned long)per_cpu_ptr(zone->pcp, cpu)->count;
			}
		}
		return n;
	}
};

unsigned int expected_row(size_t size)
{
	if (size <= 128)
		return 7;
	unsigned int row = 0;
	for (size_t v = size - 1; v; v >>= 1)
		row++;
	return row;
}

TEST_F(Slab, EverySizeGetsItsClassUpToThePageAllocator)
{
	EXPECT_TRUE(slab_is_available());
	for (size_t size = 1; size <= KMALLOC_MAX_CACHE_SIZE; size++) {
		struct kmem_cache *s = kmalloc_slab(size, GFP_KERNEL);
		ASSERT_EQ(s, kmalloc_caches[KMALLOC_NORMAL][expected_row(size)]) << size;
		ASSERT_GE(s->size, size);
		void *p = __kmalloc(size, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(cache_of(p), s) << size;
		ASSERT_GE(ksize(p), size);
		kfree(p);
	}
	struct {
		size_t size;
		const char *name;
	} named[] = { { 1, "kmalloc-128" },   { 128, "kmalloc-128" }, { 129, "kmalloc-256" },
		      { 192, "kmalloc-256" }, { 193, "kmalloc-256" }, { 257, "kmalloc-512" },
		      { 4097, "kmalloc-8k" }, { 8192, "kmalloc-8k" } };
	for (auto &c : named)
		EXPECT_STREQ(kmalloc_slab(c.size, GFP_KERNEL)->name, c.name) << c.size;
	/* 0 is the zero-size marker; above 8 KiB the classes end. */
	EXPECT_EQ((void *)kmalloc_slab(0, GFP_KERNEL), ZERO_SIZE_PTR);
	EXPECT_EQ(kmalloc_slab(8193, GFP_KERNEL), nullptr);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(kmalloc_slab(100000, GFP_KERNEL), nullptr);
	EXPECT_EQ(host_warn_count, 1); /* once only */
}

TEST_F(Slab, TypesZeroSizeAndLargeBlocks)
{
	struct {
		gfp_t gfp;
		const char *name;
	} types[] = { { GFP_KERNEL, "kmalloc-128" },
		      { GFP_KERNEL | __GFP_RECLAIMABLE, "kmalloc-rcl-128" },
		      { GFP_KERNEL | __GFP_ACCOUNT, "kmalloc-cg-128" },
		      { GFP_KERNEL | GFP_DMA | __GFP_RECLAIMABLE, "dma-kmalloc-128" } };
	for (auto &t : types) {
		void *p = __kmalloc(100, t.gfp);
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(cache_of(p)->name, t.name);
		kfree(p);
	}
	EXPECT_EQ(__kmalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
	kfree(ZERO_SIZE_PTR);
	kfree(nullptr);
	EXPECT_EQ(ksize(ZERO_SIZE_PTR), 0u);
	EXPECT_EQ(krealloc(ZERO_SIZE_PTR, 0, GFP_KERNEL), ZERO_SIZE_PTR);

	unsigned long before = free_pages_now();
	void *big = __kmalloc(8193, GFP_KERNEL);
	ASSERT_NE(big, nullptr);
	EXPECT_FALSE(PageSlab(virt_to_page(big)));
	EXPECT_EQ(ksize(big), 16384u);
	EXPECT_EQ(free_pages_now(), before - 4);
	kfree(big);
	EXPECT_EQ(free_pages_now(), before);
	/* More than the page allocator's largest block: none, its warning. */
	EXPECT_EQ(__kmalloc((size_t)1 << 40, GFP_KERNEL), nullptr);

	/* Resizing within the slot keeps the pointer; beyond it copies. */
	char *p = (char *)__kmalloc(100, GFP_KERNEL);
	memset(p, 7, 100);
	EXPECT_EQ(krealloc(p, 120, GFP_KERNEL), p);
	char *q = (char *)krealloc(p, 300, GFP_KERNEL);
	ASSERT_NE(q, p);
	EXPECT_EQ(q[99], 7);
	EXPECT_STREQ(cache_of(q)->name, "kmalloc-512");
	kfree_sensitive(q);
}

TEST_F(Slab, GeometryOfTheKmallocClassesWithEightCpus)
{
	struct {
		unsigned int size, order, objects;
	} rows[] = { { 128, 0, 32 }, { 256, 1, 32 }, { 1024, 3, 32 }, { 4096, 3, 8 }, { 8192, 3, 4 } };
	for (auto &r : rows) {
		struct kmem_cache *s = kmalloc_slab(r.size, GFP_KERNEL);
		EXPECT_EQ(s->size, r.size);
		EXPECT_EQ(oo_order(s->layout), r.order) << r.size;
		EXPECT_EQ(oo_objects(s->layout), r.objects) << r.size;
		EXPECT_EQ(oo_order(s->min_layout), r.size > 4096 ? 1u : 0u) << r.size;
	}
	EXPECT_EQ(kmalloc_slab(64, GFP_KERNEL)->cpu_partial, 30u);
	EXPECT_EQ(kmalloc_slab(256, GFP_KERNEL)->cpu_partial, 13u);
	EXPECT_EQ(kmalloc_slab(1024, GFP_KERNEL)->cpu_partial, 6u);
	EXPECT_EQ(kmalloc_slab(4096, GFP_KERNEL)->cpu_partial, 2u);
	EXPECT_EQ(kmalloc_slab(128, GFP_KERNEL)->min_partial, 5u);
	EXPECT_EQ(kmalloc_slab(8192, GFP_KERNEL)->min_partial, 6u);
}

void nop_ctor(void *) {}

TEST_F(Slab, SlotLayoutAlignmentAndOrderLimits)
{
	/* Never-merging caches, so each request builds its own. */
	struct kmem_cache *a = kmem_cache_create("t_96", 96, 8, SLAB_NOLEAKTRACE, nullptr);
	struct kmem_cache *b = kmem_cache_create("t_96_ctor", 96, 8, 0, nop_ctor);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(a->size, 96u);
	EXPECT_EQ(a->freeptr_offset, 48u);
	EXPECT_EQ(b->size, 104u);
	EXPECT_EQ(b->freeptr_offset, 96u);
	EXPECT_EQ(calculate_alignment(SLAB_HWCACHE_ALIGN, 0, 20), 32u);
	EXPECT_EQ(calculate_alignment(SLAB_HWCACHE_ALIGN, 0, 100), 64u);
	EXPECT_EQ(calculate_alignment(0, 3, 100), 8u);
	kmem_cache_destroy(a);
	kmem_cache_destroy(b);

	/* 4 MiB: order 10, one object; anything larger fits no order. */
	struct kmem_cache *huge = kmem_cache_create("t_4m", 4u << 20, 0, SLAB_NOLEAKTRACE, nullptr);
	ASSERT_NE(huge, nullptr);
	EXPECT_EQ(oo_order(huge->layout), 10u);
	EXPECT_EQ(oo_objects(huge->layout), 1u);
	kmem_cache_destroy(huge);
	host_log.clear();
	EXPECT_EQ(kmem_cache_create("t_4m_plus", (4u << 20) + 8, 0, SLAB_NOLEAKTRACE, nullptr), nullptr);
	EXPECT_NE(host_log.find("kmem_cache_create(t_4m_plus) failed with error -22"), std::string::npos);

	/* A minimum order applies to the smallest objects too. */
	slub_min_order = 1;
	struct kmem_cache *small = kmem_cache_create("t_8", 8, 0, SLAB_NOLEAKTRACE, nullptr);
	slub_min_order = 0;
	ASSERT_NE(small, nullptr);
	EXPECT_EQ(oo_order(small->layout), 1u);
	EXPECT_EQ(oo_objects(small->layout), 1024u);
	kmem_cache_destroy(small);

	/* One present CPU and 4 CPU ids: 16 objects at least. */
	struct cpumask present = __cpu_present_mask;
	cpumask_clear(&__cpu_present_mask);
	set_cpu_present(0, true);
	nr_cpu_ids = 4;
	struct kmem_cache *one = kmem_cache_create("t_256_1cpu", 256, 0, SLAB_NOLEAKTRACE, nullptr);
	nr_cpu_ids = kCpus;
	__cpu_present_mask = present;
	ASSERT_NE(one, nullptr);
	EXPECT_EQ(oo_order(one->layout), 0u);
	EXPECT_EQ(oo_objects(one->layout), 16u);
	kmem_cache_destroy(one);

	/* Bits outside the permitted set fail creation. */
	host_log.clear();
	EXPECT_EQ(kmem_cache_create("t_badflag", 64, 0, 0x1, nullptr), nullptr);
	EXPECT_NE(host_log.find("kmem_cache_create(t_badflag) failed with error -22"), std::string::npos);
	EXPECT_NE(host_log.find("dump_stack"), std::string::npos);
}

TEST_F(Slab, MergingRules)
{
	struct kmem_cache *first = kmem_cache_create("t_60", 60, 0, 0, nullptr);
	ASSERT_NE(first, nullptr);
	/* Same size, another name: the same cache, one more reference. */
	struct kmem_cache *second = kmem_cache_create("t_60_again", 60, 0, 0, nullptr);
	EXPECT_EQ(second, first);
	EXPECT_EQ(first->refcount, 2);
	/* Slightly smaller still fits; the object size grows to the largest. */
	struct kmem_cache *third = kmem_cache_create("t_57", 57, 0, 0, nullptr);
	EXPECT_EQ(third, first);
	EXPECT_EQ(first->object_size, 60u);

	struct {
		const char *name;
		unsigned int size, flags;
		void (*ctor)(void *);
		unsigned int usersize;
	} apart[] = {
		{ "t_60_rcu", 60, SLAB_TYPESAFE_BY_RCU, nullptr, 0 },
		{ "t_60_ctor", 60, 0, nop_ctor, 0 },
		{ "t_60_user", 60, 0, nullptr, 16 },
		{ "t_60_reclaim", 60, SLAB_RECLAIM_ACCOUNT, nullptr, 0 },
		{ "t_52", 52, 0, nullptr, 0 }, /* 8 bytes or more smaller */
	};
	for (auto &c : apart) {
		struct kmem_cache *s = kmem_cache_create_usercopy(c.name, c.size, 0, c.flags, 0, c.usersize, c.ctor);
		ASSERT_NE(s, nullptr) << c.name;
		EXPECT_NE(s, first) << c.name;
		EXPECT_STREQ(s->name, c.name);
		kmem_cache_destroy(s);
	}
	/* No kmalloc cache ever takes a merge. */
	struct kmem_cache *k = kmem_cache_create("t_128", 128, 0, 0, nullptr);
	EXPECT_NE(k, kmalloc_caches[KMALLOC_NORMAL][7]);
	kmem_cache_destroy(k);

	/* Destroying one name keeps the cache alive for the others. */
	kmem_cache_destroy(second);
	kmem_cache_destroy(third);
	EXPECT_EQ(first->refcount, 1);
	void *p = kmem_cache_alloc(first, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	kmem_cache_free(first, p);
	kmem_cache_destroy(first);
	EXPECT_EQ(host_warn_count, 0);
}

TEST_F(Slab, DestroyWithAnObjectLeftReportsAndKeepsTheCache)
{
	struct kmem_cache *s = kmem_cache_create("t_left", 100, 0, SLAB_NOLEAKTRACE, nullptr);
	ASSERT_NE(s, nullptr);
	void *objs[3];
	for (auto &o : objs)
		o = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, objs[0]);
	kmem_cache_free(s, objs[2]);
	kmem_cache_destroy(s);
	EXPECT_NE(host_log.find("kmem_cache_destroy t_left: Slab cache still has objects"), std::string::npos);
	bool listed = false;
	struct kmem_cache *c;
	list_for_each_entry(c, &slab_caches, list)
	{
		listed |= c == s;
	}
	EXPECT_TRUE(listed);
	EXPECT_EQ(s->refcount, 0);
	kmem_cache_free(s, objs[1]);
	s->refcount = 1;
	host_log.clear();
	kmem_cache_destroy(s);
	EXPECT_EQ(host_log.find("still has objects"), std::string::npos);
}

TEST_F(Slab, BadFreesAreReportedAndTheCacheStaysConsistent)
{
	struct kmem_cache *s = kmem_cache_create("t_bad", 96, 0, SLAB_NOLEAKTRACE, nullptr);
	ASSERT_NE(s, nullptr);
	unsigned int per_slab = oo_objects(s->layout);

	/* Twice in a row: the fast path sees the object at its chain head. */
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, a);
	host_log.clear();
	kmem_cache_free(s, a);
	EXPECT_NE(host_log.find("SLUB t_bad: double free of object"), std::string::npos);
	EXPECT_EQ(host_warn_count, 1);

	/* Twice into a slab that is not the CPU's: the slab's own head. */
	std::vector<void *> objs;
	for (unsigned int i = 0; i < per_slab * 3; i++)
		objs.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	struct page *first = compound_head(virt_to_page(objs[0]));
	ASSERT_NE(first, raw_cpu_ptr(s->cpu_state)->active);
	kmem_cache_free(s, objs[0]);
	kmem_cache_free(s, objs[0]);
	EXPECT_EQ(host_warn_count, 2);
	objs[0] = kmem_cache_alloc(s, GFP_KERNEL);

	/* Inside an object, an object of another cache, a page of its own. */
	kmem_cache_free(s, (char *)objs[1] + 8);
	EXPECT_NE(host_log.find("free of an address that is no object"), std::string::npos);
	EXPECT_EQ(host_warn_count, 3);
	void *k = __kmalloc(64, GFP_KERNEL);
	kmem_cache_free(s, k);
	EXPECT_NE(host_log.find("is from cache kmalloc-128"), std::string::npos);
	EXPECT_EQ(host_warn_count, 4);
	struct page *pg = alloc_pages(GFP_KERNEL, 0);
	kmem_cache_free(s, page_address(pg));
	kfree((char *)page_address(pg) + 64);
	EXPECT_NE(host_log.find("is no allocated block"), std::string::npos);
	EXPECT_EQ(host_warn_count, 6);
	__free_pages(pg, 0);

	/* A corrupt free pointer: detected when it becomes the next free
	 * object, the chain is cut there. */
	void *c = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, c);
	*(unsigned long *)((char *)c + s->freeptr_offset) = (unsigned long)c + 5;
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), c);
	EXPECT_NE(host_log.find("is corrupt: chain cut"), std::string::npos);
	EXPECT_EQ(host_warn_count, 7);

	/* Everything handed out afterwards is distinct and whole. */
	std::set<void *> seen(objs.begin(), objs.end());
	seen.insert(c);
	EXPECT_EQ(seen.size(), objs.size() + 1);
	std::vector<void *> more;
	for (unsigned int i = 0; i < per_slab * 2; i++) {
		void *p = kmem_cache_alloc(s, GFP_KERNEL);
		ASSERT_TRUE(seen.insert(p).second);
		memset(p, 0x11, 96);
		more.push_back(p);
	}
	for (void *p : seen)
		kmem_cache_free(s, p);
	EXPECT_EQ(host_warn_count, 7);
	/* The objects behind the cut pointer are lost, and say so. */
	kmem_cache_destroy(s);
	EXPECT_NE(host_log.find("kmem_cache_destroy t_bad: Slab cache still has objects"), std::string::npos);
}

/* Objects in use, with their owner's pattern. */
struct model {
	std::map<uintptr_t, uint32_t> live;
	void take(void *p, uint32_t tag, unsigned int size)
	{
		ASSERT_NE(p, nullptr);
		ASSERT_TRUE(live.emplace((uintptr_t)p, tag).second) << "handed out twice: " << p;
		memset(p, (int)(tag & 0xff), size);
	}
	void give(void *p, unsigned int size)
	{
		auto it = live.find((uintptr_t)p);
		ASSERT_NE(it, live.end());
		for (unsigned int i = 0; i < size; i++)
			ASSERT_EQ(((unsigned char *)p)[i], it->second & 0xff) << "overwritten: " << p;
		live.erase(it);
	}
};

TEST_F(Slab, RandomRunAcrossCpusMatchesTheModelAndGivesEveryPageBack)
{
	unsigned long pages_before = settled_free_pages();
	struct kmem_cache *s = kmem_cache_create("t_run", 200, 0, SLAB_NOLEAKTRACE, nullptr);
	ASSERT_NE(s, nullptr);
	model m;
	std::vector<void *> order;
	std::mt19937 rng(42);
	uint32_t tag = 1;
	for (int step = 0; step < 200000; step++) {
		host_set_cpu(rng() % 4);
		unsigned r = rng() % 100;
		if (order.empty() || (order.size() < 3000 && r < (step < 100000 ? 60u : 40u))) {
			if (r % 10 == 0) {
				void *batch[16];
				ASSERT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 16, batch), 16);
				for (void *p : batch) {
					m.take(p, tag++, 200);
					order.push_back(p);
				}
			} else {
				void *p = kmem_cache_alloc(s, GFP_KERNEL);
				m.take(p, tag++, 200);
				order.push_back(p);
			}
		} else if (r % 10 == 1 && order.size() >= 12) {
			/* A bulk free with objects of several slabs mixed. */
			void *batch[12];
			for (auto &b : batch) {
				size_t i = rng() % order.size();
				b = order[i];
				order[i] = order.back();
				order.pop_back();
				m.give(b, 200);
			}
			/* A hole in the array is skipped. */
			kmem_cache_free(s, batch[5]);
			batch[5] = nullptr;
			kmem_cache_free_bulk(s, 12, batch);
		} else {
			size_t i = rng() % order.size();
			void *p = order[i];
			order[i] = order.back();
			order.pop_back();
			m.give(p, 200);
			kmem_cache_free(s, p);
		}
		if (HasFatalFailure())
			return;
	}
	for (void *p : order) {
		m.give(p, 200);
		kmem_cache_free(s, p);
	}
	/* CPUs 1-3 go away, so their slabs come back; then the cache. */
	for (unsigned int cpu = 1; cpu < 4; cpu++)
		slub_cpu_dead(cpu);
	host_set_cpu(0);
	kmem_cache_destroy(s);
	EXPECT_EQ(host_log.find("still has objects"), std::string::npos);
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_EQ(settled_free_pages(), pages_before);
}

TEST_F(Slab, FourThreadsRaceOnOneCache)
{
	struct kmem_cache *s = kmem_cache_create("t_race", 64, 0, SLAB_NOLEAKTRACE, nullptr);
	ASSERT_NE(s, nullptr);
	std::mutex lock;
	std::set<void *> live;
	std::vector<void *> handoff; /* freed by another CPU than took it */
	std::atomic<bool> twice{ false };
	auto worker = [&](unsigned int cpu) {
		host_set_cpu(cpu);
		std::mt19937 rng(cpu);
		std::vector<void *> mine;
		for (int i = 0; i < 30000; i++) {
			if (mine.size() < 200 && rng() % 2) {
				void *p = kmem_cache_alloc(s, GFP_KERNEL);
				std::lock_guard<std::mutex> g(lock);
				if (!live.insert(p).second)
					twice = true;
				mine.push_back(p);
			} else if (!mine.empty()) {
				void *p = mine.back();
				mine.pop_back();
				bool pass_on = rng() % 3 == 0;
				{
					std::lock_guard<std::mutex> g(lock);
					live.erase(p);
					if (pass_on)
						handoff.push_back(p);
				}
				if (!pass_on)
					kmem_cache_free(s, p);
			} else {
				std::unique_lock<std::mutex> g(lock);
				if (!handoff.empty()) {
					void *p = handoff.back();
					handoff.pop_back();
					g.unlock();
					kmem_cache_free(s, p);
				}
			}
		}
		for (void *p : mine) {
			{
				std::lock_guard<std::mutex> g(lock);
				live.erase(p);
			}
			kmem_cache_free(s, p);
		}
	};
	std::vector<std::thread> threads;
	for (unsigned int c = 0; c < 4; c++)
		threads.emplace_back(worker, c);
	for (auto &t : threads)
		t.join();
	for (void *p : handoff)
		kmem_cache_free(s, p);
	EXPECT_FALSE(twice.load());
	for (unsigned int cpu = 1; cpu < 4; cpu++)
		slub_cpu_dead(cpu);
	host_set_cpu(0);
	kmem_cache_destroy(s);
	EXPECT_EQ(host_log.find("still has objects"), std::string::npos);
	EXPECT_EQ(host_warn_count, 0);
}

TEST_F(Slab, EmptySlabsGoBackOnlyAboveMinPartial)
{
	struct kmem_cache *s = kmem_cache_create("t_minpartial", 1024, 0, SLAB_NOLEAKTRACE, nullptr);
	ASSERT_NE(s, nullptr);
	unsigned int per_slab = oo_objects(s->layout);
	std::vector<void *> objs;
	for (unsigned int i = 0; i < per_slab * (s->min_partial + 4); i++)
		objs.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	struct kmem_cache_node *n = get_node(s, 0);
	/* Free one object of every slab but the CPU's: each full slab
	 * becomes CPU-partial (no node lock), then drains to the node. */
	for (unsigned int i = 0; i + per_slab <= objs.size() - per_slab; i += per_slab) {
		kmem_cache_free(s, objs[i]);
		objs[i] = nullptr;
	}
	flush_all_cpus_locked(s);
	EXPECT_GE(n->partial_count, s->min_partial);
	unsigned long partial = n->partial_count;
	/* Emptying a slab while the node holds min_partial: released. */
	unsigned long pages = free_pages_now();
	for (unsigned int i = 0; i < per_slab; i++) {
		if (objs[i])
			kmem_cache_free(s, objs[i]);
		objs[i] = nullptr;
	}
	EXPECT_EQ(n->partial_count, partial - 1);
	EXPECT_EQ(free_pages_now(), pages + (1u << oo_order(s->layout)));
	for (void *p : objs)
		if (p)
			kmem_cache_free(s, p);
	kmem_cache_shrink(s);
	EXPECT_EQ(n->partial_count, 0u);
	kmem_cache_destroy(s);
}

} // namespace
