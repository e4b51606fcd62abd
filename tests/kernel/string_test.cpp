/* Tests of the arm64 memory and string primitives (the .S files of arch/arm64/lib).
 *
 * Every routine is run against a byte-loop model over a table of sizes, all
 * 16 alignments of each pointer and, for the copies, overlapping areas.  The
 * bytes around every destination hold values the routine cannot store there
 * and are checked afterwards, so a stray store shows.  The models live out of
 * line and their loops carry a compiler barrier: the compiler must not turn
 * them back into calls to the code under test.
 */
#include <vemar/ktest.h>
#include <vemar/string.h>

extern "C" {
void *__pi_memcpy(void *dst, const void *src, size_t n);
void *__pi_memmove(void *dst, const void *src, size_t n);
void *__pi_memset(void *s, int c, size_t n);
int __pi_memcmp(const void *a, const void *b, size_t n);
void *__pi_memchr(const void *s, int c, size_t n);
size_t __pi_strlen(const char *s);
size_t __pi_strnlen(const char *s, size_t max);
int __pi_strcmp(const char *a, const char *b);
int __pi_strncmp(const char *a, const char *b, size_t n);
char *__pi_strchr(const char *s, int c);
char *__pi_strrchr(const char *s, int c);
}

#define ARRAY_LEN(a) (sizeof(a) / sizeof((a)[0]))

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kGuard = 32;
constexpr size_t kSmallMax = 300;
/* Beyond the small range: the long loops, their tails and page-sized runs. */
constexpr size_t kLargeSizes[] = { 511, 512, 513, 1000, 4031, 4032, 4095, 4096, 4097, 4111, 4160 };
constexpr size_t kNumSizes = kSmallMax + 1 + ARRAY_LEN(kLargeSizes);

/* Three pages each, page aligned, so cases can also sit at a page end. */
alignas(4096) u8 area_a[3 * kPage];
alignas(4096) u8 area_b[3 * kPage];
alignas(4096) u8 area_ref[3 * kPage];

/* Size table: 0..300, then the large ones. */
size_t size_at(size_t i)
{
	return i <= kSmallMax ? i : kLargeSizes[i - kSmallMax - 1];
}

/* Non-zero pattern bytes, neighbours always different.  Kind 1 mixes in 0x01
 * and 0x80-0xff, which trip the cheap zero-byte tests without being zero. */
u8 pat(size_t i, int kind)
{
	if (kind == 0)
		return (u8)(0x20 + (i * 7) % 95);
	u8 v = (u8)(i * 0x9b + 0x81);
	return v ? v : 1;
}

noinline void fill(u8 *p, size_t n, int kind)
{
	for (size_t i = 0; i < n; i++) {
		p[i] = pat(i, kind);
		barrier();
	}
}

noinline void ref_move(u8 *dst, const u8 *src, size_t n)
{
	if (dst < src) {
		for (size_t i = 0; i < n; i++) {
			dst[i] = src[i];
			barrier();
		}
	} else {
		for (size_t i = n; i-- > 0;) {
			dst[i] = src[i];
			barrier();
		}
	}
}

noinline int ref_memcmp(const u8 *a, const u8 *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		barrier();
		if (a[i] != b[i])
			return a[i] - b[i];
	}
	return 0;
}

/* strcmp is this with n = SIZE_MAX. */
noinline int ref_strncmp(const u8 *a, const u8 *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		barrier();
		if (a[i] != b[i] || !a[i])
			return a[i] - b[i];
	}
	return 0;
}

int sign(int v)
{
	return (v > 0) - (v < 0);
}

/* Where to plant a difference or a match in n bytes: around the word, pair
 * and block steps of the routines, from both ends, and the middle. */
constexpr long kProbeHead[] = { 0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 63, 64 };
constexpr long kProbeTail[] = { 1, 2, 4, 5, 8, 9, 16, 17 };
constexpr size_t kNumProbes = ARRAY_LEN(kProbeHead) + 1 + ARRAY_LEN(kProbeTail);

