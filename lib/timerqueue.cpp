/* Timer queue insertion and removal.  A node is empty (RB_CLEAR_NODE) while
 * it is on no queue; that is how double adds and stray deletes are caught. */
#include <vemar/timerqueue.h>
#include <vemar/bug.h>

namespace {
bool timerqueue_less(struct rbtree_node *a, const struct rbtree_node *b)
{
	/* Strictly less: equal expiries go right and keep insertion order. */
	return rb_entry(a, struct timerqueue_node, node)->expires <
	       rb_entry(b, const struct timerqueue_node, node)->expires;
}
} // namespace

extern "C" bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	/* Linking a queued node a second time would cut its subtree off the
	 * tree: warn and leave the queue alone. */
	if (WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node)))
		return false;
	return rb_add_cached(&node->node, &head->rb_root, timerqueue_less);
}

extern "C" bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	/* An empty node's parent word points at itself: erasing it would
	 * write through that into the node and the tree. */
	if (!WARN_ON_ONCE(RB_EMPTY_NODE(&node->node))) {
		rb_erase_cached(&node->node, &head->rb_root);
		RB_CLEAR_NODE(&node->node);
	}
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

extern "C" struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	if (!node)
		return nullptr;
	struct rbtree_node *next = rb_next(&node->node);
	return rb_entry_safe(next, struct timerqueue_node, node);
}
