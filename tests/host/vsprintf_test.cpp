//
// The formatter: every row is formatted into buffers of every size from 0 to
// past its length, with guard bytes, so truncation, termination and the
// returned length are checked everywhere, not just for a large buffer.
// stand-ins: host_printk host_clk host_current host_kallsyms host_mmflags host_vmaflags host_slab
#include <gtest/gtest.h>
#include <charconv>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <vemar/blkdev.h>
#include <vemar/dcache.h>
#include <vemar/err.h>
#include <vemar/fs.h>
#include <vemar/fwnode.h>
#include <vemar/in6.h>
#include <vemar/init.h>
#include <vemar/ioport.h>
#include <vemar/notifier.h>
#include <vemar/of.h>
#include <vemar/preempt.h>
#include <vemar/printk.h>
#include <vemar/random.h>
#include <vemar/rtc.h>
#include <vemar/siphash.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/string_helpers.h>
#include "host_fixtures.h"
#include "host_support.h"

// Formats are passed through variables on purpose (see ROW); the size limit
// test passes an oversized size on purpose.
#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wfortify-source"

extern "C" int initialize_ptr_random(void);
extern "C" int no_hash_pointers_enable(char *str);
extern "C" int debug_boot_weak_hash_enable(char *str);

extern "C" const char *inet_ntop(int af, const void *src, char *dst, unsigned int size);

