// The argument parser and the standard parameter types: values set, errors
// and the exact messages, "--", quotes, levels, and the early-option pass.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "host_support.h"
#include <vemar/moduleparam.h>
#include <vemar/init.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/panic.h>

char boot_command_line[COMMAND_LINE_SIZE];

namespace {
int taints;
std::vector<std::string> early_seen;
int early_result;
} // namespace

extern "C" void add_taint(unsigned flag, int)
{
	if (flag == TAINT_USER)
		taints++;
}

namespace {

int early_level(char *val)
{
	early_seen.push_back(std::string("level:") + (val ? val : "(null)"));
	return early_result;
}
early_param("level", early_level);

int early_con(char *val)
{
	early_seen.push_back(std::string("earlycon:") + (val ? val : "(null)"));
	return 0;
}
early_param("earlycon", early_con);

int late_opt(char *val)
{
	early_seen.push_back(std::string("late:") + val);
	return 1;
}
__setup("level=", late_opt);

int iv;
bool bv, eo, inv;
int bint;
unsigned char by;
unsigned hex;
char *cp;
char sbuf[8];
const param_string sv = { sizeof(sbuf), sbuf };
int av[4];
u32 an;
const param_array arr = { 4, sizeof(int), &an, &param_ops_int, av };
int foo_bar;
int late_level;
int danger;

const kernel_param table[] = {
	{ "iv", nullptr, &param_ops_int, 0644, -1, 0, { &iv } },
	{ "bv", nullptr, &param_ops_bool, 0644, -1, 0, { &bv } },
	{ "eo", nullptr, &param_ops_bool_enable_only, 0644, -1, 0, { &eo } },
	{ "inv", nullptr, &param_ops_invbool, 0644, -1, 0, { &inv } },
	{ "bint", nullptr, &param_ops_bint, 0644, -1, 0, { &bint } },
	{ "by", nullptr, &param_ops_byte, 0644, -1, 0, { &by } },
	{ "hex", nullptr, &param_ops_hexint, 0644, -1, 0, { &hex } },
	{ "cp", nullptr, &param_ops_charp, 0644, -1, 0, { &cp } },
	{ "sv", nullptr, &param_ops_string, 0644, -1, 0, { (void *)&sv } },
	{ "av", nullptr, &param_array_ops, 0644, -1, 0, { (void *)&arr } },
	{ "foo_bar", nullptr, &param_ops_int, 0644, -1, 0, { &foo_bar } },
	{ "late", nullptr, &param_ops_int, 0644, 3, 0, { &late_level } },
	{ "danger", nullptr, &param_ops_int, 0644, -1, KERNEL_PARAM_FL_UNSAFE, { &danger } },
};
constexpr unsigned ntable = sizeof(table) / sizeof(table[0]);

class Params : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_log.clear();
		iv = 0;
		bv = eo = inv = false;
		bint = 0;
		by = 0;
		hex = 0;
		cp = nullptr;
		memset(sbuf, 0, sizeof(sbuf));
		memset(av, 0, sizeof(av));
		an = 0;
		foo_bar = late_level = danger = 0;
		taints = 0;
		early_seen.clear();
		early_result = 0;
	}
	/* Parses a copy of `line` at level -1; returns the parser's result as
	 * an error number (0 for the end of the line). */
	long parse(const std::string &line, std::string *rest = nullptr)
	{
		buf.assign(line.begin(), line.end());
		buf.push_back('\0');
		char *r = parse_args("test", buf.data(), table, ntable, -1, -1, nullptr, nullptr);
		if (IS_ERR(r))
			return PTR_ERR(r);
		if (rest)
			*rest = r ? r : "<null>";
		return 0;
	}
	std::vector<char> buf;
};

