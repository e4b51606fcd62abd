// ChaCha block function and HChaCha: the RFC 8439 block and encryption
// vectors, the XChaCha HChaCha vector, counter handling and the warning for
// unexpected round counts.
#include <gtest/gtest.h>
#include "test_hex.h"
#include <vector>
#include <vemar/crypto/chacha.h>
#include "host_support.h"

namespace {

u32 le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* Constants, key 00 01 .. 1f, counter, 12-byte nonce. */
void setup(u32 *st, u32 counter, const char *nonce_hex)
{
	auto nonce = unhex(nonce_hex);
	st[0] = 0x61707865;
	st[1] = 0x3320646e;
	st[2] = 0x79622d32;
	st[3] = 0x6b206574;
	for (int i = 0; i < 8; i++) {
		u8 k[4] = { (u8)(4 * i), (u8)(4 * i + 1), (u8)(4 * i + 2), (u8)(4 * i + 3) };
		st[4 + i] = le32(k);
	}
	st[12] = counter;
	for (int i = 0; i < 3; i++)
		st[13 + i] = le32(&nonce[4 * i]);
}

TEST(Chacha, Rfc8439BlockVector)
{
	u32 st[16];
	u8 stream[CHACHA_BLOCK_SIZE];
	setup(st, 1, "000000090000004a00000000");
	chacha_block_generic(st, stream, 20);
	auto want = unhex("10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
			  "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
	EXPECT_EQ(std::vector<u8>(stream, stream + 64), want);
	EXPECT_EQ(st[12], 2u);
}

TEST(Chacha, Rfc8439EncryptionVector)
{
	const char pt[] = "Ladies and Gentlemen of the class of '99: If I could offer you only one "
			  "tip for the future, sunscreen would be it.";
	auto want = unhex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
			  "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
			  "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
			  "5af90bbf74a35be6b40b8eedf2785e42874d");
	const size_t n = sizeof(pt) - 1;
	ASSERT_EQ(n, want.size());
	u32 st[16];
	setup(st, 1, "000000000000004a00000000");
	std::vector<u8> ct(n);
	for (size_t off = 0; off < n; off += CHACHA_BLOCK_SIZE) {
		u8 ks[CHACHA_BLOCK_SIZE];
		chacha_block_generic(st, ks, 20);
		for (size_t i = off; i < n && i < off + CHACHA_BLOCK_SIZE; i++)
			ct[i] = (u8)pt[i] ^ ks[i - off];
	}
	EXPECT_EQ(ct, want);
	EXPECT_EQ(st[12], 3u);
}

// Two calls in a row give the blocks for counters n and n + 1, and the
// counter wraps in 32 bits.
TEST(Chacha, ConsecutiveBlocksFollowCounter)
{
	for (u32 n : { 0u, 7u, 0xffffffffu }) {
		for (int rounds : { 20, 12 }) {
			u32 st[16], a[16], b[16];
			u8 s0[64], s1[64], r0[64], r1[64];
			setup(st, n, "0102030405060708090a0b0c");
			chacha_block_generic(st, s0, rounds);
			chacha_block_generic(st, s1, rounds);
			EXPECT_EQ(st[12], n + 2);
			setup(a, n, "0102030405060708090a0b0c");
			setup(b, n + 1, "0102030405060708090a0b0c");
			chacha_block_generic(a, r0, rounds);
			chacha_block_generic(b, r1, rounds);
			EXPECT_EQ(memcmp(s0, r0, 64), 0);
			EXPECT_EQ(memcmp(s1, r1, 64), 0);
			EXPECT_NE(memcmp(s0, s1, 64), 0);
		}
	}
}

TEST(Chacha, HChachaVector)
{
	u32 st[16], out[8];
	setup(st, 0x09000000, "0000004a0000000031415927");
	u32 before[16];
	memcpy(before, st, sizeof(st));
	hchacha_block_generic(st, out, 20);
	const u32 want[8] = { 0x423b4182, 0xfe7bb227, 0x50420ed3, 0x737d878a,
			      0xd5e4f9a0, 0x53a8748a, 0x13c42ec1, 0xdcecd326 };
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(out[i], want[i]) << i;
	EXPECT_EQ(memcmp(before, st, sizeof(st)), 0) << "HChaCha must not touch the state";
}

TEST(Chacha, UnexpectedRoundCountWarnsOnceAndRuns)
{
	u32 st[16];
	u8 s8[64], s20[64];
	host_warn_count = 0;
	setup(st, 0, "000000000000000000000000");
	chacha_block_generic(st, s20, 20);
	EXPECT_EQ(host_warn_count, 0);
	setup(st, 0, "000000000000000000000000");
	chacha_block_generic(st, s8, 8);
	chacha_block_generic(st, s8, 8);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(st[12], 2u);
	EXPECT_NE(memcmp(s8, s20, 64), 0);
}

} // namespace
