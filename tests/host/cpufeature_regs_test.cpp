// The sanitised identification registers: each field's safe-value rule when
// a secondary CPU merges, the strict-field report and its taint, the
// command-line overrides (forced, unsafe, impossible) and the view user
// programs get of the registers.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <asm/cpufeature.h>
#include <vemar/panic.h>
#include "host_support.h"

/* On the machine the hypervisor stub holds this record. */
struct idreg_override id_aa64mmfr1_override;

namespace {
unsigned long taints;
}

/* The taint is all this test needs of the panic code. */
void add_taint(unsigned flag, int)
{
	taints |= 1UL << flag;
}

namespace {

constexpr u64 fld(unsigned int shift, u64 v)
{
	return v << shift;
}

u64 field(u32 reg, unsigned int shift, unsigned int width = 4)
{
	return (read_sanitised_ftr_reg(reg) >> shift) & ((1ULL << width) - 1);
}

/* A plain boot CPU: no AArch32, no SVE, no memory tagging. */
cpu_id_record boot_record()
{
	cpu_id_record r{};
	r.reg_ctr = 0x9444c004; /* IDC set, 64-byte lines, PIPT */
	r.reg_cntfrq = 62500000;
	r.reg_id_aa64isar0 = fld(4, 2) | fld(20, 2) | fld(56, 2);
	r.reg_id_aa64isar1 = fld(4, 1);
	r.reg_id_aa64pfr0 = fld(0, 1) | fld(4, 1) | fld(12, 2);
	r.reg_id_aa64pfr1 = fld(8, 2);
	r.reg_id_aa64mmfr1 = fld(24, 1);
	r.reg_id_aa64dfr0 = 0x9;
	return r;
}

struct CpuFeatureRegs : testing::Test {
	cpu_id_record boot = boot_record();
	void SetUp() override
	{
		id_aa64pfr1_override = {};
		host_log.clear();
		taints = 0;
	}
	void init()
	{
		init_cpu_ftr_regs(&boot);
	}
};

TEST_F(CpuFeatureRegs, StrictDifferenceWarnsAndTaintsOnce)
{
	/* First: the variation report is once per boot (here, per run). */
	init();
	cpu_id_record cpu = boot;
	cpu.reg_id_aa64isar0 &= ~fld(20, 0xf); /* no LSE atomics on this CPU */
	update_cpu_features(3, &cpu, &boot);
	EXPECT_EQ(field(SYS_ID_AA64ISAR0_EL1, 20), 0U);
	EXPECT_NE(host_log.find("CPU features: SANITY CHECK: Unexpected variation in SYS_ID_AA64ISAR0_EL1. "
				"Boot CPU: 0x200000000200020, CPU3: 0x200000000000020"),
		  std::string::npos)
		<< host_log;
	EXPECT_NE(host_log.find("CPU features: Unsupported CPU feature variation detected.\n"), std::string::npos);
	EXPECT_EQ(taints, 1UL << TAINT_CPU_OUT_OF_SPEC);

	/* A second such CPU warns about the register, not the variation. */
	host_log.clear();
	update_cpu_features(4, &cpu, &boot);
	EXPECT_NE(host_log.find("SANITY CHECK"), std::string::npos);
	EXPECT_EQ(host_log.find("Unsupported CPU feature variation"), std::string::npos);
}

TEST_F(CpuFeatureRegs, MergeFollowsEachFieldsRule)
{
	init();
	cpu_id_record cpu = boot;
	cpu.reg_id_aa64pfr0 = (boot.reg_id_aa64pfr0 & ~fld(12, 0xf)) | fld(12, 1) | fld(16, 0xf);
	cpu.reg_id_aa64mmfr1 = fld(24, 2);		   /* higher-safe */
	cpu.reg_ctr = (boot.reg_ctr & ~fld(24, 0xf));	   /* higher-or-zero-safe, CWG 0 */
	cpu.reg_id_aa64isar1 = fld(4, 2);		   /* exact: safe value 0 */
	update_cpu_features(1, &cpu, &boot);

	EXPECT_EQ(field(SYS_ID_AA64PFR0_EL1, 12), 1U);	   /* lower-safe */
	EXPECT_EQ(field(SYS_ID_AA64PFR0_EL1, 16), 0xfU);  /* signed: -1 is below 0 */
	EXPECT_EQ(field(SYS_ID_AA64MMFR1_EL1, 24), 2U);
	EXPECT_EQ(field(SYS_CTR_EL0, 24), 0U);
	EXPECT_EQ(field(SYS_ID_AA64ISAR1_EL1, 4), 0U);
	/* Fields nobody differs in keep the boot CPU's value. */
	EXPECT_EQ(field(SYS_ID_AA64ISAR0_EL1, 20), 2U);

	/* Higher-or-zero-safe of two non-zero values is the larger. */
	boot.reg_ctr = (boot.reg_ctr & ~fld(24, 0xf)) | fld(24, 3);
	init();
	cpu = boot;
	cpu.reg_ctr = (boot.reg_ctr & ~fld(24, 0xf)) | fld(24, 4);
	update_cpu_features(2, &cpu, &boot);
	EXPECT_EQ(field(SYS_CTR_EL0, 24), 4U);
}

TEST_F(CpuFeatureRegs, NonStrictDifferenceIsSilent)
{
	init();
	cpu_id_record cpu = boot;
	cpu.reg_id_aa64pfr0 = (boot.reg_id_aa64pfr0 & ~fld(12, 0xf)) | fld(12, 1);
	update_cpu_features(1, &cpu, &boot);
	EXPECT_EQ(field(SYS_ID_AA64PFR0_EL1, 12), 1U);
	EXPECT_EQ(host_log, "");
	EXPECT_EQ(taints, 0UL);
}

TEST_F(CpuFeatureRegs, Overrides)
{
	constexpr u64 MTE = fld(8, 0xf);
	/* Forcing the tagging field down to 0 is safe. */
	id_aa64pfr1_override = { 0, MTE };
	init();
	EXPECT_NE(host_log.find("CPU features: SYS_ID_AA64PFR1_EL1[11:8]: forced to 0\n"), std::string::npos)
		<< host_log;
	EXPECT_EQ(field(SYS_ID_AA64PFR1_EL1, 8), 0U);

	/* Up to 3 on a lower-safe field is not: dropped, the CPU's 2 kept. */
	host_log.clear();
	id_aa64pfr1_override = { fld(8, 3), MTE };
	init();
	EXPECT_NE(host_log.find("SYS_ID_AA64PFR1_EL1[11:8]: ignoring override to 3\n"), std::string::npos)
		<< host_log;
	EXPECT_EQ(field(SYS_ID_AA64PFR1_EL1, 8), 2U);
	EXPECT_EQ(id_aa64pfr1_override.mask & MTE, 0U);
	EXPECT_EQ(id_aa64pfr1_override.val & MTE, 0U);

	/* The value the CPU already has. */
	host_log.clear();
	id_aa64pfr1_override = { fld(8, 2), MTE };
	init();
	EXPECT_NE(host_log.find("SYS_ID_AA64PFR1_EL1[11:8]: already set to 2\n"), std::string::npos) << host_log;

	/* A value a filter refused: all ones in val, mask clear. */
	host_log.clear();
	id_aa64pfr1_override = { MTE, 0 };
	init();
	EXPECT_NE(host_log.find("SYS_ID_AA64PFR1_EL1[11:8]: impossible override, ignored\n"), std::string::npos)
		<< host_log;
	EXPECT_EQ(id_aa64pfr1_override.val, 0U);
	EXPECT_EQ(field(SYS_ID_AA64PFR1_EL1, 8), 2U);
}

TEST_F(CpuFeatureRegs, UserView)
{
	init();
	u64 v = ~0ULL;
	/* Visible fields only: LSE atomics and AES, not the TLB-range field. */
	ASSERT_TRUE(arm64_ftr_reg_user_value(SYS_ID_AA64ISAR0_EL1, &v));
	EXPECT_EQ(v, fld(4, 2) | fld(20, 2));
	/* Nothing visible: the hidden fields' safe values (6 in bits 3:0). */
	ASSERT_TRUE(arm64_ftr_reg_user_value(SYS_ID_AA64DFR0_EL1, &v));
	EXPECT_EQ(v, 6U);
	/* The AArch32 block was not read: its registers show 0. */
	ASSERT_TRUE(arm64_ftr_reg_user_value(SYS_ID_ISAR5_EL1, &v));
	EXPECT_EQ(v, 0U);
	EXPECT_FALSE(arm64_ftr_reg_user_value(sys_reg(3, 0, 0, 4, 7), &v));

	/* A register outside the table reads as 0, with a warning. */
	int warns = host_warn_count;
	EXPECT_EQ(read_sanitised_ftr_reg(sys_reg(3, 0, 0, 4, 7)), 0U);
	EXPECT_EQ(host_warn_count, warns + 1);
	/* Undescribed bits are dropped from the sanitised value. */
	EXPECT_EQ(read_sanitised_ftr_reg(SYS_ID_AA64DFR1_EL1), 0U);
}

TEST_F(CpuFeatureRegs, Aarch32FieldsAboutEl1RelaxWithoutEl1Support)
{
	/* AArch32 at EL0 but not at EL1 on both CPUs: ID_PFR1 bits 27:24
	 * need not agree, and ID_ISAR5 (strict) still must. */
	boot.reg_id_aa64pfr0 = (boot.reg_id_aa64pfr0 & ~fld(0, 0xf)) | fld(0, 2);
	boot.aarch32.reg_id_pfr1 = fld(24, 1);
	boot.aarch32.reg_id_isar5 = fld(4, 2);
	init();
	cpu_id_record cpu = boot;
	cpu.aarch32.reg_id_pfr1 = 0;
	update_cpu_features(1, &cpu, &boot);
	EXPECT_EQ(host_log.find("SANITY CHECK"), std::string::npos) << host_log;
	EXPECT_EQ(field(SYS_ID_PFR1_EL1, 24), 0U);

	cpu.aarch32.reg_id_isar5 = fld(4, 1);
	update_cpu_features(1, &cpu, &boot);
	EXPECT_NE(host_log.find("Unexpected variation in SYS_ID_ISAR5_EL1"), std::string::npos) << host_log;
	EXPECT_EQ(field(SYS_ID_ISAR5_EL1, 4), 1U);
}

} // namespace
