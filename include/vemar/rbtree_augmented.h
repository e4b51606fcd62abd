/* Augmented red-black trees: each node carries a value computed from its
 * subtree (a maximum, a sum, ...), kept current through three callbacks that
 * the tree's user supplies (RB_DECLARE_CALLBACKS and _MAX build them):
 *   propagate(node, stop): recompute from node towards the root, stopping
 *     before stop or at the first node whose value did not change;
 *   copy(old, new): new took old's place;
 *   rotate(old, new): after a rotation in which new took old's place, new
 *     gets old's value and old is recomputed from its new children.
 * Also the colour and parent helpers that tree code outside lib/ needs. */
#pragma once

#include <vemar/rbtree.h>

struct rb_augment_callbacks {
	void (*propagate)(struct rbtree_node *node, struct rbtree_node *stop);
	void (*copy)(struct rbtree_node *old, struct rbtree_node *new_node);
	void (*rotate)(struct rbtree_node *old, struct rbtree_node *new_node);
};

__BEGIN_DECLS
void __rb_insert_augmented(struct rbtree_node *node, struct rb_root *root,
			   void (*augment_rotate)(struct rbtree_node *old, struct rbtree_node *new_node));
void __rb_erase_color(struct rbtree_node *parent, struct rb_root *root,
		      void (*augment_rotate)(struct rbtree_node *old, struct rbtree_node *new_node));
__END_DECLS

/* The node must already be linked with rb_link_node and its own value set;
 * the caller has updated the values along its descent. */
static inline void rb_insert_augmented(struct rbtree_node *node, struct rb_root *root,
				       const struct rb_augment_callbacks *augment)
{
	__rb_insert_augmented(node, root, augment->rotate);
}

static inline void rb_insert_augmented_cached(struct rbtree_node *node, struct rb_root_cached *root, bool newleft,
					      const struct rb_augment_callbacks *augment)
{
	if (newleft)
		root->rb_leftmost = node;
	rb_insert_augmented(node, &root->rb_root, augment);
}

#define RB_RED 0
#define RB_BLACK 1

#define __rb_parent(pc) ((struct rbtree_node *)((pc) & ~3UL))
#define __rb_color(pc) ((pc) & 1)
#define __rb_is_black(pc) __rb_color(pc)
#define __rb_is_red(pc) (!__rb_color(pc))
#define rb_color(rb) __rb_color((rb)->__rb_parent_color)
#define rb_is_red(rb) __rb_is_red((rb)->__rb_parent_color)
#define rb_is_black(rb) __rb_is_black((rb)->__rb_parent_color)

static inline void rb_set_parent(struct rbtree_node *rb, struct rbtree_node *p)
{
	rb->__rb_parent_color = rb_color(rb) + (unsigned long)p;
}

static inline void rb_set_parent_color(struct rbtree_node *rb, struct rbtree_node *p, int color)
{
	rb->__rb_parent_color = (unsigned long)p + (unsigned long)color;
}

static inline void __rb_change_child(struct rbtree_node *old, struct rbtree_node *new_node,
				     struct rbtree_node *parent, struct rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			WRITE_ONCE(parent->rb_left, new_node);
		else
			WRITE_ONCE(parent->rb_right, new_node);
	} else {
		WRITE_ONCE(root->rb_node, new_node);
	}
}

static inline void __rb_change_child_rcu(struct rbtree_node *old, struct rbtree_node *new_node,
					 struct rbtree_node *parent, struct rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			rcu_assign_pointer(parent->rb_left, new_node);
		else
			rcu_assign_pointer(parent->rb_right, new_node);
	} else {
		rcu_assign_pointer(root->rb_node, new_node);
	}
}

/* Unlinks node and returns the parent from which the colour must be
 * repaired, or null when no repair is needed. */
