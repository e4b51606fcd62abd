/* The formatter core: the format grammar, integer, character and string
 * conversions, the wrappers around vsnprintf, the allocating variants and
 * the packed two-stage form (vbin_printf / bstr_printf).
 *
 * Output is produced in one pass.  The cursor keeps counting past the end of
 * the buffer so the full length is known without formatting twice; stores
 * past the end are skipped.  No allocation happens outside kasprintf. */
#include <vemar/kernel.h>
#include <vemar/bug.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>
#include "vsprintf_internal.h"

const char hex_asc[] = "0123456789abcdef";
const char hex_asc_upper[] = "0123456789ABCDEF";

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* Two digits per entry, ones digit first: storing an entry into a reversed
 * digit string writes two digits at once. */
struct decpair_table {
	char d[100][2];
};
constexpr decpair_table make_decpair()
{
	decpair_table t{};
	for (int i = 0; i < 100; i++) {
		t.d[i][0] = char('0' + i % 10);
		t.d[i][1] = char('0' + i / 10);
	}
	return t;
}
constexpr decpair_table decpair = make_decpair();
static_assert(decpair.d[12][0] == '2' && decpair.d[12][1] == '1');

/* Division by 100 without a divide: exact for every value below 10^8. */
inline unsigned div100(unsigned r)
{
	if (r < 10000)
		return (r * 5243u) >> 19;
	return (unsigned)(((u64)r * 42949673u) >> 32);
}

inline void put_pair(char *buf, unsigned v)
{
	memcpy(buf, decpair.d[v], 2);
}

/* Digits of r (below 10^8), least significant first, without leading zeros.
 * May store one byte beyond the returned end. */
char *put_dec_trunc8(char *buf, unsigned r)
{
	while (r >= 100) {
		unsigned q = div100(r);
		put_pair(buf, r - 100 * q);
		buf += 2;
		r = q;
	}
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

/* Exactly eight digits of r (below 10^8), leading zeros kept. */
char *put_dec_full8(char *buf, unsigned r)
{
	for (int i = 0; i < 4; i++) {
		unsigned q = div100(r);
		put_pair(buf, r - 100 * q);
		buf += 2;
		r = q;
	}
	return buf;
}

inline void put_char(char *&buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	++buf;
}

/* Arithmetic on a null cursor is undefined, so a length query with no buffer
 * counts against this base instead; nothing is ever stored through it. */
char empty_sink[1];

struct out_range {
	char *start;
	char *end;
	size_t size;
};

out_range out_setup(char *buf, size_t size)
{
	if (!buf) {
		buf = empty_sink;
		size = 0;
	}
	uintptr_t b = (uintptr_t)buf;
	if (b + size < b)
		size = UINTPTR_MAX - b;
	return { buf, buf + size, size };
}

void out_terminate(const out_range &r, char *str)
{
	if (r.size) {
		if (str < r.end)
			*str = '\0';
		else
			r.end[-1] = '\0';
	}
}

char *emit_char_conv(char *str, char *end, unsigned char c, struct format_spec conv)
{
	int width = conv.field_width;
	if (!(conv.flags & LEFT)) {
		while (--width > 0)
			put_char(str, end, ' ');
	}
	put_char(str, end, (char)c);
	while (--width > 0)
		put_char(str, end, ' ');
	return str;
}

char *emit_literal(char *str, char *end, const char *s, int len)
{
	if (str < end) {
		size_t room = (size_t)(end - str);
		memcpy(str, s, (size_t)len < room ? (size_t)len : room);
	}
	return str + len;
}

bool is_alnum(char c)
{
	return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* Pointer conversions whose value is kept raw in a packed buffer; all
 * others read the object and are rendered while packing. */
bool ptr_is_raw_value(const char *fmt)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'x':
	case 'K':
	case 'e':
		return true;
	default:
		return !is_alnum(*fmt);
	}
}

} // namespace

int skip_atoi(const char **s)
{
	unsigned int i = 0;
	do {
		i = i * 10 + (unsigned)(*((*s)++) - '0');
	} while (is_digit(**s));
	return (int)i;
}

