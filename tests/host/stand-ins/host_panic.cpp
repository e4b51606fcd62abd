/* Stand-in for panic, for tests that name it (the real one pulls in the
 * kernel's printk, which a test capturing messages replaces): the message
 * goes to host_log and stderr, then the test process aborts, so death tests
 * can match it. */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vemar/panic.h>
#include "host_support.h"

void panic(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	host_log += std::string("Kernel panic - not syncing: ") + buf;
	fprintf(stderr, "Kernel panic - not syncing: %s\n", buf);
	abort();
}
