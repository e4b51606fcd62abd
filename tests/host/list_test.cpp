// list_head and hlist operations, the neighbour checks that refuse corrupt
// insertions and removals, and the stable merge sort.
// stand-ins: host_printk host_slab host_vmalloc
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>
#include <vemar/list.h>
#include <vemar/rculist.h>
#include <vemar/list_sort.h>
#include <vemar/slab.h>
#include "host_support.h"

namespace {

struct item {
	int key;
	int seq;
	struct list_head link;
	struct hlist_node hnode;
};

template <typename... Args>
std::string fmt(const char *f, Args... args)
{
	char buf[512];
	snprintf(buf, sizeof(buf), f, args...);
	return buf;
}

/* Walks forward and backward, checking every back link, and returns the
 * keys in forward order. */
std::vector<int> keys_of(struct list_head *head)
{
	std::vector<int> out;
	struct list_head *prev = head;
	struct item *it;
	list_for_each_entry(it, head, link) {
		EXPECT_EQ(it->link.prev, prev);
		prev = &it->link;
		out.push_back(it->key);
	}
	EXPECT_EQ(head->prev, prev);
	std::vector<int> back;
	list_for_each_entry_reverse(it, head, link)
		back.push_back(it->key);
	std::reverse(back.begin(), back.end());
	EXPECT_EQ(out, back);
	return out;
}

struct three : ::testing::Test {
	LIST_HEAD(head);
	item a{ 1, 0, {}, {} }, b{ 2, 0, {}, {} }, c{ 3, 0, {}, {} }, n{ 9, 0, {}, {} };
	void SetUp() override
	{
		INIT_LIST_HEAD(&head);
		list_add_tail(&a.link, &head);
		list_add_tail(&b.link, &head);
		list_add_tail(&c.link, &head);
		INIT_LIST_HEAD(&n.link);
		host_log.clear();
		host_warn_count = 0;
	}
	std::vector<struct list_head> snapshot() { return { head, a.link, b.link, c.link, n.link }; }
	void expect_same(const std::vector<struct list_head> &s)
	{
		auto now = snapshot();
		for (size_t i = 0; i < s.size(); i++) {
			EXPECT_EQ(now[i].next, s[i].next) << "record " << i;
			EXPECT_EQ(now[i].prev, s[i].prev) << "record " << i;
		}
	}
	void expect_report(const std::string &msg)
	{
		EXPECT_EQ(host_warn_count, 1);
		EXPECT_NE(host_log.find(msg), std::string::npos) << "log: " << host_log << "\nwant: " << msg;
	}
};

TEST_F(three, BasicOperationsKeepBothDirections)
{
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 1, 2, 3 }));
	list_move(&c.link, &head);
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 3, 1, 2 }));
	list_move_tail(&c.link, &head);
	list_rotate_left(&head);
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 2, 3, 1 }));
	list_del_init(&b.link);
	EXPECT_TRUE(list_empty(&b.link));
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 3, 1 }));
	list_replace(&c.link, &n.link);
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 9, 1 }));
	list_del(&a.link);
	EXPECT_EQ(a.link.next, LIST_POISON1);
	EXPECT_EQ(a.link.prev, LIST_POISON2);
	EXPECT_TRUE(list_is_singular(&head));
	EXPECT_EQ(host_warn_count, 0);
}

/* Each way of finding a corrupt neighbour on insertion, in the order the
 * checks run; the list must be left exactly as it was. */
TEST_F(three, AddCorruptionIsReportedAndRefused)
{
	struct case_t {
		const char *name;
		void (*corrupt)(three &);
		void (*act)(three &);
		std::string (*want)(three &);
	};
	const case_t cases[] = {
		{ "prev null", [](three &) {}, [](three &t) { __list_add(&t.n.link, nullptr, &t.b.link); },
		  [](three &) { return std::string("list_add corruption. prev is NULL.\n"); } },
		{ "next null", [](three &) {}, [](three &t) { __list_add(&t.n.link, &t.a.link, nullptr); },
		  [](three &) { return std::string("list_add corruption. next is NULL.\n"); } },
		{ "next->prev", [](three &t) { t.b.link.prev = &t.c.link; }, [](three &t) { list_add(&t.n.link, &t.a.link); },
		  [](three &t) {
			  return fmt("list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n",
				     (void *)&t.a.link, (void *)&t.c.link, (void *)&t.b.link);
		  } },
		{ "prev->next", [](three &t) { t.a.link.next = &t.c.link; },
		  [](three &t) { list_add_tail(&t.n.link, &t.b.link); },
		  [](three &t) {
			  return fmt("list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n",
				     (void *)&t.b.link, (void *)&t.c.link, (void *)&t.a.link);
		  } },
		{ "double add", [](three &) {}, [](three &t) { list_add(&t.a.link, &t.head); },
		  [](three &t) {
			  return fmt("list_add double add: new=%px, prev=%px, next=%px.\n", (void *)&t.a.link,
				     (void *)&t.head, (void *)&t.a.link);
		  } },
	};
	for (const auto &cs : cases) {
		SCOPED_TRACE(cs.name);
		SetUp();
		cs.corrupt(*this);
		auto before = snapshot();
		cs.act(*this);
		expect_same(before);
		expect_report(cs.want(*this));
	}
}

