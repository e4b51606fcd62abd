// Generic radix tree: growth and lookup at page and depth boundaries, the
// typed object layout, iteration over sparse pages, random sparse use
// against std::map, preallocation, allocation failure, racing allocators,
// and every page registered with and returned past the leak detector.
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>
#include <vemar/generic-radix-tree.h>
#include <vemar/kmemleak.h>

namespace {
std::mutex pages_lock;
std::set<unsigned long> live_pages, leak_registered;
std::atomic<long> pages_left{ -1 }; /* allocations allowed; -1: unlimited */
} // namespace

extern "C" unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	if (pages_left.load() == 0)
		return 0;
	if (pages_left.load() > 0)
		pages_left--;
	void *p = aligned_alloc(4096, 4096UL << order);
	EXPECT_TRUE(gfp_mask & __GFP_ZERO) << "tree pages must come zeroed";
	memset(p, 0, 4096UL << order);
	std::lock_guard<std::mutex> g(pages_lock);
	live_pages.insert((unsigned long)p);
	return (unsigned long)p;
}

extern "C" void free_pages(unsigned long addr, unsigned int order)
{
	{
		std::lock_guard<std::mutex> g(pages_lock);
		EXPECT_EQ(live_pages.erase(addr), 1u);
		EXPECT_EQ(leak_registered.count(addr), 0u) << "freed while still registered";
	}
	free((void *)addr);
}

extern "C" void kmemleak_alloc(const void *ptr, size_t size, int min_count, gfp_t gfp)
{
	EXPECT_EQ(size, 4096u);
	std::lock_guard<std::mutex> g(pages_lock);
	leak_registered.insert((unsigned long)ptr);
}

extern "C" void kmemleak_free(const void *ptr)
{
	std::lock_guard<std::mutex> g(pages_lock);
	EXPECT_EQ(leak_registered.erase((unsigned long)ptr), 1u);
}

