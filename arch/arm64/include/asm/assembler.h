/* Assembly helpers: PC-relative address loads that work before relocation and
 * with the MMU off, 64-bit immediates, and cache maintenance by range. */
#pragma once

#ifdef __ASSEMBLER__
#include <asm/linkage.h>
#include <asm/sysreg.h>

	/* Address of a symbol, PC-relative (+/- 4 GiB). */
	.macro adr_l, dst, sym
	adrp \dst, \sym
	add \dst, \dst, :lo12:\sym
	.endm

	.macro ldr_l, dst, sym, tmp=
	.ifb \tmp
	adrp \dst, \sym
	ldr \dst, [\dst, :lo12:\sym]
	.else
	adrp \tmp, \sym
	ldr \dst, [\tmp, :lo12:\sym]
	.endif
	.endm

	.macro str_l, src, sym, tmp
	adrp \tmp, \sym
	str \src, [\tmp, :lo12:\sym]
	.endm

	.macro mov_q, reg, val
	movz \reg, :abs_g3:\val
	movk \reg, :abs_g2_nc:\val
	movk \reg, :abs_g1_nc:\val
	movk \reg, :abs_g0_nc:\val
	.endm

	/* Smallest data cache line, from CTR_EL0.DminLine. */
	.macro dcache_line_size, reg, tmp
	mrs \tmp, ctr_el0
	ubfx \tmp, \tmp, #16, #4
	mov \reg, #4
	lsl \reg, \reg, \tmp
	.endm

	/* Applies the cache maintenance op (ivac, cvac, ...) by line to
	 * [start, end), then waits for it; clobbers start, tmp1, tmp2. */
	.macro dcache_by_line_op, op, start, end, tmp1, tmp2
	dcache_line_size \tmp1, \tmp2
	sub \tmp2, \tmp1, #1
	bic \start, \start, \tmp2
9998:	dc \op, \start
	add \start, \start, \tmp1
	cmp \start, \end
	b.lo 9998b
	dsb sy
	.endm

	/* Invalidate [start, end) to the point of coherency. */
	.macro dcache_inval_range, start, end, tmp1, tmp2
	dcache_by_line_op ivac, \start, \end, \tmp1, \tmp2
	.endm

	/* Clean [start, end) to the point of coherency. */
	.macro dcache_clean_range, start, end, tmp1, tmp2
	dcache_by_line_op cvac, \start, \end, \tmp1, \tmp2
	.endm

	.macro cpu_park_loop
9997:	wfe
	wfi
	b 9997b
	.endm
	/* A branch to \label that the boot-time alternatives turn into a NOP
	 * once capability \cap is present: the code between this and \label
	 * runs only on systems with the capability. */
	.macro alternative_skip_unless, cap, label
.Lalt_orig\@:
	b \label
.Lalt_orig_end\@:
	.pushsection .altinstructions, "a"
	.balign 4
	.word .Lalt_orig\@ - .
	.word .Lalt_repl\@ - .
	.hword \cap
	.byte .Lalt_orig_end\@ - .Lalt_orig\@
	.byte .Lalt_repl_end\@ - .Lalt_repl\@
	.popsection
	.pushsection .altinstr_replacement, "ax"
.Lalt_repl\@:
	nop
.Lalt_repl_end\@:
	.popsection
	.endm

	/* Pointer authentication of the kernel: \tsk is a task, \tmp
	 * becomes the address of its kernel key A (task_struct offset
	 * THREAD_KEYS_KERNEL; the user-controlled SCTLR_EL1 bits and the
	 * user keys lie at fixed distances from it, asm/memory.h). */
	.macro ptrauth_keys_kernel_addr, tmp, tsk
	movz \tmp, #:abs_g0:THREAD_KEYS_KERNEL
	add \tmp, \tsk, \tmp
	.endm

	/* Loads the task's kernel key A into the key registers (no barrier). */
	.macro ptrauth_keys_install_kernel_nosync, tsk, tmp1, tmp2, tmp3
	ptrauth_keys_kernel_addr \tmp1, \tsk
	ldp \tmp2, \tmp3, [\tmp1]
	msr SYS_APIAKEYLO_EL1, \tmp2
	msr SYS_APIAKEYHI_EL1, \tmp3
	.endm
#endif
