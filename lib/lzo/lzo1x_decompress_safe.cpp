/* LZO1X decompressor for plain and LZO-RLE streams that checks every read,
 * write and back-reference, so a corrupt or hostile stream can only make it
 * fail with an error code.
 *
 * The decoder's state is the number of literals that followed the last
 * instruction (0-3), or 4 right after a literal run of four or more; it
 * decides what an instruction byte below 16 means. */
#include <vemar/lzo.h>
#include <vemar/string.h>
#include "lzodefs.h"

using namespace lzo;

namespace {

/* Zero bytes counted in a long length beyond this would overflow it. */
constexpr size_t MAX_255_COUNT = (~(size_t)0) / 255 - 2;

/* Copy slack: the fast paths move 8 bytes at a time and may run up to 7
 * bytes past the end of a copy, so they need that much room on both sides. */
constexpr size_t COPY_SLACK = 7;

inline void copy8(u8 *dst, const u8 *src)
{
	u64 v;
	__builtin_memcpy(&v, src, 8);
	__builtin_memcpy(dst, &v, 8);
}

class lzo_reader {
public:
	lzo_reader(const u8 *in, size_t in_len, u8 *out, size_t out_cap)
		: ip(in), ip_end(in + in_len), out(out), op(out), op_end(out + out_cap)
	{
	}

	int run(size_t *out_len);

private:
	const u8 *ip;
	const u8 *const ip_end;
	u8 *const out;
	u8 *op;
	u8 *const op_end;

	bool in_has(size_t n) const { return (size_t)(ip_end - ip) >= n; }
	bool out_has(size_t n) const { return (size_t)(op_end - op) >= n; }

	/* A long length: zero bytes worth 255 each, then a non-zero byte added
	 * to base. */
	int long_length(size_t base, size_t *len)
	{
		const u8 *start = ip;

		for (;;) {
			if (!in_has(1))
				return LZO_E_INPUT_OVERRUN;
			if (*ip)
				break;
			ip++;
		}
		size_t zeros = (size_t)(ip - start);
		if (zeros > MAX_255_COUNT)
			return LZO_E_ERROR;
		*len = zeros * 255 + base + *ip++;
		return LZO_E_OK;
	}

	/* Literals need their own bytes plus the shortest instruction after
	 * them: every stream still has its end marker to come. */
	int copy_literals(size_t t)
	{
		if (!in_has(t + 3))
			return LZO_E_INPUT_OVERRUN;
		if (!out_has(t))
			return LZO_E_OUTPUT_OVERRUN;
		if (in_has(t + COPY_SLACK) && out_has(t + COPY_SLACK)) {
			for (size_t i = 0; i < t; i += 8)
				copy8(op + i, ip + i);
		} else {
			memcpy(op, ip, t);
		}
		op += t;
		ip += t;
		return LZO_E_OK;
	}

	int copy_match(size_t dist, size_t len)
	{
		if (dist > (size_t)(op - out))
			return LZO_E_LOOKBEHIND_OVERRUN;
		if (!out_has(len))
			return LZO_E_OUTPUT_OVERRUN;

		const u8 *m = op - dist;
		/* A source at least 8 back is always complete before each 8-byte
		 * step reads it; closer sources repeat a pattern byte by byte. */
		if (dist >= 8 && out_has(len + COPY_SLACK)) {
			for (size_t i = 0; i < len; i += 8)
				copy8(op + i, m + i);
		} else {
			for (size_t i = 0; i < len; i++)
				op[i] = m[i];
		}
		op += len;
		return LZO_E_OK;
	}
};

int lzo_reader::run(size_t *out_len)
{
	int ret;
	size_t state = 0;
	u8 version = 0;
	size_t len = 0;

#define CHECK(expr)                          \
	do {                                 \
		ret = (expr);                \
		if (ret != LZO_E_OK)         \
			goto done;           \
	} while (0)
#define NEED_IN(n) CHECK(in_has(n) ? LZO_E_OK : LZO_E_INPUT_OVERRUN)

	NEED_IN(3);
	/* Only an empty version-0 stream starts with 17, and it is 3 bytes. */
	if (in_has(5) && *ip == LZO_VERSION_HEADER) {
		version = ip[1];
		CHECK(version == LZO_RLE_VERSION ? LZO_E_OK : LZO_E_ERROR);
		ip += 2;
	}

	if (*ip > 17) {
		size_t t = (size_t)*ip++ - 17;
		CHECK(copy_literals(t));
		state = t < 4 ? t : 4;
	}

	for (;;) {
		size_t dist, next_lit;

		NEED_IN(1);
		size_t t = *ip++;

		if (t < 16) {
			if (state == 0) {
				if (t == 0)
					CHECK(long_length(15, &len));
				else
					len = t;
				CHECK(copy_literals(len + 3));
				state = 4;
				continue;
			}
			NEED_IN(1);
			if (state != 4) {
				/* 2 bytes within 1 KB, only after 1-3 literals */
				dist = 1 + (t >> 2) + ((size_t)*ip++ << 2);
				len = 2;
			} else {
				/* 3 bytes at 2-3 KB, only after a literal run */
				dist = 1 + M2_MAX_OFFSET + (t >> 2) + ((size_t)*ip++ << 2);
				len = 3;
			}
			next_lit = t & 3;
		} else if (t >= M2_MARKER) {
			NEED_IN(1);
			len = (t >> 5) + 1;
			dist = 1 + ((t >> 2) & 7) + ((size_t)*ip++ << 3);
			next_lit = t & 3;
		} else if (t >= M3_MARKER) {
			len = t & 31;
			if (len == 0)
				CHECK(long_length(31, &len));
			len += 2;
			NEED_IN(2);
			u16 w = load_le16(ip);
			ip += 2;
			dist = 1 + (w >> 2);
			next_lit = w & 3;
		} else {
			if (version && (t & 0xf8) == 0x18 && in_has(2) &&
			    (load_le16(ip) & 0xfffc) == 0xfffc) {
				NEED_IN(3);
				size_t run = ((t & 7) | ((size_t)ip[2] << 3)) + MIN_ZERO_RUN_LENGTH;
				next_lit = ip[0] & 3;
				ip += 3;
				CHECK(out_has(run) ? LZO_E_OK : LZO_E_OUTPUT_OVERRUN);
				memset(op, 0, run);
				op += run;
				goto trailing;
			}
			len = t & 7;
			if (len == 0)
				CHECK(long_length(7, &len));
			len += 2;
			NEED_IN(2);
			u16 w = load_le16(ip);
			ip += 2;
			dist = ((t & 8) << 11) + (w >> 2);
			next_lit = w & 3;
			if (dist == 0)
				break; /* end marker */
			dist += M3_MAX_OFFSET;
		}
		CHECK(copy_match(dist, len));
	trailing:
		state = next_lit;
		if (next_lit)
			CHECK(copy_literals(next_lit));
	}

	/* The end marker is an M4 of length 3; anything else is corrupt. */
	if (len != 3)
		ret = LZO_E_ERROR;
	else
		ret = ip == ip_end ? LZO_E_OK : LZO_E_INPUT_NOT_CONSUMED;
done:
	*out_len = (size_t)(op - out);
	return ret;
#undef NEED_IN
#undef CHECK
}

} // namespace

extern "C" int lzo1x_decompress_safe(const unsigned char *in, size_t in_len, unsigned char *out,
				     size_t *out_len)
{
	lzo_reader r(in, in_len, out, *out_len);

	return r.run(out_len);
}
