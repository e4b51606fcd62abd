/* Byte input shared by the decoders that read their streams themselves
 * (bzip2, LZMA): the input given whole, or refilled piece by piece through
 * the caller's fill function into a buffer of the decoder's. */
#pragma once

#include <vemar/decompress.h>

struct decompress_input {
	const unsigned char *base = nullptr; /* start of the current piece */
	const unsigned char *p = nullptr;
	const unsigned char *end = nullptr;
	decompress_fill_fn fill = nullptr;
	unsigned char *buf = nullptr;
	unsigned long buf_size = 0;
	long before = 0; /* bytes of the pieces before this one */
	bool eof = false; /* a byte was wanted that the input did not have */

	void init(const unsigned char *in, long len, decompress_fill_fn f, unsigned char *b, unsigned long size)
	{
		base = p = in ? in : b;
		end = in ? in + (len > 0 ? len : 0) : b;
		fill = f;
		buf = b;
		buf_size = size;
	}

	/* The next byte, or 0 with eof set when the input has run out. */
	unsigned int next()
	{
		if (p == end) {
			long n = (fill && !eof) ? fill(buf, buf_size) : 0;
			if (n <= 0) {
				eof = true;
				return 0;
			}
			before += end - base;
			base = p = buf;
			end = buf + n;
		}
		return *p++;
	}

	/* Input bytes taken so far. */
	long used() const { return before + (p - base); }
};
