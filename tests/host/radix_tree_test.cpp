// stand-ins: host_slab
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <vemar/radix-tree.h>
#include <vemar/slab.h>
#include "host_support.h"
#include "node_cache.h"


namespace {

struct Env : ::testing::Environment {
	void SetUp() override { radix_tree_init(); }
};
const auto *env = ::testing::AddGlobalTestEnvironment(new Env);

void *item(unsigned long i) { return (void *)((i << 4) + 0x10000); }

class RadixTreeTest : public ::testing::Test {
protected:
	void TearDown() override
	{
		node_cache_fail_nowait = false;
		rcu_barrier();
	}
	/* Delete everything left and check the tree came back to empty. */
	void drain(struct radix_tree_root *root)
	{
		struct radix_tree_iter iter;
		void **slot;
		radix_tree_for_each_slot(slot, root, &iter, 0) radix_tree_iter_delete(root, &iter, slot);
		EXPECT_EQ(root->xa_head, nullptr);
		EXPECT_EQ(root->xa_flags >> ROOT_TAG_SHIFT, 0u);
	}
};

TEST_F(RadixTreeTest, IndexZeroLivesInTheHead)
{
	RADIX_TREE(root, GFP_KERNEL);
	EXPECT_EQ(radix_tree_insert(&root, 0, item(0)), 0);
	EXPECT_EQ(root.xa_head, item(0));
	EXPECT_EQ(radix_tree_insert(&root, 0, item(1)), -EEXIST);
	EXPECT_EQ(radix_tree_lookup(&root, 0), item(0));
	EXPECT_EQ(radix_tree_lookup(&root, 1), nullptr);

	/* Index 64 builds a shift-6 top node over two leaves. */
	EXPECT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	ASSERT_TRUE(xa_is_node(root.xa_head));
	radix_tree_node *top = xa_to_node(root.xa_head);
	EXPECT_EQ(top->shift, 6);
	EXPECT_EQ(top->count, 2);
	ASSERT_TRUE(xa_is_node(top->slots[0]));
	ASSERT_TRUE(xa_is_node(top->slots[1]));
	radix_tree_node *l0 = xa_to_node(top->slots[0]), *l1 = xa_to_node(top->slots[1]);
	EXPECT_EQ(l0->shift, 0);
	EXPECT_EQ(l0->slots[0], item(0));
	EXPECT_EQ(l0->parent, top);
	EXPECT_EQ(l1->slots[0], item(64));
	EXPECT_EQ(l1->offset, 1);

	EXPECT_EQ(radix_tree_delete(&root, 64), item(64));
	EXPECT_EQ(root.xa_head, item(0)) << "the tree shrinks back into the head";
	EXPECT_EQ(radix_tree_delete_item(&root, 0, item(5)), nullptr) << "a different item is not deleted";
	EXPECT_EQ(radix_tree_delete(&root, 0), item(0));
	EXPECT_TRUE(radix_tree_empty(&root));
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), 0);
}

TEST_F(RadixTreeTest, TagsPropagateAndClearOnDelete)
{
	RADIX_TREE(root, GFP_KERNEL);
	for (unsigned long i : { 1UL, 70UL, 5000UL, 1UL << 30 })
		ASSERT_EQ(radix_tree_insert(&root, i, item(i)), 0);
	EXPECT_EQ(radix_tree_tag_set(&root, 5000, 1), item(5000));
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_tag_get(&root, 5000, 1), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 70, 1), 0);
	radix_tree_tag_set(&root, 70, 1);
	EXPECT_EQ(radix_tree_tag_clear(&root, 5000, 1), item(5000));
	EXPECT_TRUE(radix_tree_tagged(&root, 1)) << "70 still carries the tag";
	EXPECT_EQ(radix_tree_tag_clear(&root, 4999, 1), nullptr);
	radix_tree_delete(&root, 70);
	EXPECT_FALSE(radix_tree_tagged(&root, 1)) << "deleting clears the item's tags";
	radix_tree_tag_set(&root, 1UL << 30, 2);
	drain(&root);
}

TEST_F(RadixTreeTest, PreloadFeedsAllocationsThatCannotSleep)
{
	RADIX_TREE(root, GFP_ATOMIC);
	node_cache_fail_nowait = true;
	EXPECT_EQ(radix_tree_insert(&root, 1UL << 40, item(1)), -ENOMEM);
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 40), nullptr);

	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(radix_tree_insert(&root, 1UL << 40, item(1)), 0);
	EXPECT_EQ(radix_tree_insert(&root, 12345, item(2)), 0);
	radix_tree_preload_end();
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 40), item(1));
	EXPECT_EQ(radix_tree_lookup(&root, 12345), item(2));
	node_cache_fail_nowait = false;

	/* A preload that cannot sleep is a caller bug: warn, but still try. */
	host_warn_count = 0;
	EXPECT_EQ(radix_tree_preload(GFP_NOWAIT), 0);
	radix_tree_preload_end();
	EXPECT_EQ(radix_tree_preload(GFP_NOWAIT), 0);
	radix_tree_preload_end();
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(radix_tree_maybe_preload(GFP_NOWAIT), 0);
	radix_tree_preload_end();
	drain(&root);
}

