/* Out-of-line bitmap operations: whole-bitmap logic, shifts and cuts, the
 * 32-bit array conversions, the power-of-two region allocator, the zero-area
 * search and the remapping helpers. */
#include <vemar/bitmap.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/slab.h>

namespace {

inline unsigned int last_word(unsigned int nbits) { return nbits / BITS_PER_LONG; }
inline bool has_tail(unsigned int nbits) { return nbits % BITS_PER_LONG; }

} // namespace

extern "C" {

bool __bitmap_equal(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = last_word(nbits);
	for (k = 0; k < lim; k++)
		if (a[k] != b[k])
			return false;
	if (has_tail(nbits) && ((a[k] ^ b[k]) & BITMAP_LAST_WORD_MASK(nbits)))
		return false;
	return true;
}

bool __bitmap_or_equal(const unsigned long *a, const unsigned long *b, const unsigned long *c,
		       unsigned int nbits)
{
	unsigned int k, lim = last_word(nbits);
	for (k = 0; k < lim; k++)
		if ((a[k] | b[k]) != c[k])
			return false;
	if (!has_tail(nbits))
		return true;
	return !(((a[k] | b[k]) ^ c[k]) & BITMAP_LAST_WORD_MASK(nbits));
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = ~src[k];
}

bool __bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = last_word(nbits);
	unsigned long res = 0;
	for (k = 0; k < lim; k++)
		res |= (dst[k] = a[k] & b[k]);
	if (has_tail(nbits))
		res |= (dst[k] = a[k] & b[k] & BITMAP_LAST_WORD_MASK(nbits));
	return res != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = a[k] | b[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = a[k] ^ b[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = last_word(nbits);
	unsigned long res = 0;
	for (k = 0; k < lim; k++)
		res |= (dst[k] = a[k] & ~b[k]);
	if (has_tail(nbits))
		res |= (dst[k] = a[k] & ~b[k] & BITMAP_LAST_WORD_MASK(nbits));
	return res != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
		      const unsigned long *mask, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = (old[k] & ~mask[k]) | (new_[k] & mask[k]);
}

bool __bitmap_intersects(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = last_word(nbits);
	for (k = 0; k < lim; k++)
		if (a[k] & b[k])
			return true;
	return has_tail(nbits) && ((a[k] & b[k]) & BITMAP_LAST_WORD_MASK(nbits));
}

bool __bitmap_subset(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = last_word(nbits);
	for (k = 0; k < lim; k++)
		if (a[k] & ~b[k])
			return false;
	return !(has_tail(nbits) && ((a[k] & ~b[k]) & BITMAP_LAST_WORD_MASK(nbits)));
}

unsigned int __bitmap_weight(const unsigned long *map, unsigned int nbits)
{
	unsigned int k, lim = last_word(nbits), w = 0;
	for (k = 0; k < lim; k++)
		w += hweight_long(map[k]);
	if (has_tail(nbits))
		w += hweight_long(map[k] & BITMAP_LAST_WORD_MASK(nbits));
	return w;
}

void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	if (len <= 0)
		return;
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + (unsigned int)len;
	int bits_to_set = BITS_PER_LONG - (int)(start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_set >= 0) {
		*p |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (len) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	if (len <= 0)
		return;
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + (unsigned int)len;
	int bits_to_clear = BITS_PER_LONG - (int)(start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_clear >= 0) {
		*p &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (len) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	unsigned int k, lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	for (k = 0; off + k < lim; k++) {
		unsigned long upper, lower;
		/* The top word may carry stale bits at n and above: drop them
		 * as they are read so they never shift into range. */
		if (!rem || off + k + 1 >= lim)
			upper = 0;
		else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= (BITS_PER_LONG - rem);
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	if (off)
		memset(&dst[lim - off], 0, off * sizeof(unsigned long));
}

void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	int k;
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;

	for (k = (int)(lim - off) - 1; k >= 0; --k) {
		unsigned long upper, lower;
		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = src[k] << rem;
		dst[k + off] = lower | upper;
	}
	if (off)
		memset(dst, 0, off * sizeof(unsigned long));
}

void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
		unsigned int nbits)
{
	unsigned int len = BITS_TO_LONGS(nbits);
	unsigned long keep = 0, carry;
	unsigned int i;

	if (first % BITS_PER_LONG)
		keep = src[first / BITS_PER_LONG] & (~0UL >> (BITS_PER_LONG - first % BITS_PER_LONG));

	memmove(dst, src, len * sizeof(*dst));

	while (cut--) {
		for (i = first / BITS_PER_LONG; i < len; i++) {
			if (i < len - 1)
				carry = dst[i + 1] & 1UL;
			else
				carry = 0;
			dst[i] = (dst[i] >> 1) | (carry << (BITS_PER_LONG - 1));
		}
	}

	dst[first / BITS_PER_LONG] &= ~0UL << (first % BITS_PER_LONG);
	dst[first / BITS_PER_LONG] |= keep;
}

void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits)
{
	unsigned int i, halfwords = BITS_TO_U32(nbits);
	for (i = 0; i < halfwords; i++) {
		bitmap[i / 2] = (unsigned long)buf[i];
		if (++i < halfwords)
			bitmap[i / 2] |= ((unsigned long)buf[i]) << 32;
	}
	if (nbits % BITS_PER_LONG)
		bitmap[(halfwords - 1) / 2] &= BITMAP_LAST_WORD_MASK(nbits);
}

void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	unsigned int i, halfwords = BITS_TO_U32(nbits);
	for (i = 0; i < halfwords; i++) {
		buf[i] = (u32)(bitmap[i / 2] & 0xffffffffUL);
		if (++i < halfwords)
			buf[i] = (u32)(bitmap[i / 2] >> 32);
	}
	if (nbits % 32)
		buf[halfwords - 1] &= (u32)(~0U >> ((32 - nbits % 32) % 32));
}

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return (unsigned long *)kmalloc_array(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags);
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}

} // extern "C"