/* Probe i for n bytes, or -1 when it falls outside them. */
long probe_at(size_t i, size_t n)
{
	long pos;
	if (i < ARRAY_LEN(kProbeHead))
		pos = kProbeHead[i];
	else if (i == ARRAY_LEN(kProbeHead))
		pos = (long)(n / 2);
	else
		pos = (long)n - kProbeTail[i - ARRAY_LEN(kProbeHead) - 1];
	return pos >= 0 && (size_t)pos < n ? pos : -1;
}

using copy_fn = void *(*)(void *, const void *, size_t);

struct named_copy {
	const char *name;
	copy_fn fn;
};

/* Compares the window [lo, hi) of area_b with the model's result. */
bool copy_result_ok(struct ktest *kt, const char *name, size_t n, size_t src_off, size_t dst_off,
		    size_t lo, size_t hi, void *ret)
{
	if (ret != area_b + dst_off) {
		ktest_printf("  %s(n=%zu src+%zu dst+%zu) returned %p\n", name, n, src_off, dst_off,
			     ret);
		KT_EXPECT(ret == area_b + dst_off);
		return false;
	}
	for (size_t i = lo; i < hi; i++)
		if (area_b[i] != area_ref[i]) {
			ktest_printf("  %s(n=%zu src+%zu dst+%zu): byte at dst%ld is %x, want %x\n", name,
				     n, src_off, dst_off, (long)i - (long)dst_off, area_b[i],
				     area_ref[i]);
			KT_EXPECT(area_b[i] == area_ref[i]);
			return false;
		}
	return true;
}

/* n bytes from area_a + src_off to area_b + dst_off.  Every destination byte,
 * guards included, starts as the complement-ish of the source byte that
 * would land on it. */
bool check_copy(struct ktest *kt, const char *name, copy_fn fn, size_t src_off, size_t dst_off,
		size_t n)
{
	size_t lo = dst_off - kGuard, hi = dst_off + n + kGuard;
	for (size_t i = lo; i < hi; i++) {
		area_b[i] = area_ref[i] = (u8)(area_a[i - dst_off + src_off] ^ 0xa5);
		barrier();
	}
	ref_move(area_ref + dst_off, area_a + src_off, n);
	void *ret = fn(area_b + dst_off, area_a + src_off, n);
	return copy_result_ok(kt, name, n, src_off, dst_off, lo, hi, ret);
}

/* n bytes from area_b + src_off to area_b + dst_off, overlapping. */
bool check_move(struct ktest *kt, const char *name, copy_fn fn, size_t src_off, size_t dst_off,
		size_t n)
{
	size_t lo = (src_off < dst_off ? src_off : dst_off) - kGuard;
	size_t hi = (src_off > dst_off ? src_off : dst_off) + n + kGuard;
	for (size_t i = lo; i < hi; i++) {
		area_b[i] = area_ref[i] = pat(i + n, 1);
		barrier();
	}
	ref_move(area_ref + dst_off, area_ref + src_off, n);
	void *ret = fn(area_b + dst_off, area_b + src_off, n);
	return copy_result_ok(kt, name, n, src_off, dst_off, lo, hi, ret);
}

/* Overlap distances dst - src. */
constexpr long kOverlaps[] = { 1, -1, 15, -15, 64, -64 };

} // namespace

KTEST(string, memcpy_sizes_alignments)
{
	fill(area_a, sizeof(area_a), 1);
	for (size_t si = 0; si < kNumSizes; si++) {
		size_t n = size_at(si);
		for (size_t sa = 0; sa < 16; sa++) {
			/* Large sizes: every destination alignment, four sources. */
			if (n > kSmallMax && sa != 0 && sa != 1 && sa != 8 && sa != 15)
				continue;
			for (size_t da = 0; da < 16; da++)
				if (!check_copy(kt, "memcpy", memcpy, kGuard + sa, kGuard + da, n))
					return;
		}
	}
}

