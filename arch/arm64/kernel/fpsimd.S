/* FP/SIMD and SVE register save and load.  The FP/SIMD state is V0-V31,
 * then FPSR and FPCR (struct fpsimd_regs).  The SVE state is Z0-Z31 (VL
 * bytes each), P0-P15 (VL/8 each), then FFR, addressed from the FFR
 * pointer (at 544 x VQ bytes into the area); FPSR and FPCR go to the
 * separate pointer given, which is the FP/SIMD state's. */
#include <asm/assembler.h>

	.arch_extension fp
	.arch_extension simd
	.arch_extension sve

#define SYS_ZCR_EL1 s3_0_c1_c2_0

	.text

/* fpsimd_save_state(struct fpsimd_regs *st) */
SYM_FUNC_START(fpsimd_save_state)
	stp q0, q1, [x0, #16 * 0]
	stp q2, q3, [x0, #16 * 2]
	stp q4, q5, [x0, #16 * 4]
	stp q6, q7, [x0, #16 * 6]
	stp q8, q9, [x0, #16 * 8]
	stp q10, q11, [x0, #16 * 10]
	stp q12, q13, [x0, #16 * 12]
	stp q14, q15, [x0, #16 * 14]
	stp q16, q17, [x0, #16 * 16]
	stp q18, q19, [x0, #16 * 18]
	stp q20, q21, [x0, #16 * 20]
	stp q22, q23, [x0, #16 * 22]
	stp q24, q25, [x0, #16 * 24]
	stp q26, q27, [x0, #16 * 26]
	stp q28, q29, [x0, #16 * 28]
	stp q30, q31, [x0, #16 * 30]
	mrs x8, fpsr
	str w8, [x0, #512]
	mrs x8, fpcr
	str w8, [x0, #516]
	ret
SYM_FUNC_END(fpsimd_save_state)

/* fpsimd_load_state(const struct fpsimd_regs *st) */
SYM_FUNC_START(fpsimd_load_state)
	ldp q0, q1, [x0, #16 * 0]
	ldp q2, q3, [x0, #16 * 2]
	ldp q4, q5, [x0, #16 * 4]
	ldp q6, q7, [x0, #16 * 6]
	ldp q8, q9, [x0, #16 * 8]
	ldp q10, q11, [x0, #16 * 10]
	ldp q12, q13, [x0, #16 * 12]
	ldp q14, q15, [x0, #16 * 14]
	ldp q16, q17, [x0, #16 * 16]
	ldp q18, q19, [x0, #16 * 18]
	ldp q20, q21, [x0, #16 * 20]
	ldp q22, q23, [x0, #16 * 22]
	ldp q24, q25, [x0, #16 * 24]
	ldp q26, q27, [x0, #16 * 26]
	ldp q28, q29, [x0, #16 * 28]
	ldp q30, q31, [x0, #16 * 30]
	ldr w8, [x0, #512]
	msr fpsr, x8
	ldr w9, [x0, #516]
	mrs x10, fpcr
	cmp x9, x10
	b.eq 1f
	msr fpcr, x9		/* a write of FPCR may be slow: only on change */
1:	ret
SYM_FUNC_END(fpsimd_load_state)

/* sve_get_vl(): the current vector length in bytes. */
SYM_FUNC_START(sve_get_vl)
	rdvl x0, #1
	ret
SYM_FUNC_END(sve_get_vl)

/* sve_set_vq(vq_minus_1): ZCR_EL1.LEN, written only when it differs. */
SYM_FUNC_START(sve_set_vq)
	mrs x9, SYS_ZCR_EL1
	and x10, x9, #0x1ff
	cmp x10, x0
	b.eq 1f
	bic x9, x9, #0x1ff
	orr x9, x9, x0
	msr SYS_ZCR_EL1, x9
	isb
1:	ret
SYM_FUNC_END(sve_set_vq)

/* sve_save_state(void *ffr, u32 *fpsr) */
SYM_FUNC_START(sve_save_state)
	.irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	str z\n, [x0, #(\n - 34), MUL VL]
	.endr
	.irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	str p\n, [x0, #(\n - 16), MUL VL]
	.endr
	rdffr p0.b
	str p0, [x0]
	ldr p0, [x0, #-16, MUL VL]	/* p0 as it was */
	mrs x8, fpsr
	str w8, [x1]
	mrs x8, fpcr
	str w8, [x1, #4]
	ret
SYM_FUNC_END(sve_save_state)

/* sve_load_state(const void *ffr, const u32 *fpsr, vq_minus_1) */
SYM_FUNC_START(sve_load_state)
	mov x11, x30
	mov x12, x0
	mov x0, x2
	bl sve_set_vq
	mov x0, x12
	mov x30, x11
	ldr p0, [x0]
	wrffr p0.b
	.irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	ldr p\n, [x0, #(\n - 16), MUL VL]
	.endr
	.irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	ldr z\n, [x0, #(\n - 34), MUL VL]
	.endr
	ldr w8, [x1]
	msr fpsr, x8
	ldr w8, [x1, #4]
	msr fpcr, x8
	ret
SYM_FUNC_END(sve_load_state)

/* sve_flush_live(vq_minus_1): the bits of Z0-Z31 above 128 (unless the
 * length is 128 bits), all P registers and FFR become zero. */
SYM_FUNC_START(sve_flush_live)
	cbz x0, 1f
	.irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	mov v\n\().16b, v\n\().16b
	.endr
1:
	.irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	pfalse p\n\().b
	.endr
	wrffr p0.b
	ret
SYM_FUNC_END(sve_flush_live)

/* sve_load_from_fpsimd_state(const struct fpsimd_regs *st, vq_minus_1):
 * Q0-Q31, FPSR and FPCR from the FP/SIMD state, everything else zero. */
SYM_FUNC_START(sve_load_from_fpsimd_state)
	mov x11, x30
	mov x12, x0
	mov x0, x1
	bl sve_set_vq
	mov x0, x12
	bl fpsimd_load_state
	mov x0, #0
	bl 2f
	mov x30, x11
	ret
2:	/* the P and FFR part of sve_flush_live */
	.irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	pfalse p\n\().b
	.endr
	wrffr p0.b
	ret
SYM_FUNC_END(sve_load_from_fpsimd_state)
