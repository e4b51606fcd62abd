/* The stub's console: level-filtered messages with the "EFI stub: " prefix,
 * a small formatter (with UTF-16 strings for firmware text) and a UTF-8 to
 * UTF-16 writer onto the firmware's text output. */
#include "efistub.h"

namespace {

constexpr int CONSOLE_UNITS = 128;
constexpr int MESSAGE_BYTES = 256;

/* Output sink: counts everything, stores what fits. */
struct sink {
	char *buf;
	size_t size;
	size_t pos;

	void put(char c)
	{
		if (pos < size)
			buf[pos] = c;
		pos++;
	}
	void fill(char c, int n)
	{
		while (n-- > 0)
			put(c);
	}
};

enum : unsigned {
	F_LEFT = 1,
	F_PLUS = 2,
	F_SPACE = 4,
	F_ALT = 8,
	F_ZERO = 16,
};

/* Four decimal digits of x < 10000, by reciprocal multiplication. */
void put4(char *out, unsigned x)
{
	for (int i = 3; i >= 0; i--) {
		unsigned q = (x * 3277) >> 15;
		out[i] = (char)('0' + (x - q * 10));
		x = q;
	}
}

/* Digits of v in the given base into the end of tmp; returns the count. */
int digits(char *end, unsigned long long v, int base, bool upper)
{
	int n = 0;
	if (base == 10) {
		char group[4];
		while (v >= 10000) {
			unsigned long long q;
			if (v <= 0xffffffffULL)
				q = (v * 879609303ULL) >> 43;
			else
				q = v / 10000;
			put4(group, (unsigned)(v - q * 10000));
			for (int i = 3; i >= 0; i--)
				*--end = group[i], n++;
			v = q;
		}
		put4(group, (unsigned)v);
		int skip = 0;
		while (skip < 3 && group[skip] == '0')
			skip++;
		for (int i = 3; i >= skip; i--)
			*--end = group[i], n++;
		return n;
	}
	const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	do {
		*--end = set[v % (unsigned)base];
		v /= (unsigned)base;
		n++;
	} while (v);
	return n;
}

/* One code point as UTF-8 into out; returns the byte count. */
int utf8_encode(char *out, u32 c)
{
	if (c < 0x80) {
		out[0] = (char)c;
		return 1;
	}
	if (c < 0x800) {
		out[0] = (char)(0xc0 | (c >> 6));
		out[1] = (char)(0x80 | (c & 0x3f));
		return 2;
	}
	if (c < 0x10000) {
		out[0] = (char)(0xe0 | (c >> 12));
		out[1] = (char)(0x80 | ((c >> 6) & 0x3f));
		out[2] = (char)(0x80 | (c & 0x3f));
		return 3;
	}
	out[0] = (char)(0xf0 | (c >> 18));
	out[1] = (char)(0x80 | ((c >> 12) & 0x3f));
	out[2] = (char)(0x80 | ((c >> 6) & 0x3f));
	out[3] = (char)(0x80 | (c & 0x3f));
	return 4;
}

/* The next code point of a UTF-16 string (a lone surrogate stands for itself). */
u32 utf16_next(const efi_char16_t **s)
{
	u32 c = *(*s)++;
	if ((c & 0xfc00) == 0xd800 && (**s & 0xfc00) == 0xdc00)
		c = 0x10000 + ((c - 0xd800) << 10) + (*(*s)++ - 0xdc00);
	return c;
}

void emit_padded(sink &out, const char *s, int len, int width, unsigned flags)
{
	if (!(flags & F_LEFT))
		out.fill(' ', width - len);
	for (int i = 0; i < len; i++)
		out.put(s[i]);
	if (flags & F_LEFT)
		out.fill(' ', width - len);
}

/* A UTF-16 string or character converted to UTF-8, at most prec bytes (whole
 * characters only). */
void emit_utf16(sink &out, const efi_char16_t *s, long units, int prec, int width, unsigned flags)
{
	/* First the length, for padding. */
	int len = 0;
	const efi_char16_t *p = s;
	char tmp[4];
	while (units < 0 ? *p != 0 : p < s + units) {
		if (prec >= 0 && len >= prec)
			break;
		const efi_char16_t *q = p;
		int n = utf8_encode(tmp, utf16_next(&q));
		if (prec >= 0 && len + n > prec)
			break;
		len += n;
		p = q;
	}
	const efi_char16_t *stop = p;
	if (!(flags & F_LEFT))
		out.fill(' ', width - len);
	for (p = s; p < stop;) {
		int n = utf8_encode(tmp, utf16_next(&p));
		for (int i = 0; i < n; i++)
			out.put(tmp[i]);
	}
	if (flags & F_LEFT)
		out.fill(' ', width - len);
}

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

} // namespace

