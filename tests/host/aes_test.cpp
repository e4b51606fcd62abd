// AES: the FIPS-197 appendix C vectors for all key sizes in both
// directions, the appendix A key schedule, key-length checks and
// decrypt(encrypt(x)) over random keys and blocks.
#include <gtest/gtest.h>
#include "test_hex.h"
#include <random>
#include <vector>
#include <vemar/crypto/aes.h>
#include <vemar/errno.h>

namespace {

TEST(Aes, Fips197AppendixC)
{
	struct {
		const char *key;
		const char *ct;
	} cases[] = {
		{ "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a" },
		{ "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191" },
		{ "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		  "8ea2b7ca516745bfeafc49904b496089" },
	};
	auto pt = unhex("00112233445566778899aabbccddeeff");
	for (auto &c : cases) {
		auto key = unhex(c.key);
		auto want = unhex(c.ct);
		struct crypto_aes_ctx ctx;
		ASSERT_EQ(aes_expandkey(&ctx, key.data(), (unsigned int)key.size()), 0);
		EXPECT_EQ(ctx.key_length, key.size());
		u8 out[16], back[16];
		aes_encrypt(&ctx, out, pt.data());
		EXPECT_EQ(std::vector<u8>(out, out + 16), want) << key.size() * 8 << "-bit key";
		aes_decrypt(&ctx, back, out);
		EXPECT_EQ(std::vector<u8>(back, back + 16), pt) << key.size() * 8 << "-bit key";
		/* In place works too. */
		aes_encrypt(&ctx, back, back);
		EXPECT_EQ(memcmp(back, out, 16), 0);
	}
}

TEST(Aes, Fips197KeyExpansion)
{
	auto key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
	struct crypto_aes_ctx ctx;
	ASSERT_EQ(aes_expandkey(&ctx, key.data(), 16), 0);
	/* w[4] = a0fafe17 and w[43] = b6630ca6, as little-endian column words. */
	EXPECT_EQ(ctx.key_enc[4], 0x17fefaa0u);
	EXPECT_EQ(ctx.key_enc[43], 0xa60c63b6u);
	/* The first decryption round key is the last encryption one. */
	EXPECT_EQ(ctx.key_dec[3], ctx.key_enc[43]);
	EXPECT_EQ(ctx.key_dec[40], ctx.key_enc[0]);
}

TEST(Aes, RejectsOtherKeyLengths)
{
	u8 key[40] = {};
	for (unsigned int len : { 0u, 1u, 15u, 17u, 20u, 23u, 25u, 31u, 33u, 40u }) {
		struct crypto_aes_ctx ctx;
		EXPECT_EQ(aes_expandkey(&ctx, key, len), -EINVAL) << len;
	}
}

TEST(Aes, RandomRoundTrips)
{
	std::mt19937 rng(197);
	for (int iter = 0; iter < 300; iter++) {
		unsigned int len = 16 + 8 * (iter % 3);
		u8 key[32], pt[16], ct[16], back[16];
		for (auto &b : key)
			b = (u8)rng();
		for (auto &b : pt)
			b = (u8)rng();
		struct crypto_aes_ctx ctx;
		ASSERT_EQ(aes_expandkey(&ctx, key, len), 0);
		aes_encrypt(&ctx, ct, pt);
		aes_decrypt(&ctx, back, ct);
		ASSERT_EQ(memcmp(back, pt, 16), 0);
		ASSERT_NE(memcmp(ct, pt, 16), 0);
	}
}

} // namespace
