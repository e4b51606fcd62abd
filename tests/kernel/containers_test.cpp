/* The container library on the target: the parts whose machine code
 * differs from the host's (unaligned word swaps of the heapsort, the
 * lock-and-count word's 64-bit compare-and-swap against the ticket lock,
 * the lock-less list's exchanges) and a red-black tree and list sort run
 * with the kernel's own build flags.  Nothing here may warn: a warning
 * trap has no handler yet. */
#include <vemar/ktest.h>
#include <vemar/list.h>
#include <vemar/list_sort.h>
#include <vemar/llist.h>
#include <vemar/lockref.h>
#include <vemar/rbtree_augmented.h>
#include <vemar/sort.h>
#include <vemar/bsearch.h>

namespace {

u32 rnd_state = 12345;
u32 rnd(void)
{
	rnd_state = rnd_state * 1103515245U + 12345U;
	return rnd_state >> 8;
}

int cmp_first_u32(const void *a, const void *b)
{
	u32 x, y;
	__builtin_memcpy(&x, a, 4);
	__builtin_memcpy(&y, b, 4);
	return x < y ? -1 : x > y;
}

u8 sort_buf[64 * 16 + 8];

} // namespace

/* Element sizes that pick 64-bit, 32-bit and byte swaps, at odd bases. */
KTEST(containers, sort_unaligned_sizes)
{
	const size_t sizes[] = { 16, 12, 6 };
	for (size_t s = 0; s < ARRAY_SIZE(sizes); s++) {
		size_t size = sizes[s];
		for (size_t mis = 0; mis < 4; mis++) {
			u8 *base = sort_buf + mis;
			u32 sum = 0;
			for (size_t i = 0; i < 64; i++) {
				u32 k = rnd() % 100;
				__builtin_memcpy(base + i * size, &k, 4);
				for (size_t j = 4; j < size; j++)
					base[i * size + j] = (u8)(k + j);
				sum += k;
			}
			sort(base, 64, size, cmp_first_u32, nullptr);
			u32 after = 0;
			for (size_t i = 0; i < 64; i++) {
				u32 k;
				__builtin_memcpy(&k, base + i * size, 4);
				after += k;
				if (i)
					KT_EXPECT(cmp_first_u32(base + (i - 1) * size, base + i * size) <= 0);
				for (size_t j = 4; j < size; j++)
					KT_EXPECT_EQ(base[i * size + j], (u8)(k + j));
			}
			KT_EXPECT_EQ(after, sum);
			u32 key;
			__builtin_memcpy(&key, base + 17 * size, 4);
			KT_EXPECT(bsearch(&key, base, 64, size, cmp_first_u32) != nullptr);
		}
	}
}

namespace {
struct knode {
	u32 key;
	struct rbtree_node rb;
	struct list_head link;
};
knode knodes[256];

bool knode_less(struct rbtree_node *a, const struct rbtree_node *b)
{
	return rb_entry(a, struct knode, rb)->key < rb_entry(b, const struct knode, rb)->key;
}

int black_height(const struct rbtree_node *n, bool *ok)
{
	if (!n)
		return 1;
	if (rb_is_red(n) && ((n->rb_left && rb_is_red(n->rb_left)) || (n->rb_right && rb_is_red(n->rb_right))))
		*ok = false;
	int l = black_height(n->rb_left, ok), r = black_height(n->rb_right, ok);
	if (l != r)
		*ok = false;
	return l + (rb_is_black(n) ? 1 : 0);
}

int knode_cmp(void *, const struct list_head *a, const struct list_head *b)
{
	return (int)(list_entry(a, const struct knode, link)->key % 16) -
	       (int)(list_entry(b, const struct knode, link)->key % 16);
}
} // namespace

KTEST(containers, rbtree_insert_erase)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	for (size_t i = 0; i < ARRAY_SIZE(knodes); i++) {
		knodes[i].key = rnd() % 1000;
		rb_add_cached(&knodes[i].rb, &root, knode_less);
	}
	for (size_t i = 0; i < ARRAY_SIZE(knodes); i += 3)
		rb_erase_cached(&knodes[i].rb, &root);
	bool ok = true;
	black_height(root.rb_root.rb_node, &ok);
	KT_EXPECT(ok);
	KT_EXPECT(rb_first_cached(&root) == rb_first(&root.rb_root));
	size_t n = 0;
	u32 prev = 0;
	for (struct rbtree_node *p = rb_first(&root.rb_root); p; p = rb_next(p), n++) {
		u32 k = rb_entry(p, struct knode, rb)->key;
		KT_EXPECT(k >= prev);
		prev = k;
	}
	KT_EXPECT_EQ(n, ARRAY_SIZE(knodes) - (ARRAY_SIZE(knodes) + 2) / 3);
}

KTEST(containers, list_sort_stable)
{
	LIST_HEAD(head);
	for (size_t i = 0; i < ARRAY_SIZE(knodes); i++) {
		knodes[i].key = (u32)i * 7;
		list_add_tail(&knodes[i].link, &head);
	}
	list_sort(nullptr, &head, knode_cmp);
	struct knode *pos, *last = nullptr;
	size_t n = 0;
	list_for_each_entry(pos, &head, link) {
		if (last) {
			KT_EXPECT(last->key % 16 <= pos->key % 16);
			if (last->key % 16 == pos->key % 16)
				KT_EXPECT(last->key < pos->key);
		}
		last = pos;
		n++;
	}
	KT_EXPECT_EQ(n, ARRAY_SIZE(knodes));
}

KTEST(containers, lockref_and_llist)
{
	struct lockref l;
	l.lock_count = 0;
	spin_lock_init(&l.lock);
	l.count = 1;
	lockref_get(&l);
	KT_EXPECT_EQ(l.count, 2);
	KT_EXPECT_EQ(lockref_put_return(&l), 1);
	KT_EXPECT_EQ(lockref_put_not_zero(&l), 0);
	/* Seen held: the fast path refuses. */
	spin_lock(&l.lock);
	KT_EXPECT_EQ(lockref_put_return(&l), -1);
	spin_unlock(&l.lock);
	KT_EXPECT(!lockref_put_or_lock(&l));
	KT_EXPECT(spin_is_locked(&l.lock));
	lockref_mark_dead(&l);
	spin_unlock(&l.lock);
	KT_EXPECT_EQ(lockref_get_not_dead(&l), 0);

	LLIST_HEAD(lh);
	struct llist_node n[4];
	KT_EXPECT(llist_add(&n[0], &lh));
	for (int i = 1; i < 4; i++)
		KT_EXPECT(!llist_add(&n[i], &lh));
	struct llist_node *all = llist_reverse_order(llist_del_all(&lh));
	KT_EXPECT(all == &n[0] && n[0].next == &n[1] && n[3].next == nullptr);
	KT_EXPECT(llist_empty(&lh));
	KT_EXPECT(llist_del_first(&lh) == nullptr);
}
