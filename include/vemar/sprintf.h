/* The kernel's formatted printing: bounded buffer formatting, the allocating
 * variants, two-stage (packed argument) formatting and the pointer-hash and
 * error-name helpers.  Used by printk, sysfs/seq output and anything that
 * builds text.  The %p extensions are listed in lib/vsprintf_pointer.cpp. */
#pragma once

#include <vemar/types.h>
#include <stdarg.h>

/* The record behind %pV: a format and its arguments, rendered in place. */
struct va_format {
	const char *fmt;
	va_list *va;
};

/* The largest buffer size the formatter accepts. */
#define VSPRINTF_SIZE_MAX 2147483647UL

__BEGIN_DECLS
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);
int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);

char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args);
int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);

int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

/* Pointer hashing and error names (the %p and %pe conversions). */
int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);
const char *errname(int err);

/* Pointer-printing policy, set by boot options and the kptr_restrict
 * setting. */
extern bool no_hash_pointers;
extern int debug_boot_weak_hash;
extern int kptr_restrict;

/* Digit tables shared by every text producer of the library. */
extern const char hex_asc[];
extern const char hex_asc_upper[];
__END_DECLS

#define hex_asc_lo(x) hex_asc[((x) & 0x0f)]
#define hex_asc_hi(x) hex_asc[((x) & 0xf0) >> 4]
#define hex_asc_upper_lo(x) hex_asc_upper[((x) & 0x0f)]
#define hex_asc_upper_hi(x) hex_asc_upper[((x) & 0xf0) >> 4]

static inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}

static inline char *hex_byte_pack_upper(char *buf, u8 byte)
{
	*buf++ = hex_asc_upper_hi(byte);
	*buf++ = hex_asc_upper_lo(byte);
	return buf;
}
