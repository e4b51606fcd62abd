/* SipHash-2-4 and hsiphash (SipHash-1-3 cut to 32 bits).  The fixed-width
 * forms are the byte-buffer function narrowed to their little-endian
 * argument bytes, so both give the same value for the same bytes. */
#include <vemar/siphash.h>

namespace {

template <unsigned int C, unsigned int D>
struct sip_state {
	u64 v0, v1, v2, v3;

	explicit sip_state(const siphash_key_t *key)
		: v0(SIPHASH_CONST_0 ^ key->key[0]), v1(SIPHASH_CONST_1 ^ key->key[1]),
		  v2(SIPHASH_CONST_2 ^ key->key[0]), v3(SIPHASH_CONST_3 ^ key->key[1])
	{
	}

	void absorb(u64 m)
	{
		v3 ^= m;
		for (unsigned int i = 0; i < C; i++)
			SIPHASH_PERMUTATION(v0, v1, v2, v3);
		v0 ^= m;
	}

	u64 finish(u64 last_word)
	{
		absorb(last_word);
		v2 ^= 0xff;
		for (unsigned int i = 0; i < D; i++)
			SIPHASH_PERMUTATION(v0, v1, v2, v3);
		return (v0 ^ v1) ^ (v2 ^ v3);
	}
};

inline u64 load_le64(const u8 *p)
{
	u64 v = 0;
	for (int i = 7; i >= 0; i--)
		v = (v << 8) | p[i];
	return v;
}

template <unsigned int C, unsigned int D>
u64 sip_bytes(const void *data, size_t len, const siphash_key_t *key)
{
	const u8 *p = (const u8 *)data;
	const u8 *end = p + (len - (len % sizeof(u64)));
	sip_state<C, D> s(key);
	u64 b = ((u64)len) << 56;

	for (; p != end; p += 8)
		s.absorb(load_le64(p));

	unsigned int left = len & 7;
	for (unsigned int i = 0; i < left; i++)
		b |= (u64)p[i] << (8 * i);
	return s.finish(b);
}

using siphash24 = sip_state<2, 4>;
using siphash13 = sip_state<1, 3>;

} // namespace

extern "C" {

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	return sip_bytes<2, 4>(data, len, key);
}

u64 siphash_1u64(u64 first, const siphash_key_t *key)
{
	siphash24 s(key);
	s.absorb(first);
	return s.finish(8ULL << 56);
}

u64 siphash_2u64(u64 first, u64 second, const siphash_key_t *key)
{
	siphash24 s(key);
	s.absorb(first);
	s.absorb(second);
	return s.finish(16ULL << 56);
}

u64 siphash_3u64(u64 first, u64 second, u64 third, const siphash_key_t *key)
{
	siphash24 s(key);
	s.absorb(first);
	s.absorb(second);
	s.absorb(third);
	return s.finish(24ULL << 56);
}

u64 siphash_4u64(u64 first, u64 second, u64 third, u64 forth, const siphash_key_t *key)
{
	siphash24 s(key);
	s.absorb(first);
	s.absorb(second);
	s.absorb(third);
	s.absorb(forth);
	return s.finish(32ULL << 56);
}

u64 siphash_1u32(u32 first, const siphash_key_t *key)
{
	siphash24 s(key);
	return s.finish(4ULL << 56 | first);
}

u64 siphash_3u32(u32 first, u32 second, u32 third, const siphash_key_t *key)
{
	siphash24 s(key);
	s.absorb((u64)second << 32 | first);
	return s.finish(12ULL << 56 | third);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return (u32)sip_bytes<1, 3>(data, len, key);
}

u32 hsiphash_1u32(u32 first, const hsiphash_key_t *key)
{
	siphash13 s(key);
	return (u32)s.finish(4ULL << 56 | first);
}

u32 hsiphash_2u32(u32 first, u32 second, const hsiphash_key_t *key)
{
	siphash13 s(key);
	s.absorb((u64)second << 32 | first);
	return (u32)s.finish(8ULL << 56);
}

u32 hsiphash_3u32(u32 first, u32 second, u32 third, const hsiphash_key_t *key)
{
	siphash13 s(key);
	s.absorb((u64)second << 32 | first);
	return (u32)s.finish(12ULL << 56 | third);
}

u32 hsiphash_4u32(u32 first, u32 second, u32 third, u32 forth, const hsiphash_key_t *key)
{
	siphash13 s(key);
	s.absorb((u64)second << 32 | first);
	s.absorb((u64)forth << 32 | third);
	return (u32)s.finish(16ULL << 56);
}

} // extern "C"
