// B+tree: random inserts, updates and removals against std::map for each
// key width, with the node layout checked (descending packed keys, equal
// leaf depth, lower-bound inner keys), descending iteration, merge,
// visitors, allocation failure and freeing of every node.
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <array>
#include <map>
#include <random>
#include <set>
#include <vector>
#include <vemar/btree.h>
#include <vemar/errno.h>
#include <vemar/slab.h>

namespace {

using key_t2 = std::array<unsigned long, 2>;

/* A pool that counts live nodes and can be told to fail. */
struct counting_pool {
	long live = 0;
	long fail_after = -1; /* allocations left before failing; -1: never */
	std::set<void *> nodes;
};

void *pool_alloc(gfp_t, void *data)
{
	auto *p = (counting_pool *)data;
	if (p->fail_after == 0)
		return nullptr;
	if (p->fail_after > 0)
		p->fail_after--;
	void *n = aligned_alloc(64, BTREE_NODE_SIZE);
	p->live++;
	p->nodes.insert(n);
	return n;
}

void pool_free(void *e, void *data)
{
	auto *p = (counting_pool *)data;
	EXPECT_TRUE(p->nodes.erase(e)) << "freeing a node that is not live";
	p->live--;
	free(e);
}

struct tree_fixture {
	counting_pool cp;
	mempool_t *pool;
	struct btree_head head;
	struct btree_geo *geo;
	explicit tree_fixture(struct btree_geo *g) : geo(g)
	{
		pool = mempool_create(0, pool_alloc, pool_free, &cp);
		btree_init_mempool(&head, pool);
	}
	~tree_fixture()
	{
		btree_destroy(&head);
		EXPECT_EQ(cp.live, 0);
	}
	key_t2 k(const unsigned long *key) const
	{
		return { key[0], geo->keylen > 1 ? key[1] : 0 };
	}
};

int cmpk(struct btree_geo *geo, const unsigned long *a, const unsigned long *b)
{
	for (int i = 0; i < geo->keylen; i++) {
		if (a[i] != b[i])
			return a[i] < b[i] ? -1 : 1;
	}
	return 0;
}

/* Walks the node layout: returns the number of leaf entries, checks keys
 * descend and are packed, leaves sit at one depth, and every key of a
 * subtree is >= the key its parent stores for it. */
size_t check_node(struct btree_geo *geo, unsigned long *node, int height, const unsigned long *lower,
		  std::set<void *> *seen)
{
	EXPECT_TRUE(seen->insert(node).second) << "node reachable twice";
	size_t entries = 0;
	int fill = 0;
	while (fill < geo->no_pairs && node[geo->no_longs + fill])
		fill++;
	for (int i = fill; i < geo->no_pairs; i++) {
		EXPECT_EQ(node[geo->no_longs + i], 0u) << "hole in node";
		for (int j = 0; j < geo->keylen; j++)
			EXPECT_EQ(node[i * geo->keylen + j], 0u) << "stale key in empty pair";
	}
	for (int i = 0; i < fill; i++) {
		const unsigned long *key = &node[i * geo->keylen];
		if (i)
			EXPECT_LT(cmpk(geo, key, &node[(i - 1) * geo->keylen]), 0) << "keys not descending";
		if (lower)
			EXPECT_GE(cmpk(geo, key, lower), 0) << "key below its subtree bound";
		if (height > 1)
			entries += check_node(geo, (unsigned long *)node[geo->no_longs + i], height - 1, key, seen);
		else
			entries++;
	}
	EXPECT_GT(fill, 0) << "empty node in a tree";
	return entries;
}

void check_tree(tree_fixture &f, const std::map<key_t2, void *> &model)
{
	if (model.empty()) {
		EXPECT_EQ(f.head.node, nullptr);
		EXPECT_EQ(f.head.height, 0);
		return;
	}
	std::set<void *> seen;
	ASSERT_NE(f.head.node, nullptr);
	EXPECT_EQ(check_node(f.geo, f.head.node, f.head.height, nullptr, &seen), model.size());
	EXPECT_EQ((long)seen.size(), f.cp.live) << "nodes leaked or freed while linked";
}

void to_key(struct btree_geo *geo, key_t2 k, unsigned long *out)
{
	out[0] = k[0];
	if (geo->keylen > 1)
		out[1] = k[1];
}

void run_random(struct btree_geo *geo, unsigned seed, unsigned long range)
{
	std::mt19937_64 rng(seed);
	tree_fixture f(geo);
	std::map<key_t2, void *> model;
	auto rand_key = [&]() -> key_t2 {
		unsigned long a = rng() % range;
		if (rng() % 50 == 0)
			a = rng() % 2 ? 0 : ~0UL;
		if (geo == &btree_geo32)
			a &= 0xffffffffUL;
		return { geo->keylen > 1 ? rng() % 3 : a, geo->keylen > 1 ? a : 0 };
	};
	uintptr_t next_val = 8;
	for (int step = 0; step < 4000; step++) {
		key_t2 k = rand_key();
		unsigned long key[2];
		to_key(geo, k, key);
		auto it = model.find(k);
		int op = (int)(rng() % 10);
		if (op < 5) {
			if (it == model.end()) {
				void *v = (void *)(next_val += 8);
				ASSERT_EQ(btree_insert(&f.head, geo, key, v, GFP_KERNEL), 0);
				model[k] = v;
			} else {
				void *v = (void *)(next_val += 8);
				ASSERT_EQ(btree_update(&f.head, geo, key, v), 0);
				it->second = v;
			}
		} else if (op < 8) {
			void *got = btree_remove(&f.head, geo, key);
			ASSERT_EQ(got, it == model.end() ? nullptr : it->second);
			if (it != model.end())
				model.erase(it);
		} else if (op == 8) {
			ASSERT_EQ(btree_lookup(&f.head, geo, key), it == model.end() ? nullptr : it->second);
			if (it == model.end())
				ASSERT_EQ(btree_update(&f.head, geo, key, (void *)8), -ENOENT);
		} else {
			/* The predecessor of a random key. */
			unsigned long pk[2];
			to_key(geo, k, pk);
			void *got = btree_get_prev(&f.head, geo, pk);
			auto lb = model.lower_bound(k);
			if (lb == model.begin()) {
				ASSERT_EQ(got, nullptr) << "step " << step;
			} else {
				--lb;
				ASSERT_EQ(got, lb->second) << "step " << step;
				ASSERT_EQ(f.k(pk), lb->first);
			}
		}
		if (step % 16 == 0)
			check_tree(f, model);
		if (::testing::Test::HasFailure())
			return;
	}
	check_tree(f, model);

	/* Descending iteration visits the model backwards. */
	std::vector<key_t2> desc;
	unsigned long key[2];
	for (void *v = btree_last(&f.head, geo, key); v; v = btree_get_prev(&f.head, geo, key)) {
		desc.push_back(f.k(key));
		EXPECT_EQ(model[f.k(key)], v);
	}
	std::vector<key_t2> want;
	for (auto it = model.rbegin(); it != model.rend(); ++it)
		want.push_back(it->first);
	EXPECT_EQ(desc, want);

	/* Removing everything leaves no node behind. */
	for (auto &kv : model) {
		to_key(geo, kv.first, key);
		ASSERT_EQ(btree_remove(&f.head, geo, key), kv.second);
	}
	model.clear();
	check_tree(f, model);
	EXPECT_EQ(f.cp.live, 0);
}

TEST(btree, Random64)
{
	run_random(&btree_geo64, 1, 300);
	run_random(&btree_geo64, 2, 1UL << 40);
}

TEST(btree, Random32)
{
	run_random(&btree_geo32, 3, 200);
}

TEST(btree, Random128)
{
	run_random(&btree_geo128, 4, 150);
}

TEST(btree, Geometries)
{
	const struct {
		struct btree_geo *geo;
		int keylen, pairs, offset;
	} rows[] = { { &btree_geo32, 1, 8, 8 }, { &btree_geo64, 1, 8, 8 }, { &btree_geo128, 2, 5, 10 } };
	for (auto &r : rows) {
		EXPECT_EQ(r.geo->keylen, r.keylen);
		EXPECT_EQ(r.geo->no_pairs, r.pairs);
		EXPECT_EQ(r.geo->no_longs, r.offset);
		EXPECT_LE((r.geo->no_longs + r.geo->no_pairs) * (int)sizeof(long), BTREE_NODE_SIZE);
	}
}

int fill_of(struct btree_geo *geo, unsigned long *node)
{
	int n = 0;
	while (n < geo->no_pairs && node[geo->no_longs + n])
		n++;
	return n;
}

TEST(btree, NinthKeySplitsFirstLeaf)
{
	tree_fixture f(&btree_geo64);
	for (u64 k = 1; k <= 9; k++)
		ASSERT_EQ(btree_insert64(&f.head, k, (void *)(k * 16), GFP_KERNEL), 0);
	EXPECT_EQ(f.head.height, 2);
	ASSERT_EQ(fill_of(&btree_geo64, f.head.node), 2);
	auto *upper = (unsigned long *)f.head.node[btree_geo64.no_longs + 0];
	auto *lower = (unsigned long *)f.head.node[btree_geo64.no_longs + 1];
	EXPECT_EQ(fill_of(&btree_geo64, upper), 5);
	EXPECT_EQ(fill_of(&btree_geo64, lower), 4);
	/* Inner keys: the smallest key of each child. */
	EXPECT_EQ(f.head.node[0], 5u);
	EXPECT_EQ(f.head.node[1], 1u);
	EXPECT_EQ(f.cp.live, 3);
	for (u64 k = 1; k <= 9; k++)
		EXPECT_EQ(btree_remove64(&f.head, k), (void *)(k * 16));
	EXPECT_EQ(f.head.node, nullptr);
	EXPECT_EQ(f.head.height, 0);
	EXPECT_EQ(f.cp.live, 0);
}

TEST(btree, EmptyTreeAndPredecessorEdges)
{
	tree_fixture f(&btree_geo64);
	u64 key = 7;
	EXPECT_EQ(btree_last64(&f.head, &key), nullptr);
	EXPECT_EQ(btree_get_prev64(&f.head, &key), nullptr);
	EXPECT_EQ(btree_lookup64(&f.head, 7), nullptr);
	EXPECT_EQ(btree_remove64(&f.head, 7), nullptr);
	EXPECT_EQ(btree_update64(&f.head, 7, (void *)8), -ENOENT);

	ASSERT_EQ(btree_insert64(&f.head, 0, (void *)8, GFP_KERNEL), 0);
	key = 0;
	EXPECT_EQ(btree_get_prev64(&f.head, &key), nullptr);
	/* Key 0 removed again: the inner bound of the lowest leaf stays 0,
	 * and the predecessor of the smallest key is still none. */
	for (u64 k = 10; k < 40; k++)
		ASSERT_EQ(btree_insert64(&f.head, k, (void *)(k * 16), GFP_KERNEL), 0);
	EXPECT_EQ(btree_remove64(&f.head, 0), (void *)8);
	key = 10;
	EXPECT_EQ(btree_get_prev64(&f.head, &key), nullptr);
	key = 25;
	EXPECT_EQ(btree_get_prev64(&f.head, &key), (void *)(24 * 16));
	EXPECT_EQ(key, 24u);
	EXPECT_EQ(btree_last64(&f.head, &key), (void *)(39 * 16));
	EXPECT_EQ(key, 39u);
	for (u64 k = 10; k < 40; k++)
		btree_remove64(&f.head, k);
}

TEST(btree, AllocationFailureLeavesTreeUsable)
{
	tree_fixture f(&btree_geo64);
	std::map<key_t2, void *> model;
	int failures = 0;
	for (u64 k = 0; k < 500; k++) {
		/* Fail the first, or only the second, allocation of a split:
		 * the latter after the tree has already grown a level. */
		f.cp.fail_after = (k % 7 == 3) ? 0 : (k % 11 == 5) ? 1 : (k % 13 == 2) ? 2 : -1;
		int err = btree_insert64(&f.head, k * 3, (void *)((k + 1) * 8), GFP_KERNEL);
		if (err) {
			EXPECT_EQ(err, -ENOMEM);
			failures++;
			EXPECT_EQ(btree_lookup64(&f.head, k * 3), nullptr);
		} else {
			model[{ k * 3, 0 }] = (void *)((k + 1) * 8);
		}
	}
	f.cp.fail_after = -1;
	EXPECT_GT(failures, 0);
	check_tree(f, model);
	for (auto &kv : model)
		EXPECT_EQ(btree_lookup64(&f.head, kv.first[0]), kv.second);
	for (auto &kv : model)
		btree_remove64(&f.head, kv.first[0]);
}

void collect(void *elem, unsigned long opaque, u64 key, size_t index)
{
	auto *out = (std::vector<std::pair<u64, void *>> *)opaque;
	EXPECT_EQ(index, out->size());
	out->push_back({ key, elem });
}

void collect128(void *elem, unsigned long opaque, u64 k1, u64 k2, size_t index)
{
	auto *out = (std::vector<std::pair<u64, u64>> *)opaque;
	out->push_back({ k1, k2 });
}

TEST(btree, MergeAndVisitors)
{
	tree_fixture a(&btree_geo64), b(&btree_geo64);
	/* Merging into an empty target takes the victim's tree whole. */
	for (u64 k = 0; k < 50; k++)
		ASSERT_EQ(btree_insert64(&b.head, k * 2, (void *)((k + 1) * 8), GFP_KERNEL), 0);
	unsigned long *root = b.head.node;
	ASSERT_EQ(btree_merge(&a.head, &b.head, &btree_geo64, GFP_KERNEL), 0);
	EXPECT_EQ(a.head.node, root);
	EXPECT_EQ(b.head.node, nullptr);
	EXPECT_EQ(b.head.height, 0);
	/* The nodes came from b's pool: give them back to it before a's
	 * fixture checks its own count. */
	std::swap(a.cp.live, b.cp.live);
	std::swap(a.cp.nodes, b.cp.nodes);

	/* Otherwise every entry moves over. */
	for (u64 k = 0; k < 50; k++)
		ASSERT_EQ(btree_insert64(&b.head, k * 2 + 1, (void *)((k + 100) * 8), GFP_KERNEL), 0);
	ASSERT_EQ(btree_merge(&a.head, &b.head, &btree_geo64, GFP_KERNEL), 0);
	EXPECT_EQ(b.head.node, nullptr);

	std::vector<std::pair<u64, void *>> seen;
	EXPECT_EQ(btree_visitor(&a.head, &btree_geo64, (unsigned long)&seen, visitor64, (void *)collect), 100u);
	ASSERT_EQ(seen.size(), 100u);
	for (size_t i = 0; i < 100; i++)
		EXPECT_EQ(seen[i].first, 99 - i) << "largest keys first";
	EXPECT_EQ(btree_visitor(&a.head, &btree_geo64, 0, visitor64, nullptr), 100u);

	seen.clear();
	EXPECT_EQ(btree_grim_visitor(&a.head, &btree_geo64, (unsigned long)&seen, visitor64, (void *)collect), 100u);
	EXPECT_EQ(a.head.node, nullptr);
	EXPECT_EQ(a.head.height, 0);
	EXPECT_EQ(a.cp.live, 0);
}

TEST(btree, TypedWrappers128)
{
	tree_fixture f(&btree_geo128);
	for (u64 i = 0; i < 40; i++)
		ASSERT_EQ(btree_insert128(&f.head, i % 4, i, (void *)((i + 1) * 8), GFP_KERNEL), 0);
	EXPECT_EQ(btree_lookup128(&f.head, 3, 39), (void *)(40 * 8));
	EXPECT_EQ(btree_lookup128(&f.head, 2, 39), nullptr);
	EXPECT_EQ(btree_update128(&f.head, 1, 1, (void *)8), 0);
	u64 k1, k2;
	EXPECT_EQ(btree_last128(&f.head, &k1, &k2), (void *)(40 * 8));
	EXPECT_EQ(k1, 3u);
	EXPECT_EQ(k2, 39u);
	/* The predecessor crosses from (3, 3) to (2, 38). */
	k1 = 3;
	k2 = 3;
	EXPECT_NE(btree_get_prev128(&f.head, &k1, &k2), nullptr);
	EXPECT_EQ(k1, 2u);
	EXPECT_EQ(k2, 38u);
	std::vector<std::pair<u64, u64>> keys;
	EXPECT_EQ(btree_grim_visitor(&f.head, &btree_geo128, (unsigned long)&keys, visitor128, (void *)collect128), 40u);
	EXPECT_EQ(keys.front(), (std::pair<u64, u64>{ 3, 39 }));
	EXPECT_EQ(keys.back(), (std::pair<u64, u64>{ 0, 0 }));
}

TEST(btree, PrivatePoolFromNodeCache)
{
	struct btree_head head;
	ASSERT_EQ(btree_init(&head), 0);
	for (u32 k = 0; k < 1000; k++)
		ASSERT_EQ(btree_insert32(&head, k * 7, (void *)((k + 1) * 8UL), GFP_KERNEL), 0);
	for (u32 k = 0; k < 1000; k++)
		ASSERT_EQ(btree_lookup32(&head, k * 7), (void *)((k + 1) * 8UL));
	u32 key;
	EXPECT_EQ(btree_last32(&head, &key), (void *)(1000 * 8UL));
	EXPECT_EQ(key, 999u * 7);
	for (u32 k = 0; k < 1000; k++)
		ASSERT_EQ(btree_remove32(&head, k * 7), (void *)((k + 1) * 8UL));
	EXPECT_EQ(head.node, nullptr);
	btree_destroy(&head);
}

TEST(btreeDeathTest, DuplicateKeyIsFatal)
{
	struct btree_head head;
	ASSERT_EQ(btree_init(&head), 0);
	ASSERT_EQ(btree_insert64(&head, 5, (void *)8, GFP_KERNEL), 0);
	EXPECT_DEATH((void)btree_insert64(&head, 5, (void *)16, GFP_KERNEL), "kernel BUG");
	EXPECT_DEATH((void)btree_insert64(&head, 6, nullptr, GFP_KERNEL), "kernel BUG");
	btree_remove64(&head, 5);
	btree_destroy(&head);
}

} // namespace
