// Compressors for the tests of the boot-time decompressors: the host's own
// libraries (and the kernel's LZO compressor), writing the formats the boot
// loaders' tools write.
#pragma once

#include <string>
#include <vemar/lzo.h>
#include <zlib.h>
#include <zstd.h>
#include <lz4.h>
#include <lzma.h>
#include <bzlib.h>
#include <cstdlib>

/* A compressor that fails is a broken test set-up. */
#define COMPRESS_CHECK(x)              \
	do {                           \
		if (!(x))              \
			abort();       \
	} while (0)

namespace test_compress {

inline std::string gzip_of(const std::string &in)
{
	z_stream z = {};
	COMPRESS_CHECK(deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
	std::string out(deflateBound(&z, in.size()) + 64, '\0');
	z.next_in = (Bytef *)in.data();
	z.avail_in = (uInt)in.size();
	z.next_out = (Bytef *)out.data();
	z.avail_out = (uInt)out.size();
	COMPRESS_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

std::string bzip2_of(const std::string &in)
{
	std::string out(in.size() + in.size() / 100 + 700, '\0');
	unsigned len = (unsigned)out.size();
	COMPRESS_CHECK(BZ2_bzBuffToBuffCompress(out.data(), &len, (char *)in.data(), (unsigned)in.size(), 9, 0, 0) == BZ_OK);
	out.resize(len);
	return out;
}

std::string lzma_run(lzma_stream &s, const std::string &in)
{
	std::string out(in.size() * 2 + 4096, '\0');
	s.next_in = (const uint8_t *)in.data();
	s.avail_in = in.size();
	s.next_out = (uint8_t *)out.data();
	s.avail_out = out.size();
	COMPRESS_CHECK(lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END);
	out.resize(s.total_out);
	lzma_end(&s);
	return out;
}

std::string xz_of(const std::string &in)
{
	lzma_stream s = LZMA_STREAM_INIT;
	COMPRESS_CHECK(lzma_easy_encoder(&s, 6, LZMA_CHECK_CRC32) == LZMA_OK);
	return lzma_run(s, in);
}

std::string lzma_of(const std::string &in)
{
	lzma_stream s = LZMA_STREAM_INIT;
	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, 6);
	COMPRESS_CHECK(lzma_alone_encoder(&s, &opt) == LZMA_OK);
	return lzma_run(s, in);
}

std::string zstd_of(const std::string &in)
{
	std::string out(ZSTD_compressBound(in.size()), '\0');
	ZSTD_CCtx *c = ZSTD_createCCtx();
	ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
	size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
	ZSTD_freeCCtx(c);
	COMPRESS_CHECK(!ZSTD_isError(n));
	out.resize(n);
	return out;
}

inline void put_le32(std::string &s, u32 v)
{
	for (int i = 0; i < 4; i++)
		s.push_back((char)(v >> (8 * i)));
}

inline void put_be32(std::string &s, u32 v)
{
	for (int i = 3; i >= 0; i--)
		s.push_back((char)(v >> (8 * i)));
}

/* The legacy LZ4 frame: magic, then length-prefixed chunks of 8 MiB. */
inline std::string lz4_of(const std::string &in)
{
	std::string out;
	put_le32(out, 0x184c2102);
	for (size_t off = 0; off < in.size(); off += 8 << 20) {
		size_t n = in.size() - off < ((size_t)8 << 20) ? in.size() - off : (size_t)8 << 20;
		std::string c(LZ4_compressBound((int)n), '\0');
		int len = LZ4_compress_default(in.data() + off, c.data(), (int)n, (int)c.size());
		put_le32(out, (u32)len);
		out += c.substr(0, len);
	}
	return out;
}

/* An lzop file: its header (version 0x1040, adler32 of each block's data),
 * 256 KiB blocks, stored when compression does not pay. */
inline std::string lzo_of(const std::string &in)
{
	static const char magic[] = "\x89LZO\0\r\n\x1a\n";
	std::string out(magic, 9);
	std::string hdr;
	hdr += "\x10\x40\x20\x80\x09\x40";
	hdr += (char)1; /* method */
	hdr += (char)5; /* level */
	put_be32(hdr, 0x1); /* flags: adler32 of the data */
	put_be32(hdr, 0100644);
	put_be32(hdr, 0);
	put_be32(hdr, 0);
	hdr += (char)0; /* no name */
	out += hdr;
	put_be32(out, (u32)adler32(1, (const Bytef *)hdr.data(), (uInt)hdr.size()));
	static u8 wrk[LZO1X_1_MEM_COMPRESS];
	for (size_t off = 0; off < in.size(); off += 256 * 1024) {
		size_t n = in.size() - off < (size_t)256 * 1024 ? in.size() - off : (size_t)256 * 1024;
		std::string c(lzo1x_worst_compress(n), '\0');
		size_t clen = 0;
		lzo1x_1_compress((const u8 *)in.data() + off, n, (u8 *)c.data(), &clen, wrk);
		put_be32(out, (u32)n);
		bool stored = clen >= n;
		put_be32(out, (u32)(stored ? n : clen));
		put_be32(out, (u32)adler32(1, (const Bytef *)in.data() + off, (uInt)n));
		out += stored ? in.substr(off, n) : c.substr(0, clen);
	}
	put_be32(out, 0);
	return out;
}

} // namespace test_compress