TEST_F(three, DeleteCorruptionIsReportedAndRefused)
{
	struct case_t {
		const char *name;
		void (*corrupt)(three &);
		std::string (*want)(three &);
	};
	const case_t cases[] = {
		{ "next null", [](three &t) { t.b.link.next = nullptr; },
		  [](three &t) { return fmt("list_del corruption, %px->next is NULL\n", (void *)&t.b.link); } },
		{ "prev null", [](three &t) { t.b.link.prev = nullptr; },
		  [](three &t) { return fmt("list_del corruption, %px->prev is NULL\n", (void *)&t.b.link); } },
		{ "poison1", [](three &t) { t.b.link.next = LIST_POISON1; },
		  [](three &t) {
			  return fmt("list_del corruption, %px->next is LIST_POISON1 (%px)\n", (void *)&t.b.link,
				     (void *)LIST_POISON1);
		  } },
		{ "poison2", [](three &t) { t.b.link.prev = LIST_POISON2; },
		  [](three &t) {
			  return fmt("list_del corruption, %px->prev is LIST_POISON2 (%px)\n", (void *)&t.b.link,
				     (void *)LIST_POISON2);
		  } },
		{ "prev->next", [](three &t) { t.a.link.next = &t.c.link; },
		  [](three &t) {
			  return fmt("list_del corruption. prev->next should be %px, but was %px\n", (void *)&t.b.link,
				     (void *)&t.c.link);
		  } },
		{ "next->prev", [](three &t) { t.c.link.prev = &t.a.link; },
		  [](three &t) {
			  return fmt("list_del corruption. next->prev should be %px, but was %px\n", (void *)&t.b.link,
				     (void *)&t.a.link);
		  } },
	};
	for (const auto &cs : cases) {
		SCOPED_TRACE(cs.name);
		SetUp();
		cs.corrupt(*this);
		auto before = snapshot();
		__list_del_entry(&b.link);
		expect_same(before);
		expect_report(cs.want(*this));
	}
}

TEST_F(three, SecondDeleteFindsPoisonAndPoisonsAgain)
{
	list_del(&b.link);
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 1, 3 }));
	auto before = snapshot();
	list_del(&b.link);
	expect_same(before);
	expect_report(fmt("list_del corruption, %px->next is LIST_POISON1 (%px)\n", (void *)&b.link,
			  (void *)LIST_POISON1));

	/* Refused or not, the entry is poisoned: a later use faults. */
	SetUp();
	b.link.prev = nullptr;
	list_del(&b.link);
	EXPECT_EQ(b.link.next, LIST_POISON1);
	EXPECT_EQ(b.link.prev, LIST_POISON2);
	EXPECT_EQ(a.link.next, &b.link);
}

TEST_F(three, DeleteAfterRcuDeleteFindsPoison2)
{
	list_del_rcu(&b.link);
	/* A reader standing on b can still go forward. */
	EXPECT_EQ(b.link.next, &c.link);
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 1, 3 }));
	list_del(&b.link);
	expect_report(fmt("list_del corruption, %px->prev is LIST_POISON2 (%px)\n", (void *)&b.link,
			  (void *)LIST_POISON2));
}

TEST_F(three, MoveOfCorruptEntryDoesNotLinkIt)
{
	LIST_HEAD(other);
	INIT_LIST_HEAD(&other);
	c.link.prev = &a.link;
	list_move(&b.link, &other);
	EXPECT_TRUE(list_empty(&other));
	EXPECT_EQ(host_warn_count, 1);
}

