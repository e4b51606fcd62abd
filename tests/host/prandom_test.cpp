// stand-ins: host_percpu_alloc
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>
#include <vemar/prandom.h>
#include <vemar/siphash.h>
#include <vemar/cpumask.h>

namespace {

std::vector<u8> random_feed;
size_t random_pos;

} // namespace

/* The kernel random generator, as a scripted byte stream. */
extern "C" void get_random_bytes(void *buf, size_t len)
{
	u8 *p = (u8 *)buf;
	for (size_t i = 0; i < len; i++)
		p[i] = random_pos < random_feed.size() ? random_feed[random_pos++] : 0;
}

namespace {

/* The four-component generator as first published: each step
 * b = ((s << q) ^ s) >> (k - s), s = ((s & mask) << s) ^ b. */
u32 reference_taus(u32 s[4])
{
	u32 b;
	b = ((s[0] << 6) ^ s[0]) >> 13;
	s[0] = ((s[0] & 4294967294U) << 18) ^ b;
	b = ((s[1] << 2) ^ s[1]) >> 27;
	s[1] = ((s[1] & 4294967288U) << 2) ^ b;
	b = ((s[2] << 13) ^ s[2]) >> 21;
	s[2] = ((s[2] & 4294967280U) << 7) ^ b;
	b = ((s[3] << 3) ^ s[3]) >> 12;
	s[3] = ((s[3] & 4294967168U) << 13) ^ b;
	return s[0] ^ s[1] ^ s[2] ^ s[3];
}

TEST(prandom_u32_state, matches_the_generator)
{
	std::mt19937 rng(6);
	for (int k = 0; k < 100; k++) {
		u32 ref[4] = { (u32)rng() | 2, (u32)rng() | 8, (u32)rng() | 16, (u32)rng() | 128 };
		struct rnd_state st = { ref[0], ref[1], ref[2], ref[3] };
		for (int n = 0; n < 100; n++)
			ASSERT_EQ(prandom_u32_state(&st), reference_taus(ref));
		ASSERT_EQ(st.s1, ref[0]);
		ASSERT_EQ(st.s4, ref[3]);
	}
	/* A known sequence start: state 2, 8, 16, 128. */
	struct rnd_state st = { 2, 8, 16, 128 };
	EXPECT_EQ(prandom_u32_state(&st), (2u << 18 ^ (((2u << 6) ^ 2u) >> 13)) ^ (8u << 2) ^ (16u << 7) ^ (128u << 13));
}

class percpu_fixture : public ::testing::Test {
protected:
	void SetUp() override
	{
		cpumask_clear(&__cpu_possible_mask);
		for (unsigned int cpu = 0; cpu < 4; cpu++)
			cpumask_set_cpu(cpu, &__cpu_possible_mask);
		host_set_cpu(0);
	}
};

TEST_F(percpu_fixture, seed_full_state_raises_minimums)
{
	struct rnd_state *states = alloc_percpu(struct rnd_state);
	ASSERT_NE(states, nullptr);
	/* CPU 0 gets all-zero seeds, CPU 1 seeds just below the minimums
	 * (s1 = 1 becomes 3), CPU 2 large seeds, CPU 3 runs off the end (zeros). */
	const u32 seeds[] = { 0, 0, 0, 0, 1, 7, 15, 127, 0xffffffff, 0x80000000, 16, 128 };
	random_feed.assign((const u8 *)seeds, (const u8 *)seeds + sizeof(seeds));
	random_pos = 0;
	prandom_seed_full_state(states);
	EXPECT_EQ(random_pos, sizeof(seeds));

	const u32 raised[4][4] = { { 2, 8, 16, 128 }, { 3, 15, 31, 255 },
				   { 0xffffffff, 0x80000000, 16, 128 }, { 2, 8, 16, 128 } };
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		u32 ref[4] = { raised[cpu][0], raised[cpu][1], raised[cpu][2], raised[cpu][3] };
		for (int n = 0; n < 10; n++)
			reference_taus(ref);
		const struct rnd_state *st = per_cpu_ptr(states, cpu);
		EXPECT_EQ(st->s1, ref[0]) << cpu;
		EXPECT_EQ(st->s2, ref[1]) << cpu;
		EXPECT_EQ(st->s3, ref[2]) << cpu;
		EXPECT_EQ(st->s4, ref[3]) << cpu;
	}
	free_percpu(states);
}

/* The per-CPU generator: v3 ^= noise, two rounds, v0 ^= noise, result the
 * low half of v1 + v3. */
struct model_state {
	u64 v[4];
	u32 next(u64 n)
	{
		v[3] ^= n;
		SIPHASH_PERMUTATION(v[0], v[1], v[2], v[3]);
		SIPHASH_PERMUTATION(v[0], v[1], v[2], v[3]);
		v[0] ^= n;
		return (u32)(v[1] + v[3]);
	}
};

TEST_F(percpu_fixture, u32_and_bytes_follow_the_step_function)
{
	struct siprand_state *mine = this_cpu_ptr(&net_rand_state);
	*mine = { 1, 2, 3, 4 };
	__this_cpu_write(net_rand_noise, 0x1234);
	model_state m = { { 1, 2, 3, 4 } };
	for (int k = 0; k < 50; k++)
		ASSERT_EQ(prandom_u32(), m.next(0x1234));

	/* 7 bytes: one full step, then one more for the last three. */
	u8 out[8];
	memset(out, 0xee, sizeof(out));
	prandom_bytes(out, 7);
	u32 a = m.next(0x1234), b = m.next(0x1234);
	const u8 want[8] = { (u8)a, (u8)(a >> 8), (u8)(a >> 16), (u8)(a >> 24),
			     (u8)b, (u8)(b >> 8), (u8)(b >> 16), 0xee };
	EXPECT_EQ(memcmp(out, want, 8), 0);
	EXPECT_EQ(prandom_u32(), m.next(0x1234));

	/* Another CPU has its own state. */
	host_set_cpu(1);
	struct siprand_state other = *this_cpu_ptr(&net_rand_state);
	host_set_cpu(0);
	EXPECT_NE(memcmp(&other, mine, sizeof(other)), 0);
	__this_cpu_write(net_rand_noise, 0);
}

TEST_F(percpu_fixture, seed_never_leaves_a_zero_word)
{
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		*per_cpu_ptr(&net_rand_state, cpu) = {};
	prandom_seed(0x5eed);
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		const struct siprand_state *s = per_cpu_ptr(&net_rand_state, cpu);
		EXPECT_TRUE(s->v0 && s->v1 && s->v2 && s->v3) << cpu;
	}
}

} // namespace
