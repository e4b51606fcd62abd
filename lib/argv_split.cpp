/* Argument vectors from command lines.  The words live in one private copy
 * of the string, kept in the slot before the vector so argv_free needs only
 * the vector. */
#include <vemar/argv_split.h>
#include <vemar/string.h>
#include <vemar/slab.h>
#include "text_ctype.h"

namespace {

/* The largest string the allocator hands out, less its terminator. */
constexpr size_t ARGV_STR_MAX = (4UL << 20) - 1;
static_assert(ARGV_STR_MAX == 4194303);

int count_argc(const char *str)
{
	int count = 0;
	bool was_space = true;

	for (; *str; str++) {
		bool space = text::is_space(*str);
		if (was_space && !space)
			count++;
		was_space = space;
	}
	return count;
}

} // namespace

extern "C" {

void argv_free(char **argv)
{
	argv--;
	kfree(argv[0]);
	kfree(argv);
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str = kstrndup(str, ARGV_STR_MAX, gfp);
	if (!argv_str)
		return nullptr;

	int argc = count_argc(argv_str);
	char **argv = (char **)kmalloc_array((size_t)argc + 2, sizeof(*argv), gfp);
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	char **argv_ret = ++argv;
	char *p = argv_str;
	for (;;) {
		while (text::is_space(*p))
			p++;
		if (!*p)
			break;
		*argv++ = p;
		while (*p && !text::is_space(*p))
			p++;
		if (*p)
			*p++ = '\0';
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}

} // extern "C"