KTEST(string, memmove_overlap)
{
	/* Both names: the contract lets neither misbehave on overlap. */
	static const named_copy copies[] = { { "memmove", memmove }, { "memcpy", memcpy } };
	for (const named_copy &c : copies)
		for (size_t n = 0; n <= kSmallMax; n++)
			for (size_t sa = 0; sa < 16; sa++)
				for (long d : kOverlaps)
					if (!check_move(kt, c.name, c.fn, 128 + sa, 128 + sa + d, n))
						return;
	static const size_t srcs[] = { 0, 3, 8 };
	for (size_t n : kLargeSizes)
		for (size_t sa : srcs)
			for (long d : kOverlaps)
				if (!check_move(kt, "memmove", memmove, 128 + sa, 128 + sa + d, n))
					return;
}

KTEST(string, memset_sizes_alignments)
{
	/* Zero takes the cache-block path when long enough; 0x1a5 and -1 check
	 * that only the low byte counts. */
	static const int values[] = { 0, 0x1a5, -1 };
	for (int c : values) {
		u8 want = (u8)c, other = (u8)~c;
		for (size_t si = 0; si < kNumSizes; si++) {
			size_t n = size_at(si);
			for (size_t da = 0; da < 16; da++) {
				u8 *s = area_b + kGuard + da, *lo = s - kGuard;
				for (size_t i = 0; i < n + 2 * kGuard; i++) {
					lo[i] = other;
					barrier();
				}
				KT_EXPECT(memset(s, c, n) == s);
				for (size_t i = 0; i < n + 2 * kGuard; i++) {
					u8 exp = (i >= kGuard && i < kGuard + n) ? want : other;
					if (lo[i] != exp) {
						ktest_printf("  memset(+%zu, %x, %zu): byte %ld is %x\n", da, c, n,
							     (long)i - (long)kGuard, lo[i]);
						KT_EXPECT(lo[i] == exp);
						return;
					}
				}
			}
		}
	}
}

KTEST(string, memcmp_sizes_alignments)
{
	constexpr size_t kMax = 4160;
	for (size_t sa = 0; sa < 16; sa++)
		for (size_t sb = 0; sb < 16; sb++) {
			u8 *a = area_a + kGuard + sa, *b = area_b + kGuard + sb;
			fill(a, kMax + kGuard, 1);
			fill(b, kMax + kGuard, 1);
			for (size_t si = 0; si < kNumSizes; si++) {
				size_t n = size_at(si);
				if (n > kSmallMax && sb != 0 && sb != 5)
					continue;
				KT_EXPECT_EQ(memcmp(a, b, n), 0);
				/* A difference just past the end must not count. */
				b[n] ^= 0xff;
				KT_EXPECT_EQ(memcmp(a, b, n), 0);
				b[n] ^= 0xff;
				for (size_t pi = 0; pi < kNumProbes; pi++) {
					long pos = probe_at(pi, n);
					if (pos < 0)
						continue;
					/* Flipping the top bit makes signed and unsigned order
					 * disagree. */
					u8 keep = b[pos];
					b[pos] ^= 0x80;
					/* Equal before pos (checked above), so the model
					 * may start there. */
					int want = sign(ref_memcmp(a + pos, b + pos, n - pos));
					int got = memcmp(a, b, n);
					/* A later difference the other way must not win. */
					if (sign(got) == want && (size_t)pos + 1 < n) {
						u8 keep_last = b[n - 1];
						b[n - 1] = (u8)(want > 0 ? a[n - 1] + 1 : a[n - 1] - 1);
						got = memcmp(a, b, n);
						b[n - 1] = keep_last;
					}
					b[pos] = keep;
					if (sign(got) != want) {
						ktest_printf("  memcmp(+%zu, +%zu, %zu) differing at %ld: %d\n", sa,
							     sb, n, pos, got);
						KT_EXPECT_EQ(sign(got), want);
						return;
					}
				}
			}
		}
}

