/* ChaCha permutation, block function and HChaCha on general registers. */
#include <vemar/crypto/chacha.h>
#include <vemar/bug.h>
#include <vemar/string.h>

namespace {

inline u32 rol32(u32 x, unsigned int n)
{
	return (x << n) | (x >> (32 - n));
}

inline void quarter_round(u32 *x, int a, int b, int c, int d)
{
	x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 16);
	x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 12);
	x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 8);
	x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 7);
}

void chacha_permute(u32 *x, int nrounds)
{
	/* Only ChaCha20 and ChaCha12 are in use; anything else is a caller
	 * mistake worth hearing about, but the permutation still runs. */
	WARN_ON_ONCE(nrounds != 20 && nrounds != 12);

	for (int i = 0; i < nrounds; i += 2) {
		quarter_round(x, 0, 4, 8, 12);
		quarter_round(x, 1, 5, 9, 13);
		quarter_round(x, 2, 6, 10, 14);
		quarter_round(x, 3, 7, 11, 15);
		quarter_round(x, 0, 5, 10, 15);
		quarter_round(x, 1, 6, 11, 12);
		quarter_round(x, 2, 7, 8, 13);
		quarter_round(x, 3, 4, 9, 14);
	}
}

/* Both callers wipe a 64-byte array: the builtin with a constant size is
 * a few stores, not a call. */
__always_inline void wipe(void *p, size_t n)
{
	__builtin_memset(p, 0, n);
	__asm__ volatile("" : : "r"(p) : "memory");
}

} // namespace

extern "C" void chacha_block_generic(u32 *state, u8 *stream, int nrounds)
{
	u32 x[16];

	__builtin_memcpy(x, state, sizeof(x));
	chacha_permute(x, nrounds);
#pragma clang loop unroll(full)
	for (int i = 0; i < 16; i++) {
		u32 v = x[i] + state[i];
		stream[4 * i + 0] = (u8)v;
		stream[4 * i + 1] = (u8)(v >> 8);
		stream[4 * i + 2] = (u8)(v >> 16);
		stream[4 * i + 3] = (u8)(v >> 24);
	}
	state[12]++;
	wipe(x, sizeof(x));
}

extern "C" void hchacha_block_generic(const u32 *state, u32 *out, int nrounds)
{
	u32 x[16];

	__builtin_memcpy(x, state, sizeof(x));
	chacha_permute(x, nrounds);
	memcpy(&out[0], &x[0], 16);
	memcpy(&out[4], &x[12], 16);
	wipe(x, sizeof(x));
}
