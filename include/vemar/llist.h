/* Lock-less singly linked lists used as stacks: any number of producers push
 * with llist_add while a consumer takes the whole chain with llist_del_all
 * (newest first; llist_reverse_order gives arrival order).  Used for deferred
 * work handed between contexts that cannot share a lock.
 *
 * llist_del_first is safe against pushers and llist_del_all, but two
 * llist_del_first callers on one list must be serialised by the caller: a
 * node taken and pushed back between the read and the exchange would
 * otherwise be taken twice. */
#pragma once

#include <vemar/types.h>
#include <vemar/kernel.h>
#include <vemar/atomic.h>

struct llist_head {
	struct llist_node *first;
};

struct llist_node {
	struct llist_node *next;
};
static_assert(sizeof(struct llist_head) == sizeof(void *) && sizeof(struct llist_node) == sizeof(void *));

#define LLIST_HEAD_INIT(name) { nullptr }
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

__BEGIN_DECLS
bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last, struct llist_head *head);
struct llist_node *llist_del_first(struct llist_head *head);
struct llist_node *llist_reverse_order(struct llist_node *head);
__END_DECLS

static inline void init_llist_head(struct llist_head *list)
{
	WRITE_ONCE(list->first, nullptr);
}

/* Returns true when the list was empty before the push. */
static inline bool llist_add(struct llist_node *new_node, struct llist_head *head)
{
	return llist_add_batch(new_node, new_node, head);
}

static inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return __atomic_exchange_n(&head->first, (struct llist_node *)nullptr, __ATOMIC_SEQ_CST);
}

static inline bool llist_empty(const struct llist_head *head)
{
	return READ_ONCE(head->first) == nullptr;
}

static inline struct llist_node *llist_next(struct llist_node *node)
{
	return node->next;
}

#define llist_entry(ptr, type, member) container_of(ptr, type, member)

/* Walk a chain detached with llist_del_all (or any node of one). */
#define llist_for_each(pos, node) for ((pos) = (node); pos; (pos) = (pos)->next)
#define llist_for_each_safe(pos, n, node) for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))
#define llist_for_each_entry(pos, node, member)                                           \
	for ((pos) = llist_entry_safe_(node, __typeof__(*(pos)), member); pos;             \
	     (pos) = llist_entry_safe_((pos)->member.next, __typeof__(*(pos)), member))
#define llist_for_each_entry_safe(pos, n, node, member)                                   \
	for (pos = llist_entry_safe_(node, __typeof__(*pos), member);                      \
	     pos && (n = llist_entry_safe_(pos->member.next, __typeof__(*pos), member), true); \
	     pos = n)
#define llist_entry_safe_(ptr, type, member)                                               \
	({                                                                                 \
		struct llist_node *__lp = (ptr);                                           \
		__lp ? llist_entry(__lp, type, member) : (type *)nullptr;                  \
	})
