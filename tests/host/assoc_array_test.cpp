// stand-ins: host_slab
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <vemar/assoc_array_priv.h>
#include <vemar/err.h>
#include "host_support.h"

namespace {

/* 128-bit keys, bit 0 first. */
struct Key {
	u64 w[2];
	bool operator<(const Key &o) const { return w[0] != o.w[0] ? w[0] < o.w[0] : w[1] < o.w[1]; }
};

struct Obj {
	Key key;
};

std::atomic<int> freed;

unsigned long get_key_chunk(const void *index_key, int level)
{
	return level < 128 ? ((const Key *)index_key)->w[level / 64] : 0;
}
unsigned long get_object_key_chunk(const void *object, int level)
{
	return get_key_chunk(&((const Obj *)object)->key, level);
}
bool compare_object(const void *object, const void *index_key)
{
	return memcmp(&((const Obj *)object)->key, index_key, sizeof(Key)) == 0;
}
int diff_objects(const void *object, const void *index_key)
{
	const Key &a = ((const Obj *)object)->key, &b = *(const Key *)index_key;
	for (int i = 0; i < 2; i++)
		if (a.w[i] != b.w[i])
			return i * 64 + __builtin_ctzll(a.w[i] ^ b.w[i]);
	return -1;
}
void free_object(void *object)
{
	freed++;
	delete (Obj *)object;
}

const struct assoc_array_ops ops = {
	.get_key_chunk = get_key_chunk,
	.get_object_key_chunk = get_object_key_chunk,
	.compare_object = compare_object,
	.diff_objects = diff_objects,
	.free_object = free_object,
};

Obj *insert(struct assoc_array *a, Key k)
{
	Obj *o = new Obj{ k };
	struct assoc_array_edit *e = assoc_array_insert(a, &ops, &o->key, o);
	EXPECT_FALSE(IS_ERR(e));
	assoc_array_apply_edit(e);
	return o;
}

bool remove(struct assoc_array *a, Key k)
{
	struct assoc_array_edit *e = assoc_array_delete(a, &ops, &k);
	if (!e)
		return false;
	EXPECT_FALSE(IS_ERR(e));
	assoc_array_apply_edit(e);
	return true;
}

int collect(const void *object, void *data)
{
	((std::vector<const Obj *> *)data)->push_back((const Obj *)object);
	return 0;
}

/* Structural rules: back pointers and parent slots match, subtree counts
 * are the leaves below, shortcuts end on a node that points back. */
unsigned long check(struct assoc_array_ptr *p, struct assoc_array_ptr *parent, int slot)
{
	if (assoc_array_ptr_is_shortcut(p)) {
		auto *sc = assoc_array_ptr_to_shortcut(p);
		EXPECT_EQ(sc->back_pointer, parent);
		if (parent)
			EXPECT_EQ(sc->parent_slot, slot);
		EXPECT_EQ(sc->skip_to_level % 4, 0);
		EXPECT_TRUE(assoc_array_ptr_is_node(sc->next_node));
		return check(sc->next_node, p, 0);
	}
	auto *node = assoc_array_ptr_to_node(p);
	EXPECT_EQ(node->back_pointer, parent);
	if (parent)
		EXPECT_EQ(node->parent_slot, slot);
	unsigned long leaves = 0;
	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		struct assoc_array_ptr *c = node->slots[i];
		if (!c)
			continue;
		if (assoc_array_ptr_is_leaf(c))
			leaves++;
		else
			leaves += check(c, p, i);
	}
	EXPECT_EQ(node->nr_leaves_on_branch, leaves);
	return leaves;
}

void check_against(struct assoc_array *a, const std::map<Key, Obj *> &model)
{
	EXPECT_EQ(a->nr_leaves_on_tree, model.size());
	if (a->root)
		EXPECT_EQ(check(a->root, nullptr, 0), model.size());
	else
		EXPECT_TRUE(model.empty());
	for (auto &[k, o] : model)
		ASSERT_EQ(assoc_array_find(a, &ops, &k), o);
	std::vector<const Obj *> seen;
	EXPECT_EQ(assoc_array_iterate(a, collect, &seen), 0);
	std::set<const Obj *> uniq(seen.begin(), seen.end());
	EXPECT_EQ(seen.size(), model.size()) << "each leaf exactly once";
	for (auto &[k, o] : model)
		EXPECT_TRUE(uniq.count(o));
}

class AssocArrayTest : public ::testing::Test {
protected:
	void SetUp() override { freed = 0; }
	void TearDown() override { rcu_barrier(); }
};

