/* strrchr: last byte equal to the low byte of c before the terminator.  The
 * terminator itself never matches, so c = 0 gives NULL.  Leaf code, no stack
 * (also __pi_strrchr).
 */
#include <asm/linkage.h>

SYM_FUNC_START(__pi_strrchr)
	and	w1, w1, #0xff
	mov	x3, #0
1:	ldrb	w2, [x0]
	cbz	w2, 2f
	cmp	w2, w1
	csel	x3, x0, x3, eq
	add	x0, x0, #1
	b	1b
2:	mov	x0, x3
	ret
SYM_FUNC_END(__pi_strrchr)

SYM_FUNC_ALIAS_WEAK(strrchr, __pi_strrchr)
