/* Text to number.  Three strictness levels: kstrto* for values that come from
 * users (whole string, one optional newline, errors for overflow and garbage);
 * simple_strto* for prefixes that callers walk themselves (wrap on overflow);
 * sscanf and the boot-option helpers (get_option, memparse, next_arg...) for
 * the command line.  All share one digit parser and one base-prefix rule. */
#pragma once

#include <vemar/types.h>
#include <stdarg.h>

/* Set in _parse_integer's count when the value did not fit 64 bits. */
#define KSTRTOX_OVERFLOW (1U << 31)

__BEGIN_DECLS
const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res,
				  size_t max_chars);
unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res);

int __must_check kstrtoull(const char *s, unsigned int base, unsigned long long *res);
int __must_check kstrtoll(const char *s, unsigned int base, long long *res);
int __must_check _kstrtoul(const char *s, unsigned int base, unsigned long *res);
int __must_check _kstrtol(const char *s, unsigned int base, long *res);
int __must_check kstrtouint(const char *s, unsigned int base, unsigned int *res);
int __must_check kstrtoint(const char *s, unsigned int base, int *res);
int __must_check kstrtou16(const char *s, unsigned int base, u16 *res);
int __must_check kstrtos16(const char *s, unsigned int base, s16 *res);
int __must_check kstrtou8(const char *s, unsigned int base, u8 *res);
int __must_check kstrtos8(const char *s, unsigned int base, s8 *res);
int __must_check kstrtobool(const char *s, bool *res);

unsigned long long simple_strntoull(const char *startp, size_t max_chars, char **endp,
				    unsigned int base);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);

int vsscanf(const char *buf, const char *fmt, va_list args) __attribute__((format(scanf, 2, 0)));
int sscanf(const char *buf, const char *fmt, ...) __attribute__((format(scanf, 2, 3)));

int get_option(char **str, int *pint);
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
bool parse_option_str(const char *str, const char *option);
char *next_arg(char *args, char **param, char **val);
__END_DECLS

/* long is 64 bits here, so the long forms are the 64-bit ones. */
static inline int __must_check kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}
static inline int __must_check kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}
