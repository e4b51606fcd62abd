/* Timer queues: timers ordered by expiry (signed nanoseconds) in a
 * leftmost-cached red-black tree, so the earliest is read in O(1).  Used by
 * the high-resolution timer bases.  No lock: the timer base's lock covers it. */
#pragma once

#include <vemar/rbtree.h>

struct timerqueue_node {
	struct rbtree_node node;
	s64 expires;
};
static_assert(__builtin_offsetof(struct timerqueue_node, expires) == sizeof(struct rbtree_node));

struct timerqueue_head {
	struct rb_root_cached rb_root;
};

__BEGIN_DECLS
bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node);
bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node);
struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node);
__END_DECLS

static inline struct timerqueue_node *timerqueue_getnext(struct timerqueue_head *head)
{
	struct rbtree_node *leftmost = rb_first_cached(&head->rb_root);
	return rb_entry_safe(leftmost, struct timerqueue_node, node);
}

static inline void timerqueue_init(struct timerqueue_node *node)
{
	RB_CLEAR_NODE(&node->node);
}

static inline bool timerqueue_node_queued(struct timerqueue_node *node)
{
	return !RB_EMPTY_NODE(&node->node);
}

static inline void timerqueue_init_head(struct timerqueue_head *head)
{
	head->rb_root = RB_ROOT_CACHED;
}
