// BLAKE2s: the RFC 7693 vector, keyed vectors of the reference test set,
// the buffering rule (a full last block waits for the final flag) and
// arbitrary update splits.
#include <gtest/gtest.h>
#include "test_hex.h"
#include <string>
#include <vector>
#include <vemar/crypto/blake2s.h>

namespace {

std::string digest(const u8 *in, size_t inlen, const u8 *key, size_t keylen, size_t outlen = 32)
{
	struct blake2s_state st;
	u8 out[BLAKE2S_HASH_SIZE];
	blake2s_init_key(&st, outlen, key, keylen);
	blake2s_update(&st, in, inlen);
	blake2s_final(&st, out);
	return hex(out, outlen);
}

TEST(Blake2s, Rfc7693Vector)
{
	EXPECT_EQ(digest((const u8 *)"abc", 3, nullptr, 0),
		  "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

// Key 00 01 .. 1f, message 00 01 .. (n - 1).
TEST(Blake2s, KeyedVectors)
{
	u8 key[32], msg[256];
	for (int i = 0; i < 32; i++)
		key[i] = (u8)i;
	for (int i = 0; i < 256; i++)
		msg[i] = (u8)i;
	struct {
		size_t len;
		const char *want;
	} cases[] = {
		{ 0, "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49" },
		{ 1, "40d15fee7c328830166ac3f918650f807e7e01e177258cdc0a39b11f598066f1" },
		{ 64, "8975b0577fd35566d750b362b0897a26c399136df07bababbde6203ff2954ed4" },
		{ 255, "3fb735061abc519dfe979e54c1ee5bfad0a9d858b3315bad34bde999efd724dd" },
	};
	for (auto &c : cases)
		EXPECT_EQ(digest(msg, c.len, key, 32), c.want) << "length " << c.len;
}

// Exactly one block: it stays buffered, and blake2s_final compresses it once
// with the final flag and a 64-byte count.  Compressing it earlier without
// the flag would give a different digest.
TEST(Blake2s, FullBlockKeptForFinal)
{
	u8 msg[64];
	for (int i = 0; i < 64; i++)
		msg[i] = (u8)(i ^ 0x5a);
	struct blake2s_state st;
	blake2s_init(&st, 32);
	blake2s_update(&st, msg, 64);
	EXPECT_EQ(st.buflen, 64u);
	EXPECT_EQ(st.t[0], 0u);

	struct blake2s_state manual;
	blake2s_init(&manual, 32);
	memcpy(manual.buf, msg, 64);
	manual.f[0] = ~0U;
	blake2s_compress_generic(&manual, manual.buf, 1, 64);
	EXPECT_EQ(manual.t[0], 64u);

	u8 out[32];
	blake2s_final(&st, out);
	u8 want[32];
	memcpy(want, manual.h, 32); /* little-endian words are the digest bytes */
	EXPECT_EQ(hex(out, 32), hex(want, 32));
	const u8 *raw = (const u8 *)&st;
	for (size_t i = 0; i < sizeof(st); i++)
		ASSERT_EQ(raw[i], 0) << "final must wipe the context, byte " << i;
}

TEST(Blake2s, SplitUpdatesAndShortDigests)
{
	std::vector<u8> msg(300);
	for (size_t i = 0; i < msg.size(); i++)
		msg[i] = (u8)(i * 29 + 3);
	u8 key[20];
	for (int i = 0; i < 20; i++)
		key[i] = (u8)(0xa0 + i);
	for (size_t len : { 63ul, 64ul, 65ul, 128ul, 129ul, 300ul }) {
		std::string want = digest(msg.data(), len, key, sizeof(key));
		for (size_t a = 0; a <= len; a += 7) {
			for (size_t b = a; b <= len; b += 31) {
				struct blake2s_state st;
				u8 out[32];
				blake2s_init_key(&st, 32, key, sizeof(key));
				blake2s_update(&st, msg.data(), a);
				blake2s_update(&st, msg.data() + a, b - a);
				blake2s_update(&st, msg.data() + b, len - b);
				blake2s_final(&st, out);
				ASSERT_EQ(hex(out, 32), want) << len << " " << a << " " << b;
			}
		}
	}
	/* The output length is part of the parameter block, not a truncation. */
	EXPECT_NE(digest(msg.data(), 10, nullptr, 0, 16), digest(msg.data(), 10, nullptr, 0, 32).substr(0, 32));
}

} // namespace
