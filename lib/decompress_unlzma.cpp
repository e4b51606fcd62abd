/* LZMA streams in the "alone" format: a 13-byte header (the literal and
 * position parameters in one properties byte, the dictionary size and the
 * uncompressed size, all ones when unknown), then range-coded LZMA data up
 * to the known size or an end marker.  Output is collected in a window of
 * the dictionary's size and handed on whenever it fills. */
#include <vemar/decompress.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include "decompress_input.h"

namespace {
constexpr unsigned long LZMA_IOBUF_SIZE = 0x10000;
constexpr unsigned LZMA_HEADER_SIZE = 13;
constexpr unsigned PROB_BITS = 11, PROB_INIT = 1u << (PROB_BITS - 1), MOVE_BITS = 5;
constexpr unsigned NUM_STATES = 12, POS_STATES_MAX = 16;
constexpr unsigned LEN_LOW = 8, LEN_MID = 8, LEN_HIGH = 256, MATCH_MIN_LEN = 2;
constexpr unsigned END_POS_MODEL_INDEX = 14, NUM_FULL_DISTANCES = 1u << (END_POS_MODEL_INDEX >> 1);
constexpr unsigned ALIGN_BITS = 4;

using prob = u16;

struct len_coder {
	prob choice, choice2;
	prob low[POS_STATES_MAX][LEN_LOW];
	prob mid[POS_STATES_MAX][LEN_MID];
	prob high[LEN_HIGH];
};

/* All probabilities but the literal coders, which depend on lc + lp. */
struct lzma_probs {
	prob is_match[NUM_STATES][POS_STATES_MAX];
	prob is_rep[NUM_STATES], is_rep_g0[NUM_STATES], is_rep_g1[NUM_STATES], is_rep_g2[NUM_STATES];
	prob is_rep0_long[NUM_STATES][POS_STATES_MAX];
	prob pos_slot[4][64];
	prob pos_special[NUM_FULL_DISTANCES - END_POS_MODEL_INDEX];
	prob align[1u << ALIGN_BITS];
	len_coder len, rep_len;
};

struct range_decoder {
	decompress_input *in;
	u32 range = 0xffffffff, code = 0;

	bool init()
	{
		/* The first byte is always 0. */
		if (in->next() != 0)
			return false;
		for (int i = 0; i < 4; i++)
			code = code << 8 | in->next();
		return !in->eof && code != range;
	}
	void normalize()
	{
		if (range < (1u << 24)) {
			range <<= 8;
			code = code << 8 | in->next();
		}
	}
	unsigned bit(prob *p)
	{
		normalize();
		u32 bound = (range >> PROB_BITS) * *p;
		if (code < bound) {
			range = bound;
			*p = (prob)(*p + (((1u << PROB_BITS) - *p) >> MOVE_BITS));
			return 0;
		}
		range -= bound;
		code -= bound;
		*p = (prob)(*p - (*p >> MOVE_BITS));
		return 1;
	}
	unsigned tree(prob *probs, unsigned bits)
	{
		unsigned m = 1;
		for (unsigned i = 0; i < bits; i++)
			m = (m << 1) | bit(&probs[m]);
		return m - (1u << bits);
	}
	unsigned reverse_tree(prob *probs, unsigned bits)
	{
		unsigned m = 1, sym = 0;
		for (unsigned i = 0; i < bits; i++) {
			unsigned b = bit(&probs[m]);
			m = (m << 1) | b;
			sym |= b << i;
		}
		return sym;
	}
	u32 direct(unsigned bits)
	{
		u32 res = 0;
		while (bits--) {
			normalize();
			range >>= 1;
			u32 b = code >= range;
			if (b)
				code -= range;
			res = (res << 1) | b;
		}
		return res;
	}
};

unsigned decode_len(range_decoder &rc, len_coder &lc, unsigned pos_state)
{
	if (!rc.bit(&lc.choice))
		return rc.tree(lc.low[pos_state], 3);
	if (!rc.bit(&lc.choice2))
		return LEN_LOW + rc.tree(lc.mid[pos_state], 3);
	return LEN_LOW + LEN_MID + rc.tree(lc.high, 8);
}

/* The output window: the caller's buffer, or our own of the dictionary's
 * size that is flushed whenever it is full. */
struct lzma_window {
	unsigned char *buf;
	unsigned long size;
	unsigned long pos = 0;
	unsigned long long total = 0;
	bool wraps;
	decompress_flush_fn flush;
	bool failed = false;

