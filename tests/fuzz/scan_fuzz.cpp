/* The text scanners on arbitrary input: the strict and lenient number
 * parsers, sscanf with fixed formats, memparse and the boot-option helpers,
 * UUID parsing and glob matching.  Any crash or sanitizer report is a bug;
 * the few properties checked are ones every input must keep. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vemar/kstrtox.h>
#include <vemar/uuid.h>
#include <vemar/glob.h>
#include <vemar/errno.h>

/* The kernel's sscanf by its symbol, whatever the C library's headers do. */
extern "C" int kernel_sscanf(const char *buf, const char *fmt, ...) __asm__("sscanf");
extern "C" __attribute__((weak)) const char hex_asc[] = "0123456789abcdef";
extern "C" __attribute__((weak)) void get_random_bytes(void *buf, size_t len)
{
	memset(buf, 0, len);
}

namespace {

void check(bool ok)
{
	if (!ok)
		abort();
}

void numbers(const char *s)
{
	for (unsigned int base : { 0U, 8U, 10U, 16U, 2U, 36U }) {
		unsigned long long ull = 0;
		long long ll = 0;
		int e1 = kstrtoull(s, base, &ull);
		int e2 = kstrtoll(s, base, &ll);
		check(e1 == 0 || e1 == -EINVAL || e1 == -ERANGE);
		check(e2 == 0 || e2 == -EINVAL || e2 == -ERANGE);
		/* A value that fits the narrow type is the same value. */
		unsigned int ui;
		if (kstrtouint(s, base, &ui) == 0)
			check(e1 == 0 && ull == ui);
		int i;
		if (kstrtoint(s, base, &i) == 0)
			check(e2 == 0 && ll == i);
		u8 u8v;
		(void)kstrtou8(s, base, &u8v);
		s16 s16v;
		(void)kstrtos16(s, base, &s16v);

		char *end;
		(void)simple_strtoull(s, &end, base);
		check(end >= s && end <= s + strlen(s));
		(void)simple_strtol(s, &end, base);
		check(end >= s && end <= s + strlen(s));
	}
	bool b;
	(void)kstrtobool(s, &b);

	char *end;
	(void)memparse(s, &end);
	check(end >= s && end <= s + strlen(s));

	int ints[8];
	char *rest = get_options(s, 8, ints);
	check(ints[0] >= 0 && ints[0] <= 7);
	check(rest >= s && rest <= s + strlen(s));
	(void)get_options(s, 0, ints);
	(void)parse_option_str(s, "quiet");

	std::string copy = s;
	char *param, *val;
	char *after = next_arg(copy.data(), &param, &val);
	check(after >= copy.data() && after <= copy.data() + copy.size());
}

void scans(const char *s)
{
	int a, b, n = -1;
	unsigned int u;
	long long ll;
	unsigned char hh;
	size_t z;
	char w1[40], w2[40], c4[4];
	(void)kernel_sscanf(s, "%d %u %x%n", &a, &u, &b, &n);
	(void)kernel_sscanf(s, "%i,%lli:%hhx %zu", &a, &ll, &hh, &z);
	(void)kernel_sscanf(s, "%39s %39s", w1, w2);
	(void)kernel_sscanf(s, "%*s %3d%4c", &a, c4);
	(void)kernel_sscanf(s, "%39[^=]=%39[a-z0-9]", w1, w2);
	(void)kernel_sscanf(s, "x%%%5o%n", &u, &n);
	check(n == -1 || (n >= 0 && (size_t)n <= strlen(s)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* The input is split at its first NUL: pattern and subject for the
	 * matcher, and each half on its own for the scanners. */
	std::string all((const char *)data, size);
	size_t cut = all.find('\0');
	std::string first = all.substr(0, cut);
	std::string second = cut == std::string::npos ? std::string() : all.substr(cut + 1);
	second = second.substr(0, second.find('\0'));

	numbers(first.c_str());
	numbers(second.c_str());
	scans(first.c_str());

	struct uuid_bytes u;
	struct guid_bytes g;
	int r1 = uuid_parse(first.c_str(), &u);
	int r2 = guid_parse(first.c_str(), &g);
	check(r1 == r2 && (r1 == 0) == uuid_is_valid(first.c_str()));

	(void)glob_match(first.c_str(), second.c_str());
	(void)glob_match(second.c_str(), first.c_str());
	return 0;
}