KTEST(string, memchr_sizes_alignments)
{
	static const int chars[] = { 0, 0x80, 0x141, -1 };
	for (int c : chars) {
		u8 ch = (u8)c;
		for (size_t sa = 0; sa < 16; sa++) {
			u8 *s = area_a + kGuard + sa, *lo = s - kGuard;
			/* c's neighbours (c ^ 1, c ^ 0x80, c ^ 0xff) everywhere, c nowhere. */
			for (size_t i = 0; i < 4200 + 2 * kGuard; i++) {
				lo[i] = (u8)(ch ^ (1 + (i % 3) * 0x7f));
				barrier();
			}
			for (size_t si = 0; si < kNumSizes; si++) {
				size_t n = size_at(si);
				u8 keep_before = s[-1], keep_after = s[n];
				s[-1] = s[n] = ch;
				KT_EXPECT(memchr(s, c, n) == nullptr);
				s[-1] = keep_before;
				s[n] = keep_after;
				for (size_t pi = 0; pi < kNumProbes; pi++) {
					long pos = probe_at(pi, n);
					if (pos < 0)
						continue;
					/* Two matches in a row: the first is the answer. */
					u8 keep = s[pos], keep_next = s[pos + 1];
					s[pos] = s[pos + 1] = ch;
					void *got = memchr(s, c, n);
					s[pos] = keep;
					s[pos + 1] = keep_next;
					if (got != s + pos) {
						ktest_printf("  memchr(+%zu, %x, %zu) match at %ld: %p\n", sa, c, n,
							     pos, got);
						KT_EXPECT(got == s + pos);
						return;
					}
				}
			}
		}
	}
}

namespace {

/* A string of length len at s, zero bytes in the 16 before it (they share its
 * aligned block and must not count) and non-zero bytes after the terminator. */
void make_string(u8 *s, size_t len, int kind)
{
	for (long i = -16; i < 0; i++)
		s[i] = 0;
	fill(s, len + kGuard, kind);
	s[len] = 0;
}

bool check_lengths(struct ktest *kt, const u8 *s, size_t len)
{
	const char *cs = (const char *)s;
	size_t got = strlen(cs);
	if (got != len) {
		ktest_printf("  strlen(%p) = %zu, want %zu\n", s, got, len);
		KT_EXPECT_EQ(got, len);
		return false;
	}
	const size_t maxes[] = { 0, 1, 15, 16, 17, len - 1, len, len + 1, len + 16, SIZE_MAX };
	for (size_t max : maxes) {
		size_t want = len < max ? len : max;
		got = strnlen(cs, max);
		if (got != want) {
			ktest_printf("  strnlen(%p, %zu) = %zu, want %zu\n", s, max, got, want);
			KT_EXPECT_EQ(got, want);
			return false;
		}
	}
	return true;
}

} // namespace

KTEST(string, strlen_strnlen)
{
	for (int kind = 0; kind < 2; kind++) {
		for (size_t sa = 0; sa < 16; sa++)
			for (size_t si = 0; si < kNumSizes; si++) {
				u8 *s = area_a + kGuard + sa;
				size_t len = size_at(si);
				make_string(s, len, kind);
				if (!check_lengths(kt, s, len))
					return;
			}
		/* Starting in the last bytes of a page, where the first read is
		 * the aligned block instead. */
		for (size_t back = 1; back <= 32; back++)
			for (size_t len = 0; len <= 40; len++) {
				u8 *s = area_a + kPage - back;
				make_string(s, len, kind);
				if (!check_lengths(kt, s, len))
					return;
			}
	}
	/* Strings ending at a page end before an unmapped page: see
	 * string.no_read_past_page_end in fixmap_test.cpp, which can map one. */
}

