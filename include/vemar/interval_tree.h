/* The interval tree of closed unsigned 64-bit ranges [start, last], for
 * users that need "which ranges overlap this one" (address ranges, reserved
 * regions).  Other node types build their own with interval_tree_generic.h. */
#pragma once

#include <vemar/rbtree.h>

struct interval_tree_node {
	struct rbtree_node rb;
	u64 start;
	u64 last;
	u64 __subtree_last;
};
static_assert(__builtin_offsetof(struct interval_tree_node, start) == sizeof(struct rbtree_node));

__BEGIN_DECLS
void interval_tree_insert(struct interval_tree_node *node, struct rb_root_cached *root);
void interval_tree_remove(struct interval_tree_node *node, struct rb_root_cached *root);
struct interval_tree_node *interval_tree_iter_first(struct rb_root_cached *root, u64 start, u64 last);
struct interval_tree_node *interval_tree_iter_next(struct interval_tree_node *node, u64 start, u64 last);
__END_DECLS
