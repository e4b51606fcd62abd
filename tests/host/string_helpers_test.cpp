// stand-ins: host_slab
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vemar/string_helpers.h>
#include <vemar/slab.h>
#include "host_support.h"

extern "C" __attribute__((weak)) const char hex_asc[] = "0123456789abcdef";

namespace {

std::string escape(const std::string &in, unsigned int flags, const char *only = nullptr)
{
	int n = string_escape_mem(in.data(), in.size(), nullptr, 0, flags, only);
	std::string out(n, '\0');
	EXPECT_EQ(string_escape_mem(in.data(), in.size(), out.data(), out.size(), flags, only), n);
	return out;
}

TEST(string_escape_mem, classes)
{
	const struct {
		std::string in;
		unsigned int flags;
		const char *only;
		std::string out;
	} cases[] = {
		{ "\n", ESCAPE_SPACE, nullptr, "\\n" },
		{ "\n", ESCAPE_OCTAL, nullptr, "\\012" },
		{ "\n", ESCAPE_HEX, nullptr, "\\x0a" },
		{ "a\tb\r\v\f", ESCAPE_SPACE, nullptr, "a\\tb\\r\\v\\f" },
		{ "\\\a\x1b\"x", ESCAPE_SPECIAL, nullptr, "\\\\\\a\\e\\\"x" },
		{ std::string("a\0b", 3), ESCAPE_NULL, nullptr, "a\\0b" },
		{ std::string("\n\0\x01", 3), ESCAPE_ANY, nullptr, "\\n\\0\\001" },
		/* The first class that applies wins. */
		{ "\n", ESCAPE_SPACE | ESCAPE_HEX, nullptr, "\\n" },
		{ "ab", ESCAPE_OCTAL, nullptr, "\\141\\142" },
		/* Non-printable only: printable passes. */
		{ "a\x01", ESCAPE_OCTAL | ESCAPE_NP, nullptr, "a\\001" },
		/* Non-ASCII only: ASCII passes. */
		{ "a\x01\xe9", ESCAPE_HEX | ESCAPE_NA, nullptr, "a\x01\\xe9" },
		/* Printable ASCII passes. */
		{ "a \x7f\xe9", ESCAPE_HEX | ESCAPE_NAP, nullptr, "a \\x7f\\xe9" },
		/* A set restricts the escaping to its members... */
		{ "a\nb\t", ESCAPE_SPACE, "\t", "a\nb\\t" },
		/* ...or, appended, adds them to the class rules. */
		{ "ab\x01", ESCAPE_HEX | ESCAPE_NAP | ESCAPE_APPEND, "b", "a\\x62\\x01" },
		{ "plain", 0, nullptr, "plain" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(escape(c.in, c.flags, c.only), c.out) << c.in << " flags " << c.flags;
}

TEST(string_escape_mem, counts_beyond_the_buffer)
{
	char out[4];
	memset(out, '#', sizeof(out));
	EXPECT_EQ(string_escape_mem("\n\n\n", 3, out, 3, ESCAPE_SPACE, nullptr), 6);
	EXPECT_EQ(std::string(out, 4), "\\n\\#");
}

std::string unescape(const char *in, unsigned int flags, size_t size = 256)
{
	char buf[256];
	std::string src = in;
	int n = string_unescape(src.data(), buf, size, flags);
	EXPECT_EQ(buf[n], '\0');
	return std::string(buf, n);
}

TEST(string_unescape, classes)
{
	const struct {
		const char *in;
		unsigned int flags;
		std::string out;
	} cases[] = {
		{ "\\101", UNESCAPE_OCTAL, "A" },
		{ "\\x4g", UNESCAPE_HEX, "\x04g" },
		{ "\\x41B", UNESCAPE_HEX, "AB" },
		{ "\\xg", UNESCAPE_HEX, "\\xg" },
		{ "\\n\\t\\r\\v\\f", UNESCAPE_SPACE, "\n\t\r\v\f" },
		{ "\\n", UNESCAPE_OCTAL, "\\n" },
		{ "\\\"\\\\\\a\\e", UNESCAPE_SPECIAL, "\"\\\a\x1b" },
		{ "\\777", UNESCAPE_OCTAL, "\0777" },	/* stops before the value leaves a byte */
		{ "\\3777", UNESCAPE_OCTAL, "\3777" },
		{ "\\1234", UNESCAPE_OCTAL, "S4" },
		{ "\\0", UNESCAPE_OCTAL, std::string(1, '\0') },
		{ "a\\", UNESCAPE_ANY, "a\\" },
		{ "\\q", UNESCAPE_ANY, "\\q" },
		{ "\\n\\101\\x41\\\\", UNESCAPE_ANY, "\nAA\\" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(unescape(c.in, c.flags), c.out) << c.in;
}

TEST(string_unescape, size_limits_the_input)
{
	EXPECT_EQ(unescape("abcdef", UNESCAPE_ANY, 4), "abc");
	EXPECT_EQ(unescape("abcdef", UNESCAPE_ANY, 1), "");
	char untouched = '#';
	char src[] = "abc";
	EXPECT_EQ(string_unescape(src, &untouched, 0, UNESCAPE_ANY), 0);
	EXPECT_EQ(untouched, '#');
	/* In place. */
	char buf[] = "x\\x41y";
	EXPECT_EQ(string_unescape(buf, buf, sizeof(buf), UNESCAPE_ANY), 3);
	EXPECT_STREQ(buf, "xAy");
}

/* Hex-escaping any bytes and unescaping the result gives the bytes back. */
TEST(string_escape, random_round_trip)
{
	std::mt19937 rng(9);
	for (int k = 0; k < 2000; k++) {
		std::string in(rng() % 20, ' ');
		for (auto &ch : in)
			ch = (char)(1 + rng() % 255);
		/* A literal backslash must be escaped too, or it reads as an escape. */
		std::string esc2 = escape(in, ESCAPE_HEX | ESCAPE_NAP | ESCAPE_APPEND, "\\");
		std::vector<char> out(esc2.size() + 1);
		std::string src = esc2;
		int n = string_unescape(src.data(), out.data(), out.size(), UNESCAPE_HEX);
		ASSERT_EQ(std::string(out.data(), n), in) << esc2;
	}
}

TEST(kstrdup_quotable, hex_escapes)
{
	char *q = kstrdup_quotable("a\nb", GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "a\\x0ab");
	kfree(q);
	q = kstrdup_quotable("\f\r\t\v\a\x1b\\\"ok\x01", GFP_KERNEL);
	EXPECT_STREQ(q, "\\x0c\\x0d\\x09\\x0b\\x07\\x1b\\x5c\\x22ok\x01");
	kfree(q);
	EXPECT_EQ(kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);
}

TEST(string_get_size, table)
{
	const struct {
		u64 size, blk;
		enum string_size_units units;
		const char *out;
	} cases[] = {
		{ 1024, 1024, STRING_UNITS_2, "1.00 MiB" },
		{ 0, 512, STRING_UNITS_2, "0 B" },
		{ 7, 0, STRING_UNITS_10, "0 B" },
		{ 1, 1500000, STRING_UNITS_10, "1.50 MB" },
		{ 1, 999, STRING_UNITS_10, "999 B" },
		{ 1, 1000, STRING_UNITS_10, "1.00 kB" },
		{ 1, 1023, STRING_UNITS_2, "1023 B" },
		{ 1, 1536, STRING_UNITS_2, "1.50 KiB" },
		{ 12345, 1, STRING_UNITS_10, "12.3 kB" },
		{ 123456, 1, STRING_UNITS_10, "123 kB" },
		{ 1999, 1, STRING_UNITS_10, "2.00 kB" },
		{ 8ULL << 40, 512, STRING_UNITS_2, "4.00 PiB" },
		{ ~0ULL, ~0ULL, STRING_UNITS_10, "340 UNK" },
		{ 1ULL << 32, 1ULL << 32, STRING_UNITS_2, "16.0 EiB" },
	};
	for (const auto &c : cases) {
		char buf[32];
		string_get_size(c.size, c.blk, c.units, buf, sizeof(buf));
		EXPECT_STREQ(buf, c.out) << c.size << " x " << c.blk;
	}
	char small[4];
	string_get_size(1024, 1024, STRING_UNITS_2, small, sizeof(small));
	EXPECT_STREQ(small, "1.0");
}

} // namespace