namespace {

/* strcmp (n = SIZE_MAX) or strncmp, exact values. */
bool check_cmp(struct ktest *kt, const u8 *a, const u8 *b, size_t n, int want)
{
	const char *ca = (const char *)a, *cb = (const char *)b;
	int got = n == SIZE_MAX ? strcmp(ca, cb) : strncmp(ca, cb, n);
	if (got != want) {
		ktest_printf("  %s(%p, %p, %zu) = %d, want %d\n", n == SIZE_MAX ? "strcmp" : "strncmp",
			     a, b, n, got, want);
		KT_EXPECT_EQ(got, want);
		return false;
	}
	return true;
}

/* a and b agree, without a terminator, before pos.  Both orders, strcmp and
 * strncmp with the limit at and just past pos (the probes make these the
 * short limits too) and practically unlimited.  A limit up to pos must give
 * 0 and any other the model's unlimited answer, so the model runs once. */
bool check_cmp_limits(struct ktest *kt, const u8 *a, const u8 *b, size_t pos)
{
	const int ab = ref_strncmp(a, b, SIZE_MAX), ba = ref_strncmp(b, a, SIZE_MAX);
	const size_t limits[] = { SIZE_MAX, pos, pos + 1, SIZE_MAX - 1 };
	for (size_t n : limits)
		if (!check_cmp(kt, a, b, n, n > pos ? ab : 0) || !check_cmp(kt, b, a, n, n > pos ? ba : 0))
			return false;
	return true;
}

/* Strings of length len at a and b, which hold equal pattern bytes: equal,
 * then differing at each probe by the top bit, by the low bit, and by b
 * ending there.  The bytes after the terminators differ between a and b, so
 * reading on past them would show. */
bool check_cmp_cases(struct ktest *kt, u8 *a, u8 *b, size_t len)
{
	u8 keep_a = a[len], keep_b = b[len];
	a[len] = b[len] = 0;
	for (size_t i = 1; i <= 9; i++)
		b[len + i] ^= 0x40;
	bool ok = check_cmp_limits(kt, a, b, len);
	static const int edits[] = { 0x80, 0x01, 0x100 };
	for (size_t pi = 0; ok && pi < kNumProbes; pi++) {
		long pos = probe_at(pi, len);
		if (pos < 0)
			continue;
		for (int edit : edits) {
			u8 keep = b[pos];
			b[pos] = edit == 0x100 ? 0 : (u8)(keep ^ edit);
			if (!b[pos])
				b[pos] = edit == 0x100 ? 0 : 0x7f;
			ok = ok && check_cmp_limits(kt, a, b, (size_t)pos);
			b[pos] = keep;
		}
	}
	for (size_t i = 1; i <= 9; i++)
		b[len + i] ^= 0x40;
	a[len] = keep_a;
	b[len] = keep_b;
	return ok;
}

constexpr size_t kStrLengths[] = { 0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33,
				   40, 63, 64, 65, 100 };

} // namespace

KTEST(string, strcmp_strncmp)
{
	for (size_t sa = 0; sa < 16; sa++)
		for (size_t sb = 0; sb < 16; sb++) {
			u8 *a = area_a + kGuard + sa, *b = area_b + kGuard + sb;
			fill(a, 400, 1);
			fill(b, 400, 1);
			for (size_t len : kStrLengths)
				if (!check_cmp_cases(kt, a, b, len))
					return;
		}
	/* Long strings, fewer alignments. */
	static const size_t long_lens[] = { 300, 4100 };
	for (size_t sa = 0; sa < 16; sa += 5)
		for (size_t sb = 0; sb < 16; sb += 3) {
			u8 *a = area_a + kGuard + sa, *b = area_b + kGuard + sb;
			fill(a, 4200, 1);
			fill(b, 4200, 1);
			for (size_t len : long_lens)
				if (!check_cmp_cases(kt, a, b, len))
					return;
		}
	/* b running over a page end at an offset unlike a's, where its word
	 * reads give way to bytes. */
	static const size_t lens[] = { 0, 5, 13, 24, 40 };
	for (size_t sa = 0; sa < 8; sa++)
		for (size_t back = 1; back <= 24; back++) {
			u8 *a = area_a + kGuard + sa, *b = area_b + kPage - back;
			fill(a, 100, 0);
			fill(b, 100, 0);
			for (size_t len : lens)
				if (!check_cmp_cases(kt, a, b, len))
					return;
		}
}