char *put_dec(char *buf, unsigned long long n)
{
	if (n >= 100000000) {
		unsigned long long q = n / 100000000;
		buf = put_dec_full8(buf, (unsigned)(n - q * 100000000));
		n = q;
		if (n >= 100000000) {
			q = n / 100000000;
			buf = put_dec_full8(buf, (unsigned)(n - q * 100000000));
			n = q;
		}
	}
	return put_dec_trunc8(buf, (unsigned)n);
}

char *number(char *buf, char *end, unsigned long long num, struct format_spec conv)
{
	/* put_dec may store one byte beyond its digits. */
	char tmp[3 * sizeof(num)] __aligned(2);
	char sign = 0;
	char locase = (char)(conv.flags & SMALL);
	bool need_pfx = (conv.flags & SPECIAL) && conv.base != 10;
	bool is_zero = num == 0;
	int field_width = conv.field_width;
	int precision = conv.precision;
	unsigned flags = conv.flags;
	int i = 0;

	if (flags & LEFT)
		flags &= ~ZEROPAD;
	if (flags & SIGN) {
		if ((long long)num < 0) {
			sign = '-';
			num = 0 - num;
			field_width--;
		} else if (flags & PLUS) {
			sign = '+';
			field_width--;
		} else if (flags & SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (conv.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	if (num < conv.base) {
		tmp[i++] = (char)(hex_asc_upper[num] | locase);
	} else if (conv.base != 10) {
		unsigned mask = conv.base - 1;
		int shift = conv.base == 16 ? 4 : 3;
		do {
			tmp[i++] = (char)(hex_asc_upper[(u8)num & mask] | locase);
			num >>= shift;
		} while (num);
	} else {
		i = (int)(put_dec(tmp, num) - tmp);
	}

	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(flags & (ZEROPAD | LEFT))) {
		while (--field_width >= 0)
			put_char(buf, end, ' ');
	}
	if (sign)
		put_char(buf, end, sign);
	if (need_pfx) {
		if (conv.base == 16 || !is_zero)
			put_char(buf, end, '0');
		if (conv.base == 16)
			put_char(buf, end, (char)('X' | locase));
	}
	if (!(flags & LEFT)) {
		char c = (char)(' ' + (flags & ZEROPAD));
		while (--field_width >= 0)
			put_char(buf, end, c);
	}
	while (i <= --precision)
		put_char(buf, end, '0');
	while (--i >= 0)
		put_char(buf, end, tmp[i]);
	while (--field_width >= 0)
		put_char(buf, end, ' ');
	return buf;
}

char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	struct format_spec conv = {};
	conv.type = FORMAT_TYPE_PTR;
	conv.field_width = 2 + 2 * size;
	conv.flags = SPECIAL | SMALL | ZEROPAD;
	conv.base = 16;
	conv.precision = -1;
	return number(buf, end, num, conv);
}

/* Moves the len stored bytes at buf right by spaces and fills the gap, all
 * within [buf, end). */
static void move_right(char *buf, char *end, unsigned len, unsigned spaces)
{
	if (buf >= end)
		return;
	size_t size = (size_t)(end - buf);
	if (size <= spaces) {
		memset(buf, ' ', size);
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = (unsigned)(size - spaces);
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

char *widen_string(char *buf, int n, char *end, struct format_spec conv)
{
	if (likely(n >= conv.field_width))
		return buf;
	unsigned spaces = (unsigned)(conv.field_width - n);
	if (!(conv.flags & LEFT)) {
		move_right(buf - n, end, (unsigned)n, spaces);
		return buf + spaces;
	}
	while (spaces--)
		put_char(buf, end, ' ');
	return buf;
}

char *string_nocheck(char *buf, char *end, const char *s, struct format_spec conv)
{
	int len = 0;
	size_t lim = conv.precision < 0 ? SIZE_MAX : (size_t)conv.precision;

	while (lim--) {
		char c = *s++;
		if (!c)
			break;
		put_char(buf, end, c);
		++len;
	}
	return widen_string(buf, len, end, conv);
}

char *error_string(char *buf, char *end, const char *s, struct format_spec conv)
{
	/* An error text stands in for something much shorter or longer; keep it
	 * from flooding a narrow column unless the caller asked for a limit. */
	if (conv.precision == -1)
		conv.precision = 2 * sizeof(void *);
	return string_nocheck(buf, end, s, conv);
}

const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if ((unsigned long)ptr < 4096 || IS_ERR_VALUE(ptr))
		return "(efault)";
	return nullptr;
}

int check_pointer(char **buf, char *end, const void *ptr, struct format_spec conv)
{
	const char *err_msg = check_pointer_msg(ptr);
	if (err_msg) {
		*buf = error_string(*buf, end, err_msg, conv);
		return -EFAULT;
	}
	return 0;
}

char *string(char *buf, char *end, const char *s, struct format_spec conv)
{
	if (check_pointer(&buf, end, s, conv))
		return buf;
	return string_nocheck(buf, end, s, conv);
}

void set_field_width(struct format_spec *conv, int width)
{
	conv->field_width = width;
	if (WARN_ONCE(conv->field_width != width, "field width %d too large", width))
		conv->field_width = clamp(width, -FIELD_WIDTH_MAX, FIELD_WIDTH_MAX);
}

void set_precision(struct format_spec *conv, int prec)
{
	conv->precision = prec;
	if (WARN_ONCE(conv->precision != prec, "precision %d too large", prec))
		conv->precision = clamp(prec, 0, PRECISION_MAX);
}

int format_decode(const char *fmt, struct format_spec *conv)
{
	const char *start = fmt;
	char qualifier;

	if (conv->type == FORMAT_TYPE_WIDTH) {
		if (conv->field_width < 0) {
			conv->field_width = -conv->field_width;
			conv->flags |= LEFT;
		}
		conv->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (conv->type == FORMAT_TYPE_PRECISION) {
		if (conv->precision < 0)
			conv->precision = 0;
		conv->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	conv->type = FORMAT_TYPE_NONE;
	while (*fmt && *fmt != '%')
		++fmt;
	/* Literal text is always its own segment. */
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	conv->flags = 0;
	for (;;) {
		bool found = true;
		++fmt;
		switch (*fmt) {
		case '-': conv->flags |= LEFT; break;
		case '+': conv->flags |= PLUS; break;
		case ' ': conv->flags |= SPACE; break;
		case '#': conv->flags |= SPECIAL; break;
		case '0': conv->flags |= ZEROPAD; break;
		default: found = false;
		}
		if (!found)
			break;
	}

	conv->field_width = -1;
	if (is_digit(*fmt)) {
		conv->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		conv->type = FORMAT_TYPE_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	conv->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (is_digit(*fmt)) {
			conv->precision = skip_atoi(&fmt);
			if (conv->precision < 0)
				conv->precision = 0;
		} else if (*fmt == '*') {
			conv->type = FORMAT_TYPE_PRECISION;
			return (int)(++fmt - start);
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (qualifier == 'l' && *fmt == 'l') {
			qualifier = 'L';
			++fmt;
		} else if (qualifier == 'h' && *fmt == 'h') {
			qualifier = 'H';
			++fmt;
		}
	}

	conv->base = 10;
	switch (*fmt) {
	case 'c':
		conv->type = FORMAT_TYPE_CHAR;
		return (int)(++fmt - start);
	case 's':
		conv->type = FORMAT_TYPE_STR;
		return (int)(++fmt - start);
	case 'p':
		conv->type = FORMAT_TYPE_PTR;
		return (int)(++fmt - start);
	case '%':
		conv->type = FORMAT_TYPE_PERCENT_CHAR;
		return (int)(++fmt - start);
	case 'o':
		conv->base = 8;
		break;
	case 'x':
		conv->flags |= SMALL;
		conv->base = 16;
		break;
	case 'X':
		conv->base = 16;
		break;
	case 'd':
	case 'i':
		conv->flags |= SIGN;
		break;
	case 'u':
		break;
	default:
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		conv->type = FORMAT_TYPE_INVALID;
		return (int)(fmt - start);
	}

	const unsigned is_signed = conv->flags & SIGN;
	if (qualifier == 'L')
		conv->type = FORMAT_TYPE_LONG_LONG;
	else if (qualifier == 'l')
		conv->type = FORMAT_TYPE_ULONG + is_signed;
	else if (qualifier == 'z')
		conv->type = FORMAT_TYPE_SIZE_T;
	else if (qualifier == 't')
		conv->type = FORMAT_TYPE_PTRDIFF;
	else if (qualifier == 'H')
		conv->type = FORMAT_TYPE_UBYTE + is_signed;
	else if (qualifier == 'h')
		conv->type = FORMAT_TYPE_USHORT + is_signed;
	else
		conv->type = FORMAT_TYPE_UINT + is_signed;
	return (int)(++fmt - start);
}
static_assert(FORMAT_TYPE_ULONG + SIGN == FORMAT_TYPE_LONG);
static_assert(FORMAT_TYPE_UBYTE + SIGN == FORMAT_TYPE_BYTE);
static_assert(FORMAT_TYPE_USHORT + SIGN == FORMAT_TYPE_SHORT);
static_assert(FORMAT_TYPE_UINT + SIGN == FORMAT_TYPE_INT);

extern "C" int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	struct format_spec conv = {};

	if (WARN_ON_ONCE(size > VSPRINTF_SIZE_MAX))
		return 0;

	const out_range r = out_setup(buf, size);
	char *str = r.start;
	char *end = r.end;

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &conv);
		fmt += read;

		switch (conv.type) {
		case FORMAT_TYPE_NONE:
			str = emit_literal(str, end, old_fmt, read);
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&conv, va_arg(args, int));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&conv, va_arg(args, int));
			break;
		case FORMAT_TYPE_CHAR:
			str = emit_char_conv(str, end, (unsigned char)va_arg(args, int), conv);
			break;
		case FORMAT_TYPE_STR:
			str = string(str, end, va_arg(args, char *), conv);
			break;
		case FORMAT_TYPE_PTR:
			str = pointer(fmt, str, end, va_arg(args, void *), conv);
			while (is_alnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default: {
			unsigned long long num;
			switch (conv.type) {
			case FORMAT_TYPE_LONG_LONG:
				num = va_arg(args, long long);
				break;
			case FORMAT_TYPE_ULONG:
				num = va_arg(args, unsigned long);
				break;
			case FORMAT_TYPE_LONG:
				num = (unsigned long long)va_arg(args, long);
				break;
			case FORMAT_TYPE_SIZE_T:
				if (conv.flags & SIGN)
					num = (unsigned long long)va_arg(args, ssize_t);
				else
					num = va_arg(args, size_t);
				break;
			case FORMAT_TYPE_PTRDIFF:
				num = (unsigned long long)va_arg(args, ptrdiff_t);
				break;
			case FORMAT_TYPE_UBYTE:
				num = (unsigned char)va_arg(args, int);
				break;
			case FORMAT_TYPE_BYTE:
				num = (unsigned long long)(signed char)va_arg(args, int);
				break;
			case FORMAT_TYPE_USHORT:
				num = (unsigned short)va_arg(args, int);
				break;
			case FORMAT_TYPE_SHORT:
				num = (unsigned long long)(short)va_arg(args, int);
				break;
			case FORMAT_TYPE_INT:
				num = (unsigned long long)va_arg(args, int);
				break;
			default:
				num = va_arg(args, unsigned int);
			}
			str = number(str, end, num, conv);
		}
		}
	}
out:
	out_terminate(r, str);
	return (int)(str - r.start);
}

extern "C" int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i = vsnprintf(buf, size, fmt, args);
	if (likely((size_t)i < size))
		return i;
	if (size != 0)
		return (int)(size - 1);
	return 0;
}

