// The random-number driver on the host: before readiness, getrandom's
// flag rules and non-blocking refusal; a boot-loader seed crediting the
// pool to readiness with the notice and the readiness chain; then the
// output of the first request recomputed from the pool rules (BLAKE2s
// extraction with the hardware seed words, fast key erasure of the base
// and per-CPU keys), the batched values, and the ioctl requests.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vemar/random.h>
#include <vemar/notifier.h>
#include <vemar/errno.h>
#include <vemar/crypto/blake2s.h>
#include <vemar/crypto/chacha.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <cstring>
/* The driver itself, in place of the library's seeded stand-in. */
#include "../../drivers/char/random.cpp"

extern bool host_archrandom_has_seed;
extern unsigned long long host_archrandom_seed;

namespace {

int ready_calls;
int on_ready(struct notifier_block *, unsigned long, void *)
{
	ready_calls++;
	return 0;
}
struct notifier_block ready_nb = { on_ready, nullptr, 0 };

u64 next_seed(unsigned long long *s)
{
	*s = *s * 6364136223846793005ULL + 1442695040888963407ULL;
	return *s;
}

void blake2s_keyed(u8 *out, size_t outlen, const u8 *key, const void *in, size_t inlen)
{
	struct blake2s_state st;
	blake2s_init_key(&st, outlen, key, 32);
	blake2s_update(&st, (const u8 *)in, inlen);
	blake2s_final(&st, out);
}

/* One ChaCha20 block of key with counter and nonce zero. */
void chacha_key_block(const u8 *key, u8 *out)
{
	u32 st[16] = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 };
	memcpy(&st[4], key, 32);
	chacha_block_generic(st, out, 20);
}

} // namespace

TEST(Random, FromEmptyPoolToReadyAndTheFirstBytes)
{
	/* Not ready: bad flags are rejected and a non-blocking request is
	 * refused, neither touching the pool. */
	EXPECT_FALSE(rng_is_initialized());
	char buf[64];
	for (unsigned fl : { 8u, 6u, 0x7u, 0x100u })
		EXPECT_EQ(do_getrandom(buf, sizeof(buf), fl), -EINVAL) << fl;
	EXPECT_EQ(do_getrandom(buf, sizeof(buf), 1), -EAGAIN);
	EXPECT_EQ(register_random_ready_notifier(&ready_nb), 0);

	/* 31 bytes from the boot loader: 248 bits, not yet ready. */
	host_archrandom_has_seed = true;
	unsigned long long s = host_archrandom_seed;
	u8 seed[32];
	for (int i = 0; i < 32; i++)
		seed[i] = (u8)(i * 7 + 1);
	add_bootloader_randomness(seed, 31);
	EXPECT_FALSE(rng_is_initialized());
	EXPECT_EQ(ready_calls, 0);

	/* The last byte reaches 256 bits: reseed, notifiers, notice. */
	add_bootloader_randomness(seed + 31, 1);
	ASSERT_TRUE(rng_is_initialized());
	EXPECT_EQ(ready_calls, 1);
	EXPECT_EQ(register_random_ready_notifier(&ready_nb), -EALREADY);

	/* The two extractions, recomputed.  At 248 bits (past 128) the early
	 * key was extracted from the pool holding 31 bytes; the pool was
	 * re-keyed; at 256 the reseed extracted again after the last byte.
	 * Each extraction: seed = BLAKE2s of the pool, block = four hardware
	 * words and a counter, the new pool key the keyed hash of the block
	 * with counter 0, the output with counter 1. */
	struct blake2s_state pool;
	blake2s_init(&pool, 32);
	blake2s_update(&pool, seed, 31);
	u8 base_key[32];
	auto extract = [&](u8 *out) {
		u8 pool_seed[32], next_key[32];
		blake2s_final(&pool, pool_seed);
		struct {
			u64 rdseed[4];
			u64 counter;
		} block;
		for (auto &w : block.rdseed)
			w = next_seed(&s);
		block.counter = 0;
		blake2s_keyed(next_key, 32, pool_seed, &block, sizeof(block));
		blake2s_init_key(&pool, 32, next_key, 32);
		block.counter = 1;
		blake2s_keyed(out, 32, pool_seed, &block, sizeof(block));
	};
	extract(base_key);
	blake2s_update(&pool, seed + 31, 1);
	extract(base_key);

	/* First request on this CPU: the per-CPU key is the second half of
	 * a block of the base key; the caller's 32 bytes the second half of
	 * a block of the per-CPU key, whose first half becomes the next key. */
	u8 blk[64], cpu_key[32], expect[100];
	chacha_key_block(base_key, blk);
	memcpy(cpu_key, blk + 32, 32);
	chacha_key_block(cpu_key, blk);
	memcpy(expect, blk + 32, 32);
	u8 got[100];
	get_random_bytes(got, 32);
	EXPECT_EQ(memcmp(got, expect, 32), 0);
	memcpy(cpu_key, blk, 32);

	/* A 100-byte request: 32 bytes as above, then the same state's
	 * blocks 1 and 2 (the erased key stays in the state). */
	u8 old_key[32];
	memcpy(old_key, cpu_key, 32);
	chacha_key_block(cpu_key, blk);
	memcpy(expect, blk + 32, 32);
	u32 st[16] = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 };
	memcpy(&st[4], old_key, 32);
	st[12] = 1;
	u8 more[128];
	chacha_block_generic(st, more, 20);
	chacha_block_generic(st, more + 64, 20);
	memcpy(expect + 32, more, 68);
	get_random_bytes(got, 100);
	EXPECT_EQ(memcmp(got, expect, 100), 0);
}