int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	sink out{ buf, size, 0 };
	va_list args;
	va_copy(args, ap);

	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			out.put(*fmt);
			continue;
		}
		const char *start = fmt++;
		if (*fmt == '%') {
			out.put('%');
			continue;
		}
		unsigned flags = 0;
		for (;; fmt++) {
			if (*fmt == '-')
				flags |= F_LEFT;
			else if (*fmt == '+')
				flags |= F_PLUS;
			else if (*fmt == ' ')
				flags |= F_SPACE;
			else if (*fmt == '#')
				flags |= F_ALT;
			else if (*fmt == '0')
				flags |= F_ZERO;
			else
				break;
		}
		int width = 0;
		if (*fmt == '*') {
			width = va_arg(args, int);
			if (width < 0) {
				flags |= F_LEFT;
				width = -width;
			}
			fmt++;
		} else {
			while (is_digit(*fmt))
				width = width * 10 + (*fmt++ - '0');
		}
		int prec = -1;
		if (*fmt == '.') {
			fmt++;
			if (*fmt == '*') {
				prec = va_arg(args, int);
				if (prec < 0)
					prec = -1;
				fmt++;
			} else {
				prec = 0;
				while (is_digit(*fmt))
					prec = prec * 10 + (*fmt++ - '0');
			}
			if (prec >= 0)
				flags &= ~F_ZERO;
		}
		if (flags & F_LEFT)
			flags &= ~F_ZERO;
		int lmod = 0; /* -2 hh, -1 h, 0, 1 l, 2 ll */
		if (*fmt == 'h') {
			lmod = -1;
			if (*++fmt == 'h') {
				lmod = -2;
				fmt++;
			}
		} else if (*fmt == 'l') {
			lmod = 1;
			if (*++fmt == 'l') {
				lmod = 2;
				fmt++;
			}
		}

		char conv = *fmt;
		switch (conv) {
		case 'c':
			if (lmod > 0) {
				efi_char16_t ch[2] = { (efi_char16_t)va_arg(args, int), 0 };
				emit_utf16(out, ch, 1, -1, width, flags);
			} else {
				char ch = (char)va_arg(args, int);
				emit_padded(out, &ch, 1, width, flags);
			}
			continue;
		case 's':
			if (lmod > 0) {
				const efi_char16_t *s = va_arg(args, const efi_char16_t *);
				if (s) {
					emit_utf16(out, s, -1, prec, width, flags);
					continue;
				}
			} else {
				const char *s = va_arg(args, const char *);
				if (s) {
					int len = 0;
					while (s[len] && (prec < 0 || len < prec))
						len++;
					emit_padded(out, s, len, width, flags);
					continue;
				}
			}
			{
				const char *nul = "(null)";
				emit_padded(out, nul, (prec >= 0 && prec < 6) ? 0 : 6, width, flags);
			}
			continue;
		case 'd':
		case 'i':
		case 'o':
		case 'u':
		case 'x':
		case 'X':
		case 'p':
			break;
		default:
			/* An unknown conversion ends the output before its '%'. */
			(void)start;
			goto done;
		}

		unsigned long long v;
		bool negative = false;
		int base = 10;
		if (conv == 'p') {
			v = (unsigned long long)(uintptr_t)va_arg(args, void *);
			base = 16;
			if (prec < 0)
				prec = 16;
		} else if (conv == 'd' || conv == 'i') {
			long long s;
			if (lmod == 2)
				s = va_arg(args, long long);
			else if (lmod == 1)
				s = va_arg(args, long);
			else
				s = va_arg(args, int);
			if (lmod == -1)
				s = (short)s;
			else if (lmod == -2)
				s = (signed char)s;
			negative = s < 0;
			v = negative ? 0ULL - (unsigned long long)s : (unsigned long long)s;
		} else {
			if (lmod == 2)
				v = va_arg(args, unsigned long long);
			else if (lmod == 1)
				v = va_arg(args, unsigned long);
			else
				v = va_arg(args, unsigned int);
			if (lmod == -1)
				v = (unsigned short)v;
			else if (lmod == -2)
				v = (unsigned char)v;
			if (conv == 'o')
				base = 8;
			else if (conv != 'u')
				base = 16;
		}

		char num[24];
		char *end = num + sizeof(num);
		int nd = (prec == 0 && v == 0) ? 0 : digits(end, v, base, conv == 'X');
		char prefix[3];
		int np = 0;
		if (negative)
			prefix[np++] = '-';
		else if (flags & F_PLUS && (conv == 'd' || conv == 'i'))
			prefix[np++] = '+';
		else if (flags & F_SPACE && (conv == 'd' || conv == 'i'))
			prefix[np++] = ' ';
		if (flags & F_ALT) {
			if (base == 16 && conv != 'p') {
				prefix[np++] = '0';
				prefix[np++] = conv == 'X' ? 'X' : 'x';
			} else if (base == 8 && (prec <= nd)) {
				/* A leading zero, unless the precision already gives one. */
				if (nd == 0 || end[-nd] != '0')
					prec = nd + 1;
			}
		}
		int zeros = prec > nd ? prec - nd : 0;
		int total = np + zeros + nd;
		if ((flags & F_ZERO) && width > total) {
			zeros += width - total;
			total = width;
		}
		if (!(flags & F_LEFT))
			out.fill(' ', width - total);
		for (int i = 0; i < np; i++)
			out.put(prefix[i]);
		out.fill('0', zeros);
		for (int i = nd; i > 0; i--)
			out.put(end[-i]);
		if (flags & F_LEFT)
			out.fill(' ', width - total);
	}
