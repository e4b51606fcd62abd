/* The GICv3 CPU interface: its system registers (ICC_*_EL1), for the GIC
 * driver only. */
#pragma once

#include <vemar/types.h>
#include <asm/sysreg.h>

#define SYS_ICC_PMR_EL1 s3_0_c4_c6_0
#define SYS_ICC_IAR1_EL1 s3_0_c12_c12_0
#define SYS_ICC_EOIR1_EL1 s3_0_c12_c12_1
#define SYS_ICC_BPR1_EL1 s3_0_c12_c12_3
#define SYS_ICC_CTLR_EL1 s3_0_c12_c12_4
#define SYS_ICC_SRE_EL1 s3_0_c12_c12_5
#define SYS_ICC_IGRPEN1_EL1 s3_0_c12_c12_7
#define SYS_ICC_DIR_EL1 s3_0_c12_c11_1
#define SYS_ICC_SGI1R_EL1 s3_0_c12_c11_5
#define SYS_ICC_AP0R0_EL1 s3_0_c12_c8_4
#define SYS_ICC_AP0R1_EL1 s3_0_c12_c8_5
#define SYS_ICC_AP0R2_EL1 s3_0_c12_c8_6
#define SYS_ICC_AP0R3_EL1 s3_0_c12_c8_7
#define SYS_ICC_AP1R0_EL1 s3_0_c12_c9_0
#define SYS_ICC_AP1R1_EL1 s3_0_c12_c9_1
#define SYS_ICC_AP1R2_EL1 s3_0_c12_c9_2
#define SYS_ICC_AP1R3_EL1 s3_0_c12_c9_3

#define gic_read_sysreg(r) read_sysreg(r)
#define gic_write_sysreg(v, r) write_sysreg((u64)(v), r)

static inline u32 gic_read_iar(void)
{
	u64 irqstat = read_sysreg(SYS_ICC_IAR1_EL1);
	__asm__ volatile("dsb sy" ::: "memory");
	return (u32)irqstat;
}
static inline void gic_write_eoir(u32 irq)
{
	write_sysreg((u64)irq, SYS_ICC_EOIR1_EL1);
	isb();
}
static inline void gic_write_dir(u32 irq)
{
	write_sysreg((u64)irq, SYS_ICC_DIR_EL1);
	isb();
}
static inline void gic_write_sgi1r(u64 val) { write_sysreg(val, SYS_ICC_SGI1R_EL1); }
static inline u32 gic_read_pmr(void) { return (u32)read_sysreg(SYS_ICC_PMR_EL1); }
static inline void gic_write_pmr(u32 v) { write_sysreg((u64)v, SYS_ICC_PMR_EL1); }
static inline u32 gic_read_ctlr(void) { return (u32)read_sysreg(SYS_ICC_CTLR_EL1); }
static inline void gic_write_ctlr(u32 v)
{
	write_sysreg((u64)v, SYS_ICC_CTLR_EL1);
	isb();
}
static inline u32 gic_read_sre(void) { return (u32)read_sysreg(SYS_ICC_SRE_EL1); }
static inline void gic_write_sre(u32 v)
{
	write_sysreg((u64)v, SYS_ICC_SRE_EL1);
	isb();
}
static inline void gic_write_bpr1(u32 v) { write_sysreg((u64)v, SYS_ICC_BPR1_EL1); }
static inline void gic_write_grpen1(u32 v)
{
	write_sysreg((u64)v, SYS_ICC_IGRPEN1_EL1);
	isb();
}
