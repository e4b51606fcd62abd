/* Intrusive lists: the circular doubly linked list_head and the single-pointer
 * hlist used for hash buckets.  The link lives inside the object; the object is
 * found from the link with list_entry/hlist_entry (typed container_of).
 *
 * Every insertion into and removal from a list_head list is checked against
 * its neighbours first (lib/list_debug.cpp); a failed check warns and leaves
 * the list as it was, so a corrupted list is not made worse.  hlist is not
 * checked.  Nothing here allocates; the owner of a list serialises writers.
 * The RCU forms are in rculist.h. */
#pragma once

#include <vemar/types.h>
#include <vemar/kernel.h>
#include <vemar/atomic.h>

/* Written into removed entries: a stale use faults at a recognisable
 * address that is neither a user nor a kernel address. */
#define POISON_POINTER_DELTA 0xdead000000000000ULL
#define LIST_POISON1 ((struct list_head *)(0x100 + POISON_POINTER_DELTA))
#define LIST_POISON2 ((struct list_head *)(0x122 + POISON_POINTER_DELTA))
static_assert(0x100 + POISON_POINTER_DELTA == 0xdead000000000100ULL);
static_assert(0x122 + POISON_POINTER_DELTA == 0xdead000000000122ULL);

__BEGIN_DECLS
bool __list_add_valid(struct list_head *new_entry, struct list_head *prev, struct list_head *next);
bool __list_del_entry_valid(struct list_head *entry);
__END_DECLS

/* The same tests as the two checks, in line: a consistent list costs a few
 * compares, and only a change that fails one calls the checker, which tests
 * again and reports what it found. */
static inline bool list_add_ok(struct list_head *new_entry, struct list_head *prev, struct list_head *next)
{
	if (likely(prev && next && next->prev == prev && prev->next == next && new_entry != prev &&
		   new_entry != next))
		return true;
	return __list_add_valid(new_entry, prev, next);
}

static inline bool list_del_ok(struct list_head *entry)
{
	struct list_head *prev = entry->prev, *next = entry->next;
	if (likely(next && prev && next != LIST_POISON1 && prev != LIST_POISON2 && prev->next == entry &&
		   next->prev == entry))
		return true;
	return __list_del_entry_valid(entry);
}

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list)
{
	WRITE_ONCE(list->next, list);
	WRITE_ONCE(list->prev, list);
}

/* Links new_entry between two known neighbours.  The store into prev->next
 * comes last and is untorn, so a forward walker sees the old or the new link. */
static inline void __list_add(struct list_head *new_entry, struct list_head *prev, struct list_head *next)
{
	if (!list_add_ok(new_entry, prev, next))
		return;
	next->prev = new_entry;
	new_entry->next = next;
	new_entry->prev = prev;
	WRITE_ONCE(prev->next, new_entry);
}

/* After head: a stack when head is the list head. */
static inline void list_add(struct list_head *new_entry, struct list_head *head)
{
	__list_add(new_entry, head, head->next);
}

/* Before head: a queue when head is the list head. */
static inline void list_add_tail(struct list_head *new_entry, struct list_head *head)
{
	__list_add(new_entry, head->prev, head);
}

static inline void __list_del(struct list_head *prev, struct list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}

/* Unlinks without touching the entry's own pointers; returns false when the
 * entry failed the check and was left in place. */
static inline bool __list_del_entry_checked(struct list_head *entry)
{
	if (!list_del_ok(entry))
		return false;
	__list_del(entry->prev, entry->next);
	return true;
}

static inline void __list_del_entry(struct list_head *entry)
{
	(void)__list_del_entry_checked(entry);
}

/* The entry is poisoned even when the unlink was refused, so that a second
 * use of it is caught too. */
static inline void list_del(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

static inline void list_del_init(struct list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}

/* Unchecked: the caller owns both entries and the list. */
static inline void list_replace(struct list_head *old, struct list_head *new_entry)
{
	new_entry->next = old->next;
	new_entry->next->prev = new_entry;
	new_entry->prev = old->prev;
	new_entry->prev->next = new_entry;
}

static inline void list_replace_init(struct list_head *old, struct list_head *new_entry)
{
	list_replace(old, new_entry);
	INIT_LIST_HEAD(old);
}

/* An entry whose unlink was refused is not linked anywhere else: it is still
 * reachable from the damaged list. */
static inline void list_move(struct list_head *list, struct list_head *head)
{
	if (__list_del_entry_checked(list))
		list_add(list, head);
}

static inline void list_move_tail(struct list_head *list, struct list_head *head)
{
	if (__list_del_entry_checked(list))
		list_add_tail(list, head);
}

/* Moves the run first..last (in order) to the tail of head. */
static inline void list_bulk_move_tail(struct list_head *head, struct list_head *first, struct list_head *last)
{
	first->prev->next = last->next;
	last->next->prev = first->prev;

	head->prev->next = first;
	first->prev = head->prev;

	last->next = head;
	head->prev = last;
}

static inline bool list_is_first(const struct list_head *list, const struct list_head *head)
{
	return list->prev == head;
}

static inline bool list_is_last(const struct list_head *list, const struct list_head *head)
{
	return list->next == head;
}

static inline bool list_is_head(const struct list_head *list, const struct list_head *head)
{
	return list == head;
}

static inline bool list_empty(const struct list_head *head)
{
	return READ_ONCE(head->next) == head;
}

/* Empty, and no other CPU is half-way through changing it. */
static inline bool list_empty_careful(const struct list_head *head)
{
	struct list_head *next = smp_load_acquire(&head->next);
	return next == head && next == head->prev;
}

static inline bool list_is_singular(const struct list_head *head)
{
	return !list_empty(head) && head->next == head->prev;
}

static inline void list_rotate_left(struct list_head *head)
{
	if (!list_empty(head))
		list_move_tail(head->next, head);
}

/* Makes entry the first of the list by rotating the ring. */
static inline void list_rotate_to_front(struct list_head *list, struct list_head *head)
{
	list_move_tail(head, list);
}

static inline void __list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	struct list_head *new_first = entry->next;
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry;
	entry->next = list;
	head->next = new_first;
	new_first->prev = head;
}

