/* Hex digits and hex dumps: byte/digit conversions, one-line renderings of
 * memory as hex and ASCII, and whole dumps to the kernel log. */
#pragma once

#include <vemar/types.h>
#include <vemar/sprintf.h>	/* hex_asc and the byte packers */

enum {
	DUMP_PREFIX_NONE = 0,
	DUMP_PREFIX_ADDRESS = 1,
	DUMP_PREFIX_OFFSET = 2,
};

__BEGIN_DECLS
int hex_to_bin(unsigned char ch);
int __must_check hex2bin(u8 *dst, const char *src, size_t count);
char *bin2hex(char *dst, const void *src, size_t count);
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
__END_DECLS
