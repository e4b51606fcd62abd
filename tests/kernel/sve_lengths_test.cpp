/* The SVE vector lengths across CPUs: the maps built while the CPUs came
 * up agree with the sanitised ZCR_EL1, and each CPU passes the check a CPU
 * coming up late must pass. */
#include <vemar/ktest.h>
#include <vemar/bitmap.h>
#include <vemar/cpumask.h>
#include <vemar/workqueue.h>
#include <vemar/smp.h>
#include <asm/cpufeature.h>
#include <asm/fpsimd.h>

namespace {

struct cpu_check {
	int verify;
	unsigned int zcr_len;
};
cpu_check checks[NR_CPUS];

/* The probe rewrites the vector length: with the registers given up
 * first, the running task reloads its own state afterwards. */
long check_this_cpu(void *)
{
	kernel_neon_begin();
	cpu_check &c = checks[smp_processor_id()];
	c.verify = sve_verify_vq_map();
	c.zcr_len = (unsigned int)(read_zcr_features() & 0x1ff);
	kernel_neon_end();
	return 0;
}

/* The boot task cannot sleep: the per-CPU work is waited for from a
 * thread. */
int check_every_cpu(void *)
{
	int cpu;
	for_each_online_cpu(cpu) {
		checks[cpu] = { -1, 0 };
		work_on_cpu(cpu, check_this_cpu, nullptr);
	}
	return 0;
}

} // namespace

KTEST(sve, vector_length_maps_and_late_cpu_check)
{
	if (!system_supports_sve())
		KT_SKIP("no SVE");
	unsigned int len = (unsigned int)(read_sanitised_ftr_reg(SYS_ZCR_EL1) & 0x1ff);
	KT_EXPECT_EQ(sve_max_vl, 16 * (len + 1));
	/* The smallest and the largest length are in the common map. */
	KT_EXPECT(test_bit(SVE_VQ_MAX - 1, sve_vq_map));
	KT_EXPECT(test_bit(SVE_VQ_MAX - sve_max_vl / 16, sve_vq_map));
	/* Nothing above the largest. */
	KT_EXPECT_EQ(find_next_bit(sve_vq_map, SVE_VQ_MAX, 0), SVE_VQ_MAX - sve_max_vl / 16);
	/* The machine's CPUs are alike: what one has, all have. */
	KT_EXPECT(bitmap_equal(sve_vq_map, sve_vq_partial_map, SVE_VQ_MAX));
	KT_EXPECT_EQ(sve_max_virtualisable_vl, sve_max_vl);
	KT_EXPECT_EQ(find_supported_vector_length(sve_max_vl), sve_max_vl);
	KT_EXPECT_EQ(find_supported_vector_length(16), 16u);

	KT_ASSERT(ktest_run_in_thread(check_every_cpu, nullptr));
	int cpu;
	for_each_online_cpu(cpu) {
		KT_EXPECT_EQ(checks[cpu].verify, 0);
		KT_EXPECT_EQ(checks[cpu].zcr_len, len);
	}
}
