/* The exception vectors, the construction of the exception frame (pt_regs)
 * and the two return paths.
 *
 * Every one of the 16 vector slots first reserves the frame and tests bit 14
 * of the reserved stack pointer without touching memory or a free register:
 * task and interrupt stacks are 16 KiB on 32 KiB alignment, so a stack
 * pointer that has run off the bottom of its stack has the bit set.  Then
 * the slot either branches to its stub or moves to this CPU's overflow stack
 * and reports the overflow through __bad_stack.  The stub saves the
 * registers, calls the C handler of the same name (entry-common.cpp) with
 * the frame and returns through ret_to_kernel or ret_to_user. */
#include <asm/assembler.h>
#include <asm/memory.h>
#include <asm/ptrace.h>
#include <asm/stack_pointer.h>
#include <asm/cpufeature.h>

	/* dst = address of this CPU's copy of sym (tmp is clobbered). */
	.macro adr_this_cpu, dst, sym, tmp
	adrp \tmp, \sym
	add \dst, \tmp, #:lo12:\sym
	mrs \tmp, tpidr_el1
	add \dst, \dst, \tmp
	.endm

	.macro ldr_this_cpu, dst, sym, tmp
	adr_l \dst, \sym
	mrs \tmp, tpidr_el1
	ldr \dst, [\dst, \tmp]
	.endm

	/* No speculation past the exception return. */
	.macro sb_after_eret
	dsb nsh
	isb
	.endm

	.macro kernel_ventry, el, ht, regsize, label
	.balign 128
	.if \el == 0
	/* Reached at slot + 4 only from a trampoline or mitigation vector,
	 * which parked x30 in TPIDRRO_EL0 (64-bit) or owes it a clean value. */
	b .Lventry_body_\@
	.if \regsize == 64
	mrs x30, tpidrro_el0
	msr tpidrro_el0, xzr
	.else
	mov x30, xzr
	.endif
	.endif
.Lventry_body_\@:
	sub sp, sp, #PT_REGS_SIZE
	/* x0 <- reserved SP without losing x0: SP holds SP + x0 meanwhile. */
	add sp, sp, x0
	sub x0, sp, x0
	tbnz x0, #THREAD_SHIFT, 0f
	sub x0, sp, x0		/* x0 = the interrupted x0 again */
	sub sp, sp, x0		/* sp = the reserved SP again */
	b el\el\ht\()_\regsize\()_\label
