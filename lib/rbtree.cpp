/* Red-black tree rebalancing, traversal and replacement.
 *
 * Properties kept: every node is red or black; the root is black; a red
 * node has no red child; every path from a node down to a null link passes
 * the same number of black nodes.  Insertion does at most two rotations,
 * erasure at most three.  Every child-pointer store is single and untorn,
 * so a lockless reader that re-validates never follows a torn pointer. */
#include <vemar/rbtree_augmented.h>

namespace {

inline void rb_set_black(struct rbtree_node *rb)
{
	rb->__rb_parent_color |= RB_BLACK;
}

/* A red node's parent word is the bare parent pointer. */
inline struct rbtree_node *rb_red_parent(struct rbtree_node *red)
{
	return (struct rbtree_node *)red->__rb_parent_color;
}

/* new takes old's place and whole parent word; old becomes new's child
 * with the given colour. */
inline void __rb_rotate_set_parents(struct rbtree_node *old, struct rbtree_node *new_node, struct rb_root *root,
				    int color)
{
	struct rbtree_node *parent = rb_parent(old);
	new_node->__rb_parent_color = old->__rb_parent_color;
	rb_set_parent_color(old, new_node, color);
	__rb_change_child(old, new_node, parent, root);
}

__always_inline void __rb_insert(struct rbtree_node *node, struct rb_root *root,
				 void (*augment_rotate)(struct rbtree_node *old, struct rbtree_node *new_node))
{
	struct rbtree_node *parent = rb_red_parent(node), *gparent, *tmp;

	for (;;) {
		if (unlikely(!parent)) {
			/* The root: black, parent word 1. */
			rb_set_parent_color(node, nullptr, RB_BLACK);
			break;
		}
		if (rb_is_black(parent))
			break;

		gparent = rb_red_parent(parent);
		tmp = gparent->rb_right;
		if (parent != tmp) { /* parent is a left child */
			if (tmp && rb_is_red(tmp)) {
				/* Red uncle: push the blackness down from the
				 * grandparent and continue above it. */
				rb_set_parent_color(tmp, gparent, RB_BLACK);
				rb_set_parent_color(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_color(node, parent, RB_RED);
				continue;
			}

			tmp = parent->rb_right;
			if (node == tmp) {
				/* Inner grandchild: rotate it outwards first. */
				tmp = node->rb_left;
				WRITE_ONCE(parent->rb_right, tmp);
				WRITE_ONCE(node->rb_left, parent);
				if (tmp)
					rb_set_parent_color(tmp, parent, RB_BLACK);
				rb_set_parent_color(parent, node, RB_RED);
				augment_rotate(parent, node);
				parent = node;
				tmp = node->rb_right;
			}

			/* Outer grandchild: rotate at the grandparent. */
			WRITE_ONCE(gparent->rb_left, tmp);
			WRITE_ONCE(parent->rb_right, gparent);
			if (tmp)
				rb_set_parent_color(tmp, gparent, RB_BLACK);
			__rb_rotate_set_parents(gparent, parent, root, RB_RED);
			augment_rotate(gparent, parent);
			break;
		} else {
			tmp = gparent->rb_left;
			if (tmp && rb_is_red(tmp)) {
				rb_set_parent_color(tmp, gparent, RB_BLACK);
				rb_set_parent_color(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_color(node, parent, RB_RED);
				continue;
			}

			tmp = parent->rb_left;
			if (node == tmp) {
				tmp = node->rb_right;
				WRITE_ONCE(parent->rb_left, tmp);
				WRITE_ONCE(node->rb_right, parent);
				if (tmp)
					rb_set_parent_color(tmp, parent, RB_BLACK);
				rb_set_parent_color(parent, node, RB_RED);
				augment_rotate(parent, node);
				parent = node;
				tmp = node->rb_left;
			}

			WRITE_ONCE(gparent->rb_right, tmp);
			WRITE_ONCE(parent->rb_left, gparent);
			if (tmp)
				rb_set_parent_color(tmp, gparent, RB_BLACK);
			__rb_rotate_set_parents(gparent, parent, root, RB_RED);
			augment_rotate(gparent, parent);
			break;
		}
	}
}

/* Repairs a missing black on the side of the removed child of parent
 * (initially the null slot left by the erase). */
__always_inline void ____rb_erase_color(struct rbtree_node *parent, struct rb_root *root,
					void (*augment_rotate)(struct rbtree_node *old, struct rbtree_node *new_node))
{
	struct rbtree_node *node = nullptr, *sibling, *tmp1, *tmp2;

	for (;;) {
		sibling = parent->rb_right;
		if (node != sibling) { /* node is the left child */
			if (rb_is_red(sibling)) {
				/* Red sibling: rotate it above parent so the
				 * new sibling is black. */
				tmp1 = sibling->rb_left;
				WRITE_ONCE(parent->rb_right, tmp1);
				WRITE_ONCE(sibling->rb_left, parent);
				rb_set_parent_color(tmp1, parent, RB_BLACK);
				__rb_rotate_set_parents(parent, sibling, root, RB_RED);
				augment_rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->rb_right;
			if (!tmp1 || rb_is_black(tmp1)) {
				tmp2 = sibling->rb_left;
				if (!tmp2 || rb_is_black(tmp2)) {
					/* Both nephews black: recolour the
					 * sibling and move the deficit up. */
					rb_set_parent_color(sibling, parent, RB_RED);
					if (rb_is_red(parent)) {
						rb_set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					break;
				}
				/* Near nephew red, far black: rotate at the
				 * sibling so the far nephew is red. */
				tmp1 = tmp2->rb_right;
				WRITE_ONCE(sibling->rb_left, tmp1);
				WRITE_ONCE(tmp2->rb_right, sibling);
				WRITE_ONCE(parent->rb_right, tmp2);
				if (tmp1)
					rb_set_parent_color(tmp1, sibling, RB_BLACK);
				augment_rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			/* Far nephew red: rotate at parent; done. */
			tmp2 = sibling->rb_left;
			WRITE_ONCE(parent->rb_right, tmp2);
			WRITE_ONCE(sibling->rb_left, parent);
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			__rb_rotate_set_parents(parent, sibling, root, RB_BLACK);
			augment_rotate(parent, sibling);
			break;
		} else {
			sibling = parent->rb_left;
			if (rb_is_red(sibling)) {
				tmp1 = sibling->rb_right;
				WRITE_ONCE(parent->rb_left, tmp1);
				WRITE_ONCE(sibling->rb_right, parent);
				rb_set_parent_color(tmp1, parent, RB_BLACK);
				__rb_rotate_set_parents(parent, sibling, root, RB_RED);
				augment_rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->rb_left;
			if (!tmp1 || rb_is_black(tmp1)) {
				tmp2 = sibling->rb_right;
				if (!tmp2 || rb_is_black(tmp2)) {
					rb_set_parent_color(sibling, parent, RB_RED);
					if (rb_is_red(parent)) {
						rb_set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					break;
				}
				tmp1 = tmp2->rb_left;
				WRITE_ONCE(sibling->rb_right, tmp1);
				WRITE_ONCE(tmp2->rb_left, sibling);
				WRITE_ONCE(parent->rb_left, tmp2);
				if (tmp1)
					rb_set_parent_color(tmp1, sibling, RB_BLACK);
				augment_rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			tmp2 = sibling->rb_right;
			WRITE_ONCE(parent->rb_left, tmp2);
			WRITE_ONCE(sibling->rb_right, parent);
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			__rb_rotate_set_parents(parent, sibling, root, RB_BLACK);
			augment_rotate(parent, sibling);
			break;
		}
	}
}

/* The plain tree carries no augmented value. */
inline void dummy_propagate(struct rbtree_node *, struct rbtree_node *) {}
inline void dummy_copy(struct rbtree_node *, struct rbtree_node *) {}
inline void dummy_rotate(struct rbtree_node *, struct rbtree_node *) {}

const struct rb_augment_callbacks dummy_callbacks = {
	.propagate = dummy_propagate,
	.copy = dummy_copy,
	.rotate = dummy_rotate,
};

struct rbtree_node *rb_left_deepest_node(const struct rbtree_node *node)
{
	for (;;) {
		if (node->rb_left)
			node = node->rb_left;
		else if (node->rb_right)
			node = node->rb_right;
		else
			return (struct rbtree_node *)node;
	}
}

} // namespace

extern "C" {

void rb_insert_color(struct rbtree_node *node, struct rb_root *root)
{
	__rb_insert(node, root, dummy_rotate);
}

void rb_erase(struct rbtree_node *node, struct rb_root *root)
{
	struct rbtree_node *rebalance = __rb_erase_augmented(node, root, &dummy_callbacks);
	if (rebalance)
		____rb_erase_color(rebalance, root, dummy_rotate);
}

void __rb_insert_augmented(struct rbtree_node *node, struct rb_root *root,
			   void (*augment_rotate)(struct rbtree_node *old, struct rbtree_node *new_node))
{
	__rb_insert(node, root, augment_rotate);
}

void __rb_erase_color(struct rbtree_node *parent, struct rb_root *root,
		      void (*augment_rotate)(struct rbtree_node *old, struct rbtree_node *new_node))
{
	____rb_erase_color(parent, root, augment_rotate);
}

struct rbtree_node *rb_first(const struct rb_root *root)
{
	struct rbtree_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->rb_left)
		n = n->rb_left;
	return n;
}

struct rbtree_node *rb_last(const struct rb_root *root)
{
	struct rbtree_node *n = root->rb_node;
	if (!n)
		return nullptr;
	while (n->rb_right)
		n = n->rb_right;
	return n;
}

struct rbtree_node *rb_next(const struct rbtree_node *node)
{
	struct rbtree_node *parent;

	if (RB_EMPTY_NODE(node))
		return nullptr;

	if (node->rb_right) {
		node = node->rb_right;
		while (node->rb_left)
			node = node->rb_left;
		return (struct rbtree_node *)node;
	}

	/* Up past every ancestor whose right subtree we are leaving. */
	while ((parent = rb_parent(node)) && node == parent->rb_right)
		node = parent;
	return parent;
}

struct rbtree_node *rb_prev(const struct rbtree_node *node)
{
	struct rbtree_node *parent;

	if (RB_EMPTY_NODE(node))
		return nullptr;

	if (node->rb_left) {
		node = node->rb_left;
		while (node->rb_right)
			node = node->rb_right;
		return (struct rbtree_node *)node;
	}

	while ((parent = rb_parent(node)) && node == parent->rb_left)
		node = parent;
	return parent;
}

void rb_replace_node(struct rbtree_node *victim, struct rbtree_node *new_node, struct rb_root *root)
{
	struct rbtree_node *parent = rb_parent(victim);

	*new_node = *victim;
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, new_node);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, new_node);
	__rb_change_child(victim, new_node, parent, root);
}

void rb_replace_node_rcu(struct rbtree_node *victim, struct rbtree_node *new_node, struct rb_root *root)
{
	struct rbtree_node *parent = rb_parent(victim);

	/* new is complete before a reader can reach it. */
	*new_node = *victim;
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, new_node);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, new_node);
	__rb_change_child_rcu(victim, new_node, parent, root);
}

struct rbtree_node *rb_first_postorder(const struct rb_root *root)
{
	if (!root || !root->rb_node)
		return nullptr;
	return rb_left_deepest_node(root->rb_node);
}

struct rbtree_node *rb_next_postorder(const struct rbtree_node *node)
{
	const struct rbtree_node *parent;

	if (!node)
		return nullptr;
	parent = rb_parent(node);

	/* From a left child, the right sibling's subtree comes next. */
	if (parent && node == parent->rb_left && parent->rb_right)
		return rb_left_deepest_node(parent->rb_right);
	return (struct rbtree_node *)parent;
}

} // extern "C"
