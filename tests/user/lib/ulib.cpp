/* Helpers for the project's user-space test programs. */
#include "ulib.h"

size_t ustrlen(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

bool uputs(int fd, const char *s)
{
	size_t left = ustrlen(s);
	while (left) {
		ssize_t r = write(fd, s, left);
		if (r <= 0)
			return false;
		s += r;
		left -= (size_t)r;
	}
	return true;
}

bool uputn(int fd, long v)
{
	char buf[24];
	int i = sizeof(buf) - 1;
	buf[i] = 0;
	unsigned long u = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
	do {
		buf[--i] = (char)('0' + u % 10);
		u /= 10;
	} while (u);
	if (v < 0)
		buf[--i] = '-';
	return uputs(fd, buf + i);
}

bool same(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

long slurp(const char *path, char *b, size_t size)
{
	long f = openat(AT_FDCWD, path, O_RDONLY);
	if (f < 0)
		return f;
	long n = 0, r;
	while ((r = read((int)f, b + n, size - 1 - (size_t)n)) > 0)
		n += r;
	close((int)f);
	b[n] = 0;
	return r < 0 ? r : n;
}

long put(const char *path, const char *text, size_t len)
{
	long f = openat(AT_FDCWD, path, O_WRONLY);
	if (f < 0)
		return f;
	long r = write((int)f, text, len);
	close((int)f);
	return r;
}

void udie(const char *name, const char *msg, long err, int status)
{
	uputs(2, name);
	uputs(2, ": ");
	uputs(2, msg);
	if (err) {
		uputs(2, " (");
		uputn(2, err);
		uputs(2, ")");
	}
	uputs(2, "\n");
	exit_group(status);
}

void uchecker::fail(const char *what, long got, long want)
{
	failures++;
	uputs(1, prog);
	uputs(1, ": FAIL ");
	uputs(1, what);
	uputs(1, ": got ");
	uputn(1, got);
	uputs(1, ", want ");
	uputn(1, want);
	uputs(1, "\n");
}

/* The compiler may turn loops into these calls even without a C library. */
extern "C" void *memset(void *d, int c, size_t n)
{
	unsigned char *p = (unsigned char *)d;
	while (n--)
		*p++ = (unsigned char)c;
	return d;
}

extern "C" void *memcpy(void *d, const void *s, size_t n)
{
	unsigned char *p = (unsigned char *)d;
	const unsigned char *q = (const unsigned char *)s;
	while (n--)
		*p++ = *q++;
	return d;
}
