/* Host layer: address-space switching.  The ASID allocator
 * (arch/arm64/mm/context.cpp) builds on the host; the registers it reads
 * and the local TLB flush are the host layer's
 * (tests/host/support/host_mm_space.cpp). */
#pragma once

#include <vemar/types.h>
#include <csetjmp>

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
/* The ASID-size field the emulated CPU reports (0: 8 bits, 2: 16 bits). */
extern unsigned int host_asid_field;
/* Where a parked CPU returns to the test (none: the park aborts). */
extern jmp_buf *host_park_jump;
/* Local TLB flushes per emulated CPU. */
extern unsigned int host_local_tlb_flushes[8];
unsigned int arch_read_asid_field(void);
void arch_local_flush_tlb_all(void);
/* A parked CPU: the host layer's version returns to the test through
 * host_park_jump when it is set, else aborts. */
[[noreturn]] void arch_cpu_park(void);
__END_DECLS
