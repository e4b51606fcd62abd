/* Zstandard streams through the zstd library.  A stream given whole with an
 * output buffer is decoded in one call; otherwise it is streamed through
 * 128 KiB buffers, frame by frame, after its frame header has been checked
 * for a window the library can serve. */
#include <vemar/decompress.h>
#include <vemar/slab.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

namespace {
constexpr size_t ZSTD_IOBUF_SIZE = 128 * 1024;
constexpr unsigned long long ZSTD_WINDOWSIZE_MAX = 1ULL << ZSTD_WINDOWLOG_MAX;

void *zstd_alloc(void *, size_t size)
{
	return kvmalloc(size, GFP_KERNEL | __GFP_NOWARN);
}

void zstd_free(void *, void *address)
{
	kvfree(address);
}

constexpr ZSTD_customMem zstd_mem = { zstd_alloc, zstd_free, nullptr };

/* 0, or -1 after reporting what the library's error code means. */
int handle_zstd_error(size_t ret, decompress_error_fn error)
{
	if (!ZSTD_isError(ret))
		return 0;
	switch (ZSTD_getErrorCode(ret)) {
	case ZSTD_error_memory_allocation:
		error("ZSTD decompressor ran out of memory");
		break;
	case ZSTD_error_prefix_unknown:
		error("Input is not in the ZSTD format (wrong magic bytes)");
		break;
	case ZSTD_error_dstSize_tooSmall:
	case ZSTD_error_corruption_detected:
	case ZSTD_error_checksum_wrong:
		error("ZSTD-compressed data is corrupt");
		break;
	default:
		error("ZSTD-compressed data is probably corrupt");
		break;
	}
	return -1;
}

struct unzstd_run {
	unsigned char *in = nullptr;
	unsigned char *out = nullptr;
	ZSTD_DCtx *dctx = nullptr;
	ZSTD_DStream *dstream = nullptr;
	~unzstd_run()
	{
		if (dstream)
			ZSTD_freeDStream(dstream);
		if (dctx)
			ZSTD_freeDCtx(dctx);
		kvfree(out);
		kvfree(in);
	}
};

int decompress_single(const unsigned char *in_buf, long in_len, unsigned char *out_buf, long *in_pos,
		      decompress_error_fn error, unzstd_run &run)
{
	run.dctx = ZSTD_createDCtx_advanced(zstd_mem);
	if (!run.dctx) {
		error("Out of memory while allocating ZSTD_DCtx");
		return -1;
	}
	ZSTD_DCtx_setParameter(run.dctx, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX);
	/* The caller's buffer is big enough for everything. */
	size_t ret = ZSTD_decompressDCtx(run.dctx, out_buf, (size_t)-1 / 2, in_buf, (size_t)in_len);
	if (handle_zstd_error(ret, error))
		return -1;
	if (in_pos)
		*in_pos = in_len;
	return 0;
}
} // namespace

int unzstd(unsigned char *in_buf, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out_buf, long *in_pos, decompress_error_fn error)
{
	unzstd_run run;
	long out_len = out_buf ? (long)((size_t)-1 / 2) : (long)ZSTD_IOBUF_SIZE;

	if (in_pos)
		*in_pos = 0;
	if (in_buf && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		return -1;
	}
	if (!in_buf && !fill) {
		error("NULL input pointer and missing fill function");
		return -1;
	}
	if (!out_buf && !flush) {
		error("NULL output pointer and no flush function provided");
		return -1;
	}
	if (!fill && !flush)
		return decompress_single(in_buf, in_len, out_buf, in_pos, error, run);

	if (!in_buf) {
		in_buf = run.in = (unsigned char *)kvmalloc(ZSTD_IOBUF_SIZE, GFP_KERNEL);
		if (!in_buf) {
			error("Out of memory while allocating input buffer");
			return -1;
		}
		in_len = 0;
	}
	if (!out_buf) {
		out_buf = run.out = (unsigned char *)kvmalloc(ZSTD_IOBUF_SIZE, GFP_KERNEL);
		if (!out_buf) {
			error("Out of memory while allocating output buffer");
			return -1;
		}
	}

	ZSTD_inBuffer in = { in_buf, (size_t)(in_len > 0 ? in_len : 0), 0 };
	ZSTD_outBuffer out = { out_buf, (size_t)out_len, 0 };
	if (fill) {
		long n = fill(in_buf, ZSTD_IOBUF_SIZE);
		if (n < 0) {
			error("ZSTD-compressed data is truncated");
			return -1;
		}
		in.size = (size_t)n;
	}

	/* The window is the memory the decoder needs: refuse what the
	 * library cannot serve before asking for it. */
	ZSTD_frameHeader header;
	size_t ret = ZSTD_getFrameHeader(&header, in.src, in.size);
	if (handle_zstd_error(ret, error))
		return -1;
	if (ret) {
		error("ZSTD-compressed data has an incomplete frame header");
		return -1;
	}
	if (header.windowSize > ZSTD_WINDOWSIZE_MAX) {
		error("ZSTD-compressed data has too large a window size");
		return -1;
	}

	run.dstream = ZSTD_createDStream_advanced(zstd_mem);
	if (!run.dstream) {
		error("Out of memory while allocating ZSTD_DStream");
		return -1;
	}
	ZSTD_initDStream(run.dstream);
	ZSTD_DCtx_setParameter(run.dstream, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX);

	long used = 0;
	for (;;) {
		if (in.pos == in.size) {
			long n = fill ? fill(in_buf, ZSTD_IOBUF_SIZE) : 0;
			if (n <= 0) {
				error("ZSTD-compressed data is truncated");
				return -1;
			}
			used += (long)in.pos;
			in.size = (size_t)n;
			in.pos = 0;
		}
		ret = ZSTD_decompressStream(run.dstream, &out, &in);
		if (handle_zstd_error(ret, error))
			return -1;
		if (flush && out.pos) {
			if (flush(out.dst, out.pos) != (long)out.pos) {
				error("Failed to flush()");
				return -1;
			}
			out.pos = 0;
		}
		/* A frame is complete: a further frame, in the same buffer or
		 * the next fill, starts the loop again. */
		if (ret == 0) {
			if (in.pos < in.size && fill)
				continue;
			if (fill) {
				long n = fill(in_buf, ZSTD_IOBUF_SIZE);
				if (n > 0) {
					used += (long)in.pos;
					in.size = (size_t)n;
					in.pos = 0;
					continue;
				}
			}
			break;
		}
	}
	if (in_pos)
		*in_pos = used + (long)in.pos;
	return 0;
}
