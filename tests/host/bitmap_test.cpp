// Bitmaps: the two text forms with their error numbers, whole-bitmap
// operations against a per-bit model, regions, zero areas and remapping.
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <vemar/bitmap.h>
#include <vemar/errno.h>

namespace {

using bits = std::set<unsigned>;

bits to_set(const unsigned long *map, unsigned n)
{
	bits s;
	for (unsigned i = 0; i < n; i++)
		if (test_bit(i, map))
			s.insert(i);
	return s;
}

bits range(unsigned a, unsigned b, unsigned step = 1)
{
	bits s;
	for (unsigned i = a; i <= b; i += step)
		s.insert(i);
	return s;
}

struct parse_case {
	const char *text;
	unsigned n;
	int err;
	bits expect;
};

TEST(BitmapParse, MaskFormTable)
{
	const parse_case cases[] = {
		{ "", 64, 0, {} },
		{ "\n", 64, 0, {} },
		{ "1", 64, 0, { 0 } },
		{ "ff,,00000001", 64, 0, bits{ 0, 32, 33, 34, 35, 36, 37, 38, 39 } },
		{ "1 2", 64, 0, { 1, 32 } },
		{ "80000000,00000000", 64, 0, { 63 } },
		{ "FfFf", 16, 0, range(0, 15) },
		{ "1,00000000,00000000", 64, -EOVERFLOW, {} },
		{ "123456789", 64, -EOVERFLOW, {} },
		{ "xyz", 64, -EINVAL, {} },
		{ "ffffffff", 16, -EOVERFLOW, {} },
		{ "10000", 16, -EOVERFLOW, {} },
		{ "0000ffff", 16, 0, range(0, 15) },
		{ "3\nff", 64, 0, { 0, 1 } },
		{ ",,1,,", 64, 0, { 0 } },
		{ "g1", 64, -EINVAL, {} },
		{ "1", 0, -EOVERFLOW, {} },
		{ "", 0, 0, {} },
		{ "00000001,00000000,00000000", 65, 0, { 64 } },
		{ "3,00000000,00000000", 65, -EOVERFLOW, {} },
	};
	for (const auto &c : cases) {
		unsigned long map[4];
		memset(map, 0xa5, sizeof(map));
		int ret = bitmap_parse(c.text, (unsigned)strlen(c.text), map, (int)c.n);
		EXPECT_EQ(ret, c.err) << '"' << c.text << "\" n=" << c.n;
		if (!c.err)
			EXPECT_EQ(to_set(map, c.n), c.expect) << '"' << c.text << '"';
	}
}

TEST(BitmapParse, MaskLengthLimitsText)
{
	unsigned long map[1] = { ~0UL };
	EXPECT_EQ(bitmap_parse("ffzz", 2, map, 64), 0);
	EXPECT_EQ(to_set(map, 64), range(0, 7));
	/* An embedded NUL ends the text before the length does. */
	EXPECT_EQ(bitmap_parse("1\0zz", 4, map, 64), 0);
	EXPECT_EQ(to_set(map, 64), bits{ 0 });
}

TEST(BitmapParse, ListFormTable)
{
	const parse_case cases[] = {
		{ "", 64, 0, {} },
		{ "\n", 64, 0, {} },
		{ "0-3,8", 64, 0, { 0, 1, 2, 3, 8 } },
		{ "0-9:2/5", 64, 0, { 0, 1, 5, 6 } },
		{ "N", 64, 0, { 63 } },
		{ "all:1/2", 64, 0, range(0, 62, 2) },
		{ "  ALL  ", 10, 0, range(0, 9) },
		{ "aLl", 10, 0, range(0, 9) },
		{ "1,,2", 64, 0, { 1, 2 } },
		{ "1,2,", 64, 0, { 1, 2 } },
		{ "1 2\t3", 64, 0, { 1, 2, 3 } },
		{ "5\n7", 64, 0, { 5 } },
		{ "0-N:3/32", 64, 0, bits{ 0, 1, 2, 32, 33, 34 } },
		{ "2-N", 8, 0, range(2, 7) },
		{ "0-3:0/2", 64, 0, {} },
		{ "60-63:4/4", 64, 0, range(60, 63) },
		{ "64", 64, -ERANGE, {} },
		{ "0-64", 64, -ERANGE, {} },
		{ "3-1", 64, -EINVAL, {} },
		{ "0-3:4/3", 64, -EINVAL, {} },
		{ "0-3:1/0", 64, -EINVAL, {} },
		{ "4294967296", 64, -EOVERFLOW, {} },
		{ "4294967295", 64, -ERANGE, {} },
		{ "1-99999999999999999999", 64, -EOVERFLOW, {} },
		{ "-1", 64, -EINVAL, {} },
		{ "1-", 64, -EINVAL, {} },
		{ "1x", 64, -EINVAL, {} },
		{ "alle", 64, -EINVAL, {} },
		{ "0-3:2", 64, -EINVAL, {} },
		{ "0-3:2/", 64, -EINVAL, {} },
		{ "0-9:2/5x", 64, -EINVAL, {} },
		{ "0-9:2/5,12", 64, 0, { 0, 1, 5, 6, 12 } },
		{ "al", 64, -EINVAL, {} },
		{ "N", 0, -ERANGE, {} },
	};
	for (const auto &c : cases) {
		unsigned long map[2];
		memset(map, 0xa5, sizeof(map));
		int ret = bitmap_parselist(c.text, map, (int)c.n);
		EXPECT_EQ(ret, c.err) << '"' << c.text << "\" n=" << c.n;
		if (!c.err)
			EXPECT_EQ(to_set(map, c.n), c.expect) << '"' << c.text << '"';
	}
}

TEST(BitmapParse, FromUserMemory)
{
	unsigned long map[1];
	/* The user length bounds the text; the copy is parsed to its NUL. */
	const char text[] = "ff,00000001junk";
	EXPECT_EQ(bitmap_parse_user(text, 11, map, 64), 0);
	EXPECT_EQ(map[0], 0xff00000001UL);
	EXPECT_EQ(bitmap_parselist_user("3-5,9xx", 4, map, 64), 0);
	EXPECT_EQ(map[0], 0x38UL);
	EXPECT_EQ(bitmap_parselist_user("3-5,9xx", 7, map, 64), -EINVAL);
	EXPECT_EQ(bitmap_parse_user((const char *)0xffff000000000000UL, 4, map, 64), -EFAULT);
}

std::string page_print(bool list, const unsigned long *map, unsigned n)
{
	alignas(4096) static char page[4096];
	int len = bitmap_print_to_pagebuf(list, page, map, (int)n);
	EXPECT_EQ((size_t)len, strlen(page));
	return std::string(page, (size_t)len);
}

TEST(BitmapPrint, MaskAndListForms)
{
	unsigned long map[4] = {};
	EXPECT_EQ(page_print(false, map, 0), "\n");
	EXPECT_EQ(page_print(true, map, 64), "\n");
	map[0] = 1UL | (1UL << 32);
	EXPECT_EQ(page_print(false, map, 40), "01,00000001\n");
	EXPECT_EQ(page_print(false, map, 64), "00000001,00000001\n");
	EXPECT_EQ(page_print(false, map, 33), "1,00000001\n");
	EXPECT_EQ(page_print(false, map, 16), "0001\n");
	EXPECT_EQ(page_print(true, map, 64), "0,32\n");
	/* Bits at n and above never show. */
	map[0] = ~0UL;
	EXPECT_EQ(page_print(false, map, 5), "1f\n");
	EXPECT_EQ(page_print(true, map, 5), "0-4\n");
	map[0] = 0x0f0f;
	map[1] = 1;
	map[3] = 1UL << 63;
	EXPECT_EQ(page_print(true, map, 256), "0-3,8-11,64,255\n");
}

TEST(BitmapPrint, PageBufferStopsAtPageEnd)
{
	alignas(4096) static char page[2 * 4096];
	unsigned long map[4] = { ~0UL, ~0UL, ~0UL, ~0UL };
	char *buf = page + 4096 - 10;
	int len = bitmap_print_to_pagebuf(false, buf, map, 256);
	EXPECT_EQ(len, 9);
	EXPECT_EQ(std::string(buf), "ffffffff,");
}

TEST(BitmapPrint, TextRoundTripsThroughParsers)
{
	std::mt19937 rng(7);
	for (int iter = 0; iter < 200; iter++) {
		unsigned n = 1 + rng() % 200;
		unsigned long map[4] = {}, back[4];
		for (unsigned i = 0; i < n; i++)
			if (rng() % 3 == 0)
				__set_bit(i, map);
		std::string mask = page_print(false, map, n), list = page_print(true, map, n);
		ASSERT_EQ(bitmap_parse(mask.c_str(), (unsigned)mask.size(), back, (int)n), 0) << mask;
		EXPECT_TRUE(bitmap_equal(back, map, n)) << mask;
		ASSERT_EQ(bitmap_parselist(list.c_str(), back, (int)n), 0) << list;
		EXPECT_TRUE(bitmap_equal(back, map, n)) << list;
	}
}

TEST(BitmapPrint, ToBufCopiesSlicesOfTheWholeText)
{
	unsigned long map[4] = { 0x5555555555555555UL, 0x5555555555555555UL, 0x5555555555555555UL,
				 0x5555555555555555UL };
	std::string full = page_print(true, map, 256);
	full.push_back('\0');
	std::string got;
	char chunk[37];
	loff_t off = 0;
	for (;;) {
		int n = bitmap_print_list_to_buf(chunk, map, 256, off, sizeof(chunk));
		ASSERT_GE(n, 0);
		if (!n)
			break;
		got.append(chunk, (size_t)n);
		off += n;
	}
	EXPECT_EQ(got, full);
	EXPECT_EQ(bitmap_print_bitmask_to_buf(chunk, map, 256, 100000, sizeof(chunk)), 0);
	EXPECT_EQ(bitmap_print_bitmask_to_buf(chunk, map, 8, 0, sizeof(chunk)), 4);
	EXPECT_STREQ(chunk, "55\n");
}

/* Whole-bitmap operations against a model, with junk above n that must
 * never leak into results. */
TEST(BitmapOps, RandomAgainstModel)
{
	std::mt19937 rng(1);
	for (int iter = 0; iter < 400; iter++) {
		unsigned n = 1 + rng() % 250;
		unsigned long a[4], b[4], c[4], d[4];
		for (int w = 0; w < 4; w++) {
			a[w] = ((unsigned long)rng() << 32) | rng();
			b[w] = ((unsigned long)rng() << 32) | rng();
			if (rng() % 4 == 0)
				b[w] = a[w];
		}
		bits A = to_set(a, n), B = to_set(b, n), R;

		bool ne = __bitmap_and(c, a, b, n);
		for (unsigned i : A)
			if (B.count(i))
				R.insert(i);
		EXPECT_EQ(to_set(c, n), R);
		EXPECT_EQ(ne, !R.empty());
		EXPECT_EQ(__bitmap_intersects(a, b, n), !R.empty());
		EXPECT_EQ(__bitmap_weight(c, n), R.size());
		/* and clears the tail. */
		if (n % 64)
			EXPECT_EQ(c[n / 64] & ~BITMAP_LAST_WORD_MASK(n), 0UL);

		__bitmap_or(c, a, b, n);
		R = A;
		R.insert(B.begin(), B.end());
		EXPECT_EQ(to_set(c, n), R);
		EXPECT_TRUE(__bitmap_or_equal(a, b, c, n));
		EXPECT_EQ(__bitmap_subset(a, b, n), std::includes(B.begin(), B.end(), A.begin(), A.end()));
		EXPECT_EQ(__bitmap_equal(a, b, n), A == B);

		ne = __bitmap_andnot(c, a, b, n);
		R.clear();
		for (unsigned i : A)
			if (!B.count(i))
				R.insert(i);
		EXPECT_EQ(to_set(c, n), R);
		EXPECT_EQ(ne, !R.empty());

		__bitmap_xor(c, a, b, n);
		__bitmap_complement(d, c, n);
		for (unsigned i = 0; i < n; i++)
			EXPECT_EQ(test_bit(i, d), A.count(i) == B.count(i));

		__bitmap_replace(d, a, b, c, n);
		for (unsigned i = 0; i < n; i++)
			EXPECT_EQ(test_bit(i, d), test_bit(i, c) ? B.count(i) == 1 : A.count(i) == 1);

		unsigned sh = rng() % (n + 10);
		__bitmap_shift_right(c, a, sh, n);
		for (unsigned i = 0; i < n; i++)
			EXPECT_EQ(test_bit(i, c), i + sh < n && A.count(i + sh)) << n << " " << sh << " " << i;
		if (n % 64)
			EXPECT_EQ(c[n / 64] & ~BITMAP_LAST_WORD_MASK(n), 0UL);
		__bitmap_shift_left(c, a, sh, n);
		for (unsigned i = 0; i < n; i++)
			EXPECT_EQ(test_bit(i, c), i >= sh && A.count(i - sh)) << n << " " << sh << " " << i;

		unsigned start = rng() % n, len = rng() % (n - start + 1);
		memcpy(c, a, sizeof(c));
		__bitmap_set(c, start, (int)len);
		memcpy(d, a, sizeof(d));
		__bitmap_clear(d, start, (int)len);
		for (unsigned i = 0; i < 256; i++) {
			bool in = i >= start && i < start + len;
			EXPECT_EQ(test_bit(i, c), in || test_bit(i, a));
			EXPECT_EQ(test_bit(i, d), !in && test_bit(i, a));
		}
	}
}

TEST(BitmapOps, AndOfBitsAboveSizeIsEmpty)
{
	unsigned long a[2] = { 1UL << 50, 0 }, b[2] = { 1UL << 50, 0 }, d[2] = { ~0UL, ~0UL };
	EXPECT_FALSE(__bitmap_and(d, a, b, 40));
	EXPECT_TRUE(bitmap_empty(d, 40));
	EXPECT_EQ(d[0], 0UL);
}

TEST(BitmapOps, CutRemovesBitsAndShiftsDown)
{
	std::mt19937 rng(3);
	for (int iter = 0; iter < 300; iter++) {
		unsigned n = 1 + rng() % 200;
		unsigned first = rng() % n, cut = rng() % (n - first + 1);
		unsigned long src[4], dst[4];
		for (auto &w : src)
			w = ((unsigned long)rng() << 32) | rng();
		unsigned words = BITS_TO_LONGS(n);
		std::vector<bool> model;
		for (unsigned i = 0; i < words * 64; i++)
			model.push_back(test_bit(i, src));
		model.erase(model.begin() + first, model.begin() + first + cut);
		model.resize(words * 64, false);
		bool in_place = iter % 2;
		unsigned long *out = in_place ? src : dst;
		bitmap_cut(out, src, first, cut, n);
		for (unsigned i = 0; i < words * 64; i++)
			ASSERT_EQ(test_bit(i, out), model[i]) << n << " " << first << " " << cut << " " << i;
	}
}

TEST(BitmapOps, Arr32RoundTripMasksTail)
{
	const u32 in[5] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0xffffffff };
	unsigned long map[3];
	memset(map, 0xff, sizeof(map));
	bitmap_from_arr32(map, in, 140);
	EXPECT_EQ(map[0], 0x2222222211111111UL);
	EXPECT_EQ(map[1], 0x4444444433333333UL);
	EXPECT_EQ(map[2], 0xfffUL);
	u32 out[5];
	memset(out, 0, sizeof(out));
	map[2] = ~0UL;
	bitmap_to_arr32(out, map, 140);
	EXPECT_EQ(out[0], 0x11111111u);
	EXPECT_EQ(out[3], 0x44444444u);
	EXPECT_EQ(out[4], 0xfffu);
	bitmap_from_arr32(map, in, 64);
	EXPECT_EQ(map[0], 0x2222222211111111UL);
}

