// Wait queues: queue order of priority, non-exclusive and exclusive
// entries; how many entries a wake-up walks and wakes for a given exclusive
// budget; and the bookmark that splits a long wake-up into locked passes of
// 65 wake-function calls.  Entries carry their own wake functions, so no
// task is woken and no scheduler is needed.
#include <gtest/gtest.h>
#include <vector>
#include <vemar/wait.h>
#include <vemar/sched.h>

namespace {

struct probe {
	struct wait_entry we;
	int result; /* what the wake function answers */
	int calls;
	int id;
};

std::vector<int> *call_log;

int probe_wake(struct wait_entry *e, unsigned int, int, void *)
{
	probe *p = container_of(e, probe, we);
	p->calls++;
	if (call_log)
		call_log->push_back(p->id);
	return p->result;
}

void init_probe(probe *p, int id, int result, unsigned int flags)
{
	p->we.flags = flags;
	p->we.private_ = nullptr;
	p->we.func = probe_wake;
	INIT_LIST_HEAD(&p->we.entry);
	p->result = result;
	p->calls = 0;
	p->id = id;
}

std::vector<int> queue_ids(struct waitqueue_head *q)
{
	std::vector<int> ids;
	struct wait_entry *e;
	list_for_each_entry (e, &q->head, entry)
		ids.push_back(container_of(e, probe, we)->id);
	return ids;
}

TEST(wait, QueueOrderOfPriorityNonExclusiveAndExclusive)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	probe p[6];
	init_probe(&p[0], 0, 1, 0);
	init_probe(&p[1], 1, 1, 0);
	init_probe(&p[2], 2, 1, 0);
	init_probe(&p[3], 3, 1, 0);
	init_probe(&p[4], 4, 1, 0);
	add_wait_queue_exclusive(&q, &p[0].we);
	add_wait_queue_priority(&q, &p[1].we);
	add_wait_queue(&q, &p[2].we);
	add_wait_queue_priority(&q, &p[3].we);
	add_wait_queue(&q, &p[4].we);
	// Priority run first (in order added), then non-exclusive ones last
	// added first, exclusive ones at the tail.
	EXPECT_EQ(queue_ids(&q), (std::vector<int>{ 1, 3, 4, 2, 0 }));
	EXPECT_EQ(p[1].we.flags, (unsigned)(WAIT_FLAG_EXCLUSIVE | WAIT_FLAG_PRIORITY));
	EXPECT_EQ(p[0].we.flags, (unsigned)WAIT_FLAG_EXCLUSIVE);
	for (auto &x : p)
		if (!list_empty(&x.we.entry) && x.we.func)
			remove_wait_queue(&q, &x.we);
}

TEST(wait, ExclusiveBudgetCounts)
{
	const struct {
		int nr;
		std::vector<int> results; /* per exclusive entry, in queue order */
		int nonexclusive;
		std::vector<int> expect_calls; /* calls per exclusive entry */
	} rows[] = {
		// The first answers 0: the second is woken and the walk stops.
		{ 1, { 0, 1, 1 }, 0, { 1, 1, 0 } },
		{ 1, { 1, 1, 1 }, 0, { 1, 0, 0 } },
		{ 2, { 1, 1, 1 }, 0, { 1, 1, 0 } },
		// Budget 0 means all.
		{ 0, { 1, 1, 1 }, 0, { 1, 1, 1 } },
		// Non-exclusive entries in front are all woken and never count.
		{ 1, { 1, 1, 1 }, 3, { 1, 0, 0 } },
		// A negative answer ends the walk.
		{ 3, { 1, -1, 1 }, 0, { 1, 1, 0 } },
	};
	for (const auto &r : rows) {
		DECLARE_WAIT_QUEUE_HEAD(q);
		std::vector<probe> ex(r.results.size()), ne((size_t)r.nonexclusive);
		for (size_t i = 0; i < ex.size(); i++) {
			init_probe(&ex[i], (int)i, r.results[i], 0);
			add_wait_queue_exclusive(&q, &ex[i].we);
		}
		for (size_t i = 0; i < ne.size(); i++) {
			init_probe(&ne[i], 100 + (int)i, 1, 0);
			add_wait_queue(&q, &ne[i].we);
		}
		__wake_up(&q, TASK_NORMAL, r.nr, nullptr);
		for (size_t i = 0; i < ex.size(); i++)
			EXPECT_EQ(ex[i].calls, r.expect_calls[i]) << "nr " << r.nr << " entry " << i;
		for (auto &n : ne)
			EXPECT_EQ(n.calls, 1);
	}
}

// 200 non-exclusive waiters with the bookmark: every one is called exactly
// once, in passes of 65, 65, 65 and 5 calls, and the bookmark leaves the
// queue afterwards.
TEST(wait, BookmarkBatchesLongQueue)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	std::vector<probe> p(200);
	for (size_t i = 0; i < p.size(); i++) {
		init_probe(&p[i], (int)i, 0, 0);
		list_add_tail(&p[i].we.entry, &q.head);
	}
	struct wait_entry bookmark;
	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);
	std::vector<int> log;
	call_log = &log;
	std::vector<size_t> passes;
	size_t before = 0;
	do {
		__wake_up_locked_key_bookmark(&q, TASK_NORMAL, nullptr, &bookmark);
		passes.push_back(log.size() - before);
		before = log.size();
	} while (bookmark.flags & WAIT_FLAG_BOOKMARK);
	call_log = nullptr;
	EXPECT_EQ(passes, (std::vector<size_t>{ 65, 65, 65, 5 }));
	ASSERT_EQ(log.size(), 200U);
	for (int i = 0; i < 200; i++)
		EXPECT_EQ(log[(size_t)i], i);
	EXPECT_EQ(queue_ids(&q).size(), 200U);
	// And through the locking form: one call per entry.
	for (auto &x : p)
		x.calls = 0;
	__wake_up(&q, TASK_NORMAL, 0, nullptr);
	for (auto &x : p)
		EXPECT_EQ(x.calls, 1);
}

TEST(wait, CompletionCounting)
{
	struct completion c;
	init_completion(&c);
	EXPECT_FALSE(try_wait_for_completion(&c));
	EXPECT_FALSE(completion_done(&c));
	complete(&c);
	complete(&c);
	EXPECT_TRUE(completion_done(&c));
	EXPECT_TRUE(try_wait_for_completion(&c));
	EXPECT_TRUE(try_wait_for_completion(&c));
	EXPECT_FALSE(try_wait_for_completion(&c));
	complete_all(&c);
	for (int i = 0; i < 5; i++)
		EXPECT_TRUE(try_wait_for_completion(&c));
	EXPECT_EQ(c.done, 0xffffffffU);
	complete(&c);
	EXPECT_EQ(c.done, 0xffffffffU);
	// Waiting on a completed completion returns at once and consumes.
	reinit_completion(&c);
	complete(&c);
	wait_for_completion(&c);
	EXPECT_EQ(c.done, 0U);
}

} // namespace
