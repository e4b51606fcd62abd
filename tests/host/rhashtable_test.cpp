// stand-ins: host_slab host_vmalloc host_mutex host_wait_sbitmap host_workqueue
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <vemar/rhashtable.h>
#include <vemar/slab.h>
#include "host_support.h"

/* The test owns the workqueue: queued work waits until the test runs it,
 * so a test can look at the table between scheduling and rehashing. */
static std::mutex work_lock;
static std::deque<struct work_struct *> pending_work;
static std::atomic<int> work_queued;

extern "C" bool queue_work_on(int, struct workqueue_struct *, struct work_struct *work)
{
	std::lock_guard<std::mutex> g(work_lock);
	for (auto *w : pending_work)
		if (w == work)
			return false;
	pending_work.push_back(work);
	work_queued++;
	return true;
}

extern "C" bool cancel_work_sync(struct work_struct *work)
{
	std::lock_guard<std::mutex> g(work_lock);
	for (auto it = pending_work.begin(); it != pending_work.end(); ++it) {
		if (*it == work) {
			pending_work.erase(it);
			return true;
		}
	}
	return false;
}

static void run_pending_work()
{
	for (;;) {
		struct work_struct *w;
		{
			std::lock_guard<std::mutex> g(work_lock);
			if (pending_work.empty())
				return;
			w = pending_work.front();
			pending_work.pop_front();
		}
		w->func(w);
	}
}

/* Allocations that cannot sleep may be refused above a page, so the
 * insertion path has to fall back to a nested table. */
static std::atomic<bool> fail_large_atomic;
namespace {
struct header {
	size_t size;
	size_t pad;
};
} // namespace
extern "C" void *__kmalloc(size_t size, gfp_t flags)
{
	if (fail_large_atomic && size > 4096 && !(flags & __GFP_DIRECT_RECLAIM))
		return nullptr;
	header *h = (header *)malloc(sizeof(header) + (size ? size : 1));
	h->size = size;
	if (flags & __GFP_ZERO)
		memset(h + 1, 0, size);
	return h + 1;
}
extern "C" void kfree(const void *ptr)
{
	if (ptr)
		free((header *)ptr - 1);
}

namespace {

struct Obj {
	u32 key;
	u32 value;
	struct rhash_head node;
};

const struct rhashtable_params obj_params = {
	.nelem_hint = 0,
	.key_len = sizeof(u32),
	.key_offset = offsetof(Obj, key),
	.head_offset = offsetof(Obj, node),
	.max_size = 0,
	.min_size = 0,
	.automatic_shrinking = true,
	.hashfn = nullptr,
	.obj_hashfn = nullptr,
	.obj_cmpfn = nullptr,
};

unsigned int table_size(struct rhashtable *ht) { return ht->tbl->size; }

void free_obj(void *ptr, void *arg)
{
	(*(int *)arg)++;
	delete (Obj *)ptr;
}

class RhashtableTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::lock_guard<std::mutex> g(work_lock);
		pending_work.clear();
	}
	void TearDown() override
	{
		fail_large_atomic = false;
		rcu_barrier();
	}
};

TEST_F(RhashtableTest, JenkinsHashVectors)
{
	const char *s = "Four score and seven years ago";
	EXPECT_EQ(jhash(s, 30, 0), 0x17770551u);
	EXPECT_EQ(jhash(s, 30, 1), 0xcd628161u);
	EXPECT_EQ(jhash("", 0, 0), 0xdeadbeefu);
	/* The word variant agrees with the byte hash over the same words,
	 * given the same starting state. */
	u32 words[3] = { 1, 2, 3 };
	EXPECT_EQ(rhashtable_jhash2(words, 3, 7), jhash(words, 12, 7));
}

