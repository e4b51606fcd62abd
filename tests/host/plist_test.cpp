// Priority-sorted lists: order and group leaders after adds, deletes and
// requeues, against a model of (priority, arrival) pairs.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>
#include <vemar/plist.h>
#include "host_support.h"

namespace {

struct waiter {
	int id;
	struct plist_node pn;
};

/* Checks the invariants and returns the ids in node_list order.  A ring
 * of one leader is an empty list, so with a single distinct priority every
 * prio_list is empty. */
std::vector<int> check(struct plist_head *head)
{
	std::vector<int> ids;
	std::vector<struct plist_node *> leaders, all;
	struct plist_node *pos, *prev = nullptr;
	plist_for_each(pos, head) {
		ids.push_back(container_of(pos, waiter, pn)->id);
		if (prev)
			EXPECT_LE(prev->prio, pos->prio);
		if (!prev || prev->prio != pos->prio)
			leaders.push_back(pos);
		all.push_back(pos);
		prev = pos;
	}
	for (struct plist_node *n : all) {
		bool is_leader = std::find(leaders.begin(), leaders.end(), n) != leaders.end();
		EXPECT_EQ(!list_empty(&n->prio_list), is_leader && leaders.size() > 1)
			<< "id " << container_of(n, waiter, pn)->id;
	}
	/* prio_list rings exactly the leaders, in order. */
	if (leaders.size() > 1) {
		struct plist_node *l = leaders[0];
		for (size_t i = 0; i < leaders.size(); i++) {
			EXPECT_EQ(l, leaders[i]);
			l = list_entry(l->prio_list.next, struct plist_node, prio_list);
		}
		EXPECT_EQ(l, leaders[0]);
	}
	return ids;
}

size_t leaders_of(struct plist_head *head)
{
	size_t n = 0;
	struct plist_node *pos;
	plist_for_each(pos, head)
		n += !list_empty(&pos->prio_list);
	return n;
}

TEST(plist, AddOrdersByPriorityThenArrival)
{
	PLIST_HEAD(head);
	waiter w[4] = { { 0, {} }, { 1, {} }, { 2, {} }, { 3, {} } };
	const int prios[] = { 5, 1, 5, 3 };
	for (int i = 0; i < 4; i++) {
		plist_node_init(&w[i].pn, prios[i]);
		plist_add(&w[i].pn, &head);
	}
	EXPECT_EQ(check(&head), (std::vector<int>{ 1, 3, 0, 2 }));
	EXPECT_EQ(leaders_of(&head), 3u);
	EXPECT_EQ(plist_first(&head), &w[1].pn);
	EXPECT_EQ(plist_last(&head), &w[2].pn);

	/* Deleting the leader of the 5s promotes the other 5. */
	plist_del(&w[0].pn, &head);
	EXPECT_EQ(check(&head), (std::vector<int>{ 1, 3, 2 }));
	EXPECT_FALSE(list_empty(&w[2].pn.prio_list));
	EXPECT_TRUE(plist_node_empty(&w[0].pn));
	EXPECT_TRUE(list_empty(&w[0].pn.prio_list));
}

TEST(plist, RequeueRotatesWithinPriority)
{
	PLIST_HEAD(head);
	waiter w[5];
	const int prios[] = { 2, 2, 2, 7, -4 };
	for (int i = 0; i < 5; i++) {
		w[i].id = i;
		plist_node_init(&w[i].pn, prios[i]);
		plist_add(&w[i].pn, &head);
	}
	EXPECT_EQ(check(&head), (std::vector<int>{ 4, 0, 1, 2, 3 }));
	plist_requeue(&w[0].pn, &head);
	EXPECT_EQ(check(&head), (std::vector<int>{ 4, 1, 2, 0, 3 }));
	/* The only node of its priority, and the last node: nothing moves. */
	plist_requeue(&w[4].pn, &head);
	plist_requeue(&w[3].pn, &head);
	EXPECT_EQ(check(&head), (std::vector<int>{ 4, 1, 2, 0, 3 }));
	/* The last of its group stays too. */
	plist_requeue(&w[0].pn, &head);
	EXPECT_EQ(check(&head), (std::vector<int>{ 4, 1, 2, 0, 3 }));
}

TEST(plist, AddingQueuedNodeWarns)
{
	PLIST_HEAD(head);
	waiter w{ 0, {} };
	plist_node_init(&w.pn, 1);
	plist_add(&w.pn, &head);
	host_warn_count = 0;
	/* Make the node look queued on both links without corrupting head. */
	waiter fake{ 1, {} };
	plist_node_init(&fake.pn, 1);
	fake.pn.node_list.next = &w.pn.node_list;
	fake.pn.prio_list.next = &w.pn.prio_list;
	PLIST_HEAD(other);
	/* Both links are reported, then the node is linked all the same. */
	plist_add(&fake.pn, &other);
	EXPECT_EQ(host_warn_count, 2);
}

TEST(plist, RandomOperationsMatchModel)
{
	std::mt19937 rng(5);
	PLIST_HEAD(head);
	std::vector<waiter> pool(50);
	/* Model: (prio, arrival tick, id), sorted. */
	struct entry {
		int prio;
		long tick;
		int id;
		bool operator<(const entry &o) const { return prio != o.prio ? prio < o.prio : tick < o.tick; }
	};
	std::vector<entry> model;
	long tick = 0;
	for (size_t i = 0; i < pool.size(); i++) {
		pool[i].id = (int)i;
		plist_node_init(&pool[i].pn, 0);
	}
	host_warn_count = 0;
	for (int step = 0; step < 5000; step++) {
		int k = (int)(rng() % pool.size());
		auto it = std::find_if(model.begin(), model.end(), [&](const entry &e) { return e.id == k; });
		switch (rng() % 3) {
		case 0:
			if (it == model.end()) {
				int prio = (int)(rng() % 7) - 3;
				plist_node_init(&pool[k].pn, prio);
				plist_add(&pool[k].pn, &head);
				model.push_back({ prio, tick++, k });
			}
			break;
		case 1:
			if (it != model.end()) {
				plist_del(&pool[k].pn, &head);
				model.erase(it);
			}
			break;
		case 2:
			if (it != model.end()) {
				plist_requeue(&pool[k].pn, &head);
				it->tick = tick++;
			}
			break;
		}
		std::sort(model.begin(), model.end());
		std::vector<int> want;
		for (auto &e : model)
			want.push_back(e.id);
		ASSERT_EQ(check(&head), want) << "step " << step;
		ASSERT_EQ(plist_head_empty(&head), model.empty());
	}
	EXPECT_EQ(host_warn_count, 0);
}

} // namespace
