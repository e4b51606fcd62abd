/* Hex digits and hex dumps. */
#include <vemar/hexdump.h>
#include <vemar/string.h>
#include <vemar/kernel.h>
#include <vemar/errno.h>
#include <vemar/printk.h>
#include "text_ctype.h"

namespace {

constexpr bool is_power_of_2(int n)
{
	return n > 0 && (n & (n - 1)) == 0;
}

/* Appends text to a line the way a bounded formatter would: what fits is
 * stored and terminated, and false tells that the text was cut short. */
bool line_append(char *linebuf, size_t linebuflen, size_t *lx, const char *text, size_t n)
{
	size_t room = linebuflen - *lx;
	if (n >= room) {
		memcpy(linebuf + *lx, text, room - 1);
		linebuf[linebuflen - 1] = '\0';
		return false;
	}
	memcpy(linebuf + *lx, text, n);
	*lx += n;
	return true;
}

/* One group of 2, 4 or 8 bytes as a little-endian number, zero-padded. */
size_t format_group(char *out, const u8 *p, int groupsize, bool leading_space)
{
	size_t n = 0;
	if (leading_space)
		out[n++] = ' ';
	for (int i = groupsize - 1; i >= 0; i--) {
		out[n++] = hex_asc_hi(p[i]);
		out[n++] = hex_asc_lo(p[i]);
	}
	return n;
}

} // namespace

extern "C" {

int hex_to_bin(unsigned char ch)
{
	/* Branch-free, so the time taken does not tell which digit it was:
	 * each term is the digit plus one inside its range and 0 outside,
	 * selected by the sign bits of two comparisons. */
	unsigned char cu = ch & 0xdf;
	return -1 + ((ch - '0' + 1) & (int)((unsigned int)((ch - '9' - 1) & ('0' - 1 - ch)) >> 8)) +
	       ((cu - 'A' + 11) & (int)((unsigned int)((cu - 'F' - 1) & ('A' - 1 - cu)) >> 8));
}

int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin((unsigned char)*src++);
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin((unsigned char)*src++);
		if (lo < 0)
			return -EINVAL;
		*dst++ = (u8)((hi << 4) | lo);
	}
	return 0;
}

char *bin2hex(char *dst, const void *src, size_t count)
{
	const u8 *p = (const u8 *)src;
	while (count--)
		dst = hex_byte_pack(dst, *p++);
	return dst;
}

int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	size_t lx = 0;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > (size_t)rowsize)
		len = rowsize;
	if (!is_power_of_2(groupsize) || groupsize > 8)
		groupsize = 1;
	if (len % groupsize != 0)
		groupsize = 1;

	size_t ngroups = len / groupsize;
	size_t ascii_column = rowsize * 2 + rowsize / groupsize + 1;

	/* An empty row is an empty line, whatever the buffer. */
	if (!len) {
		if (linebuflen)
			linebuf[0] = '\0';
		return 0;
	}
	if (!linebuflen)
		goto overflow1;

	if (groupsize > 1) {
		char group[17];
		for (size_t j = 0; j < ngroups; j++) {
			size_t n = format_group(group, ptr + j * groupsize, groupsize, j != 0);
			if (!line_append(linebuf, linebuflen, &lx, group, n))
				goto overflow1;
		}
	} else {
		size_t j;
		for (j = 0; j < len; j++) {
			if (linebuflen < lx + 2)
				goto overflow2;
			u8 ch = ptr[j];
			linebuf[lx++] = hex_asc_hi(ch);
			/* Every character leaves room for the terminator. */
			if (linebuflen < lx + 2)
				goto overflow2;
			linebuf[lx++] = hex_asc_lo(ch);
			if (linebuflen < lx + 2)
				goto overflow2;
			linebuf[lx++] = ' ';
		}
		if (j)
			lx--;
	}

	if (!ascii)
		goto nil;

	while (lx < ascii_column) {
		if (linebuflen < lx + 2)
			goto overflow2;
		linebuf[lx++] = ' ';
	}
	for (size_t j = 0; j < len; j++) {
		if (linebuflen < lx + 2)
			goto overflow2;
		u8 ch = ptr[j];
		linebuf[lx++] = (text::is_ascii(ch) && text::is_print(ch)) ? (char)ch : '.';
	}
nil:
	linebuf[lx] = '\0';
	return (int)lx;
overflow2:
	linebuf[lx++] = '\0';
overflow1:
	return (int)(ascii ? ascii_column + len : (groupsize * 2 + 1) * ngroups - 1);
}

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	char linebuf[32 * 3 + 2 + 32 + 1];
	static_assert(sizeof(linebuf) == 131);

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = min(len - i, (size_t)rowsize);
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf),
				   ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8x: %s\n", level, prefix_str, (unsigned int)i, linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}

} // extern "C"