/* Each case runs in a process of its own: later cases seed the pool to
 * readiness themselves. */
void make_ready()
{
	static const u8 seed[32] = { 1, 2, 3 };
	if (!rng_is_initialized())
		add_bootloader_randomness(seed, sizeof(seed));
}

TEST(Random, RequestsNeverRepeatAndFillExactly)
{
	make_ready();
	ASSERT_TRUE(rng_is_initialized());
	std::vector<std::string> seen;
	for (int i = 0; i < 64; i++) {
		u8 out[32];
		get_random_bytes(out, sizeof(out));
		seen.emplace_back((const char *)out, sizeof(out));
	}
	for (size_t i = 0; i < seen.size(); i++)
		for (size_t j = i + 1; j < seen.size(); j++)
			ASSERT_NE(seen[i], seen[j]);
	for (size_t len : { 1u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 200u }) {
		std::vector<u8> v(len + 8, 0xa5);
		get_random_bytes(v.data(), len);
		for (size_t k = len; k < len + 8; k++)
			ASSERT_EQ(v[k], 0xa5) << len;
	}
	u64 x = get_random_u64(), y = get_random_u64();
	EXPECT_NE(x, y);
	u32 a = get_random_u32(), b = get_random_u32();
	EXPECT_NE(a, b);
	char buf[64];
	EXPECT_EQ(do_getrandom(buf, 0, 0), 0);
	EXPECT_EQ(do_getrandom(buf, 10, 4), 10);
	EXPECT_EQ(do_getrandom(buf, 40, 1), 40);
}

TEST(Random, WritesMixAndRequestsAnswer)
{
	make_ready();
	char buf[100];
	memset(buf, 1, sizeof(buf));
	struct iovec iov = { buf, sizeof(buf) };
	struct iov_iter it;
	iov_iter_init(&it, WRITE, &iov, 1, sizeof(buf));
	struct kiocb kiocb = {};
	EXPECT_EQ(random_fops.write_iter(&kiocb, &it), 100);

	int count = -1;
	EXPECT_EQ(random_fops.unlocked_ioctl(nullptr, 0x80045200, (unsigned long)&count), 0);
	EXPECT_EQ(count, 256);
	EXPECT_EQ(random_fops.unlocked_ioctl(nullptr, 0x4242, 0), -EINVAL);
	EXPECT_NE(random_fops.poll, nullptr);
	EXPECT_EQ(urandom_fops.poll, nullptr);
}
