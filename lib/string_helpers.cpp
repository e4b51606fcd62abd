/* Escaping, unescaping, quoted copies and human-readable sizes. */
#include <vemar/string_helpers.h>
#include <vemar/hexdump.h>
#include <vemar/string.h>
#include <vemar/kernel.h>
#include <vemar/bug.h>
#include <vemar/slab.h>
#include "text_ctype.h"

namespace {

/* Output that is counted in full but stored only where it fits, so a caller
 * can size its buffer by running once with no room. */
struct escape_out {
	char *dst;
	size_t osz;
	size_t n;

	void put(char c)
	{
		if (n < osz)
			dst[n] = c;
		n++;
	}
};

bool escape_space(unsigned char c, escape_out &o)
{
	char to;
	switch (c) {
	case '\n':
		to = 'n';
		break;
	case '\r':
		to = 'r';
		break;
	case '\t':
		to = 't';
		break;
	case '\v':
		to = 'v';
		break;
	case '\f':
		to = 'f';
		break;
	default:
		return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

bool escape_special(unsigned char c, escape_out &o)
{
	char to;
	switch (c) {
	case '\\':
		to = '\\';
		break;
	case '\a':
		to = 'a';
		break;
	case 0x1b:
		to = 'e';
		break;
	case '"':
		to = '"';
		break;
	default:
		return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

void escape_octal(unsigned char c, escape_out &o)
{
	o.put('\\');
	o.put((char)('0' + ((c >> 6) & 07)));
	o.put((char)('0' + ((c >> 3) & 07)));
	o.put((char)('0' + (c & 07)));
}

void escape_hex(unsigned char c, escape_out &o)
{
	o.put('\\');
	o.put('x');
	o.put(hex_asc_hi(c));
	o.put(hex_asc_lo(c));
}

bool unescape_space(char **src, char **dst)
{
	char *q = *src;
	switch (*q) {
	case 'n':
		**dst = '\n';
		break;
	case 'r':
		**dst = '\r';
		break;
	case 't':
		**dst = '\t';
		break;
	case 'v':
		**dst = '\v';
		break;
	case 'f':
		**dst = '\f';
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

bool unescape_octal(char **src, char **dst)
{
	char *p = *src;
	if (!text::is_odigit(*p))
		return false;
	unsigned int num = (unsigned int)(*p++ - '0');
	/* At most three digits, and never a value that no longer fits a byte. */
	while (num < 32 && text::is_odigit(*p) && p - *src < 3)
		num = (num << 3) + (unsigned int)(*p++ - '0');
	**dst = (char)(num & 0xff);
	*dst += 1;
	*src = p;
	return true;
}

bool unescape_hex(char **src, char **dst)
{
	char *p = *src;
	if (*p != 'x')
		return false;
	int num = hex_to_bin((unsigned char)p[1]);
	if (num < 0)
		return false;
	p += 2;
	int digit = hex_to_bin((unsigned char)*p);
	if (digit >= 0) {
		p++;
		num = (num << 4) | digit;
	}
	**dst = (char)num;
	*dst += 1;
	*src = p;
	return true;
}

bool unescape_special(char **src, char **dst)
{
	char *q = *src;
	switch (*q) {
	case '"':
		**dst = '"';
		break;
	case '\\':
		**dst = '\\';
		break;
	case 'a':
		**dst = '\a';
		break;
	case 'e':
		**dst = 0x1b;
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

/* Appends a decimal number; returns the new length. */
size_t put_decimal(char *out, size_t n, unsigned int v)
{
	char tmp[10];
	size_t k = 0;
	do {
		tmp[k++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	while (k)
		out[n++] = tmp[--k];
	return n;
}

} // namespace

extern "C" {

void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len)
{
	static const char *const units_10[] = { "B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB" };
	static const char *const units_2[] = { "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB" };
	static const char *const *const units_str[] = { units_10, units_2 };
	static const unsigned int divisor[] = { 1000, 1024 };
	static const unsigned int rounding[] = { 500, 50, 5 };
	static_assert(ARRAY_SIZE(units_10) == ARRAY_SIZE(units_2));

	unsigned int u = units == STRING_UNITS_2 ? 1 : 0;
	unsigned int i = 0, j = 0;
	u32 remainder = 0;
	char out[48];
	size_t n;

	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto print;

	/* Scale both factors into 32 bits so the product cannot overflow. */
	while (blk_size >> 32) {
		blk_size /= divisor[u];
		i++;
	}
	while (size >> 32) {
		size /= divisor[u];
		i++;
	}
	size *= blk_size;

	while (size >= divisor[u]) {
		remainder = (u32)(size % divisor[u]);
		size /= divisor[u];
		i++;
	}

	/* Three significant digits: decimals for what the integer part lacks. */
	for (u32 sf_cap = (u32)size; sf_cap * 10 < 1000; j++)
		sf_cap *= 10;

	if (u == 1) {
		remainder *= 1000;
		remainder >>= 10;
	}
	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}

print:
	n = put_decimal(out, 0, (unsigned int)size);
	if (j) {
		char frac[3] = { (char)('0' + remainder / 100), (char)('0' + remainder / 10 % 10),
				 (char)('0' + remainder % 10) };
		out[n++] = '.';
		for (unsigned int k = 0; k < j; k++)
			out[n++] = frac[k];
	}
	out[n++] = ' ';
	const char *unit = i >= ARRAY_SIZE(units_2) ? "UNK" : units_str[u][i];
	size_t ul = strlen(unit);
	memcpy(out + n, unit, ul);
	n += ul;

	if (len <= 0)
		return;
	size_t take = min(n, (size_t)len - 1);
	memcpy(buf, out, take);
	buf[take] = '\0';
}

int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	/* No room even for the terminator. */
	if (!size)
		return 0;

	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;

			if ((flags & UNESCAPE_SPACE) && unescape_space(&src, &out))
				continue;
			if ((flags & UNESCAPE_OCTAL) && unescape_octal(&src, &out))
				continue;
			if ((flags & UNESCAPE_HEX) && unescape_hex(&src, &out))
				continue;
			if ((flags & UNESCAPE_SPECIAL) && unescape_special(&src, &out))
				continue;

			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return (int)(out - dst);
}

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only)
{
	escape_out o = { dst, osz, 0 };
	bool is_dict = only && *only;
	bool is_append = flags & ESCAPE_APPEND;

	while (isz--) {
		unsigned char c = (unsigned char)*src++;
		bool in_dict = is_dict && c && strchr(only, c);

		/* A set of its own selects exactly what gets escaped. */
		if (is_dict && !is_append && !in_dict) {
			o.put((char)c);
			continue;
		}

		if (!(is_append && in_dict)) {
			if ((flags & ESCAPE_NAP) && text::is_ascii(c) && text::is_print(c)) {
				o.put((char)c);
				continue;
			}
			if ((flags & ESCAPE_NP) && text::is_print(c)) {
				o.put((char)c);
				continue;
			}
			if ((flags & ESCAPE_NA) && text::is_ascii(c)) {
				o.put((char)c);
				continue;
			}
		}

		if ((flags & ESCAPE_SPACE) && escape_space(c, o))
			continue;
		if ((flags & ESCAPE_SPECIAL) && escape_special(c, o))
			continue;
		if ((flags & ESCAPE_NULL) && c == '\0') {
			o.put('\\');
			o.put('0');
			continue;
		}
		if (flags & ESCAPE_OCTAL) {
			escape_octal(c, o);
			continue;
		}
		if (flags & ESCAPE_HEX) {
			escape_hex(c, o);
			continue;
		}
		o.put((char)c);
	}
	return (int)o.n;
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	static const char esc[] = "\f\n\r\t\v\a\x1b\\\"";
	const unsigned int flags = ESCAPE_HEX;

	if (!src)
		return nullptr;

	size_t slen = strlen(src);
	size_t dlen = (size_t)string_escape_mem(src, slen, nullptr, 0, flags, esc);
	char *dst = (char *)kmalloc(dlen + 1, gfp);
	if (!dst)
		return nullptr;

	WARN_ON((size_t)string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}

} // extern "C"
