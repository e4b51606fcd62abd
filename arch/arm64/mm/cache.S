/* Cache maintenance by virtual address for code that writes instructions:
 * the text patcher and the boot-time code alternatives, which must make a
 * written word visible to instruction fetch on every CPU. */
#include <asm/linkage.h>
#include <asm/assembler.h>

	.text

/* caches_clean_inval_pou(start, end): clean the data cache to the point of
 * unification and invalidate the instruction cache over [start, end). */
SYM_FUNC_START(caches_clean_inval_pou)
	dcache_line_size x2, x3
	sub x3, x2, #1
	bic x4, x0, x3
1:	dc cvau, x4
	add x4, x4, x2
	cmp x4, x1
	b.lo 1b
	dsb ish

	mrs x3, ctr_el0
	and x3, x3, #0xf
	mov x2, #4
	lsl x2, x2, x3
	sub x3, x2, #1
	bic x4, x0, x3
2:	ic ivau, x4
	add x4, x4, x2
	cmp x4, x1
	b.lo 2b
	dsb ish
	isb
	ret
SYM_FUNC_END(caches_clean_inval_pou)

/* dcache_clean_inval_poc(start, end): clean and invalidate [start, end) to
 * the point of coherency. */
SYM_FUNC_START(dcache_clean_inval_poc)
	dcache_by_line_op civac, x0, x1, x2, x3
	ret
SYM_FUNC_END(dcache_clean_inval_poc)
