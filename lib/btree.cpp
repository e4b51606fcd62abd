/* B+tree over multi-long keys.
 *
 * A node is BTREE_NODE_SIZE bytes viewed as longs: the keys of all pairs,
 * then from no_longs on one value per pair.  Occupied pairs are packed at
 * the front in descending key order; an empty pair has a null value (and a
 * zero key).  Inner keys bound their subtree from below: every key in a
 * child's subtree is >= the child's key.  Nodes are never topped up from a
 * sibling, only merged when two neighbours fit in one, so the invariant is
 * merely that no two neighbouring nodes could be merged. */
#include <vemar/btree.h>
#include <vemar/slab.h>
#include <vemar/errno.h>
#include <vemar/bug.h>
#include <vemar/string.h>

static_assert(sizeof(unsigned long) == 8);

#define NODESIZE BTREE_NODE_SIZE
#define LONG_PER_U64 (64 / (8 * (int)sizeof(long)))
/* The longest key any geometry here uses, for local key copies. */
#define MAX_KEYLEN (2 * LONG_PER_U64)

extern "C" {
struct btree_geo btree_geo32 = {
	.keylen = 1,
	.no_pairs = NODESIZE / sizeof(long) / 2,
	.no_longs = NODESIZE / sizeof(long) / 2,
};
struct btree_geo btree_geo64 = {
	.keylen = 1 * LONG_PER_U64,
	.no_pairs = NODESIZE / sizeof(long) / (1 + 1 * LONG_PER_U64),
	.no_longs = 1 * LONG_PER_U64 * (NODESIZE / sizeof(long) / (1 + 1 * LONG_PER_U64)),
};
struct btree_geo btree_geo128 = {
	.keylen = 2 * LONG_PER_U64,
	.no_pairs = NODESIZE / sizeof(long) / (1 + 2 * LONG_PER_U64),
	.no_longs = 2 * LONG_PER_U64 * (NODESIZE / sizeof(long) / (1 + 2 * LONG_PER_U64)),
};
}

