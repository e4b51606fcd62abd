// stand-ins: host_slab
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <vemar/xarray.h>
#include <vemar/radix-tree.h>
#include <vemar/slab.h>
#include "host_support.h"
#include "node_cache.h"


namespace {

struct XaEnv : ::testing::Environment {
	void SetUp() override { radix_tree_init(); }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new XaEnv);

void *ptr(unsigned long i) { return (void *)((i << 3) + 0x1000); }

/* Walks the whole tree and checks every structural rule: links, counts,
 * value counts, mark aggregation (free marks in allocating arrays), no empty
 * nodes and no shrinkable top.  Returns the number of nodes. */
struct TreeCheck {
	struct xarray *xa;
	size_t nodes = 0;

	bool any_bits(const radix_tree_node *n, unsigned m) { return n->marks[m][0] != 0; }

	void node(radix_tree_node *n, radix_tree_node *parent, unsigned offset)
	{
		nodes++;
		ASSERT_EQ(n->parent, parent);
		ASSERT_EQ(n->array, xa);
		if (parent) {
			ASSERT_EQ(n->offset, offset);
			ASSERT_EQ(n->shift + XA_CHUNK_SHIFT, parent->shift);
		}
		unsigned count = 0, values = 0;
		for (unsigned i = 0; i < XA_CHUNK_SIZE; i++) {
			void *e = n->slots[i];
			if (!e)
				continue;
			count++;
			if (xa_is_sibling(e)) {
				unsigned canon = (unsigned)xa_to_sibling(e);
				ASSERT_LT(canon, i);
				if (xa_is_value(n->slots[canon]))
					values++;
			} else if (xa_is_value(e)) {
				values++;
			}
			ASSERT_FALSE(xa_is_retry(e));
		}
		ASSERT_GT(count, 0u) << "empty node left in the tree";
		ASSERT_EQ(n->count, count);
		ASSERT_EQ(n->nr_values, values);
		for (unsigned m = 0; m < XA_MAX_MARKS; m++) {
			bool free_mark = xa_track_free(xa) && m == XA_FREE_MARK;
			for (unsigned i = 0; i < XA_CHUNK_SIZE; i++) {
				void *e = n->slots[i];
				bool bit = n->marks[m][0] & (1UL << i);
				if (free_mark) {
					bool expect = !e || (xa_is_node(e) && n->shift && any_bits(xa_to_node(e), m));
					if (xa_is_sibling(e))
						expect = false;
					ASSERT_EQ(bit, expect) << "free mark, slot " << i << " shift " << (int)n->shift;
				} else if (xa_is_node(e) && n->shift) {
					ASSERT_EQ(bit, any_bits(xa_to_node(e), m)) << "mark " << m << " slot " << i;
				} else if (!e || xa_is_sibling(e)) {
					ASSERT_FALSE(bit) << "mark " << m << " on empty/sibling slot " << i;
				}
			}
		}
		for (unsigned i = 0; i < XA_CHUNK_SIZE; i++) {
			void *e = n->slots[i];
			if (n->shift && xa_is_node(e)) {
				node(xa_to_node(e), n, i);
				if (::testing::Test::HasFatalFailure())
					return;
			}
		}
	}

