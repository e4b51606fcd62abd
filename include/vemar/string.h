/* Memory and string routines.  The block and string primitives are the
 * architecture's (asm/string.h); lib/ adds the kernel's own string helpers here. */
#pragma once

#include <vemar/types.h>
#include <asm/string.h>

/* The kernel's own string and memory helpers (lib/string.cpp). */
__BEGIN_DECLS
ssize_t strscpy(char *dst, const char *src, size_t count);
ssize_t strscpy_pad(char *dst, const char *src, size_t count);
char *strnchr(const char *s, size_t count, int c);
char *strnchrnul(const char *s, size_t count, int c);
char *skip_spaces(const char *str);
char *strim(char *s);
char *strreplace(char *s, char old, char new_char);
void *memscan(void *addr, int c, size_t size);
void *memchr_inv(const void *start, int c, size_t bytes);
void *memset16(u16 *s, u16 v, size_t count);
void *memset32(u32 *s, u32 v, size_t count);
void *memset64(u64 *s, u64 v, size_t count);
void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);
void **__memcat_p(void **a, void **b);
void kfree_strarray(char **array, size_t n);
bool sysfs_streq(const char *s1, const char *s2);
int __sysfs_match_string(const char *const *array, size_t n, const char *s);
int match_string(const char *const *array, size_t n, const char *string);
/* "00:11:22:33:44:55" into six bytes (lib/net_utils.cpp). */
bool mac_pton(const char *s, u8 *mac);
__END_DECLS

/* Typed forms: the array's own element type and count. */
#define memcat_p(a, b) ((__typeof__(*(a)) *)__memcat_p((void **)(a), (void **)(b)))
#define sysfs_match_string(_a, _s) __sysfs_match_string(_a, sizeof(_a) / sizeof((_a)[0]), _s)
