/* The A64 CRC instruction routines against the table routines, over a
 * table of lengths (every head-handling branch of the instruction path),
 * all 16 start alignments and several seeds; and the dispatching entry
 * points on whatever CPU this is. */
#include <vemar/ktest.h>
#include <vemar/crc32.h>
#include <vemar/crc32c.h>
#include <vemar/kernel.h>
#include <asm/sysreg.h>

__BEGIN_DECLS
u32 crc32_le_arm64(u32 crc, const void *p, size_t len);
u32 __crc32c_le_arm64(u32 crc, const void *p, size_t len);
__END_DECLS

namespace {

alignas(16) u8 crc_area[4096 + 32];

const unsigned char kCheck[] = "123456789";

/* Lengths: every value below 70 and the 31/32/33-style edges of the 32-byte
 * loop and page-sized runs. */
constexpr size_t kExtraLengths[] = { 95, 96, 97, 127, 128, 129, 255, 256, 257, 1000, 4064, 4095, 4096 };
constexpr u32 kSeeds[] = { 0, 0xffffffff, 0x9e3779b9 };

bool cpu_has_crc32(void)
{
	return ((read_sysreg(id_aa64isar0_el1) >> 16) & 0xf) != 0;
}

void fill_area(void)
{
	u32 x = 0x12345678;
	for (size_t i = 0; i < sizeof(crc_area); i++) {
		x = x * 1103515245 + 12345;
		crc_area[i] = (u8)(x >> 16);
	}
}

/* Returns the number of mismatches of one routine pair over the table. */
int compare_over_table(struct ktest *kt, const char *name, u32 (*insn)(u32, const void *, size_t),
		       u32 (*table)(u32, const void *, size_t))
{
	int bad = 0;
	for (size_t li = 0; li < 70 + ARRAY_SIZE(kExtraLengths); li++) {
		size_t len = li < 70 ? li : kExtraLengths[li - 70];
		for (size_t align = 0; align < 16; align++) {
			if (align + len > sizeof(crc_area))
				continue;
			for (u32 seed : kSeeds) {
				u32 a = insn(seed, crc_area + align, len);
				u32 b = table(seed, crc_area + align, len);
				if (a != b && bad++ < 5)
					ktest_printf("ktest: crc: %s len %zu align %zu seed %x: %x != %x\n", name,
						     len, align, seed, a, b);
			}
		}
	}
	return bad;
}

} // namespace

KTEST(crc, check_values)
{
	KT_EXPECT_EQ(~crc32_le(~0U, kCheck, 9), 0xcbf43926);
	KT_EXPECT_EQ(~__crc32c_le(~0U, kCheck, 9), 0xe3069283);
	KT_EXPECT_EQ(~crc32_le_base(~0U, kCheck, 9), 0xcbf43926);
	KT_EXPECT_EQ(~__crc32c_le_base(~0U, kCheck, 9), 0xe3069283);
	if (cpu_has_crc32()) {
		KT_EXPECT_EQ(~crc32_le_arm64(~0U, kCheck, 9), 0xcbf43926);
		KT_EXPECT_EQ(~__crc32c_le_arm64(~0U, kCheck, 9), 0xe3069283);
	}
}

KTEST(crc, insn_matches_table)
{
	if (!cpu_has_crc32())
		KT_SKIP("no CRC32 instructions on this CPU");
	fill_area();
	KT_EXPECT_EQ(compare_over_table(kt, "crc32", crc32_le_arm64, crc32_le_base), 0);
	KT_EXPECT_EQ(compare_over_table(kt, "crc32c", __crc32c_le_arm64, __crc32c_le_base), 0);
}

/* The entry points choose a path once and must agree with the tables either way. */
KTEST(crc, dispatch_matches_table)
{
	fill_area();
	KT_EXPECT_EQ(compare_over_table(kt, "crc32_le", crc32_le, crc32_le_base), 0);
	KT_EXPECT_EQ(compare_over_table(kt, "__crc32c_le", __crc32c_le, __crc32c_le_base), 0);
}