TEST(ParamEq, DashAndUnderscoreAreEqual)
{
	struct {
		const char *a, *b;
		bool eq;
	} cases[] = {
		{ "foo-bar", "foo_bar", true }, { "foo_bar", "foo-bar", true }, { "foo", "foo", true },
		{ "foo", "foo_", false },	{ "foo_", "foo", false },	 { "a-b-c", "a_b-c", true },
		{ "", "", true },		{ "x", "y", false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
		EXPECT_EQ(parameq(c.a, c.b), c.eq);
	}
	EXPECT_TRUE(parameqn("init=/x", "init=", 5));
	EXPECT_FALSE(parameqn("ini", "init=", 5));
}

TEST_F(Params, ValuesOfEachType)
{
	ASSERT_EQ(parse("iv=-12 bv by=0x7f hex=255 foo-bar=3 sv=\"a b\" bint inv=y cp=word"), 0);
	EXPECT_EQ(iv, -12);
	EXPECT_TRUE(bv);
	EXPECT_EQ(by, 0x7f);
	EXPECT_EQ(hex, 255u);
	EXPECT_EQ(foo_bar, 3);
	EXPECT_STREQ(sbuf, "a b");
	EXPECT_EQ(bint, 1);
	EXPECT_FALSE(inv);
	ASSERT_NE(cp, nullptr);
	EXPECT_STREQ(cp, "word");
	EXPECT_EQ(host_log, "");

	char page[4096];
	const struct {
		const kernel_param *kp;
		const char *shown;
	} gets[] = {
		{ &table[0], "-12\n" }, { &table[1], "Y\n" }, { &table[3], "Y\n" },
		{ &table[5], "127\n" }, { &table[6], "0x0000ff\n" }, { &table[8], "a b\n" },
	};
	for (auto &g : gets) {
		SCOPED_TRACE(g.kp->name);
		int n = g.kp->ops->get(page, g.kp);
		EXPECT_EQ(std::string(page, (size_t)n), g.shown);
	}
}

TEST_F(Params, ErrorsAndTheirMessages)
{
	const struct {
		const char *line;
		long err;
		const char *log; /* all messages of the line, in order */
	} cases[] = {
		{ "nope=1", -ENOENT, "\0013test: Unknown parameter `nope'\n" },
		{ "iv", -EINVAL, "\0013test: `' invalid for parameter `iv'\n" },
		{ "iv=abc", -EINVAL, "\0013test: `abc' invalid for parameter `iv'\n" },
		{ "by=300", -ERANGE, "\0013test: `300' invalid for parameter `by'\n" },
		{ "sv=12345678", -ENOSPC,
		  "\0013sv: string doesn't fit in 7 chars.\n"
		  "\0013test: `12345678' too large for parameter `sv'\n" },
		{ "av=1,2,3,4,5", -EINVAL,
		  "\0013av: can only take 4 arguments\n"
		  "\0013test: `1,2,3,4,5' invalid for parameter `av'\n" },
		{ "av=1,x", -EINVAL, "\0013test: `1,x' invalid for parameter `av'\n" },
		/* The last error wins; parsing goes on after each. */
		{ "nope iv=1 bv=maybe", -EINVAL,
		  "\0013test: Unknown parameter `nope'\n"
		  "\0013test: `maybe' invalid for parameter `bv'\n" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.line);
		SetUp();
		EXPECT_EQ(parse(c.line), c.err);
		EXPECT_EQ(host_log, c.log);
	}
	EXPECT_EQ(iv, 1);
}

TEST_F(Params, StringLimits)
{
	ASSERT_EQ(parse("sv=1234567"), 0);
	EXPECT_STREQ(sbuf, "1234567");
	std::string big(1025, 'x');
	EXPECT_EQ(parse("cp=" + big), -ENOSPC);
	EXPECT_NE(host_log.find("\0013cp: string parameter too long\n"), std::string::npos);
	EXPECT_EQ(cp, nullptr);
	SetUp();
	EXPECT_EQ(parse("cp=" + std::string(1024, 'y')), 0);
	ASSERT_NE(cp, nullptr);
	EXPECT_EQ(strlen(cp), 1024u);
	param_free_charp(&cp);
}

TEST_F(Params, ArraysStoreAndShowElements)
{
	EXPECT_EQ(parse("av=1,2,3,4,5"), -EINVAL);
	EXPECT_EQ(av[0], 1);
	EXPECT_EQ(av[3], 4);
	ASSERT_EQ(parse("av=7,8"), 0);
	EXPECT_EQ(an, 2u);
	char page[4096];
	int n = table[9].ops->get(page, &table[9]);
	EXPECT_EQ(std::string(page, (size_t)n), "7,8\n");
}

TEST_F(Params, DashesEndTheParse)
{
	std::string rest;
	ASSERT_EQ(parse("iv=1 -- bv=1 \"x y\"", &rest), 0);
	EXPECT_EQ(rest, "bv=1 \"x y\"");
	EXPECT_EQ(iv, 1);
	EXPECT_FALSE(bv);
	/* An error before "--" is what comes back. */
	EXPECT_EQ(parse("nope -- iv=2", &rest), -ENOENT);
	/* "--=x" is an ordinary word. */
	EXPECT_EQ(parse("--=x"), -ENOENT);
	ASSERT_EQ(parse("iv=5", &rest), 0);
	EXPECT_EQ(rest, "<null>");
}

TEST_F(Params, LevelsBoolsAndSafety)
{
	/* Outside the pass's levels: accepted, not set. */
	ASSERT_EQ(parse("late=4"), 0);
	EXPECT_EQ(late_level, 0);
	EXPECT_EQ(host_log, "");

	ASSERT_EQ(parse("eo=1"), 0);
	EXPECT_EQ(parse("eo=0"), -EROFS);
	EXPECT_TRUE(eo);
	SetUp();
	ASSERT_EQ(parse("eo=0"), 0);

	ASSERT_EQ(parse("danger=1 danger=2"), 0);
	EXPECT_EQ(danger, 2);
	EXPECT_EQ(taints, 2);
	EXPECT_NE(host_log.find("\0015Setting dangerous option danger - tainting kernel\n"), std::string::npos);
}

TEST_F(Params, BadInputNeverHangs)
{
	const char *lines[] = {
		"\"", "\"\"", "=", "==", "a=\"", "\"a=b", "   ", "\"unterminated quote words",
		"x=\"y z", "--\"", "\t\n--\n",
	};
	for (const char *l : lines) {
		SCOPED_TRACE(l);
		std::string rest;
		parse(l, &rest);
	}
	std::string huge(100000, 'a');
	huge[5000] = ' ';
	EXPECT_EQ(parse(huge), -ENOENT);
}

TEST_F(Params, EarlyPassRunsEveryEarlyHandler)
{
	char line[] = "level=3 x=1 console=ttyS0 level -- level=9";
	parse_early_options(line);
	std::vector<std::string> want = { "level:3", "earlycon:ttyS0", "level:(null)" };
	EXPECT_EQ(early_seen, want);
	EXPECT_EQ(host_log, "");

	SetUp();
	early_result = -22;
	char bad[] = "level=x";
	parse_early_options(bad);
	EXPECT_EQ(host_log, "\0014Malformed early option 'level'\n");

	/* Once per boot. */
	SetUp();
	strcpy(boot_command_line, "level=1");
	parse_early_param();
	parse_early_param();
	EXPECT_EQ(early_seen, std::vector<std::string>{ "level:1" });
	EXPECT_STREQ(boot_command_line, "level=1");
}

} // namespace