KTEST(string, strchr_strrchr)
{
	/* 0x141 and a negative char: only the low byte counts. */
	static const int chars[] = { 'A', 0x141, (int)(s8)0xe9 };
	for (int c : chars) {
		u8 ch = (u8)c;
		for (size_t sa = 0; sa < 16; sa++)
			for (size_t len : kStrLengths) {
				u8 *s = area_a + kGuard + sa;
				const char *cs = (const char *)s;
				for (size_t i = 0; i < len + kGuard; i++) {
					s[i] = (u8)(ch ^ (1 + (i % 3) * 0x7f));
					barrier();
				}
				s[len] = 0;
				s[len + 1] = ch; /* past the end: never found */
				KT_EXPECT(strchr(cs, c) == nullptr);
				KT_EXPECT(strrchr(cs, c) == nullptr);
				KT_EXPECT(strchr(cs, 0) == cs + len);
				KT_EXPECT(strrchr(cs, 0) == nullptr);
				for (size_t pi = 0; pi < kNumProbes; pi++) {
					long pos = probe_at(pi, len);
					if (pos < 0)
						continue;
					u8 keep = s[pos];
					s[pos] = ch;
					KT_EXPECT(strchr(cs, c) == cs + pos);
					KT_EXPECT(strrchr(cs, c) == cs + pos);
					u8 keep_last = s[len - 1];
					s[len - 1] = ch;
					KT_EXPECT(strchr(cs, c) == cs + pos);
					KT_EXPECT(strrchr(cs, c) == cs + len - 1);
					s[len - 1] = keep_last;
					s[pos] = keep;
				}
				if (kt->failures) {
					ktest_printf("  strchr/strrchr: c=%x at +%zu, length %zu\n", c, sa, len);
					return;
				}
			}
	}
}

