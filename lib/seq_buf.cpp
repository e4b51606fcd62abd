/* seq_buf: bounded text buffers whose overflow is sticky, so a producer can
 * add many fragments and test once.  Nothing is ever written past the buffer. */
#include <vemar/seq_buf.h>
#include <vemar/sprintf.h>
#include <vemar/hexdump.h>
#include <vemar/string.h>
#include <vemar/kernel.h>
#include <vemar/bug.h>

namespace {

constexpr unsigned int MAX_MEMHEX_BYTES = 8;

bool seq_buf_can_fit(const struct seq_buf *s, size_t len)
{
	return s->len + len <= s->size;
}

} // namespace

extern "C" {

int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args)
{
	WARN_ON(s->size == 0);

	if (s->len < s->size) {
		int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		/* One byte always stays free for the terminator. */
		if (len >= 0 && s->len + (size_t)len < s->size) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(struct seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);
	return ret;
}

int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary)
{
	WARN_ON(s->size == 0);

	if (s->len < s->size) {
		int ret = bstr_printf(s->buffer + s->len, s->size - s->len, fmt, binary);
		if (ret >= 0 && s->len + (size_t)ret < s->size) {
			s->len += ret;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_puts(struct seq_buf *s, const char *str)
{
	size_t len = strlen(str);

	WARN_ON(s->size == 0);

	if (seq_buf_can_fit(s, len + 1)) {
		memcpy(s->buffer + s->len, str, len + 1);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);

	if (seq_buf_can_fit(s, 1)) {
		s->buffer[s->len++] = (char)c;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len)
{
	WARN_ON(s->size == 0);

	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len)
{
	char hex[MAX_MEMHEX_BYTES * 2 + 1];
	const u8 *data = (const u8 *)mem;

	WARN_ON(s->size == 0);

	while (len) {
		unsigned int chunk = min(len, MAX_MEMHEX_BYTES);
		unsigned int n = 0;

		/* Each chunk reads as a little-endian number: last byte first. */
		for (unsigned int j = chunk; j-- > 0;) {
			hex[n++] = hex_asc_hi(data[j]);
			hex[n++] = hex_asc_lo(data[j]);
		}
		hex[n++] = ' ';

		seq_buf_putmem(s, hex, n);
		if (seq_buf_has_overflowed(s))
			return -1;

		len -= chunk;
		data += chunk;
	}
	return 0;
}

int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	char linebuf[32 * 3 + 2 + 32 + 1];
	int ret;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = min(len - i, (size_t)rowsize);
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf),
				   ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			ret = seq_buf_printf(s, "%s%p: %s\n", prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			ret = seq_buf_printf(s, "%s%.8x: %s\n", prefix_str, (unsigned int)i, linebuf);
			break;
		default:
			ret = seq_buf_printf(s, "%s%s\n", prefix_str, linebuf);
			break;
		}
		if (ret)
			return ret;
	}
	return 0;
}

} // extern "C"
