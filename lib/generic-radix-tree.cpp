/* Generic radix tree lookup, allocation, iteration and freeing.
 *
 * The root word is the top node's address with the depth in its low three
 * bits (pages are 4 KiB aligned).  A tree of depth d covers offsets below
 * 2^(12 + 9d); growing puts the old top node into slot 0 of a new one, so
 * existing offsets keep their place.  Nodes are only ever added while the
 * tree lives, each published by a release compare-and-exchange, so readers
 * need no lock and racing allocators simply keep the loser's page as a
 * spare. */
#include <vemar/generic-radix-tree.h>
#include <vemar/atomic.h>
#include <vemar/errno.h>
#include <vemar/kmemleak.h>

#define GENRADIX_ARY (GENRADIX_NODE_SIZE / sizeof(struct genradix_node *))
#define GENRADIX_ARY_SHIFT 9
#define GENRADIX_DEPTH_MASK 7UL
#define GENRADIX_MAX_DEPTH 6

struct genradix_node {
	union {
		struct genradix_node *children[GENRADIX_NODE_SIZE / sizeof(void *)];
		u8 data[GENRADIX_NODE_SIZE];
	};
};
static_assert(sizeof(struct genradix_node) == GENRADIX_NODE_SIZE);
static_assert(GENRADIX_ARY == (1UL << GENRADIX_ARY_SHIFT));

namespace {

inline unsigned int depth_shift(unsigned int depth)
{
	return GENRADIX_NODE_SHIFT + GENRADIX_ARY_SHIFT * depth;
}

/* Bytes below one child of a node at depth + 1; depth < 6 only. */
inline size_t depth_size(unsigned int depth)
{
	return 1UL << depth_shift(depth);
}

/* Whether a tree of this depth reaches offset (depth 6 reaches all). */
inline bool depth_reaches(size_t offset, unsigned int depth)
{
	return depth_shift(depth) >= 64 || offset < (1UL << depth_shift(depth));
}

inline unsigned int root_to_depth(struct genradix_root *r)
{
	return (unsigned int)((unsigned long)r & GENRADIX_DEPTH_MASK);
}

inline struct genradix_node *root_to_node(struct genradix_root *r)
{
	return (struct genradix_node *)((unsigned long)r & ~GENRADIX_DEPTH_MASK);
}

inline struct genradix_node *load_child(struct genradix_node **p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

struct genradix_node *genradix_alloc_node(gfp_t gfp_mask)
{
	struct genradix_node *node = (struct genradix_node *)__get_free_page(gfp_mask | __GFP_ZERO);
	if (!node)
		return nullptr;
	kmemleak_alloc(node, GENRADIX_NODE_SIZE, 1, gfp_mask);
	return node;
}

void genradix_free_node(struct genradix_node *node)
{
	kmemleak_free(node);
	free_page((unsigned long)node);
}

void genradix_free_recurse(struct genradix_node *n, unsigned int level)
{
	if (level) {
		for (size_t i = 0; i < GENRADIX_ARY; i++)
			if (n->children[i])
				genradix_free_recurse(n->children[i], level - 1);
	}
	genradix_free_node(n);
}

} // namespace

extern "C" void *__genradix_ptr(struct __genradix *radix, size_t offset)
{
	struct genradix_root *r = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	struct genradix_node *n = root_to_node(r);
	unsigned int level = root_to_depth(r);

	if (!n || !depth_reaches(offset, level))
		return nullptr;

	while (level) {
		level--;
		n = load_child(&n->children[offset >> depth_shift(level)]);
		if (!n)
			return nullptr;
		offset &= depth_size(level) - 1;
	}
	return &n->data[offset];
}

extern "C" void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp_mask)
{
	struct genradix_root *v = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	struct genradix_node *n, *new_node = nullptr;
	unsigned int level;

	/* Grow until the tree reaches offset. */
	for (;;) {
		struct genradix_root *r = v, *new_root;

		n = root_to_node(r);
		level = root_to_depth(r);
		if (n && depth_reaches(offset, level))
			break;

		if (!new_node) {
			new_node = genradix_alloc_node(gfp_mask);
			if (!new_node)
				return nullptr;
		}
		new_node->children[0] = n;
		new_root = (struct genradix_root *)((unsigned long)new_node | (n ? level + 1 : 0));

		if (__atomic_compare_exchange_n(&radix->root, &v, new_root, false, __ATOMIC_RELEASE,
						__ATOMIC_ACQUIRE)) {
			v = new_root;
			new_node = nullptr;
		} else {
			/* Someone else changed the root: keep the page,
			 * clean, as the spare. */
			new_node->children[0] = nullptr;
		}
	}

	while (level--) {
		struct genradix_node **p = &n->children[offset >> depth_shift(level)];

		offset &= depth_size(level) - 1;
		n = load_child(p);
		if (!n) {
			if (!new_node) {
				new_node = genradix_alloc_node(gfp_mask);
				if (!new_node)
					return nullptr;
			}
			struct genradix_node *expected = nullptr;
			if (__atomic_compare_exchange_n(p, &expected, new_node, false, __ATOMIC_RELEASE,
							__ATOMIC_ACQUIRE)) {
				n = new_node;
				new_node = nullptr;
			} else {
				n = expected;
			}
		}
	}

	if (new_node)
		genradix_free_node(new_node);

	return &n->data[offset];
}

extern "C" void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page)
{
	struct genradix_root *r;
	struct genradix_node *n;
	unsigned int level;

restart:
	r = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	if (!r)
		return nullptr;

	n = root_to_node(r);
	level = root_to_depth(r);
	if (!depth_reaches(iter->offset, level))
		return nullptr;

	while (level) {
		level--;

		size_t i = (iter->offset >> depth_shift(level)) & (GENRADIX_ARY - 1);
		while (!load_child(&n->children[i])) {
			size_t objs_per_ptr = depth_size(level);

			/* Past the last offset there is: the end. */
			if (iter->offset + objs_per_ptr < iter->offset)
				return nullptr;

			i++;
			iter->offset = (iter->offset + objs_per_ptr) & ~(objs_per_ptr - 1);
			iter->pos = (iter->offset >> GENRADIX_NODE_SHIFT) * objs_per_page;
			if (i == GENRADIX_ARY)
				goto restart;
		}
		n = load_child(&n->children[i]);
	}

	return &n->data[iter->offset & (GENRADIX_NODE_SIZE - 1)];
}

extern "C" void __genradix_free(struct __genradix *radix)
{
	struct genradix_root *r = __atomic_exchange_n(&radix->root, (struct genradix_root *)nullptr, __ATOMIC_ACQ_REL);

	if (r)
		genradix_free_recurse(root_to_node(r), root_to_depth(r));
}

extern "C" int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp_mask)
{
	for (size_t offset = 0; offset < size; offset += GENRADIX_NODE_SIZE)
		if (!__genradix_ptr_alloc(radix, offset, gfp_mask))
			return -ENOMEM;
	return 0;
}
