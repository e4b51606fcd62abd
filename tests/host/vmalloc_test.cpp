// The kernel virtual range allocator: the three trees and their lists after
// start-up, the lowest-fit search with alignment and lower bounds, carving
// and merging, lazy freeing with its threshold and the single TLB flush of a
// purge, the retry after a purge and through the purge notifiers, the
// vm_struct layer with guard pages and I/O alignment, and a property run of
// random requests and frees against a simple model of the address space.
// The page tables are the machine's: here mapping and flushing are recorded.
// stand-ins: host_printk host_panic host_slab host_rwsem
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>
#include "host_support.h"
#include "host_vmap.h"
#include <vemar/vmalloc.h>
#include <vemar/slab.h>
#include <vemar/err.h>
#include <vemar/notifier.h>
#include <vemar/rbtree.h>
#include <asm/tlbflush.h>

/* The clock of the failure message's rate limit; time stands still. */
extern "C" volatile unsigned long jiffies;
volatile unsigned long jiffies;

namespace {

constexpr unsigned long PG = 4096;
constexpr unsigned long IMAGE_SIZE = 0x3000; /* leaves the next free address 16 KiB-misaligned */
constexpr unsigned long LAZY_4CPU = 24576;   /* fls(4) * 8192 pages */

struct range {
	unsigned long start, end;
	bool operator<(const range &o) const { return start < o.start; }
	bool operator==(const range &o) const = default;
};

std::vector<range> list_ranges(const list_head *head)
{
	std::vector<range> r;
	for (const list_head *p = head->next; p != head; p = p->next) {
		const vmap_area *va = container_of(p, const vmap_area, list_link);
		r.push_back({ va->start, va->end });
	}
	return r;
}

std::vector<range> tree_ranges(const rb_root *root)
{
	std::vector<range> r;
	for (rbtree_node *n = rb_first(root); n; n = rb_next(n)) {
		vmap_area *va = rb_entry(n, vmap_area, rb_link);
		r.push_back({ va->start, va->end });
	}
	return r;
}

/* The largest hole of a subtree, recomputed; checks every stored value. */
unsigned long check_max(rbtree_node *n, int *bad)
{
	if (!n)
		return 0;
	vmap_area *va = rb_entry(n, vmap_area, rb_link);
	unsigned long l = check_max(n->rb_left, bad), r = check_max(n->rb_right, bad);
	unsigned long m = va->end - va->start;
	m = l > m ? l : m;
	m = r > m ? r : m;
	if (m != va->max_free_below)
		(*bad)++;
	return m;
}

/* The allocator's invariants: each list is its tree in order, nothing
 * overlaps, free holes never touch, the three sets cover [1, 2^64 - 1),
 * and every subtree maximum is right. */
void check_invariants()
{
	auto busy = list_ranges(&vmap_area_list), free_ = list_ranges(&free_vmap_area_list),
	     purge = list_ranges(&purge_vmap_area_list);
	ASSERT_EQ(busy, tree_ranges(&vmap_area_root));
	ASSERT_EQ(free_, tree_ranges(&free_vmap_area_root));
	ASSERT_EQ(purge, tree_ranges(&purge_vmap_area_root));
	for (size_t i = 1; i < free_.size(); i++)
		ASSERT_LT(free_[i - 1].end, free_[i].start) << "free holes touch or overlap";
	std::vector<range> all = busy;
	all.insert(all.end(), free_.begin(), free_.end());
	all.insert(all.end(), purge.begin(), purge.end());
	std::sort(all.begin(), all.end());
	unsigned long cursor = 1;
	for (const range &r : all) {
		ASSERT_LT(r.start, r.end);
		ASSERT_EQ(r.start, cursor) << "gap or overlap at 0x" << std::hex << cursor;
		cursor = r.end;
	}
	ASSERT_EQ(cursor, ~0UL);
	int bad = 0;
	check_max(free_vmap_area_root.rb_node, &bad);
	ASSERT_EQ(bad, 0) << "stale subtree maxima";
}

void free_list(list_head *head)
{
	while (head->next != head) {
		vmap_area *va = container_of(head->next, vmap_area, list_link);
		list_del(&va->list_link);
		kmem_cache_free(vmap_area_cachep, va);
	}
}

struct vm_struct image_area;

class VmallocTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpus_online(4);
		host_vmap_calls.clear();
		host_log.clear();
		host_warn_count = 0;
		/* The image at the start of the window, as paging_init leaves it. */
		image_area = {};
		image_area.addr = VMALLOC_START;
		image_area.size = IMAGE_SIZE;
		image_area.flags = AREA_VMAP | AREA_NO_GUARD;
		vm_area_add_early(&image_area);
		vmalloc_init();
	}

	void TearDown() override
	{
		for (vm_struct *vm : areas)
			kfree(vm);
		free_list(&vmap_area_list);
		free_list(&free_vmap_area_list);
		free_list(&purge_vmap_area_list);
		for (unsigned cpu = 0; cpu < 4; cpu++) {
			vmap_area **spare = per_cpu_ptr(&ne_fit_preload_node, cpu);
			if (*spare)
				kmem_cache_free(vmap_area_cachep, *spare);
			*spare = nullptr;
		}
		kmem_cache_destroy(vmap_area_cachep);
		vmap_area_cachep = nullptr;
		vmap_area_root = free_vmap_area_root = purge_vmap_area_root = RB_ROOT;
		atomic_long_set(&vmap_lazy_nr, 0);
		vmap_initialized = false;
		vmlist = nullptr;
		vm_init_off = 0;
	}

	vmap_area *alloc(unsigned long size, unsigned long align = 1, unsigned long vstart = VMALLOC_START,
			 unsigned long vend = VMALLOC_END, gfp_t gfp = GFP_KERNEL)
	{
		return alloc_vmap_area(size, align, vstart, vend, -1, gfp);
	}

	std::vector<vm_struct *> areas; /* removed areas the test still owns */
};

