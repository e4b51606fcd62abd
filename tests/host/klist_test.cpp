// stand-ins: host_mutex host_wait_sbitmap
// klist: insertion positions and the get/put callbacks, iterators standing
// on deleted nodes, removal that waits for iterators, starting at a node
// whose count already dropped, misuse warnings, and iterators racing a
// writer.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>
#include <vemar/klist.h>
#include "host_support.h"

namespace {

struct dev {
	int id;
	struct klist_node knode;
	std::atomic<int> gets{ 0 }, puts{ 0 };
};

void dev_get(struct klist_node *n)
{
	container_of(n, dev, knode)->gets++;
}

void dev_put(struct klist_node *n)
{
	container_of(n, dev, knode)->puts++;
}

int id_of(struct klist_node *n)
{
	return container_of(n, dev, knode)->id;
}

std::vector<int> walk(struct klist *k, bool backward = false)
{
	std::vector<int> ids;
	struct klist_iter i;
	klist_iter_init(k, &i);
	while (struct klist_node *n = backward ? klist_prev(&i) : klist_next(&i))
		ids.push_back(id_of(n));
	klist_iter_exit(&i);
	return ids;
}

TEST(klist, AddPositionsAndCallbacks)
{
	DEFINE_KLIST(k, dev_get, dev_put);
	dev d[5];
	for (int i = 0; i < 5; i++)
		d[i].id = i;
	klist_add_tail(&d[0].knode, &k);
	klist_add_head(&d[1].knode, &k);
	klist_add_behind(&d[2].knode, &d[1].knode);
	klist_add_before(&d[3].knode, &d[0].knode);
	klist_add_tail(&d[4].knode, &k);
	EXPECT_EQ(walk(&k), (std::vector<int>{ 1, 2, 3, 0, 4 }));
	EXPECT_EQ(walk(&k, true), (std::vector<int>{ 4, 0, 3, 2, 1 }));
	for (auto &x : d) {
		EXPECT_EQ(x.gets.load(), 1);
		EXPECT_EQ(x.puts.load(), 0) << "iterator steps must not drop the list's reference";
		EXPECT_TRUE(klist_node_attached(&x.knode));
		EXPECT_EQ(kref_read(&x.knode.n_ref), 1u);
	}
	for (auto &x : d)
		klist_del(&x.knode);
	for (auto &x : d) {
		EXPECT_EQ(x.puts.load(), 1);
		EXPECT_FALSE(klist_node_attached(&x.knode));
	}
	EXPECT_TRUE(walk(&k).empty());
}

TEST(klist, DeleteUnderIteratorDefersRelease)
{
	DEFINE_KLIST(k, dev_get, dev_put);
	dev d[3];
	for (int i = 0; i < 3; i++) {
		d[i].id = i;
		klist_add_tail(&d[i].knode, &k);
	}
	struct klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(klist_next(&it), &d[0].knode);
	ASSERT_EQ(klist_next(&it), &d[1].knode);

	klist_del(&d[1].knode);
	/* Dead but still linked and referenced by the iterator. */
	EXPECT_TRUE(klist_node_attached(&d[1].knode));
	EXPECT_EQ(d[1].puts.load(), 0);
	EXPECT_EQ(walk(&k), (std::vector<int>{ 0, 2 })) << "new walks skip the dead node";

	/* The iterator moves past it, which releases it. */
	EXPECT_EQ(klist_next(&it), &d[2].knode);
	EXPECT_FALSE(klist_node_attached(&d[1].knode));
	EXPECT_EQ(d[1].puts.load(), 1);
	EXPECT_EQ(klist_next(&it), nullptr);
	klist_iter_exit(&it);
	EXPECT_EQ(d[2].puts.load(), 0);

	/* Backward steps release the same way. */
	klist_iter_init(&k, &it);
	ASSERT_EQ(klist_prev(&it), &d[2].knode);
	klist_del(&d[2].knode);
	EXPECT_EQ(klist_prev(&it), &d[0].knode);
	EXPECT_EQ(d[2].puts.load(), 1);
	klist_iter_exit(&it);
	klist_del(&d[0].knode);
}

TEST(klist, RemoveWithoutIteratorsReturnsAtOnce)
{
	DEFINE_KLIST(k, dev_get, dev_put);
	dev d;
	d.id = 7;
	klist_add_tail(&d.knode, &k);
	klist_remove(&d.knode);
	EXPECT_FALSE(klist_node_attached(&d.knode));
	EXPECT_EQ(d.puts.load(), 1);
}

TEST(klist, RemoveWaitsForTheIterator)
{
	DEFINE_KLIST(k, dev_get, dev_put);
	dev d[2];
	for (int i = 0; i < 2; i++) {
		d[i].id = i;
		klist_add_tail(&d[i].knode, &k);
	}
	struct klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(klist_next(&it), &d[0].knode);

	std::atomic<bool> returned{ false };
	std::thread remover([&] {
		klist_remove(&d[0].knode);
		returned = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_FALSE(returned.load()) << "returned while an iterator stood on the node";
	EXPECT_TRUE(klist_node_attached(&d[0].knode));

	EXPECT_EQ(klist_next(&it), &d[1].knode);
	remover.join();
	EXPECT_TRUE(returned.load());
	EXPECT_FALSE(klist_node_attached(&d[0].knode));
	EXPECT_EQ(d[0].puts.load(), 1);

	/* Exiting the iterator releases the same way. */
	std::thread remover2([&] { klist_remove(&d[1].knode); });
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	klist_iter_exit(&it);
	remover2.join();
	EXPECT_EQ(d[1].puts.load(), 1);
}

TEST(klist, IterInitNodeOnDroppedNodeStartsAtFront)
{
	DEFINE_KLIST(k, nullptr, nullptr);
	dev d[3];
	for (int i = 0; i < 3; i++) {
		d[i].id = i;
		klist_add_tail(&d[i].knode, &k);
	}
	struct klist_iter it;
	klist_iter_init_node(&k, &it, &d[1].knode);
	EXPECT_EQ(it.i_cur, &d[1].knode);
	EXPECT_EQ(klist_next(&it), &d[2].knode);
	klist_iter_exit(&it);

	klist_del(&d[1].knode);
	EXPECT_EQ(kref_read(&d[1].knode.n_ref), 0u);
	klist_iter_init_node(&k, &it, &d[1].knode);
	EXPECT_EQ(it.i_cur, nullptr);
	EXPECT_EQ(klist_next(&it), &d[0].knode);
	klist_iter_exit(&it);
	klist_del(&d[0].knode);
	klist_del(&d[2].knode);
}

TEST(klist, DeletingTwiceWarns)
{
	DEFINE_KLIST(k, nullptr, nullptr);
	dev d[2];
	for (int i = 0; i < 2; i++) {
		d[i].id = i;
		klist_add_tail(&d[i].knode, &k);
	}
	/* An iterator's reference keeps the node for the second delete. */
	struct klist_iter it;
	klist_iter_init(&k, &it);
	ASSERT_EQ(klist_next(&it), &d[0].knode);
	host_warn_count = 0;
	klist_del(&d[0].knode);
	EXPECT_EQ(host_warn_count, 0);
	klist_del(&d[0].knode);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_FALSE(klist_node_attached(&d[0].knode));
	/* The iterator's reference was taken by the second delete. */
	it.i_cur = nullptr;
	klist_iter_exit(&it);
	EXPECT_EQ(walk(&k), (std::vector<int>{ 1 }));
	klist_del(&d[1].knode);
}

/* Readers walk while a writer adds and deletes; every deleted node gets
 * exactly one put, after which no reader holds it. */
TEST(klist, IteratorsRaceWriter)
{
	DEFINE_KLIST(k, dev_get, dev_put);
	const int n = 64;
	std::vector<dev> d(n);
	for (int i = 0; i < n; i++)
		d[i].id = i;
	std::atomic<bool> stop{ false };
	std::vector<std::thread> readers;
	for (int r = 0; r < 3; r++)
		readers.emplace_back([&] {
			while (!stop.load()) {
				struct klist_iter i;
				klist_iter_init(&k, &i);
				while (struct klist_node *node = klist_next(&i)) {
					dev *x = container_of(node, dev, knode);
					/* We hold a reference: not yet released. */
					EXPECT_TRUE(klist_node_attached(node));
					EXPECT_EQ(x->puts.load(), x->gets.load() - 1);
				}
				klist_iter_exit(&i);
			}
		});
	std::vector<bool> on(n);
	std::mt19937 rng(3);
	for (int step = 0; step < 1200; step++) {
		int j = (int)(rng() % n);
		if (!on[j]) {
			/* Re-adding needs the previous release to have happened. */
			if (d[j].gets.load() != d[j].puts.load())
				continue;
			klist_add_tail(&d[j].knode, &k);
			on[j] = true;
		} else {
			if (rng() & 1)
				klist_remove(&d[j].knode);
			else
				klist_del(&d[j].knode);
			on[j] = false;
		}
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	for (int j = 0; j < n; j++) {
		if (on[j])
			klist_del(&d[j].knode);
		EXPECT_EQ(d[j].gets.load(), d[j].puts.load()) << j;
	}
}

} // namespace
