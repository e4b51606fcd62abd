/* Host layer: page geometry and a linear map onto host memory (a test that
 * lets code reach "physical" memory points host_linear_offset at a buffer of
 * its own: virtual = physical + offset), and the task-stack geometry and the
 * task_struct offsets the target pins, for code that reads the current task's
 * descriptor. */
#pragma once

#define THREAD_SHIFT 14
#define THREAD_SIZE (1 << THREAD_SHIFT)
#define THREAD_ALIGN (2 * THREAD_SIZE)
#define TSK_STACK_CANARY 24
#define TSK_STACK 32
#define TSK_TI_CPU 16
#define TSK_CPU_CONTEXT 64

#include <vemar/types.h>

#define PAGE_SHIFT 12
#define PAGE_SIZE (1 << PAGE_SHIFT)
#define PAGE_OFFSET 0UL
/* The kernel's module and vmalloc windows, as on the target: only numbers
 * to the range allocator. */
#define MODULES_VADDR 0xffff800000000000UL
#define MODULES_END (MODULES_VADDR + 0x8000000UL)
#define VMALLOC_START MODULES_END
#define VMALLOC_END 0xfffffbfff0000000UL
/* What the task record pins (vemar/sched.h), as on the target. */
#define THREAD_SHIFT 14
#define THREAD_SIZE (1 << THREAD_SHIFT)
#define TSK_STACK_CANARY 24
#define TSK_STACK 32
#define TSK_TI_CPU 16
#define TSK_CPU_CONTEXT 64

__BEGIN_DECLS
extern uintptr_t host_linear_offset;
/* The memory map: the descriptor of frame p lies at host_vmemmap_base +
 * p * 64 (tests/host/support/host_mm.cpp). */
extern uintptr_t host_vmemmap_base;
__END_DECLS
#define vmemmap ((struct page *)host_vmemmap_base)

static inline void *phys_to_virt(phys_addr_t phys)
{
	return (void *)(uintptr_t)(phys + host_linear_offset);
}

static inline phys_addr_t virt_to_phys(const volatile void *p)
{
	return (phys_addr_t)((uintptr_t)p - host_linear_offset);
}

/* Every host address of the stand-in RAM is a linear-map address. */
static inline bool __is_lm_address(u64 addr)
{
	return true;
}

#define __pa(x) virt_to_phys((const volatile void *)(x))
#define __va(x) phys_to_virt((phys_addr_t)(x))
