/* strncmp: strcmp over at most n bytes; 0 for n = 0.  Leaf code with no stack
 * and no absolute addresses (also __pi_strncmp).
 *
 * The word scan is that of strcmp (see there for the syndrome and the page
 * rule) with a byte budget.  The word that holds the limit has the syndrome
 * bytes beyond the limit masked off, so bytes past a + n or b + n, though
 * read, never decide the result.  With different offsets and fewer than 16
 * bytes the alignment steps would eat most of the budget: plain bytes then.
 */
#include <asm/linkage.h>

src1	.req	x0
src2	.req	x1
limit	.req	x2
data1	.req	x3
data2	.req	x4
syndrome .req	x6
ones	.req	x9

	.macro	word_syndrome
	sub	x7, data1, ones
	orr	x5, data1, #0x7f7f7f7f7f7f7f7f
	bic	x7, x7, x5
	eor	x5, data1, data2
	orr	syndrome, x7, x5
	.endm

SYM_FUNC_START(__pi_strncmp)
	cbz	limit, .Lequal
	mov	ones, #0x0101010101010101
	eor	x5, src1, src2
	tst	x5, #7
	b.ne	.Lmisaligned

	/*
	 * Same offset within 8 bytes: align both down, force the bytes before
	 * the start equal and non-zero, and count the budget from the aligned
	 * start (saturating: a huge n just means no limit).
	 */
	and	x5, src1, #7
	bic	src1, src1, #7
	bic	src2, src2, #7
	adds	limit, limit, x5
	csinv	limit, limit, xzr, cc
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	lsl	x5, x5, #3
	mov	x7, #-1
	lsl	x7, x7, x5
	orn	data1, data1, x7
	orn	data2, data2, x7
1:	word_syndrome
	cmp	limit, #8
	b.ls	.Llast_word
	sub	limit, limit, #8
	cbnz	syndrome, .Lword_result
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	b	1b

.Lmisaligned:
	cmp	limit, #16
	b.lo	.Lbytes_only
	tst	src1, #7
	b.eq	3f
	/* Bytes until a is aligned, or across a page end of b. */
2:	ldrb	w3, [src1], #1
	ldrb	w4, [src2], #1
	cmp	w3, #1
	ccmp	w3, w4, #0, hs
	b.ne	.Lbyte_result
	subs	limit, limit, #1
	b.eq	.Lequal
	tst	src1, #7
	b.ne	2b
3:	and	x5, src2, #0xff8
	cmp	x5, #0xff8
	b.eq	2b
	ldr	data1, [src1], #8
	ldr	data2, [src2], #8
	word_syndrome
	cmp	limit, #8
	b.ls	.Llast_word
	sub	limit, limit, #8
	cbz	syndrome, 3b
	b	.Lword_result

.Lbytes_only:
	ldrb	w3, [src1], #1
	ldrb	w4, [src2], #1
	cmp	w3, #1
	ccmp	w3, w4, #0, hs
	b.ne	.Lbyte_result
	subs	limit, limit, #1
	b.ne	.Lbytes_only
.Lequal:
	mov	w0, #0
	ret

	/* 1-8 bytes of this word are inside the limit; the rest must not count. */
.Llast_word:
	lsl	x5, limit, #3
	neg	x5, x5
	mov	x7, #-1
	lsr	x7, x7, x5
	ands	syndrome, syndrome, x7
	b.eq	.Lequal
.Lword_result:
	rbit	syndrome, syndrome
	clz	syndrome, syndrome
	bic	syndrome, syndrome, #7
	lsr	data1, data1, syndrome
	lsr	data2, data2, syndrome
	and	w3, w3, #0xff
	and	w4, w4, #0xff
.Lbyte_result:
	sub	w0, w3, w4
	ret
SYM_FUNC_END(__pi_strncmp)

SYM_FUNC_ALIAS_WEAK(strncmp, __pi_strncmp)
