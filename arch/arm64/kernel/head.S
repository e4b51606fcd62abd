/* The image header and the boot processor's path from the first instruction to
 * start_kernel: record the boot arguments, settle the exception level, build
 * the identity and kernel maps, turn the MMU on, relocate, clear BSS.
 *
 * Until __enable_mmu everything runs with the MMU and data cache off, so each
 * store that later cached code reads is followed by a barrier and an
 * invalidation of its line.  No stack is used before __primary_switched;
 * routines keep their values in registers:
 *   x19  boot mode (0xe11 / 0xe12)     x21  device-tree physical address
 *   x22  physical address of _text     x23  virtual offset within 2 MiB */
#include <asm/assembler.h>
#include <asm/memory.h>
#include <asm/sysreg.h>
#include <asm/cpufeature.h>

/* ---- the image header (file offset 0) ---------------------------------- */
	.section ".head.text", "ax"
SYM_FUNC_START(_head)
	/* "MZ" as its low half; as an instruction, ccmp x18, #0, #0xd, pl,
	 * which only touches the condition flags. */
	.inst 0xfa405a4d
	b primary_entry
	.quad 0				/* text offset */
	.quad __image_size		/* effective image size */
	.quad 0xa			/* LE, 4 KiB pages, anywhere in memory */
	.quad 0
	.quad 0
	.quad 0
	.ascii "ARMd"
	.long .Lpe_header - _head

.Lpe_header:
	.ascii "PE"
	.short 0
	/* COFF file header */
	.short 0xaa64			/* Machine: ARM64 */
	.short 2			/* NumberOfSections */
	.long 0				/* TimeDateStamp */
	.long 0				/* PointerToSymbolTable */
	.long 0				/* NumberOfSymbols */
	.short .Lsection_table - .Lopt_header
	.short 0x206			/* executable, no line numbers, no debug info */
.Lopt_header:
	.short 0x20b			/* PE32+ */
	.byte 0x02			/* MajorLinkerVersion */
	.byte 0x14			/* MinorLinkerVersion */
	.long __pecoff_code_size
	.long __pecoff_data_size	/* SizeOfInitializedData */
	.long 0				/* SizeOfUninitializedData */
	.long __pecoff_entry
	.long __pecoff_code_offset	/* BaseOfCode */
	.quad 0				/* ImageBase */
	.long SEGMENT_ALIGN		/* SectionAlignment */
	.long 0x200			/* FileAlignment */
	.short 0, 0			/* OperatingSystemVersion */
	.short 1, 0			/* ImageVersion */
	.short 0, 0			/* SubsystemVersion */
	.long 0				/* Win32VersionValue */
	.long __image_size		/* SizeOfImage */
	.long __pecoff_code_offset	/* SizeOfHeaders */
	.long 0				/* CheckSum */
	.short 10			/* Subsystem: EFI application */
	.short 0			/* DllCharacteristics */
	.quad 0, 0, 0, 0		/* stack and heap reserve/commit */
	.long 0				/* LoaderFlags */
	.long (.Lsection_table - .Ldata_dirs) / 8
.Ldata_dirs:
	.quad 0				/* export */
	.quad 0				/* import */
	.quad 0				/* resource */
	.quad 0				/* exception */
	.quad 0				/* certificate */
	.quad 0				/* base relocation */
.Lsection_table:
	.ascii ".text\0\0\0"
	.long __pecoff_code_size	/* VirtualSize */
	.long __pecoff_code_offset	/* VirtualAddress */
	.long __pecoff_code_size	/* SizeOfRawData */
	.long __pecoff_code_offset	/* PointerToRawData */
	.long 0, 0			/* relocations, line numbers */
	.short 0, 0
	.long 0x60000020		/* code, execute, read */

	.ascii ".data\0\0\0"
	.long __pecoff_data_size
	.long __pecoff_data_offset
	.long __pecoff_data_rawsize
	.long __pecoff_data_offset
	.long 0, 0
	.short 0, 0
	.long 0xc0000040		/* initialised data, read, write */
.Lheader_end:
SYM_FUNC_END(_head)

/* ---- variables written with the MMU off -------------------------------- */
	.section ".mmuoff.data.write", "aw"
	.balign 64
SYM_DATA_START(boot_args)
	.quad 0, 0, 0, 0
SYM_DATA_END(boot_args)
	.balign 64
