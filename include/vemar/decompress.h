/* Stream decompressors for boot-time images (the initial RAM disk, the
 * RAM-disk loader): one calling convention for every format, and the table
 * that picks a decompressor from a stream's first two bytes.
 *
 * A decompressor takes its input either whole (buffer and length) or through
 * a fill function that refills a buffer the decompressor owns and returns the
 * byte count (negative on error); its output goes either to a buffer the
 * caller made large enough or to a flush function that must take the whole
 * block and return its length.  The position out-parameter, when given,
 * receives the number of input bytes the stream used.  Failures are reported
 * through the error function and return a negative value. */
#pragma once

#include <vemar/types.h>

typedef long (*decompress_fill_fn)(void *buf, unsigned long size);
typedef long (*decompress_flush_fn)(void *buf, unsigned long len);
typedef void (*decompress_error_fn)(const char *msg);
typedef int (*decompress_fn)(unsigned char *inbuf, long len, decompress_fill_fn fill,
			     decompress_flush_fn flush, unsigned char *outbuf, long *posp,
			     decompress_error_fn error);

/* One known stream format: its two magic bytes, its name and its
 * decompressor (null when the format is known but not built in). */
struct compress_format {
	unsigned char magic[2];
	const char *name;
	decompress_fn decompressor;
};

__BEGIN_DECLS
extern const struct compress_format compressed_formats[];

int gunzip(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *outbuf, long *posp, decompress_error_fn error);
int bunzip2(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	    unsigned char *outbuf, long *posp, decompress_error_fn error);
int unlzma(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *outbuf, long *posp, decompress_error_fn error);
int unxz(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	 unsigned char *outbuf, long *posp, decompress_error_fn error);
int unlzo(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	  unsigned char *outbuf, long *posp, decompress_error_fn error);
int unlz4(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	  unsigned char *outbuf, long *posp, decompress_error_fn error);
int unzstd(unsigned char *inbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *outbuf, long *posp, decompress_error_fn error);

/* The decompressor for the first format whose magic matches the buffer's
 * first two bytes, with its name in *name; null (and *name null when the
 * buffer is shorter than 2 bytes) when none matches. */
decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name);
__END_DECLS
