/* Small helpers for the test programs: strings and formatted output to a
 * descriptor, with no C library underneath. */
#pragma once
#include "sys.h"

size_t ustrlen(const char *s);
/* Writes s to fd in full; returns false on an error or a short write. */
bool uputs(int fd, const char *s);
/* Writes a decimal number. */
bool uputn(int fd, long v);
/* "name: message" on standard error, then exit_group(status). */
[[noreturn]] void udie(const char *name, const char *msg, long err, int status);

/* The program's entry, called by the start code with the initial stack's
 * argument count, vector and environment. */
extern "C" int main(int argc, char **argv, char **envp);
