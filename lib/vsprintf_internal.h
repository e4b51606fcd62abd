/* Inside the formatter: the decoded conversion and the low-level emitters
 * that the core (vsprintf.cpp), the %p dispatcher (vsprintf_pointer.cpp) and
 * the object renderers (vsprintf_objects.cpp) share.  Nothing outside those
 * files includes this.
 *
 * Every emitter takes the output cursor and the end of the buffer, stores
 * only below the end and returns the advanced cursor, which keeps counting
 * past the end so the caller learns the full length in one pass. */
#pragma once

#include <vemar/types.h>
#include <vemar/sprintf.h>

enum format_type : u8 {
	FORMAT_TYPE_NONE = 0,
	FORMAT_TYPE_WIDTH = 1,
	FORMAT_TYPE_PRECISION = 2,
	FORMAT_TYPE_CHAR = 3,
	FORMAT_TYPE_STR = 4,
	FORMAT_TYPE_PTR = 5,
	FORMAT_TYPE_PERCENT_CHAR = 6,
	FORMAT_TYPE_INVALID = 7,
	FORMAT_TYPE_LONG_LONG = 8,
	FORMAT_TYPE_ULONG = 9,
	FORMAT_TYPE_LONG = 10,
	FORMAT_TYPE_UBYTE = 11,
	FORMAT_TYPE_BYTE = 12,
	FORMAT_TYPE_USHORT = 13,
	FORMAT_TYPE_SHORT = 14,
	FORMAT_TYPE_UINT = 15,
	FORMAT_TYPE_INT = 16,
	FORMAT_TYPE_SIZE_T = 17,
	FORMAT_TYPE_PTRDIFF = 18,
};

/* Flag bits of format_spec.flags. */
#define SIGN 0x01	/* the value is signed */
#define LEFT 0x02	/* '-': left-justify */
#define PLUS 0x04	/* '+' */
#define SPACE 0x08	/* ' ' */
#define ZEROPAD 0x10	/* '0' */
#define SMALL 0x20	/* lower-case digits and "0x" */
#define SPECIAL 0x40	/* '#': base prefix */

static_assert(ZEROPAD == '0' - ' ', "zero padding is computed as ' ' + ZEROPAD");
static_assert(SMALL == ' ', "lower case is made by or-ing SMALL into a letter");

/* The decoded conversion, passed by value (one 64-bit word). */
struct format_spec {
	unsigned int type : 8;		/* enum format_type */
	signed int field_width : 24;	/* -1: none given */
	unsigned int flags : 8;
	unsigned int base : 8;
	signed int precision : 16;	/* -1: none given */
};
static_assert(sizeof(struct format_spec) == 8);

#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX ((1 << 15) - 1)

inline constexpr struct format_spec default_dec_spec = { .type = 0, .field_width = 0, .flags = 0, .base = 10, .precision = -1 };
inline constexpr struct format_spec default_dec02_spec = { .type = 0, .field_width = 2, .flags = ZEROPAD, .base = 10, .precision = -1 };
inline constexpr struct format_spec default_dec04_spec = { .type = 0, .field_width = 4, .flags = ZEROPAD, .base = 10, .precision = -1 };
inline constexpr struct format_spec default_str_spec = { .type = 0, .field_width = -1, .flags = 0, .base = 0, .precision = -1 };
inline constexpr struct format_spec default_flag_spec = { .type = 0, .field_width = 0, .flags = SPECIAL | SMALL, .base = 16, .precision = -1 };

/* Core emitters (vsprintf.cpp). */
int format_decode(const char *fmt, struct format_spec *conv);
void set_field_width(struct format_spec *conv, int width);
void set_precision(struct format_spec *conv, int prec);
int skip_atoi(const char **s);
char *number(char *buf, char *end, unsigned long long num, struct format_spec conv);
char *string(char *buf, char *end, const char *s, struct format_spec conv);
char *string_nocheck(char *buf, char *end, const char *s, struct format_spec conv);
char *widen_string(char *buf, int n, char *end, struct format_spec conv);
char *special_hex_number(char *buf, char *end, unsigned long long num, int size);
char *error_string(char *buf, char *end, const char *s, struct format_spec conv);
const char *check_pointer_msg(const void *ptr);
int check_pointer(char **buf, char *end, const void *ptr, struct format_spec conv);
char *put_dec(char *buf, unsigned long long n);

/* The %p dispatcher (vsprintf_pointer.cpp): fmt points just after the 'p'. */
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct format_spec conv);
char *pointer_string(char *buf, char *end, const void *ptr, struct format_spec conv);

/* Renderers of buffers, addresses and kernel objects (vsprintf_objects.cpp):
 * fmt points at the dispatching letter. */
char *resource_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *hex_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *bitmap_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *bitmap_list_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *mac_address_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *ip_addr_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *escaped_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *uuid_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *dentry_name(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *file_dentry_name(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *bdev_name(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *clock_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *time_and_date(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *flags_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *device_node_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *fwnode_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
char *fourcc_string(char *buf, char *end, const void *ptr, struct format_spec conv, const char *fmt);
