/* XZ streams through the xz library: one stream, decoded with 4 KiB
 * buffers when the data is filled or flushed in pieces. */
#include <vemar/decompress.h>
#include <vemar/slab.h>

#define LZMA_MANUAL_HEADERS
#include <stddef.h>
#include <stdint.h>
#include <lzma.h>

namespace {
constexpr size_t XZ_IOBUF_SIZE = 4096;

void *xz_alloc(void *, size_t nmemb, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(nmemb, size, &bytes))
		return nullptr;
	return kvmalloc(bytes, GFP_KERNEL | __GFP_NOWARN);
}

void xz_free(void *, void *ptr)
{
	kvfree(ptr);
}

const lzma_allocator xz_allocator = { xz_alloc, xz_free, nullptr };

struct unxz_run {
	unsigned char *in = nullptr;
	unsigned char *out = nullptr;
	lzma_stream strm = LZMA_STREAM_INIT;
	bool started = false;
	~unxz_run()
	{
		if (started)
			lzma_end(&strm);
		kvfree(out);
		kvfree(in);
	}
};

void xz_report(lzma_ret ret, decompress_error_fn error)
{
	switch (ret) {
	case LZMA_MEM_ERROR:
	case LZMA_MEMLIMIT_ERROR:
		error("XZ decompressor ran out of memory");
		break;
	case LZMA_FORMAT_ERROR:
		error("Input is not in the XZ format (wrong magic bytes)");
		break;
	case LZMA_OPTIONS_ERROR:
	case LZMA_UNSUPPORTED_CHECK:
		error("Input was encoded with settings that are not supported by this XZ decoder");
		break;
	case LZMA_DATA_ERROR:
	case LZMA_BUF_ERROR:
		error("XZ-compressed data is corrupt");
		break;
	default:
		error("Bug in the XZ decompressor");
		break;
	}
}
} // namespace

int unxz(unsigned char *in, long in_size, decompress_fill_fn fill, decompress_flush_fn flush,
	 unsigned char *out, long *in_used, decompress_error_fn error)
{
	unxz_run run;
	bool must_flush = false;

	if (in_used)
		*in_used = 0;
	if (in && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		return -1;
	}
	if (!in && !fill) {
		error("NULL input pointer and missing fill function");
		return -1;
	}
	if (!out && !flush) {
		error("NULL output pointer and no flush function provided");
		return -1;
	}

	run.strm.allocator = &xz_allocator;
	lzma_ret ret = lzma_stream_decoder(&run.strm, UINT64_MAX, 0);
	if (ret != LZMA_OK) {
		xz_report(ret, error);
		return -1;
	}
	run.started = true;
	lzma_stream *s = &run.strm;

	if (!out) {
		out = run.out = (unsigned char *)kvmalloc(XZ_IOBUF_SIZE, GFP_KERNEL);
		if (!out) {
			error("XZ decompressor ran out of memory");
			return -1;
		}
		must_flush = true;
		s->avail_out = XZ_IOBUF_SIZE;
	} else {
		/* The caller's buffer takes everything. */
		s->avail_out = (size_t)-1 / 2;
	}
	s->next_out = out;

	if (in) {
		s->next_in = in;
		s->avail_in = in_size > 0 ? (size_t)in_size : 0;
	} else {
		in = run.in = (unsigned char *)kvmalloc(XZ_IOBUF_SIZE, GFP_KERNEL);
		if (!in) {
			error("XZ decompressor ran out of memory");
			return -1;
		}
	}

	lzma_action action = fill ? LZMA_RUN : LZMA_FINISH;
	for (;;) {
		if (s->avail_in == 0 && fill && action == LZMA_RUN) {
			long n = fill(in, XZ_IOBUF_SIZE);
			if (n < 0) {
				/* Read errors end the input; the decoder says what
				 * that means for the stream. */
				n = 0;
			}
			s->next_in = in;
			s->avail_in = (size_t)n;
			if (n == 0)
				action = LZMA_FINISH;
		}
		ret = lzma_code(s, action);
		if (in_used)
			*in_used = (long)s->total_in;
		if (must_flush && (s->avail_out == 0 || ret != LZMA_OK)) {
			long l = (long)(s->next_out - out);
			if (l && flush(out, (unsigned long)l) != l)
				return -1;
			s->next_out = out;
			s->avail_out = XZ_IOBUF_SIZE;
		}
		if (ret == LZMA_STREAM_END)
			return 0;
		if (ret != LZMA_OK) {
			xz_report(ret, error);
			return -1;
		}
	}
}
