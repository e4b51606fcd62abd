// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vemar/hexdump.h>
#include <vemar/errno.h>
#include "host_support.h"

/* The digit table belongs to the formatter; this stand-in yields to it when
 * the formatter is linked. */
extern "C" __attribute__((weak)) const char hex_asc[] = "0123456789abcdef";

namespace {

/* A simple model of one dump line, built the obvious way. */
std::string model_line(const unsigned char *buf, size_t len, int rowsize, int groupsize, bool ascii)
{
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	len = std::min(len, (size_t)rowsize);
	if (groupsize != 1 && groupsize != 2 && groupsize != 4 && groupsize != 8)
		groupsize = 1;
	if (len % groupsize)
		groupsize = 1;
	std::string out;
	if (len == 0)
		return out; /* an empty row is an empty line, without padding */
	char tmp[4];
	for (size_t g = 0; g < len / groupsize; g++) {
		if (g)
			out += ' ';
		for (int b = groupsize - 1; b >= 0; b--) {
			snprintf(tmp, sizeof(tmp), "%02x", buf[g * groupsize + b]);
			out += tmp;
		}
	}
	if (ascii) {
		size_t col = rowsize * 2 + rowsize / groupsize + 1;
		if (out.size() < col)
			out.append(col - out.size(), ' ');
		for (size_t i = 0; i < len; i++)
			out += (buf[i] >= 0x20 && buf[i] < 0x7f) ? (char)buf[i] : '.';
	}
	return out;
}

TEST(hex_dump_to_buffer, group_of_four_with_ascii)
{
	const unsigned char d[] = { 1, 2, 3, 4 };
	char line[200];
	int n = hex_dump_to_buffer(d, 4, 16, 4, line, sizeof(line), true);
	std::string expect = "04030201" + std::string(37 - 8, ' ') + "....";
	EXPECT_EQ(line, expect);
	EXPECT_EQ(n, (int)expect.size());
}

TEST(hex_dump_to_buffer, fallbacks_to_single_bytes)
{
	const unsigned char d[] = { 0x41, 0x42, 0x00, 0xff, 0x7f, 0x20 };
	char line[200];
	hex_dump_to_buffer(d, 6, 16, 4, line, sizeof(line), false);
	EXPECT_STREQ(line, "41 42 00 ff 7f 20");
	hex_dump_to_buffer(d, 6, 16, 3, line, sizeof(line), false);
	EXPECT_STREQ(line, "41 42 00 ff 7f 20");
	hex_dump_to_buffer(d, 6, 16, 2, line, sizeof(line), true);
	EXPECT_EQ(std::string(line), "4241 ff00 207f" + std::string(16 * 2 + 8 + 1 - 14, ' ') + "AB... ");
	hex_dump_to_buffer(d, 6, 7, 1, line, sizeof(line), false); /* rowsize 7 becomes 16 */
	EXPECT_STREQ(line, "41 42 00 ff 7f 20");
	EXPECT_EQ(hex_dump_to_buffer(d, 0, 16, 1, line, sizeof(line), true), 0);
	EXPECT_STREQ(line, "");
}

/* Random contents, lengths, group sizes and line-buffer sizes against the
 * model: a full buffer gives the model's line, a short one a terminated
 * prefix of it and the full length. */
TEST(hex_dump_to_buffer, random_against_model)
{
	std::mt19937 rng(3);
	unsigned char data[40];
	for (int k = 0; k < 4000; k++) {
		for (auto &b : data)
			b = (unsigned char)rng();
		size_t len = rng() % 40;
		int rowsize = (const int[]){ 16, 32, 8 }[rng() % 3];
		int groupsize = (int)(rng() % 10);
		bool ascii = rng() & 1;
		std::string expect = model_line(data, len, rowsize, groupsize, ascii);
		size_t bufsize = rng() % 2 ? 140 : rng() % (expect.size() + 2);
		char line[140];
		memset(line, '#', sizeof(line));
		int n = hex_dump_to_buffer(data, len, rowsize, groupsize, line, bufsize, ascii);
		if (bufsize > expect.size()) {
			ASSERT_EQ(std::string(line), expect);
			ASSERT_EQ(n, (int)expect.size());
		} else {
			/* The full length, which the ASCII column may round up. */
			ASSERT_GE(n, (int)expect.size()) << len << " " << rowsize << " " << groupsize << " " << bufsize << " " << ascii;
			if (bufsize) {
				size_t sl = strnlen(line, bufsize);
				ASSERT_LT(sl, bufsize);
				ASSERT_EQ(expect.compare(0, sl, line), 0);
			} else {
				ASSERT_EQ(line[0], '#');
			}
			for (size_t i = bufsize; i < sizeof(line); i++)
				ASSERT_EQ(line[i], '#');
		}
	}
}

TEST(hex_dump_to_buffer, length_without_buffer)
{
	const unsigned char d[8] = {};
	EXPECT_EQ(hex_dump_to_buffer(d, 8, 16, 1, nullptr, 0, false), 3 * 8 - 1);
	EXPECT_EQ(hex_dump_to_buffer(d, 8, 16, 4, nullptr, 0, false), 9 * 2 - 1);
	EXPECT_EQ(hex_dump_to_buffer(d, 8, 16, 1, nullptr, 0, true), 16 * 2 + 16 + 1 + 8);
}

TEST(print_hex_dump, lines_and_prefixes)
{
	unsigned char d[20];
	for (int i = 0; i < 20; i++)
		d[i] = (unsigned char)('a' + i);
	host_log.clear();
	print_hex_dump("<L>", "pfx ", DUMP_PREFIX_OFFSET, 16, 1, d, sizeof(d), true);
	EXPECT_EQ(host_log,
		  "<L>pfx 00000000: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  abcdefghijklmnop\n"
		  "<L>pfx 00000010: 71 72 73 74                                      qrst\n");
	host_log.clear();
	print_hex_dump("", "", DUMP_PREFIX_NONE, 32, 8, d, 16, false);
	EXPECT_EQ(host_log, "6867666564636261 706f6e6d6c6b6a69\n");
}

TEST(hex_to_bin, every_byte)
{
	for (int c = 0; c < 256; c++) {
		int want = -1;
		if (c >= '0' && c <= '9')
			want = c - '0';
		else if (c >= 'a' && c <= 'f')
			want = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			want = c - 'A' + 10;
		ASSERT_EQ(hex_to_bin((unsigned char)c), want) << c;
	}
}

TEST(hex2bin, conversions)
{
	u8 out[4] = {};
	EXPECT_EQ(hex2bin(out, "0aFf", 2), 0);
	EXPECT_EQ(out[0], 0x0a);
	EXPECT_EQ(out[1], 0xff);
	memset(out, 0, sizeof(out));
	EXPECT_EQ(hex2bin(out, "121G", 2), -EINVAL);
	EXPECT_EQ(out[0], 0x12); /* bytes before the bad digit are kept */
	EXPECT_EQ(hex2bin(out, "1G", 1), -EINVAL);

	const u8 in[] = { 0x00, 0x9f, 0xa0, 0xff };
	char text[9];
	memset(text, '#', sizeof(text));
	char *end = bin2hex(text, in, 4);
	EXPECT_EQ(end, text + 8);
	EXPECT_EQ(std::string(text, 9), "009fa0ff#");
}

} // namespace
