/* AES (FIPS 197) single-block encryption and decryption with 128, 192 and
 * 256-bit keys, for callers that need a block cipher without the crypto API
 * (key wrapping, small MACs).  The context holds both expanded schedules. */
#pragma once

#include <vemar/types.h>

#define AES_MIN_KEY_SIZE 16
#define AES_MAX_KEY_SIZE 32
#define AES_KEYSIZE_128 16
#define AES_KEYSIZE_192 24
#define AES_KEYSIZE_256 32
#define AES_BLOCK_SIZE 16
#define AES_MAX_KEYLENGTH (15 * 16)
#define AES_MAX_KEYLENGTH_U32 (AES_MAX_KEYLENGTH / sizeof(u32))

struct crypto_aes_ctx {
	u32 key_enc[AES_MAX_KEYLENGTH_U32];
	u32 key_dec[AES_MAX_KEYLENGTH_U32];
	u32 key_length;
};
static_assert(sizeof(struct crypto_aes_ctx) == 484);

__BEGIN_DECLS
/* 0, or -EINVAL when key_len is not 16, 24 or 32. */
int aes_expandkey(struct crypto_aes_ctx *ctx, const u8 *in_key, unsigned int key_len);
void aes_encrypt(const struct crypto_aes_ctx *ctx, u8 *out, const u8 *in);
void aes_decrypt(const struct crypto_aes_ctx *ctx, u8 *out, const u8 *in);
__END_DECLS
