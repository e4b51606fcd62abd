/* BLAKE2s (RFC 7693), plain and keyed, for the random-number generator's
 * entropy pool and other direct callers.  Digests of 1 to 32 bytes; keys of
 * up to 32 bytes.  The context is caller-owned and wiped by blake2s_final. */
#pragma once

#include <vemar/types.h>
#include <vemar/string.h>

#define BLAKE2S_BLOCK_SIZE 64
#define BLAKE2S_HASH_SIZE 32
#define BLAKE2S_KEY_SIZE 32

#define BLAKE2S_IV0 0x6a09e667U
#define BLAKE2S_IV1 0xbb67ae85U
#define BLAKE2S_IV2 0x3c6ef372U
#define BLAKE2S_IV3 0xa54ff53aU
#define BLAKE2S_IV4 0x510e527fU
#define BLAKE2S_IV5 0x9b05688cU
#define BLAKE2S_IV6 0x1f83d9abU
#define BLAKE2S_IV7 0x5be0cd19U

struct blake2s_state {
	u32 h[8];
	u32 t[2]; /* bytes compressed, 64-bit */
	u32 f[2]; /* f[0] all ones on the last block */
	u8 buf[BLAKE2S_BLOCK_SIZE];
	unsigned int buflen;
	unsigned int outlen;
};
static_assert(sizeof(struct blake2s_state) == 120);

static inline void __blake2s_init(struct blake2s_state *state, size_t outlen, const void *key,
				  size_t keylen)
{
	state->h[0] = BLAKE2S_IV0 ^ (0x01010000 | (u32)keylen << 8 | (u32)outlen);
	state->h[1] = BLAKE2S_IV1;
	state->h[2] = BLAKE2S_IV2;
	state->h[3] = BLAKE2S_IV3;
	state->h[4] = BLAKE2S_IV4;
	state->h[5] = BLAKE2S_IV5;
	state->h[6] = BLAKE2S_IV6;
	state->h[7] = BLAKE2S_IV7;
	state->t[0] = 0;
	state->t[1] = 0;
	state->f[0] = 0;
	state->f[1] = 0;
	state->buflen = 0;
	state->outlen = (unsigned int)outlen;
	if (keylen) {
		/* The key is hashed as a first, zero-padded block. */
		memcpy(state->buf, key, keylen);
		memset(&state->buf[keylen], 0, BLAKE2S_BLOCK_SIZE - keylen);
		state->buflen = BLAKE2S_BLOCK_SIZE;
	}
}

static inline void blake2s_init(struct blake2s_state *state, size_t outlen)
{
	__blake2s_init(state, outlen, nullptr, 0);
}

static inline void blake2s_init_key(struct blake2s_state *state, size_t outlen, const void *key,
				    size_t keylen)
{
	__blake2s_init(state, outlen, key, keylen);
}

__BEGIN_DECLS
void blake2s_update(struct blake2s_state *state, const u8 *in, size_t inlen);
void blake2s_final(struct blake2s_state *state, u8 *out);
/* Compresses nblocks blocks, adding inc to the byte counter for each. */
void blake2s_compress_generic(struct blake2s_state *state, const u8 *block, size_t nblocks,
			      u32 inc);
__END_DECLS