TEST_F(RhashtableTest, InitialSizesAndLimits)
{
	struct {
		u16 hint, min_size;
		unsigned int max_size;
		unsigned int size, max_size_after, max_elems;
	} cases[] = {
		{ 100, 0, 0, 256, 0, 1U << 31 },
		{ 0, 0, 0, 64, 0, 1U << 31 },
		{ 0, 0, 1000, 64, 512, 1024 },
		{ 0, 100, 0, 128, 0, 1U << 31 },
		{ 2, 0, 0, 4, 0, 1U << 31 },
	};
	for (auto &c : cases) {
		struct rhashtable ht;
		struct rhashtable_params p = obj_params;
		p.nelem_hint = c.hint;
		p.min_size = c.min_size;
		p.max_size = c.max_size;
		ASSERT_EQ(rhashtable_init(&ht, &p), 0);
		EXPECT_EQ(table_size(&ht), c.size) << c.hint << " " << c.min_size << " " << c.max_size;
		EXPECT_EQ(ht.p.max_size, c.max_size_after);
		EXPECT_EQ(ht.max_elems, c.max_elems);
		EXPECT_GE(ht.p.min_size, 4);
		EXPECT_EQ(ht.key_len, 1u) << "a 4-byte key is hashed as one word";
		rhashtable_destroy(&ht);
	}
	struct rhashtable ht;
	struct rhashtable_params bad = obj_params;
	bad.key_len = 0;
	EXPECT_EQ(rhashtable_init(&ht, &bad), -EINVAL);
	bad.obj_hashfn = [](const void *, u32, u32) -> u32 { return 0; };
	EXPECT_EQ(rhashtable_init(&ht, &bad), -EINVAL) << "an object hash needs a compare function";
}

TEST_F(RhashtableTest, GrowAt75PercentAndShrinkBelow30)
{
	for (bool shrink : { true, false }) {
		struct rhashtable ht;
		struct rhashtable_params p = obj_params;
		p.automatic_shrinking = shrink;
		ASSERT_EQ(rhashtable_init(&ht, &p), 0);
		std::vector<Obj *> objs;
		for (u32 i = 0; i < 49; i++) {
			objs.push_back(new Obj{ i, i, {} });
			ASSERT_EQ(rhashtable_insert_fast(&ht, &objs.back()->node, p), 0);
			if (i < 48)
				ASSERT_TRUE(pending_work.empty()) << i;
		}
		EXPECT_EQ(pending_work.size(), 1u) << "the 49th entry (49 > 48) schedules the worker";
		EXPECT_EQ(table_size(&ht), 64u);
		run_pending_work();
		EXPECT_EQ(table_size(&ht), 128u);
		for (u32 i = 0; i < 49; i++) {
			Obj *o = (Obj *)rhashtable_lookup_fast(&ht, &i, p);
			ASSERT_EQ(o, objs[i]);
		}
		while (atomic_read(&ht.nelems) > 38) {
			ASSERT_EQ(rhashtable_remove_fast(&ht, &objs.back()->node, p), 0);
			delete objs.back();
			objs.pop_back();
		}
		EXPECT_TRUE(pending_work.empty()) << "38 is not below 30% of 128";
		ASSERT_EQ(rhashtable_remove_fast(&ht, &objs.back()->node, p), 0);
		delete objs.back();
		objs.pop_back();
		EXPECT_EQ(pending_work.size(), shrink ? 1u : 0u);
		run_pending_work();
		EXPECT_EQ(table_size(&ht), shrink ? 64u : 128u) << "37 * 3 / 2 = 55 rounds up to 64";
		Obj absent{ 999, 0, {} };
		EXPECT_EQ(rhashtable_remove_fast(&ht, &absent.node, p), -ENOENT);
		int freed = 0;
		rhashtable_free_and_destroy(&ht, free_obj, &freed);
		EXPECT_EQ(freed, 37);
	}
}

TEST_F(RhashtableTest, DuplicatesAndReplace)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &obj_params), 0);
	Obj a{ 7, 1, {} }, b{ 7, 2, {} }, c{ 7, 3, {} }, d{ 8, 4, {} };
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &a.node, obj_params), 0);
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &b.node, obj_params), -EEXIST);
	EXPECT_EQ(rhashtable_lookup_get_insert_fast(&ht, &b.node, obj_params), &a);
	EXPECT_EQ(atomic_read(&ht.nelems), 1) << "a duplicate leaves the count alone";
	EXPECT_EQ(rhashtable_replace_fast(&ht, &a.node, &c.node, obj_params), 0);
	u32 k = 7;
	EXPECT_EQ(rhashtable_lookup_fast(&ht, &k, obj_params), &c);
	EXPECT_EQ(rhashtable_replace_fast(&ht, &a.node, &b.node, obj_params), -ENOENT);
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &d.node, obj_params), 0);
	EXPECT_EQ(atomic_read(&ht.nelems), 2);
	rhashtable_destroy(&ht);
}

