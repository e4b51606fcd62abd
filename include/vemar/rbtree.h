/* Red-black trees: the kernel's ordered index.  Intrusive and search-free:
 * callers descend with their own comparison, link the new node where the
 * descent ended (rb_link_node) and let the library recolour and rotate
 * (rb_insert_color).  The cached root keeps the leftmost node for O(1)
 * minimum; augmented trees (rbtree_augmented.h) keep a per-subtree value.
 * No locking: users serialise writers.  Lock-free readers must re-validate
 * (sequence count) since rotations may hide nodes from them transiently;
 * only rb_replace_node_rcu publishes for RCU readers. */
#pragma once

#include <vemar/types.h>
#include <vemar/kernel.h>
#include <vemar/rcupdate.h>

/* Bit 0 of the parent word is the colour (0 red, 1 black); bit 1 is unused
 * and masked off with it.  A node whose parent word points at itself is
 * empty (on no tree). */
struct rbtree_node {
	unsigned long __rb_parent_color;
	struct rbtree_node *rb_right;
	struct rbtree_node *rb_left;
} __aligned(sizeof(long));
static_assert(sizeof(struct rbtree_node) == 3 * sizeof(long));
static_assert(__builtin_offsetof(struct rbtree_node, rb_right) == sizeof(long));

struct rb_root {
	struct rbtree_node *rb_node;
};

/* A plain root followed by the leftmost (smallest) node. */
struct rb_root_cached {
	struct rb_root rb_root;
	struct rbtree_node *rb_leftmost;
};

#define RB_ROOT (rb_root{ nullptr })
#define RB_ROOT_CACHED (rb_root_cached{ { nullptr }, nullptr })

#define rb_parent(r) ((struct rbtree_node *)((r)->__rb_parent_color & ~3UL))
#define rb_entry(ptr, type, member) container_of(ptr, type, member)
#define rb_entry_safe(ptr, type, member)                                      \
	({                                                                    \
		__typeof__(ptr) ____ptr = (ptr);                              \
		____ptr ? rb_entry(____ptr, type, member) : (type *)nullptr;  \
	})

#define RB_EMPTY_ROOT(root) (READ_ONCE((root)->rb_node) == nullptr)
#define RB_EMPTY_NODE(node) ((node)->__rb_parent_color == (unsigned long)(node))
#define RB_CLEAR_NODE(node) ((node)->__rb_parent_color = (unsigned long)(node))

__BEGIN_DECLS
void rb_insert_color(struct rbtree_node *node, struct rb_root *root);
void rb_erase(struct rbtree_node *node, struct rb_root *root);

struct rbtree_node *rb_next(const struct rbtree_node *node);
struct rbtree_node *rb_prev(const struct rbtree_node *node);
struct rbtree_node *rb_first(const struct rb_root *root);
struct rbtree_node *rb_last(const struct rb_root *root);

/* Children before parents: frees a whole tree without rebalancing. */
struct rbtree_node *rb_first_postorder(const struct rb_root *root);
struct rbtree_node *rb_next_postorder(const struct rbtree_node *node);

/* new takes victim's place, colour and children; same ordering position. */
void rb_replace_node(struct rbtree_node *victim, struct rbtree_node *new_node, struct rb_root *root);
void rb_replace_node_rcu(struct rbtree_node *victim, struct rbtree_node *new_node, struct rb_root *root);
__END_DECLS

/* Links node as a red leaf under parent at *rb_link (a child slot of parent,
 * or the root's slot when parent is null).  rb_insert_color must follow. */
static inline void rb_link_node(struct rbtree_node *node, struct rbtree_node *parent, struct rbtree_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	WRITE_ONCE(*rb_link, node);
}

static inline void rb_link_node_rcu(struct rbtree_node *node, struct rbtree_node *parent, struct rbtree_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	rcu_assign_pointer(*rb_link, node);
}

#define rb_first_cached(root) (root)->rb_leftmost

/* leftmost: the caller's descent never went right. */
static inline void rb_insert_color_cached(struct rbtree_node *node, struct rb_root_cached *root, bool leftmost)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_color(node, &root->rb_root);
}