TEST(BitmapRegion, FindAllocateRelease)
{
	unsigned long map[4] = {};
	EXPECT_EQ(bitmap_find_free_region(map, 256, 7), 0);
	EXPECT_EQ(map[0], ~0UL);
	EXPECT_EQ(map[1], ~0UL);
	EXPECT_EQ(map[2], 0UL);
	EXPECT_EQ(bitmap_find_free_region(map, 256, 7), 128);
	EXPECT_EQ(bitmap_find_free_region(map, 256, 7), -ENOMEM);
	bitmap_release_region(map, 0, 7);
	EXPECT_EQ(map[0], 0UL);
	EXPECT_EQ(map[1], 0UL);
	EXPECT_EQ(bitmap_find_free_region(map, 100, 7), -ENOMEM);
	EXPECT_EQ(bitmap_allocate_region(map, 12, 2), 0);
	EXPECT_EQ(map[0], 0xf000UL);
	EXPECT_EQ(bitmap_allocate_region(map, 12, 2), -EBUSY);
	EXPECT_EQ(bitmap_find_free_region(map, 64, 3), 0);
	EXPECT_EQ(bitmap_find_free_region(map, 64, 3), 16);
	__set_bit(25, map);
	EXPECT_EQ(bitmap_find_free_region(map, 64, 3), 32);
	EXPECT_EQ(bitmap_find_free_region(map, 64, 0), 8);
}