TEST_F(RhashtableTest, ElementLimit)
{
	struct rhashtable ht;
	struct rhashtable_params p = obj_params;
	p.max_size = 4;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	EXPECT_EQ(ht.max_elems, 8u);
	std::vector<Obj> objs(9);
	for (u32 i = 0; i < 9; i++) {
		objs[i].key = i;
		int r = rhashtable_insert_fast(&ht, &objs[i].node, p);
		run_pending_work();
		ASSERT_EQ(r, i < 8 ? 0 : -E2BIG) << i;
	}
	EXPECT_EQ(table_size(&ht), 64u) << "no growth at or above the maximum size";
	rhashtable_destroy(&ht);
}

/* All keys in two buckets: chains pass the budget of 16 and the insertion
 * path attaches a future table itself. */
u32 two_buckets(const void *data, u32, u32) { return *(const u32 *)data & 1; }

TEST_F(RhashtableTest, LongChainsRehashFromInsertAndDestroyMidRehash)
{
	struct rhashtable ht;
	struct rhashtable_params p = obj_params;
	p.hashfn = two_buckets;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	int inserted = 0;
	for (u32 i = 0; i < 40; i++) {
		Obj *o = new Obj{ i, i, {} };
		int r = rhashtable_insert_fast(&ht, &o->node, p);
		if (r) {
			EXPECT_EQ(r, -EBUSY);
			delete o;
			continue;
		}
		inserted++;
	}
	ASSERT_NE(ht.tbl->future_tbl, nullptr) << "a long chain attaches a new table at once";
	EXPECT_GT(inserted, 32);
	for (u32 i = 0; i < 40; i++) {
		Obj *o = (Obj *)rhashtable_lookup_fast(&ht, &i, p);
		if (o)
			EXPECT_EQ(o->key, i);
	}
	EXPECT_EQ(atomic_read(&ht.nelems), inserted);
	int freed = 0;
	rhashtable_free_and_destroy(&ht, free_obj, &freed);
	EXPECT_EQ(freed, inserted) << "both the current and the future table are emptied and freed";
}

TEST_F(RhashtableTest, WalkRestartsAfterRehash)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &obj_params), 0);
	std::vector<Obj> objs(100);
	for (u32 i = 0; i < 40; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, obj_params), 0);
	}
	struct rhashtable_iter iter;
	rhashtable_walk_enter(&ht, &iter);
	EXPECT_EQ(rhashtable_walk_start_check(&iter), 0);
	std::set<u32> seen;
	for (int n = 0; n < 10; n++) {
		Obj *o = (Obj *)rhashtable_walk_next(&iter);
		ASSERT_FALSE(IS_ERR_OR_NULL(o));
		seen.insert(o->key);
	}
	Obj *cur = (Obj *)rhashtable_walk_peek(&iter);
	EXPECT_TRUE(seen.count(cur->key)) << "peek returns the current entry again";
	rhashtable_walk_stop(&iter);

	for (u32 i = 40; i < 100; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, obj_params), 0);
	}
	run_pending_work();
	EXPECT_EQ(table_size(&ht), 256u) << "64 -> 128 -> 256, one table at a time";
	EXPECT_EQ(rhashtable_walk_start_check(&iter), -EAGAIN) << "the table it was parked on is gone";
	EXPECT_EQ(iter.slot, 0u);
	seen.clear();
	for (;;) {
		Obj *o = (Obj *)rhashtable_walk_next(&iter);
		if (IS_ERR(o))
			continue;
		if (!o)
			break;
		seen.insert(o->key);
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(seen.size(), 100u);
	rhashtable_destroy(&ht);
}

