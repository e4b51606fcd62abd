/* Program entry: the kernel starts a program with sp at the argument count,
 * followed by the argument vector, a null, the environment and a null.  The
 * frame pointer and link register are cleared so that backtraces end here. */
	.text
	.globl _start
	.type _start, %function
_start:
	mov	x29, xzr
	mov	x30, xzr
	ldr	x0, [sp]		// argc
	add	x1, sp, #8		// argv
	add	x2, x1, x0, lsl #3
	add	x2, x2, #8		// envp: past argv's null
	and	sp, x1, #~15
	bl	main
	mov	x8, #94			// exit_group(main's result)
	svc	#0
	b	.
	.size _start, . - _start
