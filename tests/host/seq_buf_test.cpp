/* Formatting goes through vsnprintf; until the kernel's formatter links on
 * the host, the C library's serves (same results for these formats), and a
 * stand-in two-stage formatter handles the single-integer formats used here. */
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vemar/seq_buf.h>
#include <vemar/hexdump.h>
#include "host_support.h"

extern "C" __attribute__((weak)) const char hex_asc[] = "0123456789abcdef";
extern "C" __attribute__((weak)) int bstr_printf(char *buf, size_t size, const char *fmt,
						 const u32 *bin_buf)
{
	return snprintf(buf, size, fmt, (int)bin_buf[0]);
}

namespace {

struct fixture {
	char mem[64];
	char guard[16];
	struct seq_buf s;

	explicit fixture(size_t size)
	{
		memset(mem, '#', sizeof(mem));
		memset(guard, '#', sizeof(guard));
		seq_buf_init(&s, mem, size);
	}
	std::string text() const { return std::string(mem, seq_buf_used(&s)); }
	bool tail_untouched(size_t size) const
	{
		for (size_t i = size; i < sizeof(mem); i++)
			if (mem[i] != '#')
				return false;
		return true;
	}
};

TEST(seq_buf, fills_to_the_last_byte_then_overflows)
{
	fixture f(8);
	EXPECT_EQ(seq_buf_puts(&f.s, "12345"), 0);
	EXPECT_EQ(seq_buf_puts(&f.s, "ab"), 0);
	EXPECT_EQ(f.s.len, 7U);
	EXPECT_EQ(seq_buf_putc(&f.s, 'c'), 0);
	EXPECT_EQ(f.s.len, 8U);
	EXPECT_FALSE(seq_buf_has_overflowed(&f.s));
	EXPECT_EQ(seq_buf_putc(&f.s, 'd'), -1);
	EXPECT_EQ(f.s.len, 9U);
	EXPECT_TRUE(seq_buf_has_overflowed(&f.s));
	EXPECT_EQ(seq_buf_used(&f.s), 8U);
	EXPECT_EQ(f.text(), "12345abc");
	/* Sticky: nothing more fits, not even nothing. */
	EXPECT_EQ(seq_buf_putmem(&f.s, "", 0), -1);
	EXPECT_EQ(seq_buf_puts(&f.s, ""), -1);
	EXPECT_TRUE(f.tail_untouched(8));
}

TEST(seq_buf, puts_needs_room_for_the_terminator)
{
	fixture f(4);
	EXPECT_EQ(seq_buf_puts(&f.s, "abcd"), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&f.s));
	EXPECT_EQ(f.mem[0], '#'); /* nothing partial */
	fixture g(4);
	EXPECT_EQ(seq_buf_puts(&g.s, "abc"), 0);
	EXPECT_EQ(std::string(g.mem, 4), std::string("abc\0", 4));
}

TEST(seq_buf, printf_keeps_a_byte_for_the_terminator)
{
	fixture f(8);
	EXPECT_EQ(seq_buf_printf(&f.s, "%d", 1234), 0);
	EXPECT_EQ(seq_buf_printf(&f.s, "%s", "abcd"), -1); /* exactly the space left */
	EXPECT_TRUE(seq_buf_has_overflowed(&f.s));
	EXPECT_TRUE(f.tail_untouched(8));

	fixture g(8);
	EXPECT_EQ(seq_buf_printf(&g.s, "%s", "abc"), 0);
	EXPECT_EQ(seq_buf_printf(&g.s, "%x", 0xabc), 0);
	EXPECT_EQ(g.text(), "abcabc");
	EXPECT_EQ(seq_buf_printf(&g.s, "%c", 'z'), 0);
	EXPECT_EQ(seq_buf_printf(&g.s, "%c", 'z'), -1);
	EXPECT_EQ(std::string(g.mem, 8), std::string("abcabcz\0", 8));
}

TEST(seq_buf, bprintf_has_the_printf_rules)
{
	fixture f(8);
	const u32 packed[] = { 1234 };
	EXPECT_EQ(seq_buf_bprintf(&f.s, "<%d>", packed), 0);
	EXPECT_EQ(f.text(), "<1234>");
	EXPECT_EQ(seq_buf_bprintf(&f.s, "%d", packed), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&f.s));
	EXPECT_TRUE(f.tail_untouched(8));
}

TEST(seq_buf, putmem_hex_chunks_read_little_endian)
{
	fixture f(64);
	const unsigned char b[] = { 1, 2, 3 };
	EXPECT_EQ(seq_buf_putmem_hex(&f.s, b, 3), 0);
	EXPECT_EQ(f.text(), "030201 ");
	fixture g(64);
	unsigned char ten[10];
	for (int i = 0; i < 10; i++)
		ten[i] = (unsigned char)(0xa0 + i);
	EXPECT_EQ(seq_buf_putmem_hex(&g.s, ten, 10), 0);
	EXPECT_EQ(g.text(), "a7a6a5a4a3a2a1a0 a9a8 ");
	fixture h(10);
	EXPECT_EQ(seq_buf_putmem_hex(&h.s, ten, 10), -1);
	EXPECT_TRUE(h.tail_untouched(10));
}

TEST(seq_buf, hex_dump_lines)
{
	fixture f(64);
	const unsigned char d[] = { 'h', 'i', 0, 1 };
	EXPECT_EQ(seq_buf_hex_dump(&f.s, "> ", DUMP_PREFIX_OFFSET, 16, 1, d, 4, false), 0);
	EXPECT_EQ(f.text(), "> 00000000: 68 69 00 01\n");
	fixture g(20);
	EXPECT_EQ(seq_buf_hex_dump(&g.s, "> ", DUMP_PREFIX_OFFSET, 16, 1, d, 4, false), -1);
	EXPECT_TRUE(g.tail_untouched(20));
}

TEST(seq_buf, size_zero_warns)
{
	fixture f(0);
	host_warn_count = 0;
	EXPECT_EQ(seq_buf_putc(&f.s, 'x'), -1);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(f.mem[0], '#');
}

/* Random adds against a model: the text is the concatenation of the adds
 * that succeeded before the first failure, nothing is written past the
 * buffer, and once failed every add fails. */
TEST(seq_buf, random_against_model)
{
	std::mt19937 rng(5);
	for (int round = 0; round < 500; round++) {
		size_t size = 1 + rng() % 40;
		fixture f(size);
		std::string model;
		bool overflowed = false;
		for (int op = 0; op < 20; op++) {
			std::string piece(rng() % 6, 'a' + (char)(rng() % 26));
			int ret;
			size_t need;
			switch (rng() % 4) {
			case 0:
				ret = seq_buf_puts(&f.s, piece.c_str());
				need = piece.size() + 1;
				break;
			case 1:
				ret = seq_buf_putmem(&f.s, piece.data(), (unsigned int)piece.size());
				need = piece.size();
				break;
			case 2:
				piece = "x";
				ret = seq_buf_putc(&f.s, 'x');
				need = 1;
				break;
			default:
				ret = seq_buf_printf(&f.s, "%s", piece.c_str());
				need = piece.size() + 1;
				break;
			}
			bool fits = !overflowed && model.size() + need <= size;
			ASSERT_EQ(ret, fits ? 0 : -1);
			if (fits)
				model += piece;
			else
				overflowed = true;
			ASSERT_EQ(seq_buf_has_overflowed(&f.s), overflowed);
			if (!overflowed)
				ASSERT_EQ(f.text(), model);
			ASSERT_TRUE(f.tail_untouched(size));
		}
		ASSERT_EQ(std::string(f.mem, model.size()), model);
	}
}

} // namespace