TEST(BitmapArea, ZeroAreaAgainstBruteForce)
{
	std::mt19937 rng(5);
	for (int iter = 0; iter < 500; iter++) {
		unsigned long map[4];
		for (auto &w : map)
			w = ((unsigned long)rng() << 32 | rng()) & ((unsigned long)rng() << 32 | rng());
		unsigned long size = 1 + rng() % 256, start = rng() % size;
		unsigned nr = 1 + rng() % 8;
		unsigned long mask = (1UL << (rng() % 4)) - 1, offset = rng() % 3;
		unsigned long got = bitmap_find_next_zero_area_off(map, size, start, nr, mask, offset);
		if (got + nr <= size) {
			for (unsigned long i = got; i < got + nr; i++)
				EXPECT_FALSE(test_bit(i, map));
			EXPECT_EQ((got + offset) & mask, 0UL);
			EXPECT_GE(got, start);
		} else {
			EXPECT_GT(got + nr, size);
			/* No aligned free run exists at or after start. */
			for (unsigned long i = start; i + nr <= size; i++) {
				if ((i + offset) & mask)
					continue;
				bool free = true;
				for (unsigned long j = i; j < i + nr; j++)
					free &= !test_bit(j, map);
				EXPECT_FALSE(free) << "missed run at " << i;
			}
		}
	}
	unsigned long full[1] = { ~0UL };
	EXPECT_GT(bitmap_find_next_zero_area(full, 64, 0, 1, 0), 64UL);
}

