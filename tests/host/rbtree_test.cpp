// Red-black trees: the colour and black-height properties, parent links,
// order against std::multimap, the cached leftmost and an augmented subtree
// maximum after every step of random insert/erase sequences; traversal
// edge cases and replacement.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>
#include <vemar/rbtree.h>
#include <vemar/rbtree_augmented.h>
#undef min
#undef max

namespace {

struct thing {
	int key;
	int id;
	u32 val;
	u32 subtree_max;
	struct rbtree_node rb;
};

u32 thing_val(const thing *t)
{
	return t->val;
}

RB_DECLARE_CALLBACKS_MAX(static, thing_cb, struct thing, rb, u32, subtree_max, thing_val)

bool thing_less(struct rbtree_node *a, const struct rbtree_node *b)
{
	return rb_entry(a, struct thing, rb)->key < rb_entry(b, const struct thing, rb)->key;
}

/* Returns the black height, or -1 after reporting the first broken
 * property: colours, parents, order, equal black heights, and the
 * augmented maximum of every subtree.  Plain checks, one report: this
 * runs after every step. */
int verify(const struct rbtree_node *n, const struct rbtree_node *parent, bool augmented, int *count)
{
	if (!n)
		return 1;
	(*count)++;
	const thing *t = rb_entry(n, const struct thing, rb);
	auto bad = [&](const char *what) {
		ADD_FAILURE() << what << " at key " << t->key;
		return -1;
	};
	if (rb_parent(n) != parent)
		return bad("wrong parent");
	if (n->__rb_parent_color & 2)
		return bad("bit 1 set");
	if (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) || (n->rb_right && rb_is_red(n->rb_right))))
		return bad("red node with red child");
	if (n->rb_left && rb_entry(n->rb_left, struct thing, rb)->key > t->key)
		return bad("left child sorts after");
	if (n->rb_right && rb_entry(n->rb_right, struct thing, rb)->key < t->key)
		return bad("right child sorts before");
	int lh = verify(n->rb_left, n, augmented, count);
	int rh = verify(n->rb_right, n, augmented, count);
	if (lh < 0 || rh < 0)
		return -1;
	if (lh != rh)
		return bad("black height differs");
	if (augmented) {
		u32 m = t->val;
		if (n->rb_left)
			m = std::max(m, rb_entry(n->rb_left, struct thing, rb)->subtree_max);
		if (n->rb_right)
			m = std::max(m, rb_entry(n->rb_right, struct thing, rb)->subtree_max);
		if (t->subtree_max != m)
			return bad("augmented value stale");
	}
	return lh + (rb_is_black(n) ? 1 : 0);
}

void verify_tree(const struct rb_root_cached *root, const std::multimap<int, int> &model, bool augmented)
{
	const struct rbtree_node *r = root->rb_root.rb_node;
	if (r) {
		ASSERT_TRUE(rb_is_black(r));
		ASSERT_EQ(rb_parent(r), nullptr);
	}
	int count = 0;
	ASSERT_GE(verify(r, nullptr, augmented, &count), 0);
	ASSERT_EQ((size_t)count, model.size());
	ASSERT_EQ(root->rb_leftmost, rb_first(&root->rb_root));
	/* In-order keys equal the model's, forward and backward. */
	std::vector<int> fwd, bwd, want;
	for (struct rbtree_node *n = rb_first(&root->rb_root); n; n = rb_next(n))
		fwd.push_back(rb_entry(n, struct thing, rb)->key);
	for (struct rbtree_node *n = rb_last(&root->rb_root); n; n = rb_prev(n))
		bwd.push_back(rb_entry(n, struct thing, rb)->key);
	std::reverse(bwd.begin(), bwd.end());
	for (auto &kv : model)
		want.push_back(kv.first);
	ASSERT_EQ(fwd, want);
	ASSERT_EQ(bwd, want);
}

