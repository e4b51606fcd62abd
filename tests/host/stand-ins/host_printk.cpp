/* Stand-in for the kernel's printk, for tests that name it: messages and
 * warning texts from code under test go to a buffer the test can inspect
 * (host_log) and to stderr, instead of into the kernel's log.  The
 * definitions are strong, so a test that also pulls in the kernel's printk
 * fails to link instead of silently losing its capture. */
#include <cstdarg>
#include <cstdio>
#include <string>
#include "host_support.h"

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	host_log += buf;
	fputs(buf, stderr);
	return n;
}

extern "C" int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

extern "C" void __warn_printk(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	host_log += buf;
}

/* The deferred path prints at once here: there is no console to defer to.
 * Weak: tests of the rate limits bring their own. */
extern "C" __attribute__((weak)) int _printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}