namespace {

u16 htons(u16 v) { return __builtin_bswap16(v); }
u32 htonl(u32 v) { return __builtin_bswap32(v); }
constexpr size_t INET6_ADDRSTRLEN = 46;

using Formatter = std::function<int(char *, size_t)>;

struct Row {
	const char *name;	// the format, for failure messages
	std::string expected;	// may hold NUL bytes
	Formatter run;
};

// The format goes through a variable so the compiler's printf checker, which
// does not know the kernel's extensions, stays out of the way.
#define ROW(expected, fmt, ...) \
	Row { fmt, std::string(expected, sizeof(expected) - 1), [=](char *row_buf_, size_t row_size_) { \
		const char *row_fmt_ = fmt; return snprintf(row_buf_, row_size_, row_fmt_, ##__VA_ARGS__); } }

constexpr size_t GUARD = 16;
constexpr char GUARD_BYTE = (char)0xa5;

// Formats into every buffer size from 0 to length + 2 and checks the stored
// prefix, the terminator, the untouched guard area and the return value.
void check_row(const Row &r)
{
	const size_t len = r.expected.size();
	{
		SCOPED_TRACE(std::string("length query: ") + r.name);
		EXPECT_EQ(r.run(nullptr, 0), (int)len);
	}
	for (size_t size = 0; size <= len + 2; size++) {
		SCOPED_TRACE(std::string(r.name) + " size " + std::to_string(size));
		std::vector<char> buf(size + GUARD, GUARD_BYTE);
		int ret = r.run(buf.data(), size);
		ASSERT_EQ(ret, (int)len);
		if (size == 0) {
			EXPECT_EQ(buf[0], GUARD_BYTE);
		} else {
			size_t stored = (std::min)(len, size - 1);
			EXPECT_EQ(std::string(buf.data(), stored), r.expected.substr(0, stored));
			EXPECT_EQ(buf[stored], '\0');
		}
		for (size_t i = size; i < size + GUARD; i++)
			ASSERT_EQ(buf[i], GUARD_BYTE) << "byte " << i << " written";
	}
}

void check_rows(const std::vector<Row> &rows)
{
	for (const auto &r : rows)
		check_row(r);
}

std::string fmt(const char *f, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

// The hashing key is filled once per process; the tests of the state before
// it need a process of their own (ctest runs each test separately).
bool key_filled()
{
	unsigned long h;
	return ptr_to_hashval((void *)0x1234, &h) == 0;
}

class Vsprintf : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_log.clear();
		host_warn_count = 0;
		kptr_restrict = 0;
		no_hash_pointers = false;
		debug_boot_weak_hash = 0;
		host_thread_info()->preempt_count = 0;
		host_random_ready = true;
		host_random_arch_bytes = 0;
		host_random_notifier = nullptr;
	}
};

TEST_F(Vsprintf, IntegerConversions)
{
	check_rows({
		ROW("abc", "abc"),
		ROW("123456", "%d", 123456),
		ROW("  -42", "%5d", -42),
		ROW("-42  |", "%-5d|", -42),
		ROW("-0042", "%05d", -42),
		ROW("+0", "%+d", 0),
		ROW(" 7", "% d", 7),
		ROW("+7", "%+ d", 7),
		ROW("0xff", "%#x", 255),
		ROW("0XFF", "%#X", 255),
		ROW("010", "%#o", 8),
		ROW("0", "%#o", 0),
		ROW("0x0", "%#x", 0),
		ROW("0x0000ff", "%#08x", 255),
		ROW("0xff    |", "%-#8x|", 255),
		ROW("0", "%.0d", 0),
		ROW("00042", "%.5d", 42),
		ROW("  00042", "%7.5d", 42),
		ROW("100", "%2d", 100),
		ROW("44", "%hhd", 300),
		ROW("-1", "%hhd", 255),
		ROW("0", "%hhu", 256),
		ROW("ff", "%hhx", -1),
		ROW("1", "%hd", 65537),
		ROW("65535", "%hu", -1),
		ROW("ffff", "%hx", -1),
		ROW("-9223372036854775808", "%lld", LLONG_MIN),
		ROW("18446744073709551615", "%llu", ULLONG_MAX),
		ROW("-9223372036854775808", "%Ld", LLONG_MIN),
		ROW("-1", "%ld", -1L),
		ROW("18446744073709551615", "%lu", -1L),
		ROW("ffffffffffffffff", "%lx", -1L),
		ROW("1777777777777777777777", "%llo", ULLONG_MAX),
		ROW("18446744073709551615", "%zu", (size_t)-1),
		ROW("-5", "%zd", (ssize_t)-5),
		ROW("-7", "%td", (ptrdiff_t)-7),
		ROW("4294967295", "%u", 4294967295u),
		ROW("ffffffff", "%x", -1),
		ROW("ABC", "%X", 0xabc),
		ROW("777", "%o", 511),
		ROW("-3", "%i", -3),
		ROW("-2147483648", "%d", INT_MIN),
		ROW("99999999 100000000 10000000000000000", "%u %u %llu", 99999999u, 100000000u,
		    10000000000000000ULL),
		ROW("1234567890123456789", "%llu", 1234567890123456789ULL),
		// A literal width beyond 24 bits wraps: negative pads nothing.
		ROW("5", "%8388608d", 5),
		ROW("5", "%16777217d", 5),
	});
}

TEST_F(Vsprintf, CharStringPercent)
{
	const char *null_str = nullptr;
	const char *efault = (const char *)8;
	const char *err_ptr = (const char *)ERR_PTR(-5);
	check_rows({
		ROW("x", "%c", 'x'),
		ROW("  x", "%3c", 'x'),
		ROW("x  |", "%-3c|", 'x'),
		ROW("a\0b", "a%cb", 0),
		ROW("(null)", "%s", null_str),
		ROW("(nu", "%.3s", null_str),
		ROW("    (null)", "%10s", null_str),
		ROW("(efault)", "%s", efault),
		ROW("(efault)", "%s", err_ptr),
		ROW("ab      |", "%-8s|", "ab"),
		ROW("ab", "%.2s", "abcdef"),
		ROW("   ab", "%5.2s", "abc"),
		ROW("abcdef", "%s", "abcdef"),
		ROW("", "%s", ""),
		ROW("%", "%%"),
		ROW("100%", "100%%"),
		ROW("%", "%5%"),
		ROW("42    |", "%*d|", -6, 42),
		ROW("    42", "%*d", 6, 42),
		ROW("", "%.*s", -1, "abc"),
		ROW("ab", "%.*s", 2, "abc"),
		ROW("   005", "%*.*d", 6, 3, 5),
		ROW("x    |", "%*c|", -5, 'x'),
	});
}

TEST_F(Vsprintf, UnsupportedConversionStopsAndWarnsOnce)
{
	check_rows({
		ROW("ab", "ab%nc", nullptr),
		ROW("abc", "abc%"),
		ROW("x", "x%qd", 1),
		ROW("1 ", "%d %jd", 1, 2),
		ROW("", "%lf", 1.0),
	});
	// Every row above warned, but the warning site fires once.
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(host_log.find("Please remove unsupported %n in format string"), std::string::npos);
}

TEST_F(Vsprintf, OutOfRangeStarWidthAndPrecisionAreClamped)
{
	char buf[8];
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%*d", 10000000, 1), 8388607);
	EXPECT_STREQ(buf, "       ");
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%*d", -10000000, 1), 8388607);
	EXPECT_STREQ(buf, "1      ");
	EXPECT_NE(host_log.find("field width 10000000 too large"), std::string::npos);
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%.*d", 40000, 1), 32767);
	EXPECT_STREQ(buf, "0000000");
	EXPECT_NE(host_log.find("precision 40000 too large"), std::string::npos);
}

TEST_F(Vsprintf, SizeAboveLimitWarnsAndLeavesBuffer)
{
	char buf[4] = { 'a', 'b', 'c', 'd' };
	EXPECT_EQ(snprintf(buf, (size_t)INT_MAX + 1, "xyz"), 0);
	EXPECT_EQ(memcmp(buf, "abcd", 4), 0);
	EXPECT_EQ(host_warn_count, 1);
	u32 bin[4] = {};
	EXPECT_EQ(bstr_printf(buf, (size_t)INT_MAX + 1, "xyz", bin), 0);
	EXPECT_EQ(memcmp(buf, "abcd", 4), 0);
}

// Decimal, hex and octal digits against an independent conversion, over
// values spread across all magnitudes (the decimal path splits at 10^8).
TEST_F(Vsprintf, RandomIntegersMatchReference)
{
	std::mt19937_64 rng(7);
	for (int i = 0; i < 20000; i++) {
		unsigned long long v = rng() >> (rng() % 64);
		char ref[32];
		for (int base : { 10, 16, 8 }) {
			auto res = std::to_chars(ref, ref + sizeof(ref), v, base);
			*res.ptr = 0;
			const char *f = base == 10 ? "%llu" : base == 16 ? "%llx" : "%llo";
			ASSERT_EQ(fmt(f, v), ref) << v;
		}
		long long s = (long long)v;
		auto res = std::to_chars(ref, ref + sizeof(ref), s);
		*res.ptr = 0;
		ASSERT_EQ(fmt("%lld", s), ref);
	}
}

TEST_F(Vsprintf, Wrappers)
{
	char buf[8];
	EXPECT_EQ(scnprintf(buf, 0, "abc"), 0);
	EXPECT_EQ(scnprintf(buf, 4, "abcdef"), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(scnprintf(buf, sizeof(buf), "ab"), 2);
	EXPECT_EQ(scnprintf(buf, 3, "abc"), 2);
	EXPECT_EQ(sprintf(buf, "%d-%s", 12, "ab"), 5);
	EXPECT_STREQ(buf, "12-ab");
	EXPECT_EQ(snprintf(buf, 4, "%d", 123456), 6);
	EXPECT_STREQ(buf, "123");
}

TEST_F(Vsprintf, NumToStr)
{
	struct {
		unsigned long long num;
		unsigned width;
		int size;
		const char *expected;
		int ret;
	} cases[] = {
		{ 0, 0, 4, "0", 1 },
		{ 7, 3, 4, "  7", 3 },
		{ 12345, 0, 5, "12345", 5 },
		{ 12345, 0, 4, "", 0 },
		{ 12345, 6, 5, "", 0 },
		{ 42, 5, 5, "   42", 5 },
		{ ULLONG_MAX, 0, 20, "18446744073709551615", 20 },
	};
	for (const auto &c : cases) {
		char buf[32];
		memset(buf, 'Z', sizeof(buf));
		int ret = num_to_str(buf, c.size, c.num, c.width);
		EXPECT_EQ(ret, c.ret) << c.num;
		EXPECT_EQ(std::string(buf, (size_t)ret), c.expected);
		EXPECT_EQ(buf[ret], 'Z') << "no terminator is written";
	}
}

char *kvasprintf_const_call(const char **out, const char *f, ...)
{
	va_list ap;
	va_start(ap, f);
	*out = kvasprintf_const(0, f, ap);
	va_end(ap);
	return nullptr;
}

TEST_F(Vsprintf, AllocatingVariants)
{
	char *p = kasprintf(0, "%s-%d", "abc", 42);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p, "abc-42");
	EXPECT_EQ(ksize(p), 7u);
	kfree(p);

	const char *c;
	kvasprintf_const_call(&c, "plain");
	EXPECT_STREQ(c, "plain");
	kfree_const(c);
	kvasprintf_const_call(&c, "%s", "arg");
	EXPECT_STREQ(c, "arg");
	kfree_const(c);
	kvasprintf_const_call(&c, "%d", 5);
	EXPECT_STREQ(c, "5");
	kfree_const(c);
}

// Packing then rendering must reproduce direct formatting; a short buffer
// reports the same word count as a complete one.
int pack(u32 *bin, size_t words, const char *f, ...)
{
	va_list ap;
	va_start(ap, f);
	int n = vbin_printf(bin, words, f, ap);
	va_end(ap);
	return n;
}

struct BinCase {
	const char *name;
	std::function<int(u32 *, size_t)> pack;
	std::function<int(char *, size_t)> direct;
};

#define BIN(fmt, ...) \
	BinCase { fmt, \
		  [=](u32 *bin_buf_, size_t bin_size_) { const char *bin_fmt_ = fmt; \
			  return pack(bin_buf_, bin_size_, bin_fmt_, ##__VA_ARGS__); }, \
		  [=](char *row_buf_, size_t row_size_) { const char *row_fmt_ = fmt; \
			  return snprintf(row_buf_, row_size_, row_fmt_, ##__VA_ARGS__); } }

TEST_F(Vsprintf, BinaryPrintfRoundTrip)
{
	static const u8 mac[6] = { 0, 1, 2, 3, 4, 5 };
	static const u8 ip4[4] = { 10, 0, 0, 1 };
	const void *sym = (const void *)(host_kallsyms_base + 0x48);
	const char *null_str = nullptr;
	std::vector<BinCase> cases = {
		BIN("no args"),
		BIN("%d %u %x", -1, 2u, 0xbeef),
		BIN("%c%c%c", 'a', 'b', 'c'),
		BIN("%hhd %hd %d %ld %lld %zu %td", -3, -300, -70000, -5L, LLONG_MIN, (size_t)77, (ptrdiff_t)-9),
		BIN("%c %lld %c %hd %llx", 'x', 1LL << 40, 'y', 5, 0x123456789abULL),
		BIN("[%s] [%10s] [%-4s] [%s]", "str", "pad", "l", null_str),
		BIN("%*d|%-*d|%.*s", 5, 1, 4, 2, 2, "abcdef"),
		BIN("%px %pS %ps %pK", (void *)0x1234, sym, sym, (void *)0x5678),
		BIN("%pM %pI4 %20pM|", mac, ip4, mac),
		BIN("%*pM|%s", 20, mac, "after"),
		BIN("%pe %pe", ERR_PTR(-22), ERR_PTR(-2000)),
		BIN("%d%%%s", 1, "x"),
		BIN("stop %d %n %d", 1, nullptr, 2),
	};
	kptr_restrict = 2;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int words = c.pack(nullptr, 0);
		std::vector<u32> bin((size_t)words + 4, 0xa5a5a5a5u);
		ASSERT_EQ(c.pack(bin.data(), (size_t)words), words);
		for (size_t i = (size_t)words; i < bin.size(); i++)
			ASSERT_EQ(bin[i], 0xa5a5a5a5u) << "packing wrote past its buffer";
		for (int short_words = 0; short_words < words; short_words++) {
			std::vector<u32> small((size_t)short_words + 2, 0x5a5a5a5au);
			EXPECT_EQ(c.pack(small.data(), (size_t)short_words), words);
			EXPECT_EQ(small[(size_t)short_words], 0x5a5a5a5au);
		}

		char want[256], got[256];
		int wn = c.direct(want, sizeof(want));
		int gn = bstr_printf(got, sizeof(got), c.name, bin.data());
		EXPECT_EQ(gn, wn);
		EXPECT_EQ(std::string(got, (size_t)gn), std::string(want, (size_t)wn));
		for (size_t size = 0; size < (size_t)wn + 2; size++) {
			std::vector<char> out(size + GUARD, GUARD_BYTE);
			ASSERT_EQ(bstr_printf(out.data(), size, c.name, bin.data()), wn);
			if (size)
				EXPECT_EQ(std::string(out.data()), std::string(want, (std::min)((size_t)wn, size - 1)));
			for (size_t i = size; i < out.size(); i++)
				ASSERT_EQ(out[i], GUARD_BYTE);
		}
	}
}

TEST_F(Vsprintf, BinaryLayout)
{
	u32 bin[8] = {};
	// char at 0, int aligned to 4, long long as two words low first.
	EXPECT_EQ(bprintf(bin, 8, "%c%d%lld", 'A', 0x11223344, 0x0102030405060708LL), 4);
	EXPECT_EQ(bin[0] & 0xff, (u32)'A');
	EXPECT_EQ(bin[1], 0x11223344u);
	EXPECT_EQ(bin[2], 0x05060708u);
	EXPECT_EQ(bin[3], 0x01020304u);
	// A string that exactly fills the size returned is stored.
	memset(bin, 0, sizeof(bin));
	EXPECT_EQ(bprintf(bin, 0, "%s", "abc"), 1);
	EXPECT_EQ(bin[0], 0u);
	EXPECT_EQ(bprintf(bin, 1, "%s", "abc"), 1);
	EXPECT_EQ(memcmp(bin, "abc", 4), 0);
	// So is a pre-rendered pointer text with its terminator.
	static const u8 mac[6] = { 1, 2, 3, 4, 5, 6 };
	memset(bin, 0, sizeof(bin));
	EXPECT_EQ(bprintf(bin, 8, "%pm", mac), 4);	// 12 digits + NUL
	EXPECT_EQ(std::string((const char *)bin), "010203040506");
	char out[16];
	EXPECT_EQ(bstr_printf(out, sizeof(out), "%pm", bin), 12);
	EXPECT_STREQ(out, "010203040506");
}

TEST_F(Vsprintf, PlainPointerBeforeKeyIsPlaceholder)
{
	if (key_filled())
		GTEST_SKIP() << "key already filled in this process";
	unsigned long h = 0;
	EXPECT_EQ(ptr_to_hashval((void *)0x1234, &h), -EAGAIN);
	check_rows({
		ROW("(____ptrval____)", "%p", (void *)0x1234),
		ROW("(____ptrval____)|", "%pZZ9x|", (void *)0x1234),
		// The placeholder always takes 16 columns.
		ROW("(____ptrval____)", "%20p", (void *)0x1234),
		ROW("0000000000000000", "%p", nullptr),
		ROW("ffffffffffffffea", "%p", ERR_PTR(-22)),
		ROW("(____ptrval____)", "%pe", (void *)0x1234),
	});
}

TEST_F(Vsprintf, PlainPointerIsKeyedHash)
{
	if (key_filled())
		GTEST_SKIP() << "key already filled in this process";
	host_random_ready = true;
	unsigned long long seed = host_random_state;
	ASSERT_EQ(initialize_ptr_random(), 0);

	siphash_key_t key;
	host_random_state = seed;
	get_random_bytes(&key, sizeof(key));

	std::mt19937_64 rng(3);
	for (int i = 0; i < 200; i++) {
		void *p = (void *)(uintptr_t)(0x1000 + (rng() & 0xffffffffffffULL));
		unsigned long h;
		ASSERT_EQ(ptr_to_hashval(p, &h), 0);
		u32 want = (u32)siphash_1u64((u64)(uintptr_t)p, &key);
		EXPECT_EQ(h, want);
		char expect[32];
		snprintf(expect, sizeof(expect), "00000000%08x", want);
		EXPECT_EQ(fmt("%p", p), expect);
		EXPECT_EQ(fmt("%pZ", p), expect);
		EXPECT_EQ(fmt("%pK", p), expect);
		EXPECT_EQ(fmt("%pe", p), expect);
	}
	EXPECT_EQ(fmt("%p", nullptr), "0000000000000000");
}

TEST_F(Vsprintf, KeyFilledWhenGeneratorBecomesReady)
{
	if (key_filled())
		GTEST_SKIP() << "key already filled in this process";
	host_random_ready = false;
	ASSERT_EQ(initialize_ptr_random(), 0);
	EXPECT_EQ(fmt("%p", (void *)0x1234), "(____ptrval____)");
	ASSERT_NE(host_random_notifier, nullptr);
	host_random_notifier->notifier_call(host_random_notifier, 0, nullptr);
	unsigned long h;
	EXPECT_EQ(ptr_to_hashval((void *)0x1234, &h), 0);
	EXPECT_NE(fmt("%p", (void *)0x1234), "(____ptrval____)");
}

TEST_F(Vsprintf, KeyFromArchitecturalSource)
{
	if (key_filled())
		GTEST_SKIP() << "key already filled in this process";
	host_random_arch_bytes = 16;
	host_random_ready = false;
	ASSERT_EQ(initialize_ptr_random(), 0);
	EXPECT_EQ(host_random_notifier, nullptr);
	unsigned long h;
	EXPECT_EQ(ptr_to_hashval((void *)0x1234, &h), 0);
}

TEST_F(Vsprintf, NoHashPointersBoot)
{
	char opt[] = "";
	EXPECT_EQ(no_hash_pointers_enable(opt), 0);
	EXPECT_TRUE(no_hash_pointers);
	EXPECT_EQ(fmt("%p", (void *)0x1234), "0000000000001234");
	size_t lines = 0;
	for (size_t pos = 0; (pos = host_log.find(KERN_WARNING "**", pos)) != std::string::npos; pos++)
		lines++;
	EXPECT_EQ(lines, 13u);
	EXPECT_NE(host_log.find("** This system shows unhashed kernel memory addresses   **\n"), std::string::npos);
	host_log.clear();
	EXPECT_EQ(no_hash_pointers_enable(opt), 0);
	EXPECT_EQ(host_log, "");

}

TEST_F(Vsprintf, DebugBootWeakHash)
{
	char opt[] = "";
	EXPECT_EQ(debug_boot_weak_hash_enable(opt), 0);
	EXPECT_NE(host_log.find(KERN_INFO "debug_boot_weak_hash enabled\n"), std::string::npos);
	u64 p = 0xffff000012345678ULL;
	u64 h = (p * 0x61C8864680B583EBULL) >> 32;
	char expect[32];
	snprintf(expect, sizeof(expect), "%016llx", h);
	EXPECT_EQ(fmt("%p", (void *)p), expect);
}

TEST_F(Vsprintf, RawAndErrorPointers)
{
	check_rows({
		ROW("0000000000001234", "%px", (void *)0x1234),
		ROW("    1234", "%8px", (void *)0x1234),
		ROW("1234    |", "%-8px|", (void *)0x1234),
		ROW("00001234", "%08px", (void *)0x1234),
		ROW("-EINVAL", "%pe", ERR_PTR(-22)),
		ROW("   -EINVAL", "%10pe", ERR_PTR(-22)),
		ROW("-1234", "%pe", ERR_PTR(-1234)),
		ROW("-41", "%pe", ERR_PTR(-41)),
		ROW("-ERESTARTSYS", "%pe", ERR_PTR(-512)),
		ROW("-520", "%pe", ERR_PTR(-520)),
		ROW("-ERECALLCONFLICT", "%pe", ERR_PTR(-530)),
		ROW("-EHWPOISON", "%pe", ERR_PTR(-133)),
		ROW("abc", "%pks", "abc"),
		ROW("ab", "%.2pus", "abc"),
		ROW("(einval)", "%pk", "abc"),
		ROW("(null)", "%pks", nullptr),
	});
}

TEST_F(Vsprintf, ErrorNames)
{
	struct {
		int err;
		const char *name;
	} cases[] = {
		{ -1, "-EPERM" }, { 1, "EPERM" }, { -22, "-EINVAL" }, { 22, "EINVAL" }, { -40, "-ELOOP" },
		{ -42, "-ENOMSG" }, { -57, "-EBADSLT" }, { -59, "-EBFONT" }, { -95, "-EOPNOTSUPP" },
		{ -114, "-EALREADY" }, { -133, "-EHWPOISON" }, { -517, "-EPROBE_DEFER" },
		{ -519, "-ENOPARAM" }, { -521, "-EBADHANDLE" }, { -524, "-ENOTSUPP" }, { 530, "ERECALLCONFLICT" },
		{ 0, nullptr }, { -41, nullptr }, { -58, nullptr }, { -134, nullptr }, { -511, nullptr },
		{ -520, nullptr }, { -531, nullptr }, { -4095, nullptr }, { INT_MIN, nullptr }, { INT_MAX, nullptr },
	};
	for (const auto &c : cases) {
		const char *got = errname(c.err);
		if (c.name)
			EXPECT_STREQ(got, c.name) << c.err;
		else
			EXPECT_EQ(got, nullptr) << c.err;
	}
}

TEST_F(Vsprintf, RestrictedPointer)
{
	void *p = (void *)0xffff000012345678ULL;
	kptr_restrict = 2;
	EXPECT_EQ(fmt("%pK", p), "0000000000000000");
	kptr_restrict = 7;
	EXPECT_EQ(fmt("%pK", p), "0000000000000000");

	kptr_restrict = 1;
	host_task_caps = 1ULL << CAP_SYSLOG;
	host_task_cred = { 1000, 1000, 1000, 1000 };
	EXPECT_EQ(fmt("%pK", p), "ffff000012345678");
	host_task_cred.euid = 0;	// a set-user-id program
	EXPECT_EQ(fmt("%pK", p), "0000000000000000");
	host_task_cred.euid = 1000;
	host_task_cred.egid = 0;
	EXPECT_EQ(fmt("%pK", p), "0000000000000000");
	host_task_cred.egid = 1000;
	host_task_caps = 0;
	EXPECT_EQ(fmt("%pK", p), "0000000000000000");
	host_task_caps = 1ULL << CAP_SYSLOG;

	for (unsigned long ctx : { HARDIRQ_OFFSET, SOFTIRQ_OFFSET, NMI_OFFSET }) {
		host_thread_info()->preempt_count = ctx;
		EXPECT_EQ(fmt("%pK", p), "        pK-error");
		EXPECT_EQ(fmt("%-10pK|", p), "pK-error  |");
	}
	// Softirqs merely disabled (not being served) do not count.
	host_thread_info()->preempt_count = 2 * SOFTIRQ_OFFSET;
	EXPECT_EQ(fmt("%pK", p), "ffff000012345678");
}

TEST_F(Vsprintf, Symbols)
{
	unsigned long base = host_kallsyms_base;
	char nosym[32];
	snprintf(nosym, sizeof(nosym), "0x%lx", base + 0x1000);
	std::string nosym_s(nosym);
	check_rows({
		ROW("alpha_func+0x10/0x40", "%pS", (void *)(base + 0x10)),
		ROW("alpha_func+0x10/0x40", "%pSb", (void *)(base + 0x10)),
		ROW("alpha_func+0x10/0x40", "%pSR", (void *)(base + 0x10)),
		ROW("alpha_func+0x10/0x40", "%pSRb", (void *)(base + 0x10)),
		ROW("alpha_func", "%ps", (void *)(base + 0x10)),
		ROW("     alpha_func", "%15ps", (void *)(base + 0x10)),
		ROW("alp", "%.3ps", (void *)(base + 0x10)),
		// A call at the very end of a function returns to the next one.
		ROW("alpha_func+0x40/0x40", "%pB", (void *)(base + 0x40)),
		ROW("alpha_func+0x40/0x40", "%pBb", (void *)(base + 0x40)),
		ROW("beta_func+0x0/0x100", "%pS", (void *)(base + 0x40)),
		ROW("mod_func+0x4/0x20 [testmod]", "%pS", (void *)(base + 0x204)),
		ROW("mod_func [testmod]", "%ps", (void *)(base + 0x204)),
	});
	EXPECT_EQ(fmt("%pS", (void *)(base + 0x1000)), nosym_s);
}

std::string nested(const char *outer, const char *inner, ...)
{
	va_list ap;
	va_start(ap, inner);
	struct va_format vaf = { inner, &ap };
	std::string s = fmt(outer, &vaf);
	va_end(ap);
	return s;
}

int nested_n(char *buf, size_t size, const char *inner, ...)
{
	va_list ap;
	va_start(ap, inner);
	struct va_format vaf = { inner, &ap };
	const char *f = "<%pV>";
	int n = snprintf(buf, size, f, &vaf);
	va_end(ap);
	return n;
}

TEST_F(Vsprintf, NestedFormat)
{
	EXPECT_EQ(nested("[%pV]", "%s=%d", "x", 5), "[x=5]");
	// Width and precision of the outer conversion do not apply.
	EXPECT_EQ(nested("[%10.2pV]", "%s", "abcdef"), "[abcdef]");
	// The cursor moves by the nested length even without room.
	check_row(Row{ "<%pV>", "<01234567890123456789>", [](char *b, size_t n) {
			      return nested_n(b, n, "%s%s", "0123456789", "0123456789");
		      } });
}

TEST_F(Vsprintf, AddressesAndFeatureWords)
{
	static const u64 phys = 0x1234;
	static const u64 features = 0xfedcba9876543210ULL;
	check_rows({
		ROW("0x0000000000001234", "%pa", &phys),
		ROW("0x0000000000001234", "%pap", &phys),
		ROW("0x0000000000001234", "%20pad", &phys),
		ROW("0xfedcba9876543210", "%pNF", &features),
		ROW("(%pN?)", "%pN", &features),
		ROW("(null)", "%pa", nullptr),
	});
}

TEST_F(Vsprintf, PointerTestOnObjectConversions)
{
	const void *null_ptr = nullptr;
	const void *low = (const void *)16;
	const void *err = ERR_PTR(-12);
	check_rows({
		ROW("(null)", "%pM", null_ptr),
		ROW("(efault)", "%pM", low),
		ROW("(efault)", "%pUb", err),
		ROW("    (null)", "%10pI4", null_ptr),
		ROW("(nu", "%.3pd", null_ptr),
		ROW("(null)", "%pOF", null_ptr),
		ROW("(null)", "%pfw", null_ptr),
		ROW("(efault)", "%ptR", low),
		ROW("(efault)", "%ptT", low),
		ROW("(null)", "%pGp", null_ptr),
		ROW("(null)", "%pR", null_ptr),
		ROW("(null)", "%p4cc", null_ptr),
		ROW("(null)", "%pC", null_ptr),
		ROW("(null)", "%pg", null_ptr),
		ROW("(null)", "%pD", null_ptr),
		ROW("(null)", "%ph", null_ptr),
		ROW("", "%*ph", 0, null_ptr),
		ROW("", "%*pE", 0, null_ptr),
	});
}

TEST_F(Vsprintf, HexBuffers)
{
	static u8 bytes[100];
	for (int i = 0; i < 100; i++)
		bytes[i] = (u8)(i + 1);
	std::string w64;
	for (int i = 0; i < 64; i++)
		w64 += fmt(i ? " %02x" : "%02x", i + 1);
	check_rows({
		ROW("01 02 03 04 05 06", "%6ph", bytes),
		ROW("01:02:03", "%3phC", bytes),
		ROW("01-02-03", "%3phD", bytes),
		ROW("010203", "%3phN", bytes),
		ROW("01", "%ph", bytes),
		ROW("", "%*phN", 0, bytes),
		ROW("01 02|", "%-2ph|", bytes),
	});
	EXPECT_EQ(fmt("%*ph", 100, bytes), w64);
}

// The range-list and hex-mask forms against a bit-by-bit model.
std::string model_list(const std::vector<bool> &bits)
{
	std::string s;
	for (size_t i = 0; i < bits.size(); i++) {
		if (!bits[i])
			continue;
		size_t j = i;
		while (j + 1 < bits.size() && bits[j + 1])
			j++;
		if (!s.empty())
			s += ",";
		s += std::to_string(i);
		if (j > i)
			s += "-" + std::to_string(j);
		i = j;
	}
	return s;
}

std::string model_mask(const std::vector<bool> &bits)
{
	int n = (int)bits.size();
	std::string s;
	int top = n % 32 ? n % 32 : 32;
	for (int start = n - top; start >= 0; start -= 32) {
		int width = start == n - top ? top : 32;
		u32 v = 0;
		for (int b = 0; b < width; b++)
			if (bits[(size_t)(start + b)])
				v |= 1u << b;
		char chunk[16];
		snprintf(chunk, sizeof(chunk), "%0*x", (width + 3) / 4, v);
		if (!s.empty())
			s += ",";
		s += chunk;
	}
	return s;
}

TEST_F(Vsprintf, Bitmaps)
{
	static unsigned long all[2] = { ~0UL, ~0UL };
	static unsigned long some[1] = { 0x10f };
	static unsigned long two[2] = { 1, 1 };
	check_rows({
		ROW("ff,ffffffff", "%*pb", 40, all),
		ROW("0-3,8", "%*pbl", 64, some),
		ROW("", "%*pb", 0, all),
		ROW("", "%*pbl", 0, all),
		// A negative '*' width means left-justified, so it still counts.
		ROW("1f", "%*pb", -5, all),
		ROW("1,00000000,00000001", "%*pb", 65, two),
		ROW("0,64", "%*pbl", 65, two),
		ROW("0-39", "%*pbl", 40, all),
		ROW("f", "%*pb", 4, some),
	});

	std::mt19937 rng(11);
	for (int iter = 0; iter < 500; iter++) {
		int nbits = (int)(rng() % 200);
		unsigned long words[4] = {};
		std::vector<bool> bits((size_t)nbits);
		int density = (int)(rng() % 4);
		for (int b = 0; b < nbits; b++) {
			bool set = density == 0 ? (rng() % 8 == 0) : density == 3 ? (rng() % 8 != 0) : (rng() & 1);
			bits[(size_t)b] = set;
			if (set)
				words[b / 64] |= 1UL << (b % 64);
		}
		// Bits beyond the count must be ignored.
		if (nbits % 64)
			words[nbits / 64] |= ~0UL << (nbits % 64);
		ASSERT_EQ(fmt("%*pbl", nbits, words), model_list(bits)) << nbits;
		ASSERT_EQ(fmt("%*pb", nbits, words), nbits ? model_mask(bits) : "") << nbits;
	}
}

TEST_F(Vsprintf, MacAddresses)
{
	static const u8 mac[6] = { 0x00, 0x01, 0x02, 0x03, 0x04, 0xab };
	check_rows({
		ROW("00:01:02:03:04:ab", "%pM", mac),
		ROW("ab:04:03:02:01:00", "%pMR", mac),
		ROW("00-01-02-03-04-ab", "%pMF", mac),
		ROW("0001020304ab", "%pm", mac),
		ROW("ab0403020100", "%pmR", mac),
		ROW("  0001020304ab", "%14pm", mac),
	});
}

TEST_F(Vsprintf, Ipv4)
{
	static const u8 a[4] = { 1, 2, 3, 4 };
	static const u8 b[4] = { 255, 0, 10, 100 };
	static const u32 host_order = 0x01020304;
	check_rows({
		ROW("1.2.3.4", "%pI4", a),
		ROW("1.2.3.4", "%pI4n", a),
		ROW("1.2.3.4", "%pI4b", a),
		ROW("001.002.003.004", "%pi4", a),
		ROW("255.000.010.100", "%pi4", b),
		ROW("255.0.10.100", "%pI4", b),
		ROW("1.2.3.4", "%pI4h", &host_order),
		ROW("1.2.3.4", "%pI4l", &host_order),
		ROW("     1.2.3.4", "%12pI4", a),
		ROW("(%pI?)", "%pIx", a),
		ROW("(%pi?)", "%pi", a),
	});
}

struct in6_addr make6(std::initializer_list<unsigned> groups)
{
	struct in6_addr a = {};
	int i = 0;
	for (unsigned g : groups) {
		a.s6_addr[2 * i] = (u8)(g >> 8);
		a.s6_addr[2 * i + 1] = (u8)g;
		i++;
	}
	return a;
}

TEST_F(Vsprintf, Ipv6)
{
	static const struct in6_addr zero = make6({ 0, 0, 0, 0, 0, 0, 0, 0 });
	static const struct in6_addr a = make6({ 1, 0, 0, 1, 0, 0, 0, 1 });
	static const struct in6_addr mapped = make6({ 0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304 });
	static const struct in6_addr isatap = make6({ 0xfe80, 0, 0, 0, 0, 0x5efe, 0x0102, 0x0304 });
	static const struct in6_addr isatap2 = make6({ 0xfe80, 0, 0, 0, 0x0200, 0x5efe, 0x0a00, 0x0001 });
	static const struct in6_addr equal_runs = make6({ 1, 0, 0, 2, 0, 0, 3, 4 });
	static const struct in6_addr single = make6({ 1, 0, 2, 3, 4, 5, 6, 7 });
	static const struct in6_addr tail = make6({ 0x2001, 0xdb8, 0, 0, 0, 0, 0, 0 });
	check_rows({
		ROW("::", "%pI6c", &zero),
		ROW("1:0:0:1::1", "%pI6c", &a),
		ROW("::ffff:1.2.3.4", "%pI6c", &mapped),
		ROW("fe80::5efe:1.2.3.4", "%pI6c", &isatap),
		ROW("fe80::200:5efe:10.0.0.1", "%pI6c", &isatap2),
		ROW("1::2:0:0:3:4", "%pI6c", &equal_runs),
		ROW("1:0:2:3:4:5:6:7", "%pI6c", &single),
		ROW("2001:db8::", "%pI6c", &tail),
		ROW("0001:0000:0000:0001:0000:0000:0000:0001", "%pI6", &a),
		ROW("00010000000000010000000000000001", "%pi6", &a),
		ROW("00010000000000010000000000000001", "%pi6c", &a),
	});

	// Addresses without an embedded IPv4 form compress as inet_ntop does.
	std::mt19937 rng(5);
	for (int iter = 0; iter < 3000; iter++) {
		struct in6_addr x = {};
		for (int g = 0; g < 8; g++) {
			unsigned v = rng() % 3 ? 0 : (rng() % 2 ? rng() % 0x10 : rng() & 0xffff);
			x.s6_addr[2 * g] = (u8)(v >> 8);
			x.s6_addr[2 * g + 1] = (u8)v;
		}
		bool first96_zero = !memcmp(x.s6_addr, zero.s6_addr, 12);
		bool mapped_form = !memcmp(x.s6_addr, zero.s6_addr, 10) && x.s6_addr[10] == 0xff && x.s6_addr[11] == 0xff;
		bool isatap_form = (x.s6_addr[8] | 2) == 2 && x.s6_addr[9] == 0 && x.s6_addr[10] == 0x5e &&
				   x.s6_addr[11] == 0xfe;
		if (first96_zero || mapped_form || isatap_form)
			continue;
		char ref[INET6_ADDRSTRLEN];
		ASSERT_NE(inet_ntop(AF_INET6, &x, ref, sizeof(ref)), nullptr);
		ASSERT_EQ(fmt("%pI6c", &x), ref);
	}
}

TEST_F(Vsprintf, SocketAddresses)
{
	struct sockaddr_in6 s6 = {};
	s6.sin6_family = AF_INET6;
	s6.sin6_port = htons(80);
	s6.sin6_flowinfo = htonl(0xf0012345);	// traffic class bits are dropped
	s6.sin6_addr = make6({ 1, 0, 0, 0, 0, 0, 0, 2 });
	s6.sin6_scope_id = 3;
	struct sockaddr_in s4 = {};
	s4.sin_family = AF_INET;
	s4.sin_port = htons(8080);
	memcpy(&s4.sin_addr, "\x01\x02\x03\x04", 4);
	struct sockaddr_in6 other = {};
	other.sin6_family = 1;
	check_rows({
		ROW("[1::2]:80", "%pISpc", &s6),
		ROW("[1::2]:80/74565%3", "%pISpfsc", &s6),
		ROW("[1::2]%3", "%pIScs", &s6),
		ROW("1::2", "%pISc", &s6),
		ROW("0001:0000:0000:0000:0000:0000:0000:0002", "%pIS", &s6),
		ROW("00010000000000000000000000000002", "%piS", &s6),
		ROW("[00010000000000000000000000000002]:80", "%piSpc", &s6),
		ROW("1.2.3.4", "%pIS", &s4),
		ROW("1.2.3.4:8080", "%pISp", &s4),
		ROW("001.002.003.004:8080", "%piSp", &s4),
		ROW("(einval)", "%pIS", &other),
	});
}

TEST_F(Vsprintf, EscapedBuffers)
{
	static const char data[] = "a\nb\x01\"\\ z";
	struct {
		const char *conv;
		unsigned flags;
	} cases[] = {
		{ "%*pE", ESCAPE_ANY_NP }, { "%*pEa", ESCAPE_ANY }, { "%*pEc", ESCAPE_SPECIAL },
		{ "%*pEh", ESCAPE_HEX }, { "%*pEn", ESCAPE_NULL }, { "%*pEo", ESCAPE_OCTAL },
		{ "%*pEp", ESCAPE_NP }, { "%*pEs", ESCAPE_SPACE }, { "%*pEsp", ESCAPE_SPACE | ESCAPE_NP },
		{ "%*pEhp", ESCAPE_HEX | ESCAPE_NP },
	};
	for (const auto &c : cases) {
		for (int len : { 1, 4, (int)sizeof(data) }) {
			char want[128];
			int n = string_escape_mem(data, (size_t)len, want, sizeof(want), c.flags, nullptr);
			check_row(Row{ c.conv, std::string(want, (size_t)n), [=](char *b, size_t s) {
					      return snprintf(b, s, c.conv, len, data);
				      } });
		}
	}
	// Without a width one byte is escaped.
	EXPECT_EQ(fmt("%pE", "\nxyz"), "\\n");
}

TEST_F(Vsprintf, Uuids)
{
	static u8 u[16];
	for (int i = 0; i < 16; i++)
		u[i] = (u8)i;
	check_rows({
		ROW("00010203-0405-0607-0809-0a0b0c0d0e0f", "%pUb", u),
		ROW("00010203-0405-0607-0809-0a0b0c0d0e0f", "%pU", u),
		ROW("00010203-0405-0607-0809-0A0B0C0D0E0F", "%pUB", u),
		ROW("03020100-0504-0706-0809-0a0b0c0d0e0f", "%pUl", u),
		ROW("03020100-0504-0706-0809-0A0B0C0D0E0F", "%pUL", u),
	});
}

TEST_F(Vsprintf, DentryAndFileNames)
{
	static struct dentry root, etc, passwd;
	root = { &root, { 0, 1, (const unsigned char *)"/" } };
	etc = { &root, { 0, 3, (const unsigned char *)"etc" } };
	passwd = { &etc, { 0, 6, (const unsigned char *)"passwd" } };
	static struct file f = { { nullptr, &passwd } };
	static struct dentry broken = { (struct dentry *)16, { 0, 1, (const unsigned char *)"x" } };
	check_rows({
		ROW("passwd", "%pd", &passwd),
		ROW("etc/passwd", "%pd2", &passwd),
		ROW("/etc/passwd", "%pd3", &passwd),
		ROW("/etc/passwd", "%pd4", &passwd),
		ROW("/etc", "%pd2", &etc),
		ROW("/", "%pd", &root),
		ROW("/", "%pd4", &root),
		ROW("/etc/", "%.5pd3", &passwd),
		ROW("  etc/passwd", "%12pd2", &passwd),
		ROW("etc/passwd  |", "%-12pd2|", &passwd),
		ROW("passwd", "%pD", &f),
		ROW("/etc/passwd", "%pD3", &f),
		ROW("x", "%pd", &broken),
		ROW("(efault)", "%pd2", &broken),
	});
}

TEST_F(Vsprintf, BlockDevicesAndClocks)
{
	static struct gendisk sda = { "sda" };
	static struct gendisk nvme = { "nvme0n1" };
	static struct block_device whole = { &sda, 0 }, part = { &sda, 1 }, npart = { &nvme, 2 };
	static struct host_clk clk = { "uart_clk" };
	check_rows({
		ROW("sda", "%pg", &whole),
		ROW("sda1", "%pg", &part),
		ROW("nvme0n1p2", "%pg", &npart),
		ROW("   sda     1", "%6pg", &part),
		ROW("sd1", "%.2pg", &part),
		ROW("uart_clk", "%pC", &clk),
		ROW("uart_clk", "%pCn", &clk),
		ROW("  uart_clk", "%10pC", &clk),
	});
}

TEST_F(Vsprintf, Times)
{
	static const struct rtc_time tm = { 5, 4, 3, 2, 0, 121, 0, 0, 0 };
	static const long long zero = 0, t1 = 1234567890, leap = 951782400;	// time64_t
	check_rows({
		ROW("2021-01-02T03:04:05", "%ptR", &tm),
		ROW("2021-01-02", "%ptRd", &tm),
		ROW("03:04:05", "%ptRt", &tm),
		ROW("2021-01-02 03:04:05", "%ptRs", &tm),
		ROW("0121-00-02T03:04:05", "%ptRr", &tm),
		ROW("0121-00-02", "%ptRdr", &tm),
		ROW("0121-00-02 03:04:05", "%ptRrs", &tm),
		ROW("2021-01-02T03:04:05", "%30ptR", &tm),
		ROW("1970-01-01T00:00:00", "%ptT", &zero),
		ROW("2009-02-13 23:31:30", "%ptTs", &t1),
		ROW("2000-02-29", "%ptTd", &leap),
		ROW("(%pt?)", "%pt", &tm),
		ROW("(%pt?)", "%ptX", &tm),
	});
}

TEST_F(Vsprintf, FlagWords)
{
	static const unsigned long page1 = (1UL << 3) | (1UL << 5) | (1UL << 53) | (0xffffUL << 37);
	static const unsigned long page2 = (3UL << 55) | (2UL << 53);
	static const unsigned long page3 = (1UL << 1) | (1UL << 0);
	static const gfp_t gfp = 0xc0 | 0x100 | 0x1;
	static const unsigned long vma = 0x3, vma0 = 0, vma_unknown = 0x14;
	check_rows({
		ROW("uptodate|lru|node=0|zone=1|lastcpupid=0xffff", "%pGp", &page1),
		ROW("node=3|zone=2|lastcpupid=0x0", "%pGp", &page2),
		ROW("locked|0x2|node=0|zone=0|lastcpupid=0x0", "%pGp", &page3),
		ROW("GFP_NOFS_IO|__GFP_ZERO|0x1", "%pGg", &gfp),
		ROW("read|write", "%pGv", &vma),
		ROW("", "%pGv", &vma0),
		ROW("exec|0x10", "%pGv", &vma_unknown),
		ROW("(%pG?)", "%pGx", &vma),
	});
}

TEST_F(Vsprintf, DeviceTreeNodes)
{
	static char compat[] = "arm,pl011\0arm,primecell";
	static struct property bad = { (char *)"compatible", 3, (void *)"abc", nullptr };
	static struct property prop = { (char *)"compatible", (int)sizeof(compat), compat, nullptr };
	static struct device_node root, soc, uart, odd;
	root = {};
	root.full_name = "/";
	soc = {};
	soc.full_name = "soc";
	soc.parent = &root;
	uart = {};
	uart.full_name = "uart@1000";
	uart.parent = &soc;
	uart.phandle = 5;
	uart.properties = &prop;
	uart._flags = (1UL << OF_DYNAMIC) | (1UL << OF_POPULATED);
	odd = {};
	odd.full_name = "odd";
	odd.parent = &root;
	odd.properties = &bad;
	odd._flags = (1UL << OF_DETACHED) | (1UL << OF_POPULATED_BUS);
	check_rows({
		ROW("/soc/uart@1000", "%pOF", &uart),
		ROW("/soc/uart@1000", "%pOFf", &uart),
		ROW("/soc/uart@1000", "%pOFz", &uart),
		ROW("uart", "%pOFn", &uart),
		ROW("5", "%pOFp", &uart),
		ROW("uart@1000", "%pOFP", &uart),
		ROW("/", "%pOFP", &root),
		ROW("/", "%pOF", &root),
		ROW("D-P-", "%pOFF", &uart),
		ROW("-d-B", "%pOFF", &odd),
		ROW("arm,pl011", "%pOFc", &uart),
		ROW("\"arm,pl011\",\"arm,primecell\"", "%pOFC", &uart),
		ROW("/soc/uart@1000:5:uart", "%pOFfpn", &uart),
		ROW("      uart", "%10pOFn", &uart),
		ROW("", "%pOFc", &odd),
		ROW("(%pO?)", "%pO", &uart),
	});
}

// Firmware nodes through an operations table that counts references.
struct test_fwnode {
	struct fwnode_handle handle;
	const char *name;
	const char *prefix;
	test_fwnode *parent;
	int refs;
};

test_fwnode *to_test(const struct fwnode_handle *f)
{
	return (test_fwnode *)f;
}

const struct fwnode_operations test_fwnode_ops = {
	.get = [](struct fwnode_handle *f) { to_test(f)->refs++; return f; },
	.put = [](struct fwnode_handle *f) { to_test(f)->refs--; },
	.get_name = [](const struct fwnode_handle *f) { return to_test(f)->name; },
	.get_name_prefix = [](const struct fwnode_handle *f) { return to_test(f)->prefix; },
	.get_parent = [](const struct fwnode_handle *f) -> struct fwnode_handle * {
		test_fwnode *p = to_test(f)->parent;
		if (!p)
			return nullptr;
		p->refs++;
		return &p->handle;
	},
};

TEST_F(Vsprintf, FirmwareNodes)
{
	static test_fwnode root = { { nullptr, &test_fwnode_ops }, "", "", nullptr, 0 };
	static test_fwnode soc = { { nullptr, &test_fwnode_ops }, "soc", "/", &root, 0 };
	static test_fwnode dev = { { nullptr, &test_fwnode_ops }, "dev", "/", &soc, 0 };
	check_rows({
		ROW("/soc/dev", "%pfw", &dev.handle),
		ROW("/soc/dev", "%pfwf", &dev.handle),
		ROW("dev", "%pfwP", &dev.handle),
		ROW("  /soc/dev", "%10pfw", &dev.handle),
		ROW("(%pf?)", "%pf", &dev.handle),
	});
	EXPECT_EQ(root.refs, 0);
	EXPECT_EQ(soc.refs, 0);
	EXPECT_EQ(dev.refs, 0);
}

TEST_F(Vsprintf, FourCharacterCodes)
{
	static const u32 le = 0x34325241, be = 0xb4325241, odd = 0x00017f41;
	check_rows({
		ROW("AR24 little-endian (0x34325241)", "%p4cc", &le),
		ROW("AR24 big-endian (0xb4325241)", "%p4cc", &be),
		ROW("A... little-endian (0x00017f41)", "%p4cc", &odd),
		ROW("(%p4?)", "%p4", &le),
		ROW("(%p4?)", "%p4c", &le),
	});
}

TEST_F(Vsprintf, Resources)
{
	static const struct resource io = { 0x10, 0x1f, "io", IORESOURCE_IO, 0, nullptr, nullptr, nullptr };
	static const struct resource mem = { 0x1000, 0x1fff, "m", IORESOURCE_MEM | IORESOURCE_MEM_64 | IORESOURCE_PREFETCH, 0, nullptr, nullptr, nullptr };
	static const struct resource unset = { 0x0, 0xfff, "u", IORESOURCE_MEM | IORESOURCE_UNSET, 0, nullptr, nullptr, nullptr };
	static const struct resource irq = { 5, 5, "i", IORESOURCE_IRQ | IORESOURCE_DISABLED, 0, nullptr, nullptr, nullptr };
	static const struct resource dma = { 1, 3, "d", IORESOURCE_DMA, 0, nullptr, nullptr, nullptr };
	static const struct resource bus = { 0, 0xff, "b", IORESOURCE_BUS | IORESOURCE_WINDOW, 0, nullptr, nullptr, nullptr };
	static const struct resource none = { 0, 1, "n", IORESOURCE_UNSET, 0, nullptr, nullptr, nullptr };
	static const struct resource big = { 0xffffffff00000000ULL, 0xffffffffffffffffULL, "b", IORESOURCE_MEM, 0, nullptr, nullptr, nullptr };
	check_rows({
		ROW("[io  0x0010-0x001f flags 0x100]", "%pr", &io),
		ROW("[io  0x0010-0x001f]", "%pR", &io),
		ROW("[mem 0x00001000-0x00001fff 64bit pref]", "%pR", &mem),
		ROW("[mem size 0x00001000]", "%pR", &unset),
		ROW("[mem 0x00000000-0x00000fff flags 0x20000200]", "%pr", &unset),
		ROW("[irq 5 disabled]", "%pR", &irq),
		ROW("[dma 1-3]", "%pR", &dma),
		ROW("[bus 00-ff window]", "%pR", &bus),
		ROW("[??? 0x00000000-0x00000001 flags 0x20000000]", "%pR", &none),
		ROW("[mem 0xffffffff00000000-0xffffffffffffffff flags 0x200]", "%pr", &big),
		ROW("  [dma 1-3]", "%11pR", &dma),
		ROW("[dma", "%.4pR", &dma),
	});
}

} // namespace