TEST(VmallocBeforeInit, RequestsFailBusy)
{
	EXPECT_EQ(alloc_vmap_area(PG, 1, VMALLOC_START, VMALLOC_END, -1, GFP_KERNEL), ERR_PTR(-EBUSY));
}

TEST_F(VmallocTest, StartUpCoversTheAddressSpace)
{
	check_invariants();
	EXPECT_EQ(list_ranges(&vmap_area_list), (std::vector<range>{ { VMALLOC_START, VMALLOC_START + IMAGE_SIZE } }));
	EXPECT_EQ(list_ranges(&free_vmap_area_list),
		  (std::vector<range>{ { 1, VMALLOC_START }, { VMALLOC_START + IMAGE_SIZE, ~0UL } }));
	EXPECT_EQ(find_vm_area((void *)(VMALLOC_START + 0x1000)), &image_area);
}

TEST_F(VmallocTest, LowestFitWithAlignmentAndLowerBound)
{
	const unsigned long base = VMALLOC_START + IMAGE_SIZE;
	struct {
		const char *what;
		unsigned long size, align, vstart, vend;
		unsigned long expect; /* 0: fails */
	} cases[] = {
		{ "first hole of the window", PG, 1, VMALLOC_START, VMALLOC_END, base },
		{ "aligned up past the image", 2 * PG, 0x10000, VMALLOC_START, VMALLOC_END, VMALLOC_START + 0x10000 },
		{ "lower bound inside a hole", PG, 0x2000, base + 0x4000, VMALLOC_END, base + 0x5000 },
		{ "module window", PG, 1, MODULES_VADDR, MODULES_END, MODULES_VADDR },
		{ "window too small", 4 * PG, 1, base + 0x100000, base + 0x103000, 0 },
		{ "only room below the lower bound", PG, 1, VMALLOC_START, VMALLOC_START + IMAGE_SIZE, 0 },
	};
	for (auto &c : cases) {
		vmap_area *va = alloc(c.size, c.align, c.vstart, c.vend, GFP_KERNEL | __GFP_NOWARN);
		if (!c.expect) {
			EXPECT_EQ(va, ERR_PTR(-EBUSY)) << c.what;
			continue;
		}
		ASSERT_FALSE(IS_ERR(va)) << c.what;
		EXPECT_EQ(va->start, c.expect) << c.what;
		EXPECT_EQ(va->end, c.expect + c.size) << c.what;
		check_invariants();
		free_vmap_area_noflush(va);
	}
}

TEST_F(VmallocTest, MiddleFitSplitsTheHoleWithTheSpare)
{
	/* A lower bound in the middle of the big hole splits it in two. */
	const unsigned long at = VMALLOC_START + 0x100000;
	vmap_area *va = alloc(PG, 1, at);
	ASSERT_FALSE(IS_ERR(va));
	EXPECT_EQ(va->start, at);
	auto free_ = list_ranges(&free_vmap_area_list);
	ASSERT_EQ(free_.size(), 3u);
	EXPECT_EQ(free_[1], (range{ VMALLOC_START + IMAGE_SIZE, at }));
	EXPECT_EQ(free_[2], (range{ at + PG, ~0UL }));
	check_invariants();
}

