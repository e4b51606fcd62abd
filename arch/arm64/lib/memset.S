/* memset: fill with the low byte of c.  Leaf code with no stack and no
 * absolute addresses (also __pi_memset for code running before relocation).
 *
 * Short fills are a handful of overlapping stores; longer ones align the
 * pointer to 16 bytes and store pairs, and large zero fills hand whole cache
 * blocks to DC ZVA, which writes a block without first reading it in.
 */
#include <asm/linkage.h>

dstin	.req	x0
val	.req	x1
count	.req	x2
dstend	.req	x4
dst	.req	x5

SYM_FUNC_START(__pi_memset)
	and	x1, x1, #0xff
	mov	x3, #0x0101010101010101
	mul	val, x1, x3
	add	dstend, dstin, count
	mov	dst, dstin
	cmp	count, #15
	b.hi	.Lset_long

	/* 0-15 bytes: one store per set bit of the count, largest first. */
	tbz	count, #3, 1f
	str	val, [dst], #8
1:	tbz	count, #2, 2f
	str	w1, [dst], #4
2:	tbz	count, #1, 3f
	strh	w1, [dst], #2
3:	tbz	count, #0, 4f
	strb	w1, [dst]
4:	ret

.Lset_long:
	tst	dstin, #15
	b.eq	1f
	stp	val, val, [dstin]
	add	dst, dstin, #16
	bic	dst, dst, #15
	sub	count, dstend, dst
1:
	cbnz	val, .Lset_pairs
	cmp	count, #128
	b.lo	.Lset_pairs

	/*
	 * DC ZVA is usable when DCZID_EL0.DZP is clear; the block is
	 * 4 << BS bytes.  Blocks smaller than 64 bytes, or larger than what
	 * is left, are not worth the set-up.
	 */
	mrs	x6, dczid_el0
	tbnz	w6, #4, .Lset_pairs
	and	w6, w6, #15
	cmp	w6, #4
	b.lo	.Lset_pairs
	mov	x7, #4
	lsl	x7, x7, x6		/* block size */
	cmp	count, x7
	b.lo	.Lset_pairs
	sub	x8, x7, #1
	add	x9, dst, x8
	bic	x9, x9, x8		/* first block boundary at or after dst */
	sub	x10, dstend, x9
	cmp	x10, x7
	b.lo	.Lset_pairs		/* no whole block beyond the boundary */

	/*
	 * Up to the boundary in 64-byte steps.  The last step may run past
	 * it; that stays inside the fill since a whole block follows.
	 */
	cmp	dst, x9
	b.hs	3f
2:	stp	val, val, [dst]
	stp	val, val, [dst, #16]
	stp	val, val, [dst, #32]
	stp	val, val, [dst, #48]
	add	dst, dst, #64
	cmp	dst, x9
	b.lo	2b
3:	mov	dst, x9
	mov	count, x10
4:	dc	zva, dst
	add	dst, dst, x7
	sub	count, count, x7
	cmp	count, x7
	b.hs	4b

.Lset_pairs:
	cmp	count, #64
	b.lo	2f
1:	stp	val, val, [dst]
	stp	val, val, [dst, #16]
	stp	val, val, [dst, #32]
	stp	val, val, [dst, #48]
	add	dst, dst, #64
	sub	count, count, #64
	cmp	count, #64
	b.hs	1b
2:	tbz	count, #5, 3f
	stp	val, val, [dst]
	stp	val, val, [dst, #16]
	add	dst, dst, #32
3:	tbz	count, #4, 4f
	stp	val, val, [dst]
	add	dst, dst, #16
	/* Whatever is left under 16 bytes: one store ending at the end. */
4:	tst	count, #15
	b.eq	5f
	stp	val, val, [dstend, #-16]
5:	ret
SYM_FUNC_END(__pi_memset)

SYM_FUNC_ALIAS(__memset, __pi_memset)
SYM_FUNC_ALIAS_WEAK(memset, __pi_memset)