	void run()
	{
		void *head = xa->xa_head;
		if (!xa_is_node(head)) {
			if (xa_track_free(xa) && !xa_zero_busy(xa))
				ASSERT_EQ(xa_marked(xa, XA_FREE_MARK), head == nullptr);
			return;
		}
		radix_tree_node *top = xa_to_node(head);
		node(top, nullptr, 0);
		if (::testing::Test::HasFatalFailure())
			return;
		for (unsigned m = 0; m < XA_MAX_MARKS; m++)
			ASSERT_EQ(xa_marked(xa, m), any_bits(top, m)) << "root mark " << m;
		bool shrinkable = top->count == 1 && top->slots[0] &&
				  (xa_is_node(top->slots[0]) || (!top->shift && !xa_is_zero(top->slots[0])));
		ASSERT_FALSE(shrinkable) << "top node could live one level higher";
	}
};

size_t check_tree(struct xarray *xa)
{
	TreeCheck c{ xa };
	c.run();
	return c.nodes;
}

class XArrayTest : public ::testing::Test {
protected:
	void TearDown() override
	{
		node_cache_fail_nowait = false;
		rcu_barrier();
	}
};

TEST_F(XArrayTest, HeadThenLeaf)
{
	DEFINE_XARRAY(xa);
	EXPECT_EQ(xa_store(&xa, 0, ptr(0), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.xa_head, ptr(0)) << "index 0 alone lives in the head";
	EXPECT_EQ(xa_store(&xa, 1, ptr(1), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	radix_tree_node *n = xa_to_node(xa.xa_head);
	EXPECT_EQ(n->shift, 0);
	EXPECT_EQ(n->count, 2);
	EXPECT_EQ(n->slots[0], ptr(0));
	EXPECT_EQ(n->slots[1], ptr(1));
	EXPECT_EQ(check_tree(&xa), 1u);

	/* Erasing index 1 shrinks back into the head. */
	EXPECT_EQ(xa_erase(&xa, 1), ptr(1));
	EXPECT_EQ(xa.xa_head, ptr(0));
	EXPECT_EQ(xa_erase(&xa, 0), ptr(0));
	EXPECT_TRUE(xa_empty(&xa));
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), 0);
}

TEST_F(XArrayTest, ValueCountsAndNodeFreeing)
{
	DEFINE_XARRAY(xa);
	xa_store(&xa, 5, xa_mk_value(5), GFP_KERNEL);
	xa_store(&xa, 6, ptr(6), GFP_KERNEL);
	radix_tree_node *n = xa_to_node(xa.xa_head);
	EXPECT_EQ(n->count, 2);
	EXPECT_EQ(n->nr_values, 1);
	EXPECT_EQ(xa_erase(&xa, 5), xa_mk_value(5));
	EXPECT_EQ(n->count, 1);
	EXPECT_EQ(n->nr_values, 0);
	/* A deep entry: erasing it frees all its nodes. */
	xa_store(&xa, 1UL << 40, ptr(7), GFP_KERNEL);
	EXPECT_GE(check_tree(&xa), 3u);
	xa_erase(&xa, 1UL << 40);
	EXPECT_EQ(check_tree(&xa), 1u);
	xa_erase(&xa, 6);
	EXPECT_TRUE(xa_empty(&xa));
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), 0);
}

TEST_F(XArrayTest, ZeroEntryReservesIndex)
{
	DEFINE_XARRAY(xa);
	EXPECT_EQ(xa_reserve(&xa, 12, GFP_KERNEL), 0);
	EXPECT_EQ(xa_load(&xa, 12), nullptr);
	EXPECT_EQ(xa_insert(&xa, 12, ptr(12), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_insert(&xa, 13, ptr(13), GFP_KERNEL), 0);
	EXPECT_EQ(xa_insert(&xa, 13, ptr(13), GFP_KERNEL), -EBUSY);
	unsigned long index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ~0UL, XA_PRESENT), ptr(13)) << "zero entries are skipped";
	EXPECT_EQ(index, 13u);
	xa_release(&xa, 12);
	EXPECT_EQ(xa_insert(&xa, 12, ptr(12), GFP_KERNEL), 0);
	xa_destroy(&xa);
}

