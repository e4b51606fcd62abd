/* The interval tree of u64 ranges, built from the generic definition. */
#include <vemar/interval_tree.h>
#include <vemar/interval_tree_generic.h>

namespace {
inline u64 it_start(const struct interval_tree_node *n)
{
	return n->start;
}
inline u64 it_last(const struct interval_tree_node *n)
{
	return n->last;
}
} // namespace

extern "C" {
INTERVAL_TREE_DEFINE(struct interval_tree_node, rb, u64, __subtree_last, it_start, it_last, , interval_tree)
}
