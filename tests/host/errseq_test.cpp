// Error sequence words: recording, sampling, checking and advancing, and
// the once-per-reader guarantee under a random mix of errors and readers.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <vemar/errseq.h>
#include "host_support.h"

namespace {

TEST(Errseq, SetSampleCheckAdvance)
{
	errseq_t w = 0;
	host_warn_count = 0;
	host_log.clear();
	EXPECT_EQ(errseq_set(&w, 5), 0u);
	EXPECT_EQ(errseq_set(&w, 0), 0u);
	EXPECT_EQ(errseq_set(&w, -4096), 0u);
	EXPECT_EQ(host_warn_count, 3);
	EXPECT_NE(host_log.find("err = 5\n"), std::string::npos);
	EXPECT_EQ(w, 0u);

	EXPECT_EQ(errseq_set(&w, -5), 0u);
	EXPECT_EQ(w, 0x0005u);
	/* Nobody has seen it: a fresh sample still reports it. */
	errseq_t since = errseq_sample(&w);
	EXPECT_EQ(since, 0u);
	EXPECT_EQ(errseq_check(&w, since), -5);
	/* The same unseen error again changes nothing. */
	EXPECT_EQ(errseq_set(&w, -5), 0x0005u);
	EXPECT_EQ(w, 0x0005u);

	EXPECT_EQ(errseq_check_and_advance(&w, &since), -5);
	EXPECT_EQ(w, 0x1005u);
	EXPECT_EQ(since, 0x1005u);
	EXPECT_EQ(errseq_check_and_advance(&w, &since), 0);
	EXPECT_EQ(errseq_sample(&w), 0x1005u);
	EXPECT_EQ(errseq_check(&w, 0x1005u), 0);

	EXPECT_EQ(errseq_set(&w, -5), 0x1005u);
	EXPECT_EQ(w, 0x2005u);
	EXPECT_EQ(errseq_check(&w, since), -5);
	EXPECT_EQ(errseq_set(&w, -28), 0x2005u);
	EXPECT_EQ(w, 0x201cu);
	EXPECT_EQ(errseq_set(&w, -4095), 0x201cu);
	EXPECT_EQ(w, 0x2fffu);
}

TEST(Errseq, EveryReaderLearnsOfEachSeenErrorOnce)
{
	std::mt19937 rng(8);
	errseq_t w = 0;
	struct reader {
		errseq_t since;
		int pending; /* errors recorded since this reader last checked */
	};
	std::vector<reader> readers(5);
	for (auto &r : readers)
		r = { errseq_sample(&w), 0 };
	for (int i = 0; i < 3000; i++) {
		if (rng() % 3 == 0) {
			int err = -(int)(1 + rng() % 3);
			errseq_set(&w, err);
			for (auto &r : readers)
				r.pending++;
		} else {
			reader &r = readers[rng() % readers.size()];
			int ret = errseq_check_and_advance(&w, &r.since);
			EXPECT_EQ(ret != 0, r.pending > 0);
			if (ret)
				EXPECT_EQ(ret, -(int)(w & ERRSEQ_ERRNO_MASK));
			r.pending = 0;
		}
	}
}

} // namespace