/* Moves head's entries up to and including entry onto list (which is
 * overwritten). */
static inline void list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	if (list_empty(head))
		return;
	if (list_is_singular(head) && !list_is_head(entry, head) && entry != head->next)
		return;
	if (list_is_head(entry, head))
		INIT_LIST_HEAD(list);
	else
		__list_cut_position(list, head, entry);
}

/* Moves head's entries before entry (not including it) onto list. */
static inline void list_cut_before(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	if (head->next == entry) {
		INIT_LIST_HEAD(list);
		return;
	}
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry->prev;
	list->prev->next = list;
	head->next = entry;
	entry->prev = head;
}

static inline void __list_splice(const struct list_head *list, struct list_head *prev, struct list_head *next)
{
	struct list_head *first = list->next;
	struct list_head *last = list->prev;

	first->prev = prev;
	prev->next = first;

	last->next = next;
	next->prev = last;
}

/* The source head is left pointing into the joined list: re-initialise it
 * (the _init forms) before using it again. */
static inline void list_splice(const struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head, head->next);
}

static inline void list_splice_tail(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head->prev, head);
}

static inline void list_splice_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head, head->next);
		INIT_LIST_HEAD(list);
	}
}

static inline void list_splice_tail_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head->prev, head);
		INIT_LIST_HEAD(list);
	}
}

