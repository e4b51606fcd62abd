/* Sysctl value handlers: writes and reads of integer vectors, bounds,
 * unsigned and byte values, booleans, time conversions, strings with the
 * strict position rule and large bitmaps, each as a table of cases; a
 * refused write keeps the old value. */
// stand-ins: host_slab
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vemar/sysctl.h>
#include <vemar/errno.h>

namespace {

struct result {
	int ret;
	size_t len;
	loff_t pos;
	std::string text;
};

/* Calls the handler as the file layer does: a NUL-terminated copy of the
 * written text, or a zeroed buffer of the reader's size. */
result call(proc_handler *h, struct ctl_table *t, bool write, const std::string &in, size_t bufsize = 64,
	    loff_t pos = 0)
{
	std::string buf = write ? in : std::string(bufsize, '\0');
	buf.push_back('\0');
	size_t len = write ? in.size() : bufsize;
	loff_t p = pos;
	int ret = h(t, write, buf.data(), &len, &p);
	return { ret, len, p, write ? std::string() : std::string(buf.data(), len) };
}

struct int_case {
	const char *text;
	int ret;
	int stored; /* value after the write (the old one kept on errors) */
};

TEST(sysctl_handlers, dointvec_writes)
{
	const int_case cases[] = {
		{ "5\n", 0, 5 },
		{ "  -7  ", 0, -7 },
		{ "0x10", 0, 16 },
		{ "010", 0, 8 },
		{ "2147483647", 0, 2147483647 },
		{ "2147483648", -EINVAL, 99 },
		{ "-2147483648", 0, -2147483647 - 1 },
		{ "-2147483649", -EINVAL, 99 },
		{ "abc", -EINVAL, 99 },
		{ "12x", -EINVAL, 99 },
		{ "", 0, 99 }, /* an empty write is an empty transfer */
		{ "   ", -EINVAL, 99 },
		{ "-", -EINVAL, 99 },
		{ "000000000000000000001", -EINVAL, 99 }, /* 21 characters */
		{ "00000000000000000001", 0, 1 },	   /* 20 characters */
		{ "99999999999999999999999", -EINVAL, 99 },
	};
	for (const auto &c : cases) {
		int v = 99;
		struct ctl_table t = { .procname = "v", .data = &v, .maxlen = sizeof(int), .mode = 0644,
				       .proc_handler = proc_dointvec };
		result r = call(proc_dointvec, &t, true, c.text);
		EXPECT_EQ(r.ret, c.ret) << c.text;
		EXPECT_EQ(v, c.stored) << c.text;
		if (!c.ret) {
			EXPECT_EQ(r.len, strlen(c.text)) << c.text;
			EXPECT_EQ(r.pos, (loff_t)strlen(c.text)) << c.text;
		}
	}
}

TEST(sysctl_handlers, dointvec_vector_and_reads)
{
	int v[3] = { 0, 0, 0 };
	struct ctl_table t = { .procname = "v", .data = v, .maxlen = sizeof(v), .mode = 0644,
			       .proc_handler = proc_dointvec };
	result w = call(proc_dointvec, &t, true, "1 2 3");
	EXPECT_EQ(w.ret, 0);
	EXPECT_EQ(v[0], 1);
	EXPECT_EQ(v[1], 2);
	EXPECT_EQ(v[2], 3);
	v[1] = -20;
	result r = call(proc_dointvec, &t, false, "");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.text, "1\t-20\t3\n");
	EXPECT_EQ(r.pos, 8);
	/* A read at a non-zero position is empty; a short buffer is cut. */
	EXPECT_EQ(call(proc_dointvec, &t, false, "", 64, 8).len, 0u);
	EXPECT_EQ(call(proc_dointvec, &t, false, "", 3).text, "1\t-");
	/* Strict mode: a write at a non-zero position is ignored, all consumed. */
	result s = call(proc_dointvec, &t, true, "9", 64, 4);
	EXPECT_EQ(s.ret, 0);
	EXPECT_EQ(s.len, 1u);
	EXPECT_EQ(v[0], 1);
}

struct minmax_case {
	const char *text;
	int ret;
	int stored;
};

TEST(sysctl_handlers, dointvec_minmax_bounds)
{
	int lo = -5, hi = 10;
	const minmax_case cases[] = {
		{ "10", 0, 10 }, { "11", -EINVAL, 3 }, { "-5", 0, -5 }, { "-6", -EINVAL, 3 }, { "0", 0, 0 },
	};
	for (const auto &c : cases) {
		int v = 3;
		struct ctl_table t = { .procname = "v", .data = &v, .maxlen = sizeof(int), .mode = 0644,
				       .proc_handler = proc_dointvec_minmax, .extra1 = &lo, .extra2 = &hi };
		result r = call(proc_dointvec_minmax, &t, true, c.text);
		EXPECT_EQ(r.ret, c.ret) << c.text;
		EXPECT_EQ(v, c.stored) << c.text;
	}
}

