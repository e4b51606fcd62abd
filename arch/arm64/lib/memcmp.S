/* memcmp: order of the first differing byte, taken as unsigned.  A difference
 * found in a word comparison gives -1 or 1, one found by the byte loop gives
 * the byte difference; callers may rely on the sign only.  Leaf code with no
 * stack and no absolute addresses (also __pi_memcmp).
 *
 * Never reads outside [a, a + n) and [b, b + n): the final word or pair is the
 * one that ends exactly at the end, overlapping bytes already found equal.
 */
#include <asm/linkage.h>

src1	.req	x0
src2	.req	x1
limit	.req	x2
end1	.req	x6
end2	.req	x7

SYM_FUNC_START(__pi_memcmp)
	cmp	limit, #8
	b.lo	.Lcmp_short
	add	end1, src1, limit
	add	end2, src2, limit
	ldr	x3, [src1]
	ldr	x4, [src2]
	cmp	x3, x4
	b.ne	.Lcmp_words
	cmp	limit, #16
	b.hi	.Lcmp_long
	ldr	x3, [end1, #-8]
	ldr	x4, [end2, #-8]
	cmp	x3, x4
	b.ne	.Lcmp_words
	mov	w0, #0
	ret

.Lcmp_long:
	ldr	x3, [src1, #8]
	ldr	x4, [src2, #8]
	cmp	x3, x4
	b.ne	.Lcmp_words
	add	src1, src1, #16
	add	src2, src2, #16
	sub	limit, limit, #16
	/*
	 * For long runs, pull both pointers back until src1 is 16-byte
	 * aligned so its pair loads do not straddle lines; up to 15 equal
	 * bytes are compared again.
	 */
	cmp	limit, #96
	b.ls	1f
	and	x5, src1, #15
	sub	src1, src1, x5
	sub	src2, src2, x5
	add	limit, limit, x5
1:	cmp	limit, #16
	b.ls	.Lcmp_last16
2:	ldp	x3, x5, [src1], #16
	ldp	x4, x8, [src2], #16
	cmp	x3, x4
	ccmp	x5, x8, #0, eq
	b.ne	.Lcmp_pair
	sub	limit, limit, #16
	cmp	limit, #16
	b.hi	2b
.Lcmp_last16:
	ldp	x3, x5, [end1, #-16]
	ldp	x4, x8, [end2, #-16]
	cmp	x3, x4
	ccmp	x5, x8, #0, eq
	b.ne	.Lcmp_pair
	mov	w0, #0
	ret

	/* The first differing word of the pair decides. */
.Lcmp_pair:
	cmp	x3, x4
	csel	x3, x3, x5, ne
	csel	x4, x4, x8, ne
	/* Byte-reversed, the first byte in memory is the most significant. */
.Lcmp_words:
	rev	x3, x3
	rev	x4, x4
	cmp	x3, x4
	mov	w0, #1
	cneg	w0, w0, lo
	ret

.Lcmp_short:
	cmp	limit, #4
	b.lo	2f
	ldr	w3, [src1], #4
	ldr	w4, [src2], #4
	cmp	w3, w4
	b.ne	1f
	sub	limit, limit, #4
	b	2f
1:	rev	w3, w3
	rev	w4, w4
	cmp	w3, w4
	mov	w0, #1
	cneg	w0, w0, lo
	ret
2:	cbz	limit, 4f
3:	ldrb	w3, [src1], #1
	ldrb	w4, [src2], #1
	/* w0 would clobber src1, which the loop still walks. */
	subs	w5, w3, w4
	b.ne	5f
	subs	limit, limit, #1
	b.ne	3b
4:	mov	w0, #0
	ret
5:	mov	w0, w5
	ret
SYM_FUNC_END(__pi_memcmp)

SYM_FUNC_ALIAS_WEAK(memcmp, __pi_memcmp)