namespace {

struct kmem_cache *btree_cachep;

/* The "btree_node" cache is made on first use: no start-up hook runs
 * library initialisers, and the first tree may be set up from any path. */
struct kmem_cache *btree_cache(void)
{
	struct kmem_cache *c = __atomic_load_n(&btree_cachep, __ATOMIC_ACQUIRE);
	if (c)
		return c;
	c = kmem_cache_create("btree_node", NODESIZE, 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!c)
		return nullptr;
	struct kmem_cache *expected = nullptr;
	if (!__atomic_compare_exchange_n(&btree_cachep, &expected, c, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
		kmem_cache_destroy(c);
		c = expected;
	}
	return c;
}

inline void __btree_init(struct btree_head *head)
{
	head->node = nullptr;
	head->height = 0;
}

unsigned long *btree_node_alloc(struct btree_head *head, gfp_t gfp)
{
	unsigned long *node = (unsigned long *)mempool_alloc(head->mempool, gfp);
	if (likely(node))
		memset(node, 0, NODESIZE);
	return node;
}

int longcmp(const unsigned long *l1, const unsigned long *l2, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (l1[i] < l2[i])
			return -1;
		if (l1[i] > l2[i])
			return 1;
	}
	return 0;
}

unsigned long *longcpy(unsigned long *dest, const unsigned long *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dest[i] = src[i];
	return dest;
}

/* Returns true when the key was zero before the decrement. */
bool dec_key(struct btree_geo *geo, unsigned long *key)
{
	for (int i = geo->keylen - 1; i >= 0; i--) {
		unsigned long val = key[i];
		key[i] = val - 1;
		if (val)
			return false;
	}
	return true;
}

inline unsigned long *bkey(struct btree_geo *geo, unsigned long *node, int n)
{
	return &node[n * geo->keylen];
}

inline void *bval(struct btree_geo *geo, unsigned long *node, int n)
{
	return (void *)node[geo->no_longs + n];
}

inline unsigned long *bchild(struct btree_geo *geo, unsigned long *node, int n)
{
	return (unsigned long *)bval(geo, node, n);
}

inline void setkey(struct btree_geo *geo, unsigned long *node, int n, const unsigned long *key)
{
	longcpy(bkey(geo, node, n), key, geo->keylen);
}

inline void setval(struct btree_geo *geo, unsigned long *node, int n, void *val)
{
	node[geo->no_longs + n] = (unsigned long)val;
}

inline void clearpair(struct btree_geo *geo, unsigned long *node, int n)
{
	for (int i = 0; i < geo->keylen; i++)
		bkey(geo, node, n)[i] = 0;
	node[geo->no_longs + n] = 0;
}

inline int keycmp(struct btree_geo *geo, unsigned long *node, int pos, const unsigned long *key)
{
	return longcmp(bkey(geo, node, pos), key, geo->keylen);
}

inline bool keyzero(struct btree_geo *geo, const unsigned long *key)
{
	for (int i = 0; i < geo->keylen; i++)
		if (key[i])
			return false;
	return true;
}

/* The first slot whose key is <= key (keys descend). */
int getpos(struct btree_geo *geo, unsigned long *node, const unsigned long *key)
{
	int i;
	for (i = 0; i < geo->no_pairs; i++) {
		if (keycmp(geo, node, i, key) <= 0)
			break;
	}
	return i;
}

/* The number of used pairs, counting from start. */
int getfill(struct btree_geo *geo, unsigned long *node, int start)
{
	int i;
	for (i = start; i < geo->no_pairs; i++)
		if (!bval(geo, node, i))
			break;
	return i;
}

/* The node at level on key's path.  A key below every key of a node
 * lowers the node's last key, so the keys keep bounding from below. */
unsigned long *find_level(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, int level)
{
	unsigned long *node = head->node;
	int i, height;

	for (height = head->height; height > level; height--) {
		for (i = 0; i < geo->no_pairs; i++)
			if (keycmp(geo, node, i, key) <= 0)
				break;

		if (i == geo->no_pairs || !bval(geo, node, i)) {
			i--;
			setkey(geo, node, i, key);
		}
		BUG_ON(i < 0);
		node = bchild(geo, node, i);
	}
	BUG_ON(!node);
	return node;
}

int btree_grow(struct btree_head *head, struct btree_geo *geo, gfp_t gfp)
{
	unsigned long *node = btree_node_alloc(head, gfp);
	if (!node)
		return -ENOMEM;
	if (head->node) {
		int fill = getfill(geo, head->node, 0);
		setkey(geo, node, 0, bkey(geo, head->node, fill - 1));
		setval(geo, node, 0, head->node);
	}
	head->node = node;
	head->height++;
	return 0;
}

void btree_shrink(struct btree_head *head, struct btree_geo *geo)
{
	if (head->height <= 1)
		return;
	unsigned long *node = head->node;
	BUG_ON(getfill(geo, node, 0) > 1);
	head->node = bchild(geo, node, 0);
	head->height--;
	mempool_free(node, head->mempool);
}

int btree_insert_level(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, void *val,
		       int level, gfp_t gfp)
{
	unsigned long *node;
	int i, pos, fill, err;

	BUG_ON(!val);
	if (head->height < level) {
		err = btree_grow(head, geo, gfp);
		if (err)
			return err;
	}

retry:
	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	/* Duplicate keys would make lookups ambiguous. */
	BUG_ON(pos < fill && keycmp(geo, node, pos, key) == 0);

	if (fill == geo->no_pairs) {
		/* Split: the larger half moves to a new node, which is
		 * entered in the parent under its smallest key. */
		unsigned long *new_node = btree_node_alloc(head, gfp);
		unsigned long split_key[MAX_KEYLEN];

		if (!new_node)
			return -ENOMEM;
		longcpy(split_key, bkey(geo, node, fill / 2 - 1), geo->keylen);
		err = btree_insert_level(head, geo, split_key, new_node, level + 1, gfp);
		if (err) {
			mempool_free(new_node, head->mempool);
			return err;
		}
		for (i = 0; i < fill / 2; i++) {
			setkey(geo, new_node, i, bkey(geo, node, i));
			setval(geo, new_node, i, bval(geo, node, i));
			setkey(geo, node, i, bkey(geo, node, i + fill / 2));
			setval(geo, node, i, bval(geo, node, i + fill / 2));
			clearpair(geo, node, i + fill / 2);
		}
		if (fill & 1) {
			setkey(geo, node, i, bkey(geo, node, fill - 1));
			setval(geo, node, i, bval(geo, node, fill - 1));
			clearpair(geo, node, fill - 1);
		}
		goto retry;
	}
	BUG_ON(fill >= geo->no_pairs);

	for (i = fill; i > pos; i--) {
		setkey(geo, node, i, bkey(geo, node, i - 1));
		setval(geo, node, i, bval(geo, node, i - 1));
	}
	setkey(geo, node, pos, key);
	setval(geo, node, pos, val);
	return 0;
}

void *btree_remove_level(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, int level);

/* left holds the larger keys (the slot before right's in the parent).
 * right's pairs go behind left's, the survivor takes right's slot (whose
 * key is the smaller bound) and the emptied node's pair is removed. */
void merge(struct btree_head *head, struct btree_geo *geo, int level, unsigned long *left, int lfill,
	   unsigned long *right, int rfill, unsigned long *parent, int lpos)
{
	unsigned long key[MAX_KEYLEN];

	for (int i = 0; i < rfill; i++) {
		setkey(geo, left, lfill + i, bkey(geo, right, i));
		setval(geo, left, lfill + i, bval(geo, right, i));
	}
	setval(geo, parent, lpos, right);
	setval(geo, parent, lpos + 1, left);
	/* The parent's keys shift during the removal: search with a copy. */
	longcpy(key, bkey(geo, parent, lpos), geo->keylen);
	btree_remove_level(head, geo, key, level + 1);
	mempool_free(right, head->mempool);
}

void rebalance(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, int level,
	       unsigned long *child, int fill)
{
	unsigned long *parent, *left = nullptr, *right = nullptr;
	int i, no_left, no_right;

	if (fill == 0) {
		/* Without borrowing from neighbours a node can run empty
		 * (its neighbours were too full to merge with): drop it. */
		btree_remove_level(head, geo, key, level + 1);
		mempool_free(child, head->mempool);
		return;
	}

	parent = find_level(head, geo, key, level + 1);
	i = getpos(geo, parent, key);
	BUG_ON(bchild(geo, parent, i) != child);

	if (i > 0) {
		left = bchild(geo, parent, i - 1);
		no_left = getfill(geo, left, 0);
		if (fill + no_left <= geo->no_pairs) {
			merge(head, geo, level, left, no_left, child, fill, parent, i - 1);
			return;
		}
	}
	if (i + 1 < getfill(geo, parent, i)) {
		right = bchild(geo, parent, i + 1);
		no_right = getfill(geo, right, 0);
		if (fill + no_right <= geo->no_pairs) {
			merge(head, geo, level, child, fill, right, no_right, parent, i);
			return;
		}
	}
}

void *btree_remove_level(struct btree_head *head, struct btree_geo *geo, const unsigned long *key, int level)
{
	unsigned long *node;
	int i, pos, fill;
	void *ret;

	if (level > head->height) {
		/* The last pair of the root went away. */
		head->height = 0;
		head->node = nullptr;
		return nullptr;
	}

	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	if (level == 1 && (pos >= fill || keycmp(geo, node, pos, key) != 0))
		return nullptr;
	ret = bval(geo, node, pos);

	for (i = pos; i < fill - 1; i++) {
		setkey(geo, node, i, bkey(geo, node, i + 1));
		setval(geo, node, i, bval(geo, node, i + 1));
	}
	clearpair(geo, node, fill - 1);

	if (fill - 1 < geo->no_pairs / 2) {
		if (level < head->height) {
			rebalance(head, geo, key, level, node, fill - 1);
		} else if (fill - 1 == 1) {
			btree_shrink(head, geo);
		} else if (fill - 1 == 0) {
			/* An empty root goes too: an empty tree holds no node. */
			mempool_free(node, head->mempool);
			__btree_init(head);
		}
	}
	return ret;
}

void empty_visitor(void *, unsigned long, unsigned long *, size_t, void *) {}

size_t __btree_for_each(struct btree_head *head, struct btree_geo *geo, unsigned long *node, unsigned long opaque,
			btree_visitor_fn func, void *func2, bool reap, int height, size_t count)
{
	for (int i = 0; i < geo->no_pairs; i++) {
		unsigned long *child = bchild(geo, node, i);
		if (!child)
			break;
		if (height > 1)
			count = __btree_for_each(head, geo, child, opaque, func, func2, reap, height - 1, count);
		else
			func(child, opaque, bkey(geo, node, i), count++, func2);
	}
	if (reap)
		mempool_free(node, head->mempool);
	return count;
}

} // namespace