static __always_inline struct rbtree_node *__rb_erase_augmented(struct rbtree_node *node, struct rb_root *root,
								 const struct rb_augment_callbacks *augment)
{
	struct rbtree_node *child = node->rb_right;
	struct rbtree_node *tmp = node->rb_left;
	struct rbtree_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		/* At most a right child, which must then be a red leaf: it
		 * takes the node's colour and nothing else changes. */
		pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, child, parent, root);
		if (child) {
			child->__rb_parent_color = pc;
			rebalance = nullptr;
		} else {
			rebalance = __rb_is_black(pc) ? parent : nullptr;
		}
		tmp = parent;
	} else if (!child) {
		/* Only a left child: a red leaf again. */
		tmp->__rb_parent_color = pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, tmp, parent, root);
		rebalance = nullptr;
		tmp = parent;
	} else {
		struct rbtree_node *successor = child, *child2;

		tmp = child->rb_left;
		if (!tmp) {
			/* The right child is the successor: it moves up. */
			parent = successor;
			child2 = successor->rb_right;
			augment->copy(node, successor);
		} else {
			/* The successor is the leftmost of the right subtree;
			 * its right child takes its place. */
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->rb_left;
			} while (tmp);
			child2 = successor->rb_right;
			WRITE_ONCE(parent->rb_left, child2);
			WRITE_ONCE(successor->rb_right, child);
			rb_set_parent(child, successor);
			augment->copy(node, successor);
			augment->propagate(parent, successor);
		}

		tmp = node->rb_left;
		WRITE_ONCE(successor->rb_left, tmp);
		rb_set_parent(tmp, successor);

		pc = node->__rb_parent_color;
		tmp = __rb_parent(pc);
		__rb_change_child(node, successor, tmp, root);

		if (child2) {
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			rebalance = rb_is_black(successor) ? parent : nullptr;
		}
		successor->__rb_parent_color = pc;
		tmp = successor;
	}

	augment->propagate(tmp, nullptr);
	return rebalance;
}

static __always_inline void rb_erase_augmented(struct rbtree_node *node, struct rb_root *root,
					       const struct rb_augment_callbacks *augment)
{
	struct rbtree_node *rebalance = __rb_erase_augmented(node, root, augment);
	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

static __always_inline void rb_erase_augmented_cached(struct rbtree_node *node, struct rb_root_cached *root,
						      const struct rb_augment_callbacks *augment)
{
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next(node);
	rb_erase_augmented(node, &root->rb_root, augment);
}

/* Callbacks for an augmented value computed by rbcompute(node, exit): it
 * stores the node's value and returns true when exit is set and the value
 * did not change (so propagation may stop). */
#define RB_DECLARE_CALLBACKS(rbstatic, rbname, rbstruct, rbfield, rbaugmented, rbcompute)          \
	static inline void rbname##_propagate(struct rbtree_node *rb, struct rbtree_node *stop)    \
	{                                                                                           \
		while (rb != stop) {                                                                \
			rbstruct *node = rb_entry(rb, rbstruct, rbfield);                           \
			if (rbcompute(node, true))                                                  \
				break;                                                              \
			rb = rb_parent(&node->rbfield);                                             \
		}                                                                                   \
	}                                                                                           \
	static inline void rbname##_copy(struct rbtree_node *rb_old, struct rbtree_node *rb_new)   \
	{                                                                                           \
		rbstruct *old = rb_entry(rb_old, rbstruct, rbfield);                                \
		rbstruct *new_ = rb_entry(rb_new, rbstruct, rbfield);                               \
		new_->rbaugmented = old->rbaugmented;                                               \
	}                                                                                           \
	static void rbname##_rotate(struct rbtree_node *rb_old, struct rbtree_node *rb_new)        \
	{                                                                                           \
		rbstruct *old = rb_entry(rb_old, rbstruct, rbfield);                                \
		rbstruct *new_ = rb_entry(rb_new, rbstruct, rbfield);                               \
		new_->rbaugmented = old->rbaugmented;                                               \
		rbcompute(old, false);                                                              \
	}                                                                                           \
	rbstatic const struct rb_augment_callbacks rbname = {                                      \
		.propagate = rbname##_propagate,                                                    \
		.copy = rbname##_copy,                                                              \
		.rotate = rbname##_rotate,                                                          \
	};

/* The common case: the value is the maximum of rbcompute(node) over the
 * subtree (the interval tree's largest last). */
#define RB_DECLARE_CALLBACKS_MAX(rbstatic, rbname, rbstruct, rbfield, rbtype, rbaugmented, rbcompute)  \
	static inline bool rbname##_compute_max(rbstruct *node, bool exit)                              \
	{                                                                                               \
		rbstruct *child;                                                                        \
		rbtype max = rbcompute(node);                                                           \
		if (node->rbfield.rb_left) {                                                            \
			child = rb_entry(node->rbfield.rb_left, rbstruct, rbfield);                     \
			if (child->rbaugmented > max)                                                   \
				max = child->rbaugmented;                                               \
		}                                                                                       \
		if (node->rbfield.rb_right) {                                                           \
			child = rb_entry(node->rbfield.rb_right, rbstruct, rbfield);                    \
			if (child->rbaugmented > max)                                                   \
				max = child->rbaugmented;                                               \
		}                                                                                       \
		if (exit && node->rbaugmented == max)                                                   \
			return true;                                                                    \
		node->rbaugmented = max;                                                                \
		return false;                                                                           \
	}                                                                                               \
	RB_DECLARE_CALLBACKS(rbstatic, rbname, rbstruct, rbfield, rbaugmented, rbname##_compute_max)