struct uint_case {
	const char *text;
	int ret;
	unsigned stored;
};

TEST(sysctl_handlers, douintvec_and_minmax)
{
	const uint_case plain[] = {
		{ "4294967295", 0, 4294967295u }, { "4294967296", -EINVAL, 7 }, { "-1", -EINVAL, 7 },
		{ "  ", -EINVAL, 7 },		  { "12 ", 0, 12 },
	};
	for (const auto &c : plain) {
		unsigned v = 7;
		struct ctl_table t = { .procname = "u", .data = &v, .maxlen = sizeof(v), .mode = 0644,
				       .proc_handler = proc_douintvec };
		result r = call(proc_douintvec, &t, true, c.text);
		EXPECT_EQ(r.ret, c.ret) << c.text;
		EXPECT_EQ(v, c.stored) << c.text;
		if (!c.ret)
			EXPECT_EQ(r.len, strlen(c.text));
	}
	unsigned arr[2] = { 1, 2 };
	struct ctl_table ta = { .procname = "a", .data = arr, .maxlen = sizeof(arr), .mode = 0644,
				.proc_handler = proc_douintvec };
	EXPECT_EQ(call(proc_douintvec, &ta, true, "5").ret, -EINVAL);
	EXPECT_EQ(call(proc_douintvec, &ta, false, "").ret, -EINVAL);

	unsigned lo = 2, hi = 8, v = 5;
	struct ctl_table tm = { .procname = "m", .data = &v, .maxlen = sizeof(v), .mode = 0644,
				.proc_handler = proc_douintvec_minmax, .extra1 = &lo, .extra2 = &hi };
	EXPECT_EQ(call(proc_douintvec_minmax, &tm, true, "9").ret, -EINVAL);
	EXPECT_EQ(v, 5u);
	EXPECT_EQ(call(proc_douintvec_minmax, &tm, true, "8").ret, 0);
	EXPECT_EQ(v, 8u);
	EXPECT_EQ(call(proc_douintvec_minmax, &tm, false, "").text, "8\n");
}

TEST(sysctl_handlers, dou8vec_minmax)
{
	u8 v = 3;
	unsigned hi = 200, bad = 300;
	struct ctl_table t = { .procname = "b", .data = &v, .maxlen = 1, .mode = 0644,
			       .proc_handler = proc_dou8vec_minmax, .extra2 = &hi };
	EXPECT_EQ(call(proc_dou8vec_minmax, &t, true, "200").ret, 0);
	EXPECT_EQ(v, 200);
	EXPECT_EQ(call(proc_dou8vec_minmax, &t, true, "201").ret, -EINVAL);
	EXPECT_EQ(v, 200);
	EXPECT_EQ(call(proc_dou8vec_minmax, &t, false, "").text, "200\n");
	t.extra2 = &bad;
	EXPECT_EQ(call(proc_dou8vec_minmax, &t, false, "").ret, -EINVAL);
	EXPECT_EQ(call(proc_dou8vec_minmax, &t, true, "1").ret, -EINVAL);
	t.extra2 = nullptr;
	EXPECT_EQ(call(proc_dou8vec_minmax, &t, true, "256").ret, -EINVAL);
	t.maxlen = 4;
	EXPECT_EQ(call(proc_dou8vec_minmax, &t, true, "1").ret, -EINVAL);
}

TEST(sysctl_handlers, dobool)
{
	int v = 0;
	struct ctl_table t = { .procname = "f", .data = &v, .maxlen = sizeof(int), .mode = 0644,
			       .proc_handler = proc_dobool };
	EXPECT_EQ(call(proc_dobool, &t, true, "7").ret, 0);
	EXPECT_EQ(*(bool *)&v, true);
	EXPECT_EQ(call(proc_dobool, &t, false, "").text, "1\n");
	EXPECT_EQ(call(proc_dobool, &t, true, "0").ret, 0);
	EXPECT_EQ(call(proc_dobool, &t, false, "").text, "0\n");
}

struct time_case {
	proc_handler *h;
	const char *text;
	int ret;
	int stored;	   /* in ticks */
	const char *shown; /* read back after the write, or nullptr */
};

