// stand-ins: host_slab
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/mman.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/slab.h>
#include "host_support.h"

extern "C" __attribute__((weak)) const char hex_asc[] = "0123456789abcdef";

namespace {

/* Every destination size from 0 to beyond the string, for strings at every
 * alignment: the result, the stored text and the untouched tail. */
TEST(strscpy, every_size_and_alignment)
{
	const std::string text = "the quick brown fox jumps";
	alignas(16) char srcbuf[64];
	for (size_t align = 0; align < 8; align++) {
		for (size_t len = 0; len <= text.size(); len++) {
			char *src = srcbuf + align;
			memcpy(src, text.data(), len);
			src[len] = '\0';
			for (size_t count = 0; count < len + 10; count++) {
				std::vector<char> dst(count + 8, '#');
				ssize_t ret = strscpy(dst.data(), src, count);
				if (count == 0) {
					ASSERT_EQ(ret, -E2BIG);
					ASSERT_EQ(dst[0], '#');
				} else if (len < count) {
					ASSERT_EQ(ret, (ssize_t)len);
					ASSERT_STREQ(dst.data(), src);
				} else {
					ASSERT_EQ(ret, -E2BIG) << len << " into " << count;
					ASSERT_EQ(std::string(dst.data()), std::string(src, count - 1));
				}
				for (size_t k = count; k < dst.size(); k++)
					ASSERT_EQ(dst[k], '#') << "wrote past count " << count;
			}
		}
	}
}

TEST(strscpy, edge_cases)
{
	char buf[8];
	EXPECT_EQ(strscpy(buf, "hello", 6), 5);
	EXPECT_STREQ(buf, "hello");
	EXPECT_EQ(strscpy(buf, "hello", 5), -E2BIG);
	EXPECT_STREQ(buf, "hell");
	buf[0] = 'x';
	EXPECT_EQ(strscpy(buf, "hello", 0), -E2BIG);
	EXPECT_EQ(buf[0], 'x');

	host_warn_count = 0;
	EXPECT_EQ(strscpy(buf, "a", (size_t)INT_MAX + 1), -E2BIG);
	EXPECT_EQ(host_warn_count, 1);
}

/* A source that ends right before an unmapped page: word reads must not
 * cross into it. */
TEST(strscpy, source_at_end_of_page)
{
	const size_t page = 4096;
	char *area = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
				  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(area, MAP_FAILED);
	ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
	for (size_t back = 1; back <= 16; back++) {
		char *s = area + page - back;
		memset(s, 'q', back - 1);
		s[back - 1] = '\0';
		char dst[32];
		ASSERT_EQ(strscpy(dst, s, sizeof(dst)), (ssize_t)(back - 1));
		ASSERT_EQ(std::string(dst), std::string(back - 1, 'q'));
	}
	munmap(area, 2 * page);
}

TEST(strscpy_pad, pads_only_on_success)
{
	char buf[8];
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(strscpy_pad(buf, "ab", 8), 2);
	EXPECT_EQ(memcmp(buf, "ab\0\0\0\0\0\0", 8), 0);
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(strscpy_pad(buf, "abcdefghij", 8), -E2BIG);
	EXPECT_STREQ(buf, "abcdefg");
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(strscpy_pad(buf, "abcdefg", 8), 7);
	EXPECT_STREQ(buf, "abcdefg");
}

TEST(string, bounded_searches)
{
	const char *s = "hello";
	EXPECT_EQ(strnchr(s, 5, 'l'), s + 2);
	EXPECT_EQ(strnchr(s, 2, 'l'), nullptr);
	EXPECT_EQ(strnchr(s, 10, '\0'), s + 5);
	EXPECT_EQ(strnchr(s, 5, '\0'), nullptr);
	EXPECT_EQ(strnchr(s, 10, 'z'), nullptr);
	EXPECT_EQ(strnchrnul(s, 10, 'l'), s + 2);
	EXPECT_EQ(strnchrnul(s, 10, 'z'), s + 5);
	EXPECT_EQ(strnchrnul(s, 3, 'z'), s + 3);
}

TEST(string, trimming_and_replacing)
{
	char a[] = "  ab  ";
	char *r = strim(a);
	EXPECT_STREQ(r, "ab");
	EXPECT_EQ(r, a + 2);
	char empty[] = "";
	EXPECT_EQ(strim(empty), empty);
	char spaces[] = " \t\n ";
	EXPECT_STREQ(strim(spaces), "");
	EXPECT_STREQ(skip_spaces("\t\v x "), "x ");

	char p[] = "a/b/c";
	char *end = strreplace(p, '/', '!');
	EXPECT_STREQ(p, "a!b!c");
	EXPECT_EQ(end, p + 5);
}

TEST(memchr_inv, every_position_and_alignment)
{
	alignas(16) unsigned char buf[160];
	for (size_t off = 0; off < 8; off++) {
		for (size_t len : { 0, 1, 15, 16, 17, 31, 100, 150 }) {
			memset(buf, 0xaa, sizeof(buf));
			EXPECT_EQ(memchr_inv(buf + off, 0xaa, len), nullptr);
			for (size_t pos = 0; pos < len; pos++) {
				buf[off + pos] = 0xab;
				ASSERT_EQ(memchr_inv(buf + off, 0xaa, len), buf + off + pos)
					<< off << " " << len << " " << pos;
				buf[off + pos] = 0xaa;
			}
		}
	}
	unsigned char zeros[100] = {};
	EXPECT_EQ(memchr_inv(zeros, 0, 100), nullptr);
	zeros[57] = 1;
	EXPECT_EQ(memchr_inv(zeros, 0, 100), zeros + 57);
	EXPECT_EQ(memchr_inv(zeros, 0x100, 100), zeros + 57); /* only the low byte counts */
}

TEST(string, memory_helpers)
{
	unsigned char m[] = "abcdef";
	EXPECT_EQ(memscan(m, 'd', 6), m + 3);
	EXPECT_EQ(memscan(m, 'z', 6), m + 6);

	u16 w16[5] = {};
	EXPECT_EQ(memset16(w16 + 1, 0xbeef, 3), w16 + 1);
	EXPECT_EQ(w16[0], 0);
	EXPECT_EQ(w16[3], 0xbeef);
	EXPECT_EQ(w16[4], 0);
	u32 w32[3] = {};
	memset32(w32, 0xdeadbeef, 2);
	EXPECT_EQ(w32[1], 0xdeadbeefU);
	EXPECT_EQ(w32[2], 0U);
	u64 w64[3] = {};
	memset64(w64, ~0ULL, 3);
	EXPECT_EQ(w64[2], ~0ULL);

	char d[8];
	memcpy_and_pad(d, sizeof(d), "abc", 3, '.');
	EXPECT_EQ(memcmp(d, "abc.....", 8), 0);
	memcpy_and_pad(d, 2, "xyz", 3, '.');
	EXPECT_EQ(memcmp(d, "xyc.....", 8), 0);
}

TEST(string, memcat_p_and_strarray)
{
	int x, y, z;
	void *a[] = { &x, &y, nullptr };
	void *b[] = { &z, nullptr };
	void **c = __memcat_p(a, b);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c[0], &x);
	EXPECT_EQ(c[1], &y);
	EXPECT_EQ(c[2], &z);
	EXPECT_EQ(c[3], nullptr);
	kfree(c);