/* Random operations against a deque model. */
TEST(list, RandomOperationsMatchModel)
{
	std::mt19937 rng(7);
	std::vector<item> pool(64);
	std::vector<bool> on(pool.size());
	LIST_HEAD(head);
	LIST_HEAD(side);
	INIT_LIST_HEAD(&head);
	INIT_LIST_HEAD(&side);
	std::deque<int> model, side_model;
	for (size_t i = 0; i < pool.size(); i++)
		pool[i].key = (int)i;
	host_warn_count = 0;

	auto pos_of = [&](int key) { return std::find(model.begin(), model.end(), key); };
	for (int step = 0; step < 20000; step++) {
		int k = (int)(rng() % pool.size());
		item *it = &pool[k];
		switch (rng() % 8) {
		case 0:
		case 1:
			if (!on[k]) {
				if (rng() & 1) {
					list_add(&it->link, &head);
					model.push_front(k);
				} else {
					list_add_tail(&it->link, &head);
					model.push_back(k);
				}
				on[k] = true;
			}
			break;
		case 2:
			if (on[k] && pos_of(k) != model.end()) {
				if (rng() & 1)
					list_del(&it->link);
				else
					list_del_init(&it->link);
				model.erase(pos_of(k));
				on[k] = false;
			}
			break;
		case 3:
			if (on[k] && pos_of(k) != model.end()) {
				model.erase(pos_of(k));
				if (rng() & 1) {
					list_move(&it->link, &head);
					model.push_front(k);
				} else {
					list_move_tail(&it->link, &head);
					model.push_back(k);
				}
			}
			break;
		case 4:
			list_rotate_left(&head);
			if (!model.empty()) {
				model.push_back(model.front());
				model.pop_front();
			}
			break;
		case 5:
			/* Insert after an existing entry. */
			if (!on[k] && !model.empty()) {
				size_t at = rng() % model.size();
				list_add(&it->link, &pool[model[at]].link);
				model.insert(model.begin() + (long)at + 1, k);
				on[k] = true;
			}
			break;
		case 6: {
			/* Cut a prefix off to the side list and splice it back. */
			if (model.empty())
				break;
			size_t at = rng() % model.size();
			list_cut_position(&side, &head, &pool[model[at]].link);
			side_model.assign(model.begin(), model.begin() + (long)at + 1);
			model.erase(model.begin(), model.begin() + (long)at + 1);
			EXPECT_EQ(keys_of(&side), std::vector<int>(side_model.begin(), side_model.end()));
			if (rng() & 1) {
				list_splice_tail_init(&side, &head);
				model.insert(model.end(), side_model.begin(), side_model.end());
			} else {
				list_splice_init(&side, &head);
				model.insert(model.begin(), side_model.begin(), side_model.end());
			}
			EXPECT_TRUE(list_empty(&side));
			break;
		}
		case 7:
			if (!model.empty()) {
				size_t at = rng() % model.size();
				list_cut_before(&side, &head, &pool[model[at]].link);
				side_model.assign(model.begin(), model.begin() + (long)at);
				model.erase(model.begin(), model.begin() + (long)at);
				EXPECT_EQ(keys_of(&side), std::vector<int>(side_model.begin(), side_model.end()));
				list_splice_init(&side, &head);
				model.insert(model.begin(), side_model.begin(), side_model.end());
			}
			break;
		}
		if (step % 64 == 0 || step > 19900) {
			ASSERT_EQ(keys_of(&head), std::vector<int>(model.begin(), model.end())) << "step " << step;
			ASSERT_EQ(list_count_nodes(&head), model.size());
		}
	}
	EXPECT_EQ(host_warn_count, 0);
}

TEST(list, SafeIterationMayDeleteCurrent)
{
	std::vector<item> pool(10);
	LIST_HEAD(head);
	INIT_LIST_HEAD(&head);
	for (int i = 0; i < 10; i++) {
		pool[i].key = i;
		list_add_tail(&pool[i].link, &head);
	}
	struct item *pos, *n;
	list_for_each_entry_safe(pos, n, &head, link)
		if (pos->key % 2)
			list_del(&pos->link);
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 0, 2, 4, 6, 8 }));
	list_for_each_entry_safe_reverse(pos, n, &head, link)
		if (pos->key < 5)
			list_del_init(&pos->link);
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 6, 8 }));
}

