/* Bit search over bitmaps: first, next and last set or clear bit, and the
 * byte-sized clump walk.  Every bitmap, CPU-mask and node-mask iteration
 * goes through these.  Results are bit numbers; "none" is the size. */
#pragma once

#include <vemar/bitops.h>

__BEGIN_DECLS
unsigned long _find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_last_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_next_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
			     unsigned long start, unsigned long invert, unsigned long le);
unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset);
__END_DECLS

static inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return _find_next_bit(addr, nullptr, size, offset, 0UL, 0);
}
static inline unsigned long find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					      unsigned long size, unsigned long offset)
{
	return _find_next_bit(addr1, addr2, size, offset, 0UL, 0);
}
static inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return _find_next_bit(addr, nullptr, size, offset, ~0UL, 0);
}
static inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_bit(addr, size);
}
static inline unsigned long find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
					       unsigned long size)
{
	return _find_next_bit(addr1, addr2, size, 0, 0UL, 0);
}
static inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return _find_first_zero_bit(addr, size);
}
static inline unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	return _find_last_bit(addr, size);
}

#define for_each_set_bit(bit, addr, size) \
	for ((bit) = find_first_bit((addr), (size)); (bit) < (size); (bit) = find_next_bit((addr), (size), (bit) + 1))
#define for_each_set_bit_from(bit, addr, size) \
	for ((bit) = find_next_bit((addr), (size), (bit)); (bit) < (size); (bit) = find_next_bit((addr), (size), (bit) + 1))
#define for_each_clear_bit(bit, addr, size)                                      \
	for ((bit) = find_first_zero_bit((addr), (size)); (bit) < (size);         \
	     (bit) = find_next_zero_bit((addr), (size), (bit) + 1))
#define for_each_set_clump8(start, clump, bits, size)                                         \
	for ((start) = find_next_clump8(&(clump), (bits), (size), 0); (start) < (size);        \
	     (start) = find_next_clump8(&(clump), (bits), (size), (start) + 8))