void run_random(bool augmented, unsigned seed)
{
	std::mt19937 rng(seed);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::vector<thing> pool(200);
	std::vector<bool> in(pool.size());
	std::multimap<int, int> model;
	for (size_t i = 0; i < pool.size(); i++) {
		pool[i].id = (int)i;
		RB_CLEAR_NODE(&pool[i].rb);
	}
	for (int step = 0; step < 4000; step++) {
		int k = (int)(rng() % pool.size());
		thing *t = &pool[k];
		if (!in[k]) {
			t->key = (int)(rng() % 200);
			t->val = rng() % 1000;
			if (augmented) {
				/* Descend raising subtree maxima, as a user does. */
				struct rbtree_node **link = &root.rb_root.rb_node, *parent = nullptr;
				bool leftmost = true;
				while (*link) {
					parent = *link;
					thing *p = rb_entry(parent, struct thing, rb);
					p->subtree_max = std::max(p->subtree_max, t->val);
					if (t->key < p->key) {
						link = &parent->rb_left;
					} else {
						link = &parent->rb_right;
						leftmost = false;
					}
				}
				t->subtree_max = t->val;
				rb_link_node(&t->rb, parent, link);
				rb_insert_augmented_cached(&t->rb, &root, leftmost, &thing_cb);
			} else {
				bool lm = rb_add_cached(&t->rb, &root, thing_less);
				ASSERT_EQ(lm, model.empty() || t->key < model.begin()->first);
			}
			model.insert({ t->key, k });
			in[k] = true;
		} else {
			if (augmented)
				rb_erase_augmented_cached(&t->rb, &root, &thing_cb);
			else
				rb_erase_cached(&t->rb, &root);
			RB_CLEAR_NODE(&t->rb);
			auto range = model.equal_range(t->key);
			for (auto it = range.first; it != range.second; ++it)
				if (it->second == k) {
					model.erase(it);
					break;
				}
			in[k] = false;
		}
		verify_tree(&root, model, augmented);
		if (::testing::Test::HasFatalFailure())
			return;
	}
}

TEST(rbtree, RandomPlainCached)
{
	run_random(false, 1);
}

TEST(rbtree, RandomAugmented)
{
	run_random(true, 2);
}

/* Ascending and descending runs hit the same rotation cases repeatedly;
 * black height stays logarithmic. */
TEST(rbtree, SortedInsertionsStayBalanced)
{
	for (int dir : { 1, -1 }) {
		struct rb_root_cached root = RB_ROOT_CACHED;
		std::vector<thing> pool(4096);
		std::multimap<int, int> model;
		for (int i = 0; i < 4096; i++) {
			pool[i].key = dir * i;
			rb_add_cached(&pool[i].rb, &root, thing_less);
			model.insert({ dir * i, i });
		}
		verify_tree(&root, model, false);
		int depth = 0;
		for (struct rbtree_node *n = root.rb_root.rb_node; n; n = n->rb_left)
			depth++;
		EXPECT_LE(depth, 2 * 13);
		/* Erase every other one, then the rest. */
		for (int i = 0; i < 4096; i += 2) {
			rb_erase_cached(&pool[i].rb, &root);
			model.erase(dir * i);
		}
		verify_tree(&root, model, false);
		for (int i = 1; i < 4096; i += 2)
			rb_erase_cached(&pool[i].rb, &root);
		EXPECT_TRUE(RB_EMPTY_ROOT(&root.rb_root));
		EXPECT_EQ(root.rb_leftmost, nullptr);
	}
}

TEST(rbtree, EdgeCases)
{
	struct rb_root root = RB_ROOT;
	thing a{}, b{};
	a.key = 1;
	b.key = 2;
	RB_CLEAR_NODE(&a.rb);
	EXPECT_TRUE(RB_EMPTY_NODE(&a.rb));
	EXPECT_EQ(rb_next(&a.rb), nullptr);
	EXPECT_EQ(rb_prev(&a.rb), nullptr);
	EXPECT_EQ(rb_first(&root), nullptr);
	EXPECT_EQ(rb_last(&root), nullptr);
	EXPECT_EQ(rb_first_postorder(&root), nullptr);
	EXPECT_EQ(rb_first_postorder(nullptr), nullptr);
	EXPECT_EQ(rb_next_postorder(nullptr), nullptr);

	rb_add(&a.rb, &root, thing_less);
	EXPECT_EQ(a.rb.__rb_parent_color, 1u) << "black root with no parent";
	rb_add(&b.rb, &root, thing_less);
	EXPECT_EQ(rb_next(&b.rb), nullptr);
	EXPECT_EQ(rb_prev(&a.rb), nullptr);

	/* Leftmost erase moves the cache to the successor, then to null. */
	struct rb_root_cached c = RB_ROOT_CACHED;
	thing x{}, y{};
	x.key = 1;
	y.key = 2;
	rb_add_cached(&x.rb, &c, thing_less);
	rb_add_cached(&y.rb, &c, thing_less);
	EXPECT_EQ(rb_first_cached(&c), &x.rb);
	EXPECT_EQ(rb_erase_cached(&x.rb, &c), &y.rb);
	EXPECT_EQ(rb_first_cached(&c), &y.rb);
	rb_erase_cached(&y.rb, &c);
	EXPECT_EQ(rb_first_cached(&c), nullptr);
	EXPECT_TRUE(RB_EMPTY_ROOT(&c.rb_root));
}

