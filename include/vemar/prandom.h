/* Fast pseudo-random numbers for callers that need cheap, not predictable
 * enough numbers but no cryptographic strength: the per-CPU generator behind
 * prandom_u32/prandom_bytes, and the caller-owned Tausworthe generator for
 * reproducible sequences (tests, simulations). */
#pragma once

#include <vemar/types.h>
#include <vemar/percpu.h>

/* Four-component Tausworthe state; each word has a minimum (2, 8, 16, 128)
 * below which its component degenerates. */
struct rnd_state {
	u32 s1, s2, s3, s4;
};
static_assert(sizeof(struct rnd_state) == 16);

/* The per-CPU generator: four words stepped with the SipHash round. */
struct siprand_state {
	u64 v0, v1, v2, v3;
};
static_assert(sizeof(struct siprand_state) == 32);

DECLARE_PER_CPU(struct siprand_state, net_rand_state);
/* Stirred by interrupt and timer code so the sequence is not a pure
 * function of its seed. */
DECLARE_PER_CPU(u64, net_rand_noise);

__BEGIN_DECLS
u32 prandom_u32(void);
void prandom_bytes(void *buf, size_t nbytes);
void prandom_seed(u32 entropy);
u32 prandom_u32_state(struct rnd_state *state);
void prandom_seed_full_state(struct rnd_state *pcpu_state);
__END_DECLS
