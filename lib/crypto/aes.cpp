/* AES key expansion and single-block encryption and decryption.
 *
 * Columns are 32-bit words with row 0 in the low byte, so the key and the
 * blocks load as little-endian words.  Decryption runs the equivalent
 * inverse cipher: same round structure as encryption, with InvMixColumns
 * folded into the inner decryption round keys.  The S-boxes are computed by
 * the compiler from the field inverse and the affine map. */
#include <vemar/crypto/aes.h>
#include <vemar/errno.h>

namespace {

struct sbox_pair {
	u8 fwd[256];
	u8 inv[256];
};

constexpr u8 gf_mul(u8 a, u8 b)
{
	u8 p = 0;
	for (int i = 0; i < 8; i++) {
		if (b & 1)
			p ^= a;
		a = (u8)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
		b >>= 1;
	}
	return p;
}

constexpr u8 rol8(u8 x, int n)
{
	return (u8)((x << n) | (x >> (8 - n)));
}

constexpr sbox_pair make_sboxes()
{
	sbox_pair s{};
	for (int x = 0; x < 256; x++) {
		/* x^254 is the multiplicative inverse, and 0 for 0. */
		u8 inv = 1, base = (u8)x;
		for (int e = 254; e; e >>= 1) {
			if (e & 1)
				inv = gf_mul(inv, base);
			base = gf_mul(base, base);
		}
		if (x == 0)
			inv = 0;
		u8 v = (u8)(inv ^ rol8(inv, 1) ^ rol8(inv, 2) ^ rol8(inv, 3) ^ rol8(inv, 4) ^ 0x63);
		s.fwd[x] = v;
		s.inv[v] = (u8)x;
	}
	return s;
}

constexpr sbox_pair aes_sbox = make_sboxes();
static_assert(aes_sbox.fwd[0x00] == 0x63 && aes_sbox.fwd[0x01] == 0x7c);
static_assert(aes_sbox.fwd[0x53] == 0xed && aes_sbox.inv[0x63] == 0x00);

inline u32 ror32(u32 x, unsigned int n)
{
	return (x >> n) | (x << (32 - n));
}

inline u32 load_le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

inline void store_le32(u8 *p, u32 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
	p[2] = (u8)(v >> 16);
	p[3] = (u8)(v >> 24);
}

inline u32 sub_word(u32 w)
{
	return (u32)aes_sbox.fwd[w & 0xff] | (u32)aes_sbox.fwd[(w >> 8) & 0xff] << 8 |
	       (u32)aes_sbox.fwd[(w >> 16) & 0xff] << 16 | (u32)aes_sbox.fwd[w >> 24] << 24;
}

/* Doubling in GF(2^8), four bytes at once. */
inline u32 mul_by_x(u32 w)
{
	return ((w & 0x7f7f7f7f) << 1) ^ (((w >> 7) & 0x01010101) * 0x1b);
}

inline u32 mix_columns(u32 x)
{
	/* out_r = 2 a_r + 3 a_(r+1) + a_(r+2) + a_(r+3) */
	u32 y = ror32(x, 8);
	return mul_by_x(x ^ y) ^ y ^ ror32(x, 16) ^ ror32(x, 24);
}

inline u32 inv_mix_columns(u32 x)
{
	/* {0b,0d,09,0e} = {03,01,01,02} x {00,04,00,05}: premultiply and mix. */
	u32 y = mul_by_x(mul_by_x(x ^ ror32(x, 16)));
	return mix_columns(x ^ y);
}

inline unsigned int aes_rounds(u32 key_length)
{
	return 6 + key_length / 4;
}

} // namespace

