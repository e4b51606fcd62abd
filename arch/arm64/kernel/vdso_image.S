/* The vDSO image (arch/arm64/kernel/vdso, linked by the build into
 * vdso/vdso.so) as whole pages of the kernel's read-only data. */
	.section .rodata.vdso, "a"
	.balign 4096
	.globl vdso_start
vdso_start:
	.incbin VDSO_SO_PATH
	.balign 4096
	.globl vdso_end
vdso_end:
	.previous