extern "C" int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

extern "C" int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

extern "C" int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, VSPRINTF_SIZE_MAX, fmt, args);
}

extern "C" int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, VSPRINTF_SIZE_MAX, fmt, args);
	va_end(args);
	return i;
}

extern "C" char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;
	va_copy(aq, ap);
	unsigned first = (unsigned)vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	char *p = (char *)kmalloc(first + 1, gfp);
	if (!p)
		return nullptr;

	unsigned second = (unsigned)vsnprintf(p, first + 1, fmt, ap);
	/* An argument that changed between the passes (a string another CPU
	 * is rewriting) leaves a truncated but terminated result. */
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)",
	     first, second, fmt);
	return p;
}

extern "C" char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}

extern "C" const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}

extern "C" int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	char tmp[3 * sizeof(num)] __aligned(2);
	int len;

	if (num <= 9) {
		tmp[0] = (char)('0' + num);
		len = 1;
	} else {
		len = (int)(put_dec(tmp, num) - tmp);
	}
	if (size < 0 || len > size || width > (unsigned)size)
		return 0;

	unsigned pad = width > (unsigned)len ? width - (unsigned)len : 0;
	for (unsigned idx = 0; idx < pad; idx++)
		buf[idx] = ' ';
	for (int idx = 0; idx < len; ++idx)
		buf[idx + (int)pad] = tmp[len - idx - 1];
	return len + (int)pad;
}

