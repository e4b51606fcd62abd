/* Host layer: warnings are counted and logged, BUG aborts (tests use death
 * tests for it).  A once-site warns only the first time, as in the kernel. */
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vemar/bug.h>
#include "host_support.h"

int host_warn_count;
std::string host_log;

void host_warn(const char *file, int line, unsigned flags)
{
	static std::set<std::pair<std::string, int>> done;
	if (flags & BUGFLAG_ONCE) {
		if (!done.insert({ file, line }).second)
			return;
	}
	host_warn_count++;
	host_log += "WARNING: at " + std::string(file) + ":" + std::to_string(line) + "\n";
}

void host_bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}