/* Power-of-two regions: a block of 2^order bits at pos, aligned to its
 * size, so it lies inside one word or covers whole words. */
namespace {

enum class region_op { isfree, alloc, release };

int region_op_apply(unsigned long *bitmap, unsigned int pos, int order, region_op op)
{
	unsigned int nbits = 1U << order;
	unsigned int index = pos / BITS_PER_LONG;
	unsigned int offset = pos % BITS_PER_LONG;
	unsigned int nlongs = BITS_TO_LONGS(nbits);
	unsigned int nbitsinlong = min(nbits, (unsigned int)BITS_PER_LONG);
	unsigned long mask = (nbitsinlong == BITS_PER_LONG ? ~0UL : (1UL << nbitsinlong) - 1) << offset;

	switch (op) {
	case region_op::isfree:
		for (unsigned int i = 0; i < nlongs; i++)
			if (bitmap[index + i] & mask)
				return 0;
		return 1;
	case region_op::alloc:
		for (unsigned int i = 0; i < nlongs; i++)
			bitmap[index + i] |= mask;
		break;
	case region_op::release:
		for (unsigned int i = 0; i < nlongs; i++)
			bitmap[index + i] &= ~mask;
		break;
	}
	return 0;
}

} // namespace

extern "C" {

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	unsigned int step = 1U << order;
	for (unsigned long pos = 0; pos + step <= bits; pos += step) {
		if (!region_op_apply(bitmap, (unsigned int)pos, order, region_op::isfree))
			continue;
		region_op_apply(bitmap, (unsigned int)pos, order, region_op::alloc);
		return (int)pos;
	}
	return -ENOMEM;
}

int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (!region_op_apply(bitmap, pos, order, region_op::isfree))
		return -EBUSY;
	return region_op_apply(bitmap, pos, order, region_op::alloc);
}

void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	region_op_apply(bitmap, pos, order, region_op::release);
}

unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, unsigned long align_mask,
					     unsigned long align_offset)
{
	unsigned long index, end, i;
again:
	index = find_next_zero_bit(map, size, start);
	index = __ALIGN_MASK(index + align_offset, align_mask) - align_offset;
	end = index + nr;
	if (end > size)
		return end;
	i = find_next_bit(map, end, index);
	if (i < end) {
		start = i + 1;
		goto again;
	}
	return index;
}

unsigned int bitmap_ord_to_pos(const unsigned long *buf, unsigned int ord, unsigned int nbits)
{
	unsigned long pos;
	for (pos = find_first_bit(buf, nbits); pos < nbits && ord; pos = find_next_bit(buf, nbits, pos + 1))
		ord--;
	return (unsigned int)pos;
}

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_, unsigned int nbits)
{
	if (dst == src)
		return;
	bitmap_zero(dst, nbits);
	unsigned int w = bitmap_weight(new_, nbits);
	unsigned long oldbit;
	for_each_set_bit(oldbit, src, nbits) {
		if (test_bit(oldbit, old) && w) {
			unsigned int n = __bitmap_weight(old, (unsigned int)oldbit);
			set_bit(bitmap_ord_to_pos(new_, n % w, nbits), dst);
		} else {
			set_bit(oldbit, dst);
		}
	}
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits)
{
	if (oldbit < 0 || oldbit >= bits)
		return oldbit;
	unsigned int w = bitmap_weight(new_, (unsigned int)bits);
	if (!w || !test_bit((unsigned long)oldbit, old))
		return oldbit;
	unsigned int n = __bitmap_weight(old, (unsigned int)oldbit);
	return (int)bitmap_ord_to_pos(new_, n % w, (unsigned int)bits);
}

void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap, unsigned int bits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, bits);
	unsigned int m = 0;
	unsigned long n;
	for_each_set_bit(n, relmap, bits) {
		if (test_bit(m, orig))
			set_bit(n, dst);
		m++;
	}
}

void bitmap_fold(unsigned long *dst, const unsigned long *orig, unsigned int sz, unsigned int nbits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, nbits);
	unsigned long oldbit;
	for_each_set_bit(oldbit, orig, nbits)
		set_bit(oldbit % sz, dst);
}

} // extern "C"
