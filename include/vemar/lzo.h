/* LZO1X-1 compression (plain and with the zero-run extension, LZO-RLE) and
 * bounds-checked decompression, for compressed swap and RAM disks, boot
 * images and file systems.  Callers provide the working memory and an
 * output buffer of at least lzo1x_worst_compress(input length) bytes. */
#pragma once

#include <vemar/types.h>

/* Working memory of the compressor: 8192 16-bit dictionary slots. */
#define LZO1X_1_MEM_COMPRESS (8192 * sizeof(unsigned short))
#define LZO1X_MEM_COMPRESS LZO1X_1_MEM_COMPRESS

/* Largest output for x input bytes, the LZO-RLE header included. */
#define lzo1x_worst_compress(x) ((x) + ((x) / 16) + 64 + 3 + 2)

/* Results.  The decompressor reports only 0, -1, -4, -5, -6 and -8. */
#define LZO_E_OK 0
#define LZO_E_ERROR (-1)
#define LZO_E_OUT_OF_MEMORY (-2)
#define LZO_E_NOT_COMPRESSIBLE (-3)
#define LZO_E_INPUT_OVERRUN (-4)
#define LZO_E_OUTPUT_OVERRUN (-5)
#define LZO_E_LOOKBEHIND_OVERRUN (-6)
#define LZO_E_EOF_NOT_FOUND (-7)
#define LZO_E_INPUT_NOT_CONSUMED (-8)
#define LZO_E_NOT_YET_IMPLEMENTED (-9)
#define LZO_E_INVALID_ARGUMENT (-10)

__BEGIN_DECLS
/* Version-0 stream; *out_len receives its length.  Returns 0. */
int lzo1x_1_compress(const unsigned char *src, size_t src_len, unsigned char *dst,
		     size_t *dst_len, void *wrkmem);
/* Version-1 (LZO-RLE) stream: header 17, 1, then zero runs as their own
 * instruction.  Returns 0. */
int lzorle1x_1_compress(const unsigned char *src, size_t src_len, unsigned char *dst,
			size_t *dst_len, void *wrkmem);
/* Reads either version.  On entry *dst_len is the capacity of dst; on
 * return, also on error, the number of bytes written. */
int lzo1x_decompress_safe(const unsigned char *src, size_t src_len, unsigned char *dst,
			  size_t *dst_len);
__END_DECLS