TEST_F(VmallocTest, FreesParkMergeAndPurgeWithOneFlush)
{
	vmap_area *a = alloc(PG), *b = alloc(2 * PG), *c = alloc(PG), *d = alloc(PG);
	const unsigned long a0 = a->start, c1 = c->end;
	/* Two adjacent frees park one merged record. */
	free_vmap_area_noflush(a);
	free_vmap_area_noflush(b);
	check_invariants();
	EXPECT_EQ(list_ranges(&purge_vmap_area_list), (std::vector<range>{ { a0, a0 + 3 * PG } }));
	EXPECT_EQ(atomic_long_read(&vmap_lazy_nr), 3);
	/* Parked space is still reserved: a new request goes past it. */
	vmap_area *e = alloc(PG);
	EXPECT_EQ(e->start, d->end);
	free_vmap_area_noflush(c);
	EXPECT_TRUE(host_tlb_flushes().empty());

	/* One purge, one flush over the span, and the parked range merges
	 * with the hole below it. */
	EXPECT_TRUE(__purge_vmap_area_lazy(ULONG_MAX, 0));
	EXPECT_EQ(host_tlb_flushes(), (std::vector<host_vmap_call>{ { host_vmap_call::flush, a0, c1 } }));
	EXPECT_EQ(atomic_long_read(&vmap_lazy_nr), 0);
	check_invariants();
	EXPECT_EQ(list_ranges(&free_vmap_area_list)[1], (range{ VMALLOC_START + IMAGE_SIZE, c1 }));

	/* Freeing d and e, between two holes, leaves a single hole. */
	free_vmap_area_noflush(d);
	free_vmap_area_noflush(e);
	__purge_vmap_area_lazy(ULONG_MAX, 0);
	EXPECT_EQ(list_ranges(&free_vmap_area_list),
		  (std::vector<range>{ { 1, VMALLOC_START }, { VMALLOC_START + IMAGE_SIZE, ~0UL } }));
	check_invariants();
}

TEST_F(VmallocTest, EmptyPurgeFlushesNothing)
{
	EXPECT_FALSE(__purge_vmap_area_lazy(VMALLOC_START, VMALLOC_START + PG));
	EXPECT_TRUE(host_tlb_flushes().empty());
}

TEST_F(VmallocTest, PurgeWidensTheFlushToWhatTheCallerPassed)
{
	vmap_area *a = alloc(PG);
	unsigned long s = a->start;
	free_vmap_area_noflush(a);
	EXPECT_TRUE(__purge_vmap_area_lazy(MODULES_VADDR, s + 0x400000));
	EXPECT_EQ(host_tlb_flushes(), (std::vector<host_vmap_call>{ { host_vmap_call::flush, MODULES_VADDR, s + 0x400000 } }));
}

TEST_F(VmallocTest, LazyThresholdStartsOnePurge)
{
	EXPECT_EQ(lazy_max_pages(), LAZY_4CPU);
	/* Exactly the limit parked: no purge. */
	vmap_area *big = alloc(LAZY_4CPU * PG), *one = alloc(PG);
	const unsigned long start = big->start, end = one->end;
	free_vmap_area_noflush(big);
	EXPECT_TRUE(host_tlb_flushes().empty());
	EXPECT_EQ(atomic_long_read(&vmap_lazy_nr), (long)LAZY_4CPU);
	/* One page more starts it: a single flush over everything parked
	 * (beyond 2 MiB, which the architecture does as one whole-TLB
	 * invalidation). */
	free_vmap_area_noflush(one);
	auto flushes = host_tlb_flushes();
	ASSERT_EQ(flushes.size(), 1u);
	EXPECT_EQ(flushes[0], (host_vmap_call{ host_vmap_call::flush, start, end }));
	EXPECT_GT(end - start, MAX_TLBI_RANGE);
	EXPECT_TRUE(list_ranges(&purge_vmap_area_list).empty());
	EXPECT_EQ(atomic_long_read(&vmap_lazy_nr), 0);
	check_invariants();

	host_set_cpus_online(1);
	EXPECT_EQ(lazy_max_pages(), 8192u);
	host_set_cpus_online(8);
	EXPECT_EQ(lazy_max_pages(), 32768u);
}