namespace {

unsigned int depth_of(struct __genradix *t)
{
	return (unsigned int)((unsigned long)t->root & 7);
}

unsigned long *top_node(struct __genradix *t)
{
	return (unsigned long *)((unsigned long)t->root & ~7UL);
}

struct fixture : ::testing::Test {
	void TearDown() override
	{
		pages_left = -1;
		EXPECT_TRUE(live_pages.empty()) << live_pages.size() << " pages leaked";
		EXPECT_TRUE(leak_registered.empty());
	}
};

TEST_F(fixture, GrowsOneLevelAtTheFirstPageBoundary)
{
	struct __genradix t = { nullptr };
	EXPECT_EQ(__genradix_ptr(&t, 0), nullptr);
	u8 *b0 = (u8 *)__genradix_ptr_alloc(&t, 10, GFP_KERNEL);
	ASSERT_NE(b0, nullptr);
	EXPECT_EQ(depth_of(&t), 0u);
	EXPECT_EQ(__genradix_ptr(&t, 10), b0);
	EXPECT_EQ(__genradix_ptr(&t, 4095), b0 + 4085);
	EXPECT_EQ(__genradix_ptr(&t, 4096), nullptr);
	u8 *leaf = b0 - 10;

	u8 *b1 = (u8 *)__genradix_ptr_alloc(&t, 4096, GFP_KERNEL);
	ASSERT_NE(b1, nullptr);
	EXPECT_EQ(depth_of(&t), 1u);
	EXPECT_EQ(top_node(&t)[0], (unsigned long)leaf) << "old leaf becomes child 0";
	EXPECT_EQ(__genradix_ptr(&t, 10), b0);
	EXPECT_EQ(__genradix_ptr(&t, 4096), b1);
	EXPECT_EQ(live_pages.size(), 3u);
	EXPECT_EQ(__genradix_ptr(&t, 2UL << 20), nullptr) << "beyond depth 1";

	/* Depth d reaches 2^(12 + 9d). */
	const struct {
		size_t offset;
		unsigned int depth;
	} rows[] = { { (1UL << 21) - 1, 1 }, { 1UL << 21, 2 }, { (1UL << 30) + 5, 3 }, { 1UL << 39, 4 },
		     { 1UL << 48, 5 }, { 1UL << 57, 6 }, { ~0UL, 6 } };
	for (auto &r : rows) {
		u8 *p = (u8 *)__genradix_ptr_alloc(&t, r.offset, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(depth_of(&t), r.depth) << r.offset;
		EXPECT_EQ(__genradix_ptr(&t, r.offset), p);
		*p = 0xab;
	}
	EXPECT_EQ(*(u8 *)__genradix_ptr(&t, ~0UL), 0xab);
	EXPECT_EQ(__genradix_ptr(&t, 10), b0);
	__genradix_free(&t);
	EXPECT_EQ(t.root, nullptr);
}

struct obj24 {
	u64 a, b, c;
};
static_assert(sizeof(obj24) == 24);

TEST_F(fixture, ObjectsNeverStraddlePages)
{
	EXPECT_EQ(__idx_to_offset(169, 24), 169u * 24);
	EXPECT_EQ(__idx_to_offset(170, 24), 4096u);
	EXPECT_EQ(__idx_to_offset(341, 24), 2 * 4096u + 24);
	EXPECT_EQ(__idx_to_offset(1000, 16), 16000u);

	GENRADIX(struct obj24) r;
	genradix_init(&r);
	EXPECT_EQ(__genradix_objs_per_page(&r), 170u);
	obj24 *o169 = genradix_ptr_alloc(&r, 169, GFP_KERNEL);
	obj24 *o170 = genradix_ptr_alloc(&r, 170, GFP_KERNEL);
	ASSERT_TRUE(o169 && o170);
	EXPECT_EQ(((unsigned long)o170 & 4095), 0u);
	EXPECT_EQ(((unsigned long)(o169 + 1) & 4095), 4080u) << "16 bytes unused at the page end";
	o170->a = 42;
	EXPECT_EQ(genradix_ptr(&r, 170)->a, 42u);
	EXPECT_EQ(genradix_ptr(&r, 171)->a, 0u);

	/* Iteration skips the unused page tails too. */
	size_t n = 0, last = 0;
	struct genradix_iter iter;
	obj24 *p;
	genradix_for_each(&r, iter, p) {
		EXPECT_EQ(p, genradix_ptr(&r, iter.pos));
		last = iter.pos;
		n++;
	}
	EXPECT_EQ(n, 340u);
	EXPECT_EQ(last, 339u);
	genradix_free(&r);
}

TEST_F(fixture, IterationJumpsOverMissingPages)
{
	GENRADIX(u64) r;
	genradix_init(&r);
	*genradix_ptr_alloc(&r, 3, GFP_KERNEL) = 3;
	*genradix_ptr_alloc(&r, 5 * 512 + 7, GFP_KERNEL) = 7;
	std::vector<size_t> seen;
	struct genradix_iter iter;
	u64 *p;
	genradix_for_each(&r, iter, p) {
		if (*p)
			seen.push_back(iter.pos);
		EXPECT_EQ(p, genradix_ptr(&r, iter.pos));
		EXPECT_TRUE(iter.pos < 512 || (iter.pos >= 2560 && iter.pos < 3072)) << iter.pos;
	}
	EXPECT_EQ(seen, (std::vector<size_t>{ 3, 2567 }));

	struct __genradix empty = { nullptr };
	struct genradix_iter it2 = {};
	EXPECT_EQ(__genradix_iter_peek(&it2, &empty, 512), nullptr);
	genradix_free(&r);
}

/* Sparse random use: values survive, untouched objects read zero, pages
 * never allocated read as null, iteration covers exactly the allocated
 * pages. */
TEST_F(fixture, RandomSparseAgainstMap)
{
	std::mt19937_64 rng(9);
	GENRADIX(u64) r;
	genradix_init(&r);
	std::map<size_t, u64> model;
	std::set<size_t> pages;
	for (int step = 0; step < 1500; step++) {
		size_t idx = rng() % 4 ? rng() % 100000 : rng() % (1UL << 40);
		if (rng() % 3) {
			u64 *p = genradix_ptr_alloc(&r, idx, GFP_KERNEL);
			ASSERT_NE(p, nullptr);
			if (!model.count(idx))
				ASSERT_EQ(*p, 0u);
			*p = model[idx] = rng() | 1;
			pages.insert(idx / 512);
		} else {
			u64 *p = genradix_ptr(&r, idx);
			if (pages.count(idx / 512)) {
				ASSERT_NE(p, nullptr);
				ASSERT_EQ(*p, model.count(idx) ? model[idx] : 0u);
			} else {
				ASSERT_EQ(p, nullptr);
			}
		}
	}
	size_t count = 0;
	std::map<size_t, u64> found;
	struct genradix_iter iter;
	u64 *p;
	genradix_for_each(&r, iter, p) {
		ASSERT_TRUE(pages.count(iter.pos / 512));
		if (*p)
			found[iter.pos] = *p;
		count++;
	}
	EXPECT_EQ(count, pages.size() * 512);
	EXPECT_EQ(found, model);
	genradix_free(&r);
}

TEST_F(fixture, PreallocAndFailure)
{
	GENRADIX(u32) r;
	genradix_init(&r);
	ASSERT_EQ(genradix_prealloc(&r, 5000, GFP_KERNEL), 0);
	for (size_t i = 0; i < 5000; i++)
		ASSERT_NE(genradix_ptr(&r, i), nullptr);
	EXPECT_EQ(genradix_ptr(&r, 5120), nullptr);
	genradix_free(&r);

	/* Out of pages: null, and what was installed before stays. */
	genradix_init(&r);
	pages_left = 1;
	u32 *first = genradix_ptr_alloc(&r, 0, GFP_KERNEL);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(genradix_ptr_alloc(&r, 1 << 20, GFP_KERNEL), nullptr);
	pages_left = 2;
	/* Grows (one page) but cannot finish the path (needs two more). */
	EXPECT_EQ(genradix_ptr_alloc(&r, 1 << 20, GFP_KERNEL), nullptr);
	EXPECT_EQ(genradix_ptr(&r, 0), first);
	EXPECT_EQ(genradix_prealloc(&r, 1 << 20, GFP_KERNEL), -ENOMEM);
	pages_left = -1;
	EXPECT_NE(genradix_ptr_alloc(&r, 1 << 20, GFP_KERNEL), nullptr);
	EXPECT_EQ(genradix_ptr(&r, 0), first);
	genradix_free(&r);
}

/* Allocators racing over the same indices agree on every object's address
 * and lose no page. */
TEST_F(fixture, RacingAllocatorsAgree)
{
	for (int round = 0; round < 2; round++) {
		GENRADIX(u64) r;
		genradix_init(&r);
		const int threads = 4, n = 400;
		std::vector<std::vector<u64 *>> got(threads, std::vector<u64 *>(n));
		std::atomic<int> go{ 0 };
		std::vector<std::thread> ts;
		for (int t = 0; t < threads; t++)
			ts.emplace_back([&, t] {
				go++;
				while (go.load() < threads)
					std::this_thread::yield();
				for (int i = 0; i < n; i++) {
					size_t idx = (size_t)i * 997 % (1UL << 22);
					got[t][i] = genradix_ptr_alloc(&r, idx, GFP_KERNEL);
					__atomic_fetch_add(got[t][i], 1, __ATOMIC_RELAXED);
				}
			});
		for (auto &t : ts)
			t.join();
		for (int i = 0; i < n; i++) {
			for (int t = 1; t < threads; t++)
				ASSERT_EQ(got[t][i], got[0][i]);
			ASSERT_EQ(*got[0][i], (u64)threads);
		}
		genradix_free(&r);
	}
}

} // namespace
