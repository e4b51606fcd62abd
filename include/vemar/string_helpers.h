/* Escaping and unescaping of byte strings, quoted copies for log messages,
 * and human-readable sizes.  Used by anything that shows names or data that
 * may contain control characters. */
#pragma once

#include <vemar/types.h>

/* Classes for string_escape_mem. */
#define ESCAPE_SPACE 0x01
#define ESCAPE_SPECIAL 0x02
#define ESCAPE_NULL 0x04
#define ESCAPE_OCTAL 0x08
#define ESCAPE_ANY (ESCAPE_SPACE | ESCAPE_OCTAL | ESCAPE_SPECIAL | ESCAPE_NULL)
#define ESCAPE_NP 0x10
#define ESCAPE_ANY_NP (ESCAPE_ANY | ESCAPE_NP)
#define ESCAPE_HEX 0x20
#define ESCAPE_NA 0x40
#define ESCAPE_NAP 0x80
#define ESCAPE_APPEND 0x100
static_assert(ESCAPE_ANY == 0x0f && ESCAPE_ANY_NP == 0x1f);

/* Classes for string_unescape. */
#define UNESCAPE_SPACE 0x01
#define UNESCAPE_OCTAL 0x02
#define UNESCAPE_HEX 0x04
#define UNESCAPE_SPECIAL 0x08
#define UNESCAPE_ANY (UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_HEX | UNESCAPE_SPECIAL)
static_assert(UNESCAPE_ANY == 0x0f);

enum string_size_units {
	STRING_UNITS_10 = 0,	/* 1000: kB, MB, ... */
	STRING_UNITS_2 = 1,	/* 1024: KiB, MiB, ... */
};

__BEGIN_DECLS
void string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len);
int string_unescape(char *src, char *dst, size_t size, unsigned int flags);
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only);
char *kstrdup_quotable(const char *src, gfp_t gfp);
__END_DECLS