TEST_F(VmallocTest, FullWindowRetriesAfterPurgeThenFailsOnce)
{
	const unsigned long lo = VMALLOC_START + 0x100000, hi = lo + 4 * PG;
	vmap_area *v[4];
	for (auto &p : v) {
		p = alloc(PG, 1, lo, hi);
		ASSERT_FALSE(IS_ERR(p));
	}
	/* Only a parked page is left: the request succeeds after the purge. */
	unsigned long parked = v[2]->start;
	free_vmap_area_noflush(v[2]);
	vmap_area *again = alloc(PG, 1, lo, hi);
	ASSERT_FALSE(IS_ERR(again));
	EXPECT_EQ(again->start, parked);
	EXPECT_EQ(host_tlb_flushes().size(), 1u);
	/* Nothing parked and no notifier: -16 and one warning line. */
	host_log.clear();
	EXPECT_EQ(alloc(PG, 1, lo, hi), ERR_PTR(-EBUSY));
	EXPECT_NE(host_log.find("vmap allocation for size 4096 failed: use vmalloc=<size> to increase size\n"),
		  std::string::npos)
		<< host_log;
	host_log.clear();
	EXPECT_EQ(alloc(PG, 1, lo, hi, GFP_KERNEL | __GFP_NOWARN), ERR_PTR(-EBUSY));
	EXPECT_EQ(host_log, "");
	check_invariants();
}

/* A purge notifier that gives back one held range per call. */
std::vector<vmap_area *> held;
int notifier_calls;
int give_back(struct notifier_block *, unsigned long, void *data)
{
	notifier_calls++;
	if (held.empty())
		return 0;
	free_vmap_area_noflush(held.back());
	held.pop_back();
	*(unsigned long *)data += 1;
	return 0;
}
struct notifier_block give_back_nb = { .notifier_call = give_back, .next = nullptr, .priority = 0 };

TEST_F(VmallocTest, PurgeNotifiersAreAskedWhileTheyFreeSomething)
{
	const unsigned long lo = VMALLOC_START + 0x100000, hi = lo + 2 * PG;
	held = { alloc(PG, 1, lo, hi), alloc(PG, 1, lo, hi) };
	notifier_calls = 0;
	ASSERT_EQ(register_vmap_purge_notifier(&give_back_nb), 0);
	/* First attempt and purge fail; the notifier frees one, the retry
	 * purges it back and succeeds. */
	vmap_area *va = alloc(PG, 1, lo, hi);
	ASSERT_FALSE(IS_ERR(va));
	EXPECT_EQ(notifier_calls, 1);
	EXPECT_EQ(held.size(), 1u);
	vmap_area *vb = alloc(PG, 1, lo, hi);
	ASSERT_FALSE(IS_ERR(vb));
	/* Nothing left to give: the notifier is asked once more, then -16. */
	notifier_calls = 0;
	EXPECT_EQ(alloc(PG, 1, lo, hi, GFP_KERNEL | __GFP_NOWARN), ERR_PTR(-EBUSY));
	EXPECT_EQ(notifier_calls, 1);
	ASSERT_EQ(unregister_vmap_purge_notifier(&give_back_nb), 0);
	check_invariants();
}

TEST_F(VmallocTest, AreasHaveGuardPagesAndUnmapWhole)
{
	vm_struct *vm = get_vm_area(5 * PG - 100, AREA_VMAP);
	ASSERT_NE(vm, nullptr);
	EXPECT_EQ(vm->size, 6 * PG);
	EXPECT_EQ(get_vm_area_size(vm), 5 * PG);
	EXPECT_EQ(vm->flags, AREA_VMAP);
	EXPECT_NE(vm->caller, nullptr);
	/* The guard page belongs to the area. */
	EXPECT_EQ(find_vm_area((void *)(vm->addr + 5 * PG)), vm);
	EXPECT_EQ(find_vm_area((void *)(vm->addr + 6 * PG)), nullptr);
	/* A busy range without an area (a per-CPU block) is not an area. */
	vmap_area *bare = alloc(PG);
	EXPECT_EQ(find_vm_area((void *)bare->start), nullptr);
	EXPECT_EQ(remove_vm_area((void *)bare->start), nullptr);

	unsigned long addr = vm->addr;
	host_vmap_calls.clear();
	EXPECT_EQ(remove_vm_area((void *)(addr + PG)), vm);
	areas.push_back(vm);
	/* Unmapped guard page included, parked, no flush yet. */
	EXPECT_EQ(host_vmap_calls, (std::vector<host_vmap_call>{ { host_vmap_call::unmap, addr, addr + 6 * PG } }));
	EXPECT_EQ(find_vm_area((void *)addr), nullptr);
	EXPECT_EQ(list_ranges(&purge_vmap_area_list), (std::vector<range>{ { addr, addr + 6 * PG } }));

	vm_struct *ng = get_vm_area(PG, AREA_VMAP | AREA_NO_GUARD);
	ASSERT_NE(ng, nullptr);
	EXPECT_EQ(ng->size, PG);
	free_vm_area(ng);
	EXPECT_EQ(get_vm_area(0, 0), nullptr);
	check_invariants();
}