namespace {

/* Cursor over a packed argument buffer.  It counts in bytes from the start
 * and keeps counting past the end, so a short buffer still yields the size a
 * complete one needs. */
struct bin_writer {
	char *base;
	size_t cap;
	size_t pos = 0;

	void align(size_t a) { pos = (pos + a - 1) & ~(a - 1); }
	bool fits(size_t n) const { return pos <= cap && n <= cap - pos; }

	void put_u32(u32 v)
	{
		if (fits(4))
			memcpy(base + pos, &v, 4);
		pos += 4;
	}
	template <typename T> void put(T v)
	{
		if (sizeof(T) == 8) {
			u64 x = (u64)v;
			align(4);
			if (fits(8)) {
				put_u32((u32)x);
				put_u32((u32)(x >> 32));
			} else {
				pos += 8;
			}
			return;
		}
		align(sizeof(T));
		if (fits(sizeof(T)))
			memcpy(base + pos, &v, sizeof(T));
		pos += sizeof(T);
	}
};

/* The matching reader for bstr_printf. */
struct bin_reader {
	const char *p;

	void align(size_t a) { p = (const char *)(((uintptr_t)p + a - 1) & ~(uintptr_t)(a - 1)); }
	template <typename T> T get()
	{
		if (sizeof(T) == 8) {
			u32 lo, hi;
			align(4);
			memcpy(&lo, p, 4);
			memcpy(&hi, p + 4, 4);
			p += 8;
			return (T)(((u64)hi << 32) | lo);
		}
		T v;
		align(sizeof(T));
		memcpy(&v, p, sizeof(T));
		p += sizeof(T);
		return v;
	}
};

} // namespace

