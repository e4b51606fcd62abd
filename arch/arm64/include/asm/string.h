/* The arm64 block-memory and string primitives (arch/arm64/lib, one file each).  Each is a
 * leaf routine that needs no stack and no relocation, so start-up code may call
 * them before the image is relocated.  The __pi_ aliases are those early users. */
#pragma once

#include <vemar/types.h>

__BEGIN_DECLS
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);

void *__memcpy(void *dst, const void *src, size_t n);
void *__memmove(void *dst, const void *src, size_t n);
void *__memset(void *s, int c, size_t n);
__END_DECLS