extern "C" int aes_expandkey(struct crypto_aes_ctx *ctx, const u8 *in_key, unsigned int key_len)
{
	if (key_len != AES_KEYSIZE_128 && key_len != AES_KEYSIZE_192 && key_len != AES_KEYSIZE_256)
		return -EINVAL;

	const unsigned int nk = key_len / 4;
	const unsigned int rounds = aes_rounds(key_len);
	const unsigned int nwords = 4 * (rounds + 1);
	u32 rcon = 1;

	ctx->key_length = key_len;
	for (unsigned int i = 0; i < nk; i++)
		ctx->key_enc[i] = load_le32(in_key + 4 * i);
	for (unsigned int i = nk; i < nwords; i++) {
		u32 t = ctx->key_enc[i - 1];
		if (i % nk == 0) {
			t = sub_word(ror32(t, 8)) ^ rcon;
			rcon = (u32)gf_mul((u8)rcon, 2);
		} else if (nk > 6 && i % nk == 4) {
			t = sub_word(t);
		}
		ctx->key_enc[i] = ctx->key_enc[i - nk] ^ t;
	}

	/* Decryption keys: the encryption keys in reverse round order, the
	 * inner ones passed through InvMixColumns. */
	for (unsigned int c = 0; c < 4; c++) {
		ctx->key_dec[c] = ctx->key_enc[4 * rounds + c];
		ctx->key_dec[4 * rounds + c] = ctx->key_enc[c];
	}
	for (unsigned int r = 1; r < rounds; r++)
		for (unsigned int c = 0; c < 4; c++)
			ctx->key_dec[4 * r + c] = inv_mix_columns(ctx->key_enc[4 * (rounds - r) + c]);
	return 0;
}

extern "C" void aes_encrypt(const struct crypto_aes_ctx *ctx, u8 *out, const u8 *in)
{
	const u32 *rk = ctx->key_enc;
	const unsigned int rounds = aes_rounds(ctx->key_length);
	u32 st[4], nx[4];

	for (int c = 0; c < 4; c++)
		st[c] = load_le32(in + 4 * c) ^ rk[c];
	for (unsigned int r = 1; r <= rounds; r++) {
		rk += 4;
		for (int c = 0; c < 4; c++) {
			/* SubBytes and ShiftRows: row k comes from column c + k. */
			u32 w = (u32)aes_sbox.fwd[st[c] & 0xff] |
				(u32)aes_sbox.fwd[(st[(c + 1) & 3] >> 8) & 0xff] << 8 |
				(u32)aes_sbox.fwd[(st[(c + 2) & 3] >> 16) & 0xff] << 16 |
				(u32)aes_sbox.fwd[st[(c + 3) & 3] >> 24] << 24;
			nx[c] = (r == rounds ? w : mix_columns(w)) ^ rk[c];
		}
		for (int c = 0; c < 4; c++)
			st[c] = nx[c];
	}
	for (int c = 0; c < 4; c++)
		store_le32(out + 4 * c, st[c]);
}

extern "C" void aes_decrypt(const struct crypto_aes_ctx *ctx, u8 *out, const u8 *in)
{
	const u32 *rk = ctx->key_dec;
	const unsigned int rounds = aes_rounds(ctx->key_length);
	u32 st[4], nx[4];

	for (int c = 0; c < 4; c++)
		st[c] = load_le32(in + 4 * c) ^ rk[c];
	for (unsigned int r = 1; r <= rounds; r++) {
		rk += 4;
		for (int c = 0; c < 4; c++) {
			/* InvShiftRows: row k comes from column c - k. */
			u32 w = (u32)aes_sbox.inv[st[c] & 0xff] |
				(u32)aes_sbox.inv[(st[(c + 3) & 3] >> 8) & 0xff] << 8 |
				(u32)aes_sbox.inv[(st[(c + 2) & 3] >> 16) & 0xff] << 16 |
				(u32)aes_sbox.inv[st[(c + 1) & 3] >> 24] << 24;
			nx[c] = (r == rounds ? w : inv_mix_columns(w)) ^ rk[c];
		}
		for (int c = 0; c < 4; c++)
			st[c] = nx[c];
	}
	for (int c = 0; c < 4; c++)
		store_le32(out + 4 * c, st[c]);
}
