/* Throughput of CRC32C, the Internet checksum and LZO compression and
 * decompression, measured on the architected counter.  Run under
 * "-icount shift=0" every instruction is 1 ns of guest time, so the counter
 * delta converts to an exact instruction count; without it the numbers only
 * show the order of magnitude.  Each case checks its result, never its
 * speed. */
#include <vemar/ktest.h>
#include <vemar/crc32c.h>
#include <vemar/checksum.h>
#include <vemar/lzo.h>
#include <vemar/string.h>
#include <asm/sysreg.h>

namespace {

constexpr size_t kBenchBytes = 64 * 1024;
constexpr int kRepeats = 4;

alignas(16) u8 bench_in[kBenchBytes];
alignas(16) u8 bench_out[lzo1x_worst_compress(kBenchBytes)];
alignas(16) u8 bench_back[kBenchBytes];
alignas(16) u8 bench_wrkmem[LZO1X_1_MEM_COMPRESS];

u64 now(void)
{
	isb();
	return read_sysreg(cntvct_el0);
}

/* Compressible, text-like data with some zero stretches, as in real pages. */
void fill_bench_input(void)
{
	static const char *const words[] = { "struct ", "page ", "return ", "lock ", "\n\t",
					     "if (", "queue", "->next", " = ", "0x" };
	u32 x = 0xfeedface;
	size_t i = 0;
	while (i < kBenchBytes) {
		x = x * 1103515245 + 12345;
		if ((x >> 24) < 8) {
			size_t run = (x >> 8) & 0xff;
			for (size_t j = 0; j < run && i < kBenchBytes; j++)
				bench_in[i++] = 0;
			continue;
		}
		for (const char *w = words[(x >> 16) % 10]; *w && i < kBenchBytes; w++)
			bench_in[i++] = (u8)*w;
	}
}

void report(const char *name, u64 bytes, u64 ticks)
{
	u64 freq = read_sysreg(cntfrq_el0);
	u64 insns = freq ? ticks * 1000000000ULL / freq : 0;
	u64 hundredths = insns ? bytes * 100 / insns : 0;
	ktest_printf("bench: %s %llu bytes %llu instructions (%llu.%llu%llu bytes/instruction)\n", name,
		     bytes, insns, hundredths / 100, (hundredths / 10) % 10, hundredths % 10);
}

} // namespace

KTEST(bench, crc32c)
{
	fill_bench_input();
	u32 crc = 0;
	u64 t0 = now();
	for (int r = 0; r < kRepeats; r++)
		crc = __crc32c_le(crc, bench_in, kBenchBytes);
	u64 t1 = now();
	report("crc32c", (u64)kRepeats * kBenchBytes, t1 - t0);
	u32 want = 0;
	for (int r = 0; r < kRepeats; r++)
		want = __crc32c_le_base(want, bench_in, kBenchBytes);
	KT_EXPECT_EQ(crc, want);
}

KTEST(bench, csum)
{
	fill_bench_input();
	__wsum sum = 0;
	u64 t0 = now();
	for (int r = 0; r < kRepeats; r++)
		sum = csum_partial(bench_in, (int)kBenchBytes, sum);
	u64 t1 = now();
	report("csum", (u64)kRepeats * kBenchBytes, t1 - t0);
	/* Same bytes one byte further on: the folded result must not change. */
	memmove(bench_back + 1, bench_in, kBenchBytes - 1);
	KT_EXPECT_EQ(csum_fold(csum_partial(bench_in, (int)kBenchBytes - 1, 0)),
		     csum_fold(csum_partial(bench_back + 1, (int)kBenchBytes - 1, 0)));
	KT_EXPECT(sum != 0);
}

KTEST(bench, lzo)
{
	fill_bench_input();
	size_t c_len = 0;
	u64 t0 = now();
	for (int r = 0; r < kRepeats; r++)
		KT_EXPECT_EQ(lzo1x_1_compress(bench_in, kBenchBytes, bench_out, &c_len, bench_wrkmem), 0);
	u64 t1 = now();
	report("lzo1x_compress", (u64)kRepeats * kBenchBytes, t1 - t0);

	size_t out_len = 0;
	t0 = now();
	for (int r = 0; r < kRepeats; r++) {
		out_len = kBenchBytes;
		KT_EXPECT_EQ(lzo1x_decompress_safe(bench_out, c_len, bench_back, &out_len), 0);
	}
	t1 = now();
	report("lzo1x_decompress", (u64)kRepeats * kBenchBytes, t1 - t0);
	KT_EXPECT_EQ(out_len, kBenchBytes);
	KT_EXPECT(memcmp(bench_back, bench_in, kBenchBytes) == 0);
	KT_EXPECT(c_len < kBenchBytes);

	c_len = 0;
	t0 = now();
	for (int r = 0; r < kRepeats; r++)
		KT_EXPECT_EQ(lzorle1x_1_compress(bench_in, kBenchBytes, bench_out, &c_len, bench_wrkmem), 0);
	t1 = now();
	report("lzorle_compress", (u64)kRepeats * kBenchBytes, t1 - t0);
	out_len = kBenchBytes;
	KT_EXPECT_EQ(lzo1x_decompress_safe(bench_out, c_len, bench_back, &out_len), 0);
	KT_EXPECT(memcmp(bench_back, bench_in, kBenchBytes) == 0);
}
