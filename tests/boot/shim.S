/* A stand-in boot loader for boot tests: QEMU starts this ELF, which enters
 * an image loaded elsewhere with a device tree of its choosing in x0 and the
 * given x1, as a boot loader would.  Built in variants by the kernel build. */
	.text
	.globl _start
_start:
	ldr x0, =SHIM_DTB
	ldr x1, =SHIM_X1
	mov x2, xzr
	mov x3, xzr
	ldr x4, =SHIM_IMAGE
	br x4
	.ltorg