SYM_DATA_START(__boot_cpu_mode)
	.long BOOT_CPU_MODE_EL2
	.long BOOT_CPU_MODE_EL1
SYM_DATA_END(__boot_cpu_mode)
	.balign 64
SYM_DATA_START(__early_cpu_boot_status)
	.quad 0
SYM_DATA_END(__early_cpu_boot_status)
	.balign 64
SYM_DATA_START(vabits_actual)
	.quad 0
SYM_DATA_END(vabits_actual)
	.balign 64
SYM_DATA_START(secondary_holding_pen_release)
	.quad -1
SYM_DATA_END(secondary_holding_pen_release)
	.balign 64
SYM_DATA_START(idmap_t0sz)
	.quad 64 - VA_BITS
SYM_DATA_END(idmap_t0sz)
	.balign 64
SYM_DATA_START(idmap_ptrs_per_pgd)
	.quad 512
SYM_DATA_END(idmap_ptrs_per_pgd)

/* Written after the MMU is on; kept out of BSS, which is cleared late. */
	.data
	.balign 8
SYM_DATA_START(__fdt_pointer)
	.quad 0
SYM_DATA_END(__fdt_pointer)
SYM_DATA_START(kimage_vaddr)
	.quad _text
SYM_DATA_END(kimage_vaddr)
SYM_DATA_START(kimage_voffset)
	.quad 0
SYM_DATA_END(kimage_voffset)

/* ---- primary entry ------------------------------------------------------ */
	.section ".init.entry.text", "ax"
SYM_FUNC_START(primary_entry)
	bl preserve_boot_args
	bl init_kernel_el
	mov w19, w0
	adrp x22, _text
	and x23, x22, #(MIN_KIMG_ALIGN - 1)
	bl set_cpu_boot_mode_flag
	bl __create_page_tables
	bl __cpu_setup
	b __primary_switch
SYM_FUNC_END(primary_entry)

