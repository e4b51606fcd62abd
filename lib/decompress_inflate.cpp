/* gzip streams: the gzip header is read here, the deflate data inside it is
 * inflated by zlib.  The trailer's CRC and length are skipped unchecked. */
#include <vemar/decompress.h>
#include <vemar/slab.h>
#include <vemar/string.h>

#define Z_SOLO
#include <zlib.h>

namespace {
constexpr unsigned long GZIP_IOBUF_SIZE = 16 * 1024;
constexpr unsigned int GZIP_WINDOW = 0x8000;

voidpf gz_alloc(voidpf, uInt items, uInt size)
{
	size_t bytes;
	if (__builtin_mul_overflow((size_t)items, (size_t)size, &bytes))
		return nullptr;
	return kvmalloc(bytes, GFP_KERNEL | __GFP_NOWARN);
}

void gz_free(voidpf, voidpf address)
{
	kvfree(address);
}

/* Owns what one run allocates, so that every exit frees it. */
struct gunzip_run {
	unsigned char *zbuf = nullptr;
	unsigned char *out = nullptr;
	z_stream *strm = nullptr;
	bool inflating = false;
	~gunzip_run()
	{
		if (inflating)
			inflateEnd(strm);
		kfree(strm);
		kvfree(out);
		kvfree(zbuf);
	}
};
} // namespace

int gunzip(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out_buf, long *pos, decompress_error_fn error)
{
	gunzip_run run;
	unsigned char *zbuf = buf;
	unsigned long out_len;
	int rc = -1;

	if (out_buf) {
		/* The caller's buffer is big enough for everything. */
		out_len = 0x7fffffff;
	} else {
		if (!flush) {
			error("NULL output pointer and no flush function provided");
			return -1;
		}
		out_len = GZIP_WINDOW;
		out_buf = run.out = (unsigned char *)kvmalloc(out_len, GFP_KERNEL);
		if (!out_buf) {
			error("Out of memory while allocating output buffer");
			return -1;
		}
	}
	if (!buf) {
		if (!fill) {
			error("NULL input pointer and missing fill function");
			return -1;
		}
		zbuf = run.zbuf = (unsigned char *)kvmalloc(GZIP_IOBUF_SIZE, GFP_KERNEL);
		if (!zbuf) {
			error("Out of memory while allocating input buffer");
			return -1;
		}
		len = 0;
	}

	run.strm = (z_stream *)kzalloc(sizeof(*run.strm), GFP_KERNEL);
	if (!run.strm) {
		error("Out of memory while allocating z_stream");
		return -1;
	}
	z_stream *strm = run.strm;
	strm->zalloc = gz_alloc;
	strm->zfree = gz_free;

	if (len == 0 && fill)
		len = fill(zbuf, GZIP_IOBUF_SIZE);
	/* Magic, compression method (deflate) and the fixed header. */
	if (len < 10 || zbuf[0] != 0x1f || zbuf[1] != 0x8b || zbuf[2] != 0x08) {
		if (pos)
			*pos = 0;
		error("Not a gzip file");
		return -1;
	}
	strm->next_in = zbuf + 10;
	strm->avail_in = (uInt)(len - 10);
	/* A stored file name follows when flag bit 3 is set. */
	if (zbuf[3] & 0x8) {
		do {
			if (strm->avail_in == 0) {
				error("header error");
				return -1;
			}
			--strm->avail_in;
		} while (*strm->next_in++);
	}
	strm->next_out = out_buf;
	strm->avail_out = (uInt)out_len;

	int zrc = inflateInit2(strm, -MAX_WBITS);
	if (zrc != Z_OK) {
		error("Out of memory while allocating workspace");
		return -1;
	}
	run.inflating = true;

	while (zrc == Z_OK) {
		if (strm->avail_in == 0 && fill) {
			long n = fill(zbuf, GZIP_IOBUF_SIZE);
			if (n < 0) {
				error("read error");
				rc = -1;
				break;
			}
			strm->next_in = zbuf;
			strm->avail_in = (uInt)n;
		}
		zrc = inflate(strm, 0);
		/* Hand on whatever this step produced. */
		if (flush && strm->next_out > out_buf) {
			long l = (long)(strm->next_out - out_buf);
			if (flush(out_buf, (unsigned long)l) != l) {
				error("write error");
				rc = -1;
				break;
			}
			strm->next_out = out_buf;
			strm->avail_out = (uInt)out_len;
		}
		if (zrc == Z_STREAM_END) {
			rc = 0;
			break;
		}
		if (zrc != Z_OK) {
			error("uncompression error");
			rc = -1;
		}
	}
	if (pos)
		/* The 8-byte trailer counts as read. */
		*pos = (long)(strm->next_in - zbuf) + 8;
	return rc;
}
