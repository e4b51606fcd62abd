/* bzip2 streams: "BZh" and the block-size digit, then blocks, each opened
 * by the 48-bit block magic and closed by the next block or by the stream
 * end magic and the combined CRC.  A block is Huffman-coded move-to-front
 * symbols with run lengths, over a Burrows-Wheeler transform of run-length
 * coded bytes; each block's CRC and the stream's combined CRC are checked. */
#include <vemar/decompress.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include "decompress_input.h"

namespace {
constexpr unsigned long BZ_IOBUF_SIZE = 4096;
constexpr unsigned MAX_GROUPS = 6, MIN_GROUPS = 2, GROUP_SIZE = 50, MAX_ALPHA = 258, MAX_CODE_LEN = 20;
constexpr unsigned MAX_SELECTORS = 18002;
constexpr u64 BLOCK_MAGIC = 0x314159265359ULL, END_MAGIC = 0x177245385090ULL;

enum class bz_result { ok, end, data_error, eof, crc_error };

/* CRC-32, polynomial 0x04c11db7, most significant bit first. */
constexpr struct bz_crc_table {
	u32 t[256];
	constexpr bz_crc_table() : t()
	{
		for (u32 i = 0; i < 256; i++) {
			u32 c = i << 24;
			for (int k = 0; k < 8; k++)
				c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
			t[i] = c;
		}
	}
} bz_crc;

struct bit_reader {
	decompress_input *in;
	u64 acc = 0;
	unsigned nbits = 0;

	u32 get(unsigned n)
	{
		while (nbits < n) {
			acc = acc << 8 | in->next();
			nbits += 8;
		}
		nbits -= n;
		return (u32)((acc >> nbits) & ((1ULL << n) - 1));
	}
	u64 get48() { return (u64)get(24) << 24 | get(24); }
};

struct huffman_group {
	u8 count[MAX_CODE_LEN + 1];
	u16 perm[MAX_ALPHA];
};

/* Canonical codes, shorter first and in symbol order within a length. */
int huffman_decode(bit_reader &br, const huffman_group &g)
{
	int code = 0, first = 0, index = 0;
	for (unsigned len = 1; len <= MAX_CODE_LEN; len++) {
		code |= (int)br.get(1);
		int count = g.count[len];
		if (code - first < count)
			return g.perm[index + code - first];
		index += count;
		first = (first + count) << 1;
		code <<= 1;
	}
	return -1;
}

struct bz_state {
	bit_reader br;
	u32 block_max;
	u32 *tt;
	decompress_flush_fn flush;
	unsigned char *out;
	unsigned long out_size, out_pos = 0;
	bool out_owned;
	bool write_failed = false;
	u32 stream_crc = 0;

	void emit(unsigned char c)
	{
		out[out_pos++] = c;
		if (out_owned && out_pos == out_size) {
			if (flush(out, out_pos) != (long)out_pos)
				write_failed = true;
			out_pos = 0;
		}
	}

