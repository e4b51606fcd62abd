/* strlen.  Leaf code with no stack and no absolute addresses (also __pi_strlen).
 *
 * Works 16 bytes at a time.  Reads past the terminator stay inside the
 * 16-byte aligned block or the 4 KB page that holds it, since the following
 * page need not be mapped.  The zero-byte test on a word x is
 * (x - 0x01..01) & ~(x | 0x7f..7f): non-zero exactly when x holds a zero byte,
 * with the lowest flag exact.  The aligned loop first uses the cheaper
 * ((x - 0x01..01) | (y - 0x01..01)) & 0x80..80, which also fires on bytes of
 * 0x81 and above; once that has given a false alarm the string is taken to be
 * of that kind and the loop switches to the exact test for good.
 */
#include <asm/linkage.h>

srcin	.req	x0
src	.req	x4
data1	.req	x2
data2	.req	x3
ones	.req	x9

	/* Exact test of the pair: syndromes in \s1, \s2; branches if any. */
	.macro	has_nul_pair, s1, s2, tmp, label
	sub	\s1, data1, ones
	orr	\tmp, data1, #0x7f7f7f7f7f7f7f7f
	bic	\s1, \s1, \tmp
	sub	\s2, data2, ones
	orr	\tmp, data2, #0x7f7f7f7f7f7f7f7f
	bic	\s2, \s2, \tmp
	orr	\tmp, \s1, \s2
	cbnz	\tmp, \label
	.endm

SYM_FUNC_START(__pi_strlen)
	mov	x1, srcin
	mov	ones, #0x0101010101010101
	and	x5, srcin, #0xfff
	cmp	x5, #0xff0
	b.hi	.Lpage_end

	/* The 16 bytes at s lie inside its page. */
	mov	src, srcin
	ldp	data1, data2, [src]
	has_nul_pair x5, x6, x7, .Lfound
	bic	src, srcin, #15
	add	src, src, #16
	b	.Lfast_loop

	/*
	 * s is in the last 15 bytes of a page: read the aligned block that
	 * holds it instead, with the bytes before s made non-zero.
	 */
.Lpage_end:
	bic	src, srcin, #15
	ldp	data1, data2, [src]
	lsl	x5, srcin, #3
	mov	x6, #-1
	lsl	x6, x6, x5		/* clear in the bytes before s mod 8 */
	orn	x7, data1, x6
	orn	x8, data2, x6
	tst	srcin, #8
	csinv	data1, x7, xzr, eq
	csel	data2, data2, x8, eq
	has_nul_pair x5, x6, x7, .Lfound
	add	src, src, #16

	/* Two aligned blocks per iteration, each tested before the next read. */
.Lfast_loop:
	ldp	data1, data2, [src]
	sub	x5, data1, ones
	sub	x6, data2, ones
	orr	x5, x5, x6
	tst	x5, #0x8080808080808080
	b.ne	1f
	ldp	data1, data2, [src, #16]
	sub	x5, data1, ones
	sub	x6, data2, ones
	orr	x5, x5, x6
	tst	x5, #0x8080808080808080
	b.ne	2f
	add	src, src, #32
	b	.Lfast_loop
2:	add	src, src, #16
1:	has_nul_pair x5, x6, x7, .Lfound
	add	src, src, #16

.Lexact_loop:
	ldp	data1, data2, [src]
	has_nul_pair x5, x6, x7, .Lfound
	ldp	data1, data2, [src, #16]!
	has_nul_pair x5, x6, x7, .Lfound
	add	src, src, #16
	b	.Lexact_loop

	/* src is the block, x5/x6 the syndromes of its two words. */
.Lfound:
	sub	x0, src, x1
	cbnz	x5, 1f
	add	x0, x0, #8
	mov	x5, x6
1:	rev	x5, x5
	clz	x5, x5
	add	x0, x0, x5, lsr #3
	ret
SYM_FUNC_END(__pi_strlen)

SYM_FUNC_ALIAS_WEAK(strlen, __pi_strlen)
