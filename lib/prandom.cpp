/* Fast pseudo-random numbers: a per-CPU SipHash-round generator and the
 * caller-owned four-component Tausworthe generator. */
#include <vemar/prandom.h>
#include <vemar/siphash.h>
#include <vemar/cpumask.h>
#include <vemar/random.h>
#include <vemar/string.h>
#include <asm/irqflags.h>

namespace {

constexpr u64 PRND_K0 = SIPHASH_CONST_0 ^ SIPHASH_CONST_2;
constexpr u64 PRND_K1 = SIPHASH_CONST_1 ^ SIPHASH_CONST_3;

inline void prandom_step(struct siprand_state *s, u64 n)
{
	s->v3 ^= n;
	SIPHASH_PERMUTATION(s->v0, s->v1, s->v2, s->v3);
	SIPHASH_PERMUTATION(s->v0, s->v1, s->v2, s->v3);
	s->v0 ^= n;
}

/* One Tausworthe component: T(s, a, b, c, d). */
constexpr u32 taus(u32 s, unsigned int a, unsigned int b, u32 c, unsigned int d)
{
	return ((s & c) << d) ^ (((s << a) ^ s) >> b);
}

constexpr u32 raise_min(u32 x, u32 m)
{
	return x < m ? x + m : x;
}

} // namespace

/* Until the first seeding every CPU starts from the same constants, which is
 * a valid (non-zero) state; seeding makes the CPUs' sequences differ. */
DEFINE_PER_CPU(struct siprand_state, net_rand_state) = { 0, 0, PRND_K0, PRND_K1 };
DEFINE_PER_CPU(u64, net_rand_noise);

extern "C" {

u32 prandom_u32(void)
{
	/* Interrupts off: the state is this CPU's and a stir from an interrupt
	 * must not land half-way through a step. */
	unsigned long flags = local_irq_save();
	struct siprand_state *s = this_cpu_ptr(&net_rand_state);
	struct siprand_state v = *s;
	prandom_step(&v, __this_cpu_read(net_rand_noise));
	*s = v;
	local_irq_restore(flags);
	return (u32)(v.v1 + v.v3);
}

void prandom_bytes(void *buf, size_t bytes)
{
	u8 *ptr = (u8 *)buf;

	while (bytes >= sizeof(u32)) {
		u32 r = prandom_u32();
		u8 le[4] = { (u8)r, (u8)(r >> 8), (u8)(r >> 16), (u8)(r >> 24) };
		memcpy(ptr, le, sizeof(le));
		ptr += sizeof(u32);
		bytes -= sizeof(u32);
	}
	if (bytes > 0) {
		u32 rem = prandom_u32();
		do {
			*ptr++ = (u8)rem;
			rem >>= 8;
		} while (--bytes > 0);
	}
}

void prandom_seed(u32 entropy)
{
	int i;

	for_each_possible_cpu(i) {
		struct siprand_state *state = per_cpu_ptr(&net_rand_state, i);
		u64 v0 = state->v0, v1 = state->v1, v2 = state->v2, v3 = state->v3;

		do {
			v3 ^= entropy;
			SIPHASH_PERMUTATION(v0, v1, v2, v3);
			SIPHASH_PERMUTATION(v0, v1, v2, v3);
			v0 ^= entropy;
		} while (!v0 || !v1 || !v2 || !v3);

		WRITE_ONCE(state->v0, v0);
		WRITE_ONCE(state->v1, v1);
		WRITE_ONCE(state->v2, v2);
		WRITE_ONCE(state->v3, v3);
	}
}

u32 prandom_u32_state(struct rnd_state *state)
{
	state->s1 = taus(state->s1, 6, 13, 0xfffffffeU, 18);
	state->s2 = taus(state->s2, 2, 27, 0xfffffff8U, 2);
	state->s3 = taus(state->s3, 13, 21, 0xfffffff0U, 7);
	state->s4 = taus(state->s4, 3, 12, 0xffffff80U, 13);
	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

void prandom_seed_full_state(struct rnd_state *pcpu_state)
{
	int i;

	for_each_possible_cpu(i) {
		struct rnd_state *state = per_cpu_ptr(pcpu_state, i);
		u32 seeds[4];

		get_random_bytes(seeds, sizeof(seeds));
		state->s1 = raise_min(seeds[0], 2U);
		state->s2 = raise_min(seeds[1], 8U);
		state->s3 = raise_min(seeds[2], 16U);
		state->s4 = raise_min(seeds[3], 128U);

		/* The first outputs still show the seed's structure. */
		for (int k = 0; k < 10; k++)
			prandom_u32_state(state);
	}
}

} // extern "C"
