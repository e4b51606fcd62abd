/* Boot command-line helpers: numbers, lists and ranges of numbers, sizes with
 * suffixes, comma-separated flags and the splitting of "param=value" words. */
#include <vemar/kstrtox.h>
#include <vemar/string.h>
#include <vemar/kernel.h>
#include "text_ctype.h"

namespace {

/* Called with *str at the '-' of "a-b" and *pint holding a.  Stores a..b-1
 * into at most n slots and leaves *str at b for the caller to store.  The
 * result is b - a, the number of values before b (negative for a bad range). */
long long get_range(char **str, int *pint, int n)
{
	(*str)++;
	int upper_range = (int)simple_strtol(*str, nullptr, 0);
	long long inc_counter = (long long)upper_range - *pint;
	for (int x = *pint; n && x < upper_range; x++, n--)
		*pint++ = x;
	return inc_counter;
}

} // namespace

extern "C" {

int get_option(char **str, int *pint)
{
	char *cur = *str;
	int value;

	if (!cur || !(*cur))
		return 0;
	if (*cur == '-')
		value = (int)(0ULL - simple_strtoull(++cur, str, 0));
	else
		value = (int)simple_strtoull(cur, str, 0);
	if (pint)
		*pint = value;
	if (cur == *str)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

char *get_options(const char *str, int nints, int *ints)
{
	bool validate = (nints == 0);
	char *cur = (char *)str;
	long long i = 1;

	while (i < nints || validate) {
		int *pint = validate ? ints : ints + i;
		int res = get_option(&cur, pint);

		if (res == 0)
			break;
		if (res == 3) {
			int n = validate ? 0 : nints - i;
			long long range_nums = get_range(&cur, pint, n);
			if (range_nums < 0)
				break;
			/* A range that does not fit ends the list at the last slot. */
			if (!validate && range_nums >= n) {
				i = nints;
				break;
			}
			/* The upper bound itself is stored by the next round. */
			i += range_nums - 1;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = (int)min_t(long long, i - 1, INT_MAX);
	return cur;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);
	int steps = 0;

	switch (*endptr) {
	case 'E':
	case 'e':
		steps++;
		[[fallthrough]];
	case 'P':
	case 'p':
		steps++;
		[[fallthrough]];
	case 'T':
	case 't':
		steps++;
		[[fallthrough]];
	case 'G':
	case 'g':
		steps++;
		[[fallthrough]];
	case 'M':
	case 'm':
		steps++;
		[[fallthrough]];
	case 'K':
	case 'k':
		steps++;
		endptr++;
		break;
	default:
		break;
	}
	while (steps--)
		ret *= 1024;
	if (retptr)
		*retptr = endptr;
	return ret;
}

bool parse_option_str(const char *str, const char *option)
{
	size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}

	for (i = 0; args[i]; i++) {
		if (text::is_space(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		/* Drop the quotes around a quoted value. */
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	return skip_spaces(args);
}

} // extern "C"