TEST_F(XArrayTest, AdvancedEntriesRefused)
{
	DEFINE_XARRAY(xa);
	host_warn_count = 0;
	EXPECT_EQ(xa_err(xa_store(&xa, 1, xa_mk_sibling(3), GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_err(xa_store(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_insert(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(xa_err(xa_store_range(&xa, 0, 9, XA_ZERO_ENTRY, GFP_KERNEL)), -EINVAL);
	EXPECT_GE(host_warn_count, 1);
	EXPECT_TRUE(xa_empty(&xa));
	/* Error entries encode as (e << 2) | 2. */
	EXPECT_EQ((long)XA_ERROR(-ENOMEM), -46);
	EXPECT_EQ((long)XA_ERROR(-EBUSY), -62);
	EXPECT_EQ((long)XA_ERROR(-EINVAL), -86);
}

TEST_F(XArrayTest, StoreRangeBuildsMultiIndexEntry)
{
	DEFINE_XARRAY(xa);
	EXPECT_EQ(xa_store_range(&xa, 0, 127, ptr(1), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.xa_head));
	radix_tree_node *n = xa_to_node(xa.xa_head);
	EXPECT_EQ(n->shift, 6);
	EXPECT_EQ(n->slots[0], ptr(1));
	EXPECT_EQ(n->slots[1], xa_mk_sibling(0));
	EXPECT_EQ(n->count, 2);
	for (unsigned long i : { 0UL, 1UL, 63UL, 64UL, 127UL }) {
		EXPECT_EQ(xa_load(&xa, i), ptr(1)) << i;
		EXPECT_EQ(xa_get_order(&xa, i), 7) << i;
	}
	EXPECT_EQ(xa_load(&xa, 128), nullptr);
	EXPECT_EQ(xa_get_order(&xa, 128), 0);

	/* A mark on any index marks the one entry; find_after skips its
	 * sibling slots. */
	xa_set_mark(&xa, 100, XA_MARK_1);
	EXPECT_TRUE(xa_get_mark(&xa, 3, XA_MARK_1));
	xa_store(&xa, 200, ptr(2), GFP_KERNEL);
	unsigned long index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ~0UL, XA_PRESENT), ptr(1));
	EXPECT_EQ(xa_find_after(&xa, &index, ~0UL, XA_PRESENT), ptr(2));
	EXPECT_EQ(index, 200u);
	check_tree(&xa);

	EXPECT_EQ(xa_err(xa_store_range(&xa, 10, 9, ptr(3), GFP_KERNEL)), -EINVAL);
	xa_erase(&xa, 70);
	EXPECT_EQ(xa_load(&xa, 0), nullptr) << "erasing one index erases the whole entry";
	check_tree(&xa);
	xa_destroy(&xa);
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), 0);
}

TEST_F(XArrayTest, StoreRangeUnalignedAndToTheTop)
{
	DEFINE_XARRAY(xa);
	struct {
		unsigned long first, last;
	} cases[] = { { 3, 200 }, { 4000, 70000 }, { ~0UL - 300, ~0UL }, { 1UL << 33, (1UL << 34) + 5 } };
	for (auto &c : cases) {
		EXPECT_EQ(xa_store_range(&xa, c.first, c.last, ptr(c.first), GFP_KERNEL), nullptr);
		for (unsigned long i : { c.first, c.first + 1, c.first + (c.last - c.first) / 2, c.last - 1, c.last })
			EXPECT_EQ(xa_load(&xa, i), ptr(c.first)) << c.first << " " << i;
		EXPECT_EQ(xa_load(&xa, c.first - 1), nullptr);
		if (c.last != ~0UL)
			EXPECT_EQ(xa_load(&xa, c.last + 1), nullptr);
		check_tree(&xa);
		xa_store_range(&xa, c.first, c.last, nullptr, GFP_KERNEL);
		EXPECT_EQ(xa_load(&xa, c.last), nullptr);
		check_tree(&xa);
	}
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArrayTest, MarksPropagate)
{
	DEFINE_XARRAY(xa);
	xa_store(&xa, 3, ptr(3), GFP_KERNEL);
	xa_store(&xa, 1UL << 20, ptr(4), GFP_KERNEL);
	xa_set_mark(&xa, 1UL << 20, XA_MARK_2);
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_2));
	EXPECT_FALSE(xa_get_mark(&xa, 3, XA_MARK_2));
	EXPECT_TRUE(xa_get_mark(&xa, 1UL << 20, XA_MARK_2));
	xa_set_mark(&xa, 77, XA_MARK_2);
	EXPECT_FALSE(xa_get_mark(&xa, 77, XA_MARK_2)) << "marks apply only to present entries";
	check_tree(&xa);
	xa_clear_mark(&xa, 1UL << 20, XA_MARK_2);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	xa_set_mark(&xa, 3, XA_MARK_0);
	xa_erase(&xa, 3);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_0)) << "erasing clears the entry's marks";
	check_tree(&xa);
	xa_destroy(&xa);
}