	bz_result read_block();
	bz_result output_block(u32 count, u32 orig_ptr, u32 want_crc);
};

bz_result bz_state::read_block()
{
	u32 want_crc = br.get(32);
	if (br.get(1))
		/* Randomised blocks are obsolete. */
		return bz_result::data_error;
	u32 orig_ptr = br.get(24);
	if (orig_ptr >= block_max)
		return bz_result::data_error;

	/* The bytes in use: 16 ranges of 16, each with its own map. */
	unsigned char sym_to_byte[256];
	unsigned used = 0;
	u32 ranges = br.get(16);
	for (unsigned i = 0; i < 16; i++)
		if (ranges & (0x8000u >> i)) {
			u32 bits = br.get(16);
			for (unsigned j = 0; j < 16; j++)
				if (bits & (0x8000u >> j))
					sym_to_byte[used++] = (unsigned char)(i * 16 + j);
		}
	if (!used)
		return bz_result::data_error;
	unsigned alpha = used + 2;

	unsigned groups = br.get(3);
	if (groups < MIN_GROUPS || groups > MAX_GROUPS)
		return bz_result::data_error;
	unsigned nsel = br.get(15);
	if (!nsel)
		return bz_result::data_error;
	static_assert(MAX_SELECTORS <= 0x7fff + 1);
	u8 *selectors = (u8 *)kmalloc(nsel, GFP_KERNEL);
	if (!selectors)
		return bz_result::data_error;
	struct sel_guard {
		u8 *p;
		~sel_guard() { kfree(p); }
	} sel_free{ selectors };
	{
		u8 mtf[MAX_GROUPS];
		for (unsigned i = 0; i < groups; i++)
			mtf[i] = (u8)i;
		for (unsigned i = 0; i < nsel; i++) {
			unsigned j = 0;
			while (br.get(1)) {
				if (++j >= groups)
					return bz_result::data_error;
			}
			u8 v = mtf[j];
			for (; j > 0; j--)
				mtf[j] = mtf[j - 1];
			mtf[0] = v;
			selectors[i] = v;
		}
	}

	huffman_group hg[MAX_GROUPS];
	for (unsigned g = 0; g < groups; g++) {
		u8 lengths[MAX_ALPHA];
		int len = (int)br.get(5);
		for (unsigned s = 0; s < alpha; s++) {
			for (;;) {
				if (len < 1 || len > (int)MAX_CODE_LEN || br.in->eof)
					return br.in->eof ? bz_result::eof : bz_result::data_error;
				if (!br.get(1))
					break;
				len += br.get(1) ? -1 : 1;
			}
			lengths[s] = (u8)len;
		}
		memset(hg[g].count, 0, sizeof(hg[g].count));
		for (unsigned s = 0; s < alpha; s++)
			hg[g].count[lengths[s]]++;
		/* A code that claims more than the code space is corrupt. */
		long left = 1;
		for (unsigned l = 1; l <= MAX_CODE_LEN; l++) {
			left = (left << 1) - hg[g].count[l];
			if (left < 0)
				return bz_result::data_error;
		}
		unsigned idx = 0;
		for (unsigned l = 1; l <= MAX_CODE_LEN; l++)
			for (unsigned s = 0; s < alpha; s++)
				if (lengths[s] == l)
					hg[g].perm[idx++] = (u16)s;
	}

	/* Symbols: runs of the front byte (RUNA, RUNB), move-to-front
	 * indexes, and the end of the block. */
	unsigned char mtf[256];
	for (unsigned i = 0; i < 256; i++)
		mtf[i] = (unsigned char)i;
	u32 byte_count[256] = {};
	u32 count = 0, run = 0, run_pos = 0;
	unsigned sel = 0, left_in_group = 0;
	const huffman_group *cur = nullptr;
	for (;;) {
		if (!left_in_group) {
			if (sel >= nsel)
				return bz_result::data_error;
			cur = &hg[selectors[sel++]];
			left_in_group = GROUP_SIZE;
		}
		left_in_group--;
		int sym = huffman_decode(br, *cur);
		if (br.in->eof)
			return bz_result::eof;
		if (sym < 0)
			return bz_result::data_error;
		if (sym <= 1) {
			if (!run_pos)
				run_pos = 1;
			if (run_pos > block_max)
				return bz_result::data_error;
			run += run_pos << sym;
			run_pos <<= 1;
			if (run > block_max)
				return bz_result::data_error;
			continue;
		}
		if (run_pos) {
			if (count + run > block_max)
				return bz_result::data_error;
			unsigned char b = sym_to_byte[mtf[0]];
			byte_count[b] += run;
			while (run--)
				tt[count++] = b;
			run = run_pos = 0;
		}
		if ((unsigned)sym == alpha - 1)
			break;
		if (count >= block_max)
			return bz_result::data_error;
		unsigned n = (unsigned)sym - 1;
		if (n >= used)
			return bz_result::data_error;
		unsigned char v = mtf[n];
		memmove(mtf + 1, mtf, n);
		mtf[0] = v;
		unsigned char b = sym_to_byte[v];
		byte_count[b]++;
		tt[count++] = b;
	}
	if (orig_ptr >= count)
		return bz_result::data_error;

	/* Inverse transform: each entry learns where its successor is. */
	u32 cum = 0;
	for (unsigned i = 0; i < 256; i++) {
		u32 c = byte_count[i];
		byte_count[i] = cum;
		cum += c;
	}
	for (u32 i = 0; i < count; i++) {
		u32 b = tt[i] & 0xff;
		tt[byte_count[b]++] |= i << 8;
	}
	return output_block(count, orig_ptr, want_crc);
}

/* Walks the transform and undoes the first run-length stage: four equal
 * bytes are followed by a count of further copies. */
bz_result bz_state::output_block(u32 count, u32 orig_ptr, u32 want_crc)
{
	u32 crc = 0xffffffff;
	u32 pos = tt[orig_ptr] >> 8;
	int last = -1, same = 0;
	for (u32 i = 0; i < count; i++) {
		u32 e = tt[pos];
		unsigned char c = (unsigned char)(e & 0xff);
		pos = e >> 8;
		if (same == 4) {
			for (unsigned k = 0; k < c; k++) {
				crc = (crc << 8) ^ bz_crc.t[(crc >> 24) ^ (unsigned char)last];
				emit((unsigned char)last);
			}
			same = 0;
			last = -1;
			continue;
		}
		if (c == last) {
			same++;
		} else {
			same = 1;
			last = c;
		}
		crc = (crc << 8) ^ bz_crc.t[(crc >> 24) ^ c];
		emit(c);
	}
	if (write_failed)
		return bz_result::data_error;
	crc = ~crc;
	if (crc != want_crc)
		return bz_result::crc_error;
	stream_crc = ((stream_crc << 1) | (stream_crc >> 31)) ^ crc;
	return bz_result::ok;
}

struct bunzip2_run {
	unsigned char *in = nullptr;
	unsigned char *out = nullptr;
	u32 *tt = nullptr;
	~bunzip2_run()
	{
		kvfree(tt);
		kvfree(out);
		kvfree(in);
	}
};
} // namespace

