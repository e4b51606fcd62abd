/* The formatter on the target: the AArch64 argument-list layout (va_arg of
 * every width, a va_list passed by pointer through %pV, copied with va_copy)
 * and the packed two-stage form, which the host tests cannot exercise. */
#include <vemar/ktest.h>
#include <vemar/kernel.h>
#include <vemar/string.h>
#include <vemar/sprintf.h>

namespace {

bool same(const char *a, const char *b)
{
	return strcmp(a, b) == 0;
}

int nested(char *buf, size_t size, const char *inner, ...)
{
	va_list ap;
	va_start(ap, inner);
	struct va_format vaf = { inner, &ap };
	int n = snprintf(buf, size, "<%pV|%pV>", &vaf, &vaf);
	va_end(ap);
	return n;
}

} // namespace

KTEST(vsprintf, mixed_widths)
{
	char buf[128];
	int n = snprintf(buf, sizeof(buf), "%hhd %hu %d %ld %lld %zu %c %s %#x %-4d|",
			 300, 65537, -5, -6L, LLONG_MIN, (size_t)7, 'q', "str", 255, 3);
	KT_EXPECT(same(buf, "44 1 -5 -6 -9223372036854775808 7 q str 0xff 3   |"));
	KT_EXPECT_EQ(n, strlen(buf));
	KT_EXPECT_EQ(snprintf(buf, 4, "%d", 123456), 6);
	KT_EXPECT(same(buf, "123"));
	KT_EXPECT_EQ(snprintf(nullptr, 0, "%s%s", "abc", "de"), 5);
}

KTEST(vsprintf, nested_va_list)
{
	char buf[64];
	/* Both conversions copy the list, so each sees the arguments afresh. */
	KT_EXPECT_EQ(nested(buf, sizeof(buf), "%s=%llu", "k", 1ULL << 40), 33);
	KT_EXPECT(same(buf, "<k=1099511627776|k=1099511627776>"));
}

KTEST(vsprintf, packed_round_trip)
{
	u32 bin[32];
	char out[96], want[96];
	static const u8 mac[6] = { 0xde, 0xad, 0xbe, 0xef, 0, 1 };
	int words = bprintf(bin, ARRAY_SIZE(bin), "%c%lld %s %*d %pM %px", 'a', -2LL, "s", 4, 9, mac,
			    (void *)0x1234);
	KT_EXPECT(words > 0 && words <= (int)ARRAY_SIZE(bin));
	int n = bstr_printf(out, sizeof(out), "%c%lld %s %*d %pM %px", bin);
	int m = snprintf(want, sizeof(want), "%c%lld %s %*d %pM %px", 'a', -2LL, "s", 4, 9, mac,
			 (void *)0x1234);
	KT_EXPECT_EQ(n, m);
	KT_EXPECT(same(out, want));
	KT_EXPECT(same(out, "a-2 s    9 de:ad:be:ef:00:01 0000000000001234"));
}
