/* The ones'-complement byte summation under the Internet checksum, eight
 * bytes at a time, and the IPv6 pseudo-header sum.
 *
 * The buffer is read as whole naturally aligned words: the first and last
 * words may hold bytes outside the buffer, which are masked off after the
 * load.  An aligned word never crosses a page, so this never faults where a
 * byte loop would not; it is also why the address sanitiser, which tracks
 * bytes rather than words, is switched off for do_csum. */
#include <asm/checksum.h>

#define csum_no_sanitize __attribute__((no_sanitize("address")))

namespace {

csum_no_sanitize __always_inline u64 load_word(uintptr_t addr)
{
	u64 v;
	__builtin_memcpy(&v, (const void *)addr, sizeof(v));
	return v;
}

/* 64-bit ones'-complement addition: the carry out wraps round. */
inline u64 add_eac(u64 a, u64 b)
{
	u64 s = a + b;
	return s + (s < a);
}

inline u64 ror64(u64 x, unsigned int n)
{
	return (x >> n) | (x << (64 - n));
}

inline u32 ror32(u32 x, unsigned int n)
{
	return (x >> n) | (x << (32 - n));
}

/* 64 -> 32 bits with end-around carry: the high half of sum + rot(sum). */
inline u32 fold64(u64 sum)
{
	return (u32)((sum + ror64(sum, 32)) >> 32);
}

} // namespace

extern "C" csum_no_sanitize unsigned int do_csum(const unsigned char *buff, int len)
{
	if (len <= 0)
		return 0;

	uintptr_t offset = (uintptr_t)buff & 7;
	uintptr_t ptr = (uintptr_t)buff - offset;
	/* Bytes from the start of the current word to the end of the buffer. */
	u64 remaining = (u64)len + offset;
	u64 sum = 0;

	u64 data = load_word(ptr) & (~0ULL << (8 * offset));

	while (remaining > 64) {
		u64 s1 = add_eac(data, load_word(ptr + 8));
		u64 s2 = add_eac(load_word(ptr + 16), load_word(ptr + 24));
		u64 s3 = add_eac(load_word(ptr + 32), load_word(ptr + 40));
		u64 s4 = add_eac(load_word(ptr + 48), load_word(ptr + 56));
		sum = add_eac(sum, add_eac(add_eac(s1, s2), add_eac(s3, s4)));
		ptr += 64;
		remaining -= 64;
		data = load_word(ptr);
	}
	while (remaining > 8) {
		sum = add_eac(sum, data);
		ptr += 8;
		remaining -= 8;
		data = load_word(ptr);
	}
	/* 1 to 8 bytes of the last word belong to the buffer. */
	if (remaining < 8)
		data &= ~0ULL >> (8 * (8 - remaining));
	sum = add_eac(sum, data);

	u32 s = fold64(sum);
	s += ror32(s, 16);
	u32 folded = s >> 16;
	/* From an odd address every byte sat in the other half of its 16-bit
	 * lane, so the folded sum comes out byte-swapped. */
	if (offset & 1)
		folded = ((folded >> 8) | (folded << 8)) & 0xffff;
	return folded;
}

extern "C" __sum16 csum_ipv6_magic(const struct in6_addr *saddr, const struct in6_addr *daddr,
				   u32 len, u8 proto, __wsum csum)
{
	u64 sum = (u64)csum + __builtin_bswap32(len) + ((u64)proto << 24);
	u64 a[2], b[2];

	__builtin_memcpy(a, saddr, 16);
	__builtin_memcpy(b, daddr, 16);
	sum = add_eac(sum, add_eac(a[0], a[1]));
	sum = add_eac(sum, add_eac(b[0], b[1]));

	u32 s = fold64(sum);
	s += ror32(s, 16);
	return (__sum16)(~s >> 16);
}
