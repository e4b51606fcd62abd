/* sscanf: a small scanner with its own limits.  It never fails; it stops at
 * the first thing it cannot match and reports how many conversions it stored. */
#include <vemar/kstrtox.h>
#include <vemar/string.h>
#include <vemar/kernel.h>
#include "text_ctype.h"

namespace {

const char *skip_ws(const char *s)
{
	while (text::is_space(*s))
		s++;
	return s;
}

/* A set of bytes for %[...]. */
struct byte_set {
	u64 bits[4];

	void add(unsigned char c) { bits[c >> 6] |= 1ULL << (c & 63); }
	bool has(unsigned char c) const { return bits[c >> 6] & (1ULL << (c & 63)); }
	void invert()
	{
		for (u64 &w : bits)
			w = ~w;
	}
};

template <typename S, typename U>
void store_int(va_list *args, bool is_sign, unsigned long long val)
{
	if (is_sign)
		*va_arg(*args, S *) = (S)val;
	else
		*va_arg(*args, U *) = (U)val;
}

} // namespace

extern "C" {

int vsscanf(const char *buf, const char *fmt, va_list ap)
{
	const char *str = buf;
	int num = 0;
	va_list args;

	/* Our own copy, so helpers can take its address portably. */
	va_copy(args, ap);

	while (*fmt) {
		/* White space in the format matches any amount, none included. */
		if (text::is_space(*fmt)) {
			fmt = skip_ws(fmt);
			str = skip_ws(str);
			continue;
		}

		if (*fmt != '%') {
			if (*fmt++ != *str++)
				break;
			continue;
		}

		if (!*++fmt)
			break;

		/* Suppressed field: skip one input word, assign nothing. */
		if (*fmt == '*') {
			if (!*str)
				break;
			bool bad = false;
			while (!text::is_space(*fmt) && *fmt != '%' && *fmt) {
				if (*fmt++ == '[') {
					bad = true;
					break;
				}
			}
			if (bad)
				break;
			while (!text::is_space(*str) && *str)
				str++;
			continue;
		}

		int field_width = -1;
		if (text::is_digit(*fmt)) {
			unsigned int w = 0;
			while (text::is_digit(*fmt))
				w = w * 10 + (unsigned int)(*fmt++ - '0');
			/* Widths live in 16 bits; anything that wraps to 0 or below
			 * is refused rather than read as "unlimited". */
			field_width = (s16)(u16)w;
			if (field_width <= 0)
				break;
		}

		int qualifier = -1;
		if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}

		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = (int)(str - buf);
			fmt++;
			continue;
		}

		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = S16_MAX;
			str = skip_ws(str);
			while (*str && !text::is_space(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			byte_set set = {};
			bool negate = false;

			if (field_width == -1)
				goto out;
			if (*fmt == '^') {
				negate = true;
				fmt++;
			}
			const char *members = fmt;
			for (; *fmt && *fmt != ']'; fmt++)
				set.add((unsigned char)*fmt);
			if (!*fmt || fmt == members)
				goto out;
			fmt++;
			if (negate) {
				set.invert();
				/* The end of the input is never part of a field. */
				set.bits[0] &= ~1ULL;
			}
			if (!set.has((unsigned char)*str))
				goto out;
			while (set.has((unsigned char)*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			is_sign = true;
			break;
		case 'd':
			is_sign = true;
			break;
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				goto out;
			continue;
		default:
			goto out;
		}

		/* Integers. */
		str = skip_ws(str);
		char digit = *str;
		if (is_sign && digit == '-') {
			if (field_width == 1)
				break;
			digit = str[1];
		}
		if (!digit || (base == 16 && !text::is_xdigit(digit)) ||
		    (base == 8 && !text::is_odigit(digit)) ||
		    ((base == 10 || base == 0) && !text::is_digit(digit)))
			break;

		{
			size_t limit = field_width == -1 ? INT_MAX : (size_t)field_width;
			char *next;
			unsigned long long val;

			if (is_sign && *str == '-')
				val = 0ULL - simple_strntoull(str + 1, limit - 1, &next, base);
			else
				val = simple_strntoull(str, limit, &next, base);

			switch (qualifier) {
			case 'H':
				store_int<signed char, unsigned char>(&args, is_sign, val);
				break;
			case 'h':
				store_int<short, unsigned short>(&args, is_sign, val);
				break;
			case 'l':
				store_int<long, unsigned long>(&args, is_sign, val);
				break;
			case 'L':
				store_int<long long, unsigned long long>(&args, is_sign, val);
				break;
			case 'z':
				*va_arg(args, size_t *) = (size_t)val;
				break;
			default:
				store_int<int, unsigned int>(&args, is_sign, val);
				break;
			}
			num++;
			str = next;
		}
	}
out:
	va_end(args);
	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}

} // extern "C"