/* Returns the new leftmost node when the erased node was the leftmost. */
static inline struct rbtree_node *rb_erase_cached(struct rbtree_node *node, struct rb_root_cached *root)
{
	struct rbtree_node *leftmost = nullptr;

	if (root->rb_leftmost == node)
		leftmost = root->rb_leftmost = rb_next(node);
	rb_erase(node, &root->rb_root);
	return leftmost;
}

static inline void rb_replace_node_cached(struct rbtree_node *victim, struct rbtree_node *new_node,
					  struct rb_root_cached *root)
{
	if (root->rb_leftmost == victim)
		root->rb_leftmost = new_node;
	rb_replace_node(victim, new_node, &root->rb_root);
}

/* Ordering helpers: less(a, b) is true when a sorts before b; cmp(key, node)
 * is negative when key sorts before node.  Equal nodes go to the right, so
 * they keep insertion order. */
typedef bool (*rb_less_t)(struct rbtree_node *a, const struct rbtree_node *b);
typedef int (*rb_cmp_t)(const void *key, const struct rbtree_node *node);
typedef int (*rb_node_cmp_t)(struct rbtree_node *a, const struct rbtree_node *b);

/* Returns whether node became the leftmost. */
static __always_inline bool rb_add_cached(struct rbtree_node *node, struct rb_root_cached *tree, rb_less_t less)
{
	struct rbtree_node **link = &tree->rb_root.rb_node;
	struct rbtree_node *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		if (less(node, parent)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(node, parent, link);
	rb_insert_color_cached(node, tree, leftmost);
	return leftmost;
}

static __always_inline void rb_add(struct rbtree_node *node, struct rb_root *tree, rb_less_t less)
{
	struct rbtree_node **link = &tree->rb_node;
	struct rbtree_node *parent = nullptr;

	while (*link) {
		parent = *link;
		if (less(node, parent))
			link = &parent->rb_left;
		else
			link = &parent->rb_right;
	}
	rb_link_node(node, parent, link);
	rb_insert_color(node, tree);
}

/* Inserts node unless an equal one exists; returns that one, or null. */
static __always_inline struct rbtree_node *rb_find_add(struct rbtree_node *node, struct rb_root *tree,
							rb_node_cmp_t cmp)
{
	struct rbtree_node **link = &tree->rb_node;
	struct rbtree_node *parent = nullptr;

	while (*link) {
		parent = *link;
		int c = cmp(node, parent);
		if (c < 0)
			link = &parent->rb_left;
		else if (c > 0)
			link = &parent->rb_right;
		else
			return parent;
	}
	rb_link_node(node, parent, link);
	rb_insert_color(node, tree);
	return nullptr;
}

static __always_inline struct rbtree_node *rb_find(const void *key, const struct rb_root *tree, rb_cmp_t cmp)
{
	struct rbtree_node *node = tree->rb_node;

	while (node) {
		int c = cmp(key, node);
		if (c < 0)
			node = node->rb_left;
		else if (c > 0)
			node = node->rb_right;
		else
			return node;
	}
	return nullptr;
}

/* The leftmost of the nodes equal to key. */
static __always_inline struct rbtree_node *rb_find_first(const void *key, const struct rb_root *tree, rb_cmp_t cmp)
{
	struct rbtree_node *node = tree->rb_node;
	struct rbtree_node *match = nullptr;

	while (node) {
		int c = cmp(key, node);
		if (c <= 0) {
			if (!c)
				match = node;
			node = node->rb_left;
		} else {
			node = node->rb_right;
		}
	}
	return match;
}

#define rb_for_each(node, key, tree, cmp) \
	for ((node) = rb_find_first((key), (tree), (cmp)); (node); (node) = rb_next_match((key), (node), (cmp)))

static __always_inline struct rbtree_node *rb_next_match(const void *key, struct rbtree_node *node, rb_cmp_t cmp)
{
	node = rb_next(node);
	if (node && cmp(key, node))
		node = nullptr;
	return node;
}

/* Post-order walk that tolerates freeing pos in the body. */
#define rbtree_postorder_for_each_entry_safe(pos, n, root, field)                                   \
	for (pos = rb_entry_safe(rb_first_postorder(root), __typeof__(*pos), field);                 \
	     pos && ({ n = rb_entry_safe(rb_next_postorder(&pos->field), __typeof__(*pos), field); 1; }); \
	     pos = n)