TEST_F(VmallocTest, IoRemapAreasAreAlignedToTheirSize)
{
	struct {
		unsigned long size, align;
	} cases[] = {
		{ PG, PG },
		{ 5 * 1024, 8 * 1024 },
		{ 0x11000, 0x20000 },
		{ 3UL << 30, 1UL << 30 },
	};
	for (auto &c : cases) {
		/* The lowest free address is misaligned for every alignment
		 * above a page. */
		vmap_area *pad = alloc(4 * PG, 1);
		vm_struct *vm = get_vm_area(c.size, AREA_IOREMAP);
		ASSERT_NE(vm, nullptr) << c.size;
		EXPECT_EQ(vm->addr % c.align, 0u) << c.size;
		EXPECT_EQ(vm->addr, (pad->end + c.align - 1) & ~(c.align - 1)) << c.size;
		free_vm_area(vm);
		free_vmap_area_noflush(pad);
		__purge_vmap_area_lazy(ULONG_MAX, 0);
		check_invariants();
	}
}

TEST_F(VmallocTest, EarlyRegistrationBumpsFromTheWindowStart)
{
	/* The trees are built: undo that to register early areas again. */
	TearDown();
	static vm_struct a, b;
	a = {};
	b = {};
	a.size = 3 * PG;
	b.size = PG;
	vm_area_register_early(&a, PG);
	vm_area_register_early(&b, 0x10000);
	EXPECT_EQ(a.addr, VMALLOC_START);
	EXPECT_EQ(b.addr, VMALLOC_START + 0x10000);
	EXPECT_EQ(vm_init_off, 0x11000u);
	EXPECT_EQ(vmlist, &a);
	EXPECT_EQ(a.next, &b);
	host_set_cpus_online(4);
	vmalloc_init();
	EXPECT_EQ(find_vm_area((void *)(VMALLOC_START + 0x10000)), &b);
	EXPECT_EQ(find_vm_area((void *)(VMALLOC_START + 0x4000)), nullptr);
	check_invariants();
}

/* Random requests and frees in a window against a model that knows which
 * addresses are busy and parked.  The search is exact for holes of at least
 * size + align - 1 (what the subtree maxima promise): a result lies between
 * the lowest fit of all and the lowest fit among such holes, and a request
 * fails only when no such hole fits.  A miss purges, and every purge is one
 * flush over exactly the parked span. */
