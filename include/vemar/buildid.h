/* The GNU build id of ELF images: a note of at most 20 bytes that names the
 * exact build, used by stack traces and crash reports. */
#pragma once

#include <vemar/types.h>

#define BUILD_ID_SIZE_MAX 20

__BEGIN_DECLS
int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size);
__END_DECLS
