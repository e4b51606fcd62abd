/* The records and rules of the process calls that need no machine: the
 * wait calls' option checks, the checks of a new limit pair and its 32-bit
 * conversions, and the layouts programs see (names, usage, times, system
 * summary, the wait result). */
#include <gtest/gtest.h>
#include <cstddef>
#include <vemar/exit.h>
#include <vemar/resource.h>
#include <vemar/utsname.h>

namespace {

struct option_case {
	int options;
	int wait4, waitid;
};

TEST(process_calls, wait_option_checks)
{
	const option_case cases[] = {
		{ 0, 0, -22 },	/* waitid needs an event kind */
		{ WNOHANG, 0, -22 },
		{ WEXITED, -22, 0 },	/* wait4 adds it itself */
		{ WSTOPPED, 0, 0 },
		{ WCONTINUED, 0, 0 },
		{ WNOWAIT, -22, -22 },
		{ WNOWAIT | WEXITED, -22, 0 },
		{ __WALL | __WNOTHREAD | WNOHANG, 0, -22 },
		{ (int)__WCLONE | WEXITED, -22, 0 },
		{ (int)__WCLONE | WUNTRACED, 0, 0 },
		{ 0x10, -22, -22 },
		{ 0x10 | WEXITED, -22, -22 },
		{ 0x00800000 | WSTOPPED, -22, -22 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(wait4_options_error(c.options), c.wait4) << std::hex << c.options;
		EXPECT_EQ(waitid_options_error(c.options), c.waitid) << std::hex << c.options;
	}
}

struct limit_case {
	unsigned int resource;
	u64 cur, max;
	int expected;
};

TEST(process_calls, new_limit_checks)
{
	const limit_case cases[] = {
		{ RLIMIT_STACK, 8 << 20, RLIM64_INFINITY, 0 },
		{ RLIMIT_STACK, 9, 8, -22 },	/* soft above hard */
		{ RLIMIT_CPU, RLIM64_INFINITY, RLIM64_INFINITY, 0 },
		{ RLIMIT_NOFILE, 1024, 1048576, 0 },
		{ RLIMIT_NOFILE, 1024, 1048577, -1 },	/* above nr_open */
		{ RLIMIT_NOFILE, 2000000, 1048577, -22 },
		{ RLIMIT_RTTIME, 0, 0, 0 },
		{ 16, 0, 0, -22 },
		{ 0xffffffff, 0, 0, -22 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(rlimit_check_new(c.resource, { c.cur, c.max }, 1048576), c.expected) << c.resource;
}

TEST(process_calls, compat_limits)
{
	struct rlimit64 r = rlimit_from_compat(0xffffffff, 0xffffffff);
	EXPECT_EQ(r.rlim_cur, RLIM64_INFINITY);
	EXPECT_EQ(r.rlim_max, RLIM64_INFINITY);
	r = rlimit_from_compat(100, 0xfffffffe);
	EXPECT_EQ(r.rlim_cur, 100u);
	EXPECT_EQ(r.rlim_max, 0xfffffffeu);
	EXPECT_EQ(rlimit_to_compat(RLIM64_INFINITY), 0xffffffffu);
	EXPECT_EQ(rlimit_to_compat(0x100000000ULL), 0xffffffffu);
	EXPECT_EQ(rlimit_to_compat(12345), 12345u);
}

TEST(process_calls, record_layouts)
{
	/* The name record: six 65-byte fields in this order. */
	EXPECT_EQ(sizeof(struct new_utsname), 390u);
	EXPECT_EQ(offsetof(struct new_utsname, sysname), 0u);
	EXPECT_EQ(offsetof(struct new_utsname, nodename), 65u);
	EXPECT_EQ(offsetof(struct new_utsname, release), 130u);
	EXPECT_EQ(offsetof(struct new_utsname, version), 195u);
	EXPECT_EQ(offsetof(struct new_utsname, machine), 260u);
	EXPECT_EQ(offsetof(struct new_utsname, domainname), 325u);

	EXPECT_EQ(sizeof(struct rusage), 144u);
	EXPECT_EQ(offsetof(struct rusage, ru_stime), 16u);
	EXPECT_EQ(offsetof(struct rusage, ru_maxrss), 32u);
	EXPECT_EQ(offsetof(struct rusage, ru_minflt), 64u);
	EXPECT_EQ(offsetof(struct rusage, ru_inblock), 88u);
	EXPECT_EQ(offsetof(struct rusage, ru_nvcsw), 128u);
	EXPECT_EQ(offsetof(struct rusage, ru_nivcsw), 136u);

	EXPECT_EQ(sizeof(struct tms), 32u);
	EXPECT_EQ(sizeof(struct rlimit64), 16u);

	EXPECT_EQ(sizeof(struct sysinfo_record), 112u);
	EXPECT_EQ(offsetof(struct sysinfo_record, loads), 8u);
	EXPECT_EQ(offsetof(struct sysinfo_record, totalram), 32u);
	EXPECT_EQ(offsetof(struct sysinfo_record, freeswap), 72u);
	EXPECT_EQ(offsetof(struct sysinfo_record, procs), 80u);
	EXPECT_EQ(offsetof(struct sysinfo_record, totalhigh), 88u);
	EXPECT_EQ(offsetof(struct sysinfo_record, freehigh), 96u);
	EXPECT_EQ(offsetof(struct sysinfo_record, mem_unit), 104u);
}

} // namespace