TEST_F(VmallocTest, PropertyRunAgainstAModel)
{
	/* One CPU: 8192 pages may be parked before a free purges. */
	host_set_cpus_online(1);
	const unsigned long lo = VMALLOC_START + 0x100000, hi = lo + 32768 * PG;
	std::mt19937_64 rng(20261217);
	std::map<unsigned long, vmap_area *> live; /* start -> record */
	std::set<range> busy, parked;
	long lazy = 0;

	struct fit {
		bool any = false, sure = false;
		unsigned long lowest = 0, lowest_sure = 0;
	};
	auto fits = [&](unsigned long size, unsigned long align, unsigned long vstart, bool with_parked) {
		std::vector<range> taken(busy.begin(), busy.end());
		if (with_parked)
			taken.insert(taken.end(), parked.begin(), parked.end());
		taken.push_back({ VMALLOC_START, VMALLOC_START + IMAGE_SIZE });
		std::sort(taken.begin(), taken.end());
		fit f;
		for (size_t i = 0; i < taken.size(); i++) {
			unsigned long hs = taken[i].end, he = i + 1 < taken.size() ? taken[i + 1].start : ~0UL;
			unsigned long a = ((hs > vstart ? hs : vstart) + align - 1) & ~(align - 1);
			if (hs == he || a + size > he || a + size > hi)
				continue;
			if (!f.any)
				f = { true, false, a, 0 };
			if (he - hs >= size + align - 1) {
				f.sure = true;
				f.lowest_sure = a;
				break;
			}
		}
		return f;
	};
	auto overlaps = [](const std::set<range> &set, unsigned long s, unsigned long e) {
		for (const range &r : set)
			if (r.start < e && s < r.end)
				return true;
		return false;
	};
	auto purge_model = [&]() {
		if (parked.empty())
			return std::vector<host_vmap_call>{};
		unsigned long s = parked.begin()->start, e = parked.rbegin()->end;
		parked.clear();
		lazy = 0;
		return std::vector<host_vmap_call>{ { host_vmap_call::flush, s, e } };
	};

	int exact = 0, failed = 0, purges = 0;
	for (int step = 0; step < 4000; step++) {
		host_vmap_calls.clear();
		if (live.empty() || rng() % 3) {
			unsigned long size = (1 + rng() % 1024) * PG;
			unsigned long align = PG << (rng() % 6);
			unsigned long vstart = lo + (rng() % 8 == 0 ? (rng() % 16384) * PG : 0);
			fit f = fits(size, align, vstart, true);
			bool had_parked = !parked.empty();
			vmap_area *va = alloc(size, align, vstart, hi, GFP_KERNEL | __GFP_NOWARN);
			auto flushes = host_tlb_flushes();
			if (!flushes.empty()) {
				/* The first attempt missed: only when no hole was sure. */
				ASSERT_FALSE(f.sure) << "step " << step;
				ASSERT_EQ(flushes, purge_model()) << "step " << step;
				f = fits(size, align, vstart, false);
				purges++;
			} else if (IS_ERR(va)) {
				ASSERT_FALSE(had_parked) << "a miss must purge, step " << step;
			}
			if (IS_ERR(va)) {
				ASSERT_EQ(va, ERR_PTR(-EBUSY)) << "step " << step;
				ASSERT_FALSE(f.sure) << "step " << step;
				failed++;
				continue;
			}
			ASSERT_TRUE(f.any) << "step " << step;
			ASSERT_EQ(va->end - va->start, size);
			ASSERT_EQ(va->start % align, 0u) << "step " << step;
			ASSERT_GE(va->start, f.lowest) << "step " << step;
			if (f.sure)
				ASSERT_LE(va->start, f.lowest_sure) << "step " << step;
			ASSERT_LE(va->end, hi);
			ASSERT_FALSE(overlaps(busy, va->start, va->end) || overlaps(parked, va->start, va->end))
				<< "step " << step;
			exact += va->start == f.lowest;
			busy.insert({ va->start, va->end });
			live[va->start] = va;
		} else {
			auto it = live.begin();
			std::advance(it, (long)(rng() % live.size()));
			vmap_area *va = it->second;
			range r{ va->start, va->end };
			live.erase(it);
			busy.erase(r);
			parked.insert(r);
			lazy += (long)((r.end - r.start) / PG);
			free_vmap_area_noflush(va);
			std::vector<host_vmap_call> expect_flush;
			if ((unsigned long)lazy > lazy_max_pages()) {
				expect_flush = purge_model();
				purges++;
			}
			ASSERT_EQ(host_tlb_flushes(), expect_flush) << "step " << step;
		}
		ASSERT_EQ(atomic_long_read(&vmap_lazy_nr), lazy) << "step " << step;
		if (step % 50 == 0)
			ASSERT_NO_FATAL_FAILURE(check_invariants()) << "step " << step;
		/* Now and then everything parked goes back at once. */
		if (step % 400 == 399) {
			host_vmap_calls.clear();
			auto expect_flush = purge_model();
			EXPECT_EQ(__purge_vmap_area_lazy(ULONG_MAX, 0), !expect_flush.empty());
			ASSERT_EQ(host_tlb_flushes(), expect_flush);
		}
	}
	check_invariants();
	EXPECT_EQ(host_warn_count, 0);
	/* The run went through every path, and mostly found the very lowest. */
	EXPECT_GT(failed, 10);
	EXPECT_GT(purges, 10);
	EXPECT_GT(exact, 1000);
}

} // namespace