done:
	va_end(args);
	if (size)
		buf[out.pos < size ? out.pos : size - 1] = 0;
	return (int)out.pos;
}

int stub_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = stub_vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

void stub_puts(const char *str)
{
	efi_char16_t buf[CONSOLE_UNITS];
	int n = 0;
	auto flush = [&]() {
		buf[n] = 0;
		efi_simple_text_output_protocol_t *out = stub_system_table->con_out;
		if (out)
			out->output_string(out, buf);
		n = 0;
	};
	const u8 *s = (const u8 *)str;
	while (*s) {
		u32 c = *s;
		int len = 1;
		if (c == '\n')
			buf[n++] = '\r';
		if (c >= 0xc0 && c < 0xf8) {
			int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
			u32 cp = c & (0x3f >> extra);
			bool ok = true;
			for (int i = 1; i <= extra; i++) {
				if (s[i] < 0x80 || s[i] > 0xbf) {
					ok = false;
					break;
				}
				cp = (cp << 6) | (s[i] & 0x3f);
			}
			static constexpr u32 shortest[4] = { 0, 0x80, 0x800, 0x10000 };
			if (ok && cp <= 0x10ffff && (cp & 0xfffff800) != 0xd800 && cp >= shortest[extra]) {
				c = cp;
				len = 1 + extra;
			}
		}
		if (c >= 0x10000) {
			buf[n++] = (efi_char16_t)(0xd800 + ((c - 0x10000) >> 10));
			buf[n++] = (efi_char16_t)(0xdc00 + ((c - 0x10000) & 0x3ff));
		} else {
			buf[n++] = (efi_char16_t)c;
		}
		s += len;
		if (n >= CONSOLE_UNITS - 2)
			flush();
	}
	if (n)
		flush();
}

int stub_printk(const char *fmt, ...)
{
	char buf[MESSAGE_BYTES];
	if (fmt[0] == '\001' && fmt[1] >= '0' && fmt[1] <= '7') {
		/* Levels up to stub_loglevel are shown, so that "quiet" (3)
		 * still lets errors (3) through. */
		if (fmt[1] - '0' > stub_loglevel)
			return 0;
		stub_puts("EFI stub: ");
		fmt += 2;
	} else {
		if (stub_loglevel < 0)
			return 0;
		if (fmt[0] == '\001' && fmt[1])
			fmt += 2;
	}
	va_list ap;
	va_start(ap, fmt);
	int n = stub_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	stub_puts(buf);
	if (n > MESSAGE_BYTES - 1) {
		stub_puts("[Message truncated]\n");
		return -1;
	}
	return n;
}
