/* The default return of a signal handler: rt_sigreturn (139).  The no-op
 * before the label keeps unwinders that look one instruction back from a
 * return address inside this code. */
	.text
	.balign 16
	nop
	.globl __kernel_rt_sigreturn
	.type __kernel_rt_sigreturn, %function
__kernel_rt_sigreturn:
	mov x8, #139
	svc #0
	.size __kernel_rt_sigreturn, . - __kernel_rt_sigreturn
