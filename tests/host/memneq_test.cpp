// Constant-time compare: every size class (byte loop only, word loop only,
// both, the 16-byte path) with a difference at every position, and random
// areas against memcmp.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <vemar/crypto/algapi.h>

namespace {

TEST(Memneq, SizeZeroReadsNothing)
{
	EXPECT_EQ(__crypto_memneq(nullptr, nullptr, 0), 0ul);
	EXPECT_FALSE(crypto_memneq(nullptr, nullptr, 0));
}

// A single flipped bit anywhere, at any alignment, shows; equal areas do not.
TEST(Memneq, DifferenceAtEveryPosition)
{
	for (size_t size : { 1ul, 7ul, 8ul, 9ul, 15ul, 16ul, 17ul, 24ul, 31ul, 32ul, 33ul, 100ul }) {
		for (size_t off = 0; off < 8; off++) {
			/* Exact-size allocations: ASan catches any read past either area. */
			std::vector<u8> a(size + off), b(size);
			for (size_t i = 0; i < size; i++)
				a[off + i] = b[i] = (u8)(i * 13 + 1);
			ASSERT_EQ(__crypto_memneq(a.data() + off, b.data(), size), 0ul);
			for (size_t pos = 0; pos < size; pos++) {
				for (u8 bit : { (u8)0x01, (u8)0x80 }) {
					b[pos] ^= bit;
					ASSERT_NE(__crypto_memneq(a.data() + off, b.data(), size), 0ul)
						<< "size " << size << " pos " << pos;
					ASSERT_TRUE(crypto_memneq(b.data(), a.data() + off, size));
					b[pos] ^= bit;
				}
			}
		}
	}
}

// The result is the OR of the XORs, not a normalised 1.
TEST(Memneq, ResultIsOrOfDifferences)
{
	u8 a[16] = {}, b[16] = {};
	b[3] = 0x10;
	b[12] = 0x01;
	unsigned long r = __crypto_memneq(a, b, 16);
	EXPECT_EQ(r, (0x10ul << 24) | (0x01ul << 32));
	u8 c[7] = {}, d[7] = { 0, 0, 0, 0, 0, 0, 0x40 };
	EXPECT_EQ(__crypto_memneq(c, d, 7), 0x40ul);
}

TEST(Memneq, RandomAgainstMemcmp)
{
	std::mt19937 rng(42);
	for (int iter = 0; iter < 20000; iter++) {
		size_t size = rng() % 70;
		std::vector<u8> a(size), b(size);
		for (size_t i = 0; i < size; i++)
			a[i] = b[i] = (u8)rng();
		if (size && (rng() & 1))
			b[rng() % size] ^= (u8)(1 + rng() % 255);
		bool differ = size && memcmp(a.data(), b.data(), size) != 0;
		ASSERT_EQ(__crypto_memneq(a.data(), b.data(), size) != 0, differ) << size;
	}
}

} // namespace
