/* System-register encodings and the fixed values the start-up code programs.
 * Registers the assembler may not know by name are given by encoding. */
#pragma once

#define CURRENTEL_EL1 (1 << 2)
#define CURRENTEL_EL2 (2 << 2)

#define INIT_SCTLR_EL1_MMU_OFF 0x30500800
#define INIT_SCTLR_EL1_MMU_ON 0x0200002034f4d91d
#define INIT_SCTLR_EL2_MMU_OFF 0x30c50830
#define HCR_HOST_NVHE_FLAGS 0x0100030080000000
#define HCR_HOST_VHE_FLAGS 0x488000000
#define HCR_E2H_BIT 34
#define INIT_PSTATE_EL1 0x3c5
#define INIT_PSTATE_EL2 0x3c9
#define TCR_EL1_BASE 0x00100070b5503510
#define MAIR_EL1_INIT 0x000000040044ffff
#define MPIDR_HWID_BITMASK 0xff00ffffff

#define SCTLR_ELx_ENIA_SHIFT 31
#ifdef __ASSEMBLER__
#define SCTLR_ELx_ENIA (1 << SCTLR_ELx_ENIA_SHIFT)
#else
#define SCTLR_ELx_ENIA (1UL << SCTLR_ELx_ENIA_SHIFT)
#endif
#define SCTLR_ELx_ENIB (1UL << 30)
#define SCTLR_ELx_ENDA (1UL << 27)
#define SCTLR_ELx_ENDB (1UL << 13)
/* EnIA | EnIB | EnDA | EnDB */
#define SCTLR_PAC_ADDR_ENABLES 0xc8002000

/* Hypervisor stub calls (x0). */
#define HVC_SET_VECTORS 0
#define HVC_SOFT_RESTART 1
#define HVC_RESET_VECTORS 2
#define HVC_VHE_RESTART 3
#define HVC_STUB_ERR 0xbadca11

/* __early_cpu_boot_status */
#define CPU_STUCK_IN_KERNEL 2
#define CPU_STUCK_REASON_52_BIT_VA (1 << 8)
#define CPU_STUCK_REASON_NO_GRAN (1 << 9)

#define R_AARCH64_RELATIVE 0x403

#define SYS_PMBIDR_EL1 s3_0_c9_c10_7
#define SYS_PMSCR_EL2 s3_4_c9_c9_0
#define SYS_TRBIDR_EL1 s3_0_c9_c11_7
#define SYS_LORC_EL1 s3_0_c10_c4_3
#define SYS_ICC_SRE_EL2 s3_4_c12_c9_5
#define SYS_ICH_HCR_EL2 s3_4_c12_c11_0
#define SYS_ZCR_EL2 s3_4_c1_c2_0
#define SYS_HDFGRTR_EL2 s3_4_c3_c1_4
#define SYS_HDFGWTR_EL2 s3_4_c3_c1_5
#define SYS_HFGRTR_EL2 s3_4_c1_c1_4
#define SYS_HFGWTR_EL2 s3_4_c1_c1_5
#define SYS_HFGITR_EL2 s3_4_c1_c1_6
#define SYS_HAFGRTR_EL2 s3_4_c3_c1_6
#define SYS_AMUSERENR_EL0 s3_3_c13_c2_3
#define SYS_SCTLR_EL12 s3_5_c1_c0_0
#define SYS_CPACR_EL12 s3_5_c1_c0_2
#define SYS_TTBR0_EL12 s3_5_c2_c0_0
#define SYS_TTBR1_EL12 s3_5_c2_c0_1
#define SYS_TCR_EL12 s3_5_c2_c0_2
#define SYS_MAIR_EL12 s3_5_c10_c2_0
#define SYS_VBAR_EL12 s3_5_c12_c0_0
#define SYS_APIAKEYLO_EL1 s3_0_c2_c1_0
#define SYS_APIAKEYHI_EL1 s3_0_c2_c1_1
#define SYS_APIBKEYLO_EL1 s3_0_c2_c1_2
#define SYS_APIBKEYHI_EL1 s3_0_c2_c1_3
#define SYS_APDAKEYLO_EL1 s3_0_c2_c2_0
#define SYS_APDAKEYHI_EL1 s3_0_c2_c2_1
#define SYS_APDBKEYLO_EL1 s3_0_c2_c2_2
#define SYS_APDBKEYHI_EL1 s3_0_c2_c2_3
#define SYS_APGAKEYLO_EL1 s3_0_c2_c3_0
#define SYS_APGAKEYHI_EL1 s3_0_c2_c3_1

#ifndef __ASSEMBLER__
#include <vemar/types.h>

#define read_sysreg(r)                                             \
	({                                                         \
		u64 __val;                                         \
		__asm__ volatile("mrs %0, " __stringify(r) : "=r"(__val)); \
		__val;                                             \
	})
#define write_sysreg(v, r)                                                   \
	do {                                                                 \
		u64 __val = (u64)(v);                                        \
		__asm__ volatile("msr " __stringify(r) ", %x0" ::"rZ"(__val)); \
	} while (0)
#define isb() __asm__ volatile("isb" ::: "memory")
#endif
