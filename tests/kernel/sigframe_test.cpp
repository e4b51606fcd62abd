/* The native signal frame's size plan at boot: the smallest signal stack
 * follows the largest frame this machine can build (FP/SIMD, fault
 * syndrome and SVE records at the maximum vector length, with the
 * extension block when they do not fit in the reserved area). */
#include <vemar/ktest.h>
#include <asm/fpsimd.h>
#include <asm/signal.h>

KTEST(sigframe, minimum_signal_stack)
{
	unsigned long want = 4720;
	if (system_supports_sve()) {
		if (sve_max_vl == 128)
			want = 5616;
		else if (sve_max_vl == 256)
			want = 9984;
		else if (sve_max_vl > 64)
			KT_SKIP("no reference size for this vector length");
	}
	ktest_printf("sigframe: sve_max_vl %u, minimum signal stack %lu\n", sve_max_vl, signal_minsigstksz);
	KT_EXPECT_EQ(signal_minsigstksz, want);
}