0:
	/* Overflowed, or already on the overflow stack. */
	msr tpidr_el0, x0	/* the reserved SP */
	sub x0, sp, x0
	msr tpidrro_el0, x0	/* the interrupted x0 */
	adr_this_cpu sp, overflow_stack + OVERFLOW_STACK_SIZE, x0
	mrs x0, tpidr_el0
	sub x0, sp, x0
	tst x0, #~(OVERFLOW_STACK_SIZE - 1)
	b.ne .Lbad_stack_far
	/* An exception on the overflow stack itself (interrupts are open
	 * again after a panic): handle it in place. */
	sub sp, sp, x0
	mrs x0, tpidrro_el0
	b el\el\ht\()_\regsize\()_\label
	.endm

	.macro kernel_entry, el, regsize = 64
	.if \regsize == 32
	mov w0, w0		/* a 32-bit task's x0 has no upper half */
	.endif
	stp x0, x1, [sp, #16 * 0]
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

	.if \el == 0
	/* Nothing of the user's registers may steer kernel code.  x0 (the
	 * frame pointer argument), x19-x23, x28 and x29 are written below
	 * before anything reads them, so only the others need clearing. */
	.irp n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 24, 25, 26, 27
	mov x\n, xzr
	.endr
	mrs x21, sp_el0
	ldr_this_cpu x28, __entry_task, x20
	msr sp_el0, x28
	/* A stepped task does not step through the kernel; ret_to_user
	 * arms the step again. */
	ldr x19, [x28, #TSK_TI_FLAGS]
	tbz x19, #TIF_SINGLESTEP, 1f
	mrs x19, mdscr_el1
	bic x19, x19, #1
	msr mdscr_el1, x19
	isb
1:
	/* The kernel signs with its own key A: a task that uses key A in
	 * user mode left its user key in the registers; one that turned it
	 * off left the kernel's there and EnIA clear.  The key halves pass
	 * through x22 and x23, which the ELR and SPSR overwrite below. */
	alternative_skip_unless ARM64_CAP_ADDR_AUTH, .Lpac_entry_done\@
	ptrauth_keys_kernel_addr x19, x28
	ldr x20, [x19, #KEYS_KERNEL_TO_SCTLR_USER]
	tbz x20, #SCTLR_ELx_ENIA_SHIFT, 2f
	ldp x22, x23, [x19]
	msr SYS_APIAKEYLO_EL1, x22
	msr SYS_APIAKEYHI_EL1, x23
	b 3f
2:	mrs x20, sctlr_el1
	orr x20, x20, #SCTLR_ELx_ENIA
	msr sctlr_el1, x20
3:	isb
.Lpac_entry_done\@:
	.else
	add x21, sp, #PT_REGS_SIZE
	mrs x28, sp_el0
	.endif
	mrs x22, elr_el1
	mrs x23, spsr_el1
	stp x30, x21, [sp, #S_LR]

	/* The frame record: {0, 0} ends every unwind at the user boundary;
	 * a kernel entry links to the interrupted code. */
	.if \el == 0
	stp xzr, xzr, [sp, #S_STACKFRAME]
	.else
	stp x29, x22, [sp, #S_STACKFRAME]
	.endif
	add x29, sp, #S_STACKFRAME

	stp x22, x23, [sp, #S_PC]
	.if \el == 0
	mov w21, #NO_SYSCALL
	str w21, [sp, #S_SYSCALLNO]
	.endif
	.endm

	.macro kernel_exit, el
	.if \el != 0
	msr daifset, #0xf
	.endif
	ldp x21, x22, [sp, #S_PC]	/* ELR, SPSR */
	.if \el == 0
	ldr x1, [x28, #TSK_TI_FLAGS]
	tbz x1, #TIF_SINGLESTEP, 1f
	mrs x1, mdscr_el1
	orr x1, x1, #1
	msr mdscr_el1, x1
1:
	/* The task's user key A, or EnIA cleared for a task that turned
	 * key A off (the kernel's key stays in the registers then); the
	 * exception return synchronises. */
	alternative_skip_unless ARM64_CAP_ADDR_AUTH, .Lpac_exit_done\@
	ptrauth_keys_kernel_addr x1, x28
	ldr x2, [x1, #KEYS_KERNEL_TO_SCTLR_USER]
	tbz x2, #SCTLR_ELx_ENIA_SHIFT, 2f
	ldp x2, x3, [x1, #KEYS_KERNEL_TO_USER_APIA]
	msr SYS_APIAKEYLO_EL1, x2
	msr SYS_APIAKEYHI_EL1, x3
	b .Lpac_exit_done\@
2:	mrs x2, sctlr_el1
	bic x2, x2, #SCTLR_ELx_ENIA
	msr sctlr_el1, x2
.Lpac_exit_done\@:
	ldr x23, [sp, #S_SP]
	msr sp_el0, x23
	.endif
	msr elr_el1, x21
	msr spsr_el1, x22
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
	ldr x30, [sp, #S_LR]
	add sp, sp, #PT_REGS_SIZE
	eret
	sb_after_eret
	.endm

	.section ".text.vectors", "ax"
	.balign 2048
SYM_DATA_START(vectors)
	kernel_ventry 1, t, 64, sync
	kernel_ventry 1, t, 64, irq
	kernel_ventry 1, t, 64, fiq
	kernel_ventry 1, t, 64, error

	kernel_ventry 1, h, 64, sync
	kernel_ventry 1, h, 64, irq
	kernel_ventry 1, h, 64, fiq
	kernel_ventry 1, h, 64, error

	kernel_ventry 0, t, 64, sync
	kernel_ventry 0, t, 64, irq
	kernel_ventry 0, t, 64, fiq
	kernel_ventry 0, t, 64, error

	kernel_ventry 0, t, 32, sync
	kernel_ventry 0, t, 32, irq
	kernel_ventry 0, t, 32, fiq
	kernel_ventry 0, t, 32, error
	.balign 128
SYM_DATA_END(vectors)
	.org vectors + 2048

	/* A conditional branch reaches only 1 MiB and the kernel text has
	 * outgrown that: the overflow check leaves the table through here. */
.Lbad_stack_far:
	b __bad_stack

	.section ".entry.text", "ax"

	.macro entry_handler, el, ht, regsize, label
SYM_FUNC_START_LOCAL(el\el\ht\()_\regsize\()_\label)
	kernel_entry \el, \regsize
	mov x0, sp
	bl el\el\ht\()_\regsize\()_\label\()_handler
	.if \el == 0
	b ret_to_user
	.else
	b ret_to_kernel
	.endif
SYM_FUNC_END(el\el\ht\()_\regsize\()_\label)
	.endm

	entry_handler 1, t, 64, sync
	entry_handler 1, t, 64, irq
	entry_handler 1, t, 64, fiq
	entry_handler 1, t, 64, error

	entry_handler 1, h, 64, sync
	entry_handler 1, h, 64, irq
	entry_handler 1, h, 64, fiq
	entry_handler 1, h, 64, error

	entry_handler 0, t, 64, sync
	entry_handler 0, t, 64, irq
	entry_handler 0, t, 64, fiq
	entry_handler 0, t, 64, error

	entry_handler 0, t, 32, sync
	entry_handler 0, t, 32, irq
	entry_handler 0, t, 32, fiq
	entry_handler 0, t, 32, error

SYM_FUNC_START(ret_to_kernel)
	kernel_exit 1
SYM_FUNC_END(ret_to_kernel)

/* The handler has done the return-to-user work and returns with all of
 * DAIF masked (exit_to_user_mode leaves it so), so there is nothing to
 * mask here. */
SYM_FUNC_START(ret_to_user)
	kernel_exit 0
SYM_FUNC_END(ret_to_user)

/* On the overflow stack: x0 and the reserved SP wait in TPIDRRO_EL0 and
 * TPIDR_EL0 (user values of those are lost; this path never returns). */
SYM_FUNC_START_LOCAL(__bad_stack)
	mrs x0, tpidrro_el0
	sub sp, sp, #PT_REGS_SIZE
	kernel_entry 1
	mrs x0, tpidr_el0
	add x0, x0, #PT_REGS_SIZE
	str x0, [sp, #S_SP]
	mov x0, sp
	bl handle_bad_stack
	/* Not reached: handle_bad_stack panics. */
.Lbad_stack_trap:
	brk #0x800
	.pushsection __bug_table, "awo", %progbits, .Lbad_stack_trap
	.balign 4
2:	.long .Lbad_stack_trap - 2b
	.long 3f - 2b
	.short __LINE__
	.short 0
	.popsection
	.pushsection .rodata.str1.1, "aMS", %progbits, 1
3:	.asciz "arch/arm64/kernel/entry.S"
	.popsection
	cpu_park_loop
SYM_FUNC_END(__bad_stack)

/* call_on_irq_stack(regs, handler): runs handler(regs) on this CPU's
 * interrupt stack.  The frame record pushed here links the unwinder from
 * the interrupt stack back to the task stack. */
SYM_FUNC_START(call_on_irq_stack)
	stp x29, x30, [sp, #-16]!
	mov x29, sp
	ldr_this_cpu x16, irq_stack_ptr, x17
	mov x15, #IRQ_STACK_SIZE
	add x16, x16, x15
	mov sp, x16
	blr x1
	mov sp, x29
	ldp x29, x30, [sp], #16
	ret
SYM_FUNC_END(call_on_irq_stack)

	.text
/* cpu_switch_to(prev, next): saves prev's callee-saved registers, frame
 * pointer, stack pointer and return address into its cpu_context, loads
 * next's, makes next current and installs next's kernel key A.  Returns
 * prev, on next's stack. */
SYM_FUNC_START(cpu_switch_to)
	mov x10, #TSK_CPU_CONTEXT
	add x8, x0, x10
	mov x9, sp
	stp x19, x20, [x8], #16
	stp x21, x22, [x8], #16
	stp x23, x24, [x8], #16
	stp x25, x26, [x8], #16
	stp x27, x28, [x8], #16
	stp x29, x9, [x8], #16
	str x30, [x8]
	add x8, x1, x10
	ldp x19, x20, [x8], #16
	ldp x21, x22, [x8], #16
	ldp x23, x24, [x8], #16
	ldp x25, x26, [x8], #16
	ldp x27, x28, [x8], #16
	ldp x29, x9, [x8], #16
	ldr x30, [x8]
	mov sp, x9
	msr sp_el0, x1
	/* next signs with its own kernel key from here on. */
	alternative_skip_unless ARM64_CAP_ADDR_AUTH, 1f
	ptrauth_keys_install_kernel_nosync x1, x8, x9, x10
	isb
1:	ret
SYM_FUNC_END(cpu_switch_to)

/* The first code of every new task: finish the switch (x0 is the task we
 * came from), run a kernel thread's function (x19, argument x20), then
 * leave to user mode as any return from an exception does. */
SYM_FUNC_START(ret_from_fork)
	bl schedule_tail
	cbz x19, 1f
	mov x0, x20
	blr x19
1:	mrs x28, sp_el0
	mov x0, sp
	bl asm_exit_to_user_mode
	b ret_to_user
SYM_FUNC_END(ret_from_fork)
