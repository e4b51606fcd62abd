/* The EFI stub's hand-over: enter the (possibly moved) image at primary_entry
 * as a boot loader would, with the MMU and data cache off and the image
 * cleaned to the point of coherency.  Runs from wherever the stub runs, under
 * the firmware's identity map, after boot services have ended.
 *   x0 image address, x1 device-tree address, x2 its size (unused) */
#include <asm/assembler.h>
#include <asm/sysreg.h>

	.section ".init.text", "ax"
SYM_FUNC_START(stub_enter_kernel)
	mov x19, x0
	mov x20, x1
	adr_l x3, _text
	adr_l x4, primary_entry
	sub x4, x4, x3
	add x21, x19, x4		/* entry point in the image that runs */

	adr_l x1, _edata
	sub x1, x1, x3
	add x1, x19, x1
	dcache_clean_range x0, x1, x2, x3
	ic ialluis
	dsb sy
	isb

	/* What follows runs with the caches off: push it out too. */
	adr x0, 0f
	adr x1, 3f
	dcache_clean_range x0, x1, x2, x3
0:
	mrs x0, CurrentEL
	cmp x0, #CURRENTEL_EL2
	b.ne 1f
	mrs x0, sctlr_el2
	bic x0, x0, #1
	bic x0, x0, #4
	isb
	msr sctlr_el2, x0
	isb
	b 2f
1:	mrs x0, sctlr_el1
	bic x0, x0, #1
	bic x0, x0, #4
	isb
	msr sctlr_el1, x0
	isb
2:	mov x0, x20
	mov x1, xzr
	mov x2, xzr
	mov x3, xzr
	br x21
3:
SYM_FUNC_END(stub_enter_kernel)
