/* The two text forms of a bitmap: the hexadecimal mask ("ff,00000001",
 * 32-bit chunks, most significant first) and the range list
 * ("0-3,8,all:1/2").  Both are what user space reads and writes for CPU
 * sets, node sets and similar files, so their exact shape and error numbers
 * are part of the interface. */
#include <vemar/bitmap.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/slab.h>

extern "C" unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);

namespace {

constexpr unsigned long page_size = 4096;
/* User addresses end at 1 << 48. */
constexpr unsigned long user_va_end = 1UL << 48;

/* A NUL-terminated kernel copy of user text, or an error pointer. */
char *copy_user_text(const char *ubuf, unsigned int ulen)
{
	unsigned long a = (unsigned long)ubuf;
	if (a + ulen < a || a + ulen > user_va_end)
		return (char *)ERR_PTR(-EFAULT);
	char *buf = (char *)kmalloc((size_t)ulen + 1, GFP_KERNEL);
	if (!buf)
		return (char *)ERR_PTR(-ENOMEM);
	if (__arch_copy_from_user(buf, ubuf, ulen)) {
		kfree(buf);
		return (char *)ERR_PTR(-EFAULT);
	}
	buf[ulen] = 0;
	return buf;
}

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_sep(char c) { return c == ',' || is_space(c); }
int hex_val(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

/* Store a 32-bit chunk into its half of a word, leaving the other half. */
void put_chunk(unsigned long *map, unsigned int idx, u32 val)
{
	unsigned int shift = (idx % 2) * 32;
	unsigned long *w = &map[idx / 2];
	*w = (*w & ~(0xffffffffUL << shift)) | ((unsigned long)val << shift);
}

/* Read one group of up to eight digits ending just before *end, moving
 * *end to the first character before the group. */
int parse_group(const char *start, const char **end, u32 *val)
{
	const char *p = *end;
	u32 v = 0;
	int digits = 0;
	while (p > start) {
		char c = p[-1];
		if (is_sep(c))
			break;
		int d = hex_val(c);
		if (d < 0)
			return -EINVAL;
		if (digits == 8)
			return -EOVERFLOW;
		v |= (u32)d << (4 * digits);
		digits++;
		p--;
	}
	*end = p;
	*val = v;
	return 0;
}

/* A list-form number: decimal that fits in 32 bits, or "N" for the last
 * bit.  Returns the text after it or an error pointer. */
const char *parse_num(const char *p, unsigned int nbits, unsigned int *out, int *err)
{
	if (*p == 'N') {
		*out = nbits - 1;
		return p + 1;
	}
	if (*p < '0' || *p > '9') {
		*err = -EINVAL;
		return nullptr;
	}
	u64 v = 0;
	while (*p >= '0' && *p <= '9') {
		v = v * 10 + (u64)(*p - '0');
		if (v > U32_MAX) {
			*err = -EOVERFLOW;
			return nullptr;
		}
		p++;
	}
	*out = (unsigned int)v;
	return p;
}

bool ends_region(char c) { return c == 0 || c == '\n' || is_sep(c); }

/* Output with truncation that still counts the length the whole text
 * needs. */
struct text_out {
	char *buf;
	size_t size;
	size_t len;

	void put(char c)
	{
		if (len + 1 < size)
			buf[len] = c;
		len++;
	}
	void hex(u32 v, unsigned int digits)
	{
		static const char xd[] = "0123456789abcdef";
		while (digits--)
			put(xd[(v >> (4 * digits)) & 0xf]);
	}
	void dec(unsigned long v)
	{
		char tmp[24];
		int n = 0;
		do {
			tmp[n++] = (char)('0' + v % 10);
			v /= 10;
		} while (v);
		while (n)
			put(tmp[--n]);
	}
	void finish()
	{
		if (size)
			buf[len < size ? len : size - 1] = 0;
	}
};

u32 get_chunk(const unsigned long *map, unsigned int idx)
{
	return (u32)(map[idx / 2] >> ((idx % 2) * 32));
}

void format_mask(text_out &o, const unsigned long *map, unsigned int nbits)
{
	unsigned int chunks = BITS_TO_U32(nbits);
	for (unsigned int c = chunks; c-- > 0;) {
		unsigned int width = 32;
		if (c == chunks - 1 && nbits % 32)
			width = nbits % 32;
		u32 v = get_chunk(map, c);
		if (width < 32)
			v &= (1U << width) - 1;
		o.hex(v, (width + 3) / 4);
		if (c)
			o.put(',');
	}
}

void format_list(text_out &o, const unsigned long *map, unsigned int nbits)
{
	bool first = true;
	unsigned long rbot = find_first_bit(map, nbits);
	while (rbot < nbits) {
		unsigned long rtop = find_next_zero_bit(map, nbits, rbot + 1) - 1;
		if (!first)
			o.put(',');
		first = false;
		o.dec(rbot);
		if (rtop != rbot) {
			o.put('-');
			o.dec(rtop);
		}
		rbot = find_next_bit(map, nbits, rtop + 2);
	}
}

size_t format(bool list, char *buf, size_t size, const unsigned long *map, unsigned int nbits)
{
	text_out o{ buf, size, 0 };
	if (list)
		format_list(o, map, nbits);
	else
		format_mask(o, map, nbits);
	o.put('\n');
	o.finish();
	return o.len;
}

} // namespace

extern "C" {

int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	const unsigned int nbits = (unsigned int)nmaskbits;
	const unsigned int nchunks = BITS_TO_U32(nbits);
	size_t len = strnlen(buf, buflen);
	const char *nl = (const char *)memchr(buf, '\n', len);
	const char *end = nl ? nl : buf + len;
	unsigned int given = 0;

	for (;;) {
		while (end > buf && is_sep(end[-1]))
			end--;
		if (end == buf)
			break;
		if (given >= nchunks)
			return -EOVERFLOW;
		u32 val;
		int ret = parse_group(buf, &end, &val);
		if (ret)
			return ret;
		put_chunk(maskp, given++, val);
	}

	if (given < nchunks) {
		bitmap_clear(maskp, given * 32, nbits - given * 32);
	} else if (nbits % 32) {
		u32 top = get_chunk(maskp, nchunks - 1);
		if (top >> (nbits % 32))
			return -EOVERFLOW;
	}
	return 0;
}

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	const unsigned int nbits = (unsigned int)nmaskbits;
	const char *p = buf;
	int err = 0;

