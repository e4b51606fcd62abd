// Lock-less lists: push and pop results, reversal, and several producers
// against a consumer that takes everything or pops one at a time.
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>
#include <vector>
#include <vemar/llist.h>

namespace {

struct job {
	int producer;
	int seq;
	struct llist_node node;
};

TEST(llist, PushReportsEmptyAndPopOrder)
{
	LLIST_HEAD(head);
	job a{ 0, 1, {} }, b{ 0, 2, {} }, c{ 0, 3, {} };
	EXPECT_EQ(llist_del_first(&head), nullptr);
	EXPECT_TRUE(llist_add(&a.node, &head));
	EXPECT_FALSE(llist_add(&b.node, &head));
	/* A batch the caller linked: c then a second copy of nothing. */
	EXPECT_FALSE(llist_add_batch(&c.node, &c.node, &head));
	EXPECT_EQ(llist_del_first(&head), &c.node);
	EXPECT_EQ(llist_del_first(&head), &b.node);
	EXPECT_EQ(llist_del_first(&head), &a.node);
	EXPECT_TRUE(llist_empty(&head));
	EXPECT_EQ(llist_del_first(&head), nullptr);
}

TEST(llist, BatchAndReverseGiveArrivalOrder)
{
	LLIST_HEAD(head);
	std::vector<job> jobs(6);
	for (int i = 0; i < 6; i++)
		jobs[i].seq = i;
	/* Push 0, 1 singly, then 2..5 as one pre-linked batch (5 first). */
	llist_add(&jobs[0].node, &head);
	llist_add(&jobs[1].node, &head);
	for (int i = 5; i > 2; i--)
		jobs[i].node.next = &jobs[i - 1].node;
	EXPECT_FALSE(llist_add_batch(&jobs[5].node, &jobs[2].node, &head));

	struct llist_node *all = llist_del_all(&head);
	EXPECT_TRUE(llist_empty(&head));
	std::vector<int> order;
	struct job *j, *tmp;
	llist_for_each_entry_safe(j, tmp, llist_reverse_order(all), node)
		order.push_back(j->seq);
	EXPECT_EQ(order, (std::vector<int>{ 0, 1, 2, 3, 4, 5 }));
	EXPECT_EQ(llist_reverse_order(nullptr), nullptr);
}

/* Every pushed node is consumed exactly once, and each producer's nodes
 * arrive in its own order after reversal. */
TEST(llist, ProducersAndTakeAllConsumer)
{
	const int producers = 4, per = 20000;
	LLIST_HEAD(head);
	std::vector<std::vector<job>> jobs(producers, std::vector<job>(per));
	std::atomic<int> done{ 0 };
	std::vector<std::thread> threads;
	for (int p = 0; p < producers; p++) {
		threads.emplace_back([&, p] {
			for (int i = 0; i < per; i++) {
				jobs[p][i] = { p, i, {} };
				llist_add(&jobs[p][i].node, &head);
			}
			done++;
		});
	}
	std::vector<int> last(producers, -1);
	long seen = 0;
	for (;;) {
		bool finished = done.load() == producers;
		struct llist_node *batch = llist_reverse_order(llist_del_all(&head));
		struct job *j;
		llist_for_each_entry(j, batch, node) {
			ASSERT_GT(j->seq, last[j->producer]);
			last[j->producer] = j->seq;
			seen++;
		}
		if (finished && llist_empty(&head))
			break;
	}
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(seen, (long)producers * per);
	for (int p = 0; p < producers; p++)
		EXPECT_EQ(last[p], per - 1);
}

TEST(llist, ProducersAndSingleDelFirstConsumer)
{
	const int producers = 3, per = 10000;
	LLIST_HEAD(head);
	std::vector<std::vector<job>> jobs(producers, std::vector<job>(per));
	std::vector<std::thread> threads;
	for (int p = 0; p < producers; p++) {
		threads.emplace_back([&, p] {
			for (int i = 0; i < per; i++) {
				jobs[p][i] = { p, i, {} };
				llist_add(&jobs[p][i].node, &head);
			}
		});
	}
	std::set<std::pair<int, int>> got;
	while ((long)got.size() < (long)producers * per) {
		struct llist_node *n = llist_del_first(&head);
		if (!n) {
			std::this_thread::yield();
			continue;
		}
		job *j = llist_entry(n, job, node);
		ASSERT_TRUE(got.insert({ j->producer, j->seq }).second) << "taken twice";
	}
	for (auto &t : threads)
		t.join();
	EXPECT_TRUE(llist_empty(&head));
}

} // namespace