TEST(rbtree, PostorderVisitsChildrenFirstAndEndsAtRoot)
{
	struct rb_root root = RB_ROOT;
	std::vector<thing> pool(257);
	for (size_t i = 0; i < pool.size(); i++) {
		pool[i].key = (int)((i * 37) % 257);
		rb_add(&pool[i].rb, &root, thing_less);
	}
	std::set<const struct rbtree_node *> seen;
	const struct rbtree_node *last = nullptr;
	for (struct rbtree_node *n = rb_first_postorder(&root); n; n = rb_next_postorder(n)) {
		if (n->rb_left)
			EXPECT_TRUE(seen.count(n->rb_left));
		if (n->rb_right)
			EXPECT_TRUE(seen.count(n->rb_right));
		EXPECT_TRUE(seen.insert(n).second);
		last = n;
	}
	EXPECT_EQ(seen.size(), pool.size());
	EXPECT_EQ(last, root.rb_node);

	/* The safe form tolerates clobbering each node as it is visited. */
	thing *pos, *n;
	size_t visited = 0;
	rbtree_postorder_for_each_entry_safe(pos, n, &root, rb) {
		pos->rb.rb_left = pos->rb.rb_right = (struct rbtree_node *)0x1;
		visited++;
	}
	EXPECT_EQ(visited, pool.size());
}

int key_cmp(const void *key, const struct rbtree_node *n)
{
	int k = *(const int *)key, nk = rb_entry(n, const struct thing, rb)->key;
	return k < nk ? -1 : k > nk;
}

TEST(rbtree, ReplaceAndFind)
{
	for (bool rcu : { false, true }) {
		struct rb_root root = RB_ROOT;
		std::vector<thing> pool(100);
		for (int i = 0; i < 100; i++) {
			pool[i].key = i;
			pool[i].id = i;
			rb_add(&pool[i].rb, &root, thing_less);
		}
		thing repl{};
		repl.key = 50;
		repl.id = 1000;
		if (rcu)
			rb_replace_node_rcu(&pool[50].rb, &repl.rb, &root);
		else
			rb_replace_node(&pool[50].rb, &repl.rb, &root);
		std::multimap<int, int> model;
		for (int i = 0; i < 100; i++)
			model.insert({ i, i });
		struct rb_root_cached c = { root, rb_first(&root) };
		verify_tree(&c, model, false);
		int key = 50;
		EXPECT_EQ(rb_find(&key, &root, key_cmp), &repl.rb);
		key = 100;
		EXPECT_EQ(rb_find(&key, &root, key_cmp), nullptr);
	}
}

TEST(rbtree, FindFirstOfEqualKeys)
{
	struct rb_root root = RB_ROOT;
	std::vector<thing> pool(30);
	for (int i = 0; i < 30; i++) {
		pool[i].key = i / 10;
		pool[i].id = i;
		rb_add(&pool[i].rb, &root, thing_less);
	}
	int key = 1;
	std::vector<int> ids;
	struct rbtree_node *n;
	rb_for_each(n, &key, &root, key_cmp)
		ids.push_back(rb_entry(n, struct thing, rb)->id);
	/* Equal keys keep insertion order. */
	EXPECT_EQ(ids, (std::vector<int>{ 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 }));
}

} // namespace
