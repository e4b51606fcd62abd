/* Host layer: kernel messages from code under test go to a buffer the test
 * can inspect (and to stderr).  A test that links the kernel's own printk
 * code gets that instead: these definitions are weak. */
#include <cstdarg>
#include <cstdio>
#include <string>
#include "host_support.h"

std::string host_log;

extern "C" __attribute__((weak)) int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	host_log += buf;
	fputs(buf, stderr);
	return n;
}

extern "C" __attribute__((weak)) int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}
