/* Priority-sorted list insertion, removal and round-robin requeue.  The
 * invariant kept by all three: node_list is sorted by priority (stable), and
 * prio_list links exactly the first node of each priority in the same order;
 * every other node's prio_list is empty. */
#include <vemar/plist.h>
#include <vemar/bug.h>

extern "C" void plist_add(struct plist_node *node, struct plist_head *head)
{
	struct list_head *node_next = &head->node_list;

	WARN_ON(!plist_node_empty(node));
	WARN_ON(!list_empty(&node->prio_list));

	if (plist_head_empty(head))
		goto ins_node;

	{
		struct plist_node *first = plist_first(head);
		struct plist_node *iter = first;
		struct plist_node *prev = nullptr;

		do {
			if (node->prio < iter->prio) {
				node_next = &iter->node_list;
				break;
			}
			prev = iter;
			iter = list_entry(iter->prio_list.next, struct plist_node, prio_list);
		} while (iter != first);

		/* A new priority gets its own leader on prio_list, in front of
		 * the leader the walk stopped at (the ring's tail if it wrapped). */
		if (!prev || prev->prio != node->prio)
			list_add_tail(&node->prio_list, &iter->prio_list);
	}
ins_node:
	list_add_tail(&node->node_list, node_next);
}

extern "C" void plist_del(struct plist_node *node, struct plist_head *head)
{
	if (!list_empty(&node->prio_list)) {
		if (node->node_list.next != &head->node_list) {
			struct plist_node *next = list_entry(node->node_list.next, struct plist_node, node_list);

			/* The next node of the same priority takes over as leader. */
			if (list_empty(&next->prio_list))
				list_add(&next->prio_list, &node->prio_list);
		}
		list_del_init(&node->prio_list);
	}
	list_del_init(&node->node_list);
}

extern "C" void plist_requeue(struct plist_node *node, struct plist_head *head)
{
	BUG_ON(plist_head_empty(head));
	BUG_ON(plist_node_empty(node));

	if (node == plist_last(head))
		return;

	struct plist_node *iter = plist_next(node);
	if (node->prio != iter->prio)
		return;

	plist_del(node, head);

	/* Behind the last node of this priority, in front of the first node
	 * of the next priority (or at the tail). */
	struct list_head *node_next = &head->node_list;
	plist_for_each_continue(iter, head) {
		if (node->prio != iter->prio) {
			node_next = &iter->node_list;
			break;
		}
	}
	list_add_tail(&node->node_list, node_next);
}