TEST_F(AssocArrayTest, FirstLeafAndOnlyLeaf)
{
	struct assoc_array a;
	assoc_array_init(&a);
	Key k{ { 0x1234, 7 } };
	EXPECT_EQ(assoc_array_delete(&a, &ops, &k), nullptr);
	Obj *o = insert(&a, k);
	ASSERT_TRUE(assoc_array_ptr_is_node(a.root));
	EXPECT_EQ(assoc_array_ptr_to_node(a.root)->slots[0], assoc_array_leaf_to_ptr(o));
	EXPECT_EQ(a.nr_leaves_on_tree, 1u);
	EXPECT_EQ(assoc_array_find(&a, &ops, &k), o);
	Key other{ { 0x1235, 7 } };
	EXPECT_EQ(assoc_array_find(&a, &ops, &other), nullptr);
	EXPECT_TRUE(remove(&a, k));
	EXPECT_EQ(a.root, nullptr);
	EXPECT_EQ(a.nr_leaves_on_tree, 0u);
	rcu_barrier();
	EXPECT_EQ(freed.load(), 1);
}

TEST_F(AssocArrayTest, SeventeenthLeafSplitsThenDeleteCollapses)
{
	struct assoc_array a;
	assoc_array_init(&a);
	std::map<Key, Obj *> model;
	/* Slots 0..14 at level 0, slot 0 twice; the 17th takes slot 15. */
	for (u64 i = 0; i < 15; i++) {
		Key k{ { i, 0 } };
		model[k] = insert(&a, k);
	}
	Key dup{ { 0x10, 0 } };
	model[dup] = insert(&a, dup);
	ASSERT_EQ(check(a.root, nullptr, 0), 16u);
	Key last{ { 15, 0 } };
	model[last] = insert(&a, last);
	check_against(&a, model);
	auto *root = assoc_array_ptr_to_node(a.root);
	ASSERT_TRUE(assoc_array_ptr_is_node(root->slots[0])) << "node B hangs at the shared slot 0";
	auto *b = assoc_array_ptr_to_node(root->slots[0]);
	EXPECT_EQ(b->nr_leaves_on_branch, 2u);
	EXPECT_EQ(root->nr_leaves_on_branch, 17u);

	/* 17 leaves below a node with metadata: a delete folds them into one. */
	ASSERT_TRUE(remove(&a, Key{ { 7, 0 } }));
	model.erase(Key{ { 7, 0 } });
	check_against(&a, model);
	root = assoc_array_ptr_to_node(a.root);
	for (auto *p : root->slots)
		EXPECT_TRUE(p && assoc_array_ptr_is_leaf(p));
	EXPECT_EQ(root->nr_leaves_on_branch, 16u);
	assoc_array_destroy(&a, &ops);
	rcu_barrier();
	EXPECT_EQ(freed.load(), 17);
}

TEST_F(AssocArrayTest, LongCommonPrefixBecomesShortcut)
{
	struct assoc_array a;
	assoc_array_init(&a);
	std::map<Key, Obj *> model;
	const u64 w0 = 0x0123456789abcdefULL, w1 = 0xfedcba987ULL; /* bits 64..99 */
	for (u64 i = 0; i < 17; i++) {
		Key k{ { w0, w1 | (i << 36) } };
		model[k] = insert(&a, k);
	}
	check_against(&a, model);
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(a.root));
	auto *sc = assoc_array_ptr_to_shortcut(a.root);
	EXPECT_EQ(sc->skip_to_level, 100);
	EXPECT_EQ(sc->index_key[0], w0);
	EXPECT_EQ(sc->index_key[1], w1 & ((1ULL << 36) - 1)) << "bits 36 and up of the last word are cleared";

	/* A key that leaves the shortcut's path at bit 50. */
	Key off{ { w0 ^ (1ULL << 50), w1 } };
	model[off] = insert(&a, off);
	check_against(&a, model);
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(a.root));
	EXPECT_EQ(assoc_array_ptr_to_shortcut(a.root)->skip_to_level, 48);
	/* And one that differs at bit 1: a node right at the root. */
	Key off2{ { w0 ^ 2, w1 } };
	model[off2] = insert(&a, off2);
	check_against(&a, model);
	EXPECT_TRUE(assoc_array_ptr_is_node(a.root));
	assoc_array_destroy(&a, &ops);
}