TEST(sysctl_handlers, time_conversions)
{
	const time_case cases[] = {
		{ proc_dointvec_jiffies, "1", 0, 300, "1\n" },
		{ proc_dointvec_jiffies, "10", 0, 3000, "10\n" },
		{ proc_dointvec_jiffies, "7158278", 0, 7158278 * 300, nullptr },
		{ proc_dointvec_jiffies, "7158279", -EINVAL, 42, nullptr },
		{ proc_dointvec_userhz_jiffies, "100", 0, 300, "100\n" },
		{ proc_dointvec_ms_jiffies, "1000", 0, 300, "1000\n" },
		{ proc_dointvec_ms_jiffies, "1", 0, 1, "4\n" }, /* rounded up, both ways */
		{ proc_dointvec_ms_jiffies, "7158278827", -EINVAL, 42, nullptr },
	};
	for (const auto &c : cases) {
		int v = 42;
		struct ctl_table t = { .procname = "t", .data = &v, .maxlen = sizeof(int), .mode = 0644,
				       .proc_handler = c.h };
		EXPECT_EQ(call(c.h, &t, true, c.text).ret, c.ret) << c.text;
		EXPECT_EQ(v, c.stored) << c.text;
		if (c.shown)
			EXPECT_EQ(call(c.h, &t, false, "").text, c.shown) << c.text;
	}
}

TEST(sysctl_handlers, doulongvec)
{
	unsigned long v[2] = { 0, 0 }, lo = 1, hi = 1000;
	struct ctl_table t = { .procname = "l", .data = v, .maxlen = sizeof(v), .mode = 0644,
			       .proc_handler = proc_doulongvec_minmax, .extra1 = &lo, .extra2 = &hi };
	EXPECT_EQ(call(proc_doulongvec_minmax, &t, true, "5 1000").ret, 0);
	EXPECT_EQ(v[0], 5u);
	EXPECT_EQ(v[1], 1000u);
	EXPECT_EQ(call(proc_doulongvec_minmax, &t, true, "1001").ret, -EINVAL);
	EXPECT_EQ(call(proc_doulongvec_minmax, &t, true, "-1").ret, -EINVAL);
	EXPECT_EQ(call(proc_doulongvec_minmax, &t, true, "0").ret, -EINVAL);
	EXPECT_EQ(v[0], 5u);
	EXPECT_EQ(call(proc_doulongvec_minmax, &t, false, "").text, "5\t1000\n");

	unsigned long ms = 0;
	struct ctl_table tj = { .procname = "j", .data = &ms, .maxlen = sizeof(ms), .mode = 0644,
				.proc_handler = proc_doulongvec_ms_jiffies_minmax };
	EXPECT_EQ(call(proc_doulongvec_ms_jiffies_minmax, &tj, true, "2000").ret, 0);
	EXPECT_EQ(ms, 600u);
	EXPECT_EQ(call(proc_doulongvec_ms_jiffies_minmax, &tj, false, "").text, "2000\n");
}

TEST(sysctl_handlers, dostring_with_strict_positions)
{
	char s[8] = "hello";
	struct ctl_table t = { .procname = "s", .data = s, .maxlen = sizeof(s), .mode = 0644,
			       .proc_handler = proc_dostring };
	EXPECT_EQ(call(proc_dostring, &t, false, "").text, "hello\n");
	EXPECT_EQ(call(proc_dostring, &t, false, "", 64, 2).text, "llo\n");
	EXPECT_EQ(call(proc_dostring, &t, false, "", 64, 9).len, 0u);
	/* Continued at position 5: appended, cut at maxlen - 1. */
	result a = call(proc_dostring, &t, true, "worldwide", 0, 5);
	EXPECT_EQ(a.ret, 0);
	EXPECT_STREQ(s, "hellowo");
	EXPECT_EQ(a.pos, 14);
	/* A fresh write stops at a newline. */
	result b = call(proc_dostring, &t, true, "ab\ncd");
	EXPECT_EQ(b.ret, 0);
	EXPECT_STREQ(s, "ab");
	EXPECT_EQ(b.pos, 5);
	/* Past the end of the present string nothing is written. */
	call(proc_dostring, &t, true, "zz", 0, 6);
	EXPECT_STREQ(s, "ab");
}

TEST(sysctl_handlers, large_bitmap)
{
	unsigned long bits[2] = { 0, 0 };
	unsigned long *map = bits;
	struct ctl_table t = { .procname = "bm", .data = &map, .maxlen = 100, .mode = 0644,
			       .proc_handler = proc_do_large_bitmap };
	EXPECT_EQ(call(proc_do_large_bitmap, &t, true, "0-3,8").ret, 0);
	EXPECT_EQ(bits[0], 0x10fUL);
	EXPECT_EQ(call(proc_do_large_bitmap, &t, false, "").text, "0-3,8\n");
	EXPECT_EQ(call(proc_do_large_bitmap, &t, true, "5-2").ret, -EINVAL);
	EXPECT_EQ(call(proc_do_large_bitmap, &t, true, "100").ret, -EINVAL);
	EXPECT_EQ(bits[0], 0x10fUL);
	EXPECT_EQ(call(proc_do_large_bitmap, &t, true, "64,99\n").ret, 0);
	EXPECT_EQ(bits[0], 0UL);
	EXPECT_EQ(call(proc_do_large_bitmap, &t, false, "").text, "64,99\n");
}

} // namespace