TEST_F(RhashtableTest, ListTableKeepsEqualKeys)
{
	struct LObj {
		u32 key;
		int id;
		struct rhlist_head node;
	};
	struct rhashtable_params p = obj_params;
	p.key_offset = offsetof(LObj, key);
	p.head_offset = offsetof(LObj, node);
	struct rhltable hlt;
	ASSERT_EQ(rhltable_init(&hlt, &p), 0);
	std::vector<LObj> objs(6);
	for (int i = 0; i < 6; i++) {
		objs[i].key = i < 4 ? 5 : 9;
		objs[i].id = i;
		ASSERT_EQ(rhltable_insert(&hlt, &objs[i].node, p), 0);
	}
	auto members = [&](u32 key) {
		std::multiset<int> ids;
		rcu_read_lock();
		for (struct rhlist_head *l = rhltable_lookup(&hlt, &key, p); l; l = l->next)
			ids.insert(container_of(l, LObj, node)->id);
		rcu_read_unlock();
		return ids;
	};
	EXPECT_EQ(members(5), (std::multiset<int>{ 0, 1, 2, 3 }));
	EXPECT_EQ(members(9), (std::multiset<int>{ 4, 5 }));
	ASSERT_EQ(rhltable_remove(&hlt, &objs[3].node, p), 0) << "the list head (newest)";
	ASSERT_EQ(rhltable_remove(&hlt, &objs[1].node, p), 0) << "a list member";
	EXPECT_EQ(members(5), (std::multiset<int>{ 0, 2 }));
	EXPECT_EQ(rhltable_remove(&hlt, &objs[1].node, p), -ENOENT);

	struct rhashtable_iter iter;
	rhltable_walk_enter(&hlt, &iter);
	rhashtable_walk_start(&iter);
	std::multiset<int> walked;
	for (LObj *o; (o = (LObj *)rhashtable_walk_next(&iter));)
		if (!IS_ERR(o))
			walked.insert(o->id);
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	EXPECT_EQ(walked, (std::multiset<int>{ 0, 2, 4, 5 }));
	rhltable_destroy(&hlt);
}

TEST_F(RhashtableTest, NestedTableWhenLargeAtomicAllocationFails)
{
	struct rhashtable ht;
	struct rhashtable_params p = obj_params;
	p.nelem_hint = 700;
	p.hashfn = two_buckets;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	ASSERT_EQ(table_size(&ht), 1024u);
	fail_large_atomic = true;
	std::vector<Obj *> in;
	for (u32 i = 0; i < 60; i++) {
		Obj *o = new Obj{ i, i, {} };
		if (rhashtable_insert_fast(&ht, &o->node, p)) {
			delete o;
			continue;
		}
		in.push_back(o);
	}
	struct bucket_table *future = ht.tbl->future_tbl;
	ASSERT_NE(future, nullptr);
	EXPECT_NE(future->nest, 0u) << "the emergency table is nested";
	EXPECT_EQ(future->nest, 1u);
	for (Obj *o : in)
		ASSERT_EQ(rhashtable_lookup_fast(&ht, &o->key, p), o);
	fail_large_atomic = false;
	run_pending_work();
	EXPECT_EQ(ht.tbl->nest, 0u) << "the worker replaces a nested table with a flat one";
	EXPECT_EQ(ht.tbl->future_tbl, nullptr);
	for (Obj *o : in)
		ASSERT_EQ(rhashtable_lookup_fast(&ht, &o->key, p), o);
	int freed = 0;
	rhashtable_free_and_destroy(&ht, free_obj, &freed);
	EXPECT_EQ(freed, (int)in.size());
}

/* Random operations against a map, with the deferred worker run at random
 * points so lookups also meet half-moved tables. */
TEST_F(RhashtableTest, RandomAgainstModel)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &obj_params), 0);
	std::map<u32, Obj *> model;
	std::mt19937 rng(21);
	unsigned max_size = 0, min_seen = ~0U;
	for (int step = 0; step < 20000; step++) {
		u32 key = (step < 10000 ? rng() % 3000 : rng() % 300);
		auto it = model.find(key);
		if (rng() % 2) {
			Obj *o = new Obj{ key, (u32)step, {} };
			int r = rhashtable_lookup_insert_fast(&ht, &o->node, obj_params);
			if (it != model.end()) {
				ASSERT_EQ(r, -EEXIST);
				delete o;
			} else {
				ASSERT_EQ(r, 0);
				model[key] = o;
			}
		} else if (it != model.end()) {
			ASSERT_EQ(rhashtable_remove_fast(&ht, &it->second->node, obj_params), 0);
			delete it->second;
			model.erase(it);
		}
		if (rng() % 64 == 0)
			run_pending_work();
		if (table_size(&ht) > max_size)
			max_size = table_size(&ht);
		(void)min_seen;
		if (step % 500 == 0) {
			ASSERT_EQ(atomic_read(&ht.nelems), (int)model.size());
			for (auto &[k, o] : model)
				ASSERT_EQ(rhashtable_lookup_fast(&ht, &k, obj_params), o);
		}
	}
	run_pending_work();
	EXPECT_GE(max_size, 2048u) << "grew";
	while (model.size() > 100) {
		auto it = model.begin();
		ASSERT_EQ(rhashtable_remove_fast(&ht, &it->second->node, obj_params), 0);
		delete it->second;
		model.erase(it);
		if (model.size() % 50 == 0)
			run_pending_work();
	}
	run_pending_work();
	for (auto &[k, o] : model)
		ASSERT_EQ(rhashtable_lookup_fast(&ht, &k, obj_params), o);
	EXPECT_EQ(table_size(&ht), 256u) << "shrank again: 100 * 3 / 2 = 150 rounds up to 256";
	int freed = 0;
	rhashtable_free_and_destroy(&ht, free_obj, &freed);
	EXPECT_EQ(freed, (int)model.size());
}