extern "C" int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	struct format_spec conv = {};
	bin_writer w{ bin_buf ? (char *)bin_buf : empty_sink, bin_buf ? size * 4 : 0 };

	while (*fmt) {
		int read = format_decode(fmt, &conv);
		fmt += read;

		switch (conv.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int value = va_arg(args, int);
			w.put<int>(value);
			/* A pointer conversion rendered now needs its width and
			 * precision now, wherever the '*' stood. */
			if (conv.type == FORMAT_TYPE_WIDTH)
				set_field_width(&conv, value);
			else
				set_precision(&conv, value);
			break;
		}
		case FORMAT_TYPE_CHAR:
			w.put<char>((char)va_arg(args, int));
			break;
		case FORMAT_TYPE_STR: {
			const char *s = va_arg(args, const char *);
			const char *err_msg = check_pointer_msg(s);
			if (err_msg)
				s = err_msg;
			size_t len = strlen(s) + 1;
			/* Stored whenever it fits with its NUL, so a buffer of
			 * the size this returns always holds every string. */
			if (w.fits(len))
				memcpy(w.base + w.pos, s, len);
			w.pos += len;
			break;
		}
		case FORMAT_TYPE_PTR:
			if (ptr_is_raw_value(fmt)) {
				w.put<u64>((u64)(uintptr_t)va_arg(args, void *));
			} else {
				/* The object may be gone by the time the record is
				 * rendered: render the text now. */
				char *start = w.base + min(w.pos, w.cap);
				char *end = w.base + w.cap;
				char *s = pointer(fmt, start, end, va_arg(args, void *), conv);
				w.pos += (size_t)(s - start);
				if (w.pos < w.cap)
					w.base[w.pos] = '\0';
				else if (w.cap)
					w.base[w.cap - 1] = '\0';
				/* The terminator is always counted, so the size
				 * reported for a short buffer is enough for the
				 * whole text. */
				w.pos++;
			}
			while (is_alnum(*fmt))
				fmt++;
			break;
		default:
			switch (conv.type) {
			case FORMAT_TYPE_LONG_LONG:
				w.put<long long>(va_arg(args, long long));
				break;
			case FORMAT_TYPE_ULONG:
			case FORMAT_TYPE_LONG:
				w.put<unsigned long>(va_arg(args, unsigned long));
				break;
			case FORMAT_TYPE_SIZE_T:
				w.put<size_t>(va_arg(args, size_t));
				break;
			case FORMAT_TYPE_PTRDIFF:
				w.put<ptrdiff_t>(va_arg(args, ptrdiff_t));
				break;
			case FORMAT_TYPE_UBYTE:
			case FORMAT_TYPE_BYTE:
				w.put<char>((char)va_arg(args, int));
				break;
			case FORMAT_TYPE_USHORT:
			case FORMAT_TYPE_SHORT:
				w.put<short>((short)va_arg(args, int));
				break;
			default:
				w.put<int>(va_arg(args, int));
			}
		}
	}
