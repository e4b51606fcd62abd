/* memchr: first byte equal to the low byte of c within n bytes.  Leaf code with
 * no stack and no absolute addresses (also __pi_memchr).
 *
 * Words are XOR-ed with the byte repeated eight times, turning matches into
 * zero bytes for the usual test (x - 0x01..01) & ~(x | 0x7f..7f), whose lowest
 * flag is exact.  Reads stay inside [s, s + n).
 */
#include <asm/linkage.h>

srcin	.req	x0
chr	.req	w1
count	.req	x2

SYM_FUNC_START(__pi_memchr)
	and	w1, w1, #0xff
	mov	x5, #0x0101010101010101
	mul	x3, x1, x5
	cmp	count, #8
	b.lo	2f
1:	ldr	x4, [srcin]
	eor	x4, x4, x3
	sub	x6, x4, x5
	orr	x7, x4, #0x7f7f7f7f7f7f7f7f
	bics	x6, x6, x7
	b.ne	.Lfound
	add	srcin, srcin, #8
	sub	count, count, #8
	cmp	count, #8
	b.hs	1b
2:	cbz	count, 4f
3:	ldrb	w4, [srcin]
	cmp	w4, chr
	b.eq	5f
	add	srcin, srcin, #1
	subs	count, count, #1
	b.ne	3b
4:	mov	x0, #0
5:	ret

.Lfound:
	/* Byte-reversed, the lowest flagged byte becomes the leading one. */
	rev	x6, x6
	clz	x6, x6
	add	x0, srcin, x6, lsr #3
	ret
SYM_FUNC_END(__pi_memchr)

SYM_FUNC_ALIAS_WEAK(memchr, __pi_memchr)