KTEST(string, edge_cases)
{
	/* memmove onto itself above the small-copy range leaves all as it was. */
	u8 *p = area_a + 256;
	fill(p, 300, 1);
	KT_EXPECT(memmove(p, p, 200) == p);
	for (size_t i = 0; i < 300; i++)
		if (p[i] != pat(i, 1)) {
			KT_EXPECT_EQ(p[i], pat(i, 1));
			break;
		}

	/* memset of 5 bytes at an odd address. */
	u8 *d = area_b + 256;
	for (size_t i = 0; i < 16; i++)
		d[i] = 0xee;
	memset(d + 3, 0x11, 5);
	for (size_t i = 0; i < 16; i++)
		KT_EXPECT_EQ(d[i], (i >= 3 && i < 8) ? 0x11 : 0xee);

	/* A page-aligned page of zeros (the cache-block zeroing path), with the
	 * neighbouring bytes untouched. */
	u8 *page = area_b + kPage, *lo = page - kGuard;
	for (size_t i = 0; i < kPage + 2 * kGuard; i++) {
		lo[i] = 0x5a;
		barrier();
	}
	KT_EXPECT(memset(page, 0, kPage) == page);
	for (size_t i = 0; i < kPage + 2 * kGuard; i++)
		if (lo[i] != ((i >= kGuard && i < kGuard + kPage) ? 0 : 0x5a)) {
			ktest_printf("  memset(page, 0, 4096): byte %ld is %x\n", (long)i - (long)kGuard,
				     lo[i]);
			KT_EXPECT(false);
			break;
		}

	/* memcmp: the byte loop gives the difference, a word compare -1 or 1. */
	static const u8 three_a[] = { 1, 2, 10 }, three_b[] = { 1, 2, 5 };
	KT_EXPECT_EQ(memcmp(three_a, three_b, 3), 5);
	KT_EXPECT_EQ(memcmp(three_b, three_a, 3), -5);
	u8 wa[24], wb[24];
	for (size_t i = 0; i < 24; i++) {
		wa[i] = wb[i] = (u8)i;
		barrier();
	}
	wb[20] = 0x90;
	KT_EXPECT_EQ(memcmp(wa, wb, 24), -1);
	KT_EXPECT_EQ(memcmp(wb, wa, 24), 1);

	KT_EXPECT(strcmp("abc", "abd") < 0);
	KT_EXPECT(strcmp("abd", "abc") > 0);
	KT_EXPECT_EQ(strcmp("abc", "abc"), 0);
	KT_EXPECT(strcmp("ab\x80", "abz") > 0);
	KT_EXPECT(strcmp("\xff", "a") > 0);
	KT_EXPECT(strcmp("", "a") < 0);
	KT_EXPECT_EQ(strncmp("abcX", "abcY", 3), 0);
	KT_EXPECT(strncmp("abcX", "abcY", 4) < 0);
	KT_EXPECT_EQ(strncmp("abc", "xyz", 0), 0);

	static const char str[] = "hello, world";
	KT_EXPECT(strrchr(str, 0) == nullptr);
	KT_EXPECT(strchr(str, 0) == str + 12);
	KT_EXPECT(strchr(str, 'o') == str + 4);
	KT_EXPECT(strrchr(str, 'o') == str + 8);
	KT_EXPECT(strchr(str, 'z') == nullptr);
	KT_EXPECT_EQ(strlen(""), 0);
	KT_EXPECT_EQ(strnlen(str, 5), 5);
	KT_EXPECT_EQ(strnlen(str, 0), 0);
}

/* The second names, which early start-up code calls, reach working code. */
KTEST(string, aliases)
{
	static const named_copy copies[] = {
		{ "__memcpy", __memcpy },
		{ "__memmove", __memmove },
		{ "__pi_memcpy", __pi_memcpy },
		{ "__pi_memmove", __pi_memmove },
	};
	static const size_t sizes[] = { 7, 200 };
	static const long overlaps[] = { 1, -1 };
	for (const named_copy &c : copies)
		for (size_t n : sizes)
			for (long dd : overlaps)
				if (!check_move(kt, c.name, c.fn, 128, 128 + dd, n))
					return;

	using set_fn = void *(*)(void *, int, size_t);
	static const set_fn sets[] = { memset, __memset, __pi_memset };
	for (set_fn fn : sets) {
		u8 *s = area_b + 64;
		s[-1] = s[300] = 1;
		KT_EXPECT(fn(s, 0x7e, 300) == s);
		KT_EXPECT(s[-1] == 1 && s[0] == 0x7e && s[299] == 0x7e && s[300] == 1);
	}

	static const char str[] = "alias\x90z";
	KT_EXPECT_EQ(__pi_memcmp("abcdefghij", "abcdefghiz", 10), -1);
	KT_EXPECT(__pi_memchr(str, 'z', 7) == str + 6);
	KT_EXPECT_EQ(__pi_strlen(str), 7);
	KT_EXPECT_EQ(__pi_strnlen(str, 3), 3);
	KT_EXPECT_EQ(__pi_strcmp(str, "alias"), 0x90);
	KT_EXPECT_EQ(__pi_strncmp(str, "alibi", 3), 0);
	KT_EXPECT(__pi_strchr(str, 'a') == str);
	KT_EXPECT(__pi_strrchr(str, 'a') == str + 3);
}
