/* lzop files: the lzop header (its optional fields skipped by its version
 * and flags), then blocks of big-endian uncompressed and compressed sizes,
 * the block checksums the flags announce (not checked), and the data,
 * stored or compressed with LZO1X. */
#include <vemar/decompress.h>
#include <vemar/lzo.h>
#include <vemar/slab.h>
#include <vemar/string.h>

namespace {
constexpr unsigned char lzop_magic[9] = { 0x89, 0x4c, 0x5a, 0x4f, 0x00, 0x0d, 0x0a, 0x1a, 0x0a };
constexpr unsigned long LZO_BLOCK_SIZE = 256 * 1024;
constexpr unsigned long HEADER_SIZE_MIN = 9 + 7 + 4 + 8 + 1 + 4;
constexpr unsigned long HEADER_SIZE_MAX = 9 + 7 + 1 + 8 + 8 + 4 + 1 + 255 + 4;
/* The input buffer holds one block at the LZO worst case, and the header. */
constexpr unsigned long LZO_IN_SIZE = 0x44045 + 16;
static_assert(lzo1x_worst_compress(LZO_BLOCK_SIZE) <= LZO_IN_SIZE - 16);

constexpr u32 F_ADLER32_D = 0x1, F_ADLER32_C = 0x2, F_H_FILTER = 0x800, F_CRC32_D = 0x100,
	      F_CRC32_C = 0x200;

u32 get_be32(const unsigned char *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3];
}

/* The input, whole or refilled through the fill function into a buffer of
 * our own; need() makes the next n bytes contiguous. */
struct lzo_input {
	unsigned char *p;
	long avail;
	decompress_fill_fn fill;
	unsigned char *buf;
	long used = 0;

	bool need(long n)
	{
		if (avail >= n)
			return true;
		if (!fill || n > (long)LZO_IN_SIZE)
			return false;
		memmove(buf, p, (size_t)avail);
		p = buf;
		while (avail < n) {
			long got = fill(buf + avail, LZO_IN_SIZE - (unsigned long)avail);
			if (got <= 0)
				return false;
			avail += got;
		}
		return true;
	}
	void eat(long n)
	{
		p += n;
		avail -= n;
		used += n;
	}
};

/* The header's length, or 0 when it is not an lzop header; *flags gets
 * the flags that say which checksums each block carries. */
long parse_header(const unsigned char *input, long in_len, u32 *flags)
{
	if (in_len < (long)HEADER_SIZE_MIN || memcmp(input, lzop_magic, sizeof(lzop_magic)) != 0)
		return 0;
	const unsigned char *end = input + in_len;
	const unsigned char *parse = input + sizeof(lzop_magic);
	unsigned version = (unsigned)parse[0] << 8 | parse[1];
	/* Version and library version; the version needed to extract comes
	 * with 0.94 and later; the method byte. */
	parse += 4;
	if (version >= 0x0940)
		parse += 2;
	parse++;
	if (version >= 0x0940)
		parse++; /* level */
	if (end - parse < 4)
		return 0;
	*flags = get_be32(parse);
	parse += 4;
	if (*flags & F_H_FILTER)
		parse += 4;
	parse += 8; /* mode, low half of the modification time */
	if (version >= 0x0940)
		parse += 4; /* its high half */
	if (end - parse < 1)
		return 0;
	long l = *parse++;
	/* The file name and the header checksum are not needed. */
	if (end - parse < l + 4)
		return 0;
	parse += l + 4;
	return parse - input;
}

struct unlzo_run {
	unsigned char *in = nullptr;
	unsigned char *out = nullptr;
	~unlzo_run()
	{
		kvfree(out);
		kvfree(in);
	}
};
} // namespace

int unlzo(unsigned char *input, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	  unsigned char *output, long *posp, decompress_error_fn error)
{
	unlzo_run run;
	unsigned char *out_buf;

	if (output) {
		out_buf = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		return -1;
	} else {
		out_buf = run.out = (unsigned char *)kvmalloc(LZO_BLOCK_SIZE, GFP_KERNEL);
		if (!out_buf) {
			error("Could not allocate output buffer");
			return -1;
		}
	}
	if (input && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		return -1;
	} else if (!input && !fill) {
		error("NULL input pointer and missing fill function");
		return -1;
	}
	lzo_input in = { input, input ? in_len : 0, fill, nullptr };
	if (!input) {
		in.buf = in.p = run.in = (unsigned char *)kvmalloc(LZO_IN_SIZE, GFP_KERNEL);
		if (!in.buf) {
			error("Could not allocate input buffer");
			return -1;
		}
	}
	if (posp)
		*posp = 0;

	u32 flags = 0;
	in.need((long)HEADER_SIZE_MAX);
	long skip = parse_header(in.p, in.avail, &flags);
	if (!skip) {
		error("invalid header");
		return -1;
	}
	in.eat(skip);
	long d_sums = !!(flags & F_ADLER32_D) + !!(flags & F_CRC32_D);
	long c_sums = !!(flags & F_ADLER32_C) + !!(flags & F_CRC32_C);

	for (;;) {
		if (!in.need(4)) {
			error("file corrupted");
			return -1;
		}
		u32 dst_len = get_be32(in.p);
		in.eat(4);
		/* A zero size marks the end of the stream. */
		if (dst_len == 0)
			break;
		if (dst_len > LZO_BLOCK_SIZE) {
			error("dest len longer than block size");
			return -1;
		}
		if (!in.need(4)) {
			error("file corrupted");
			return -1;
		}
		u32 src_len = get_be32(in.p);
		in.eat(4);
		if (src_len == 0 || src_len > dst_len) {
			error("file corrupted");
			return -1;
		}
		long sums = 4 * (d_sums + (src_len < dst_len ? c_sums : 0));
		if (!in.need(sums + (long)src_len)) {
			error("file corrupted");
			return -1;
		}
		in.eat(sums);

		size_t tmp = dst_len;
		if (src_len == dst_len) {
			/* Stored as it is. */
			memcpy(out_buf, in.p, src_len);
		} else {
			int r = lzo1x_decompress_safe(in.p, src_len, out_buf, &tmp);
			if (r != LZO_E_OK || tmp != dst_len) {
				error("Compressed data violation");
				return -1;
			}
		}
		if (flush && flush(out_buf, dst_len) != (long)dst_len)
			return -1;
		if (output)
			out_buf += dst_len;
		in.eat((long)src_len);
	}
	if (posp)
		*posp = in.used;
	return 0;
}
