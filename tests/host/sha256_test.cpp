// SHA-256 and SHA-224: FIPS 180 vectors, updates split at every point of a
// few block boundaries, and the wiping of the context by the final call.
#include <gtest/gtest.h>
#include "test_hex.h"
#include <string>
#include <vector>
#include <vemar/crypto/sha2.h>

namespace {

std::string sha256_hex(const std::string &msg)
{
	u8 out[SHA256_DIGEST_SIZE];
	sha256((const u8 *)msg.data(), (unsigned int)msg.size(), out);
	return hex(out, sizeof(out));
}

TEST(Sha256, FipsVectors)
{
	struct {
		std::string msg;
		const char *digest;
	} cases[] = {
		{ "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
		{ "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
		{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
		{ std::string(1000000, 'a'),
		  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
	};
	for (auto &c : cases)
		EXPECT_EQ(sha256_hex(c.msg), c.digest) << "length " << c.msg.size();
}

TEST(Sha224, FipsVectors)
{
	struct {
		const char *msg;
		const char *digest;
	} cases[] = {
		{ "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f" },
		{ "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7" },
	};
	for (auto &c : cases) {
		struct sha256_state st;
		u8 out[SHA224_DIGEST_SIZE + 4];
		memset(out, 0xee, sizeof(out));
		sha224_init(&st);
		sha224_update(&st, (const u8 *)c.msg, (unsigned int)strlen(c.msg));
		sha224_final(&st, out);
		EXPECT_EQ(hex(out, SHA224_DIGEST_SIZE), c.digest);
		EXPECT_EQ(out[SHA224_DIGEST_SIZE], 0xee) << "wrote past the 28-byte digest";
	}
}

// Splitting the input anywhere, including around the 55/56/64-byte padding
// boundaries, gives the one-shot digest.
TEST(Sha256, SplitUpdatesMatchOneShot)
{
	std::vector<u8> msg(200);
	for (size_t i = 0; i < msg.size(); i++)
		msg[i] = (u8)(i * 131 + 7);
	for (size_t len : { 55ul, 56ul, 63ul, 64ul, 65ul, 119ul, 120ul, 128ul, 200ul }) {
		u8 want[SHA256_DIGEST_SIZE];
		sha256(msg.data(), (unsigned int)len, want);
		for (size_t a = 0; a <= len; a++) {
			size_t b = a + (len - a) / 2;
			struct sha256_state st;
			u8 got[SHA256_DIGEST_SIZE];
			sha256_init(&st);
			sha256_update(&st, msg.data(), (unsigned int)a);
			sha256_update(&st, msg.data() + a, (unsigned int)(b - a));
			sha256_update(&st, msg.data() + b, (unsigned int)(len - b));
			sha256_final(&st, got);
			ASSERT_EQ(hex(got, 32), hex(want, 32)) << "len " << len << " split " << a;
		}
	}
}

TEST(Sha256, FinalWipesContext)
{
	struct sha256_state st;
	u8 out[SHA256_DIGEST_SIZE];
	sha256_init(&st);
	sha256_update(&st, (const u8 *)"secret", 6);
	sha256_final(&st, out);
	const u8 *raw = (const u8 *)&st;
	for (size_t i = 0; i < sizeof(st); i++)
		ASSERT_EQ(raw[i], 0) << "byte " << i;
}

} // namespace
