// stand-ins: host_mutex host_wait_sbitmap
// Scalable bitmaps and tag queues: geometry, hint walks, shallow limits,
// deferred clears, batched wake-ups, the debug views, and allocation under
// several threads playing different CPUs.
// stand-ins: host_percpu_alloc host_slab host_vmalloc
#include <gtest/gtest.h>
#include <atomic>
#include <cstdarg>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/sbitmap.h>
#include "host_support.h"

struct seq_file {
	std::string s;
};

extern "C" void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	m->s += buf;
}
extern "C" void seq_puts(struct seq_file *m, const char *s) { m->s += s; }
extern "C" void seq_putc(struct seq_file *m, char c) { m->s += c; }

namespace {

class Sbitmap : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpus_online(4);
		host_set_cpu(0);
	}
};

TEST_F(Sbitmap, Geometry)
{
	const struct {
		unsigned depth;
		int shift;
		int ret;
		unsigned bits_per_word, map_nr, last_depth;
	} cases[] = {
		{ 1000, -1, 0, 64, 16, 40 }, { 16, -1, 0, 4, 4, 4 }, { 255, -1, 0, 32, 8, 31 },
		{ 3, -1, 0, 64, 1, 3 },      { 8, 3, 0, 8, 1, 8 },   { 100, 7, -EINVAL, 0, 0, 0 },
		{ 0, -1, 0, 64, 0, 0 },
	};
	for (auto &c : cases) {
		struct sbitmap sb;
		ASSERT_EQ(sbitmap_init_node(&sb, c.depth, c.shift, GFP_KERNEL, -1, false, true), c.ret) << c.depth;
		if (c.ret)
			continue;
		EXPECT_EQ(1u << sb.shift, c.bits_per_word) << c.depth;
		EXPECT_EQ(sb.map_nr, c.map_nr) << c.depth;
		if (c.map_nr)
			EXPECT_EQ(__map_depth(&sb, sb.map_nr - 1), c.last_depth);
		sbitmap_free(&sb);
	}
}

TEST_F(Sbitmap, RoundRobinOrderAndHintReset)
{
	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 8, 3, GFP_KERNEL, -1, true, true), 0);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(sbitmap_get(&sb), i);
	EXPECT_EQ(sbitmap_get(&sb), -1);
	EXPECT_EQ(*this_cpu_ptr(sb.alloc_hint), 0u);
	EXPECT_EQ(sbitmap_weight(&sb), 8u);
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, HintAdvancesOnlyWhenHit)
{
	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 8, 3, GFP_KERNEL, -1, false, true), 0);
	*this_cpu_ptr(sb.alloc_hint) = 6;
	sb.map[0].word = 0x3f; /* 0..5 taken: the search from 0 lands on 6 */
	EXPECT_EQ(sbitmap_get(&sb), 6);
	/* 7 is at or beyond depth - 1, so the hint wraps to 0. */
	EXPECT_EQ(*this_cpu_ptr(sb.alloc_hint), 0u);
	*this_cpu_ptr(sb.alloc_hint) = 3;
	EXPECT_EQ(sbitmap_get(&sb), 7);
	EXPECT_EQ(*this_cpu_ptr(sb.alloc_hint), 3u);
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, ShallowLimitsEachWord)
{
	struct sbitmap sb;
	ASSERT_EQ(sbitmap_init_node(&sb, 64, 4, GFP_KERNEL, -1, false, true), 0);
	std::vector<int> got;
	int nr;
	while ((nr = sbitmap_get_shallow(&sb, 2)) != -1)
		got.push_back(nr);
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<int>{ 0, 1, 16, 17, 32, 33, 48, 49 }));
	EXPECT_NE(sbitmap_get(&sb), -1);
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, FreedTagsCountAsClearedUntilReclaim)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 16, -1, false, GFP_KERNEL, -1), 0);
	std::vector<int> tags;
	for (int i = 0; i < 16; i++) {
		int t = __sbitmap_queue_get(&sbq);
		ASSERT_GE(t, 0);
		tags.push_back(t);
	}
	EXPECT_EQ(__sbitmap_queue_get(&sbq), -1);
	sbitmap_queue_clear(&sbq, 5, 2);
	sbitmap_queue_clear(&sbq, 9, 2);
	EXPECT_EQ(*per_cpu_ptr(sbq.sb.alloc_hint, 2), 9u);
	struct seq_file m;
	sbitmap_show(&sbq.sb, &m);
	EXPECT_EQ(m.s, "depth=16\nbusy=14\ncleared=2\nbits_per_word=4\nmap_nr=4\n");
	EXPECT_TRUE(sbitmap_any_bit_set(&sbq.sb));
	host_set_cpu(2);
	int a = __sbitmap_queue_get(&sbq), b = __sbitmap_queue_get(&sbq);
	EXPECT_EQ(a < b ? a : b, 5);
	EXPECT_EQ(a < b ? b : a, 9);
	m.s.clear();
	sbitmap_show(&sbq.sb, &m);
	EXPECT_NE(m.s.find("busy=16\ncleared=0\n"), std::string::npos);

	for (int t : tags)
		sbitmap_queue_clear(&sbq, (unsigned)t, 0);
	EXPECT_FALSE(sbitmap_any_bit_set(&sbq.sb));
	EXPECT_EQ(sbitmap_weight(&sbq.sb), 0u);
	sbitmap_queue_free(&sbq);
}