/* hlist against a vector model; back links are checked on every node. */
TEST(hlist, RandomOperationsMatchModel)
{
	std::mt19937 rng(11);
	std::vector<item> pool(40);
	std::vector<int> model;
	HLIST_HEAD(h);
	for (size_t i = 0; i < pool.size(); i++) {
		pool[i].key = (int)i;
		INIT_HLIST_NODE(&pool[i].hnode);
	}
	auto check = [&] {
		std::vector<int> got;
		struct hlist_node **pprev = &h.first;
		struct item *it;
		hlist_for_each_entry(it, &h, hnode) {
			EXPECT_EQ(it->hnode.pprev, pprev);
			pprev = &it->hnode.next;
			got.push_back(it->key);
		}
		ASSERT_EQ(got, model);
		ASSERT_EQ(hlist_empty(&h), model.empty());
	};
	for (int step = 0; step < 5000; step++) {
		int k = (int)(rng() % pool.size());
		auto at = std::find(model.begin(), model.end(), k);
		bool hashed = !hlist_unhashed(&pool[k].hnode);
		ASSERT_EQ(hashed, at != model.end());
		switch (rng() % 4) {
		case 0:
			if (!hashed) {
				hlist_add_head(&pool[k].hnode, &h);
				model.insert(model.begin(), k);
			}
			break;
		case 1:
			if (!hashed && !model.empty()) {
				size_t i = rng() % model.size();
				if (rng() & 1) {
					hlist_add_before(&pool[k].hnode, &pool[model[i]].hnode);
					model.insert(model.begin() + (long)i, k);
				} else {
					hlist_add_behind(&pool[k].hnode, &pool[model[i]].hnode);
					model.insert(model.begin() + (long)i + 1, k);
				}
			}
			break;
		case 2:
			if (hashed) {
				hlist_del_init(&pool[k].hnode);
				model.erase(at);
			}
			break;
		case 3:
			if (hashed) {
				hlist_del(&pool[k].hnode);
				EXPECT_EQ((void *)pool[k].hnode.next, (void *)LIST_POISON1);
				EXPECT_EQ((void *)pool[k].hnode.pprev, (void *)LIST_POISON2);
				INIT_HLIST_NODE(&pool[k].hnode);
				model.erase(at);
			}
			break;
		}
		check();
	}
}

struct rnode {
	u64 magic;
	int key;
	struct list_head link;
	struct hlist_node hnode;
	struct rcu_head rcu;
};
constexpr u64 LIVE = 0x1155aa77cc33ee99ULL;

/* Readers walk under RCU while a writer adds and removes with the RCU
 * forms and frees after a grace period: no reader ever sees a torn link
 * or a freed entry (the sanitizer would report the latter). */
