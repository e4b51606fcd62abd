// Timer queue: earliest-first order with equal expiries in arrival order,
// the return values of add and del, and the refused double add and stray
// delete.
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>
#include <vemar/timerqueue.h>
#include "host_support.h"

namespace {

struct timer {
	int id;
	struct timerqueue_node node;
};

TEST(timerqueue, EqualExpiriesKeepArrivalOrder)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	timer a{ 1, {} }, b{ 2, {} };
	timerqueue_init(&a.node);
	timerqueue_init(&b.node);
	a.node.expires = b.node.expires = 100;
	EXPECT_TRUE(timerqueue_add(&head, &a.node));
	EXPECT_FALSE(timerqueue_add(&head, &b.node));
	EXPECT_EQ(timerqueue_getnext(&head), &a.node);
	EXPECT_EQ(timerqueue_iterate_next(&a.node), &b.node);
	EXPECT_EQ(timerqueue_iterate_next(&b.node), nullptr);
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);
	EXPECT_TRUE(timerqueue_del(&head, &a.node));
	EXPECT_FALSE(timerqueue_node_queued(&a.node));
	EXPECT_FALSE(timerqueue_del(&head, &b.node));
	EXPECT_EQ(timerqueue_getnext(&head), nullptr);
}

TEST(timerqueue, NegativeExpiriesSortSigned)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	timer t[3] = { { 0, {} }, { 1, {} }, { 2, {} } };
	const s64 e[] = { 5, -7, S64_MAX };
	for (int i = 0; i < 3; i++) {
		timerqueue_init(&t[i].node);
		t[i].node.expires = e[i];
		timerqueue_add(&head, &t[i].node);
	}
	EXPECT_EQ(timerqueue_getnext(&head), &t[1].node);
	EXPECT_EQ(timerqueue_iterate_next(&t[1].node), &t[0].node);
	EXPECT_EQ(timerqueue_iterate_next(&t[0].node), &t[2].node);
}

/* A double add and a delete of a node never added warn once each and leave
 * the queue intact. */
TEST(timerqueue, MisuseWarnsOnceAndLeavesQueueIntact)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	timer a{ 1, {} }, b{ 2, {} }, stray{ 3, {} };
	for (timer *t : { &a, &b, &stray })
		timerqueue_init(&t->node);
	a.node.expires = 10;
	b.node.expires = 20;
	timerqueue_add(&head, &a.node);
	timerqueue_add(&head, &b.node);
	host_warn_count = 0;

	EXPECT_FALSE(timerqueue_add(&head, &b.node));
	EXPECT_FALSE(timerqueue_add(&head, &b.node));
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_TRUE(timerqueue_del(&head, &stray.node));
	EXPECT_TRUE(timerqueue_del(&head, &stray.node));
	EXPECT_EQ(host_warn_count, 2);

	EXPECT_EQ(timerqueue_getnext(&head), &a.node);
	EXPECT_EQ(timerqueue_iterate_next(&a.node), &b.node);
	EXPECT_EQ(timerqueue_iterate_next(&b.node), nullptr);
}

TEST(timerqueue, RandomAgainstMultimap)
{
	std::mt19937_64 rng(21);
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	std::vector<timer> pool(128);
	std::multimap<s64, int> model;
	for (size_t i = 0; i < pool.size(); i++) {
		pool[i].id = (int)i;
		timerqueue_init(&pool[i].node);
	}
	for (int step = 0; step < 5000; step++) {
		int k = (int)(rng() % pool.size());
		timer *t = &pool[k];
		if (!timerqueue_node_queued(&t->node)) {
			t->node.expires = (s64)(rng() % 100) - 50;
			bool earliest = model.empty() || t->node.expires < model.begin()->first;
			ASSERT_EQ(timerqueue_add(&head, &t->node), earliest);
			model.insert({ t->node.expires, k });
		} else {
			auto r = model.equal_range(t->node.expires);
			for (auto it = r.first; it != r.second; ++it)
				if (it->second == k) {
					model.erase(it);
					break;
				}
			ASSERT_EQ(timerqueue_del(&head, &t->node), !model.empty());
		}
		std::vector<int> got, want;
		for (auto *n = timerqueue_getnext(&head); n; n = timerqueue_iterate_next(n))
			got.push_back(container_of(n, timer, node)->id);
		for (auto &kv : model)
			want.push_back(kv.second);
		ASSERT_EQ(got, want);
	}
}

} // namespace
