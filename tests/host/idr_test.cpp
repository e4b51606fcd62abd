// stand-ins: host_printk host_slab
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <vemar/idr.h>
#include <vemar/slab.h>
#include "host_support.h"
#include "node_cache.h"

/* kmalloc that can be told to refuse along with the node cache. */
namespace {
struct header {
	size_t size;
	size_t pad;
};
} // namespace
extern "C" {
void *__kmalloc(size_t size, gfp_t flags)
{
	if (node_cache_fail_all)
		return nullptr;
	header *h = (header *)malloc(sizeof(header) + (size ? size : 1));
	h->size = size;
	if (flags & __GFP_ZERO)
		memset(h + 1, 0, size);
	return h + 1;
}
void kfree(const void *ptr)
{
	if (ptr)
		free((header *)ptr - 1);
}
}

namespace {

struct Env : ::testing::Environment {
	void SetUp() override { radix_tree_init(); }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

void *obj(unsigned long i) { return (void *)((i << 4) + 0x10000); }

class IdrTest : public ::testing::Test {
protected:
	void TearDown() override
	{
		node_cache_fail_nowait = node_cache_fail_all = false;
		rcu_barrier();
	}
};

TEST_F(IdrTest, OutOfMemory)
{
	DEFINE_IDR(idr);
	node_cache_fail_nowait = true;
	EXPECT_EQ(idr_alloc(&idr, obj(1), 0, 0, GFP_NOWAIT), -ENOMEM);
	EXPECT_TRUE(idr_is_empty(&idr));
	/* The preload pool carries an allocation under a spinlock through. */
	idr_preload(GFP_KERNEL);
	EXPECT_EQ(idr_alloc(&idr, obj(1), 1000, 0, GFP_NOWAIT), 1000);
	idr_preload_end();
	EXPECT_EQ(idr_find(&idr, 1000), obj(1));
	node_cache_fail_nowait = false;
	idr_destroy(&idr);

	DEFINE_IDA(ida);
	node_cache_fail_all = true;
	EXPECT_EQ(ida_alloc_range(&ida, 100, 200, GFP_KERNEL), -ENOMEM) << "no bitmap";
	EXPECT_EQ(ida_alloc_range(&ida, 4096, 5000, GFP_KERNEL), -ENOMEM) << "no node for a value entry";
	node_cache_fail_all = false;
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(ida_alloc_range(&ida, 100, 200, GFP_KERNEL), 100);
	node_cache_fail_nowait = true;
	EXPECT_EQ(ida_alloc_range(&ida, 70000, 80000, GFP_KERNEL), 70000) << "retried with the sleeping mask";
	node_cache_fail_nowait = false;
	ida_destroy(&ida);
}

TEST_F(IdrTest, AllocRangesAndErrors)
{
	DEFINE_IDR(idr);
	EXPECT_EQ(idr_alloc(&idr, obj(1), 1, 0, GFP_KERNEL), 1) << "end 0 means up to 2^31-1";
	EXPECT_EQ(idr_alloc(&idr, obj(2), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc(&idr, obj(3), 0, 0, GFP_KERNEL), 2);
	EXPECT_EQ(idr_alloc(&idr, obj(4), 10, 11, GFP_KERNEL), 10);
	EXPECT_EQ(idr_alloc(&idr, obj(4), 10, 11, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_alloc(&idr, obj(5), INT_MAX, 0, GFP_KERNEL), INT_MAX);
	EXPECT_EQ(idr_alloc(&idr, obj(5), INT_MAX, 0, GFP_KERNEL), -ENOSPC);
	host_warn_count = 0;
	EXPECT_EQ(idr_alloc(&idr, obj(6), -1, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(idr_find(&idr, 10), obj(4));
	EXPECT_EQ(idr_find(&idr, INT_MAX), obj(5));
	EXPECT_EQ(idr_find(&idr, 3), nullptr);

	u32 id = 100;
	EXPECT_EQ(idr_alloc_u32(&idr, obj(7), &id, 5000, GFP_KERNEL), 0);
	EXPECT_EQ(id, 100u);
	id = 4000;
	EXPECT_EQ(idr_alloc_u32(&idr, obj(7), &id, 3999, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(id, 4000u) << "no change on failure";
	idr_destroy(&idr);
}

TEST_F(IdrTest, CyclicWrapsToStart)
{
	DEFINE_IDR(idr);
	for (int i = 0; i < 6; i++)
		ASSERT_EQ(idr_alloc_cyclic(&idr, obj(i), 0, 10, GFP_KERNEL), i);
	idr_remove(&idr, 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr, obj(6), 0, 10, GFP_KERNEL), 6) << "after 5 comes 6, not the freed 2";
	for (int i = 7; i < 10; i++)
		ASSERT_EQ(idr_alloc_cyclic(&idr, obj(i), 0, 10, GFP_KERNEL), i);
	EXPECT_EQ(idr_alloc_cyclic(&idr, obj(11), 0, 10, GFP_KERNEL), 2) << "[next, max] full: wrap to start";
	EXPECT_EQ(idr_alloc_cyclic(&idr, obj(12), 0, 10, GFP_KERNEL), -ENOSPC);
	idr_destroy(&idr);
}

TEST_F(IdrTest, ReplaceRemoveAndNullReservations)
{
	DEFINE_IDR(idr);
	EXPECT_EQ(idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc(&idr, obj(1), 0, 0, GFP_KERNEL), 1) << "a null pointer still takes its ID";
	EXPECT_EQ(idr_replace(&idr, obj(9), 0), nullptr);
	EXPECT_EQ(idr_find(&idr, 0), obj(9));
	EXPECT_EQ(idr_remove(&idr, 1), obj(1));
	EXPECT_EQ(idr_replace(&idr, obj(3), 1), ERR_PTR(-ENOENT));
	EXPECT_EQ(idr_replace(&idr, obj(3), 1000), ERR_PTR(-ENOENT));
	EXPECT_EQ(idr_remove(&idr, 1), nullptr);
	EXPECT_EQ(idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_remove(&idr, 1), nullptr) << "removing a null reservation frees the ID";
	EXPECT_EQ(idr_alloc(&idr, obj(4), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_remove(&idr, 0), obj(9));
	EXPECT_EQ(idr_remove(&idr, 1), obj(4));
	EXPECT_TRUE(idr_is_empty(&idr));
}

TEST_F(IdrTest, DestroyAndBase)
{
	DEFINE_IDR(idr);
	for (int i = 0; i < 300; i++)
		idr_alloc(&idr, obj(i), 0, 0, GFP_KERNEL);
	idr_destroy(&idr);
	EXPECT_TRUE(idr_is_empty(&idr));
	EXPECT_EQ(idr_alloc(&idr, obj(1), 0, 0, GFP_KERNEL), 0) << "after destroy the lowest ID again";
	idr_destroy(&idr);

	struct idr based;
	idr_init_base(&based, 1);
	EXPECT_EQ(idr_alloc(&based, obj(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc(&based, obj(2), 0, 0, GFP_KERNEL), 2);
	EXPECT_EQ(idr_find(&based, 1), obj(1));
	EXPECT_EQ(idr_find(&based, 0), nullptr);
	int id = 0;
	EXPECT_EQ(idr_get_next(&based, &id), obj(1));
	EXPECT_EQ(id, 1);
	idr_destroy(&based);
}

int collect(int id, void *p, void *data)
{
	auto *v = (std::vector<std::pair<int, void *>> *)data;
	v->push_back({ id, p });
	return id == 7777 ? 42 : 0;
}

/* Random allocation (lowest free ID at or above the start), removal and
 * replacement against a map of allocated IDs. */
TEST_F(IdrTest, RandomAgainstModel)
{
	DEFINE_IDR(idr);
	std::map<int, void *> model;
	std::mt19937 rng(11);
	for (int step = 0; step < 8000; step++) {
		int start = (rng() % 4 == 0) ? (int)(rng() % 100000) : (int)(rng() % 2000);
		int end = (rng() % 3 == 0) ? 0 : start + 1 + (int)(rng() % 300);
		switch (rng() % 5) {
		case 0:
		case 1: {
			void *p = (rng() % 10 == 0) ? nullptr : obj(step);
			int r = idr_alloc(&idr, p, start, end, GFP_KERNEL);
			int expect = start;
			for (auto it = model.lower_bound(start); it != model.end() && it->first == expect; ++it)
				expect++;
			if (end > 0 && expect >= end) {
				ASSERT_EQ(r, -ENOSPC);
			} else {
				ASSERT_EQ(r, expect);
				model[r] = p;
			}
			break;
		}
		case 2:
		case 3: {
			auto it = model.lower_bound(start);
			if (it == model.end())
				break;
			ASSERT_EQ(idr_remove(&idr, it->first), it->second);
			model.erase(it);
			break;
		}
		default: {
			auto it = model.lower_bound(start);
			void *old = idr_replace(&idr, obj(step + 1), start);
			if (it != model.end() && it->first == start) {
				ASSERT_EQ(old, it->second);
				it->second = obj(step + 1);
			} else {
				ASSERT_EQ(old, ERR_PTR(-ENOENT));
			}
			break;
		}
		}
		if (step % 400 == 0) {
			std::vector<std::pair<int, void *>> seen, want;
			for (auto &[k, v] : model)
				if (v)
					want.push_back({ k, v });
			ASSERT_EQ(idr_for_each(&idr, collect, &seen), 0);
			ASSERT_EQ(seen, want);
			for (auto &[k, v] : model)
				ASSERT_EQ(idr_find(&idr, k), v);
			seen.clear();
			int id;
			void *p;
			idr_for_each_entry(&idr, p, id) seen.push_back({ id, p });
			ASSERT_EQ(seen, want);
		}
	}
	ASSERT_EQ(idr_alloc(&idr, obj(1), 7777, 7778, GFP_KERNEL) == 7777, !model.count(7777));
	std::vector<std::pair<int, void *>> seen;
	EXPECT_EQ(idr_for_each(&idr, collect, &seen), 42) << "a non-zero result stops the walk";
	idr_destroy(&idr);
}

TEST_F(IdrTest, IdaValueEntriesAndBitmaps)
{
	DEFINE_IDA(ida);
	EXPECT_EQ(ida.xa.xa_flags, 0x2000005u);
	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0U, GFP_KERNEL), 0);
	EXPECT_EQ(ida.xa.xa_head, (void *)3UL) << "bit 0 as a value entry";
	for (int i = 1; i < 63; i++)
		ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), i);
	ASSERT_TRUE(xa_is_value(ida.xa.xa_head));
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 63);
	ASSERT_FALSE(xa_is_value(ida.xa.xa_head)) << "ID 63 needs a real bitmap";
	auto *bm = (struct ida_bitmap *)ida.xa.xa_head;
	EXPECT_EQ(bm->bitmap[0], ~0UL);

	for (int i = 0; i < 64; i++)
		ida_free(&ida, i);
	EXPECT_TRUE(ida_is_empty(&ida)) << "freeing the last ID removes the chunk";
	host_warn_count = 0;
	host_log.clear();
	ida_free(&ida, 5);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(host_log.find("ida_free called for id=5 which is not allocated."), std::string::npos);
	ida_free(&ida, 0x80000000U);
	EXPECT_EQ(host_warn_count, 1) << "IDs above 2^31-1 are ignored";

	EXPECT_EQ(ida_alloc_range(&ida, 0x80000000U, ~0U, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, INT_MAX, ~0U, GFP_KERNEL), INT_MAX) << "max is clamped to 2^31-1";
	EXPECT_EQ(ida_alloc_range(&ida, INT_MAX, ~0U, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, 5000, 5001, GFP_KERNEL), 5000);
	EXPECT_EQ(ida_alloc_range(&ida, 5000, 5001, GFP_KERNEL), 5001);
	EXPECT_EQ(ida_alloc_range(&ida, 5000, 5001, GFP_KERNEL), -ENOSPC);
	ida_destroy(&ida);
	EXPECT_TRUE(ida_is_empty(&ida));
}

/* Random allocations in ranges and frees against a set. */
TEST_F(IdrTest, IdaRandomAgainstModel)
{
	DEFINE_IDA(ida);
	std::set<unsigned> model;
	std::mt19937 rng(17);
	for (int step = 0; step < 20000; step++) {
		unsigned min = (rng() % 8 == 0) ? rng() % 200000 : rng() % 4000;
		unsigned max = min + rng() % 1500;
		if (rng() % 3) {
			int r = ida_alloc_range(&ida, min, max, GFP_KERNEL);
			unsigned expect = min;
			for (auto it = model.lower_bound(min); it != model.end() && *it == expect; ++it)
				expect++;
			if (expect > max) {
				ASSERT_EQ(r, -ENOSPC);
			} else {
				ASSERT_EQ(r, (int)expect);
				model.insert(expect);
			}
		} else if (!model.empty()) {
			auto it = model.lower_bound(min);
			if (it == model.end())
				it = model.begin();
			ida_free(&ida, *it);
			model.erase(it);
		}
	}
	host_warn_count = 0;
	for (unsigned id : model)
		ida_free(&ida, id);
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_TRUE(ida_is_empty(&ida));
	ida_destroy(&ida);
}

} // namespace