TEST(BitmapRemap, OrdToPosRemapOntoFold)
{
	unsigned long m[1] = { 0b10110 };
	EXPECT_EQ(bitmap_ord_to_pos(m, 0, 64), 1u);
	EXPECT_EQ(bitmap_ord_to_pos(m, 2, 64), 4u);
	EXPECT_GE(bitmap_ord_to_pos(m, 3, 64), 64u);

	/* old {4,5,6}, new {10,20}: 4->10, 5->20, 6->10; 1 not in old stays. */
	unsigned long src[1] = { (1UL << 4) | (1UL << 6) | (1UL << 1) }, old[1] = { 0x70 },
		      nw[1] = { (1UL << 10) | (1UL << 20) }, dst[1];
	bitmap_remap(dst, src, old, nw, 64);
	EXPECT_EQ(dst[0], (1UL << 10) | (1UL << 1));
	EXPECT_EQ(bitmap_bitremap(5, old, nw, 64), 20);
	EXPECT_EQ(bitmap_bitremap(6, old, nw, 64), 10);
	EXPECT_EQ(bitmap_bitremap(3, old, nw, 64), 3);
	unsigned long empty[1] = { 0 };
	EXPECT_EQ(bitmap_bitremap(5, old, empty, 64), 5);
	EXPECT_EQ(bitmap_bitremap(70, old, nw, 64), 70);

	unsigned long orig[1] = { 0b101 }, rel[1] = { (1UL << 3) | (1UL << 7) | (1UL << 9) };
	bitmap_onto(dst, orig, rel, 64);
	EXPECT_EQ(dst[0], (1UL << 3) | (1UL << 9));

	unsigned long nine[1] = { 0x1ff };
	bitmap_fold(dst, nine, 3, 64);
	EXPECT_EQ(dst[0], 0b111UL);
	unsigned long pick[1] = { (1UL << 4) | (1UL << 8) };
	bitmap_fold(dst, pick, 3, 64);
	EXPECT_EQ(dst[0], 0b110UL);
}

TEST(BitmapAlloc, ZallocIsZeroed)
{
	unsigned long *m = bitmap_zalloc(300, GFP_KERNEL);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(bitmap_empty(m, 300));
	bitmap_free(m);
}

} // namespace
