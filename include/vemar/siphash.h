/* Keyed pseudo-random functions for hash tables and identifiers that must
 * not be predictable from outside: SipHash-2-4 (64-bit result) and the
 * cheaper hsiphash (SipHash-1-3 here, result cut to 32 bits).  Keys are the
 * caller's, normally random at boot. */
#pragma once

#include <vemar/types.h>

struct siphash_key {
	u64 key[2];
};
typedef struct siphash_key siphash_key_t;
static_assert(sizeof(siphash_key_t) == 16);

/* On this 64-bit system hsiphash uses the same 16-byte key. */
typedef struct siphash_key hsiphash_key_t;

#define SIPHASH_CONST_0 0x736f6d6570736575ULL
#define SIPHASH_CONST_1 0x646f72616e646f6dULL
#define SIPHASH_CONST_2 0x6c7967656e657261ULL
#define SIPHASH_CONST_3 0x7465646279746573ULL

static inline u64 siphash_rol64(u64 word, unsigned int shift)
{
	return (word << shift) | (word >> (64 - shift));
}

/* One SipRound over the four state words. */
#define SIPHASH_PERMUTATION(a, b, c, d)                               \
	do {                                                          \
		(a) += (b); (b) = siphash_rol64((b), 13); (b) ^= (a); \
		(a) = siphash_rol64((a), 32);                         \
		(c) += (d); (d) = siphash_rol64((d), 16); (d) ^= (c); \
		(a) += (d); (d) = siphash_rol64((d), 21); (d) ^= (a); \
		(c) += (b); (b) = siphash_rol64((b), 17); (b) ^= (c); \
		(c) = siphash_rol64((c), 32);                         \
	} while (0)

__BEGIN_DECLS
u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key);
u64 siphash_1u64(u64 a, const siphash_key_t *key);
u64 siphash_2u64(u64 a, u64 b, const siphash_key_t *key);
u64 siphash_3u64(u64 a, u64 b, u64 c, const siphash_key_t *key);
u64 siphash_4u64(u64 a, u64 b, u64 c, u64 d, const siphash_key_t *key);
u64 siphash_1u32(u32 a, const siphash_key_t *key);
u64 siphash_3u32(u32 a, u32 b, u32 c, const siphash_key_t *key);

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key);
u32 hsiphash_1u32(u32 a, const hsiphash_key_t *key);
u32 hsiphash_2u32(u32 a, u32 b, const hsiphash_key_t *key);
u32 hsiphash_3u32(u32 a, u32 b, u32 c, const hsiphash_key_t *key);
u32 hsiphash_4u32(u32 a, u32 b, u32 c, u32 d, const hsiphash_key_t *key);
__END_DECLS

static inline u64 siphash(const void *data, size_t len, const siphash_key_t *key)
{
	return __siphash_unaligned(data, len, key);
}

static inline u32 hsiphash(const void *data, size_t len, const hsiphash_key_t *key)
{
	return __hsiphash_unaligned(data, len, key);
}
