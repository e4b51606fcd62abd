/* UCS-2 strings (16-bit code units ending in a 0 unit), the encoding of
 * firmware variable names, and their conversion to UTF-8. */
#pragma once

#include <vemar/types.h>

typedef u16 ucs2_char_t;

__BEGIN_DECLS
unsigned long ucs2_strnlen(const ucs2_char_t *s, size_t maxlength);
unsigned long ucs2_strlen(const ucs2_char_t *s);
unsigned long ucs2_strsize(const ucs2_char_t *data, unsigned long maxlength);
int ucs2_strncmp(const ucs2_char_t *a, const ucs2_char_t *b, size_t len);
unsigned long ucs2_utf8size(const ucs2_char_t *src);
unsigned long ucs2_as_utf8(u8 *dest, const ucs2_char_t *src, unsigned long maxlength);
__END_DECLS
