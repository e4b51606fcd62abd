/* Address-space switching: ASIDs and the translation table registers.
 * The generic code calls switch_mm from the context switch; the ASID
 * allocator (arch/arm64/mm/context.cpp) keeps the identifiers. */
#pragma once

#include <vemar/types.h>
#include <asm/sysreg.h>
#include <asm/tlbflush.h>

struct mm_struct;
struct task_struct;

__BEGIN_DECLS
void check_and_switch_context(struct mm_struct *mm);
void cpu_do_switch_mm(phys_addr_t pgd_phys, struct mm_struct *mm);
unsigned long arm64_mm_context_get(struct mm_struct *mm);
void arm64_mm_context_put(struct mm_struct *mm);
int asids_init(void);
void verify_cpu_asid_bits(void);
int asids_update_limit(void);
void cpu_set_reserved_ttbr0(void);
void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk);
__END_DECLS

/* The machine side of the allocator, kept apart so that the allocator
 * itself is plain code. */
static inline unsigned int arch_read_asid_field(void)
{
	return (unsigned int)((read_sysreg(id_aa64mmfr0_el1) >> 4) & 0xf);
}
static inline void arch_local_flush_tlb_all(void) { local_flush_tlb_all(); }
/* Exceptions masked, waiting for events and interrupts forever. */
[[noreturn]] static inline void arch_cpu_park(void)
{
	__asm__ volatile("msr daifset, #0xf" ::: "memory");
	for (;;)
		__asm__ volatile("wfe; wfi" ::: "memory");
}
