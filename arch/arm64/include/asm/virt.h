/* The exception level the kernel booted at: whether the hypervisor mode
 * exists (the CPU entered at EL2) and whether the kernel runs in it (VHE). */
#pragma once

#include <vemar/types.h>
#include <asm/memory.h>
#include <asm/sysreg.h>

__BEGIN_DECLS
extern u32 __boot_cpu_mode[2];
/* The largest guest physical address size, in bits, the hypervisor has
 * promised guests; 0 while there is none. */
u32 get_kvm_ipa_limit(void);
__END_DECLS

static inline bool is_hyp_mode_available(void)
{
	return __boot_cpu_mode[0] == BOOT_CPU_MODE_EL2 && __boot_cpu_mode[1] == BOOT_CPU_MODE_EL2;
}

static inline bool is_kernel_in_hyp_mode(void)
{
	return read_sysreg(CurrentEL) == (2 << 2);
}
