// Table-driven CRC32, CRC32C and big-endian CRC32: published check values,
// a bit-at-a-time model over random buffers at every alignment, and the
// zero-run shift used to combine CRCs.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <vemar/crc32.h>
#include <vemar/crc32c.h>

namespace {

const unsigned char kCheck[] = "123456789";

u32 model_le(u32 crc, const u8 *p, size_t len, u32 poly)
{
	while (len--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

u32 model_be(u32 crc, const u8 *p, size_t len)
{
	while (len--) {
		crc ^= (u32)*p++ << 24;
		for (int i = 0; i < 8; i++)
			crc = (crc << 1) ^ ((crc & 0x80000000) ? 0x04c11db7 : 0);
	}
	return crc;
}

TEST(Crc32, CheckValues)
{
	struct {
		const char *name;
		u32 got;
		u32 want;
	} cases[] = {
		{ "crc32 (~0 in, ~ out)", ~crc32_le_base(~0U, kCheck, 9), 0xcbf43926 },
		{ "crc32c (~0 in, ~ out)", ~__crc32c_le_base(~0U, kCheck, 9), 0xe3069283 },
		{ "crc32 big-endian, ~ out", ~crc32_be(~0U, kCheck, 9), 0xfc891918 },
		{ "crc32 big-endian, raw", crc32_be(~0U, kCheck, 9), 0x0376e6e7 },
		{ "crc32 from 0, raw", crc32_le_base(0, kCheck, 9), 0x2dfd2d88 },
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Crc32, ZeroLengthReturnsInput)
{
	for (u32 seed : { 0U, 1U, 0xdeadbeefU, ~0U }) {
		EXPECT_EQ(crc32_le_base(seed, kCheck, 0), seed);
		EXPECT_EQ(__crc32c_le_base(seed, kCheck, 0), seed);
		EXPECT_EQ(crc32_be(seed, kCheck, 0), seed);
		EXPECT_EQ(crc32_le_shift(seed, 0), seed);
		EXPECT_EQ(__crc32c_le_shift(seed, 0), seed);
	}
}

// Every length up to a few blocks, every start alignment mod 8, several seeds:
// covers the alignment head, the 8-byte body and the tail of the table code.
TEST(Crc32, MatchesBitwiseModel)
{
	std::mt19937 rng(1234);
	std::vector<u8> buf(600);
	for (auto &b : buf)
		b = (u8)rng();
	const u32 seeds[] = { 0, ~0U, 0x12345678 };
	for (size_t align = 0; align < 8; align++) {
		for (size_t len = 0; len + align <= 520; len++) {
			const u8 *p = buf.data() + align;
			for (u32 s : seeds) {
				ASSERT_EQ(crc32_le_base(s, p, len), model_le(s, p, len, 0xedb88320))
					<< "align " << align << " len " << len;
				ASSERT_EQ(__crc32c_le_base(s, p, len), model_le(s, p, len, 0x82f63b78))
					<< "align " << align << " len " << len;
				ASSERT_EQ(crc32_be(s, p, len), model_be(s, p, len))
					<< "align " << align << " len " << len;
			}
		}
	}
}

TEST(Crc32, UnalignedStartGivesSameCrc)
{
	alignas(8) u8 area[64 + 3];
	for (int i = 0; i < 64; i++)
		area[3 + i] = (u8)(i * 37 + 5);
	alignas(8) u8 aligned[64];
	memcpy(aligned, area + 3, 64);
	EXPECT_EQ(crc32_le_base(~0U, area + 3, 64), crc32_le_base(~0U, aligned, 64));
	EXPECT_EQ(__crc32c_le_base(~0U, area + 3, 64), __crc32c_le_base(~0U, aligned, 64));
	EXPECT_EQ(crc32_be(~0U, area + 3, 64), crc32_be(~0U, aligned, 64));
}

// crc(A ++ B) = shift(crc(A), len B) ^ crc(B) from a zero start, for random
// splits, including lengths that are not multiples of 4 and long zero runs.
TEST(Crc32, ShiftCombinesConcatenation)
{
	std::mt19937 rng(99);
	std::vector<u8> buf(5000);
	for (auto &b : buf)
		b = (u8)rng();
	for (int iter = 0; iter < 300; iter++) {
		size_t total = rng() % buf.size();
		size_t split = total ? rng() % (total + 1) : 0;
		const u8 *a = buf.data(), *b = buf.data() + split;
		size_t lb = total - split;

		u32 whole = crc32_le_base(0, a, total);
		EXPECT_EQ(crc32_le_shift(crc32_le_base(0, a, split), lb) ^ crc32_le_base(0, b, lb), whole);
		u32 whole_c = __crc32c_le_base(0, a, total);
		EXPECT_EQ(__crc32c_le_shift(__crc32c_le_base(0, a, split), lb) ^
				  __crc32c_le_base(0, b, lb),
			  whole_c);
	}
	// The shift is exactly "run the CRC over len zero bytes".
	std::vector<u8> zeros(70000, 0);
	for (size_t len : { 1ul, 3ul, 4ul, 5ul, 63ul, 4096ul, 65537ul, 70000ul }) {
		EXPECT_EQ(crc32_le_shift(0xcafef00d, len), crc32_le_base(0xcafef00d, zeros.data(), len))
			<< len;
		EXPECT_EQ(__crc32c_le_shift(0xcafef00d, len),
			  __crc32c_le_base(0xcafef00d, zeros.data(), len))
			<< len;
	}
}

} // namespace
