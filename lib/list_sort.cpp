/* Bottom-up merge sort of a list, with no extra memory and no recursion.
 *
 * Sorted sublists wait on a stack ("pending") chained through the prev
 * pointer of each sublist's first entry; each sublist is null-terminated
 * through next.  The count of entries consumed so far decides the merges:
 * its bit pattern mirrors the sizes waiting on the stack, and two sublists of
 * 2^k entries are merged as soon as a third 2^k's worth has arrived behind
 * them, which keeps every merge at worst 2:1 unbalanced. */
#include <vemar/list_sort.h>

namespace {

/* Merges two null-terminated sublists; a is the older one and wins ties,
 * which is what makes the sort stable.  prev links are not kept. */
struct list_head *merge(void *priv, list_cmp_func_t cmp, struct list_head *a, struct list_head *b)
{
	struct list_head *head = nullptr;
	struct list_head **tail = &head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

/* The last merge rebuilds the prev links and closes the ring. */
void merge_final(void *priv, list_cmp_func_t cmp, struct list_head *head, struct list_head *a, struct list_head *b)
{
	struct list_head *tail = head;
	u8 count = 0;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}

	/* The remainder needs no comparisons, but a long one on a very
	 * unbalanced merge would starve a compare function that reschedules:
	 * call it now and then on an entry against itself. */
	tail->next = b;
	do {
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);

	tail->next = head;
	head->prev = tail;
}

} // namespace

extern "C" void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp)
{
	struct list_head *list = head->next, *pending = nullptr;
	size_t count = 0;

	if (list == head->prev)
		return;

	head->prev->next = nullptr;

	do {
		size_t bits;
		struct list_head **tail = &pending;

		/* Step down past the sublists that this entry does not merge. */
		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		if (likely(bits)) {
			struct list_head *a = *tail, *b = a->prev;

			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}

		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	list = pending;
	pending = pending->prev;
	for (;;) {
		struct list_head *next = pending->prev;

		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}
