/* B+trees mapping multi-word unsigned keys to non-null pointers.  Nodes are
 * 128 bytes from a memory pool: keys first (descending, slot 0 the largest),
 * then one value per pair; inner values are child nodes keyed by the
 * smallest key of their subtree.  The caller serialises every operation.
 * The 32/64/128 wrappers pick the geometry for the key width. */
#pragma once

#include <vemar/types.h>
#include <vemar/mempool.h>

struct btree_head {
	unsigned long *node;
	mempool_t *mempool;
	int height;
};
static_assert(__builtin_offsetof(struct btree_head, height) == 2 * sizeof(void *));

/* Key length and value offset in longs, pairs per node. */
struct btree_geo {
	int keylen;
	int no_pairs;
	int no_longs;
};
static_assert(sizeof(struct btree_geo) == 12);

#define BTREE_NODE_SIZE 128

typedef void (*btree_visitor_fn)(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);

__BEGIN_DECLS
extern struct btree_geo btree_geo32;
extern struct btree_geo btree_geo64;
extern struct btree_geo btree_geo128;

/* The node allocator behind btree_init's private pool, for callers that
 * build their own pool. */
void *btree_alloc(gfp_t gfp_mask, void *pool_data);
void btree_free(void *element, void *pool_data);

int __must_check btree_init(struct btree_head *head);
void btree_init_mempool(struct btree_head *head, mempool_t *mempool);
void btree_destroy(struct btree_head *head);

void *btree_lookup(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
int __must_check btree_update(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val);
int __must_check btree_insert(struct btree_head *head, struct btree_geo *geo, unsigned long *key, void *val,
			      gfp_t gfp);
void *btree_remove(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
int btree_merge(struct btree_head *target, struct btree_head *victim, struct btree_geo *geo, gfp_t gfp);

/* Descending iteration: btree_last, then btree_get_prev until null. */
void *btree_last(struct btree_head *head, struct btree_geo *geo, unsigned long *key);
void *btree_get_prev(struct btree_head *head, struct btree_geo *geo, unsigned long *key);

size_t btree_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque, btree_visitor_fn func,
		     void *func2);
/* The same, freeing every node as it goes; the tree is empty afterwards. */
size_t btree_grim_visitor(struct btree_head *head, struct btree_geo *geo, unsigned long opaque,
			  btree_visitor_fn func, void *func2);

/* Adapters for visitors that take the key as numbers: func2 is
 * void (*)(void *elem, unsigned long opaque, <key>, size_t index). */
void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
void visitor32(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
void visitor64(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
void visitor128(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2);
__END_DECLS

/* Typed wrappers.  A 32- or 64-bit key is one long; a 128-bit key is two,
 * the most significant first. */
static inline void *btree_lookup32(struct btree_head *head, u32 key)
{
	unsigned long k = key;
	return btree_lookup(head, &btree_geo32, &k);
}
static inline int __must_check btree_insert32(struct btree_head *head, u32 key, void *val, gfp_t gfp)
{
	unsigned long k = key;
	return btree_insert(head, &btree_geo32, &k, val, gfp);
}
static inline int __must_check btree_update32(struct btree_head *head, u32 key, void *val)
{
	unsigned long k = key;
	return btree_update(head, &btree_geo32, &k, val);
}
static inline void *btree_remove32(struct btree_head *head, u32 key)
{
	unsigned long k = key;
	return btree_remove(head, &btree_geo32, &k);
}
static inline void *btree_last32(struct btree_head *head, u32 *key)
{
	unsigned long k;
	void *val = btree_last(head, &btree_geo32, &k);
	if (val)
		*key = (u32)k;
	return val;
}
static inline void *btree_get_prev32(struct btree_head *head, u32 *key)
{
	unsigned long k = *key;
	void *val = btree_get_prev(head, &btree_geo32, &k);
	if (val)
		*key = (u32)k;
	return val;
}

static inline void *btree_lookup64(struct btree_head *head, u64 key)
{
	unsigned long k = (unsigned long)key;
	return btree_lookup(head, &btree_geo64, &k);
}
static inline int __must_check btree_insert64(struct btree_head *head, u64 key, void *val, gfp_t gfp)
{
	unsigned long k = (unsigned long)key;
	return btree_insert(head, &btree_geo64, &k, val, gfp);
}
static inline int __must_check btree_update64(struct btree_head *head, u64 key, void *val)
{
	unsigned long k = (unsigned long)key;
	return btree_update(head, &btree_geo64, &k, val);
}
static inline void *btree_remove64(struct btree_head *head, u64 key)
{
	unsigned long k = (unsigned long)key;
	return btree_remove(head, &btree_geo64, &k);
}
static inline void *btree_last64(struct btree_head *head, u64 *key)
{
	unsigned long k;
	void *val = btree_last(head, &btree_geo64, &k);
	if (val)
		*key = k;
	return val;
}
static inline void *btree_get_prev64(struct btree_head *head, u64 *key)
{
	unsigned long k = (unsigned long)*key;
	void *val = btree_get_prev(head, &btree_geo64, &k);
	if (val)
		*key = k;
	return val;
}

static inline void *btree_lookup128(struct btree_head *head, u64 k1, u64 k2)
{
	unsigned long k[] = { (unsigned long)k1, (unsigned long)k2 };
	return btree_lookup(head, &btree_geo128, k);
}
static inline int __must_check btree_insert128(struct btree_head *head, u64 k1, u64 k2, void *val, gfp_t gfp)
{
	unsigned long k[] = { (unsigned long)k1, (unsigned long)k2 };
	return btree_insert(head, &btree_geo128, k, val, gfp);
}
static inline int __must_check btree_update128(struct btree_head *head, u64 k1, u64 k2, void *val)
{
	unsigned long k[] = { (unsigned long)k1, (unsigned long)k2 };
	return btree_update(head, &btree_geo128, k, val);
}
static inline void *btree_remove128(struct btree_head *head, u64 k1, u64 k2)
{
	unsigned long k[] = { (unsigned long)k1, (unsigned long)k2 };
	return btree_remove(head, &btree_geo128, k);
}
static inline void *btree_last128(struct btree_head *head, u64 *k1, u64 *k2)
{
	unsigned long k[2];
	void *val = btree_last(head, &btree_geo128, k);
	if (val) {
		*k1 = k[0];
		*k2 = k[1];
	}
	return val;
}
static inline void *btree_get_prev128(struct btree_head *head, u64 *k1, u64 *k2)
{
	unsigned long k[] = { (unsigned long)*k1, (unsigned long)*k2 };
	void *val = btree_get_prev(head, &btree_geo128, k);
	if (val) {
		*k1 = k[0];
		*k2 = k[1];
	}
	return val;
}
