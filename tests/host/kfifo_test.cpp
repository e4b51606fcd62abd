// FIFO rings: set-up sizes, element streams across the wrap and the 2^32
// index wrap against a std::deque, records of both length-field sizes, and
// user copies that fault part-way.
// stand-ins: host_pages host_page_desc host_slab
#include <gtest/gtest.h>
#include <deque>
#include <random>
#include <vector>
#include <vemar/errno.h>
#include <vemar/kfifo.h>
#include <vemar/scatterlist.h>

/* "User memory" for the copies: any byte at or past fault_at faults. */
static const char *fault_at;

static unsigned long fake_copy(char *to, const char *from, unsigned long n, const char *user)
{
	unsigned long ok = n;
	if (fault_at && user + n > fault_at)
		ok = user < fault_at ? (unsigned long)(fault_at - user) : 0;
	memcpy(to, from, ok);
	return n - ok;
}

extern "C" unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n)
{
	return fake_copy((char *)to, (const char *)from, n, (const char *)from);
}

extern "C" unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n)
{
	return fake_copy((char *)to, (const char *)from, n, (const char *)to);
}

namespace {

TEST(Kfifo, SetUpSizes)
{
	struct __kfifo f;
	const struct {
		unsigned size;
		int ret;
		unsigned mask;
	} alloc_cases[] = {
		{ 5, 0, 7 }, { 8, 0, 7 }, { 2, 0, 1 }, { 1, -EINVAL, 0 }, { 0, -EINVAL, 0 },
		{ 0x80000001u, -EINVAL, 0 },
	};
	for (auto &c : alloc_cases) {
		EXPECT_EQ(__kfifo_alloc(&f, c.size, 4, GFP_KERNEL), c.ret) << c.size;
		EXPECT_EQ(f.mask, c.mask);
		__kfifo_free(&f);
		EXPECT_EQ(f.data, nullptr);
	}
	/* 2^31 elements of 4 bytes overflow the byte count. */
	EXPECT_EQ(__kfifo_alloc(&f, 1u << 31, 1ul << 40, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(f.mask, 0u);

	char buf[100];
	EXPECT_EQ(__kfifo_init(&f, buf, 100, 4), 0);
	EXPECT_EQ(f.mask, 15u);
	EXPECT_EQ(__kfifo_init(&f, buf, 7, 4), -EINVAL);
	EXPECT_EQ(f.mask, 0u);
}

TEST(Kfifo, StreamAgainstModelAcrossIndexWrap)
{
	struct __kfifo f;
	u32 buf[8];
	ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), sizeof(u32)), 0);
	/* Start just below the 32-bit wrap of the free-running indexes. */
	f.in = f.out = 0xfffffff0u;
	u32 a[4] = { 1, 2, 3, 4 };
	EXPECT_EQ(__kfifo_in(&f, a, 4), 4u);
	u32 six[6] = { 5, 6, 7, 8, 9, 10 };
	EXPECT_EQ(__kfifo_in(&f, six, 6), 4u);
	EXPECT_TRUE(kfifo_is_full(&f));
	u32 out[8];
	EXPECT_EQ(__kfifo_out(&f, out, 8), 8u);
	EXPECT_EQ(out[7], 8u);

	std::deque<u32> model;
	std::mt19937 rng(9);
	u32 next = 0;
	for (int i = 0; i < 5000; i++) {
		unsigned n = rng() % 10;
		std::vector<u32> v(n + 1);
		if (rng() % 2) {
			for (auto &x : v)
				x = next++;
			unsigned got = __kfifo_in(&f, v.data(), n);
			EXPECT_EQ(got, std::min<unsigned>(n, 8 - (unsigned)model.size()));
			for (unsigned k = 0; k < got; k++)
				model.push_back(v[k]);
			next -= n - got;
		} else {
			bool peek = rng() % 4 == 0;
			unsigned got = peek ? __kfifo_out_peek(&f, v.data(), n) : __kfifo_out(&f, v.data(), n);
			ASSERT_EQ(got, std::min<unsigned>(n, (unsigned)model.size()));
			for (unsigned k = 0; k < got; k++)
				EXPECT_EQ(v[k], model[k]);
			if (!peek)
				model.erase(model.begin(), model.begin() + got);
		}
		ASSERT_EQ(kfifo_used(&f), model.size());
	}
}