TEST_F(RadixTreeTest, GangLookupsAndContiguousIteration)
{
	RADIX_TREE(root, GFP_KERNEL);
	void *results[8];
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 8), 0u);
	for (unsigned long i = 10; i < 20; i++)
		radix_tree_insert(&root, i, item(i));
	for (unsigned long i = 21; i < 25; i++)
		radix_tree_insert(&root, i, item(i));
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0u);
	ASSERT_EQ(radix_tree_gang_lookup(&root, results, 18, 4), 4u);
	EXPECT_EQ(results[0], item(18));
	EXPECT_EQ(results[1], item(19));
	EXPECT_EQ(results[2], item(21));
	radix_tree_tag_set(&root, 12, 0);
	radix_tree_tag_set(&root, 22, 0);
	ASSERT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 8, 0), 2u);
	EXPECT_EQ(results[1], item(22));
	void **slots[8];
	ASSERT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 13, 8, 0), 1u);
	EXPECT_EQ(*slots[0], item(22));

	struct radix_tree_iter iter;
	void **slot;
	std::vector<unsigned long> seen;
	radix_tree_for_each_contig(slot, &root, &iter, 15) seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{ 15, 16, 17, 18, 19 })) << "stops at the hole at 20";
	seen.clear();
	radix_tree_for_each_contig(slot, &root, &iter, 20) seen.push_back(iter.index);
	EXPECT_TRUE(seen.empty());
	drain(&root);
}

TEST_F(RadixTreeTest, ReplaceAndResume)
{
	RADIX_TREE(root, GFP_KERNEL);
	for (unsigned long i = 0; i < 200; i += 3)
		radix_tree_insert(&root, i, item(i));
	void **slot = radix_tree_lookup_slot(&root, 99);
	ASSERT_NE(slot, nullptr);
	radix_tree_replace_slot(&root, slot, item(1000));
	EXPECT_EQ(radix_tree_lookup(&root, 99), item(1000));
	EXPECT_EQ(radix_tree_lookup_slot(&root, 100), nullptr);

	struct radix_tree_iter iter;
	std::vector<unsigned long> seen;
	radix_tree_for_each_slot(slot, &root, &iter, 50) {
		seen.push_back(iter.index);
		if (iter.index == 60)
			slot = radix_tree_iter_resume(slot, &iter);
	}
	ASSERT_FALSE(seen.empty());
	EXPECT_EQ(seen.front(), 51u);
	EXPECT_EQ(seen.size(), (198 - 51) / 3 + 1u) << "resume neither repeats nor skips";
	drain(&root);
}

/* Random insert, delete and tag operations against a map, with the whole
 * contents checked through lookups, gang lookups and tagged iteration. */
TEST_F(RadixTreeTest, RandomAgainstModel)
{
	RADIX_TREE(root, GFP_KERNEL);
	rcu_barrier();
	const long pooled = node_cache_live.load(); /* the preload pool keeps its nodes */
	std::map<unsigned long, std::pair<void *, unsigned>> model;
	std::mt19937_64 rng(3);
	auto pick = [&]() -> unsigned long {
		switch (rng() % 3) {
		case 0: return rng() % 300;
		case 1: return (1UL << 20) + rng() % 3000;
		default: return ~0UL - rng() % 100;
		}
	};
	for (int step = 0; step < 5000; step++) {
		unsigned long i = pick();
		auto it = model.find(i);
		switch (rng() % 5) {
		case 0:
		case 1: {
			void *e = (rng() & 1) ? xa_mk_value(i & 0xfff) : item(i);
			int r = radix_tree_insert(&root, i, e);
			ASSERT_EQ(r, it == model.end() ? 0 : -EEXIST);
			if (!r)
				model[i] = { e, 0 };
			break;
		}
		case 2:
			ASSERT_EQ(radix_tree_delete(&root, i), it == model.end() ? nullptr : it->second.first);
			model.erase(i);
			break;
		default: {
			if (model.empty())
				break;
			auto t = model.lower_bound(i);
			if (t == model.end())
				t = model.begin();
			unsigned tag = rng() % 3;
			if (rng() & 1) {
				radix_tree_tag_set(&root, t->first, tag);
				t->second.second |= 1U << tag;
			} else {
				radix_tree_tag_clear(&root, t->first, tag);
				t->second.second &= ~(1U << tag);
			}
			break;
		}
		}
		if (step % 100 == 0 || step > 4990) {
			std::vector<void *> all(model.size() + 1);
			unsigned n = radix_tree_gang_lookup(&root, all.data(), 0, (unsigned)all.size());
			ASSERT_EQ(n, model.size());
			unsigned k = 0;
			for (auto &[idx, v] : model) {
				ASSERT_EQ(all[k++], v.first);
				ASSERT_EQ(radix_tree_lookup(&root, idx), v.first);
				for (unsigned tag = 0; tag < 3; tag++)
					ASSERT_EQ(radix_tree_tag_get(&root, idx, tag), (v.second >> tag) & 1) << idx;
			}
			for (unsigned tag = 0; tag < 3; tag++) {
				std::vector<unsigned long> want, got;
				for (auto &[idx, v] : model)
					if (v.second & (1U << tag))
						want.push_back(idx);
				struct radix_tree_iter iter;
				void **slot;
				radix_tree_for_each_tagged(slot, &root, &iter, 0, tag) got.push_back(iter.index);
				ASSERT_EQ(got, want) << "tag " << tag;
				ASSERT_EQ(radix_tree_tagged(&root, tag) != 0, !want.empty());
			}
		}
	}
	drain(&root);
	rcu_barrier();
	EXPECT_EQ(node_cache_live.load(), pooled);
}

} // namespace
