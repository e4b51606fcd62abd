/* Option-token matching and argument extraction. */
#include <vemar/parser.h>
#include <vemar/kstrtox.h>
#include <vemar/string.h>
#include <vemar/kernel.h>
#include <vemar/errno.h>
#include <vemar/slab.h>
#include "text_ctype.h"

namespace {

/* Whether pattern p matches all of s; arguments are recorded in args. */
bool match_one(char *s, const char *p, substring_t args[])
{
	int argc = 0;

	if (!p)
		return true;

	for (;;) {
		long len = -1;
		const char *meta = strchr(p, '%');

		if (!meta)
			return strcmp(p, s) == 0;
		if (strncmp(p, s, (size_t)(meta - p)))
			return false;

		s += meta - p;
		p = meta + 1;

		if (text::is_digit(*p)) {
			len = (long)simple_strtoul(p, (char **)&p, 10);
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}

		if (argc >= MAX_OPT_ARGS)
			return false;

		args[argc].from = s;
		switch (*p++) {
		case 's': {
			size_t str_len = strlen(s);
			if (str_len == 0)
				return false;
			if (len < 0 || (size_t)len > str_len)
				len = (long)str_len;
			args[argc].to = s + len;
			break;
		}
		case 'd':
			simple_strtol(s, &args[argc].to, 0);
			goto num;
		case 'u':
			simple_strtoul(s, &args[argc].to, 0);
			goto num;
		case 'o':
			simple_strtoul(s, &args[argc].to, 8);
			goto num;
		case 'x':
			simple_strtoul(s, &args[argc].to, 16);
		num:
			if (args[argc].to == args[argc].from)
				return false;
			break;
		default:
			return false;
		}
		s = args[argc].to;
		argc++;
	}
}

/* Copies a substring to a fresh NUL-terminated buffer. */
char *substring_dup(const substring_t *s)
{
	size_t len = (size_t)(s->to - s->from);
	char *buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!buf)
		return nullptr;
	memcpy(buf, s->from, len);
	buf[len] = '\0';
	return buf;
}

int match_number(substring_t *s, int *result, unsigned int base)
{
	char *buf = substring_dup(s);
	if (!buf)
		return -ENOMEM;

	int ret = 0;
	char *endp;
	long val = simple_strtol(buf, &endp, base);
	/* A lone sign is not a number either. */
	const char *digits = buf[0] == '-' ? buf + 1 : buf;
	if (endp == digits || endp == buf)
		ret = -EINVAL;
	else if (val < INT_MIN || val > INT_MAX)
		ret = -ERANGE;
	else
		*result = (int)val;
	kfree(buf);
	return ret;
}

} // namespace

extern "C" {

int match_token(char *s, const struct match_token table[], substring_t args[])
{
	const struct match_token *p;

	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

int match_int(substring_t *s, int *result)
{
	return match_number(s, result, 0);
}

int match_octal(substring_t *s, int *result)
{
	return match_number(s, result, 8);
}

int match_hex(substring_t *s, int *result)
{
	return match_number(s, result, 16);
}

int match_uint(substring_t *s, unsigned int *result)
{
	char *buf = substring_dup(s);
	if (!buf)
		return -ENOMEM;
	int ret = kstrtouint(buf, 10, result);
	kfree(buf);
	return ret;
}

int match_u64(substring_t *s, u64 *result)
{
	char *buf = substring_dup(s);
	if (!buf)
		return -ENOMEM;
	int ret = kstrtoull(buf, 0, result);
	kfree(buf);
	return ret;
}

bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str;
	const char *p = pattern;
	bool star = false;

	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			star = true;
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				/* Let the last '*' swallow one more character. */
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}

	if (*p == '*')
		++p;
	return !*p;
}

size_t match_strlcpy(char *dest, const substring_t *src, size_t size)
{
	size_t ret = (size_t)(src->to - src->from);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

char *match_strdup(const substring_t *s)
{
	return substring_dup(s);
}

} // extern "C"
