/* Host layer: the machine side of address-space switching for the ASID
 * allocator (arch/arm64/mm/context.cpp): the ASID-size field the emulated
 * CPU reports, the local TLB flush (counted per emulated CPU), the
 * translation-register writes (nothing to do) and the kernel's address
 * space, whose tables are the machine's.  Weak, so a test can observe them
 * with its own. */
#include <vemar/mm_space.h>
#include <asm/mmu_context.h>
#include <asm/percpu.h>
#include <csetjmp>
#include <cstdlib>

unsigned int host_asid_field = 2;
unsigned int host_local_tlb_flushes[8];
jmp_buf *host_park_jump;

extern "C" {

__attribute__((weak)) struct mm_struct init_mm;

__attribute__((weak)) void cpu_do_switch_mm(phys_addr_t, struct mm_struct *) {}
__attribute__((weak)) void cpu_set_reserved_ttbr0(void) {}
__attribute__((weak)) unsigned int arch_read_asid_field(void)
{
	return host_asid_field;
}
__attribute__((weak)) void arch_local_flush_tlb_all(void)
{
	host_local_tlb_flushes[host_cpu & 7]++;
}
__attribute__((weak)) void arch_cpu_park(void)
{
	if (host_park_jump)
		longjmp(*host_park_jump, 1);
	abort();
}
} // extern "C"