int bunzip2(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	    unsigned char *outbuf, long *pos, decompress_error_fn error)
{
	bunzip2_run run;
	decompress_input in;

	if (pos)
		*pos = 0;
	if (buf && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		return -1;
	}
	if (!buf) {
		if (!fill) {
			error("NULL input pointer and missing fill function");
			return -1;
		}
		run.in = (unsigned char *)kvmalloc(BZ_IOBUF_SIZE, GFP_KERNEL);
		if (!run.in) {
			error("Could not allocate input buffer");
			return -1;
		}
	}
	if (!outbuf) {
		if (!flush) {
			error("NULL output pointer and no flush function provided");
			return -1;
		}
		run.out = (unsigned char *)kvmalloc(BZ_IOBUF_SIZE, GFP_KERNEL);
		if (!run.out) {
			error("Could not allocate output buffer");
			return -1;
		}
	}
	in.init(buf, len, fill, run.in, BZ_IOBUF_SIZE);

	bz_state st{ { &in } };
	st.flush = flush;
	st.out = outbuf ? outbuf : run.out;
	st.out_size = outbuf ? (unsigned long)-1 / 2 : BZ_IOBUF_SIZE;
	st.out_owned = !outbuf;

	bz_result r = bz_result::data_error;
	unsigned char h[4];
	for (unsigned i = 0; i < 4; i++)
		h[i] = (unsigned char)in.next();
	if (in.eof) {
		r = bz_result::eof;
	} else if (h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9') {
		st.block_max = (u32)(h[3] - '0') * 100000;
		run.tt = (u32 *)kvmalloc(st.block_max * sizeof(u32), GFP_KERNEL);
		if (!run.tt) {
			error("Could not allocate output buffer");
			return -1;
		}
		st.tt = run.tt;
		for (;;) {
			u64 magic = st.br.get48();
			if (in.eof) {
				r = bz_result::eof;
				break;
			}
			if (magic == END_MAGIC) {
				u32 want = st.br.get(32);
				r = in.eof ? bz_result::eof : want == st.stream_crc ? bz_result::end : bz_result::crc_error;
				break;
			}
			if (magic != BLOCK_MAGIC)
				break;
			r = st.read_block();
			if (r != bz_result::ok)
				break;
		}
	}
	if (st.out_owned && st.out_pos && flush(st.out, st.out_pos) != (long)st.out_pos)
		return -1;
	switch (r) {
	case bz_result::end:
		if (pos)
			*pos = in.used();
		return 0;
	case bz_result::eof:
		error("Compressed file ends unexpectedly");
		return -1;
	default:
		error("Data integrity error when decompressing.");
		return -1;
	}
}