SYM_FUNC_START_LOCAL(preserve_boot_args)
	mov x21, x0
	adr_l x0, boot_args
	stp x21, x1, [x0]
	stp x2, x3, [x0, #16]
	dmb sy
	add x1, x0, #32
	dcache_inval_range x0, x1, x2, x3
	ret
SYM_FUNC_END(preserve_boot_args)

/* Map [vstart, vend] at phys through a three-level chain starting at tbl.
 * The tables below the top level are the pages that follow tbl.
 *   x0 tbl, x1 vstart, x2 vend (inclusive), x3 phys, x4 top-level entries
 * Clobbers x0-x14. */
SYM_FUNC_START_LOCAL(map_range)
	sub x14, x4, #1			/* top-level index mask */
	add x5, x0, #PAGE_SIZE		/* next table page */
	mov x13, #0			/* extra tables at the level above */
	mov x12, #39			/* shift */
	mov x11, #2			/* levels of tables to write */
1:	lsr x6, x1, x12
	and x6, x6, x14			/* start index */
	lsr x7, x2, x12
	and x7, x7, x14
	add x7, x7, x13, lsl #9		/* end index, across the extra tables */
	sub x13, x7, x6			/* extra tables for the next level */
	mov x8, x5
2:	orr x9, x8, #3			/* table descriptor */
	str x9, [x0, x6, lsl #3]
	add x8, x8, #PAGE_SIZE
	add x6, x6, #1
	cmp x6, x7
	b.ls 2b
	mov x0, x5			/* descend */
	add x5, x8, #0
	mov x14, #511
	sub x12, x12, #9
	subs x11, x11, #1
	b.ne 1b
	/* 2 MiB level: block descriptors */
	lsr x6, x1, #21
	and x6, x6, #511
	lsr x7, x2, #21
	and x7, x7, #511
	add x7, x7, x13, lsl #9
	and x9, x3, #~(SZ_2M - 1)
	mov_q x10, 0x0040000000000701
	orr x9, x9, x10
3:	str x9, [x0, x6, lsl #3]
	add x9, x9, #SZ_2M
	add x6, x6, #1
	cmp x6, x7
	b.ls 3b
	ret
SYM_FUNC_END(map_range)

SYM_FUNC_START_LOCAL(__create_page_tables)
	mov x28, lr
	/* Clear init_pg_dir; its lines may hold stale data from the loader. */
	adr_l x0, init_pg_dir
	adr_l x1, init_pg_end
	dcache_inval_range x0, x1, x2, x3
	adr_l x0, init_pg_dir
	adr_l x1, init_pg_end
1:	stp xzr, xzr, [x0], #16
	stp xzr, xzr, [x0], #16
	stp xzr, xzr, [x0], #16
	stp xzr, xzr, [x0], #16
	cmp x0, x1
	b.lo 1b

	adr_l x0, idmap_pg_dir
	adr_l x1, idmap_pg_end
	dcache_inval_range x0, x1, x2, x3
	adr_l x0, idmap_pg_dir
	adr_l x1, idmap_pg_end
1:	stp xzr, xzr, [x0], #16
	stp xzr, xzr, [x0], #16
	stp xzr, xzr, [x0], #16
	stp xzr, xzr, [x0], #16
	cmp x0, x1
	b.lo 1b

	mov x0, #VA_BITS
	adr_l x1, vabits_actual
	str x0, [x1]
	dmb sy
	add x2, x1, #8
	dcache_inval_range x1, x2, x3, x4

	/* Identity map of the MMU-on text.  When it lies above 48 bits of
	 * physical address, widen TTBR0's range to reach it. */
	adr_l x1, __idmap_text_end
	clz x0, x1
	cmp x0, #(64 - VA_BITS)
	b.ge 2f
	adr_l x1, idmap_t0sz
	str x0, [x1]
	mov x0, #512
	adr_l x2, idmap_ptrs_per_pgd
	str x0, [x2]
	dmb sy
	add x3, x1, #8
	dcache_inval_range x1, x3, x4, x5
	add x3, x2, #8
	dcache_inval_range x2, x3, x4, x5
2:	adr_l x0, idmap_pg_dir
	adr_l x1, __idmap_text_start
	adr_l x2, __idmap_text_end
	sub x2, x2, #1
	mov x3, x1
	ldr_l x4, idmap_ptrs_per_pgd
	bl map_range

	/* Kernel map: KIMAGE_VADDR + offset onto the physical image. */
	adr_l x0, init_pg_dir
	mov_q x1, KIMAGE_VADDR
	add x1, x1, x23
	adrp x3, _text
	adr_l x2, _end
	sub x2, x2, x3
	add x2, x2, x1
	sub x2, x2, #1
	mov x4, #512
	bl map_range

	dmb sy
	adr_l x0, idmap_pg_dir
	adr_l x1, idmap_pg_end
	dcache_inval_range x0, x1, x2, x3
	adr_l x0, init_pg_dir
	adr_l x1, init_pg_end
	dcache_inval_range x0, x1, x2, x3
	ret x28
SYM_FUNC_END(__create_page_tables)

SYM_FUNC_START_LOCAL(__primary_switched)
	adr_l x4, init_task
	msr sp_el0, x4
	ldr x5, [x4, #TSK_STACK]
	add sp, x5, #THREAD_SIZE
	sub sp, sp, #PT_REGS_SIZE
	stp xzr, xzr, [sp, #S_STACKFRAME]
	add x29, sp, #S_STACKFRAME

	ldr w5, [x4, #TSK_TI_CPU]
	adr_l x6, __per_cpu_offset
	ldr x6, [x6, x5, lsl #3]
	msr tpidr_el1, x6

	adr_l x8, vectors
	msr vbar_el1, x8
	isb

	str_l x21, __fdt_pointer, x5
	ldr_l x4, kimage_vaddr
	sub x4, x4, x22
	str_l x4, kimage_voffset, x5

	adr_l x0, __bss_start
	mov x1, xzr
	adr_l x2, __bss_stop
	sub x2, x2, x0
	bl __pi_memset
	dsb ishst

	mov x0, x21
	bl early_fdt_map
	bl init_feature_override
	bl switch_to_vhe
	bl start_kernel
	brk #0x800
SYM_FUNC_END(__primary_switched)

/* ---- code that must stay reachable with the MMU off -------------------- */
	.section ".idmap.text", "ax"

/* Returns the boot mode in w0, at EL1 (or at EL2 on a CPU that cannot clear E2H). */
SYM_FUNC_START(init_kernel_el)
	mrs x0, CurrentEL
	cmp x0, #CURRENTEL_EL2
	b.eq init_el2
init_el1:
	mov_q x0, INIT_SCTLR_EL1_MMU_OFF
	msr sctlr_el1, x0
	isb
	mov_q x0, INIT_PSTATE_EL1
	msr spsr_el1, x0
	msr elr_el1, lr
	mov w0, #BOOT_CPU_MODE_EL1
	eret

init_el2:
	mov_q x0, HCR_HOST_NVHE_FLAGS
	msr hcr_el2, x0
	isb
	mov_q x0, INIT_SCTLR_EL2_MMU_OFF
	msr sctlr_el2, x0
	isb

	/* EL1 may use the physical counter and timer; no virtual offset. */
	mov x0, #3
	msr cnthctl_el2, x0
	msr cntvoff_el2, xzr

	/* Debug: hand all PMU counters to EL1, and the profiling and trace
	 * buffers when EL2 does not own them. */
	mrs x1, id_aa64dfr0_el1
	sbfx x0, x1, #8, #4
	cmp x0, #1
	b.lt 1f
	mrs x0, pmcr_el0
	ubfx x0, x0, #11, #5
	b 2f
1:	mov x0, xzr
2:	ubfx x2, x1, #32, #4
	cbz x2, 3f
	mrs x2, SYS_PMBIDR_EL1
	tbnz x2, #4, 4f
	mov x2, #0x50
	msr SYS_PMSCR_EL2, x2
4:	orr x0, x0, #(3 << 12)
3:	ubfx x2, x1, #44, #4
	cbz x2, 5f
	mrs x2, SYS_TRBIDR_EL1
	tbnz x2, #4, 5f
	orr x0, x0, #(3 << 24)
5:	msr mdcr_el2, x0

	mrs x1, id_aa64mmfr1_el1
	ubfx x0, x1, #16, #4
	cbz x0, 1f
	msr SYS_LORC_EL1, xzr
1:	msr vttbr_el2, xzr

	/* GIC system registers for EL1. */
	mrs x0, id_aa64pfr0_el1
	ubfx x0, x0, #24, #4
	cbz x0, 1f
	mrs x0, SYS_ICC_SRE_EL2
	orr x0, x0, #1
	orr x0, x0, #(1 << 3)
	msr SYS_ICC_SRE_EL2, x0
	isb
	mrs x0, SYS_ICC_SRE_EL2
	tbz x0, #0, 1f
	msr SYS_ICH_HCR_EL2, xzr
1:
	msr hstr_el2, xzr
	mrs x0, midr_el1
	msr vpidr_el2, x0
	mrs x0, mpidr_el1
	msr vmpidr_el2, x0

	/* No FP/SIMD trap; SVE untrapped with the largest vector length. */
	mov x0, #0x33ff
	msr cptr_el2, x0
	mrs x1, id_aa64pfr0_el1
	ubfx x1, x1, #32, #4
	cbz x1, 1f
	bic x0, x0, #(1 << 8)
	msr cptr_el2, x0
	isb
	mov x1, #0x1ff
	msr SYS_ZCR_EL2, x1
1:
	/* Fine-grained traps off. */
	mrs x1, id_aa64mmfr0_el1
	ubfx x1, x1, #56, #4
	cbz x1, 2f
	mov x0, xzr
	mrs x1, id_aa64dfr0_el1
	ubfx x1, x1, #32, #4
	cmp x1, #3
	b.lt 1f
	orr x0, x0, #(1 << 62)
1:	msr SYS_HDFGRTR_EL2, x0
	msr SYS_HDFGWTR_EL2, x0
	msr SYS_HFGRTR_EL2, xzr
	msr SYS_HFGWTR_EL2, xzr
	msr SYS_HFGITR_EL2, xzr
	mrs x1, id_aa64pfr0_el1
	ubfx x1, x1, #44, #4
	cbz x1, 2f
	msr SYS_HAFGRTR_EL2, xzr
2:
	mov_q x0, INIT_PSTATE_EL1
	msr spsr_el2, x0
	adr_l x0, __hyp_stub_vectors
	msr vbar_el2, x0
	isb

	/* A CPU that only runs with E2H set keeps the kernel at EL2. */
	mrs x1, hcr_el2
	tbz x1, #HCR_E2H_BIT, 1f
	mov_q x0, INIT_SCTLR_EL1_MMU_OFF
	msr SYS_SCTLR_EL12, x0
	mov_q x0, INIT_PSTATE_EL2
	msr spsr_el1, x0
	adr_l x0, __cpu_stick_to_vhe
	msr elr_el1, x0
	eret
1:
	mov_q x0, INIT_SCTLR_EL1_MMU_OFF
	msr sctlr_el1, x0
	msr elr_el2, lr
	mov w0, #BOOT_CPU_MODE_EL2
	eret
SYM_FUNC_END(init_kernel_el)

SYM_FUNC_START_LOCAL(__cpu_stick_to_vhe)
	mov x0, #HVC_VHE_RESTART
	hvc #0
	mov x0, #BOOT_CPU_MODE_EL2
	ret
SYM_FUNC_END(__cpu_stick_to_vhe)

/* w0: the mode this CPU booted in. */
SYM_FUNC_START(set_cpu_boot_mode_flag)
	adr_l x1, __boot_cpu_mode
	cmp w0, #BOOT_CPU_MODE_EL2
	b.ne 1f
	add x1, x1, #4
1:	str w0, [x1]
	dmb sy
	add x2, x1, #4
	dcache_inval_range x1, x2, x3, x4
	ret
SYM_FUNC_END(set_cpu_boot_mode_flag)

/* Moves the kernel to EL2 when every CPU so far booted there and VHE works. */
SYM_FUNC_START(switch_to_vhe)
	adr_l x1, __boot_cpu_mode
	ldr w0, [x1]
	cmp w0, #BOOT_CPU_MODE_EL2
	b.ne 1f
	mrs x0, CurrentEL
	cmp x0, #CURRENTEL_EL1
	b.ne 1f
	mov x0, #HVC_VHE_RESTART
	hvc #0
1:	ret
SYM_FUNC_END(switch_to_vhe)

/* Returns the SCTLR_EL1 value that turns the MMU on. */
SYM_FUNC_START(__cpu_setup)
	tlbi vmalle1
	dsb nsh
	mov x1, #(3 << 20)
	msr cpacr_el1, x1
	mov x1, #(1 << 12)
	msr mdscr_el1, x1
	isb
	msr daifclr, #8
	mrs x1, id_aa64dfr0_el1
	sbfx x1, x1, #8, #4
	cmp x1, #1
	b.lt 1f
	msr pmuserenr_el0, xzr
1:	mrs x1, id_aa64pfr0_el1
	ubfx x1, x1, #44, #4
	cbz x1, 2f
	msr SYS_AMUSERENR_EL0, xzr
2:
	mov_q x10, TCR_EL1_BASE
	ldr_l x9, idmap_t0sz
	bfi x10, x9, #0, #6
	mrs x5, id_aa64mmfr0_el1
	and x5, x5, #7
	mov x6, #5
	cmp x5, x6
	csel x5, x5, x6, ls
	bfi x10, x5, #32, #3
	mrs x6, id_aa64mmfr1_el1
	ubfx x6, x6, #0, #4
	cbz x6, 3f
	orr x10, x10, #(1 << 39)
3:	mov_q x5, MAIR_EL1_INIT
	msr mair_el1, x5
	msr tcr_el1, x10
	mov_q x0, INIT_SCTLR_EL1_MMU_ON
	ret
SYM_FUNC_END(__cpu_setup)

/* x0: SCTLR_EL1 value, x1: physical address of the kernel's top-level table. */
SYM_FUNC_START(__enable_mmu)
	mrs x2, id_aa64mmfr0_el1
	ubfx x2, x2, #28, #4
	cmp x2, #7
	b.hi __no_granule_support
	adr_l x2, __early_cpu_boot_status
	str xzr, [x2]
	dmb sy
	add x3, x2, #8
	dcache_inval_range x2, x3, x4, x5
	adrp x2, idmap_pg_dir
	msr ttbr0_el1, x2
	msr ttbr1_el1, x1
	isb
	msr sctlr_el1, x0
	isb
	ic iallu
	dsb nsh
	isb
	ret
SYM_FUNC_END(__enable_mmu)

SYM_FUNC_START_LOCAL(__no_granule_support)
	mov x0, #(CPU_STUCK_IN_KERNEL | CPU_STUCK_REASON_NO_GRAN)
	adr_l x1, __early_cpu_boot_status
	str x0, [x1]
	dmb sy
	add x2, x1, #8
	dcache_inval_range x1, x2, x3, x4
	cpu_park_loop
SYM_FUNC_END(__no_granule_support)

/* Applies the R_AARCH64_RELATIVE entries at the running virtual address.
 * Needed even at offset 0: the file holds absolute pointers as zero. */
SYM_FUNC_START_LOCAL(__relocate_kernel)
	mov_q x9, KIMAGE_VADDR
	add x9, x9, x23			/* running address of _text */
	ldr w10, =__rela_offset
	ldr w11, =__rela_size
	add x10, x10, x9		/* first entry */
	add x11, x11, x10		/* end */
	mov_q x12, KIMAGE_VADDR
	sub x12, x9, x12		/* displacement from the link address */
0:	cmp x10, x11
	b.hs 1f
	ldp x13, x14, [x10], #24
	ldur x15, [x10, #-8]
	cmp w14, #R_AARCH64_RELATIVE
	b.ne 0b
	add x15, x15, x12
	str x15, [x13, x12]
	b 0b
1:	ret
SYM_FUNC_END(__relocate_kernel)

SYM_FUNC_START_LOCAL(__primary_switch)
	adrp x1, init_pg_dir
	bl __enable_mmu
	bl __relocate_kernel
	ldr x8, =__primary_switched
	mov x0, x22
	br x8
SYM_FUNC_END(__primary_switch)
	.ltorg

/* Secondary CPUs started by firmware. */
SYM_FUNC_START(secondary_entry)
	bl init_kernel_el
	bl set_cpu_boot_mode_flag
	b secondary_startup
SYM_FUNC_END(secondary_entry)

/* Secondary CPUs that firmware parks in a loop wait here for their release. */
SYM_FUNC_START(secondary_holding_pen)
	bl init_kernel_el
	bl set_cpu_boot_mode_flag
	mrs x0, mpidr_el1
	mov_q x1, MPIDR_HWID_BITMASK
	and x0, x0, x1
	adr_l x3, secondary_holding_pen_release
1:	ldr x4, [x3]
	cmp x4, x0
	b.eq secondary_startup
	wfe
	b 1b
SYM_FUNC_END(secondary_holding_pen)

SYM_FUNC_START_LOCAL(secondary_startup)
	bl switch_to_vhe
	bl __cpu_setup
	adrp x1, swapper_pg_dir
	bl __enable_mmu
	ldr x8, =__secondary_switched
	br x8
SYM_FUNC_END(secondary_startup)
	.ltorg

	.text
SYM_FUNC_START_LOCAL(__secondary_switched)
	adr_l x5, vectors
	msr vbar_el1, x5
	isb
	adr_l x0, secondary_data
	ldr x2, [x0]			/* task */
	cbz x2, __secondary_too_slow
	msr sp_el0, x2
	ldr x5, [x2, #TSK_STACK]
	add sp, x5, #THREAD_SIZE
	sub sp, sp, #PT_REGS_SIZE
	stp xzr, xzr, [sp, #S_STACKFRAME]
	add x29, sp, #S_STACKFRAME
	ldr w5, [x2, #TSK_TI_CPU]
	adr_l x6, __per_cpu_offset
	ldr x6, [x6, x5, lsl #3]
	msr tpidr_el1, x6
	/* The kernel's return addresses are signed from here on, with this
	 * CPU's first task's key A, when the system and this CPU have
	 * address authentication. */
	alternative_skip_unless ARM64_CAP_ADDR_AUTH, 1f
	mrs x5, id_aa64isar1_el1
	ubfx x5, x5, #4, #8
	cbz x5, 1f
	mov_q x5, SCTLR_PAC_ADDR_ENABLES
	mrs x6, sctlr_el1
	orr x6, x6, x5
	msr sctlr_el1, x6
	ptrauth_keys_install_kernel_nosync x2, x5, x6, x7
	isb
1:	bl secondary_start_kernel
	brk #0x800
SYM_FUNC_END(__secondary_switched)

SYM_FUNC_START_LOCAL(__secondary_too_slow)
	cpu_park_loop
SYM_FUNC_END(__secondary_too_slow)

/* Filled by the CPU bring-up code before it starts a secondary CPU: the task
 * the CPU runs first (zero means the bring-up side gave up waiting) and the
 * CPU's boot status. */
	.data
	.balign 8
SYM_DATA_START(secondary_data)
	.quad 0, 0
SYM_DATA_END(secondary_data)
