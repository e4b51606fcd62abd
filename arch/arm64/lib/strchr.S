/* strchr: first byte equal to the low byte of c, the terminator included, so
 * c = 0 finds the end.  A byte loop: the scan is short in practice and never
 * reads past the terminator.  Leaf code, no stack (also __pi_strchr).
 */
#include <asm/linkage.h>

SYM_FUNC_START(__pi_strchr)
	and	w1, w1, #0xff
1:	ldrb	w2, [x0]
	cmp	w2, w1
	b.eq	2f
	cbz	w2, 3f
	add	x0, x0, #1
	b	1b
2:	ret
3:	mov	x0, #0
	ret
SYM_FUNC_END(__pi_strchr)

SYM_FUNC_ALIAS_WEAK(strchr, __pi_strchr)