	bitmap_zero(maskp, nbits);
	for (;;) {
		while (is_sep(*p) && *p != '\n')
			p++;
		if (*p == 0 || *p == '\n')
			return 0;

		unsigned int start, end, u, g;
		/* Lengths are 64-bit so that end + 1 cannot wrap for an end of
		 * 4294967295, which must fail the range check, not the group
		 * check. */
		u64 used, group;
		if (lower(p[0]) == 'a' && lower(p[1]) == 'l' && lower(p[2]) == 'l') {
			start = 0;
			end = nbits - 1;
			p += 3;
		} else {
			p = parse_num(p, nbits, &start, &err);
			if (!p)
				return err;
			end = start;
			if (*p == '-') {
				p = parse_num(p + 1, nbits, &end, &err);
				if (!p)
					return err;
			}
		}

		if (*p == ':') {
			p = parse_num(p + 1, nbits, &u, &err);
			if (!p)
				return err;
			if (*p != '/')
				return -EINVAL;
			p = parse_num(p + 1, nbits, &g, &err);
			if (!p)
				return err;
			used = u;
			group = g;
		} else {
			if (!ends_region(*p))
				return -EINVAL;
			used = group = (u64)end + 1;
		}

		if (start > end || group == 0 || used > group)
			return -EINVAL;
		if (end >= nbits)
			return -ERANGE;

		for (u64 s = start; s <= end; s += group)
			bitmap_set(maskp, (unsigned int)s, (unsigned int)min((u64)end - s + 1, used));
	}
}

int bitmap_parse_user(const char *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = copy_user_text(ubuf, ulen);
	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = bitmap_parse(buf, UINT_MAX, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

int bitmap_parselist_user(const char *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits)
{
	char *buf = copy_user_text(ubuf, ulen);
	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	int ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	size_t room = page_size - ((unsigned long)buf & (page_size - 1));
	size_t need = format(list, buf, room, maskp, (unsigned int)nmaskbits);
	return (int)min(need, room - 1);
}

int bitmap_print_to_buf(bool list, char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
			size_t count)
{
	size_t need = format(list, nullptr, 0, maskp, (unsigned int)nmaskbits);
	size_t size = need + 1;
	char *data = (char *)kmalloc(size, GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	format(list, data, size, maskp, (unsigned int)nmaskbits);

	int copied = 0;
	if (off >= 0 && (size_t)off < size) {
		size_t n = min(count, size - (size_t)off);
		memcpy(buf, data + off, n);
		copied = (int)n;
	}
	kfree(data);
	return copied;
}

int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count)
{
	return bitmap_print_to_buf(false, buf, maskp, nmaskbits, off, count);
}

int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count)
{
	return bitmap_print_to_buf(true, buf, maskp, nmaskbits, off, count);
}

} // extern "C"