TEST_F(Sbitmap, BitmapShowPacksWordDepths)
{
	struct sbitmap sb;
	/* Words of 4 bits: bits in use 0, 5 and 33 come out packed. */
	ASSERT_EQ(sbitmap_init_node(&sb, 144, 2, GFP_KERNEL, -1, false, true), 0);
	sb.map[0].word = 0x1;
	sb.map[1].word = 0x3;
	sb.map[1].cleared = 0x1; /* freed: not shown */
	sb.map[8].word = 0x2;
	struct seq_file m;
	sbitmap_bitmap_show(&sb, &m);
	EXPECT_EQ(m.s, "00000000: 2100 0000 0200 0000 0000 0000 0000 0000\n00000010: 0000\n");
	sbitmap_free(&sb);

	ASSERT_EQ(sbitmap_init_node(&sb, 12, 6, GFP_KERNEL, -1, false, true), 0);
	sb.map[0].word = 0xfff;
	m.s.clear();
	sbitmap_bitmap_show(&sb, &m);
	EXPECT_EQ(m.s, "00000000: ff0f\n");
	sbitmap_free(&sb);
}

TEST_F(Sbitmap, WakeBatchFollowsDepthAndShallowMinimum)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 64, 6, false, GFP_KERNEL, -1), 0);
	EXPECT_EQ(sbq.wake_batch, 8u);
	sbitmap_queue_resize(&sbq, 8);
	EXPECT_EQ(sbq.wake_batch, 1u);
	EXPECT_EQ(atomic_read(&sbq.ws[3].wait_cnt), 1);
	sbitmap_queue_free(&sbq);

	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 64, 4, false, GFP_KERNEL, -1), 0);
	EXPECT_EQ(sbq.wake_batch, 8u);
	sbitmap_queue_min_shallow_depth(&sbq, 4);
	EXPECT_EQ(sbq.wake_batch, 2u);
	host_warn_count = 0;
	EXPECT_GE(__sbitmap_queue_get_shallow(&sbq, 4), 0);
	EXPECT_EQ(host_warn_count, 0);
	EXPECT_GE(__sbitmap_queue_get_shallow(&sbq, 2), 0);
	EXPECT_EQ(host_warn_count, 1);
	struct seq_file m;
	sbitmap_queue_show(&sbq, &m);
	EXPECT_NE(m.s.find("wake_batch=2\nwake_index=0\nws_active=0\nws={\n\t{.wait_cnt=1, .wait=inactive},\n"),
		  std::string::npos);
	EXPECT_NE(m.s.find("}\nround_robin=0\nmin_shallow_depth=4\n"), std::string::npos);
	EXPECT_NE(m.s.find("alloc_hint={"), std::string::npos);
	sbitmap_queue_free(&sbq);
}

/* Exclusive waiters that only count their wake-ups. */
std::atomic<int> woken;
int count_wake(struct wait_queue_entry *e, unsigned, int, void *)
{
	list_del_init(&e->entry);
	woken++;
	return 1;
}

