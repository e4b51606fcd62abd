// Interval tree: overlap queries against brute force over random sets of
// ranges with inserts and removals, subtree-last kept current, and the
// closed-interval boundaries.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>
#include <vemar/interval_tree.h>
#include <vemar/rbtree_augmented.h>
#undef min
#undef max
#undef swap

namespace {

struct range_node {
	struct interval_tree_node it;
	int id;
};

u64 verify(struct rbtree_node *n, int *count)
{
	if (!n)
		return 0;
	(*count)++;
	auto *in = rb_entry(n, struct interval_tree_node, rb);
	u64 m = in->last;
	if (n->rb_left) {
		EXPECT_LE(rb_entry(n->rb_left, struct interval_tree_node, rb)->start, in->start);
		m = std::max(m, verify(n->rb_left, count));
	}
	if (n->rb_right) {
		EXPECT_GE(rb_entry(n->rb_right, struct interval_tree_node, rb)->start, in->start);
		m = std::max(m, verify(n->rb_right, count));
	}
	EXPECT_EQ(in->__subtree_last, m);
	return m;
}

std::vector<const struct interval_tree_node *> query(struct rb_root_cached *root, u64 s, u64 l)
{
	std::vector<const struct interval_tree_node *> out;
	for (auto *n = interval_tree_iter_first(root, s, l); n; n = interval_tree_iter_next(n, s, l))
		out.push_back(n);
	return out;
}

TEST(interval_tree, ClosedBoundaries)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	range_node r{};
	r.it.start = 5;
	r.it.last = 5;
	interval_tree_insert(&r.it, &root);
	const struct {
		u64 s, l;
		bool hit;
	} cases[] = { { 5, 5, true }, { 0, 5, true }, { 5, 10, true }, { 6, 10, false }, { 0, 4, false },
		       { 0, ~0ULL, true } };
	for (auto &c : cases)
		EXPECT_EQ(interval_tree_iter_first(&root, c.s, c.l) != nullptr, c.hit) << c.s << ".." << c.l;
	interval_tree_remove(&r.it, &root);
	EXPECT_EQ(interval_tree_iter_first(&root, 0, ~0ULL), nullptr);
}

/* Matches come in start order (equal starts in insertion order) and are
 * exactly the brute-force set. */
TEST(interval_tree, RandomAgainstBruteForce)
{
	std::mt19937_64 rng(13);
	for (u64 span : { 64ULL, 1000ULL, ~0ULL }) {
		struct rb_root_cached root = RB_ROOT_CACHED;
		std::vector<range_node> pool(200);
		std::vector<bool> in(pool.size());
		std::vector<long> when(pool.size());
		long tick = 0;
		for (size_t i = 0; i < pool.size(); i++)
			pool[i].id = (int)i;
		for (int step = 0; step < 3000; step++) {
			size_t k = rng() % pool.size();
			if (!in[k]) {
				u64 a = rng() % span, b = rng() % span;
				if (span == ~0ULL && rng() % 4 == 0)
					b = ~0ULL;
				if (a > b)
					std::swap(a, b);
				if (rng() % 3 == 0) {
					/* Short ranges, down to single points. */
					u64 d = rng() % 4;
					b = a > span - 1 - d ? a : a + d;
				}
				pool[k].it.start = a;
				pool[k].it.last = b;
				interval_tree_insert(&pool[k].it, &root);
				in[k] = true;
				when[k] = tick++;
			} else {
				interval_tree_remove(&pool[k].it, &root);
				in[k] = false;
			}
			int count = 0;
			verify(root.rb_root.rb_node, &count);
			ASSERT_EQ(count, (int)std::count(in.begin(), in.end(), true));
			ASSERT_EQ(root.rb_leftmost, rb_first(&root.rb_root));

			u64 qs = rng() % span, ql = rng() % span;
			if (qs > ql)
				std::swap(qs, ql);
			std::vector<const range_node *> want;
			for (size_t i = 0; i < pool.size(); i++)
				if (in[i] && pool[i].it.start <= ql && qs <= pool[i].it.last)
					want.push_back(&pool[i]);
			std::sort(want.begin(), want.end(), [&](const range_node *x, const range_node *y) {
				if (x->it.start != y->it.start)
					return x->it.start < y->it.start;
				return when[x->id] < when[y->id];
			});
			auto got = query(&root, qs, ql);
			ASSERT_EQ(got.size(), want.size()) << "query " << qs << ".." << ql;
			for (size_t i = 0; i < got.size(); i++)
				ASSERT_EQ(got[i], &want[i]->it);
		}
	}
}

TEST(interval_tree, NestedAndDisjoint)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	/* [0,100] contains everything; small ones are disjoint. */
	std::vector<range_node> pool(11);
	pool[0].it = { {}, 0, 100, 0 };
	interval_tree_insert(&pool[0].it, &root);
	for (int i = 1; i <= 10; i++) {
		pool[i].it = { {}, (u64)i * 10, (u64)i * 10 + 5, 0 };
		interval_tree_insert(&pool[i].it, &root);
	}
	EXPECT_EQ(query(&root, 16, 19).size(), 1u);
	EXPECT_EQ(query(&root, 15, 20).size(), 3u);
	EXPECT_EQ(query(&root, 101, 200).size(), 1u); /* [100,105] */
	EXPECT_EQ(query(&root, 106, 200).size(), 0u);
}

} // namespace
