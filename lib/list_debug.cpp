/* The neighbour checks behind every list_head insertion and removal.  A
 * check that fails reports what it found and refuses the change: linking
 * through a corrupted neighbour would spread the damage and hide its origin. */
#include <vemar/list.h>
#include <vemar/bug.h>

extern "C" bool __list_add_valid(struct list_head *new_entry, struct list_head *prev, struct list_head *next)
{
	if (WARN(!prev, "list_add corruption. prev is NULL.\n"))
		return false;
	if (WARN(!next, "list_add corruption. next is NULL.\n"))
		return false;
	if (WARN(next->prev != prev,
		 "list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n",
		 prev, next->prev, next))
		return false;
	if (WARN(prev->next != next,
		 "list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n",
		 next, prev->next, prev))
		return false;
	if (WARN(new_entry == prev || new_entry == next, "list_add double add: new=%px, prev=%px, next=%px.\n",
		 new_entry, prev, next))
		return false;
	return true;
}

extern "C" bool __list_del_entry_valid(struct list_head *entry)
{
	struct list_head *prev = entry->prev;
	struct list_head *next = entry->next;

	if (WARN(!next, "list_del corruption, %px->next is NULL\n", entry))
		return false;
	if (WARN(!prev, "list_del corruption, %px->prev is NULL\n", entry))
		return false;
	/* Poisoned links are never followed: they are not addresses. */
	if (WARN(next == LIST_POISON1, "list_del corruption, %px->next is LIST_POISON1 (%px)\n", entry,
		 LIST_POISON1))
		return false;
	if (WARN(prev == LIST_POISON2, "list_del corruption, %px->prev is LIST_POISON2 (%px)\n", entry,
		 LIST_POISON2))
		return false;
	if (WARN(prev->next != entry, "list_del corruption. prev->next should be %px, but was %px\n", entry,
		 prev->next))
		return false;
	if (WARN(next->prev != entry, "list_del corruption. next->prev should be %px, but was %px\n", entry,
		 next->prev))
		return false;
	return true;
}