TEST_F(XArrayTest, AllocLimitsAndCyclic)
{
	DEFINE_XARRAY_ALLOC(xa);
	u32 id;
	EXPECT_EQ(xa_alloc(&xa, &id, ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0u);
	EXPECT_EQ(xa_alloc(&xa, &id, ptr(5), XA_LIMIT(5, 5), GFP_KERNEL), 0);
	EXPECT_EQ(id, 5u);
	EXPECT_EQ(xa_alloc(&xa, &id, ptr(5), XA_LIMIT(5, 5), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_alloc(&xa, &id, nullptr, XA_LIMIT(1, 10), GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	EXPECT_EQ(xa_load(&xa, 1), nullptr) << "a null allocation reserves the index";
	EXPECT_EQ(xa_alloc(&xa, &id, ptr(2), XA_LIMIT(1, 10), GFP_KERNEL), 0);
	EXPECT_EQ(id, 2u);
	check_tree(&xa);

	host_warn_count = 0;
	DEFINE_XARRAY(plain);
	EXPECT_EQ(xa_alloc(&plain, &id, ptr(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(host_warn_count, 1);

	u32 next = 100;
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr(9), XA_LIMIT(3, 50), &next, GFP_KERNEL), 1)
		<< "next above the maximum restarts at the minimum";
	EXPECT_EQ(id, 3u);
	EXPECT_EQ(next, 4u);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, ptr(9), XA_LIMIT(3, 50), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 4u);
	next = 0xffffffffU;
	DEFINE_XARRAY_ALLOC(top);
	EXPECT_EQ(xa_alloc_cyclic(&top, &id, ptr(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xffffffffU);
	EXPECT_EQ(next, 0u);
	EXPECT_TRUE(top.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&top, &id, ptr(1), xa_limit_32b, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0u);
	EXPECT_FALSE(top.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	check_tree(&top);
	xa_destroy(&top);
	xa_destroy(&xa);
	EXPECT_TRUE(xa_marked(&xa, XA_FREE_MARK)) << "destroyed allocating array is entirely free";
}

TEST_F(XArrayTest, Alloc1SkipsZero)
{
	DEFINE_XARRAY_ALLOC1(xa);
	u32 id;
	EXPECT_EQ(xa_alloc(&xa, &id, ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	EXPECT_EQ(xa_alloc(&xa, &id, ptr(2), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 2u);
	xa_erase(&xa, 1);
	xa_erase(&xa, 2);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(xa_alloc(&xa, &id, ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	xa_destroy(&xa);
}

TEST_F(XArrayTest, CursorPauseNextPrev)
{
	DEFINE_XARRAY(xa);
	XA_STATE(xas, &xa, ~0UL);
	xa_store(&xa, ~0UL, ptr(1), GFP_KERNEL);
	xa_store(&xa, ~0UL - 1, ptr(2), GFP_KERNEL);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&xas), ptr(1));
	xas_pause(&xas);
	EXPECT_EQ(xas.xa_node, XAS_BOUNDS) << "pausing on the last index ends the walk";
	xas_set(&xas, ~0UL - 1);
	EXPECT_EQ(xas_load(&xas), ptr(2));
	EXPECT_EQ(xas_next(&xas), ptr(1));
	EXPECT_EQ(xas_prev(&xas), ptr(2));
	EXPECT_EQ(xas_prev(&xas), nullptr);
	EXPECT_EQ(xas.xa_index, ~0UL - 2);
	rcu_read_unlock();

	unsigned long index = ~0UL;
	EXPECT_EQ(xa_find_after(&xa, &index, ~0UL, XA_PRESENT), nullptr);

	/* Stepping across node boundaries. */
	DEFINE_XARRAY(b);
	for (unsigned long i = 60; i < 140; i++)
		xa_store(&b, i, ptr(i), GFP_KERNEL);
	XA_STATE(c, &b, 60);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&c), ptr(60));
	for (unsigned long i = 61; i < 140; i++)
		ASSERT_EQ(xas_next(&c), ptr(i)) << i;
	for (unsigned long i = 138; i >= 60; i--)
		ASSERT_EQ(xas_prev(&c), ptr(i)) << i;
	rcu_read_unlock();
	xa_destroy(&b);
	xa_destroy(&xa);
}

TEST_F(XArrayTest, OutOfMemoryRetriesWithCallerMask)
{
	DEFINE_XARRAY(xa);
	xa_store(&xa, 0, ptr(0), GFP_KERNEL);
	node_cache_fail_nowait = true;
	EXPECT_EQ(xa_err(xa_store(&xa, 1000, ptr(1), GFP_NOWAIT)), -ENOMEM);
	EXPECT_EQ(xa_load(&xa, 1000), nullptr);
	EXPECT_EQ(xa_load(&xa, 0), ptr(0));
	EXPECT_EQ(xa_store(&xa, 1000, ptr(1), GFP_KERNEL), nullptr) << "sleeping mask allocates outside the lock";
	EXPECT_EQ(xa_load(&xa, 1000), ptr(1));
	EXPECT_EQ(xa_store_range(&xa, 5000, 9000, ptr(2), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 7777), ptr(2));
	DEFINE_XARRAY_ALLOC(a);
	u32 id;
	EXPECT_EQ(xa_alloc(&a, &id, ptr(1), XA_LIMIT(70, 100), GFP_NOWAIT), -ENOMEM);
	EXPECT_EQ(xa_alloc(&a, &id, ptr(1), XA_LIMIT(70, 100), GFP_KERNEL), 0);
	EXPECT_EQ(id, 70u);
	node_cache_fail_nowait = false;
	check_tree(&xa);
	check_tree(&a);
	xa_destroy(&a);
	xa_destroy(&xa);
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), 0);
}

TEST_F(XArrayTest, ExtractAndFindMarked)
{
	DEFINE_XARRAY(xa);
	for (unsigned long i = 0; i < 300; i += 7) {
		xa_store(&xa, i, ptr(i), GFP_KERNEL);
		if (i % 3 == 0)
			xa_set_mark(&xa, i, XA_MARK_1);
	}
	xa_reserve(&xa, 8, GFP_KERNEL);
	void *out[100];
	unsigned n = xa_extract(&xa, out, 10, 100, 100, XA_PRESENT);
	std::vector<void *> expect;
	for (unsigned long i = 14; i <= 100; i += 7)
		expect.push_back(ptr(i));
	ASSERT_EQ(n, expect.size());
	for (unsigned i = 0; i < n; i++)
		EXPECT_EQ(out[i], expect[i]);
	EXPECT_EQ(xa_extract(&xa, out, 0, ~0UL, 2, XA_MARK_1), 2u);
	EXPECT_EQ(out[0], ptr(0));
	EXPECT_EQ(out[1], ptr(21));
	EXPECT_EQ(xa_extract(&xa, out, 0, ~0UL, 0, XA_PRESENT), 0u);
	xa_destroy(&xa);
}

/* Random single-index operations with marks against a map. */
TEST_F(XArrayTest, RandomAgainstModel)
{
	for (unsigned flags : { 0U, (unsigned)XA_FLAGS_ALLOC }) {
		struct xarray xa;
		xa_init_flags(&xa, flags);
		std::map<unsigned long, std::pair<void *, unsigned>> model;
		std::mt19937_64 rng(flags + 7);
		auto pick = [&]() -> unsigned long {
			switch (rng() % 4) {
			case 0: return rng() % 200;
			case 1: return 4096 + rng() % 5000;
			case 2: return (1UL << 36) + rng() % 100;
			default: return ~0UL - rng() % 70;
			}
		};
		for (int step = 0; step < 4000; step++) {
			unsigned long i = pick();
			auto it = model.find(i);
			switch (rng() % 7) {
			case 0:
			case 1: {
				void *e = (rng() & 1) ? xa_mk_value(i & 0xffff) : ptr(i + step);
				void *old = xa_store(&xa, i, e, GFP_KERNEL);
				ASSERT_EQ(old, it == model.end() ? nullptr : it->second.first);
				model[i] = { e, it == model.end() ? 0U : it->second.second };
				break;
			}
			case 2: {
				void *old = xa_erase(&xa, i);
				ASSERT_EQ(old, it == model.end() ? nullptr : it->second.first);
				model.erase(i);
				break;
			}
			case 3: {
				int r = xa_insert(&xa, i, ptr(i), GFP_KERNEL);
				ASSERT_EQ(r, it == model.end() ? 0 : -EBUSY);
				if (!r)
					model[i] = { ptr(i), 0 };
				break;
			}
			case 4: {
				void *expect_old = it == model.end() ? nullptr : it->second.first;
				void *guess = (rng() & 1) ? expect_old : (void *)0x7777000UL;
				void *cur = xa_cmpxchg(&xa, i, guess, ptr(i + 1), GFP_KERNEL);
				ASSERT_EQ(cur, expect_old);
				if (guess == expect_old)
					model[i] = { ptr(i + 1), it == model.end() ? 0U : it->second.second };
				break;
			}
			case 5:
			case 6: {
				xa_mark_t m = flags ? 1 + rng() % 2 : rng() % 3;
				if (it == model.end() && !model.empty())
					it = model.lower_bound(i) == model.end() ? model.begin() : model.lower_bound(i);
				if (it == model.end())
					break;
				if (rng() & 1) {
					xa_set_mark(&xa, it->first, m);
					it->second.second |= 1U << m;
				} else {
					xa_clear_mark(&xa, it->first, m);
					it->second.second &= ~(1U << m);
				}
				break;
			}
			}
			/* A store of a new entry keeps the old marks. */
			if (step % 50 == 0 || step > 3950) {
				check_tree(&xa);
				if (HasFatalFailure())
					return;
				unsigned long index = 0;
				auto mit = model.begin();
				for (void *e = xa_find(&xa, &index, ~0UL, XA_PRESENT); e;
				     e = xa_find_after(&xa, &index, ~0UL, XA_PRESENT), ++mit) {
					ASSERT_NE(mit, model.end());
					ASSERT_EQ(index, mit->first);
					ASSERT_EQ(e, mit->second.first);
				}
				ASSERT_EQ(mit, model.end());
				for (xa_mark_t m = flags ? 1 : 0; m < XA_MAX_MARKS; m++) {
					std::vector<unsigned long> want, got;
					for (auto &[k, v] : model)
						if (v.second & (1U << m))
							want.push_back(k);
					unsigned long idx;
					void *e;
					xa_for_each_marked(&xa, idx, e, m) got.push_back(idx);
					ASSERT_EQ(got, want) << "mark " << m;
					ASSERT_EQ(xa_marked(&xa, m), !want.empty());
				}
			}
			ASSERT_EQ(xa_load(&xa, i), model.count(i) ? model[i].first : nullptr);
		}
		xa_destroy(&xa);
		EXPECT_TRUE(xa_empty(&xa));
	}
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), 0);
}

/* Aligned multi-index blocks against a model of disjoint blocks: storing
 * into part of a larger entry replaces that whole entry. */
TEST_F(XArrayTest, RandomMultiIndex)
{
	DEFINE_XARRAY(xa);
	struct Block {
		unsigned order;
		void *entry;
	};
	std::map<unsigned long, Block> model;
	std::mt19937_64 rng(99);
	const unsigned orders[] = { 0, 0, 1, 3, 6, 7, 8, 12 };
	const unsigned long bases[] = { 0, 1UL << 14, 1UL << 30, 1UL << 50 };
	auto covering = [&](unsigned long i) {
		auto it = model.upper_bound(i);
		if (it == model.begin())
			return model.end();
		--it;
		unsigned long last = it->first + ((1UL << it->second.order) - 1);
		return i <= last ? it : model.end();
	};
	for (int step = 0; step < 1500; step++) {
		unsigned order = orders[rng() % 8];
		unsigned long start = bases[rng() % 4] + ((rng() % 64) << order);
		unsigned long last = start + (1UL << order) - 1;
		if (rng() % 4 == 0) {
			auto it = covering(start);
			void *old = xa_erase(&xa, start);
			ASSERT_EQ(old, it == model.end() ? nullptr : it->second.entry);
			if (it != model.end())
				model.erase(it);
		} else {
			void *e = ptr(step);
			auto it = covering(start);
			if (it != model.end() && it->second.order > order) {
				/* Into part of a larger entry: it all changes. */
				if (order == 0)
					xa_store(&xa, start, e, GFP_KERNEL);
				else
					ASSERT_EQ(xa_store_range(&xa, start, last, e, GFP_KERNEL), nullptr);
				it->second.entry = e;
			} else {
				ASSERT_EQ(xa_store_range(&xa, start, last, e, GFP_KERNEL), nullptr);
				auto lo = model.lower_bound(start);
				while (lo != model.end() && lo->first <= last)
					lo = model.erase(lo);
				model[start] = { order, e };
			}
		}
		if (step % 25 == 0) {
			check_tree(&xa);
			if (HasFatalFailure())
				return;
			for (auto &[s, b] : model) {
				unsigned long l = s + (1UL << b.order) - 1;
				ASSERT_EQ(xa_load(&xa, s), b.entry);
				ASSERT_EQ(xa_load(&xa, l), b.entry);
				ASSERT_EQ(xa_get_order(&xa, s), (int)b.order) << s;
				if (covering(l + 1) == model.end())
					ASSERT_EQ(xa_load(&xa, l + 1), nullptr);
			}
			unsigned long index;
			void *e;
			size_t seen = 0;
			xa_for_each(&xa, index, e) {
				auto it = covering(index);
				ASSERT_NE(it, model.end()) << index;
				ASSERT_EQ(e, it->second.entry);
				seen++;
			}
			ASSERT_EQ(seen, model.size());
		}
	}
	xa_destroy(&xa);
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), 0);
}

/* Random allocation and freeing against a set of busy IDs. */
TEST_F(XArrayTest, RandomAlloc)
{
	DEFINE_XARRAY_ALLOC(xa);
	std::set<u32> busy;
	std::mt19937 rng(5);
	for (int step = 0; step < 6000; step++) {
		u32 lo = rng() % 3000, hi = lo + rng() % 400;
		if (rng() % 3) {
			u32 id;
			int r = xa_alloc(&xa, &id, ptr(step), XA_LIMIT(lo, hi), GFP_KERNEL);
			auto it = busy.lower_bound(lo);
			u32 expect = lo;
			while (it != busy.end() && *it == expect) {
				++it;
				expect++;
			}
			if (expect > hi) {
				ASSERT_EQ(r, -EBUSY);
			} else {
				ASSERT_EQ(r, 0);
				ASSERT_EQ(id, expect);
				busy.insert(id);
			}
		} else if (!busy.empty()) {
			auto it = busy.lower_bound(lo);
			if (it == busy.end())
				it = busy.begin();
			ASSERT_NE(xa_erase(&xa, *it), nullptr);
			busy.erase(it);
		}
		if (step % 200 == 0) {
			check_tree(&xa);
			if (HasFatalFailure())
				return;
		}
	}
	xa_destroy(&xa);
}

TEST_F(XArrayTest, SplitMultiIndexEntry)
{
	DEFINE_XARRAY(xa);
	xa_store_range(&xa, 64, 127, ptr(1), GFP_KERNEL);
	xa_set_mark(&xa, 64, XA_MARK_1);
	XA_STATE_ORDER(xas, &xa, 64, 0);
	xas_split_alloc(&xas, ptr(1), 6, GFP_KERNEL);
	ASSERT_EQ(xas_error(&xas), 0);
	xa_lock(&xa);
	xas_split(&xas, ptr(1), 6);
	xa_unlock(&xa);
	xas_destroy(&xas);
	for (unsigned long i = 64; i < 128; i++) {
		ASSERT_EQ(xa_load(&xa, i), ptr(1));
		ASSERT_EQ(xa_get_order(&xa, i), 0);
		ASSERT_TRUE(xa_get_mark(&xa, i, XA_MARK_1));
	}
	xa_store(&xa, 70, ptr(2), GFP_KERNEL);
	EXPECT_EQ(xa_load(&xa, 71), ptr(1)) << "split entries are independent";
	check_tree(&xa);

	/* Conflict search and range creation. */
	XA_STATE_ORDER(r, &xa, 4096, 6);
	xa_lock(&xa);
	EXPECT_EQ(xas_find_conflict(&r), nullptr);
	xas_create_range(&r);
	EXPECT_EQ(xas_error(&r), 0);
	xa_unlock(&xa);
	xa_store(&xa, 4100, ptr(3), GFP_KERNEL);
	XA_STATE_ORDER(r2, &xa, 4096, 6);
	xa_lock(&xa);
	EXPECT_EQ(xas_find_conflict(&r2), ptr(3));
	xa_unlock(&xa);
	xa_destroy(&xa);
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), 0);
}

