/* LZ4 streams in the legacy frame: a magic word, then chunks of a
 * little-endian compressed length and data, each decoded by the LZ4
 * library into at most 8 MiB. */
#include <vemar/decompress.h>
#include <vemar/slab.h>
#include <lz4.h>

namespace {
constexpr u32 ARCHIVE_MAGICNUMBER = 0x184c2102;
constexpr long LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE = 8 << 20;
/* The library's bound for the chunk size above. */
constexpr long LZ4_CHUNK_BOUND = 0x808090;
static_assert(LZ4_COMPRESSBOUND(LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE) == LZ4_CHUNK_BOUND);

u32 get_le32(const unsigned char *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

struct unlz4_run {
	unsigned char *in = nullptr;
	unsigned char *out = nullptr;
	~unlz4_run()
	{
		kvfree(out);
		kvfree(in);
	}
};
} // namespace

int unlz4(unsigned char *input, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	  unsigned char *output, long *posp, decompress_error_fn error)
{
	unlz4_run run;
	unsigned char *inp, *outp;
	long size = in_len;
	long dest_len = LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE;

	if (output) {
		outp = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		return -1;
	} else {
		outp = run.out = (unsigned char *)kvmalloc((size_t)dest_len, GFP_KERNEL);
		if (!outp) {
			error("Could not allocate output buffer");
			return -1;
		}
	}
	if (input && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		return -1;
	} else if (input) {
		inp = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		return -1;
	} else {
		inp = run.in = (unsigned char *)kvmalloc((size_t)LZ4_CHUNK_BOUND, GFP_KERNEL);
		if (!inp) {
			error("Could not allocate input buffer");
			return -1;
		}
	}
	if (posp)
		*posp = 0;

	if (fill) {
		size = fill(inp, 4);
		if (size < 4) {
			error("data corrupted");
			return -1;
		}
	}
	if (size < 4 || get_le32(inp) != ARCHIVE_MAGICNUMBER) {
		error("invalid header");
		return -1;
	}
	if (!fill) {
		inp += 4;
		size -= 4;
	}
	if (posp)
		*posp += 4;

	for (;;) {
		if (fill) {
			size = fill(inp, 4);
			if (size == 0)
				break;
			if (size < 4) {
				error("data corrupted");
				return -1;
			}
		} else if (size < 4) {
			/* Nothing or only padding left: the end. */
			break;
		}
		long chunksize = get_le32(inp);
		if (chunksize == ARCHIVE_MAGICNUMBER) {
			/* Concatenated streams repeat the magic. */
			if (!fill) {
				inp += 4;
				size -= 4;
			}
			if (posp)
				*posp += 4;
			continue;
		}
		if (!fill && chunksize == 0)
			break;
		if (posp)
			*posp += 4;
		if (chunksize > LZ4_CHUNK_BOUND) {
			error("chunk length is longer than allocated");
			return -1;
		}
		if (!fill) {
			inp += 4;
			size -= 4;
			/* The chunk must lie within what was handed over. */
			if (chunksize > size) {
				error("data corrupted");
				return -1;
			}
		} else {
			size = fill(inp, (unsigned long)chunksize);
			if (size < chunksize) {
				error("data corrupted");
				return -1;
			}
		}
		int ret = LZ4_decompress_safe((const char *)inp, (char *)outp, (int)chunksize, (int)dest_len);
		if (ret < 0) {
			error("Decoding failed");
			return -1;
		}
		if (flush && flush(outp, (unsigned long)ret) != ret)
			return -1;
		if (output)
			outp += ret;
		if (posp)
			*posp += chunksize;
		if (!fill) {
			size -= chunksize;
			if (size == 0)
				break;
			inp += chunksize;
		}
	}
	return 0;
}