static inline size_t list_count_nodes(const struct list_head *head)
{
	size_t n = 0;
	for (const struct list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

/* The container_of here is the typed one: naming a member that is not a
 * list_head is a compile error. */
#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_last_entry(ptr, type, member) list_entry((ptr)->prev, type, member)
#define list_first_entry_or_null(ptr, type, member)                               \
	({                                                                        \
		struct list_head *__head = (ptr);                                 \
		struct list_head *__pos = READ_ONCE(__head->next);                \
		__pos != __head ? list_entry(__pos, type, member) : (type *)nullptr; \
	})
#define list_next_entry(pos, member) list_entry((pos)->member.next, __typeof__(*(pos)), member)
#define list_prev_entry(pos, member) list_entry((pos)->member.prev, __typeof__(*(pos)), member)
#define list_entry_is_head(pos, head, member) (&(pos)->member == (head))

#define list_for_each(pos, head) for (pos = (head)->next; !list_is_head(pos, (head)); pos = pos->next)
#define list_for_each_prev(pos, head) for (pos = (head)->prev; !list_is_head(pos, (head)); pos = pos->prev)
#define list_for_each_continue(pos, head) for (pos = pos->next; !list_is_head(pos, (head)); pos = pos->next)
/* The _safe forms fetch the next link before the body runs, so the body may
 * remove the current entry. */
#define list_for_each_safe(pos, n, head) \
	for (pos = (head)->next, n = pos->next; !list_is_head(pos, (head)); pos = n, n = pos->next)
#define list_for_each_prev_safe(pos, n, head) \
	for (pos = (head)->prev, n = pos->prev; !list_is_head(pos, (head)); pos = n, n = pos->prev)

#define list_for_each_entry(pos, head, member)                                          \
	for (pos = list_first_entry(head, __typeof__(*pos), member);                     \
	     !list_entry_is_head(pos, head, member); pos = list_next_entry(pos, member))
#define list_for_each_entry_reverse(pos, head, member)                                  \
	for (pos = list_last_entry(head, __typeof__(*pos), member);                      \
	     !list_entry_is_head(pos, head, member); pos = list_prev_entry(pos, member))
/* Continues after pos (which must be an entry or the head cast to one). */
#define list_for_each_entry_continue(pos, head, member) \
	for (pos = list_next_entry(pos, member); !list_entry_is_head(pos, head, member); pos = list_next_entry(pos, member))
#define list_for_each_entry_continue_reverse(pos, head, member) \
	for (pos = list_prev_entry(pos, member); !list_entry_is_head(pos, head, member); pos = list_prev_entry(pos, member))
/* Starts at pos itself. */
#define list_for_each_entry_from(pos, head, member) \
	for (; !list_entry_is_head(pos, head, member); pos = list_next_entry(pos, member))
#define list_for_each_entry_safe(pos, n, head, member)                                  \
	for (pos = list_first_entry(head, __typeof__(*pos), member), n = list_next_entry(pos, member); \
	     !list_entry_is_head(pos, head, member); pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_continue(pos, n, head, member)                         \
	for (pos = list_next_entry(pos, member), n = list_next_entry(pos, member);       \
	     !list_entry_is_head(pos, head, member); pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_from(pos, n, head, member)                             \
	for (n = list_next_entry(pos, member); !list_entry_is_head(pos, head, member);   \
	     pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_reverse(pos, n, head, member)                          \
	for (pos = list_last_entry(head, __typeof__(*pos), member), n = list_prev_entry(pos, member); \
	     !list_entry_is_head(pos, head, member); pos = n, n = list_prev_entry(n, member))
/* Resets n after the body changed the list around pos. */
#define list_safe_reset_next(pos, n, member) n = list_next_entry(pos, member)

/* hlist: a head of one pointer for hash buckets.  A node's pprev points at
 * the previous node's next field or at the head's first field; an unhashed
 * node has a null pprev. */
#define HLIST_HEAD_INIT { .first = nullptr }
#define HLIST_HEAD(name) struct hlist_head name = { .first = nullptr }
#define INIT_HLIST_HEAD(ptr) ((ptr)->first = nullptr)

static inline void INIT_HLIST_NODE(struct hlist_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}

static inline bool hlist_unhashed(const struct hlist_node *h)
{
	return !h->pprev;
}

static inline bool hlist_unhashed_lockless(const struct hlist_node *h)
{
	return !READ_ONCE(h->pprev);
}

static inline bool hlist_empty(const struct hlist_head *h)
{
	return !READ_ONCE(h->first);
}

static inline void __hlist_del(struct hlist_node *n)
{
	struct hlist_node *next = n->next;
	struct hlist_node **pprev = n->pprev;

	WRITE_ONCE(*pprev, next);
	if (next)
		WRITE_ONCE(next->pprev, pprev);
}

static inline void hlist_del(struct hlist_node *n)
{
	__hlist_del(n);
	n->next = (struct hlist_node *)LIST_POISON1;
	n->pprev = (struct hlist_node **)LIST_POISON2;
}

static inline void hlist_del_init(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		INIT_HLIST_NODE(n);
	}
}

static inline void hlist_add_head(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;
	WRITE_ONCE(n->next, first);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
	WRITE_ONCE(h->first, n);
	WRITE_ONCE(n->pprev, &h->first);
}

/* n goes in front of next, which must be hashed. */
static inline void hlist_add_before(struct hlist_node *n, struct hlist_node *next)
{
	WRITE_ONCE(n->pprev, next->pprev);
	WRITE_ONCE(n->next, next);
	WRITE_ONCE(next->pprev, &n->next);
	WRITE_ONCE(*(n->pprev), n);
}

/* n goes right after prev. */
static inline void hlist_add_behind(struct hlist_node *n, struct hlist_node *prev)
{
	WRITE_ONCE(n->next, prev->next);
	WRITE_ONCE(prev->next, n);
	WRITE_ONCE(n->pprev, &prev->next);
	if (n->next)
		WRITE_ONCE(n->next->pprev, &n->next);
}

/* Moves a whole bucket to another head; old is left empty. */
static inline void hlist_move_list(struct hlist_head *old, struct hlist_head *new_head)
{
	new_head->first = old->first;
	if (new_head->first)
		new_head->first->pprev = &new_head->first;
	old->first = nullptr;
}

static inline bool hlist_is_singular_node(struct hlist_node *n, struct hlist_head *h)
{
	return !n->next && n->pprev == &h->first;
}

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)
#define hlist_entry_safe(ptr, type, member)                                           \
	({                                                                            \
		__typeof__(ptr) ____ptr = (ptr);                                      \
		____ptr ? hlist_entry(____ptr, type, member) : (type *)nullptr;       \
	})
#define hlist_for_each(pos, head) for (pos = (head)->first; pos; pos = pos->next)
#define hlist_for_each_safe(pos, n, head) \
	for (pos = (head)->first; pos && ({ n = pos->next; 1; }); pos = n)
#define hlist_for_each_entry(pos, head, member)                                         \
	for (pos = hlist_entry_safe((head)->first, __typeof__(*(pos)), member); pos;     \
	     pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_continue(pos, member)                                      \
	for (pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member); pos; \
	     pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_from(pos, member) \
	for (; pos; pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_safe(pos, n, head, member)                                 \
	for (pos = hlist_entry_safe((head)->first, __typeof__(*pos), member);            \
	     pos && ({ n = pos->member.next; 1; });                                      \
	     pos = hlist_entry_safe(n, __typeof__(*pos), member))