TEST_F(Sbitmap, FreesWakeWholeBatches)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 64, 6, false, GFP_KERNEL, -1), 0);
	ASSERT_EQ(sbq.wake_batch, 8u);
	std::vector<struct sbq_wait> waiters(20);
	woken = 0;
	for (auto &w : waiters) {
		w.sbq = nullptr;
		init_wait_entry(&w.wait, 0);
		w.wait.func = count_wake;
		sbitmap_prepare_to_wait(&sbq, &sbq.ws[0], &w, TASK_UNINTERRUPTIBLE);
	}
	EXPECT_EQ(atomic_read(&sbq.ws_active), 20);
	std::vector<int> tags;
	for (int i = 0; i < 30; i++)
		tags.push_back(__sbitmap_queue_get(&sbq));
	for (int i = 0; i < 7; i++)
		sbitmap_queue_clear(&sbq, (unsigned)tags[i], 0);
	EXPECT_EQ(woken, 0);
	sbitmap_queue_clear(&sbq, (unsigned)tags[7], 0);
	EXPECT_EQ(woken, 8);
	EXPECT_EQ(atomic_read(&sbq.wake_index), 1);
	EXPECT_EQ(atomic_read(&sbq.ws[0].wait_cnt), 8);
	for (int i = 8; i < 16; i++)
		sbitmap_queue_clear(&sbq, (unsigned)tags[i], 0);
	EXPECT_EQ(woken, 16);
	for (int i = 16; i < 20; i++)
		sbitmap_queue_clear(&sbq, (unsigned)tags[i], 0);
	EXPECT_EQ(woken, 16);
	sbitmap_queue_wake_all(&sbq);
	EXPECT_EQ(woken, 17);
	for (auto &w : waiters)
		sbitmap_finish_wait(&sbq, &sbq.ws[0], &w);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 0);
	/* Nobody registered: frees skip the wait states. */
	int before = atomic_read(&sbq.ws[1].wait_cnt);
	sbitmap_queue_clear(&sbq, (unsigned)tags[20], 0);
	EXPECT_EQ(atomic_read(&sbq.ws[1].wait_cnt), before);

	struct sbq_wait w2 = {};
	init_wait_entry(&w2.wait, 0);
	sbitmap_add_wait_queue(&sbq, &sbq.ws[2], &w2);
	sbitmap_add_wait_queue(&sbq, &sbq.ws[2], &w2);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 1);
	sbitmap_del_wait_queue(&w2);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 0);
	EXPECT_FALSE(waitqueue_active(&sbq.ws[2].wait));
	sbitmap_queue_free(&sbq);
}

/* Threads on different CPUs allocate, sleep when the map is full, hold
 * and free tags; no tag is ever held twice and every thread finishes. */
TEST_F(Sbitmap, ThreadsShareTagsWithSleepingWaiters)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 16, -1, false, GFP_KERNEL, -1), 0);
	std::vector<std::atomic<int>> owner(16);
	for (auto &o : owner)
		o = -1;
	std::atomic<int> finished{ 0 }, duplicates{ 0 }, slept{ 0 };
	const int threads = 12, rounds = 200;
	/* The map starts full, so that the first allocations must sleep
	 * however the host schedules the threads. */
	int held[16];
	for (int i = 0; i < 16; i++) {
		held[i] = __sbitmap_queue_get(&sbq);
		ASSERT_GE(held[i], 0);
		owner[held[i]] = 1000;
	}
	std::vector<std::thread> t;
	for (int id = 0; id < threads; id++)
		t.emplace_back([&, id] {
			host_set_cpu((unsigned)id % 4);
			atomic_t wait_index = ATOMIC_INIT(0);
			std::mt19937 rng((unsigned)id);
			for (int r = 0; r < rounds; r++) {
				int tag[2];
				for (int k = 0; k < 2; k++) {
					tag[k] = __sbitmap_queue_get(&sbq);
					if (tag[k] < 0) {
						struct sbq_wait w = {};
						init_wait_entry(&w.wait, 0);
						struct sbq_wait_state *ws = sbq_wait_ptr(&sbq, &wait_index);
						for (;;) {
							sbitmap_prepare_to_wait(&sbq, ws, &w, TASK_UNINTERRUPTIBLE);
							tag[k] = __sbitmap_queue_get(&sbq);
							if (tag[k] >= 0)
								break;
							slept++;
							schedule();
						}
						sbitmap_finish_wait(&sbq, ws, &w);
					}
					int prev = -1;
					if (!owner[tag[k]].compare_exchange_strong(prev, id))
						duplicates++;
				}
				std::this_thread::sleep_for(std::chrono::microseconds(rng() % 50));
				for (int k = 0; k < 2; k++) {
					owner[tag[k]] = -1;
					sbitmap_queue_clear(&sbq, (unsigned)tag[k], (unsigned)id % 4);
				}
			}
			finished++;
		});
	/* Once a thread sleeps on the full map, the tags come back. */
	for (int i = 0; i < 10000 && slept == 0; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	for (int i = 0; i < 16; i++) {
		owner[held[i]] = -1;
		sbitmap_queue_clear(&sbq, (unsigned)held[i], 0);
	}
	/* Stragglers whose last free fell short of a batch are woken here, as
	 * an owner shutting the queue down would. */
	while (finished < threads) {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		sbitmap_queue_wake_all(&sbq);
	}
	for (auto &th : t)
		th.join();
	EXPECT_EQ(duplicates, 0);
	EXPECT_EQ(sbitmap_weight(&sbq.sb), 0u);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 0);
	EXPECT_GT(slept, 0);
	sbitmap_queue_free(&sbq);
}

} // namespace
