/* The radix-tree interface: the older face of the XArray's 64-way tree,
 * working on slot pointers, with tags (the XArray's marks), a per-CPU pool of
 * preloaded nodes for insertions under a spinlock, and chunked iteration.
 * The IDR is a radix tree whose root carries the IDR flag.  Callers serialise
 * changes with their own lock; lookups and iteration may run under RCU. */
#pragma once

#include <vemar/types.h>
#include <vemar/kernel.h>
#include <vemar/xarray.h>

#define radix_tree_root xarray
#define RADIX_TREE_MAP_SHIFT XA_CHUNK_SHIFT
#define RADIX_TREE_MAP_SIZE XA_CHUNK_SIZE
#define RADIX_TREE_MAP_MASK XA_CHUNK_MASK
#define RADIX_TREE_MAX_TAGS XA_MAX_MARKS
#define RADIX_TREE_TAG_LONGS XA_MARK_LONGS
#define RADIX_TREE_RETRY XA_RETRY_ENTRY
#define RADIX_TREE_INDEX_BITS 64
#define RADIX_TREE_MAX_PATH DIV_ROUND_UP(RADIX_TREE_INDEX_BITS, RADIX_TREE_MAP_SHIFT)

/* Root flag word: the node allocation mask in bits 4..24, the IDR flag in
 * bit 2 and the root tags in bits 25..27. */
#define ROOT_IS_IDR ((gfp_t)XA_FLAGS_TRACK_FREE)
#define ROOT_TAG_SHIFT 25U
#define IDR_FREE 0U
#define IDR_RT_MARKER (ROOT_IS_IDR | (gfp_t)(1U << (ROOT_TAG_SHIFT + IDR_FREE)))
static_assert(IDR_RT_MARKER == 0x2000004U);
#define RADIX_TREE_GFP_MASK 0x01fffff0U

/* Preload targets: a whole path for an insertion anywhere, and what an IDR
 * allocation below 2^31 can need. */
#define RADIX_TREE_PRELOAD_SIZE 21U
#define IDR_PRELOAD_SIZE 11U

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask) struct radix_tree_root name = RADIX_TREE_INIT(name, mask)
#define INIT_RADIX_TREE(root, mask) xa_init_flags(root, mask)

struct radix_tree_preload {
	unsigned int nr;
	struct radix_tree_node *nodes;
};

struct radix_tree_iter {
	unsigned long index;
	unsigned long next_index;
	unsigned long tags;
	struct radix_tree_node *node;
};

#define RADIX_TREE_ITER_TAG_MASK 0x0fU
#define RADIX_TREE_ITER_TAGGED 0x10U
#define RADIX_TREE_ITER_CONTIG 0x20U

struct kmem_cache;

__BEGIN_DECLS
/* The node cache shared with the XArray. */
extern struct kmem_cache *radix_tree_node_cachep;
void radix_tree_node_rcu_free(struct rcu_head *head);
void radix_tree_init(void);

int radix_tree_preload(gfp_t gfp_mask);
int radix_tree_maybe_preload(gfp_t gfp_mask);
void idr_preload(gfp_t gfp_mask);
void radix_tree_preload_end(void);

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
			  struct radix_tree_node **nodep, void ***slotp);
void **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index);
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);
void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void **slot, void *item);
void radix_tree_replace_slot(struct radix_tree_root *root, void **slot, void *item);
void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void **slot,
			     void *item);
void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag);
void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter, unsigned int tag);
void **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned flags);
void **radix_tree_iter_resume(void **slot, struct radix_tree_iter *iter);
void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **slot);
unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items, unsigned int tag);
void **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp, unsigned long max);
__END_DECLS

static inline bool radix_tree_empty(const struct radix_tree_root *root) { return root->xa_head == nullptr; }
static inline bool radix_tree_is_internal_node(const void *ptr) { return xa_is_internal(ptr); }
static inline bool radix_tree_exception(const void *arg) { return ((unsigned long)arg & 3) != 0; }
static inline bool radix_tree_deref_retry(const void *arg) { return arg == RADIX_TREE_RETRY; }
static inline void *radix_tree_deref_slot(void **slot) { return rcu_dereference(*slot); }
static inline void *radix_tree_deref_slot_protected(void **slot) { return *slot; }

static inline void **radix_tree_iter_init(struct radix_tree_iter *iter, unsigned long start)
{
	/* index 0 with next_index start: the first chunk begins at start and
	 * a wrap to 0 is told apart from the first call. */
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}
/* Restart the current chunk (the caller met an entry being changed). */
static inline void **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}
static inline long radix_tree_chunk_size(const struct radix_tree_iter *iter)
{
	return (long)(iter->next_index - iter->index);
}

static inline void **radix_tree_next_slot(void **slot, struct radix_tree_iter *iter, unsigned flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (unlikely(!iter->tags))
			return nullptr;
		if (likely(iter->tags & 1UL)) {
			iter->index++;
			return slot + 1;
		}
		if (!(flags & RADIX_TREE_ITER_CONTIG)) {
			unsigned int offset = (unsigned int)__builtin_ctzl(iter->tags);
			iter->tags >>= offset;
			iter->index += offset + 1;
			return slot + offset + 1;
		}
	} else {
		long count = radix_tree_chunk_size(iter);
		while (--count > 0) {
			slot++;
			iter->index++;
			if (likely(*slot))
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				/* A hole ends a contiguous walk for good. */
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                                   \
	for (slot = radix_tree_iter_init(iter, start); slot || (slot = radix_tree_next_chunk(root, iter, 0)); \
	     slot = radix_tree_next_slot(slot, iter, 0))
#define radix_tree_for_each_contig(slot, root, iter, start)                                  \
	for (slot = radix_tree_iter_init(iter, start);                                        \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_CONTIG));       \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_CONTIG))
#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                              \
	for (slot = radix_tree_iter_init(iter, start);                                        \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag))); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))
