/* The list_head and hlist operations that may run while RCU readers walk
 * the list: a new entry is complete before it is published with release
 * ordering, and a removed entry keeps its forward link so a reader standing
 * on it can go on.  Free a removed entry only after a grace period
 * (call_rcu, kfree_rcu).  Writers still serialise among themselves. */
#pragma once

#include <vemar/list.h>
#include <vemar/rcupdate.h>

static inline void __list_add_rcu(struct list_head *new_entry, struct list_head *prev, struct list_head *next)
{
	if (!__list_add_valid(new_entry, prev, next))
		return;
	new_entry->next = next;
	new_entry->prev = prev;
	rcu_assign_pointer(prev->next, new_entry);
	next->prev = new_entry;
}

static inline void list_add_rcu(struct list_head *new_entry, struct list_head *head)
{
	__list_add_rcu(new_entry, head, head->next);
}

static inline void list_add_tail_rcu(struct list_head *new_entry, struct list_head *head)
{
	__list_add_rcu(new_entry, head->prev, head);
}

/* Only the back link is poisoned: next stays valid for readers. */
static inline void list_del_rcu(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->prev = LIST_POISON2;
}

static inline void list_replace_rcu(struct list_head *old, struct list_head *new_entry)
{
	new_entry->next = old->next;
	new_entry->prev = old->prev;
	rcu_assign_pointer(new_entry->prev->next, new_entry);
	new_entry->next->prev = new_entry;
	old->prev = LIST_POISON2;
}

#define list_entry_rcu(ptr, type, member) container_of(READ_ONCE(ptr), type, member)
#define list_next_rcu(list) (*((struct list_head **)(&(list)->next)))
#define list_first_or_null_rcu(ptr, type, member)                                        \
	({                                                                               \
		struct list_head *__ptr = (ptr);                                         \
		struct list_head *__next = rcu_dereference(__ptr->next);                 \
		__next != __ptr ? list_entry(__next, type, member) : (type *)nullptr;     \
	})
#define list_for_each_entry_rcu(pos, head, member)                                       \
	for (pos = list_entry_rcu((head)->next, __typeof__(*pos), member);               \
	     &pos->member != (head); pos = list_entry_rcu(pos->member.next, __typeof__(*pos), member))

static inline void hlist_add_head_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;
	n->next = first;
	WRITE_ONCE(n->pprev, &h->first);
	rcu_assign_pointer(h->first, n);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
}

static inline void hlist_add_behind_rcu(struct hlist_node *n, struct hlist_node *prev)
{
	n->next = prev->next;
	WRITE_ONCE(n->pprev, &prev->next);
	rcu_assign_pointer(prev->next, n);
	if (n->next)
		WRITE_ONCE(n->next->pprev, &n->next);
}

static inline void hlist_del_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	WRITE_ONCE(n->pprev, (struct hlist_node **)LIST_POISON2);
}

static inline void hlist_del_init_rcu(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		WRITE_ONCE(n->pprev, nullptr);
	}
}

#define hlist_for_each_entry_rcu(pos, head, member)                                            \
	for (pos = hlist_entry_safe(rcu_dereference((head)->first), __typeof__(*(pos)), member); pos; \
	     pos = hlist_entry_safe(rcu_dereference((pos)->member.next), __typeof__(*(pos)), member))
