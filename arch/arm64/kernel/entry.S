/* The exception vector table installed at boot.  Until exception handling
 * proper is in place every vector saves the interrupted state in a pt_regs
 * frame on the current stack and reports it through early_bad_exception,
 * which stops the CPU for an unexpected exception, or asks for the frame to
 * be restored and the interrupted code resumed (a warning trap). */
#include <asm/assembler.h>
#include <asm/memory.h>

	.macro kernel_ventry, slot
	.balign 128
	sub sp, sp, #PT_REGS_SIZE
	stp x0, x1, [sp, #16 * 0]
	mov x1, #\slot
	b early_exception_save
	.endm

	.section ".text.vectors", "ax"
	.balign 2048
SYM_DATA_START(vectors)
	.irp slot, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	kernel_ventry \slot
	.endr
	.balign 128
SYM_DATA_END(vectors)

	.text
SYM_FUNC_START_LOCAL(early_exception_save)
	stp x2, x3, [sp, #16 * 1]
	stp x4, x5, [sp, #16 * 2]
	stp x6, x7, [sp, #16 * 3]
	stp x8, x9, [sp, #16 * 4]
	stp x10, x11, [sp, #16 * 5]
	stp x12, x13, [sp, #16 * 6]
	stp x14, x15, [sp, #16 * 7]
	stp x16, x17, [sp, #16 * 8]
	stp x18, x19, [sp, #16 * 9]
	stp x20, x21, [sp, #16 * 10]
	stp x22, x23, [sp, #16 * 11]
	stp x24, x25, [sp, #16 * 12]
	stp x26, x27, [sp, #16 * 13]
	stp x28, x29, [sp, #16 * 14]
	add x2, sp, #PT_REGS_SIZE
	stp x30, x2, [sp, #16 * 15]	/* lr, sp before the exception */
	mrs x2, elr_el1
	mrs x3, spsr_el1
	stp x2, x3, [sp, #16 * 16]	/* pc, pstate */
	mov x0, sp
	mrs x2, esr_el1
	mrs x3, far_el1
	bl early_bad_exception
	cbz x0, 1f
	/* Resume: the handler may have moved the return address. */
	ldp x2, x3, [sp, #16 * 16]
	msr elr_el1, x2
	msr spsr_el1, x3
	ldp x0, x1, [sp, #16 * 0]
	ldp x2, x3, [sp, #16 * 1]
	ldp x4, x5, [sp, #16 * 2]
	ldp x6, x7, [sp, #16 * 3]
	ldp x8, x9, [sp, #16 * 4]
	ldp x10, x11, [sp, #16 * 5]
	ldp x12, x13, [sp, #16 * 6]
	ldp x14, x15, [sp, #16 * 7]
	ldp x16, x17, [sp, #16 * 8]
	ldp x18, x19, [sp, #16 * 9]
	ldp x20, x21, [sp, #16 * 10]
	ldp x22, x23, [sp, #16 * 11]
	ldp x24, x25, [sp, #16 * 12]
	ldp x26, x27, [sp, #16 * 13]
	ldp x28, x29, [sp, #16 * 14]
	ldr x30, [sp, #16 * 15]
	add sp, sp, #PT_REGS_SIZE
	eret
1:	cpu_park_loop
SYM_FUNC_END(early_exception_save)