extern "C" {

void *btree_alloc(gfp_t gfp_mask, void *pool_data)
{
	struct kmem_cache *c = btree_cache();
	return c ? kmem_cache_alloc(c, gfp_mask) : nullptr;
}

void btree_free(void *element, void *pool_data)
{
	kmem_cache_free(btree_cachep, element);
}

void btree_init_mempool(struct btree_head *head, mempool_t *mempool)
{
	__btree_init(head);
	head->mempool = mempool;
}

int btree_init(struct btree_head *head)
{
	__btree_init(head);
	if (!btree_cache())
		return -ENOMEM;
	head->mempool = mempool_create(0, btree_alloc, btree_free, nullptr);
	if (!head->mempool)
		return -ENOMEM;
	return 0;
}

void btree_destroy(struct btree_head *head)
{
	mempool_free(head->node, head->mempool);
	mempool_destroy(head->mempool);
	head->mempool = nullptr;
}

void *btree_last(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	int height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return nullptr;
	for (; height > 1; height--)
		node = bchild(geo, node, 0);
	longcpy(key, bkey(geo, node, 0), geo->keylen);
	return bval(geo, node, 0);
}

void *btree_lookup(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	int i, height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return nullptr;
	for (; height > 1; height--) {
		i = getpos(geo, node, key);
		if (i == geo->no_pairs)
			return nullptr;
		node = bchild(geo, node, i);
		if (!node)
			return nullptr;
	}
	for (i = 0; i < geo->no_pairs; i++)
		if (keycmp(geo, node, i, key) == 0)
			return bval(geo, node, i);
	return nullptr;
}

int btree_update(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val)
{
	int i, height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return -ENOENT;
	for (; height > 1; height--) {
		i = getpos(geo, node, key);
		if (i == geo->no_pairs)
			return -ENOENT;
		node = bchild(geo, node, i);
		if (!node)
			return -ENOENT;
	}
	for (i = 0; i < geo->no_pairs; i++) {
		if (keycmp(geo, node, i, key) == 0 && bval(geo, node, i)) {
			/* A null value would turn the pair into a hole. */
			BUG_ON(!val);
			setval(geo, node, i, val);
			return 0;
		}
	}
	return -ENOENT;
}

/* The largest key strictly below *__key.  A subtree whose inner key let the
 * search in may hold no key low enough (inner keys are lower bounds that
 * removals do not raise): then search again below that inner key. */
void *btree_get_prev(struct btree_head *head, struct btree_geo *geo, unsigned long *__key)
{
	int i, height;
	unsigned long *node, *oldnode;
	unsigned long *retry_key = nullptr, key[MAX_KEYLEN];

	if (keyzero(geo, __key))
		return nullptr;
	if (head->height == 0)
		return nullptr;
	longcpy(key, __key, geo->keylen);
retry:
	dec_key(geo, key);

	node = head->node;
	for (height = head->height; height > 1; height--) {
		for (i = 0; i < geo->no_pairs; i++)
			if (keycmp(geo, node, i, key) <= 0)
				break;
		if (i == geo->no_pairs)
			goto miss;
		oldnode = node;
		node = bchild(geo, node, i);
		if (!node)
			goto miss;
		retry_key = bkey(geo, oldnode, i);
	}

	for (i = 0; i < geo->no_pairs; i++) {
		if (keycmp(geo, node, i, key) <= 0) {
			if (bval(geo, node, i)) {
				longcpy(__key, bkey(geo, node, i), geo->keylen);
				return bval(geo, node, i);
			}
			goto miss;
		}
	}
miss:
	/* Nothing lies below a zero bound; decrementing it would wrap
	 * around to the largest key. */
	if (retry_key && !keyzero(geo, retry_key)) {
		longcpy(key, retry_key, geo->keylen);
		retry_key = nullptr;
		goto retry;
	}
	return nullptr;
}

int btree_insert(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val, gfp_t gfp)
{
	BUG_ON(!val);
	return btree_insert_level(head, geo, key, val, 1, gfp);
}

void *btree_remove(struct btree_head *head, struct btree_geo *geo, unsigned long *key)
{
	if (head->height == 0)
		return nullptr;
	return btree_remove_level(head, geo, key, 1);
}

int btree_merge(struct btree_head *target, struct btree_head *victim, struct btree_geo *geo, gfp_t gfp)
{
	unsigned long key[MAX_KEYLEN];
	unsigned long dup[MAX_KEYLEN];
	void *val;
	int err;

	BUG_ON(target == victim);

	if (!target->node) {
		/* The target is empty: take the victim's tree whole. */
		target->node = victim->node;
		target->height = victim->height;
		__btree_init(victim);
		return 0;
	}

	for (;;) {
		if (!btree_last(victim, geo, key))
			break;
		val = btree_lookup(victim, geo, key);
		err = btree_insert(target, geo, key, val, gfp);
		if (err)
			return err;
		/* The removal rewrites keys along the path: use a copy. */
		longcpy(dup, key, geo->keylen);
		btree_remove(victim, geo, dup);
	}
	return 0;
}

size_t btree_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque, btree_visitor_fn func,
		     void *func2)
{
	size_t count = 0;

	if (!func2)
		func = empty_visitor;
	if (head->node)
		count = __btree_for_each(head, geo, head->node, opaque, func, func2, false, head->height, 0);
	return count;
}

size_t btree_grim_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
			  btree_visitor_fn func, void *func2)
{
	size_t count = 0;

	if (!func2)
		func = empty_visitor;
	if (head->node)
		count = __btree_for_each(head, geo, head->node, opaque, func, func2, true, head->height, 0);
	__btree_init(head);
	return count;
}

void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func)
{
	auto func = (void (*)(void *, unsigned long, unsigned long, size_t))__func;
	func(elem, opaque, *key, index);
}

void visitor32(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func)
{
	auto func = (void (*)(void *, unsigned long, u32, size_t))__func;
	func(elem, opaque, (u32)*key, index);
}

void visitor64(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func)
{
	auto func = (void (*)(void *, unsigned long, u64, size_t))__func;
	func(elem, opaque, (u64)key[0], index);
}

void visitor128(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func)
{
	auto func = (void (*)(void *, unsigned long, u64, u64, size_t))__func;
	func(elem, opaque, (u64)key[0], (u64)key[1], index);
}

} // extern "C"