/* Readers under RCU race one writer: every entry seen must be the one that
 * belongs at its index, and entries that are never erased stay visible. */
TEST_F(XArrayTest, ConcurrentReaders)
{
	DEFINE_XARRAY(xa);
	const unsigned long span = 1UL << 16;
	for (unsigned long i = 0; i < span; i += 1000)
		xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
	std::atomic<bool> stop{ false };
	std::atomic<long> errors{ 0 }, reads{ 0 };
	auto reader = [&](int seed) {
		std::mt19937_64 rng(seed);
		while (!stop) {
			rcu_read_lock();
			for (int k = 0; k < 200; k++) {
				unsigned long i = rng() % span;
				void *e = xa_load(&xa, i);
				if (e && e != xa_mk_value(i))
					errors++;
				if (i % 1000 == 0 && e != xa_mk_value(i))
					errors++;
				reads++;
			}
			XA_STATE(xas, &xa, rng() % span);
			void *e;
			int n = 0;
			xas_for_each(&xas, e, ~0UL) {
				if (xas_retry(&xas, e))
					continue;
				if (e != xa_mk_value(xas.xa_index))
					errors++;
				if (++n == 100)
					break;
			}
			rcu_read_unlock();
		}
	};
	std::vector<std::thread> readers;
	for (int t = 0; t < 3; t++)
		readers.emplace_back(reader, t);
	std::mt19937_64 rng(1);
	for (int step = 0; step < 60000; step++) {
		unsigned long i = rng() % span;
		if (i % 1000 == 0)
			continue;
		if (rng() & 1)
			xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
		else
			xa_erase(&xa, i);
		if (step % 5000 == 0)
			xa_store_range(&xa, (i | 1000) + 1, (i | 1000) + 1, xa_mk_value((i | 1000) + 1), GFP_KERNEL);
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(errors.load(), 0);
	EXPECT_GT(reads.load(), 0);
	check_tree(&xa);
	xa_destroy(&xa);
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), 0);
}

} // namespace