TEST(Kfifo, RecordsOneAndTwoByteLengths)
{
	struct __kfifo f;
	unsigned char buf[16];
	ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), 1), 0);
	f.in = f.out = 13; /* records straddle the end of the buffer */
	EXPECT_EQ(__kfifo_in_r(&f, "abc", 3, 1), 3u);
	EXPECT_EQ(kfifo_used(&f), 4u);
	EXPECT_EQ(__kfifo_len_r(&f, 1), 3u);
	char two[2];
	EXPECT_EQ(__kfifo_out_r(&f, two, 2, 1), 2u);
	EXPECT_EQ(memcmp(two, "ab", 2), 0);
	EXPECT_TRUE(kfifo_is_empty(&f));
	EXPECT_EQ(__kfifo_out_r(&f, two, 2, 1), 0u);
	EXPECT_EQ(f.out, 17u);

	/* Two-byte length, a record that does not fit, skip and peek. */
	std::vector<char> big(300, 'x');
	struct __kfifo g;
	ASSERT_EQ(__kfifo_alloc(&g, 512, 1, GFP_KERNEL), 0);
	EXPECT_EQ(__kfifo_in_r(&g, big.data(), 300, 2), 300u);
	EXPECT_EQ(__kfifo_len_r(&g, 2), 300u);
	EXPECT_EQ(__kfifo_in_r(&g, big.data(), 300, 2), 0u);
	EXPECT_EQ(kfifo_used(&g), 302u);
	EXPECT_EQ(__kfifo_in_r(&g, "hi", 2, 2), 2u);
	/* Longer than a one-byte length can say: refused. */
	EXPECT_EQ(__kfifo_in_r(&g, big.data(), 256, 1), 0u);
	__kfifo_skip_r(&g, 2);
	char hi[8] = {};
	EXPECT_EQ(__kfifo_out_peek_r(&g, hi, 8, 2), 2u);
	EXPECT_STREQ(hi, "hi");
	EXPECT_EQ(__kfifo_out_r(&g, hi, 8, 2), 2u);
	EXPECT_TRUE(kfifo_is_empty(&g));
	EXPECT_EQ(__kfifo_max_r(300, 1), 255u);
	EXPECT_EQ(__kfifo_max_r(70000, 2), 65535u);
	__kfifo_free(&g);
}

TEST(Kfifo, UserCopiesStopAtFault)
{
	struct __kfifo f;
	u32 buf[8];
	ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), 4), 0);
	f.in = f.out = 6;
	u32 src[6] = { 1, 2, 3, 4, 5, 6 };
	unsigned copied = 0;
	/* Fault inside the second part (after the wrap), mid-element. */
	fault_at = (const char *)src + 13;
	EXPECT_EQ(__kfifo_from_user(&f, src, sizeof(src), &copied), -EFAULT);
	EXPECT_EQ(copied, 12u);
	EXPECT_EQ(kfifo_used(&f), 3u);
	fault_at = nullptr;
	EXPECT_EQ(__kfifo_from_user(&f, src, 10, &copied), 0);
	EXPECT_EQ(copied, 8u);
	EXPECT_EQ(kfifo_used(&f), 5u);

	u32 dst[8] = {};
	fault_at = (const char *)dst + 4;
	EXPECT_EQ(__kfifo_to_user(&f, dst, sizeof(dst), &copied), -EFAULT);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(kfifo_used(&f), 4u);
	fault_at = nullptr;
	EXPECT_EQ(__kfifo_to_user(&f, dst, sizeof(dst), &copied), 0);
	EXPECT_EQ(copied, 16u);
	EXPECT_EQ(dst[0], 2u);
	EXPECT_EQ(dst[1], 3u);
	EXPECT_EQ(dst[2], 1u);
	EXPECT_EQ(dst[3], 2u);
}

