/* SHA-224/SHA-256 block function, padding and the one-shot helper. */
#include <vemar/crypto/sha2.h>
#include <vemar/string.h>

namespace {

constexpr u32 sha256_k[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline u32 ror32(u32 x, unsigned int n)
{
	return (x >> n) | (x << (32 - n));
}

inline u32 load_be32(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

inline void store_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

/* Clears secrets so that the compiler cannot drop the stores as dead. */
void wipe(void *p, size_t n)
{
	memset(p, 0, n);
	__asm__ volatile("" : : "r"(p) : "memory");
}

void sha256_transform(u32 *state, const u8 *block)
{
	u32 w[64];

	for (int i = 0; i < 16; i++)
		w[i] = load_be32(block + 4 * i);
	for (int i = 16; i < 64; i++) {
		u32 s0 = ror32(w[i - 15], 7) ^ ror32(w[i - 15], 18) ^ (w[i - 15] >> 3);
		u32 s1 = ror32(w[i - 2], 17) ^ ror32(w[i - 2], 19) ^ (w[i - 2] >> 10);
		w[i] = w[i - 16] + s0 + w[i - 7] + s1;
	}

	u32 a = state[0], b = state[1], c = state[2], d = state[3];
	u32 e = state[4], f = state[5], g = state[6], h = state[7];
	for (int i = 0; i < 64; i++) {
		u32 t1 = h + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + ((e & f) ^ (~e & g)) +
			 sha256_k[i] + w[i];
		u32 t2 = (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
		h = g;
		g = f;
		f = e;
		e = d + t1;
		d = c;
		c = b;
		b = a;
		a = t1 + t2;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
	state[5] += f;
	state[6] += g;
	state[7] += h;
	wipe(w, sizeof(w));
}

void sha2_final(struct sha256_state *sctx, u8 *out, unsigned int digest_size)
{
	u64 bits = sctx->count << 3;
	unsigned int partial = sctx->count % SHA256_BLOCK_SIZE;

	sctx->buf[partial++] = 0x80;
	if (partial > SHA256_BLOCK_SIZE - 8) {
		memset(sctx->buf + partial, 0, SHA256_BLOCK_SIZE - partial);
		sha256_transform(sctx->state, sctx->buf);
		partial = 0;
	}
	memset(sctx->buf + partial, 0, SHA256_BLOCK_SIZE - 8 - partial);
	for (int i = 0; i < 8; i++)
		sctx->buf[SHA256_BLOCK_SIZE - 1 - i] = (u8)(bits >> (8 * i));
	sha256_transform(sctx->state, sctx->buf);

	for (unsigned int i = 0; i < digest_size / 4; i++)
		store_be32(out + 4 * i, sctx->state[i]);
	wipe(sctx, sizeof(*sctx));
}

} // namespace

extern "C" void sha256_update(struct sha256_state *sctx, const u8 *data, unsigned int len)
{
	unsigned int partial = sctx->count % SHA256_BLOCK_SIZE;

	sctx->count += len;
	if (partial) {
		unsigned int fill = SHA256_BLOCK_SIZE - partial;
		if (len < fill) {
			memcpy(sctx->buf + partial, data, len);
			return;
		}
		memcpy(sctx->buf + partial, data, fill);
		sha256_transform(sctx->state, sctx->buf);
		data += fill;
		len -= fill;
	}
	for (; len >= SHA256_BLOCK_SIZE; len -= SHA256_BLOCK_SIZE, data += SHA256_BLOCK_SIZE)
		sha256_transform(sctx->state, data);
	if (len)
		memcpy(sctx->buf, data, len);
}

extern "C" void sha224_update(struct sha256_state *sctx, const u8 *data, unsigned int len)
{
	sha256_update(sctx, data, len);
}

extern "C" void sha256_final(struct sha256_state *sctx, u8 *out)
{
	sha2_final(sctx, out, SHA256_DIGEST_SIZE);
}

extern "C" void sha224_final(struct sha256_state *sctx, u8 *out)
{
	sha2_final(sctx, out, SHA224_DIGEST_SIZE);
}

extern "C" void sha256(const u8 *data, unsigned int len, u8 *out)
{
	struct sha256_state sctx;

	sha256_init(&sctx);
	sha256_update(&sctx, data, len);
	sha256_final(&sctx, out);
}
