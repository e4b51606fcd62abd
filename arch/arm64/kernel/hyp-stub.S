/* The EL2 stub the kernel leaves behind when it was entered at EL2: it lets
 * later code install a hypervisor, restart at EL2, or move the kernel to EL2
 * with the virtualisation host extensions.  Any synchronous exception that
 * reaches it is taken as a stub call; x0 selects the call. */
#include <asm/assembler.h>
#include <asm/memory.h>
#include <asm/sysreg.h>

	.section ".hyp.stub.text", "ax"

	.macro invalid_vector, label
	.balign 128
	b \label
	.endm

	.macro stub_vector, label
	.balign 128
	b \label
	.endm

	.balign 2048
SYM_DATA_START(__hyp_stub_vectors)
	invalid_vector el2_sync_invalid		/* current EL, SP_EL0 */
	invalid_vector el2_irq_invalid
	invalid_vector el2_fiq_invalid
	invalid_vector el2_error_invalid
	stub_vector elx_sync			/* current EL, SP_EL2 */
	invalid_vector el2_irq_invalid
	invalid_vector el2_fiq_invalid
	invalid_vector el2_error_invalid
	stub_vector elx_sync			/* lower EL, AArch64 */
	invalid_vector el1_irq_invalid
	invalid_vector el1_fiq_invalid
	invalid_vector el1_error_invalid
	invalid_vector el1_sync_invalid		/* lower EL, AArch32 */
	invalid_vector el1_irq_invalid
	invalid_vector el1_fiq_invalid
	invalid_vector el1_error_invalid
	.balign 128
SYM_DATA_END(__hyp_stub_vectors)

SYM_FUNC_START_LOCAL(elx_sync)
	cmp x0, #HVC_SET_VECTORS
	b.ne 1f
	msr vbar_el2, x1
	b 9f
1:	cmp x0, #HVC_VHE_RESTART
	b.eq mutate_to_vhe
	cmp x0, #HVC_SOFT_RESTART
	b.ne 2f
	mov x0, x2
	mov x2, x4
	mov x4, x1
	mov x1, x3
	br x4
2:	cmp x0, #HVC_RESET_VECTORS
	b.eq 9f
	mov_q x0, HVC_STUB_ERR
	eret
9:	mov x0, xzr
	eret
SYM_FUNC_END(elx_sync)

SYM_FUNC_START_LOCAL(mutate_to_vhe)
	/* Not possible with the EL2 MMU on, without VHE, or when told not to. */
	mrs x1, sctlr_el2
	tbnz x1, #0, 1f
	mrs x1, id_aa64mmfr1_el1
	ubfx x1, x1, #8, #4
	cbz x1, 1f
	adr_l x1, id_aa64mmfr1_override
	ldr x2, [x1, #0]		/* value */
	ldr x1, [x1, #8]		/* mask */
	ubfx x2, x2, #8, #4
	ubfx x1, x1, #8, #4
	cbz x1, 2f
	cbz x2, 1f
2:
	mov_q x0, HCR_HOST_VHE_FLAGS
	msr hcr_el2, x0
	isb

	/* Take over the EL1 state; with E2H set the _el1 names reach EL2. */
	mrs x0, sp_el1
	mov sp, x0
	mrs x0, tpidr_el1
	msr tpidr_el2, x0
	mrs x0, SYS_CPACR_EL12
	msr cpacr_el1, x0
	mrs x0, SYS_VBAR_EL12
	msr vbar_el1, x0
	/* Profiling and trace buffers now use the EL2 regime. */
	mrs x0, mdcr_el2
	bic x0, x0, #(3 << 12)
	bic x0, x0, #(3 << 24)
	msr mdcr_el2, x0
	mrs x0, SYS_TCR_EL12
	msr tcr_el1, x0
	mrs x0, SYS_TTBR0_EL12
	msr ttbr0_el1, x0
	mrs x0, SYS_TTBR1_EL12
	msr ttbr1_el1, x0
	mrs x0, SYS_MAIR_EL12
	msr mair_el1, x0
	isb

	/* Return to EL2h instead of EL1h. */
	mrs x0, spsr_el1
	bic x0, x0, #0xf
	mov x1, #9
	orr x0, x0, x1
	msr spsr_el1, x0
	b enter_vhe
1:	mov_q x0, HVC_STUB_ERR
	eret
SYM_FUNC_END(mutate_to_vhe)

	.macro invalid_handler, label
SYM_FUNC_START_LOCAL(\label)
	b \label
SYM_FUNC_END(\label)
	.endm

	invalid_handler el2_sync_invalid
	invalid_handler el2_irq_invalid
	invalid_handler el2_fiq_invalid
	invalid_handler el2_error_invalid
	invalid_handler el1_sync_invalid
	invalid_handler el1_irq_invalid
	invalid_handler el1_fiq_invalid
	invalid_handler el1_error_invalid

	/* The EL2 MMU comes on here, so this runs from the identity map. */
	.section ".idmap.text", "ax"
SYM_FUNC_START_LOCAL(enter_vhe)
	tlbi vmalle1
	dsb nsh
	isb
	mrs x0, SYS_SCTLR_EL12
	msr sctlr_el1, x0
	isb
	ic iallu
	dsb nsh
	isb
	mov_q x0, INIT_SCTLR_EL1_MMU_OFF
	msr SYS_SCTLR_EL12, x0
	mov x0, xzr
	eret
SYM_FUNC_END(enter_vhe)

	.text
/* EL1 callers: install or reset the EL2 vectors through the stub. */
SYM_FUNC_START(__hyp_set_vectors)
	mov x1, x0
	mov x0, #HVC_SET_VECTORS
	hvc #0
	ret
SYM_FUNC_END(__hyp_set_vectors)

SYM_FUNC_START(__hyp_reset_vectors)
	mov x0, #HVC_RESET_VECTORS
	hvc #0
	ret
SYM_FUNC_END(__hyp_reset_vectors)

/* Command-line override of ID_AA64MMFR1_EL1 fields (value, mask). */
	.data
	.balign 8
SYM_DATA_START(id_aa64mmfr1_override)
	.quad 0, 0
SYM_DATA_END(id_aa64mmfr1_override)