TEST(Kfifo, UserRecordsAllOrNothing)
{
	struct __kfifo f;
	ASSERT_EQ(__kfifo_alloc(&f, 512, 1, GFP_KERNEL), 0);
	std::vector<char> src(300, 'r');
	unsigned copied = 1;
	EXPECT_EQ(__kfifo_from_user_r(&f, src.data(), 300, &copied, 1), 0);
	EXPECT_EQ(copied, 255u);
	EXPECT_EQ(kfifo_used(&f), 256u);
	fault_at = src.data() + 10;
	EXPECT_EQ(__kfifo_from_user_r(&f, src.data(), 20, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(kfifo_used(&f), 256u);
	fault_at = nullptr;
	EXPECT_EQ(__kfifo_from_user_r(&f, src.data(), 300, &copied, 2), 0);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(kfifo_used(&f), 256u);

	std::vector<char> dst(300);
	fault_at = dst.data() + 5;
	EXPECT_EQ(__kfifo_to_user_r(&f, dst.data(), 300, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(kfifo_used(&f), 256u);
	fault_at = nullptr;
	EXPECT_EQ(__kfifo_to_user_r(&f, dst.data(), 10, &copied, 1), 0);
	EXPECT_EQ(copied, 10u);
	EXPECT_TRUE(kfifo_is_empty(&f));
	EXPECT_EQ(__kfifo_to_user_r(&f, dst.data(), 10, &copied, 1), 0);
	EXPECT_EQ(copied, 0u);
	__kfifo_free(&f);
}

TEST(Kfifo, DmaEntriesCoverBothParts)
{
	struct page *blk = alloc_pages(GFP_KERNEL, 1);
	char *buf = (char *)page_address(blk);
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, buf, 8192, 1), 0);
	struct scatterlist sg[4];
	sg_init_table(sg, 4);

	/* One part spanning both (adjacent) pages: one entry. */
	f.in = f.out = 100;
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 4, 5000), 1u);
	EXPECT_EQ(sg_page(&sg[0]), blk);
	EXPECT_EQ(sg[0].offset, 100u);
	EXPECT_EQ(sg[0].length, 5000u);

	/* Across the end of the buffer: two entries. */
	f.in = f.out = 8000;
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 4, 300), 2u);
	EXPECT_EQ(sg_page(&sg[0]), nth_page(blk, 1));
	EXPECT_EQ(sg[0].offset, 8000u - 4096);
	EXPECT_EQ(sg[0].length, 192u);
	EXPECT_EQ(sg_page(&sg[1]), blk);
	EXPECT_EQ(sg[1].length, 108u);
	/* One entry only: the second part is left out. */
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 1, 300), 1u);
	EXPECT_EQ(__kfifo_dma_out_prepare(&f, sg, 4, 300), 0u);
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 0, 300), 0u);

	/* Records: the entries start after the length field, which the
	 * finish step writes. */
	f.in = f.out = 8190;
	EXPECT_EQ(__kfifo_dma_in_prepare_r(&f, sg, 4, 10, 2), 1u);
	EXPECT_EQ(sg[0].offset, 0u);
	EXPECT_EQ(sg[0].length, 10u);
	__kfifo_dma_in_finish_r(&f, 10, 2);
	EXPECT_EQ(kfifo_used(&f), 12u);
	EXPECT_EQ(__kfifo_len_r(&f, 2), 10u);
	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sg, 4, 11, 2), 0u);
	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sg, 4, 10, 2), 1u);
	__kfifo_dma_out_finish_r(&f, 2);
	EXPECT_TRUE(kfifo_is_empty(&f));
	__free_pages(blk, 1);
}

} // namespace
