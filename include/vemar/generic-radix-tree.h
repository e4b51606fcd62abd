/* Generic radix trees: sparse arrays of objects that grow a page at a time
 * and never need a large contiguous allocation.  Leaves are 4 KiB data
 * pages, interior nodes pages of 512 child pointers; the root word carries
 * the depth (0 to 6) in its low bits.  Lookups are lock-free and never
 * allocate; allocation races safely with other allocators and readers
 * (nodes are only added, published with release ordering, while the tree
 * lives).  Freeing requires that nobody else uses the tree.
 *
 * Objects never straddle a page: with a size that is not a power of two,
 * each page holds 4096 / size objects and the rest of it is unused. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>

#define GENRADIX_NODE_SHIFT 12
#define GENRADIX_NODE_SIZE (1UL << GENRADIX_NODE_SHIFT)

struct genradix_root;

struct __genradix {
	struct genradix_root *root;
};
static_assert(sizeof(struct __genradix) == sizeof(void *));

struct genradix_iter {
	size_t offset;
	size_t pos;
};

__BEGIN_DECLS
void *__genradix_ptr(struct __genradix *radix, size_t offset);
void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp_mask);
void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page);
int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp_mask);
void __genradix_free(struct __genradix *radix);
__END_DECLS

/* A tree of objects of _type. */
#define GENRADIX(_type)                 \
	struct {                        \
		struct __genradix tree; \
		_type type[0];          \
	}

#define __GENRADIX_INITIALIZER { .tree = { .root = nullptr } }
#define DEFINE_GENRADIX(_name, _type) GENRADIX(_type) _name = __GENRADIX_INITIALIZER

#define genradix_init(_radix) ((_radix)->tree.root = nullptr)
#define genradix_free(_radix) __genradix_free(&(_radix)->tree)

#define __genradix_cast(_radix) __typeof__((_radix)->type[0]) *
#define __genradix_obj_size(_radix) sizeof((_radix)->type[0])
#define __genradix_objs_per_page(_radix) (GENRADIX_NODE_SIZE / sizeof((_radix)->type[0]))
#define __genradix_page_remainder(_radix) (GENRADIX_NODE_SIZE % sizeof((_radix)->type[0]))

static inline size_t __idx_to_offset(size_t idx, size_t obj_size)
{
	if (!(obj_size & (obj_size - 1)))
		return idx * obj_size;

	size_t objs_per_page = GENRADIX_NODE_SIZE / obj_size;
	return (idx / objs_per_page) * GENRADIX_NODE_SIZE + (idx % objs_per_page) * obj_size;
}

#define __genradix_idx_to_offset(_radix, _idx) __idx_to_offset(_idx, __genradix_obj_size(_radix))

/* The object at _idx, or null when its page is not allocated. */
#define genradix_ptr(_radix, _idx) \
	((__genradix_cast(_radix))__genradix_ptr(&(_radix)->tree, __genradix_idx_to_offset(_radix, _idx)))

/* The object at _idx, allocating zeroed pages as needed; null when out of
 * memory. */
#define genradix_ptr_alloc(_radix, _idx, _gfp) \
	((__genradix_cast(_radix))__genradix_ptr_alloc(&(_radix)->tree, __genradix_idx_to_offset(_radix, _idx), _gfp))

#define genradix_iter_init(_radix, _idx) \
	(genradix_iter{ .offset = __genradix_idx_to_offset((_radix), (_idx)), .pos = (size_t)(_idx) })

/* The object at or after the iterator, skipping unallocated pages. */
#define genradix_iter_peek(_iter, _radix) \
	((__genradix_cast(_radix))__genradix_iter_peek(_iter, &(_radix)->tree, __genradix_objs_per_page(_radix)))

static inline void __genradix_iter_advance(struct genradix_iter *iter, size_t obj_size)
{
	iter->offset += obj_size;
	/* Skip the unused tail of the page. */
	if ((obj_size & (obj_size - 1)) &&
	    (iter->offset & (GENRADIX_NODE_SIZE - 1)) + obj_size > GENRADIX_NODE_SIZE)
		iter->offset = (iter->offset | (GENRADIX_NODE_SIZE - 1)) + 1;
	iter->pos++;
}

#define genradix_iter_advance(_iter, _radix) __genradix_iter_advance(_iter, __genradix_obj_size(_radix))

#define genradix_for_each_from(_radix, _iter, _p, _start)                     \
	for (_iter = genradix_iter_init(_radix, _start); (_p = genradix_iter_peek(&_iter, _radix)) != nullptr; \
	     genradix_iter_advance(&_iter, _radix))
#define genradix_for_each(_radix, _iter, _p) genradix_for_each_from(_radix, _iter, _p, 0)

/* Allocates every page for objects 0 to _nr - 1. */
#define genradix_prealloc(_radix, _nr, _gfp)                                                              \
	__genradix_prealloc(&(_radix)->tree,                                                               \
			    (_nr) > 0 ? __genradix_idx_to_offset(_radix, (_nr) - 1) + __genradix_obj_size(_radix) : 0, \
			    _gfp)
