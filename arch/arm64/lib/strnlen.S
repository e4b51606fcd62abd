/* strnlen: min(strlen(s), max).  Leaf code with no stack and no absolute
 * addresses (also __pi_strnlen).
 *
 * Reads only the 16-byte aligned blocks that cover [s, s + max): the block
 * count is fixed before the first read, so a bounded scan never touches
 * memory the caller did not hand over beyond the block holding its end.
 */
#include <asm/linkage.h>

srcin	.req	x0
limit	.req	x1
data1	.req	x2
data2	.req	x3
src	.req	x4
ones	.req	x9
blocks	.req	x10

SYM_FUNC_START(__pi_strnlen)
	cbz	limit, .Lzero
	mov	ones, #0x0101010101010101
	/*
	 * Blocks after the first: (mis + max - 1) / 16, computed in two parts
	 * so that max near the top of the address range cannot overflow.
	 */
	and	x5, srcin, #15
	sub	x6, limit, #1
	and	x7, x6, #15
	add	x7, x7, x5
	lsr	x7, x7, #4
	add	blocks, x7, x6, lsr #4

	bic	src, srcin, #15
	ldp	data1, data2, [src], #16
	/* Bytes before s must not count as a terminator. */
	lsl	x5, srcin, #3
	mov	x6, #-1
	lsl	x6, x6, x5
	orn	x7, data1, x6
	orn	x8, data2, x6
	tst	srcin, #8
	csinv	data1, x7, xzr, eq
	csel	data2, data2, x8, eq
1:	sub	x5, data1, ones
	orr	x7, data1, #0x7f7f7f7f7f7f7f7f
	bic	x5, x5, x7
	sub	x6, data2, ones
	orr	x7, data2, #0x7f7f7f7f7f7f7f7f
	bic	x6, x6, x7
	orr	x7, x5, x6
	cbnz	x7, .Lfound
	cbz	blocks, .Lnone
	sub	blocks, blocks, #1
	ldp	data1, data2, [src], #16
	b	1b

.Lfound:
	/* src is one block past the one holding the terminator. */
	sub	x8, src, #16
	sub	x8, x8, srcin
	cbnz	x5, 2f
	add	x8, x8, #8
	mov	x5, x6
2:	rev	x5, x5
	clz	x5, x5
	add	x8, x8, x5, lsr #3
	cmp	x8, limit
	csel	x0, x8, limit, lo
	ret
.Lnone:
	mov	x0, limit
	ret
.Lzero:
	mov	x0, #0
	ret
SYM_FUNC_END(__pi_strnlen)

SYM_FUNC_ALIAS_WEAK(strnlen, __pi_strnlen)
