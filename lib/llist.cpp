/* Lock-less list push, pop and reversal.  All updates of the head are single
 * compare-and-exchange operations, so pushers on any CPU or in interrupt
 * context need no lock. */
#include <vemar/llist.h>

extern "C" bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last, struct llist_head *head)
{
	struct llist_node *first = READ_ONCE(head->first);

	do {
		new_last->next = first;
	} while (!__atomic_compare_exchange_n(&head->first, &first, new_first, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return first == nullptr;
}

extern "C" struct llist_node *llist_del_first(struct llist_head *head)
{
	struct llist_node *entry = smp_load_acquire(&head->first);

	while (entry) {
		/* Safe only because no other llist_del_first runs concurrently:
		 * pushers never free or relink entry. */
		struct llist_node *next = READ_ONCE(entry->next);
		if (__atomic_compare_exchange_n(&head->first, &entry, next, false, __ATOMIC_SEQ_CST,
						__ATOMIC_ACQUIRE))
			break;
	}
	return entry;
}

extern "C" struct llist_node *llist_reverse_order(struct llist_node *head)
{
	struct llist_node *new_head = nullptr;

	while (head) {
		struct llist_node *tmp = head;
		head = head->next;
		tmp->next = new_head;
		new_head = tmp;
	}
	return new_head;
}
