#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <vemar/kstrtox.h>
#include <vemar/errno.h>

namespace {

struct ull_case {
	const char *s;
	unsigned int base;
	int err;
	unsigned long long val;
};

TEST(kstrtoull, table)
{
	const ull_case cases[] = {
		{ "0", 10, 0, 0 },
		{ "+7", 10, 0, 7 },
		{ "18446744073709551615", 10, 0, ~0ULL },
		{ "18446744073709551616", 10, -ERANGE, 0 },
		{ "99999999999999999999", 10, -ERANGE, 0 },
		{ "0xffffffffffffffff", 0, 0, ~0ULL },
		{ "0x10000000000000000", 0, -ERANGE, 0 },
		{ "1777777777777777777777", 8, 0, ~0ULL },
		{ "2000000000000000000000", 8, -ERANGE, 0 },
		{ "0x10", 0, 0, 16 },
		{ "0X1f", 0, 0, 31 },
		{ "010", 0, 0, 8 },
		{ "08", 0, -EINVAL, 0 },
		{ "0", 0, 0, 0 },
		{ "0x", 16, -EINVAL, 0 },
		{ "0x", 0, -EINVAL, 0 },
		{ "0x1A", 16, 0, 26 },
		{ "1A", 16, 0, 26 },
		{ "fg", 16, -EINVAL, 0 },
		{ "12\n", 10, 0, 12 },
		{ "12\n\n", 10, -EINVAL, 0 },
		{ " 12", 10, -EINVAL, 0 },
		{ "12 ", 10, -EINVAL, 0 },
		{ "", 10, -EINVAL, 0 },
		{ "\n", 10, -EINVAL, 0 },
		{ "-1", 10, -EINVAL, 0 },
		{ "++1", 10, -EINVAL, 0 },
		{ "101", 2, 0, 5 },
		{ "102", 2, -EINVAL, 0 },
		{ "z", 36, -EINVAL, 0 },	/* letters past 'f' never count */
	};
	for (const auto &c : cases) {
		unsigned long long v = 0x5a5a;
		int err = kstrtoull(c.s, c.base, &v);
		EXPECT_EQ(err, c.err) << '"' << c.s << "\" base " << c.base;
		EXPECT_EQ(v, c.err ? 0x5a5aULL : c.val) << '"' << c.s << '"';
	}
}

struct ll_case {
	const char *s;
	int err;
	long long val;
};

TEST(kstrtoll, table)
{
	const ll_case cases[] = {
		{ "-9223372036854775808", 0, LLONG_MIN },
		{ "9223372036854775807", 0, LLONG_MAX },
		{ "9223372036854775808", -ERANGE, 0 },
		{ "-9223372036854775809", -ERANGE, 0 },
		{ "-18446744073709551615", -ERANGE, 0 },
		{ "-0", 0, 0 },
		{ "+5", 0, 5 },
		{ "-5\n", 0, -5 },
		{ "-+5", -EINVAL, 0 },
		{ "+-5", -EINVAL, 0 },
		{ "--5", -EINVAL, 0 },
		{ "-", -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		long long v = 77;
		EXPECT_EQ(kstrtoll(c.s, 10, &v), c.err) << c.s;
		EXPECT_EQ(v, c.err ? 77 : c.val) << c.s;
	}
}

TEST(kstrtox, narrow_types_check_their_range)
{
	unsigned int ui = 1;
	EXPECT_EQ(kstrtouint("4294967295", 10, &ui), 0);
	EXPECT_EQ(ui, 4294967295U);
	EXPECT_EQ(kstrtouint("4294967296", 10, &ui), -ERANGE);
	EXPECT_EQ(ui, 4294967295U);

	int i = 1;
	EXPECT_EQ(kstrtoint("-2147483648", 10, &i), 0);
	EXPECT_EQ(i, INT_MIN);
	EXPECT_EQ(kstrtoint("2147483648", 10, &i), -ERANGE);
	EXPECT_EQ(kstrtoint("-2147483649", 10, &i), -ERANGE);
	EXPECT_EQ(kstrtoint("12\n", 10, &i), 0);
	EXPECT_EQ(i, 12);
	EXPECT_EQ(kstrtoint("12\n\n", 10, &i), -EINVAL);

	u16 u16v;
	EXPECT_EQ(kstrtou16("65535", 0, &u16v), 0);
	EXPECT_EQ(u16v, 65535);
	EXPECT_EQ(kstrtou16("65536", 0, &u16v), -ERANGE);
	s16 s16v;
	EXPECT_EQ(kstrtos16("-32768", 0, &s16v), 0);
	EXPECT_EQ(s16v, -32768);
	EXPECT_EQ(kstrtos16("32768", 0, &s16v), -ERANGE);
	u8 u8v;
	EXPECT_EQ(kstrtou8("0xff", 0, &u8v), 0);
	EXPECT_EQ(u8v, 0xff);
	EXPECT_EQ(kstrtou8("256", 0, &u8v), -ERANGE);
	EXPECT_EQ(kstrtou8("-1", 0, &u8v), -EINVAL);
	s8 s8v;
	EXPECT_EQ(kstrtos8("-128", 0, &s8v), 0);
	EXPECT_EQ(s8v, -128);
	EXPECT_EQ(kstrtos8("128", 0, &s8v), -ERANGE);

	unsigned long ul;
	EXPECT_EQ(kstrtoul("18446744073709551615", 10, &ul), 0);
	EXPECT_EQ(ul, ~0UL);
	long l;
	EXPECT_EQ(kstrtol("-9223372036854775808", 10, &l), 0);
	EXPECT_EQ(l, LONG_MIN);
}

TEST(kstrtobool, table)
{
	const struct {
		const char *s;
		int err;
		bool val;
	} cases[] = {
		{ "y", 0, true },   { "Yes", 0, true },  { "1x", 0, true },     { "on", 0, true },
		{ "ON", 0, true },  { "n", 0, false },   { "no", 0, false },    { "0", 0, false },
		{ "off", 0, false }, { "oF", 0, false }, { "offline", 0, false }, { "o", -EINVAL, false },
		{ "t", -EINVAL, false }, { "", -EINVAL, false }, { "2", -EINVAL, false },
	};
	for (const auto &c : cases) {
		bool v = !c.val;
		EXPECT_EQ(kstrtobool(c.s, &v), c.err) << c.s;
		if (!c.err)
			EXPECT_EQ(v, c.val) << c.s;
	}
	bool v = true;
	EXPECT_EQ(kstrtobool(nullptr, &v), -EINVAL);
	EXPECT_TRUE(v);
}

/* Random numbers printed in random bases round-trip; one more digit past
 * the largest value always reports overflow. */
TEST(kstrtoull, random_round_trip)
{
	std::mt19937_64 rng(7);
	for (int n = 0; n < 5000; n++) {
		unsigned long long v = rng() >> (rng() % 64);
		static const unsigned int bases[] = { 8, 10, 16 };
		unsigned int base = bases[rng() % 3];
		std::string s;
		unsigned long long t = v;
		do {
			s.insert(s.begin(), "0123456789abcdef"[t % base]);
			t /= base;
		} while (t);
		unsigned long long got;
		ASSERT_EQ(kstrtoull(s.c_str(), base, &got), 0) << s;
		ASSERT_EQ(got, v) << s;
		if (v > ~0ULL / base) {
			std::string more = s + "0";
			ASSERT_EQ(kstrtoull(more.c_str(), base, &got), -ERANGE) << more;
		}
	}
}

TEST(parse_integer, overflow_bit_and_limit)
{
	unsigned long long v;
	EXPECT_EQ(_parse_integer("123", 10, &v), 3U);
	EXPECT_EQ(v, 123U);
	EXPECT_EQ(_parse_integer_limit("12345", 10, &v, 2), 2U);
	EXPECT_EQ(v, 12U);
	unsigned int rv = _parse_integer("18446744073709551616", 10, &v);
	EXPECT_EQ(rv, 20U | KSTRTOX_OVERFLOW);
	EXPECT_EQ(v, 0U); /* the wrapped value */

	unsigned int base = 0;
	const char *s = _parse_integer_fixup_radix("0xg", &base);
	EXPECT_EQ(base, 8U);
	EXPECT_STREQ(s, "0xg");
	base = 16;
	EXPECT_STREQ(_parse_integer_fixup_radix("0xg", &base), "g");
}

TEST(simple_strto, prefix_parsing)
{
	char *end;
	const char *big = "18446744073709551616z";
	EXPECT_EQ(simple_strtoul(big, &end, 10), 0UL);
	EXPECT_EQ(end, big + 20);

	const char *s = "0x1fg";
	EXPECT_EQ(simple_strtoull(s, &end, 0), 0x1fULL);
	EXPECT_EQ(*end, 'g');
	EXPECT_EQ(simple_strtol("-42k", &end, 10), -42);
	EXPECT_EQ(*end, 'k');
	EXPECT_EQ(simple_strtoll("-9223372036854775808", nullptr, 10), LLONG_MIN);
	/* No sign handling in the unsigned forms, no white-space skipping. */
	const char *neg = "-5";
	EXPECT_EQ(simple_strtoul(neg, &end, 10), 0UL);
	EXPECT_EQ(end, neg);
	const char *sp = " 5";
	EXPECT_EQ(simple_strtoul(sp, &end, 10), 0UL);
	EXPECT_EQ(end, sp);

	/* A prefix that uses up the limit yields 0 and stops at the limit. */
	const char *hex = "0x55";
	EXPECT_EQ(simple_strntoull(hex, 2, &end, 16), 0ULL);
	EXPECT_EQ(end, hex + 2);
	EXPECT_EQ(simple_strntoull(hex, 3, &end, 16), 5ULL);
	EXPECT_EQ(end, hex + 3);
}

TEST(get_option, results)
{
	const struct {
		const char *s;
		int ret;
		int val;
		const char *rest;
	} cases[] = {
		{ "-5,7", 2, -5, "7" },
		{ "12", 1, 12, "" },
		{ "0x10-20", 3, 16, "-20" },
		{ "7x", 1, 7, "x" },
		{ "abc", 0, 0, "abc" },
		{ "", 0, 0, "" },
	};
	for (const auto &c : cases) {
		std::string buf = c.s;
		char *p = buf.data();
		int v = 0;
		EXPECT_EQ(get_option(&p, &v), c.ret) << c.s;
		if (c.ret)
			EXPECT_EQ(v, c.val) << c.s;
		EXPECT_STREQ(p, c.rest) << c.s;
	}
	char *null_str = nullptr;
	EXPECT_EQ(get_option(&null_str, nullptr), 0);
	char num[] = "3,4";
	char *p = num;
	EXPECT_EQ(get_option(&p, nullptr), 2);
}

std::vector<int> options(const char *s, int nints, const char **rest = nullptr)
{
	std::vector<int> ints(std::max(nints, 1) + 4, -999);
	const char *r = get_options(s, nints, ints.data());
	if (rest)
		*rest = r;
	ints.resize(1 + (nints ? ints[0] : 0));
	return ints;
}

TEST(get_options, lists_and_ranges)
{
	EXPECT_EQ(options("1-3,5", 10), (std::vector<int>{ 4, 1, 2, 3, 5 }));
	EXPECT_EQ(options("1,2,3", 10), (std::vector<int>{ 3, 1, 2, 3 }));
	/* A backwards range ends the list; its start is not counted. */
	EXPECT_EQ(options("4,3-1,9", 10), (std::vector<int>{ 1, 4 }));
	/* A range wider than the room fills it and ends the list. */
	EXPECT_EQ(options("1-100,5", 4), (std::vector<int>{ 3, 1, 2, 3 }));
	EXPECT_EQ(options("1,2,3,4,5", 3), (std::vector<int>{ 2, 1, 2 }));
	EXPECT_EQ(options("1-3", 4), (std::vector<int>{ 3, 1, 2, 3 }));
	const char *rest;
	options("7,8;x", 10, &rest);
	EXPECT_STREQ(rest, ";x");
	/* Counting only: every value of every range. */
	int count[1];
	get_options("1-3,5,10-20", 0, count);
	EXPECT_EQ(count[0], 3 + 1 + 11);
}

TEST(memparse, suffixes)
{
	const struct {
		const char *s;
		unsigned long long val;
		const char *rest;
	} cases[] = {
		{ "2M", 2ULL << 20, "" },	 { "0x10k", 16384, "" },   { "1G", 1ULL << 30, "" },
		{ "3t", 3ULL << 40, "" },	 { "1P", 1ULL << 50, "" }, { "2e", 2ULL << 60, "" },
		{ "16E", 0, "" },		 { "5", 5, "" },	   { "5x", 5, "x" },
		{ "4KB", 4096, "B" },		 { "010", 8, "" },
	};
	for (const auto &c : cases) {
		char *end;
		EXPECT_EQ(memparse(c.s, &end), c.val) << c.s;
		EXPECT_STREQ(end, c.rest) << c.s;
	}
	EXPECT_EQ(memparse("1k", nullptr), 1024ULL);
}

TEST(parse_option_str, items)
{
	EXPECT_TRUE(parse_option_str("noapic,nosmp", "nosmp"));
	EXPECT_TRUE(parse_option_str("noapic,nosmp", "noapic"));
	EXPECT_FALSE(parse_option_str("nosmpx", "nosmp"));
	EXPECT_FALSE(parse_option_str("xnosmp", "nosmp"));
	EXPECT_FALSE(parse_option_str("", "nosmp"));
	EXPECT_TRUE(parse_option_str("a,,b", "b"));
}

TEST(next_arg, splitting)
{
	const struct {
		const char *in;
		const char *param;
		const char *val; /* nullptr: no value */
		const char *rest;
	} cases[] = {
		{ "a=\"b c\" d", "a", "b c", "d" },
		{ "root=/dev/sda1  ro", "root", "/dev/sda1", "ro" },
		{ "quiet", "quiet", nullptr, "" },
		{ "=x y", "=x", nullptr, "y" },
		{ "a==b", "a", "=b", "" },
		{ "\"p q\" r", "p q", nullptr, "r" },
		{ "x= y", "x", "", "y" },
		{ "", "", nullptr, "" },
	};
	for (const auto &c : cases) {
		std::string buf = c.in;
		char *param, *val;
		char *rest = next_arg(buf.data(), &param, &val);
		EXPECT_STREQ(param, c.param) << c.in;
		if (c.val)
			EXPECT_STREQ(val, c.val) << c.in;
		else
			EXPECT_EQ(val, nullptr) << c.in;
		EXPECT_STREQ(rest, c.rest) << c.in;
	}
}

} // namespace
