#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <vemar/ucs2_string.h>

namespace {

TEST(ucs2, lengths_and_sizes)
{
	const ucs2_char_t s[] = { 'a', 'b', 0x20ac, 0, 'x' };
	EXPECT_EQ(ucs2_strlen(s), 3U);
	EXPECT_EQ(ucs2_strnlen(s, 2), 2U);
	EXPECT_EQ(ucs2_strnlen(s, 10), 3U);
	EXPECT_EQ(ucs2_strsize(s, 5), 4U);	/* 2 units fit in 5 bytes */
	EXPECT_EQ(ucs2_strsize(s, 100), 6U);
	EXPECT_EQ(ucs2_utf8size(s), 1U + 1U + 3U);
	const ucs2_char_t two[] = { 0x7f, 0x80, 0x7ff, 0x800, 0xd800, 0 };
	EXPECT_EQ(ucs2_utf8size(two), 1U + 2 + 2 + 3 + 3);
}

TEST(ucs2, strncmp)
{
	const ucs2_char_t a[] = { 'a', 'b', 0 };
	const ucs2_char_t b[] = { 'a', 'c', 0 };
	const ucs2_char_t hi[] = { 'a', 0xff00, 0 };
	const ucs2_char_t ab_x[] = { 'a', 'b', 0, 'x' };
	const ucs2_char_t ab_y[] = { 'a', 'b', 0, 'y' };
	EXPECT_EQ(ucs2_strncmp(a, b, 2), -1);
	EXPECT_EQ(ucs2_strncmp(b, a, 2), 1);
	EXPECT_EQ(ucs2_strncmp(a, b, 1), 0);
	EXPECT_EQ(ucs2_strncmp(a, hi, 5), -1); /* units compare unsigned */
	EXPECT_EQ(ucs2_strncmp(ab_x, ab_y, 4), 0); /* stops at the shared end */
	EXPECT_EQ(ucs2_strncmp(a, b, 0), 0);
}

TEST(ucs2_as_utf8, limits)
{
	const ucs2_char_t euro[] = { 0x20ac, 0 };
	u8 out[8];
	memset(out, '#', sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 3), 3U);
	EXPECT_EQ(memcmp(out, "\xe2\x82\xac#", 4), 0);
	memset(out, '#', sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 4), 3U);
	EXPECT_EQ(memcmp(out, "\xe2\x82\xac\0", 4), 0);
	memset(out, '#', sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 2), 0U); /* does not fit: nothing but the NUL */
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[1], '#');

	const ucs2_char_t mixed[] = { 'A', 0xe9, 0x20ac, 0 };
	memset(out, '#', sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, mixed, 8), 6U);
	EXPECT_EQ(memcmp(out, "A\xc3\xa9\xe2\x82\xac\0", 7), 0);
	memset(out, '#', sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, mixed, 1), 1U);
	EXPECT_EQ(out[0], 'A');
	EXPECT_EQ(out[1], '#');
	EXPECT_EQ(ucs2_as_utf8(out, mixed, 0), 0U);
}

/* Random strings: the conversion agrees with ucs2_utf8size and decodes back
 * to the same units. */
TEST(ucs2_as_utf8, random_round_trip)
{
	std::mt19937 rng(8);
	for (int k = 0; k < 2000; k++) {
		std::vector<ucs2_char_t> s(rng() % 12);
		for (auto &c : s) {
			unsigned int kind = rng() % 3;
			c = (ucs2_char_t)(kind == 0 ? 1 + rng() % 0x7f : kind == 1 ? 0x80 + rng() % 0x780 : 0x800 + rng() % 0xf800);
		}
		s.push_back(0);
		size_t need = ucs2_utf8size(s.data());
		std::vector<u8> out(need + 1, 0xee);
		ASSERT_EQ(ucs2_as_utf8(out.data(), s.data(), need + 1), need);
		ASSERT_EQ(out[need], 0);
		std::vector<ucs2_char_t> back;
		for (size_t i = 0; i < need;) {
			u8 b = out[i];
			if (b < 0x80) {
				back.push_back(b);
				i += 1;
			} else if ((b & 0xe0) == 0xc0) {
				back.push_back((ucs2_char_t)((b & 0x1f) << 6 | (out[i + 1] & 0x3f)));
				i += 2;
			} else {
				back.push_back((ucs2_char_t)((b & 0x0f) << 12 | (out[i + 1] & 0x3f) << 6 | (out[i + 2] & 0x3f)));
				i += 3;
			}
		}
		back.push_back(0);
		ASSERT_EQ(back, s);
	}
}

} // namespace
