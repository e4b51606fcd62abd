/* Bitmaps: arrays of 64-bit words used as sets of small integers (CPU and
 * node masks, allocation and ID maps, feature sets).  Bit i is bit i % 64 of
 * word i / 64.  Bits at n and above in the last word are unspecified: readers
 * mask them, and only and, andnot, shift right and the 32-bit conversions
 * clear them.  The two text forms are the comma-grouped hexadecimal mask
 * ("ff,00000001") and the range list ("0-3,8,16-31:2/4"). */
#pragma once

#include <vemar/bitops.h>
#include <vemar/find.h>
#include <vemar/string.h>
#include <vemar/gfp.h>

#define BITMAP_FIRST_WORD_MASK(start) (~0UL << ((start) & (BITS_PER_LONG - 1)))
#define BITMAP_LAST_WORD_MASK(nbits) (~0UL >> (-(nbits) & (BITS_PER_LONG - 1)))
#define DECLARE_BITMAP(name, bits) unsigned long name[BITS_TO_LONGS(bits)]
#define small_const_nbits(nbits) (__builtin_constant_p(nbits) && (nbits) <= BITS_PER_LONG && (nbits) > 0)

__BEGIN_DECLS
bool __bitmap_equal(const unsigned long *a, const unsigned long *b, unsigned int nbits);
bool __bitmap_or_equal(const unsigned long *a, const unsigned long *b, const unsigned long *c,
		       unsigned int nbits);
void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits);
bool __bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits);
void __bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits);
void __bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits);
bool __bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits);
void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
		      const unsigned long *mask, unsigned int nbits);
bool __bitmap_intersects(const unsigned long *a, const unsigned long *b, unsigned int nbits);
bool __bitmap_subset(const unsigned long *a, const unsigned long *b, unsigned int nbits);
unsigned int __bitmap_weight(const unsigned long *map, unsigned int nbits);
void __bitmap_set(unsigned long *map, unsigned int start, int len);
void __bitmap_clear(unsigned long *map, unsigned int start, int len);
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits);
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits);
void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
		unsigned int nbits);
void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits);
void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits);

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags);
unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags);
void bitmap_free(const unsigned long *bitmap);

int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits);
int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits);
int bitmap_parse_user(const char *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits);
int bitmap_parselist_user(const char *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits);
int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits);
int bitmap_print_to_buf(bool list, char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
			size_t count);
int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count);
int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count);

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order);
int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order);
void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order);
unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, unsigned long align_mask,
					     unsigned long align_offset);

unsigned int bitmap_ord_to_pos(const unsigned long *buf, unsigned int ord, unsigned int nbits);
void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_, unsigned int nbits);
int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits);
void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap, unsigned int bits);
void bitmap_fold(unsigned long *dst, const unsigned long *orig, unsigned int sz, unsigned int nbits);
__END_DECLS

static inline unsigned long bitmap_find_next_zero_area(unsigned long *map, unsigned long size,
						       unsigned long start, unsigned int nr,
						       unsigned long align_mask)
{
	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, 0);
}

static inline void bitmap_zero(unsigned long *dst, unsigned int nbits)
{
	memset(dst, 0, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}
static inline void bitmap_fill(unsigned long *dst, unsigned int nbits)
{
	memset(dst, 0xff, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}
static inline void bitmap_copy(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	memcpy(dst, src, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}
static inline void bitmap_copy_clear_tail(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	bitmap_copy(dst, src, nbits);
	if (nbits % BITS_PER_LONG)
		dst[nbits / BITS_PER_LONG] &= BITMAP_LAST_WORD_MASK(nbits);
}
static inline bool bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int n)
{
	if (small_const_nbits(n))
		return (*dst = *a & *b & BITMAP_LAST_WORD_MASK(n)) != 0;
	return __bitmap_and(dst, a, b, n);
}
static inline void bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int n)
{
	if (small_const_nbits(n))
		*dst = *a | *b;
	else
		__bitmap_or(dst, a, b, n);
}
static inline void bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int n)
{
	if (small_const_nbits(n))
		*dst = *a ^ *b;
	else
		__bitmap_xor(dst, a, b, n);
}
static inline bool bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b,
				 unsigned int n)
{
	if (small_const_nbits(n))
		return (*dst = *a & ~*b & BITMAP_LAST_WORD_MASK(n)) != 0;
	return __bitmap_andnot(dst, a, b, n);
}
static inline void bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int n)
{
	if (small_const_nbits(n))
		*dst = ~*src;
	else
		__bitmap_complement(dst, src, n);
}
static inline bool bitmap_equal(const unsigned long *a, const unsigned long *b, unsigned int n)
{
	if (small_const_nbits(n))
		return !((*a ^ *b) & BITMAP_LAST_WORD_MASK(n));
	return __bitmap_equal(a, b, n);
}
static inline bool bitmap_or_equal(const unsigned long *a, const unsigned long *b, const unsigned long *c,
				   unsigned int n)
{
	if (small_const_nbits(n))
		return !(((*a | *b) ^ *c) & BITMAP_LAST_WORD_MASK(n));
	return __bitmap_or_equal(a, b, c, n);
}
static inline bool bitmap_intersects(const unsigned long *a, const unsigned long *b, unsigned int n)
{
	if (small_const_nbits(n))
		return ((*a & *b) & BITMAP_LAST_WORD_MASK(n)) != 0;
	return __bitmap_intersects(a, b, n);
}
static inline bool bitmap_subset(const unsigned long *a, const unsigned long *b, unsigned int n)
{
	if (small_const_nbits(n))
		return !((*a & ~*b) & BITMAP_LAST_WORD_MASK(n));
	return __bitmap_subset(a, b, n);
}
static inline bool bitmap_empty(const unsigned long *src, unsigned int n)
{
	if (small_const_nbits(n))
		return !(*src & BITMAP_LAST_WORD_MASK(n));
	return find_first_bit(src, n) == n;
}
static inline bool bitmap_full(const unsigned long *src, unsigned int n)
{
	if (small_const_nbits(n))
		return !(~*src & BITMAP_LAST_WORD_MASK(n));
	return find_first_zero_bit(src, n) == n;
}
static inline unsigned int bitmap_weight(const unsigned long *src, unsigned int n)
{
	if (small_const_nbits(n))
		return hweight_long(*src & BITMAP_LAST_WORD_MASK(n));
	return __bitmap_weight(src, n);
}
static inline void bitmap_set(unsigned long *map, unsigned int start, unsigned int nbits)
{
	__bitmap_set(map, start, (int)nbits);
}
static inline void bitmap_clear(unsigned long *map, unsigned int start, unsigned int nbits)
{
	__bitmap_clear(map, start, (int)nbits);
}
static inline void bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
				      unsigned int n)
{
	if (small_const_nbits(n))
		*dst = shift < BITS_PER_LONG ? (*src & BITMAP_LAST_WORD_MASK(n)) >> shift : 0;
	else
		__bitmap_shift_right(dst, src, shift, n);
}
static inline void bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
				     unsigned int n)
{
	if (small_const_nbits(n))
		*dst = shift < BITS_PER_LONG ? (*src << shift) & BITMAP_LAST_WORD_MASK(n) : 0;
	else
		__bitmap_shift_left(dst, src, shift, n);
}
static inline void bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
				  const unsigned long *mask, unsigned int n)
{
	if (small_const_nbits(n))
		*dst = (*old & ~*mask) | (*new_ & *mask);
	else
		__bitmap_replace(dst, old, new_, mask, n);
}
