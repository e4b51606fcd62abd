/* strcmp: difference of the first differing bytes as unsigned values, the
 * terminator taking part; 0 for equal strings.  Leaf code with no stack and
 * no absolute addresses (also __pi_strcmp).
 *
 * Compares 8 bytes at a time.  A word pair stops the scan when the words
 * differ or a's word holds a zero byte; the syndrome (a ^ b) | nul(a) has its
 * lowest non-zero byte at exactly the first byte that differs or ends a
 * (nul(x) = (x - 0x01..01) & ~(x | 0x7f..7f) can only give false flags above
 * a real zero byte), and that byte gives the result.
 *
 * Aligned words never cross a page.  When the two strings sit at different
 * offsets, a is aligned and b is read unaligned, except where b's next 8
 * bytes would run into the next 4 KB page: the string may end before it, and
 * the page need not be mapped, so those 8 bytes go one at a time.
 */
#include <asm/linkage.h>

src1	.req	x0
src2	.req	x1
data1	.req	x2
data2	.req	x3
syndrome .req	x6
ones	.req	x9

	/* syndrome = (data1 ^ data2) | nul(data1) */
	.macro	word_syndrome
	sub	x4, data1, ones
	orr	x5, data1, #0x7f7f7f7f7f7f7f7f
	bic	x4, x4, x5
	eor	x5, data1, data2
	orr	syndrome, x4, x5
	.endm

SYM_FUNC_START(__pi_strcmp)
	mov	ones, #0x0101010101010101
	eor	x4, src1, src2
	tst	x4, #7
	b.ne	.Lmisaligned

	/*
	 * Same offset within 8 bytes: align both down and make the bytes
	 * before the start equal and non-zero in both first words.
	 */
	and	x4, src1, #7
	bic	src1, src1, #7
	bic	src2, src2, #7
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	lsl	x4, x4, #3
	mov	x5, #-1
	lsl	x5, x5, x4
	orn	data1, data1, x5
	orn	data2, data2, x5
1:	word_syndrome
	cbnz	syndrome, .Lword_result
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	b	1b

	/* Bytes until a is aligned, or across a page end of b. */
.Lbyte_loop:
	ldrb	w2, [src1], #1
	ldrb	w3, [src2], #1
	cmp	w2, #1
	ccmp	w2, w3, #0, hs		/* continue while non-zero and equal */
	b.ne	.Lbyte_result
.Lmisaligned:
	tst	src1, #7
	b.ne	.Lbyte_loop
2:	and	x4, src2, #0xff8
	cmp	x4, #0xff8
	b.eq	.Lbyte_loop
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	word_syndrome
	cbz	syndrome, 2b

	/* The lowest non-zero syndrome byte decides. */
.Lword_result:
	rbit	syndrome, syndrome
	clz	syndrome, syndrome
	bic	syndrome, syndrome, #7
	lsr	data1, data1, syndrome
	lsr	data2, data2, syndrome
	and	w2, w2, #0xff
	and	w3, w3, #0xff
.Lbyte_result:
	sub	w0, w2, w3
	ret
SYM_FUNC_END(__pi_strcmp)

SYM_FUNC_ALIAS_WEAK(strcmp, __pi_strcmp)
