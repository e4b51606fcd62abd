// stand-ins: host_slab
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vemar/parser.h>
#include <vemar/errno.h>
#include <vemar/slab.h>

namespace {

enum { OPT_SIZE, OPT_MODE, OPT_NAME, OPT_PAIR, OPT_PCT, OPT_HEX, OPT_FLAG, OPT_FOUR, OPT_ERR };

const struct match_token tokens[] = {
	{ OPT_SIZE, "size=%u" },     { OPT_MODE, "mode=%o" },	 { OPT_NAME, "name=%3s" },
	{ OPT_PAIR, "pair=%d:%d" },  { OPT_PCT, "pct=%d%%" },	 { OPT_HEX, "hex=%x" },
	{ OPT_FLAG, "flag" },	     { OPT_FOUR, "q=%d,%d,%d,%d" }, { OPT_ERR, nullptr },
};

std::string arg(const substring_t &s)
{
	return std::string(s.from, s.to);
}

TEST(match_token, patterns)
{
	const struct {
		const char *in;
		int token;
		std::vector<std::string> args;
	} cases[] = {
		{ "size=0x10", OPT_SIZE, { "0x10" } },
		{ "size=12k", OPT_ERR, {} }, /* the number must end the option */
		{ "size=", OPT_ERR, {} },
		{ "mode=0755", OPT_MODE, { "0755" } },
		{ "name=abcdef", OPT_ERR, {} }, /* width 3 leaves text over */
		{ "name=abc", OPT_NAME, { "abc" } },
		{ "pair=-3:4", OPT_PAIR, { "-3", "4" } },
		{ "pct=50%", OPT_PCT, { "50" } },
		{ "pct=50", OPT_ERR, {} },
		{ "hex=ff", OPT_HEX, { "ff" } },
		{ "flag", OPT_FLAG, {} },
		{ "flags", OPT_ERR, {} },
		{ "q=1,2,3,4", OPT_ERR, {} }, /* a fourth argument fails */
	};
	for (const auto &c : cases) {
		std::string buf = c.in;
		substring_t args[MAX_OPT_ARGS];
		int t = match_token(buf.data(), tokens, args);
		EXPECT_EQ(t, c.token) << c.in;
		if (t == c.token)
			for (size_t i = 0; i < c.args.size(); i++)
				EXPECT_EQ(arg(args[i]), c.args[i]) << c.in;
	}
}

int int_of(const char *text, int (*fn)(substring_t *, int *), int *out)
{
	std::string buf = text;
	substring_t s = { buf.data(), buf.data() + buf.size() };
	return fn(&s, out);
}

TEST(match_int, values_and_errors)
{
	int v = 99;
	EXPECT_EQ(int_of("abc", match_int, &v), -EINVAL);
	EXPECT_EQ(int_of("3000000000", match_int, &v), -ERANGE);
	EXPECT_EQ(int_of("-2147483649", match_int, &v), -ERANGE);
	EXPECT_EQ(int_of("-", match_int, &v), -EINVAL);
	EXPECT_EQ(v, 99);
	EXPECT_EQ(int_of("-2147483648", match_int, &v), 0);
	EXPECT_EQ(v, INT_MIN);
	EXPECT_EQ(int_of("0x1f", match_int, &v), 0);
	EXPECT_EQ(v, 31);
	EXPECT_EQ(int_of("755", match_octal, &v), 0);
	EXPECT_EQ(v, 0755);
	EXPECT_EQ(int_of("ff", match_hex, &v), 0);
	EXPECT_EQ(v, 255);
	EXPECT_EQ(int_of("g", match_hex, &v), -EINVAL);

	/* Only the substring counts, not what follows it. */
	char text[] = "12345";
	substring_t s = { text, text + 2 };
	EXPECT_EQ(match_int(&s, &v), 0);
	EXPECT_EQ(v, 12);
}

TEST(match_uint_u64, strict_forms)
{
	char t1[] = "4294967295";
	substring_t s1 = { t1, t1 + strlen(t1) };
	unsigned int u;
	EXPECT_EQ(match_uint(&s1, &u), 0);
	EXPECT_EQ(u, 4294967295U);
	char t2[] = "4294967296";
	substring_t s2 = { t2, t2 + strlen(t2) };
	EXPECT_EQ(match_uint(&s2, &u), -ERANGE);
	char t3[] = "0x10";
	substring_t s3 = { t3, t3 + strlen(t3) };
	EXPECT_EQ(match_uint(&s3, &u), -EINVAL); /* base 10 only */
	u64 v;
	EXPECT_EQ(match_u64(&s3, &v), 0);
	EXPECT_EQ(v, 16U);
}

TEST(match_strlcpy, truncates_and_reports_length)
{
	char text[] = "abcdef";
	substring_t s = { text + 1, text + 5 };
	char out[8];
	memset(out, '#', sizeof(out));
	EXPECT_EQ(match_strlcpy(out, &s, 3), 4U);
	EXPECT_STREQ(out, "bc");
	EXPECT_EQ(match_strlcpy(out, &s, sizeof(out)), 4U);
	EXPECT_STREQ(out, "bcde");
	out[0] = '#';
	EXPECT_EQ(match_strlcpy(out, &s, 0), 4U);
	EXPECT_EQ(out[0], '#');
	char *d = match_strdup(&s);
	EXPECT_STREQ(d, "bcde");
	kfree(d);
}

TEST(match_wildcard, table)
{
	const struct {
		const char *pat, *str;
		bool match;
	} cases[] = {
		{ "fo*", "foobar", true },   { "f?o", "foo", true },	{ "f?o", "fo", false },
		{ "*", "", true },	     { "", "", true },		{ "", "a", false },
		{ "*bar", "foobar", true },  { "*bar", "foobarx", false }, { "a*b*c", "aXbYbZc", true },
		{ "a*b*c", "aXbYbZ", false }, { "*a", "aaa", true },	{ "a*", "", false },
		{ "ab", "abc", false },	     { "abc", "ab", false },	{ "**", "x", true },
	};
	for (const auto &c : cases)
		EXPECT_EQ(match_wildcard(c.pat, c.str), c.match) << c.pat << " / " << c.str;
}

} // namespace