	unsigned char peek(u32 dist) const
	{
		/* dist + 1 bytes back; the caller made sure they exist. */
		unsigned long back = (unsigned long)dist + 1;
		return buf[pos >= back ? pos - back : size + pos - back];
	}
	void put(unsigned char b)
	{
		buf[pos++] = b;
		total++;
		if (pos == size && wraps) {
			if (flush && flush(buf, pos) != (long)pos)
				failed = true;
			pos = 0;
		}
	}
	bool finish()
	{
		if (wraps && flush && pos && flush(buf, pos) != (long)pos)
			return false;
		return !failed;
	}
};

u32 le32(const unsigned char *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

struct unlzma_run {
	unsigned char *in = nullptr;
	unsigned char *window = nullptr;
	lzma_probs *probs = nullptr;
	prob *literal = nullptr;
	~unlzma_run()
	{
		kvfree(literal);
		kvfree(probs);
		kvfree(window);
		kvfree(in);
	}
};

template <typename T> void init_probs(T *p, size_t count)
{
	for (size_t i = 0; i < count; i++)
		p[i] = PROB_INIT;
}

/* 0 at the end of the stream, -1 on corrupt data or a failed flush. */
int lzma_decode(range_decoder &rc, lzma_probs &pr, prob *literal, lzma_window &w, unsigned lc, unsigned lp,
		unsigned pb, u32 dict_size, unsigned long long unpacked)
{
	const bool known = unpacked != ~0ULL;
	unsigned state = 0;
	u32 rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;

	for (;;) {
		if (known && w.total == unpacked) {
			/* The coder's last byte belongs to the stream. */
			rc.normalize();
			return 0;
		}
		if (rc.in->eof || w.failed)
			return -1;
		unsigned pos_state = (unsigned)(w.total & ((1u << pb) - 1));
		if (!rc.bit(&pr.is_match[state][pos_state])) {
			unsigned prev = w.total ? w.peek(0) : 0;
			unsigned lit_state = (unsigned)(((w.total & ((1u << lp) - 1)) << lc) + (prev >> (8 - lc)));
			prob *probs = literal + 0x300 * lit_state;
			unsigned sym = 1;
			if (state >= 7) {
				/* After a match the literal is coded against the byte
				 * the last distance points at. */
				unsigned match = w.peek(rep0);
				while (sym < 0x100) {
					unsigned match_bit = (match >> 7) & 1;
					match <<= 1;
					unsigned b = rc.bit(&probs[((1 + match_bit) << 8) + sym]);
					sym = (sym << 1) | b;
					if (match_bit != b)
						break;
				}
			}
			while (sym < 0x100)
				sym = (sym << 1) | rc.bit(&probs[sym]);
			w.put((unsigned char)(sym - 0x100));
			state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
			continue;
		}

		unsigned len;
		if (rc.bit(&pr.is_rep[state])) {
			if (w.total == 0)
				return -1;
			if (!rc.bit(&pr.is_rep_g0[state])) {
				if (!rc.bit(&pr.is_rep0_long[state][pos_state])) {
					/* One byte from the last distance. */
					state = state < 7 ? 9 : 11;
					w.put(w.peek(rep0));
					continue;
				}
			} else {
				u32 dist;
				if (!rc.bit(&pr.is_rep_g1[state])) {
					dist = rep1;
				} else {
					if (!rc.bit(&pr.is_rep_g2[state])) {
						dist = rep2;
					} else {
						dist = rep3;
						rep3 = rep2;
					}
					rep2 = rep1;
				}
				rep1 = rep0;
				rep0 = dist;
			}
			len = decode_len(rc, pr.rep_len, pos_state);
			state = state < 7 ? 8 : 11;
		} else {
			rep3 = rep2;
			rep2 = rep1;
			rep1 = rep0;
			len = decode_len(rc, pr.len, pos_state);
			state = state < 7 ? 7 : 10;
			unsigned len_state = len < 3 ? len : 3;
			unsigned slot = rc.tree(pr.pos_slot[len_state], 6);
			if (slot < 4) {
				rep0 = slot;
			} else {
				unsigned direct = (slot >> 1) - 1;
				u32 dist = (2 | (slot & 1)) << direct;
				if (slot < END_POS_MODEL_INDEX) {
					dist += rc.reverse_tree(pr.pos_special + dist - slot - 1, direct);
				} else {
					dist += rc.direct(direct - ALIGN_BITS) << ALIGN_BITS;
					dist += rc.reverse_tree(pr.align, ALIGN_BITS);
				}
				rep0 = dist;
			}
			if (rep0 == 0xffffffff) {
				/* The end marker. */
				rc.normalize();
				return !known || w.total == unpacked ? 0 : -1;
			}
		}
		if (rep0 >= dict_size || rep0 >= w.total)
			return -1;
		len += MATCH_MIN_LEN;
		if (known && unpacked - w.total < len)
			return -1;
		while (len--)
			w.put(w.peek(rep0));
	}
}
} // namespace

int unlzma(unsigned char *buf, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *output, long *posp, decompress_error_fn error)
{
	unlzma_run run;
	decompress_input in;

	if (buf && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		return -1;
	}
	if (!buf) {
		if (!fill) {
			error("NULL input pointer and missing fill function");
			return -1;
		}
		run.in = (unsigned char *)kvmalloc(LZMA_IOBUF_SIZE, GFP_KERNEL);
		if (!run.in) {
			error("Could not allocate input buffer");
			return -1;
		}
	}
	if (!output && !flush) {
		error("NULL output pointer and no flush function provided");
		return -1;
	}
	in.init(buf, in_len, fill, run.in, LZMA_IOBUF_SIZE);
	if (posp)
		*posp = 0;

	unsigned char hdr[LZMA_HEADER_SIZE];
	for (unsigned i = 0; i < LZMA_HEADER_SIZE; i++)
		hdr[i] = (unsigned char)in.next();
	if (in.eof || hdr[0] >= 9 * 5 * 5) {
		error("bad header");
		return -1;
	}
	unsigned d = hdr[0];
	unsigned lc = d % 9;
	d /= 9;
	unsigned lp = d % 5, pb = d / 5;
	u32 dict_size = le32(hdr + 1);
	unsigned long long unpacked = (unsigned long long)le32(hdr + 5) | (unsigned long long)le32(hdr + 9) << 32;
	if (dict_size < 4096)
		dict_size = 4096;

	lzma_window w = { output, (unsigned long)-1 / 2, 0, 0, false, flush };
	if (!output) {
		/* No window larger than the whole output is needed. */
		unsigned long size = dict_size;
		if (unpacked < size)
			size = unpacked ? (unsigned long)unpacked : 1;
		w.buf = run.window = (unsigned char *)kvmalloc(size, GFP_KERNEL | __GFP_NOWARN);
		if (!w.buf) {
			error("Could not allocate output buffer");
			return -1;
		}
		w.size = size;
		w.wraps = true;
	}
	run.probs = (lzma_probs *)kvmalloc(sizeof(lzma_probs), GFP_KERNEL);
	size_t nlit = (size_t)0x300 << (lc + lp);
	run.literal = (prob *)kvmalloc(nlit * sizeof(prob), GFP_KERNEL);
	if (!run.probs || !run.literal) {
		error("Could not allocate output buffer");
		return -1;
	}
	init_probs((prob *)run.probs, sizeof(lzma_probs) / sizeof(prob));
	init_probs(run.literal, nlit);

	range_decoder rc;
	rc.in = &in;
	int ret = -1;
	if (rc.init())
		ret = lzma_decode(rc, *run.probs, run.literal, w, lc, lp, pb, dict_size, unpacked);
	if (!w.finish())
		return -1;
	if (ret || in.eof) {
		error("LZMA data is corrupt");
		return -1;
	}
	if (posp)
		*posp = in.used();
	return 0;
}
