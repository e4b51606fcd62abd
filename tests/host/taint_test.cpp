// Taint, warnings and panic: the taint string, the warning report and its
// taint, the boot options of the panic path and the panics they cause
// (observed in a child process, which the panic path ends by restarting).
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vemar/panic.h>
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/notifier.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include "host_support.h"

extern "C" int panic_on_taint_setup(char *s);
extern "C" int oops_setup(char *s);

namespace {

std::string out;
void out_write(struct console *, const char *s, unsigned n)
{
	out.append(s, n);
	/* Death tests match what the child wrote to stderr. */
	fwrite(s, 1, n, stderr);
}
struct console out_console = { .name = "out", .write = out_write, .index = 0 };

struct Taint : ::testing::Test {
	unsigned long saved;
	void SetUp() override
	{
		saved = tainted_mask;
		printk_time = false;
		register_console(&out_console);
		out.clear();
	}
	void TearDown() override
	{
		unregister_console(&out_console);
		tainted_mask = saved;
		panic_on_taint = 0;
		panic_on_taint_nousertaint = false;
		panic_on_warn = 0;
		panic_timeout = 0;
	}
};

TEST_F(Taint, PrintTaintedShowsOneCharacterPerFlagInBitOrder)
{
	struct {
		unsigned long mask;
		const char *text;
	} cases[] = {
		{ 0, "Not tainted" },
		{ 1UL << TAINT_WARN, "Tainted:         W        " },
		{ 1UL << TAINT_FORCED_MODULE, "Tainted: F                " },
		{ 1UL << TAINT_RANDSTRUCT, "Tainted:                 T" },
		{ (1UL << 18) - 2, "Tainted: FSRMBUDAWCIOELKXT" },
		{ (1UL << TAINT_DIE) | (1UL << TAINT_BAD_PAGE), "Tainted:     B D          " },
	};
	for (auto &c : cases) {
		tainted_mask = c.mask;
		EXPECT_STREQ(print_tainted(), c.text) << c.mask;
	}
}

TEST_F(Taint, TaintsOnlyAccumulate)
{
	tainted_mask = 0;
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	add_taint(TAINT_CRAP, LOCKDEP_STILL_OK);
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	EXPECT_EQ(get_taint(), (1UL << TAINT_USER) | (1UL << TAINT_CRAP));
	EXPECT_TRUE(test_taint(TAINT_CRAP));
	EXPECT_FALSE(test_taint(TAINT_WARN));
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	EXPECT_NE(out.find("Disabling lock debugging due to kernel taint\n"), std::string::npos);
	out.clear();
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	EXPECT_EQ(out, "");
}

TEST_F(Taint, WarningReportAndTaint)
{
	tainted_mask = 0;
	int x = 42;
	__warn("lib/thing.cpp", 77, &x, TAINT_WARN, nullptr, nullptr, nullptr);
	EXPECT_EQ(out.find("WARNING: CPU: 0 PID: 1 at lib/thing.cpp:77 0x"), 0u) << out;
	size_t end = out.find("---[ end trace ");
	ASSERT_NE(end, std::string::npos);
	EXPECT_EQ(out.size() - end, strlen("---[ end trace 0123456789abcdef ]---\n"));
	EXPECT_TRUE(test_taint(TAINT_WARN));

	/* Each marker gets the next identifier. */
	std::string first = out.substr(end + 15, 16);
	out.clear();
	__warn(nullptr, 0, &x, TAINT_USER, nullptr, nullptr, nullptr);
	EXPECT_EQ(out.find("WARNING: CPU: 0 PID: 1 at 0x"), 0u) << out;
	std::string second = out.substr(out.find("---[ end trace ") + 15, 16);
	EXPECT_EQ(strtoull(second.c_str(), nullptr, 16), strtoull(first.c_str(), nullptr, 16) + 1);
	EXPECT_TRUE(test_taint(TAINT_USER));
}

TEST_F(Taint, WarnPrintkPrintsTheCutLineAndMessage)
{
	__warn_printk("value %d out of range\n", 9);
	EXPECT_EQ(out, "------------[ cut here ]------------\nvalue 9 out of range\n");
}

TEST_F(Taint, PanicOnTaintOption)
{
	struct {
		const char *value;
		int result;
		unsigned long mask;
		bool nousertaint;
	} cases[] = {
		{ "200", 0, 0x200, false },
		{ "0x200,nousertaint", 0, 0x200, true },
		{ "fffff", 0, 0x3ffff, false },
		{ "40000", -EINVAL, 0, false },
		{ "0", -EINVAL, 0, false },
		{ "zz", -EINVAL, 0, false },
		{ "12q", -EINVAL, 0, false },
	};
	for (auto &c : cases) {
		panic_on_taint = 0;
		panic_on_taint_nousertaint = false;
		char buf[32];
		strcpy(buf, c.value);
		EXPECT_EQ(panic_on_taint_setup(buf), c.result) << c.value;
		EXPECT_EQ(panic_on_taint, c.mask) << c.value;
		EXPECT_EQ(panic_on_taint_nousertaint, c.nousertaint) << c.value;
	}
	EXPECT_EQ(panic_on_taint_setup(nullptr), -EINVAL);
	panic_on_taint = 0;
	char b[] = "0x200,nousertaint";
	out.clear();
	panic_on_taint_setup(b);
	EXPECT_EQ(out, "panic_on_taint: bitmask=0x200 nousertaint_mode=enabled\n");
	panic_on_taint = 0;
}

TEST_F(Taint, OopsOption)
{
	char p[] = "panic", q[] = "other";
	EXPECT_EQ(oops_setup(q), 0);
	EXPECT_EQ(panic_on_oops, 0);
	EXPECT_EQ(oops_setup(p), 0);
	EXPECT_EQ(panic_on_oops, 1);
	EXPECT_EQ(oops_setup(nullptr), -EINVAL);
	panic_on_oops = 0;
}

using TaintDeathTest = Taint;

TEST_F(TaintDeathTest, FirstWarningPanicsWhenItsTaintIsSelected)
{
	char v[] = "200";
	EXPECT_EXIT(
		{
			panic_on_taint_setup(v);
			panic_timeout = -1;
			int x;
			__warn("a.cpp", 1, &x, TAINT_WARN, nullptr, nullptr, nullptr);
		},
		::testing::ExitedWithCode(3), "Kernel panic - not syncing: panic_on_taint set \\.\\.\\.");
}

TEST_F(TaintDeathTest, PanicOnWarnPanicsInsteadOfTheEndMarker)
{
	EXPECT_EXIT(
		{
			panic_on_warn = 1;
			panic_timeout = -1;
			int x;
			__warn("a.cpp", 1, &x, TAINT_WARN, nullptr, nullptr, nullptr);
		},
		::testing::ExitedWithCode(3), "WARNING: CPU: 0 PID: 1 at a.cpp:1 .*\nKernel panic - not syncing: panic_on_warn set \\.\\.\\.\n");
}

int panic_note(struct notifier_block *, unsigned long event, void *data)
{
	fprintf(stderr, "notified %lu %s\n", event, (const char *)data);
	return NOTIFY_DONE;
}
struct notifier_block panic_nb = { .notifier_call = panic_note };

TEST_F(TaintDeathTest, PanicWithTimeoutRebootsAfterTheNotifiers)
{
	EXPECT_EXIT(
		{
			atomic_notifier_chain_register(&panic_notifier_list, &panic_nb);
			panic_timeout = 10;
			panic("disk %d on fire\n", 3);
		},
		::testing::ExitedWithCode(3),
		"Kernel panic - not syncing: disk 3 on fire\nCPU: 0 PID: [0-9]+ Comm: [^\n]*Not tainted 0\\.1\\.0 #1\n"
		"notified 0 disk 3 on fire\nRebooting in 10 seconds\\.\\.\n");
}

TEST_F(TaintDeathTest, ASecondPanicIsParked)
{
	EXPECT_EXIT(
		{
			panic_cpu = 5;
			panic("second");
		},
		::testing::ExitedWithCode(4), "");
}

} // namespace
