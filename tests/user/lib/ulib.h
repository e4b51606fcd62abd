/* Small helpers for the test programs: strings and formatted output to a
 * descriptor, with no C library underneath. */
#pragma once
#include "sys.h"

size_t ustrlen(const char *s);
/* Writes s to fd in full; returns false on an error or a short write. */
bool uputs(int fd, const char *s);
/* Writes a decimal number. */
bool uputn(int fd, long v);
/* Whether the first n bytes of a and b are equal. */
bool same(const char *a, const char *b, size_t n);
/* Reads the file at path into b, at most size - 1 bytes and a terminating
 * 0: the length, or a negative error. */
long slurp(const char *path, char *b, size_t size);
/* Writes len bytes of text to the file at path in one call: the count
 * written, or a negative error. */
long put(const char *path, const char *text, size_t len);
/* "name: message" on standard error, then exit_group(status). */
[[noreturn]] void udie(const char *name, const char *msg, long err, int status);

/* A raw system call, in the short form the test programs use. */
inline long c(long n, long a0 = 0, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0)
{
	return sys::call(n, a0, a1, a2, a3, a4, a5);
}

/* A program's checks: each mismatch counts a failure and prints
 * "PROG: FAIL what: got G, want W" on standard output. */
struct uchecker {
	const char *prog;
	int failures = 0;
	int checks = 0;

	void fail(const char *what, long got, long want);
	bool operator()(const char *what, long got, long want)
	{
		checks++;
		if (got == want)
			return true;
		fail(what, got, want);
		return false;
	}
};

/* The program's entry, called by the start code with the initial stack's
 * argument count, vector and environment. */
extern "C" int main(int argc, char **argv, char **envp);