out:
	return (int)((w.pos + 3) / 4);
}

extern "C" int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

extern "C" int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	struct format_spec conv = {};

	if (WARN_ON_ONCE(size > VSPRINTF_SIZE_MAX))
		return 0;

	const out_range r = out_setup(buf, size);
	char *str = r.start;
	char *end = r.end;
	bin_reader args{ (const char *)bin_buf };

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &conv);
		fmt += read;

		switch (conv.type) {
		case FORMAT_TYPE_NONE:
			str = emit_literal(str, end, old_fmt, read);
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&conv, args.get<int>());
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&conv, args.get<int>());
			break;
		case FORMAT_TYPE_CHAR:
			str = emit_char_conv(str, end, (unsigned char)args.get<char>(), conv);
			break;
		case FORMAT_TYPE_STR: {
			const char *s = args.p;
			args.p += strlen(s) + 1;
			str = string(str, end, s, conv);
			break;
		}
		case FORMAT_TYPE_PTR:
			if (ptr_is_raw_value(fmt)) {
				str = pointer(fmt, str, end, (void *)(uintptr_t)args.get<u64>(), conv);
			} else {
				/* Rendered (with its width) while packing. */
				size_t len = strlen(args.p);
				str = emit_literal(str, end, args.p, (int)len);
				args.p += len + 1;
			}
			while (is_alnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default: {
			unsigned long long num;
			switch (conv.type) {
			case FORMAT_TYPE_LONG_LONG:
				num = (unsigned long long)args.get<long long>();
				break;
			case FORMAT_TYPE_ULONG:
				num = args.get<unsigned long>();
				break;
			case FORMAT_TYPE_LONG:
				num = (unsigned long long)args.get<long>();
				break;
			case FORMAT_TYPE_SIZE_T:
				if (conv.flags & SIGN)
					num = (unsigned long long)args.get<ssize_t>();
				else
					num = args.get<size_t>();
				break;
			case FORMAT_TYPE_PTRDIFF:
				num = (unsigned long long)args.get<ptrdiff_t>();
				break;
			case FORMAT_TYPE_UBYTE:
				num = args.get<unsigned char>();
				break;
			case FORMAT_TYPE_BYTE:
				num = (unsigned long long)args.get<signed char>();
				break;
			case FORMAT_TYPE_USHORT:
				num = args.get<unsigned short>();
				break;
			case FORMAT_TYPE_SHORT:
				num = (unsigned long long)args.get<short>();
				break;
			case FORMAT_TYPE_UINT:
				num = args.get<unsigned int>();
				break;
			default:
				num = (unsigned long long)args.get<int>();
			}
			str = number(str, end, num, conv);
		}
		}
	}
out:
	out_terminate(r, str);
	return (int)(str - r.start);
}
