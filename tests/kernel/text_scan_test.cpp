/* The text library on the target: bounded copies whose word-wise path runs
 * up to a page end, the scanners, and SipHash with the target's own loads. */
#include <vemar/ktest.h>
#include <vemar/string.h>
#include <vemar/kstrtox.h>
#include <vemar/siphash.h>
#include <vemar/errno.h>

namespace {

alignas(4096) char page_pair[2 * 4096];

} // namespace

KTEST(text, strscpy_up_to_a_page_end)
{
	for (size_t back = 1; back <= 24; back++) {
		char *s = page_pair + 4096 - back;
		for (size_t i = 0; i + 1 < back; i++)
			s[i] = (char)('a' + i);
		s[back - 1] = '\0';
		char dst[32];
		KT_EXPECT_EQ(strscpy(dst, s, sizeof(dst)), back - 1);
		KT_EXPECT_EQ(strcmp(dst, s), 0);
		if (back > 1) {
			/* One byte short: truncated and terminated. */
			KT_EXPECT_EQ(strscpy(dst, s, back - 1), (ssize_t)-E2BIG);
			KT_EXPECT_EQ(strlen(dst), back - 2);
		}
	}
}

KTEST(text, scanners)
{
	unsigned long long v = 0;
	KT_EXPECT_EQ(kstrtoull("0x10\n", 0, &v), 0);
	KT_EXPECT_EQ(v, 16);
	KT_EXPECT_EQ(kstrtoull("18446744073709551616", 10, &v), -ERANGE);
	int a = 0, b = 0;
	char word[8];
	KT_EXPECT_EQ(sscanf("12 -7 name", "%d %d %7s", &a, &b, word), 3);
	KT_EXPECT_EQ(a, 12);
	KT_EXPECT_EQ(b, -7);
	KT_EXPECT_EQ(strcmp(word, "name"), 0);
	KT_EXPECT_EQ(memparse("2M", nullptr), 2ULL << 20);
}

KTEST(text, siphash_vector)
{
	const siphash_key_t key = { { 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL } };
	u8 msg[64];
	for (int i = 0; i < 64; i++)
		msg[i] = (u8)i;
	KT_EXPECT_EQ(siphash(msg, 0, &key), 0x726fdb47dd0e0e31ULL);
	KT_EXPECT_EQ(siphash(msg + 1, 0, &key), 0x726fdb47dd0e0e31ULL);
	KT_EXPECT_EQ(siphash(msg, 63, &key), 0x958a324ceb064572ULL);
	KT_EXPECT_EQ(siphash_1u64(0x0706050403020100ULL, &key), siphash(msg, 8, &key));
}
