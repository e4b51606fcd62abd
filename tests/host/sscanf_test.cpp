/* The host C library has its own sscanf, and its headers may route calls to
 * a differently named entry point.  The cases here call the kernel's
 * definition by its symbol through a separate name, so the C library's
 * declarations cannot pick another one. */
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vemar/types.h>

extern "C" int kernel_sscanf(const char *buf, const char *fmt, ...) __asm__("sscanf")
	__attribute__((format(scanf, 2, 3)));

/* Some cases feed deliberately malformed formats. */
#pragma clang diagnostic ignored "-Wformat"

namespace {

TEST(sscanf, literals_and_integers)
{
	int a = -1, b = -1;
	EXPECT_EQ(kernel_sscanf("a1b", "a%db", &a), 1);
	EXPECT_EQ(a, 1);
	EXPECT_EQ(kernel_sscanf("12", "%1d%d", &a, &b), 2);
	EXPECT_EQ(a, 1);
	EXPECT_EQ(b, 2);
	EXPECT_EQ(kernel_sscanf("x1", "y%d", &a), 0);
	EXPECT_EQ(kernel_sscanf("1 2", "%d,%d", &a, &b), 1);
	EXPECT_EQ(kernel_sscanf("  -17   +", "%d +", &a), 1);
	EXPECT_EQ(a, -17);
	EXPECT_EQ(kernel_sscanf("-", "%d", &a), 0);
	EXPECT_EQ(kernel_sscanf("-5", "%1d", &a), 0);
	EXPECT_EQ(kernel_sscanf("-5", "%2d", &a), 1);
	EXPECT_EQ(a, -5);
}

TEST(sscanf, bases_and_qualifiers)
{
	unsigned int u;
	int i;
	EXPECT_EQ(kernel_sscanf("0x1F 017 0x10 010 12", "%x %o %i %i %u", &u, &u, &i, &i, &u), 5);
	int i1, i2;
	unsigned int x, o;
	EXPECT_EQ(kernel_sscanf("ff 17 0x10 010", "%x %o %i %i", &x, &o, &i1, &i2), 4);
	EXPECT_EQ(x, 0xffU);
	EXPECT_EQ(o, 017U);
	EXPECT_EQ(i1, 16);
	EXPECT_EQ(i2, 8);
	EXPECT_EQ(kernel_sscanf("8", "%o", &o), 0);
	EXPECT_EQ(kernel_sscanf("g", "%x", &x), 0);

	signed char hh;
	unsigned char uhh;
	short h;
	long l;
	long long ll;
	unsigned long long ull;
	size_t z;
	EXPECT_EQ(kernel_sscanf("-129 300 -40000 -5000000000 -1 18446744073709551615 77",
				"%hhd %hhu %hd %ld %lld %Lu %zu",
				&hh, &uhh, &h, &l, &ll, &ull, &z),
		  7);
	EXPECT_EQ(hh, (signed char)-129);
	EXPECT_EQ(uhh, (unsigned char)300);
	EXPECT_EQ(h, (short)-40000);
	EXPECT_EQ(l, -5000000000L);
	EXPECT_EQ(ll, -1LL);
	EXPECT_EQ(ull, ~0ULL);
	EXPECT_EQ(z, 77U);

	/* Overflow wraps rather than failing. */
	EXPECT_EQ(kernel_sscanf("18446744073709551617", "%llu", &ull), 1);
	EXPECT_EQ(ull, 1ULL);
}

TEST(sscanf, widths)
{
	int a, b;
	EXPECT_EQ(kernel_sscanf("12345", "%2d%3d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 345);
	EXPECT_EQ(kernel_sscanf("5", "%0d", &a), 0);
	/* 65536 wraps to 0 in the 16-bit width: refused. */
	EXPECT_EQ(kernel_sscanf("5", "%65536d", &a), 0);
	/* 65537 wraps to 1. */
	EXPECT_EQ(kernel_sscanf("56", "%65537d", &a), 1);
	EXPECT_EQ(a, 5);
	EXPECT_EQ(kernel_sscanf("0x12", "%3x", &a), 1);
	EXPECT_EQ(a, 1);
}

TEST(sscanf, chars_strings_and_sets)
{
	char buf[16];
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(kernel_sscanf("abc", "%c", buf), 1);
	EXPECT_EQ(buf[0], 'a');
	EXPECT_EQ(buf[1], 'Z'); /* no terminator */
	EXPECT_EQ(kernel_sscanf("", "%c", buf), 0);
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(kernel_sscanf("ab", "%5c", buf), 1);
	EXPECT_EQ(std::string(buf, 3), "abZ");

	char s1[16], s2[16];
	EXPECT_EQ(kernel_sscanf("  hello world", "%s %s", s1, s2), 2);
	EXPECT_STREQ(s1, "hello");
	EXPECT_STREQ(s2, "world");
	EXPECT_EQ(kernel_sscanf("abcdef", "%3s%s", s1, s2), 2);
	EXPECT_STREQ(s1, "abc");
	EXPECT_STREQ(s2, "def");
	EXPECT_EQ(kernel_sscanf("x   ", "x%s", s1), 1);
	EXPECT_STREQ(s1, "");

	EXPECT_EQ(kernel_sscanf("ab:cd", "%2[^:]", s1), 1);
	EXPECT_STREQ(s1, "ab");
	EXPECT_EQ(kernel_sscanf("abc:cd", "%9[^:]:%9s", s1, s2), 2);
	EXPECT_STREQ(s1, "abc");
	EXPECT_STREQ(s2, "cd");
	EXPECT_EQ(kernel_sscanf("aabbc", "%9[ab]", s1), 1);
	EXPECT_STREQ(s1, "aabb");
	EXPECT_EQ(kernel_sscanf("c", "%9[ab]", s1), 0);
	EXPECT_EQ(kernel_sscanf("ab", "%[ab]", s1), 0);	/* width required */
	EXPECT_EQ(kernel_sscanf("ab", "%9[]", s1), 0);	/* empty set */
	EXPECT_EQ(kernel_sscanf("ab", "%9[ab", s1), 0);	/* no closing bracket */
}

TEST(sscanf, count_suppression_and_percent)
{
	int n = -1, a = -1, b = -1;
	EXPECT_EQ(kernel_sscanf("12 34", "%d%n", &a, &n), 1);
	EXPECT_EQ(n, 2);
	n = -1;
	EXPECT_EQ(kernel_sscanf("12", "%d%n", &a, &n), 1);
	EXPECT_EQ(n, 2); /* at the end of the input */
	EXPECT_EQ(kernel_sscanf("skip 7", "%*s %d", &a), 1);
	EXPECT_EQ(a, 7);
	EXPECT_EQ(kernel_sscanf("", "%*d"), 0);
	EXPECT_EQ(kernel_sscanf("ab 5", "%*[a] %d", &a), 0);
	EXPECT_EQ(kernel_sscanf("50% 3", "%d%% %d", &a, &b), 2);
	EXPECT_EQ(b, 3);
	EXPECT_EQ(kernel_sscanf("50x 3", "%d%% %d", &a, &b), 1);
	EXPECT_EQ(kernel_sscanf("5", "%q", &a), 0);
}

/* Numbers written with random spacing and bases read back exactly. */
TEST(sscanf, random_round_trip)
{
	std::mt19937_64 rng(11);
	for (int k = 0; k < 2000; k++) {
		long long v = (long long)(rng() >> (rng() % 64));
		if (rng() & 1)
			v = -v;
		unsigned long long x = rng();
		char text[96];
		snprintf(text, sizeof(text), "%*s%lld,%llx;%llo", (int)(rng() % 4), "", v, x, x);
		long long gv;
		unsigned long long gx, go;
		ASSERT_EQ(kernel_sscanf(text, "%lld,%llx;%llo", &gv, &gx, &go), 3) << text;
		ASSERT_EQ(gv, v);
		ASSERT_EQ(gx, x);
		ASSERT_EQ(go, x);
	}
}

} // namespace
