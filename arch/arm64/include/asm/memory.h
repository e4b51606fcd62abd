/* Kernel virtual layout and image constants shared by the start-up assembly,
 * the linker script and C code. */
#pragma once

#define VA_BITS 48
#define PAGE_SHIFT 12
#define PAGE_SIZE (1 << PAGE_SHIFT)
#define SZ_2M 0x200000
#define SZ_64K 0x10000
#define SEGMENT_ALIGN SZ_64K
#define MIN_KIMG_ALIGN SZ_2M

#define PAGE_OFFSET 0xffff000000000000
/* End of the linear map: half of the kernel's virtual range. */
#define PAGE_END 0xffff800000000000
#define KIMAGE_VADDR 0xffff800008000000
#define MODULES_VADDR 0xffff800000000000
/* The module window (128 MiB) ends where the vmalloc window, which starts
 * with the image, begins. */
#define MODULES_END (MODULES_VADDR + 0x8000000)
#define VMALLOC_START MODULES_END
#define VMALLOC_END 0xfffffbfff0000000
#define FIXADDR_TOP 0xfffffbfffe000000

#define THREAD_SHIFT 14
#define THREAD_SIZE (1 << THREAD_SHIFT)
#define THREAD_ALIGN (2 * THREAD_SIZE)
#define PT_REGS_SIZE 336
#define S_STACKFRAME 304 /* offset of the frame record inside pt_regs */

#define BOOT_CPU_MODE_EL1 0xe11
#define BOOT_CPU_MODE_EL2 0xe12

/* The compiler reads the stack-protector canary from the current task at this
 * offset (-mstack-protector-guard-offset); task_struct pins it. */
#define TSK_STACK_CANARY 24
#define TSK_STACK 32
#define TSK_TI_CPU 16
/* The context switch saves callee-saved registers here (task_struct). */
#define TSK_CPU_CONTEXT 64
/* The entry code reaches a task's pointer-authentication state through
 * THREAD_KEYS_KERNEL, the link-time offset of thread.keys_kernel in
 * task_struct (defined by process.cpp), and these offsets from it
 * (asm/thread_info.h pins them). */
#define KEYS_KERNEL_TO_SCTLR_USER 16
#define KEYS_KERNEL_TO_USER_APIA (-80)

#define IDMAP_DIR_SIZE (3 * PAGE_SIZE)
#define INIT_DIR_SIZE (3 * PAGE_SIZE)

#ifndef __ASSEMBLER__
#ifndef __LINKER_SCRIPT__
#include <vemar/types.h>
__BEGIN_DECLS
extern u64 kimage_vaddr;
extern u64 kimage_voffset;
/* Physical address the linear map starts from; a multiple of 1 GiB. */
extern s64 memstart_addr;
__END_DECLS
#define PHYS_OFFSET ((phys_addr_t)memstart_addr)

/* Physical address of a symbol of the kernel image. */
static inline phys_addr_t __pa_symbol(const volatile void *p)
{
	return (phys_addr_t)((u64)p - kimage_voffset);
}

/* Linear-map addresses have bit 47 clear; the image and everything above
 * it have it set. */
static inline bool __is_lm_address(u64 addr)
{
	return (addr - PAGE_OFFSET) < (PAGE_END - PAGE_OFFSET);
}

static inline phys_addr_t virt_to_phys(const volatile void *p)
{
	u64 addr = (u64)p;
	if (__is_lm_address(addr))
		return (addr & ~PAGE_OFFSET) + PHYS_OFFSET;
	return addr - kimage_voffset;
}

static inline void *phys_to_virt(phys_addr_t phys)
{
	return (void *)((phys - PHYS_OFFSET) | PAGE_OFFSET);
}

#define __pa(x) virt_to_phys((const volatile void *)(x))
#define __va(x) phys_to_virt((phys_addr_t)(x))
#endif
#endif