/* Readers under RCU look up and walk while one writer inserts, removes
 * and runs the rehashing worker. */
TEST_F(RhashtableTest, ConcurrentReadersDuringRehash)
{
	struct rhashtable ht;
	ASSERT_EQ(rhashtable_init(&ht, &obj_params), 0);
	const u32 stable = 500;
	std::vector<Obj> fixed(stable);
	for (u32 i = 0; i < stable; i++) {
		fixed[i].key = i * 2;
		fixed[i].value = i * 2;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &fixed[i].node, obj_params), 0);
	}
	run_pending_work();
	std::atomic<bool> stop{ false };
	std::atomic<long> errors{ 0 }, walks{ 0 };
	auto reader = [&](int seed) {
		std::mt19937 rng(seed);
		while (!stop) {
			rcu_read_lock();
			for (int k = 0; k < 100; k++) {
				u32 key = rng() % 4000;
				Obj *o = (Obj *)rhashtable_lookup(&ht, &key, obj_params);
				if (o && o->key != key)
					errors++;
				if (key % 2 == 0 && key < 2 * stable && o != &fixed[key / 2])
					errors++;
			}
			rcu_read_unlock();
			struct rhashtable_iter iter;
			rhashtable_walk_enter(&ht, &iter);
			rhashtable_walk_start(&iter);
			for (Obj *o; (o = (Obj *)rhashtable_walk_next(&iter));) {
				if (IS_ERR(o))
					continue;
				if (o->value != o->key)
					errors++;
			}
			rhashtable_walk_stop(&iter);
			rhashtable_walk_exit(&iter);
			walks++;
		}
	};
	std::vector<std::thread> readers;
	for (int t = 0; t < 3; t++)
		readers.emplace_back(reader, t + 1);
	/* Odd keys come and go; removed objects are freed after a grace period. */
	std::mt19937 rng(2);
	std::map<u32, Obj *> dynamic;
	std::vector<Obj *> retired;
	for (int round = 0; round < 6; round++) {
		for (int k = 0; k < 3000; k++) {
			u32 key = 2 * (rng() % 2000) + 1;
			auto it = dynamic.find(key);
			if (it == dynamic.end()) {
				Obj *o = new Obj{ key, key, {} };
				ASSERT_EQ(rhashtable_lookup_insert_fast(&ht, &o->node, obj_params), 0);
				dynamic[key] = o;
			} else if (round % 2 == 1) {
				ASSERT_EQ(rhashtable_remove_fast(&ht, &it->second->node, obj_params), 0);
				Obj *o = it->second;
				dynamic.erase(it);
				retired.push_back(o);
			}
			if (k % 256 == 0) {
				run_pending_work();
				synchronize_rcu();
				for (Obj *o : retired)
					delete o;
				retired.clear();
			}
		}
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	run_pending_work();
	EXPECT_EQ(errors.load(), 0);
	EXPECT_GT(walks.load(), 0);
	for (u32 i = 0; i < stable; i++) {
		u32 key = i * 2;
		ASSERT_EQ(rhashtable_lookup_fast(&ht, &key, obj_params), &fixed[i]);
	}
	rhashtable_destroy(&ht);
	for (auto &[k, o] : dynamic)
		delete o;
	for (Obj *o : retired)
		delete o;
}

} // namespace