TEST(rculist, ReadersSeeOnlyCompleteEntries)
{
	LIST_HEAD(head);
	INIT_LIST_HEAD(&head);
	HLIST_HEAD(bucket);
	std::atomic<bool> stop{ false };
	std::atomic<long> walks{ 0 };
	std::vector<std::thread> readers;
	for (int r = 0; r < 3; r++)
		readers.emplace_back([&] {
			while (!stop.load()) {
				rcu_read_lock();
				struct rnode *pos;
				list_for_each_entry_rcu(pos, &head, link)
					ASSERT_EQ(pos->magic, LIVE);
				hlist_for_each_entry_rcu(pos, &bucket, hnode)
					ASSERT_EQ(pos->magic, LIVE);
				rcu_read_unlock();
				walks++;
			}
		});
	/* The readers walk while the writer works: on a loaded machine the
	 * threads may start late, so the writer waits for their first walks
	 * and goes on (bounded) until they have walked a while. */
	while (walks.load() < 3)
		std::this_thread::yield();
	std::vector<rnode *> live;
	std::mt19937 rng(1);
	for (int step = 0; step < 4000 || (walks.load() < 300 && step < 4000000); step++) {
		if (live.size() < 50 && (live.empty() || rng() % 2)) {
			auto *n = (rnode *)kzalloc(sizeof(rnode), GFP_KERNEL);
			n->magic = LIVE;
			n->key = step;
			if (rng() & 1)
				list_add_rcu(&n->link, &head);
			else
				list_add_tail_rcu(&n->link, &head);
			hlist_add_head_rcu(&n->hnode, &bucket);
			live.push_back(n);
		} else {
			size_t i = rng() % live.size();
			rnode *n = live[i];
			live.erase(live.begin() + (long)i);
			list_del_rcu(&n->link);
			hlist_del_rcu(&n->hnode);
			EXPECT_EQ(n->link.prev, LIST_POISON2);
			kfree_rcu(n, rcu);
		}
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	for (rnode *n : live) {
		list_del_rcu(&n->link);
		hlist_del_init_rcu(&n->hnode);
		kfree_rcu(n, rcu);
	}
	rcu_barrier();
	EXPECT_TRUE(list_empty(&head));
	EXPECT_TRUE(hlist_empty(&bucket));
	EXPECT_GT(walks.load(), 0);
}

TEST(hlist, SafeIterationAndMoveList)
{
	std::vector<item> pool(8);
	HLIST_HEAD(h);
	HLIST_HEAD(other);
	for (int i = 0; i < 8; i++) {
		pool[i].key = i;
		hlist_add_head(&pool[i].hnode, &h);
	}
	struct item *pos;
	struct hlist_node *n;
	hlist_for_each_entry_safe(pos, n, &h, hnode)
		if (pos->key % 2)
			hlist_del_init(&pos->hnode);
	hlist_move_list(&h, &other);
	EXPECT_TRUE(hlist_empty(&h));
	std::vector<int> keys;
	hlist_for_each_entry(pos, &other, hnode) {
		EXPECT_EQ(*pos->hnode.pprev, &pos->hnode);
		keys.push_back(pos->key);
	}
	EXPECT_EQ(keys, (std::vector<int>{ 6, 4, 2, 0 }));
}

struct sort_ctx {
	long calls;
	long self_calls;
};

int item_cmp(void *priv, const struct list_head *a, const struct list_head *b)
{
	auto *ctx = (sort_ctx *)priv;
	ctx->calls++;
	if (a == b)
		ctx->self_calls++;
	return list_entry(a, const struct item, link)->key - list_entry(b, const struct item, link)->key;
}

TEST(list_sort, StableAndWithinComparisonBound)
{
	std::mt19937 rng(3);
	for (int n : { 2, 3, 5, 16, 17, 100, 255, 256, 257, 1000, 4097 }) {
		for (int range : { 2, 50, 1 << 20 }) {
			std::vector<item> pool(n);
			LIST_HEAD(head);
			INIT_LIST_HEAD(&head);
			for (int i = 0; i < n; i++) {
				pool[i].key = (int)(rng() % range);
				pool[i].seq = i;
				list_add_tail(&pool[i].link, &head);
			}
			std::vector<std::pair<int, int>> want;
			for (auto &it : pool)
				want.push_back({ it.key, it.seq });
			std::stable_sort(want.begin(), want.end(),
					 [](auto &x, auto &y) { return x.first < y.first; });

			sort_ctx ctx{};
			list_sort(&ctx, &head, item_cmp);

			std::vector<std::pair<int, int>> got;
			struct item *it;
			list_for_each_entry(it, &head, link)
				got.push_back({ it->key, it->seq });
			ASSERT_EQ(got, want) << "n=" << n << " range=" << range;
			keys_of(&head);
			EXPECT_LE(ctx.calls - ctx.self_calls, (long)(n * std::log2(n)) + 1) << n;
		}
	}
}

TEST(list_sort, ShortListsCallNothing)
{
	sort_ctx ctx{};
	LIST_HEAD(head);
	INIT_LIST_HEAD(&head);
	list_sort(&ctx, &head, item_cmp);
	item one{ 5, 0, {}, {} };
	list_add(&one.link, &head);
	list_sort(&ctx, &head, item_cmp);
	EXPECT_EQ(ctx.calls, 0);
	EXPECT_EQ(head.next, &one.link);
	EXPECT_EQ(head.prev, &one.link);
	EXPECT_EQ(one.link.next, &head);
}

/* A merge that links a long remainder without comparing still calls the
 * compare function now and then, with an entry against itself. */
TEST(list_sort, LongRemainderStillCallsCompare)
{
	const int n = 2049;
	std::vector<item> pool(n);
	LIST_HEAD(head);
	INIT_LIST_HEAD(&head);
	/* The last element is the smallest: the final merge (1024 older
	 * entries against the other 1025) takes it first, then compares its
	 * way through the older half and links the other 1024 entries without
	 * comparisons. */
	for (int i = 0; i < n; i++) {
		pool[i].key = i == n - 1 ? -1 : i;
		list_add_tail(&pool[i].link, &head);
	}
	sort_ctx ctx{};
	list_sort(&ctx, &head, item_cmp);
	EXPECT_EQ(ctx.self_calls, 4);
	EXPECT_EQ(list_first_entry(&head, struct item, link)->key, -1);
}

} // namespace
