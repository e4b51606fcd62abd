/* The ChaCha block function and HChaCha (for XChaCha's key derivation), for
 * the random-number generator and stream-cipher users that call them
 * directly.  The 16-word state is the caller's: words 0-3 the constants,
 * 4-11 the key, 12 the block counter, 13-15 the nonce. */
#pragma once

#include <vemar/types.h>

#define CHACHA_IV_SIZE 16
#define CHACHA_KEY_SIZE 32
#define CHACHA_BLOCK_SIZE 64
#define CHACHA_STATE_WORDS (CHACHA_BLOCK_SIZE / sizeof(u32))
#define HCHACHA_BLOCK_SIZE (CHACHA_BLOCK_SIZE / 2)

__BEGIN_DECLS
/* One 64-byte key-stream block from state; advances the counter (word 12). */
void chacha_block_generic(u32 *state, u8 *stream, int nrounds);
/* The eight HChaCha output words (0-3 and 12-15 of the permuted state). */
void hchacha_block_generic(const u32 *state, u32 *out, int nrounds);
__END_DECLS
