/* Interval trees over any node type: an augmented red-black tree ordered by
 * start, each node keeping the largest last of its subtree, so that a query
 * for intervals overlapping [start, last] (closed, unsigned) skips every
 * subtree that ends before start.
 *
 * INTERVAL_TREE_DEFINE(node type, rbtree_node member, value type, subtree-last
 * member, start accessor, last accessor, storage class, prefix) defines
 * prefix_insert, prefix_remove, prefix_iter_first and prefix_iter_next on an
 * rb_root_cached.  Equal starts go to the right of existing ones. */
#pragma once

#include <vemar/rbtree_augmented.h>

#define INTERVAL_TREE_DEFINE(ITSTRUCT, ITRB, ITTYPE, ITSUBTREE, ITSTART, ITLAST, ITSTATIC, ITPREFIX)         \
                                                                                                            \
	RB_DECLARE_CALLBACKS_MAX(static, ITPREFIX##_augment, ITSTRUCT, ITRB, ITTYPE, ITSUBTREE, ITLAST)     \
                                                                                                            \
	ITSTATIC void ITPREFIX##_insert(ITSTRUCT *node, struct rb_root_cached *root)                        \
	{                                                                                                   \
		struct rbtree_node **link = &root->rb_root.rb_node, *rb_parent = nullptr;                   \
		ITTYPE start = ITSTART(node), last = ITLAST(node);                                          \
		ITSTRUCT *parent;                                                                           \
		bool leftmost = true;                                                                       \
                                                                                                            \
		while (*link) {                                                                             \
			rb_parent = *link;                                                                  \
			parent = rb_entry(rb_parent, ITSTRUCT, ITRB);                                       \
			if (parent->ITSUBTREE < last)                                                       \
				parent->ITSUBTREE = last;                                                   \
			if (start < ITSTART(parent)) {                                                      \
				link = &parent->ITRB.rb_left;                                               \
			} else {                                                                            \
				link = &parent->ITRB.rb_right;                                              \
				leftmost = false;                                                           \
			}                                                                                   \
		}                                                                                           \
                                                                                                            \
		node->ITSUBTREE = last;                                                                     \
		rb_link_node(&node->ITRB, rb_parent, link);                                                 \
		rb_insert_augmented_cached(&node->ITRB, root, leftmost, &ITPREFIX##_augment);               \
	}                                                                                                   \
                                                                                                            \
	ITSTATIC void ITPREFIX##_remove(ITSTRUCT *node, struct rb_root_cached *root)                        \
	{                                                                                                   \
		rb_erase_augmented_cached(&node->ITRB, root, &ITPREFIX##_augment);                          \
	}                                                                                                   \
                                                                                                            \
	/* The leftmost overlapping node of a subtree whose subtree-last is at                          \
	 * least start, or null. */                                                                      \
	static ITSTRUCT *ITPREFIX##_subtree_search(ITSTRUCT *node, ITTYPE start, ITTYPE last)               \
	{                                                                                                   \
		for (;;) {                                                                                  \
			if (node->ITRB.rb_left) {                                                           \
				ITSTRUCT *left = rb_entry(node->ITRB.rb_left, ITSTRUCT, ITRB);              \
				if (start <= left->ITSUBTREE) {                                             \
					node = left;                                                        \
					continue;                                                           \
				}                                                                           \
			}                                                                                   \
			if (ITSTART(node) <= last) {                                                        \
				if (start <= ITLAST(node))                                                  \
					return node;                                                        \
				if (node->ITRB.rb_right) {                                                  \
					node = rb_entry(node->ITRB.rb_right, ITSTRUCT, ITRB);               \
					if (start <= node->ITSUBTREE)                                       \
						continue;                                                   \
				}                                                                           \
			}                                                                                   \
			return nullptr;                                                                     \
		}                                                                                           \
	}                                                                                                   \
                                                                                                            \
	ITSTATIC ITSTRUCT *ITPREFIX##_iter_first(struct rb_root_cached *root, ITTYPE start, ITTYPE last)    \
	{                                                                                                   \
		ITSTRUCT *node, *leftmost;                                                                  \
                                                                                                            \
		if (!root->rb_root.rb_node)                                                                 \
			return nullptr;                                                                     \
		node = rb_entry(root->rb_root.rb_node, ITSTRUCT, ITRB);                                     \
		if (node->ITSUBTREE < start)                                                                \
			return nullptr;                                                                     \
		leftmost = rb_entry(root->rb_leftmost, ITSTRUCT, ITRB);                                     \
		if (ITSTART(leftmost) > last)                                                               \
			return nullptr;                                                                     \
		return ITPREFIX##_subtree_search(node, start, last);                                        \
	}                                                                                                   \
                                                                                                            \
	ITSTATIC ITSTRUCT *ITPREFIX##_iter_next(ITSTRUCT *node, ITTYPE start, ITTYPE last)                  \
	{                                                                                                   \
		struct rbtree_node *rb = node->ITRB.rb_right, *prev;                                        \
                                                                                                            \
		for (;;) {                                                                                  \
			if (rb) {                                                                           \
				ITSTRUCT *right = rb_entry(rb, ITSTRUCT, ITRB);                             \
				if (start <= right->ITSUBTREE)                                              \
					return ITPREFIX##_subtree_search(right, start, last);               \
			}                                                                                   \
			/* Climb until we arrive from a left child. */                                    \
			do {                                                                                \
				rb = rb_parent(&node->ITRB);                                                \
				if (!rb)                                                                    \
					return nullptr;                                                     \
				prev = &node->ITRB;                                                         \
				node = rb_entry(rb, ITSTRUCT, ITRB);                                        \
				rb = node->ITRB.rb_right;                                                   \
			} while (prev == rb);                                                               \
                                                                                                            \
			if (last < ITSTART(node))                                                           \
				return nullptr;                                                             \
			if (start <= ITLAST(node))                                                          \
				return node;                                                                \
		}                                                                                           \
	}