	char **arr = (char **)kmalloc(2 * sizeof(char *), GFP_KERNEL);
	arr[0] = kstrdup("one", GFP_KERNEL);
	arr[1] = kstrdup("two", GFP_KERNEL);
	kfree_strarray(arr, 2); /* the sanitizer reports a leak if not */
	kfree_strarray(nullptr, 5);
}

TEST(sysfs_streq, newline_forgiven_once)
{
	const struct {
		const char *a, *b;
		bool eq;
	} cases[] = {
		{ "on", "on", true },	    { "on", "on\n", true },   { "on\n", "on", true },
		{ "on\n\n", "on", false }, { "on", "on\n\n", false }, { "on", "of", false },
		{ "on", "o", false },	    { "", "\n", true },	      { "\n", "\n", true },
		{ "o\n", "on", false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(sysfs_streq(c.a, c.b), c.eq) << '"' << c.a << "\" \"" << c.b << '"';
}

TEST(match_string, lookups)
{
	static const char *const modes[] = { "off", "on", "auto" };
	EXPECT_EQ(match_string(modes, 3, "auto"), 2);
	EXPECT_EQ(match_string(modes, 3, "auto\n"), -EINVAL);
	EXPECT_EQ(match_string(modes, 2, "auto"), -EINVAL);
	EXPECT_EQ(__sysfs_match_string(modes, 3, "auto\n"), 2);
	EXPECT_EQ(sysfs_match_string(modes, "on"), 1);
	EXPECT_EQ(sysfs_match_string(modes, "never"), -EINVAL);

	static const char *const holes[] = { "a", nullptr, "b" };
	EXPECT_EQ(match_string(holes, 3, "b"), -EINVAL);
	EXPECT_EQ(__sysfs_match_string(holes, 3, "b"), -EINVAL);
}

TEST(mac_pton, forms)
{
	u8 mac[6];
	memset(mac, 0xee, sizeof(mac));
	EXPECT_TRUE(mac_pton("00:11:22:33:44:55", mac));
	const u8 want[6] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 };
	EXPECT_EQ(memcmp(mac, want, 6), 0);
	EXPECT_TRUE(mac_pton("aA:bB:cC:dD:eE:fF trailing", mac));
	EXPECT_EQ(mac[0], 0xaa);
	EXPECT_EQ(mac[5], 0xff);

	for (const char *bad : { "00-11-22-33-44-55", "00:11:22:33:44:5", "0:11:22:33:44:55x",
				 "00:11:22:33:44:g5", "", "00:11:22:33:44" }) {
		memset(mac, 0xee, sizeof(mac));
		EXPECT_FALSE(mac_pton(bad, mac)) << bad;
		for (u8 b : mac)
			EXPECT_EQ(b, 0xee) << bad;
	}
}

} // namespace
