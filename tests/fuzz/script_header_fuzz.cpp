/* The "#!" line parser on arbitrary headers.  Whatever it accepts, the
 * interpreter name is a non-empty run of non-blank, non-NUL bytes inside
 * the header, and the argument, when present, is inside the line, holds no
 * NUL and starts with no blank. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vemar/binfmts.h>
#include <vemar/errno.h>

namespace {

void check(bool ok)
{
	if (!ok)
		abort();
}

bool blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char buf[BINPRM_BUF_SIZE] = {};
	memcpy(buf, data, size < sizeof(buf) ? size : sizeof(buf));
	struct script_line line;
	int r = script_parse_header(buf, sizeof(buf), &line);
	check(r == 0 || r == -ENOEXEC);
	check(r != 0 || (buf[0] == '#' && buf[1] == '!'));
	if (r)
		return 0;
	const char *limit = (const char *)memchr(buf, '\n', sizeof(buf));
	if (!limit)
		limit = buf + sizeof(buf) - 1;
	check(line.interp >= buf + 2 && line.interp_len > 0 && line.interp + line.interp_len <= limit);
	for (size_t i = 0; i < line.interp_len; i++)
		check(line.interp[i] && !blank(line.interp[i]));
	if (line.arg) {
		check(line.arg > line.interp + line.interp_len && line.arg + line.arg_len <= limit);
		check(line.arg_len > 0 && !blank(line.arg[0]));
		/* Trailing blanks go only at the line's end; a NUL ends the
		 * argument where it stands. */
		check(!blank(line.arg[line.arg_len - 1]) || line.arg[line.arg_len] == 0);
		for (size_t i = 0; i < line.arg_len; i++)
			check(line.arg[i] != 0);
	} else {
		check(line.arg_len == 0);
	}
	return 0;
}
