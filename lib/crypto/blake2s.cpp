/* BLAKE2s compression, buffering and finalisation. */
#include <vemar/crypto/blake2s.h>
#include <vemar/kernel.h>

namespace {

constexpr u32 blake2s_iv[8] = {
	BLAKE2S_IV0, BLAKE2S_IV1, BLAKE2S_IV2, BLAKE2S_IV3,
	BLAKE2S_IV4, BLAKE2S_IV5, BLAKE2S_IV6, BLAKE2S_IV7,
};

constexpr u8 blake2s_sigma[10][16] = {
	{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
	{ 14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3 },
	{ 11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4 },
	{ 7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8 },
	{ 9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13 },
	{ 2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9 },
	{ 12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11 },
	{ 13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10 },
	{ 6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5 },
	{ 10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0 },
};

inline u32 ror32(u32 x, unsigned int n)
{
	return (x >> n) | (x << (32 - n));
}

inline void g(u32 *v, int a, int b, int c, int d, u32 x, u32 y)
{
	v[a] = v[a] + v[b] + x;
	v[d] = ror32(v[d] ^ v[a], 16);
	v[c] = v[c] + v[d];
	v[b] = ror32(v[b] ^ v[c], 12);
	v[a] = v[a] + v[b] + y;
	v[d] = ror32(v[d] ^ v[a], 8);
	v[c] = v[c] + v[d];
	v[b] = ror32(v[b] ^ v[c], 7);
}

void wipe(void *p, size_t n)
{
	memset(p, 0, n);
	__asm__ volatile("" : : "r"(p) : "memory");
}

} // namespace

extern "C" void blake2s_compress_generic(struct blake2s_state *state, const u8 *block,
					 size_t nblocks, u32 inc)
{
	u32 m[16], v[16];

	for (; nblocks; nblocks--, block += BLAKE2S_BLOCK_SIZE) {
		state->t[0] += inc;
		state->t[1] += (state->t[0] < inc);
		for (int i = 0; i < 16; i++)
			m[i] = (u32)block[4 * i] | (u32)block[4 * i + 1] << 8 |
			       (u32)block[4 * i + 2] << 16 | (u32)block[4 * i + 3] << 24;
		for (int i = 0; i < 8; i++)
			v[i] = state->h[i];
		v[8] = blake2s_iv[0];
		v[9] = blake2s_iv[1];
		v[10] = blake2s_iv[2];
		v[11] = blake2s_iv[3];
		v[12] = blake2s_iv[4] ^ state->t[0];
		v[13] = blake2s_iv[5] ^ state->t[1];
		v[14] = blake2s_iv[6] ^ state->f[0];
		v[15] = blake2s_iv[7] ^ state->f[1];
		for (int r = 0; r < 10; r++) {
			const u8 *s = blake2s_sigma[r];
			g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
			g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
			g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
			g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
			g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
			g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
			g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
			g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
		}
		for (int i = 0; i < 8; i++)
			state->h[i] ^= v[i] ^ v[i + 8];
	}
	wipe(m, sizeof(m));
	wipe(v, sizeof(v));
}

extern "C" void blake2s_update(struct blake2s_state *state, const u8 *in, size_t inlen)
{
	const size_t fill = BLAKE2S_BLOCK_SIZE - state->buflen;

	if (!inlen)
		return;
	/* The last block must go through blake2s_final with the final flag,
	 * so a full buffer is only compressed once more input arrives. */
	if (inlen > fill) {
		memcpy(state->buf + state->buflen, in, fill);
		blake2s_compress_generic(state, state->buf, 1, BLAKE2S_BLOCK_SIZE);
		state->buflen = 0;
		in += fill;
		inlen -= fill;
	}
	if (inlen > BLAKE2S_BLOCK_SIZE) {
		const size_t nblocks = DIV_ROUND_UP(inlen, BLAKE2S_BLOCK_SIZE) - 1;
		blake2s_compress_generic(state, in, nblocks, BLAKE2S_BLOCK_SIZE);
		in += BLAKE2S_BLOCK_SIZE * nblocks;
		inlen -= BLAKE2S_BLOCK_SIZE * nblocks;
	}
	memcpy(state->buf + state->buflen, in, inlen);
	state->buflen += (unsigned int)inlen;
}

extern "C" void blake2s_final(struct blake2s_state *state, u8 *out)
{
	u8 digest[BLAKE2S_HASH_SIZE];

	state->f[0] = ~0U;
	memset(state->buf + state->buflen, 0, BLAKE2S_BLOCK_SIZE - state->buflen);
	blake2s_compress_generic(state, state->buf, 1, state->buflen);
	for (int i = 0; i < 8; i++) {
		digest[4 * i + 0] = (u8)state->h[i];
		digest[4 * i + 1] = (u8)(state->h[i] >> 8);
		digest[4 * i + 2] = (u8)(state->h[i] >> 16);
		digest[4 * i + 3] = (u8)(state->h[i] >> 24);
	}
	/* A digest longer than the hash cannot exist; never copy past it. */
	memcpy(out, digest, min_t(unsigned int, state->outlen, BLAKE2S_HASH_SIZE));
	wipe(digest, sizeof(digest));
	wipe(state, sizeof(*state));
}
