/* The shared digit parser, the strict kstrto* family and the lenient
 * simple_strto* family. */
#include <vemar/kstrtox.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include "text_ctype.h"

namespace {

/* Value of a digit character; anything that is not 0-9 or a-f is beyond
 * every base, so letters past 'f' end a number even in bases above 16. */
constexpr unsigned int digit_value(unsigned char c)
{
	if (text::is_digit(c))
		return c - '0';
	unsigned int lc = text::to_lower(c);
	if (lc >= 'a' && lc <= 'f')
		return lc - 'a' + 10;
	return ~0U;
}

int strict_parse_ull(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long val;
	s = _parse_integer_fixup_radix(s, &base);
	unsigned int rv = _parse_integer(s, base, &val);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = val;
	return 0;
}

template <typename T>
int strict_unsigned(const char *s, unsigned int base, T *res)
{
	unsigned long long v;
	int rv = kstrtoull(s, base, &v);
	if (rv < 0)
		return rv;
	if (v != (unsigned long long)(T)v)
		return -ERANGE;
	*res = (T)v;
	return 0;
}

template <typename T>
int strict_signed(const char *s, unsigned int base, T *res)
{
	long long v;
	int rv = kstrtoll(s, base, &v);
	if (rv < 0)
		return rv;
	if (v != (long long)(T)v)
		return -ERANGE;
	*res = (T)v;
	return 0;
}

} // namespace

extern "C" {

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (text::to_lower(s[1]) == 'x' && text::is_xdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && text::to_lower(s[1]) == 'x')
		s += 2;
	return s;
}

unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *p,
				  size_t max_chars)
{
	unsigned long long res = 0;
	unsigned int rv = 0;

	while (max_chars--) {
		unsigned int val = digit_value((unsigned char)*s);
		if (val >= base)
			break;
		/* Below 2^60 one more digit of base 16 or less cannot overflow,
		 * so the division is only paid for near the top. */
		if (unlikely(res & (~0ULL << 60))) {
			if (res > (ULLONG_MAX - val) / base)
				rv |= KSTRTOX_OVERFLOW;
		}
		res = res * base + val;
		rv++;
		s++;
	}
	*p = res;
	return rv;
}

unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *p)
{
	return _parse_integer_limit(s, base, p, INT_MAX);
}

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return strict_parse_ull(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	int rv;

	if (s[0] == '-') {
		rv = strict_parse_ull(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)-tmp > 0)
			return -ERANGE;
		*res = (long long)-tmp;
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)tmp < 0)
			return -ERANGE;
		*res = (long long)tmp;
	}
	return 0;
}

int _kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	static_assert(sizeof(unsigned long) == sizeof(unsigned long long));
	return strict_unsigned(s, base, res);
}

int _kstrtol(const char *s, unsigned int base, long *res)
{
	static_assert(sizeof(long) == sizeof(long long));
	return strict_signed(s, base, res);
}

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return strict_unsigned(s, base, res);
}

int kstrtoint(const char *s, unsigned int base, int *res)
{
	return strict_signed(s, base, res);
}

int kstrtou16(const char *s, unsigned int base, u16 *res)
{
	return strict_unsigned(s, base, res);
}

int kstrtos16(const char *s, unsigned int base, s16 *res)
{
	return strict_signed(s, base, res);
}

int kstrtou8(const char *s, unsigned int base, u8 *res)
{
	return strict_unsigned(s, base, res);
}

int kstrtos8(const char *s, unsigned int base, s8 *res)
{
	return strict_signed(s, base, res);
}

int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;

	switch (s[0]) {
	case 'y':
	case 'Y':
	case '1':
		*res = true;
		return 0;
	case 'n':
	case 'N':
	case '0':
		*res = false;
		return 0;
	case 'o':
	case 'O':
		switch (s[1]) {
		case 'n':
		case 'N':
			*res = true;
			return 0;
		case 'f':
		case 'F':
			*res = false;
			return 0;
		default:
			break;
		}
		break;
	default:
		break;
	}
	return -EINVAL;
}

unsigned long long simple_strntoull(const char *startp, size_t max_chars, char **endp,
				    unsigned int base)
{
	const char *cp = _parse_integer_fixup_radix(startp, &base);
	size_t prefix_chars = cp - startp;
	unsigned long long result = 0;

	if (prefix_chars < max_chars) {
		unsigned int rv = _parse_integer_limit(cp, base, &result, max_chars - prefix_chars);
		/* Overflow is deliberately ignored: these parse prefixes and wrap. */
		cp += rv & ~KSTRTOX_OVERFLOW;
	} else {
		cp = startp + max_chars;
	}
	if (endp)
		*endp = (char *)cp;
	return result;
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoull(cp, INT_MAX, endp, base);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoull(cp, endp, base);
}

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return (long long)(0ULL - simple_strntoull(cp + 1, INT_MAX - 1, endp, base));
	return simple_strntoull(cp, INT_MAX, endp, base);
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoll(cp, endp, base);
}

} // extern "C"
