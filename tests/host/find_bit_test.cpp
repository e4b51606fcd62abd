// Bit search against brute force (word boundaries, sizes that end inside a
// word, junk above the size), clumps and the population counts.
#include <gtest/gtest.h>
#include <random>
#include <vemar/bitmap.h>
#include <vemar/find.h>

namespace {

unsigned long brute_next(const unsigned long *a, const unsigned long *b, unsigned long size,
			 unsigned long start, bool zero)
{
	for (unsigned long i = start; i < size; i++) {
		bool bit = test_bit(i, a) && (!b || test_bit(i, b));
		if (zero)
			bit = !(test_bit(i, a));
		if (bit)
			return i;
	}
	return size;
}

TEST(FindBit, RandomAgainstBruteForce)
{
	std::mt19937_64 rng(11);
	unsigned long a[5], b[5];
	const unsigned long sizes[] = { 0, 1, 63, 64, 65, 127, 128, 129, 200, 320 };
	for (int iter = 0; iter < 300; iter++) {
		for (int w = 0; w < 5; w++) {
			unsigned kind = rng() % 4;
			a[w] = kind == 0 ? 0 : kind == 1 ? ~0UL : rng() & rng();
			b[w] = rng() | rng();
		}
		for (unsigned long size : sizes) {
			for (unsigned long start : { 0UL, 1UL, 63UL, 64UL, 65UL, size ? size - 1 : 0, size, size + 5,
						     (unsigned long)(rng() % 330) }) {
				EXPECT_EQ(find_next_bit(a, size, start), brute_next(a, nullptr, size, start, false));
				EXPECT_EQ(find_next_and_bit(a, b, size, start), brute_next(a, b, size, start, false));
				EXPECT_EQ(find_next_zero_bit(a, size, start), brute_next(a, nullptr, size, start, true));
			}
			EXPECT_EQ(find_first_bit(a, size), brute_next(a, nullptr, size, 0, false));
			EXPECT_EQ(find_first_zero_bit(a, size), brute_next(a, nullptr, size, 0, true));
			unsigned long last = size;
			for (unsigned long i = 0; i < size; i++)
				if (test_bit(i, a))
					last = i;
			EXPECT_EQ(find_last_bit(a, size), last);
		}
	}
}

TEST(FindBit, EdgeCases)
{
	/* start == size returns size without touching the map. */
	EXPECT_EQ(_find_next_bit(nullptr, nullptr, 64, 64, 0, 0), 64UL);
	unsigned long high[2] = { 0, 1UL << 40 };
	EXPECT_EQ(find_last_bit(high, 100), 100UL);
	EXPECT_EQ(find_first_bit(high, 100), 100UL);
	EXPECT_EQ(find_next_bit(high, 100, 3), 100UL);
	unsigned long full[2] = { ~0UL, 0xf };
	EXPECT_EQ(find_first_zero_bit(full, 68), 68UL);
	EXPECT_EQ(find_first_zero_bit(full, 69), 68UL);

	unsigned long bits[2] = { 1UL << 17, 0xabUL << 8 };
	unsigned long clump = 0;
	EXPECT_EQ(find_next_clump8(&clump, bits, 128, 13), 16UL);
	EXPECT_EQ(clump, 0x02UL);
	EXPECT_EQ(find_next_clump8(&clump, bits, 128, 24), 72UL);
	EXPECT_EQ(clump, 0xabUL);
	clump = 77;
	EXPECT_EQ(find_next_clump8(&clump, bits, 128, 80), 128UL);
	EXPECT_EQ(clump, 77UL);

	unsigned long s;
	std::vector<unsigned long> seen;
	unsigned long m[2] = { 0x8000000000000001UL, 0x3 };
	for_each_set_bit(s, m, 128)
		seen.push_back(s);
	EXPECT_EQ(seen, (std::vector<unsigned long>{ 0, 63, 64, 65 }));
}

TEST(Hweight, SoftwareCountsMatchBuiltin)
{
	EXPECT_EQ(__sw_hweight64(~0ULL), 64UL);
	EXPECT_EQ(__sw_hweight8(0xff), 8u);
	EXPECT_EQ(__sw_hweight8(0), 0u);
	EXPECT_EQ(__sw_hweight16(0xffff), 16u);
	EXPECT_EQ(__sw_hweight32(0xffffffff), 32u);
	std::mt19937_64 rng(2);
	for (int i = 0; i < 2000; i++) {
		u64 v = rng();
		if (i % 3 == 0)
			v &= rng();
		EXPECT_EQ(__sw_hweight64(v), (unsigned long)__builtin_popcountll(v));
		EXPECT_EQ(__sw_hweight32((u32)v), (unsigned)__builtin_popcount((u32)v));
		EXPECT_EQ(__sw_hweight16((u32)v & 0xffff), (unsigned)__builtin_popcount((u32)v & 0xffff));
		EXPECT_EQ(__sw_hweight8((u32)v & 0xff), (unsigned)__builtin_popcount((u32)v & 0xff));
	}
}

TEST(Hweight, MemweightAnyAlignmentAndLength)
{
	alignas(8) unsigned char buf[100];
	std::mt19937 rng(4);
	for (auto &c : buf)
		c = (unsigned char)rng();
	for (size_t off = 0; off < 9; off++)
		for (size_t len = 0; off + len <= sizeof(buf); len += 7) {
			size_t want = 0;
			for (size_t i = off; i < off + len; i++)
				want += (size_t)__builtin_popcount(buf[i]);
			EXPECT_EQ(memweight(buf + off, len), want) << off << " " << len;
		}
}

} // namespace
