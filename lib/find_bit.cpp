/* Bit search on bitmaps of 64-bit words.  A word qualifies when it is not
 * zero after the AND with the second map and the XOR with the invert mask;
 * the first word is masked to the bits at and above the start, and results
 * past the size are clamped to it. */
#include <vemar/find.h>
#include <vemar/bitmap.h>
#include <vemar/kernel.h>
#include <vemar/bug.h>

namespace {

inline unsigned long word_at(const unsigned long *a1, const unsigned long *a2, unsigned long idx,
			     unsigned long invert)
{
	unsigned long w = a1[idx];
	if (a2)
		w &= a2[idx];
	return w ^ invert;
}

} // namespace

extern "C" {

unsigned long _find_next_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
			     unsigned long start, unsigned long invert, unsigned long le)
{
	if (unlikely(start >= nbits))
		return nbits;

	unsigned long mask = BITMAP_FIRST_WORD_MASK(start);
	if (le)
		mask = swab_long(mask);
	unsigned long tmp = word_at(addr1, addr2, start / BITS_PER_LONG, invert) & mask;
	start = round_down(start, (unsigned long)BITS_PER_LONG);

	while (!tmp) {
		start += BITS_PER_LONG;
		if (start >= nbits)
			return nbits;
		tmp = word_at(addr1, addr2, start / BITS_PER_LONG, invert);
	}
	if (le)
		tmp = swab_long(tmp);
	return min(start + __ffs(tmp), nbits);
}

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++)
		if (addr[idx])
			return min(idx * BITS_PER_LONG + __ffs(addr[idx]), size);
	return size;
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++)
		if (addr[idx] != ~0UL)
			return min(idx * BITS_PER_LONG + ffz(addr[idx]), size);
	return size;
}

unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (!size)
		return size;
	unsigned long val = BITMAP_LAST_WORD_MASK(size);
	unsigned long idx = (size - 1) / BITS_PER_LONG;
	do {
		val &= addr[idx];
		if (val)
			return idx * BITS_PER_LONG + __fls(val);
		val = ~0UL;
	} while (idx--);
	return size;
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;
	offset = round_down(offset, 8UL);
	/* A clump never straddles a word: 8 divides 64. */
	*clump = (addr[offset / BITS_PER_LONG] >> (offset % BITS_PER_LONG)) & 0xffUL;
	return offset;
}

/* Parallel-sum population counts, for callers that must not depend on the
 * processor's count instruction. */
unsigned int __sw_hweight32(unsigned int w)
{
	w -= (w >> 1) & 0x55555555u;
	w = (w & 0x33333333u) + ((w >> 2) & 0x33333333u);
	w = (w + (w >> 4)) & 0x0f0f0f0fu;
	return (w * 0x01010101u) >> 24;
}

unsigned int __sw_hweight16(unsigned int w)
{
	unsigned int res = w - ((w >> 1) & 0x5555u);
	res = (res & 0x3333u) + ((res >> 2) & 0x3333u);
	res = (res + (res >> 4)) & 0x0f0fu;
	return (res + (res >> 8)) & 0x00ffu;
}

unsigned int __sw_hweight8(unsigned int w)
{
	unsigned int res = w - ((w >> 1) & 0x55u);
	res = (res & 0x33u) + ((res >> 2) & 0x33u);
	return (res + (res >> 4)) & 0x0fu;
}

unsigned long __sw_hweight64(u64 w)
{
	w -= (w >> 1) & 0x5555555555555555ULL;
	w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
	w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
	return (unsigned long)((w * 0x0101010101010101ULL) >> 56);
}

size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	const unsigned char *bitmap = (const unsigned char *)ptr;

	for (; bytes > 0 && ((unsigned long)bitmap) % sizeof(long); bytes--, bitmap++)
		ret += hweight8(*bitmap);

	size_t longs = bytes / sizeof(long);
	if (longs) {
		BUG_ON(longs >= INT_MAX / BITS_PER_LONG);
		ret += __bitmap_weight((const unsigned long *)bitmap, (unsigned int)(longs * BITS_PER_LONG));
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}
	for (; bytes > 0; bytes--, bitmap++)
		ret += hweight8(*bitmap);
	return ret;
}

} // extern "C"
