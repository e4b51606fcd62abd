// The log ring: initial state and sequence numbers, block placement and
// wrap-around, size limits, lost records, appending, and concurrent
// writers against a reader that must never see a torn or reordered record.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include "../../kernel/printk/printk_ringbuffer.h"
#include "host_support.h"

namespace {

struct ring {
	std::vector<log_descriptor> descs;
	std::vector<log_record_info> infos;
	std::vector<u64> text; /* u64 for 8-byte alignment */
	printk_ringbuffer rb{};
	unsigned size_bits;
	ring(unsigned count_bits, unsigned size_bits_)
		: descs(1u << count_bits), infos(1u << count_bits), text((1u << size_bits_) / 8),
		  size_bits(size_bits_)
	{
		prb_init(&rb, (char *)text.data(), size_bits, descs.data(), count_bits, infos.data());
	}
	u64 size() const { return 1ULL << size_bits; }
};

/* Stores one finalized record; returns its sequence or -1 on failure. */
long long store(printk_ringbuffer *rb, const std::string &s, u32 caller = 1, bool final_commit = true)
{
	reserved_entry e;
	log_record r;
	prb_rec_init_wr(&r, (u32)s.size());
	if (!prb_reserve(&e, rb, &r))
		return -1;
	memcpy(r.text_buf, s.data(), s.size());
	r.info->text_length = (u16)s.size();
	r.info->caller = caller;
	if (final_commit)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	return (long long)r.info->sequence;
}

bool read(printk_ringbuffer *rb, u64 seq, std::string *text, log_record_info *info_out = nullptr)
{
	static char buf[70000];
	log_record_info info;
	log_record r;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	if (!prb_read_valid(rb, seq, &r))
		return false;
	*text = std::string(buf, info.text_length);
	if (info_out)
		*info_out = info;
	return true;
}

TEST(PrintkRingbuffer, InitialStateMatchesTheStaticLayout)
{
	ring t(9, 14);
	EXPECT_EQ((u64)atomic64_read(&t.rb.desc_ring.head_id), 0xFFFFFDFFULL);
	EXPECT_EQ((u64)atomic64_read(&t.rb.desc_ring.tail_id), 0xFFFFFDFFULL);
	EXPECT_EQ((u64)atomic64_read(&t.rb.text_data_ring.head_lpos), 0ULL - 16384);
	EXPECT_EQ(t.infos[0].sequence, 0ULL - 512);
	EXPECT_EQ(t.infos[511].sequence, 0ULL);
	EXPECT_EQ((u64)atomic64_read(&t.descs[511].state_word), (3ULL << 62) | 0xFFFFFDFFULL);
	EXPECT_EQ(t.descs[511].text_begin, 1ULL);
	EXPECT_EQ(t.descs[511].text_next, 1ULL);
	EXPECT_EQ(prb_first_valid_seq(&t.rb), 0ULL);
	EXPECT_EQ(prb_next_seq(&t.rb), 0ULL);
}

TEST(PrintkRingbuffer, SequenceNumbersAcrossDescriptorWraps)
{
	ring t(9, 14);
	for (int i = 0; i < 513; i++)
		ASSERT_EQ(store(&t.rb, "m" + std::to_string(i)), i);
	/* The 513th record took slot 0 again. */
	EXPECT_EQ(t.infos[0].sequence, 512ULL);
	std::string s;
	ASSERT_TRUE(read(&t.rb, 512, &s));
	EXPECT_EQ(s, "m512");
	/* Sequence 0 was recycled: the reader is moved to the oldest. */
	log_record_info info;
	ASSERT_TRUE(read(&t.rb, 0, &s, &info));
	EXPECT_GT(info.sequence, 0ULL);
	EXPECT_EQ(s, "m" + std::to_string(info.sequence));
	EXPECT_EQ(prb_first_valid_seq(&t.rb), info.sequence);
	EXPECT_FALSE(read(&t.rb, 513, &s));
	EXPECT_EQ(prb_next_seq(&t.rb), 513ULL);
}

TEST(PrintkRingbuffer, LargestTextIsAcceptedOneMoreIsRefused)
{
	ring t(4, 10); /* 1024 bytes of text */
	u32 max = (u32)t.size() - 16;
	EXPECT_EQ(prb_max_text_size(&t.rb), max);
	std::string big(max, 'x');
	ASSERT_EQ(store(&t.rb, big), 0);
	std::string s;
	ASSERT_TRUE(read(&t.rb, 0, &s));
	EXPECT_EQ(s, big);

	reserved_entry e;
	log_record r;
	prb_rec_init_wr(&r, max + 1);
	EXPECT_FALSE(prb_reserve(&e, &t.rb, &r));
	EXPECT_EQ(r.text_buf, nullptr);
	EXPECT_EQ(r.info, nullptr);
	/* Refused before touching the ring: no sequence number consumed. */
	EXPECT_EQ(store(&t.rb, "next"), 1);
}

TEST(PrintkRingbuffer, EmptyTextUsesTheEmptyPair)
{
	ring t(4, 10);
	ASSERT_EQ(store(&t.rb, ""), 0);
	EXPECT_EQ(t.descs[0].text_begin, EMPTY_LINE_LPOS);
	EXPECT_EQ(t.descs[0].text_next, EMPTY_LINE_LPOS);
	std::string s = "junk";
	ASSERT_TRUE(read(&t.rb, 0, &s));
	EXPECT_EQ(s, "");
	unsigned lines = 0;
	log_record_info info;
	ASSERT_TRUE(prb_read_valid_info(&t.rb, 0, &info, &lines));
	EXPECT_EQ(lines, 1u);
}

TEST(PrintkRingbuffer, BlockCrossingTheEndRestartsAtOffsetZero)
{
	ring t(4, 8); /* 256 bytes */
	/* 100-byte texts take 112-byte blocks: the third would cross the end. */
	std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
	ASSERT_EQ(store(&t.rb, a), 0);
	ASSERT_EQ(store(&t.rb, b), 1);
	ASSERT_EQ(store(&t.rb, c), 2);
	u64 begin = t.descs[2].text_begin, next = t.descs[2].text_next;
	EXPECT_EQ(begin & (t.size() - 1), 224u);
	EXPECT_EQ(next & (t.size() - 1), 112u);
	EXPECT_EQ(((next >> 8) - (begin >> 8)) & ((1ULL << 56) - 1), 1u);
	/* The ID word sits at both places. */
	EXPECT_EQ(((u64 *)t.text.data())[224 / 8], (u64)atomic64_read(&t.rb.desc_ring.head_id));
	EXPECT_EQ(((u64 *)t.text.data())[0], (u64)atomic64_read(&t.rb.desc_ring.head_id));
	std::string s;
	ASSERT_TRUE(read(&t.rb, 2, &s));
	EXPECT_EQ(s, c);
	/* Record 0's space was recycled for it. */
	log_record_info info;
	ASSERT_TRUE(read(&t.rb, 0, &s, &info));
	EXPECT_EQ(info.sequence, 1u);
	/* Its space includes the wasted tail of the area. */
	EXPECT_EQ(next - begin, 32u + 112u);
}

TEST(PrintkRingbuffer, RecordWithoutTextSpaceIsSkippedByReaders)
{
	ring t(4, 8);
	/* An open record pins its block: the tail cannot pass it. */
	reserved_entry held;
	log_record r;
	prb_rec_init_wr(&r, 100);
	ASSERT_TRUE(prb_reserve(&held, &t.rb, &r));
	memset(r.text_buf, 'h', 100);
	r.info->text_length = 100;
	ASSERT_EQ(store(&t.rb, std::string(100, 'x')), 1);
	/* No room without recycling the open record: the descriptor exists
	 * with the failed pair, consuming sequence 2. */
	EXPECT_EQ(store(&t.rb, std::string(100, 'y')), -1);
	EXPECT_EQ(t.descs[2].text_begin, FAILED_LPOS);
	prb_final_commit(&held);
	ASSERT_EQ(store(&t.rb, "z"), 3);
	std::string s;
	log_record_info info;
	ASSERT_TRUE(read(&t.rb, 2, &s, &info));
	EXPECT_EQ(info.sequence, 3u);
	EXPECT_EQ(s, "z");
	ASSERT_TRUE(read(&t.rb, 0, &s, &info));
	EXPECT_EQ(s, std::string(100, 'h'));
}

TEST(PrintkRingbuffer, NoFreeDescriptorCountsAFailure)
{
	ring t(2, 10); /* 4 descriptors */
	reserved_entry held;
	log_record r;
	prb_rec_init_wr(&r, 4);
	ASSERT_TRUE(prb_reserve(&held, &t.rb, &r));
	for (int i = 1; i < 3; i++)
		ASSERT_EQ(store(&t.rb, "f"), i);
	/* One descriptor is always the tail's; the next after it is still
	 * reserved, so the tail cannot move. */
	EXPECT_EQ(store(&t.rb, "g"), -1);
	EXPECT_EQ(atomic64_read(&t.rb.fail), 1);
	prb_commit(&held);
	EXPECT_EQ(store(&t.rb, "g"), 3);
}

/* Appending to the newest record: allowed only for the same caller while
 * nothing newer exists and the total stays under the maximum. */
bool append(printk_ringbuffer *rb, const std::string &s, u32 caller, u32 max, bool final_commit)
{
	reserved_entry e;
	log_record r;
	prb_rec_init_wr(&r, (u32)s.size());
	if (!prb_reserve_in_last(&e, rb, &r, caller, max))
		return false;
	EXPECT_EQ(r.text_buf_size, r.info->text_length + s.size());
	memcpy(r.text_buf + r.info->text_length, s.data(), s.size());
	r.info->text_length += (u16)s.size();
	if (final_commit)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	return true;
}

TEST(PrintkRingbuffer, ReserveInLastExtendsOnlyTheSameCallersOpenRecord)
{
	ring t(4, 10);
	ASSERT_EQ(store(&t.rb, "abc", 7, false), 0);
	std::string s;
	/* Committed, not finalized: invisible to readers. */
	EXPECT_FALSE(read(&t.rb, 0, &s));
	EXPECT_FALSE(append(&t.rb, "X", 8, 992, false));
	ASSERT_TRUE(append(&t.rb, "def", 7, 992, false));
	EXPECT_FALSE(append(&t.rb, std::string(990, 'q'), 7, 992, false));
	ASSERT_TRUE(append(&t.rb, "ghi", 7, 992, true));
	ASSERT_TRUE(read(&t.rb, 0, &s));
	EXPECT_EQ(s, "abcdefghi");
	/* Finalized now: no more appending. */
	EXPECT_FALSE(append(&t.rb, "j", 7, 992, true));

	/* Left open, then closed by a newer record. */
	ASSERT_EQ(store(&t.rb, "open", 7, false), 1);
	EXPECT_FALSE(read(&t.rb, 1, &s));
	ASSERT_EQ(store(&t.rb, "newer", 9, true), 2);
	ASSERT_TRUE(read(&t.rb, 1, &s));
	EXPECT_EQ(s, "open");
	EXPECT_FALSE(append(&t.rb, "x", 7, 992, true));
}

TEST(PrintkRingbuffer, ReserveInLastGrowsAcrossTheEndOfTheArea)
{
	ring t(4, 8);
	ASSERT_EQ(store(&t.rb, std::string(200, 'a')), 0);
	ASSERT_EQ(store(&t.rb, std::string(20, 'b'), 5, false), 1);
	/* 20 + 20 bytes no longer fit before the end: the block moves to
	 * offset 0 and keeps its old text in front. */
	ASSERT_TRUE(append(&t.rb, std::string(20, 'c'), 5, 992, true));
	std::string s;
	ASSERT_TRUE(read(&t.rb, 1, &s));
	EXPECT_EQ(s, std::string(20, 'b') + std::string(20, 'c'));
	EXPECT_EQ(t.descs[1].text_begin & (t.size() - 1), 208u);
	EXPECT_EQ(t.descs[1].text_next & (t.size() - 1), 48u);
	/* Growing into the block's own old space is impossible. */
	ASSERT_EQ(store(&t.rb, std::string(20, 'd'), 6, false), 2);
	EXPECT_FALSE(append(&t.rb, std::string(200, 'e'), 6, 992, true));
}

TEST(PrintkRingbuffer, LineCountOfInfoReads)
{
	ring t(4, 10);
	ASSERT_EQ(store(&t.rb, "one\ntwo\nthree"), 0);
	log_record_info info;
	unsigned lines = 0;
	ASSERT_TRUE(prb_read_valid_info(&t.rb, 0, &info, &lines));
	EXPECT_EQ(lines, 3u);
	EXPECT_EQ(info.text_length, 13u);
}

/* Text of writer w's n-th record: self-describing, so a torn copy shows. */
std::string make_text(unsigned w, unsigned n)
{
	std::string head = "w" + std::to_string(w) + " n" + std::to_string(n) + " ";
	size_t len = (w * 7 + n * 13) % 150;
	return head + std::string(len, (char)('a' + (w + n) % 26)) + "|" + std::to_string(len);
}

bool parse_text(const std::string &s, unsigned *w, unsigned *n)
{
	unsigned ww, nn;
	if (sscanf(s.c_str(), "w%u n%u ", &ww, &nn) != 2)
		return false;
	if (s != make_text(ww, nn))
		return false;
	*w = ww;
	*n = nn;
	return true;
}

TEST(PrintkRingbuffer, ConcurrentWritersAndAReaderSeeNoTornOrReorderedRecords)
{
	ring t(6, 12); /* 64 descriptors, 4 KiB: constant recycling */
	constexpr unsigned writers = 4, per_writer = 4000;
	std::atomic<bool> done{ false };
	std::atomic<unsigned> stored{ 0 };
	std::vector<std::thread> ts;
	for (unsigned w = 0; w < writers; w++) {
		ts.emplace_back([&, w] {
			for (unsigned n = 0; n < per_writer; n++) {
				std::string s = make_text(w, n);
				reserved_entry e;
				log_record r;
				prb_rec_init_wr(&r, (u32)s.size());
				if (!prb_reserve(&e, &t.rb, &r))
					continue;
				memcpy(r.text_buf, s.data(), s.size());
				r.info->text_length = (u16)s.size();
				r.info->caller = w;
				prb_final_commit(&e);
				stored++;
			}
		});
	}
	unsigned bad = 0, reads = 0;
	std::map<unsigned, unsigned> last_n;
	u64 seq = 0, last_seq = 0;
	bool any = false;
	std::thread reader([&] {
		char buf[512];
		log_record_info info;
		log_record r;
		prb_rec_init_rd(&r, &info, buf, sizeof(buf));
		while (!done.load() || prb_read_valid(&t.rb, seq, &r)) {
			if (!prb_read_valid(&t.rb, seq, &r))
				continue;
			std::string s(buf, info.text_length);
			unsigned w, n;
			if (!parse_text(s, &w, &n) || w != info.caller)
				bad++;
			else {
				/* One writer's records appear in its order. */
				if (last_n.count(w) && n <= last_n[w])
					bad++;
				last_n[w] = n;
			}
			if (any && info.sequence <= last_seq)
				bad++;
			any = true;
			last_seq = info.sequence;
			seq = info.sequence + 1;
			reads++;
		}
	});
	for (auto &th : ts)
		th.join();
	done = true;
	reader.join();
	EXPECT_EQ(bad, 0u);
	EXPECT_GT(reads, 0u);
	EXPECT_EQ(host_warn_count, 0);

	/* Afterwards every readable record is intact and the run is unbroken. */
	u64 first = prb_first_valid_seq(&t.rb), next = prb_next_seq(&t.rb);
	EXPECT_LE(first, next);
	/* Records that lost their text still took a sequence number. */
	EXPECT_GE(next, (u64)stored.load());
	for (u64 s = first; s < next; s++) {
		std::string text;
		log_record_info info;
		ASSERT_TRUE(read(&t.rb, s, &text, &info));
		unsigned w, n;
		EXPECT_TRUE(parse_text(text, &w, &n)) << text;
	}
}

TEST(PrintkRingbuffer, RandomSequenceAgainstAModel)
{
	ring t(5, 10);
	std::map<u64, std::string> model; /* sequence -> text of every stored record */
	srand(12345);
	u64 next_seq = 0;
	for (int step = 0; step < 5000; step++) {
		std::string s(rand() % 120, (char)('A' + step % 26));
		long long seq = store(&t.rb, s);
		ASSERT_EQ(seq, (long long)next_seq);
		model[next_seq++] = s;
		if (step % 7 == 0) {
			/* Every record readable from the oldest on is intact and
			 * in order; the newest is always readable.  Records whose
			 * text was recycled are skipped, empty ones can outlive
			 * them. */
			u64 q = prb_first_valid_seq(&t.rb), last = 0, live_bytes = 0;
			std::string text;
			log_record_info info;
			while (read(&t.rb, q, &text, &info)) {
				ASSERT_GE(info.sequence, q);
				ASSERT_EQ(text, model[info.sequence]);
				live_bytes += text.empty() ? 0 : (text.size() + 8 + 7) / 8 * 8;
				last = info.sequence;
				q = info.sequence + 1;
			}
			ASSERT_EQ(last, next_seq - 1);
			ASSERT_LE(live_bytes, t.size());
		}
	}
}

TEST(PrintkRingbuffer, BlocksLargerThanHalfTheAreaNeverOverwriteLiveRecords)
{
	ring t(4, 8);
	/* Random large and small texts: whatever is stored or lost, every
	 * record a reader gets back is exactly what was written. */
	std::map<u64, std::string> model;
	srand(99);
	for (int step = 0; step < 2000; step++) {
		std::string s(rand() % 2 ? rand() % 240 : rand() % 20, (char)('a' + step % 26));
		long long seq = store(&t.rb, s);
		if (seq >= 0)
			model[(u64)seq] = s;
		u64 head = (u64)atomic64_read(&t.rb.text_data_ring.head_lpos);
		u64 tail = (u64)atomic64_read(&t.rb.text_data_ring.tail_lpos);
		ASSERT_LE(head - tail, t.size());
		std::string text;
		log_record_info info;
		for (u64 q = prb_first_valid_seq(&t.rb); read(&t.rb, q, &text, &info); q = info.sequence + 1)
			ASSERT_EQ(text, model[info.sequence]);
	}
}

} // namespace