TEST_F(AssocArrayTest, ReplaceCancelClear)
{
	struct assoc_array a;
	assoc_array_init(&a);
	Key k{ { 42, 0 } };
	Obj *first = insert(&a, k);
	Obj *second = insert(&a, k);
	EXPECT_EQ(a.nr_leaves_on_tree, 1u) << "a replacement keeps the count";
	EXPECT_EQ(assoc_array_find(&a, &ops, &k), second);
	rcu_barrier();
	EXPECT_EQ(freed.load(), 1) << "the old leaf goes after a grace period";
	(void)first;

	struct assoc_array_ptr *root = a.root;
	Key k2{ { 43, 0 } };
	Obj *o = new Obj{ k2 };
	struct assoc_array_edit *e = assoc_array_insert(&a, &ops, &k2, o);
	ASSERT_FALSE(IS_ERR(e));
	Obj *o2 = new Obj{ k2 };
	assoc_array_insert_set_object(e, o2);
	assoc_array_cancel_edit(e);
	EXPECT_EQ(a.root, root);
	EXPECT_EQ(assoc_array_find(&a, &ops, &k2), nullptr);
	EXPECT_EQ(a.nr_leaves_on_tree, 1u);
	delete o;
	delete o2;

	e = assoc_array_clear(&a, &ops);
	ASSERT_NE(e, nullptr);
	assoc_array_apply_edit(e);
	EXPECT_EQ(a.root, nullptr);
	EXPECT_EQ(a.nr_leaves_on_tree, 0u);
	EXPECT_EQ(assoc_array_clear(&a, &ops), nullptr);
	rcu_barrier();
	EXPECT_EQ(freed.load(), 2);
}

/* Keys from a few families with long shared prefixes, so nodes split,
 * shortcuts form and get cut, and deletes fold subtrees back. */
Key random_key(std::mt19937_64 &rng)
{
	static const u64 fam[4][2] = { { 0, 0 }, { ~0ULL, 0 }, { 0x5555555555555555ULL, 0xaaaaULL }, { 0x1ULL, ~0ULL } };
	const u64 *f = fam[rng() % 4];
	Key k{ { f[0], f[1] } };
	int pos = (int)(rng() % 128);
	int width = 1 + (int)(rng() % 6);
	u64 bits = rng() & ((1ULL << width) - 1);
	if (pos < 64)
		k.w[0] ^= bits << pos;
	else
		k.w[1] ^= bits << (pos - 64);
	return k;
}

TEST_F(AssocArrayTest, RandomAgainstModelWithGc)
{
	struct assoc_array a;
	assoc_array_init(&a);
	std::map<Key, Obj *> model;
	std::mt19937_64 rng(31);
	int expect_freed = 0;
	for (int step = 0; step < 6000; step++) {
		Key k = random_key(rng);
		auto it = model.find(k);
		if (rng() % 3) {
			Obj *o = insert(&a, k);
			if (it != model.end())
				expect_freed++;
			model[k] = o;
		} else {
			EXPECT_EQ(remove(&a, k), it != model.end());
			if (it != model.end()) {
				model.erase(it);
				expect_freed++;
			}
		}
		if (step % 300 == 0) {
			check_against(&a, model);
			if (HasFailure())
				return;
		}
		if (step % 1000 == 999) {
			/* Keep leaves with an even low byte; gc does not free the
			 * others, the keep function owns them. */
			std::vector<Obj *> dropped;
			auto keep = [](void *object, void *data) {
				Obj *o = (Obj *)object;
				if (o->key.w[0] & 1) {
					((std::vector<Obj *> *)data)->push_back(o);
					return false;
				}
				return true;
			};
			ASSERT_EQ(assoc_array_gc(&a, &ops, keep, &dropped), 0);
			for (Obj *o : dropped) {
				model.erase(o->key);
				delete o;
			}
			check_against(&a, model);
			if (HasFailure())
				return;
		}
	}
	rcu_barrier();
	EXPECT_EQ(freed.load(), expect_freed);
	assoc_array_destroy(&a, &ops);
	EXPECT_EQ(freed.load(), expect_freed + (int)model.size());
}

/* RCU readers find keys that are never deleted while the writer inserts
 * and deletes around them. */
TEST_F(AssocArrayTest, ConcurrentReaders)
{
	struct assoc_array a;
	assoc_array_init(&a);
	std::mt19937_64 rng(8);
	std::map<Key, Obj *> stable;
	while (stable.size() < 200) {
		Key k = random_key(rng);
		k.w[1] |= 1ULL << 63;
		if (!stable.count(k))
			stable[k] = insert(&a, k);
	}
	std::vector<std::pair<Key, Obj *>> probe(stable.begin(), stable.end());
	std::atomic<bool> stop{ false };
	std::atomic<long> errors{ 0 };
	auto reader = [&] {
		size_t i = 0;
		while (!stop) {
			rcu_read_lock();
			auto &[k, o] = probe[i++ % probe.size()];
			if (assoc_array_find(&a, &ops, &k) != o)
				errors++;
			rcu_read_unlock();
		}
	};
	std::thread t1(reader), t2(reader);
	std::set<Key> dynamic;
	for (int step = 0; step < 8000; step++) {
		Key k = random_key(rng);
		k.w[1] &= ~(1ULL << 63);
		if (dynamic.count(k)) {
			remove(&a, k);
			dynamic.erase(k);
		} else {
			insert(&a, k);
			dynamic.insert(k);
		}
	}
	stop = true;
	t1.join();
	t2.join();
	EXPECT_EQ(errors.load(), 0);
	assoc_array_destroy(&a, &ops);
}

} // namespace
