/* LZO1X-1 compressor, plain (version 0) and LZO-RLE (version 1).
 *
 * A one-probe hash dictionary of 16-bit positions finds 4-byte matches; the
 * input goes in chunks no longer than the largest encodable distance, so
 * every dictionary hit is in range and the positions fit 16 bits.  Version 1
 * also turns runs of zero bytes into a dedicated instruction. */
#include <vemar/lzo.h>
#include <vemar/kernel.h>
#include <vemar/string.h>
#include "lzodefs.h"

using namespace lzo;

namespace {

/* Emits a literal run of t >= 1 bytes from ii, in the form that follows a
 * match: 1-3 literals ride in the low bits of the previous instruction's
 * state byte (state_offset bytes back). */
u8 *emit_literals(u8 *op, const u8 *ii, size_t t, int state_offset)
{
	if (t <= 3) {
		op[state_offset] |= (u8)t;
	} else if (t <= 18) {
		*op++ = (u8)(t - 3);
	} else {
		size_t tt = t - 18;
		*op++ = 0;
		while (tt > 255) {
			tt -= 255;
			*op++ = 0;
		}
		*op++ = (u8)tt;
	}
	memcpy(op, ii, t);
	return op + t;
}

/* Zero bytes followed by the remainder: long lengths of M3, M4 and
 * literal runs. */
u8 *emit_length_tail(u8 *op, size_t len)
{
	while (len > 255) {
		len -= 255;
		*op++ = 0;
	}
	*op++ = (u8)len;
	return op;
}

/* Length of the run of zero bytes at ip (whose first 4 are known to be
 * zero), at most MAX_ZERO_RUN_LENGTH and not past limit. */
size_t zero_run_length(const u8 *ip, const u8 *limit)
{
	const u8 *ir = ip + 4;

	if ((size_t)(limit - ip) > MAX_ZERO_RUN_LENGTH)
		limit = ip + MAX_ZERO_RUN_LENGTH;
	while (limit - ir >= 32 && (load_le64(ir) | load_le64(ir + 8) | load_le64(ir + 16) |
				    load_le64(ir + 24)) == 0)
		ir += 32;
	while (limit - ir >= 8 && load_le64(ir) == 0)
		ir += 8;
	while (ir < limit && *ir == 0)
		ir++;
	return (size_t)(ir - ip);
}

/* Compresses one chunk.  ti literals before in are still unwritten; returns
 * the number left unwritten at the end, which the caller carries on. */
size_t lzo1x_1_do_compress(const u8 *in, size_t in_len, u8 *out, size_t *out_len, size_t ti,
			   u16 *dict, int *state_offset, u8 version)
{
	const u8 *const in_end = in + in_len;
	const u8 *const ip_end = in + in_len - TAIL_GUARD;
	const u8 *ip = in;
	const u8 *ii = ip;
	u8 *op = out;
	bool after_literal = true;

	ip += ti < 4 ? 4 - ti : 0;

	for (;;) {
		const u8 *m_pos = nullptr;
		size_t run_length = 0;

		/* After a failed probe, probe less often the longer the literal
		 * run gets: incompressible data is skipped quickly.  Right after
		 * an instruction the next position is probed as it is. */
		if (after_literal)
			ip += 1 + ((size_t)(ip - ii) >> 5);
		after_literal = true;
		if (ip >= ip_end)
			break;
		u32 dv = load_le32(ip);
		if (dv == 0 && version) {
			run_length = zero_run_length(ip, ip_end);
		} else {
			size_t slot = ((dv * D_MULT) >> (32 - D_BITS)) & D_MASK;
			m_pos = in + dict[slot];
			dict[slot] = (u16)(ip - in);
			if (dv != load_le32(m_pos))
				continue;
		}

		ii -= ti;
		ti = 0;
		size_t t = (size_t)(ip - ii);
		if (t)
			op = emit_literals(op, ii, t, *state_offset);

		if (run_length) {
			size_t r = run_length - MIN_ZERO_RUN_LENGTH;
			u32 insn = (u32)(r << 21) | 0xfffc18 | (u32)(r & 7);
			op[0] = (u8)insn;
			op[1] = (u8)(insn >> 8);
			op[2] = (u8)(insn >> 16);
			op[3] = (u8)(insn >> 24);
			op += 4;
			ip += run_length;
			*state_offset = -3;
			ii = ip;
			after_literal = false;
			continue;
		}

		size_t m_len = 4;
		while (ip + m_len < ip_end) {
			u64 v = load_le64(ip + m_len) ^ load_le64(m_pos + m_len);
			if (v) {
				m_len += (size_t)__builtin_ctzll(v) / 8;
				break;
			}
			m_len += 8;
		}

		size_t m_off = (size_t)(ip - m_pos);
		if (m_len <= M2_MAX_LEN && m_off <= M2_MAX_OFFSET) {
			m_off -= 1;
			*op++ = (u8)(((m_len - 1) << 5) | ((m_off & 7) << 2));
			*op++ = (u8)(m_off >> 3);
		} else if (m_off <= M3_MAX_OFFSET) {
			m_off -= 1;
			if (m_len <= M3_MAX_LEN) {
				*op++ = (u8)(M3_MARKER | (m_len - 2));
			} else {
				*op++ = M3_MARKER;
				op = emit_length_tail(op, m_len - M3_MAX_LEN);
			}
			*op++ = (u8)(m_off << 2);
			*op++ = (u8)(m_off >> 6);
		} else {
			m_off -= 0x4000;
			if (m_len <= M4_MAX_LEN) {
				*op++ = (u8)(M4_MARKER | ((m_off >> 11) & 8) | (m_len - 2));
			} else {
				/* In a version-1 stream these lengths and distances
				 * would read back as a zero run: shorten the match. */
				if (version && m_len >= 261 && m_len <= 264 &&
				    (m_off & 0x403f) == 0x403f)
					m_len = 260;
				*op++ = (u8)(M4_MARKER | ((m_off >> 11) & 8));
				op = emit_length_tail(op, m_len - M4_MAX_LEN);
			}
			*op++ = (u8)(m_off << 2);
			*op++ = (u8)(m_off >> 6);
		}
		ip += m_len;
		*state_offset = -2;
		ii = ip;
		after_literal = false;
		continue;
	}
	*out_len = (size_t)(op - out);
	return (size_t)(in_end - (ii - ti));
}

int lzogeneric1x_1_compress(const u8 *in, size_t in_len, u8 *out, size_t *out_len, void *wrkmem,
			    u8 version)
{
	const u8 *ip = in;
	u8 *op = out;
	u8 *const data_start = version ? out + 2 : out;
	const size_t max_offset = version ? M4_MAX_OFFSET_V1 : M4_MAX_OFFSET_V0;
	size_t l = in_len;
	size_t t = 0;
	int state_offset = -2;

	if (version) {
		*op++ = LZO_VERSION_HEADER;
		*op++ = version;
	}

	while (l > TAIL_GUARD) {
		size_t ll = min_t(size_t, l, max_offset + 1);
		uintptr_t ll_end = (uintptr_t)ip + ll;
		/* The literal skip can run ahead of the chunk by up to this much. */
		if (ll_end + ((t + ll) >> 5) < ll_end)
			break;
		memset(wrkmem, 0, D_SIZE * sizeof(u16));
		size_t chunk_out;
		t = lzo1x_1_do_compress(ip, ll, op, &chunk_out, t, (u16 *)wrkmem, &state_offset,
					version);
		ip += ll;
		op += chunk_out;
		l -= ll;
	}
	t += l;

	if (t > 0) {
		const u8 *ii = in + in_len - t;

		if (op == data_start && t <= 238) {
			*op++ = (u8)(17 + t);
			memcpy(op, ii, t);
			op += t;
		} else {
			op = emit_literals(op, ii, t, state_offset);
		}
	}

	*op++ = M4_MARKER | 1;
	*op++ = 0;
	*op++ = 0;
	*out_len = (size_t)(op - out);
	return LZO_E_OK;
}

} // namespace

extern "C" int lzo1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out,
				size_t *out_len, void *wrkmem)
{
	return lzogeneric1x_1_compress(in, in_len, out, out_len, wrkmem, 0);
}

extern "C" int lzorle1x_1_compress(const unsigned char *in, size_t in_len, unsigned char *out,
				   size_t *out_len, void *wrkmem)
{
	return lzogeneric1x_1_compress(in, in_len, out, out_len, wrkmem, LZO_RLE_VERSION);
}
