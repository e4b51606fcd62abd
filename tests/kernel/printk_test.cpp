/* The log, the consoles and the warning trap on the machine: warnings taken
 * through BRK #0x800 report and resume, once-only sites report once, the
 * early console's option parsing, the boot-option scan and the clock. */
#include <vemar/moduleparam.h>
#include <vemar/ktest.h>
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/serial_core.h>
#include <vemar/panic.h>
#include <vemar/bug.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include "../../kernel/printk/internal.h"

namespace {

/* What the log wrote to the consoles between start_capture and
 * stop_capture (the runner's capture console). */
const char *captured = "";

const char *find(const char *text, const char *what)
{
	size_t len = strlen(what);
	for (; *text; text++)
		if (!strncmp(text, what, len))
			return text;
	return nullptr;
}

unsigned count(const char *text, const char *what)
{
	unsigned n = 0;
	size_t len = strlen(what);
	for (const char *p = text; (p = find(p, what)); p += len)
		n++;
	return n;
}

void start_capture()
{
	ktest_capture_start();
}

void stop_capture()
{
	captured = ktest_capture_stop();
}

noinline int warn_once_site(int x)
{
	WARN_ON_ONCE(x > 0);
	return x + 1;
}

noinline int warn_site(int x)
{
	WARN_ON(x > 0);
	return x + 1;
}

noinline int warn_msg_site(int x)
{
	WARN(x > 0, "ktest warning %d\n", x);
	return x + 1;
}

} // namespace

KTEST(printk, warn_once_reports_once_and_resumes)
{
	start_capture();
	int v = 0;
	for (int i = 0; i < 3; i++)
		v += warn_once_site(1);
	stop_capture();
	KT_EXPECT_EQ(v, 6);
	KT_EXPECT_EQ(count(captured, "------------[ cut here ]------------"), 1);
	KT_EXPECT_EQ(count(captured, "printk_test.cpp:"), 1);
	KT_EXPECT_EQ(count(captured, "---[ end trace "), 1);
	KT_EXPECT(test_taint(TAINT_WARN));
	KT_EXPECT(find(print_tainted(), "Tainted: ") != nullptr);
}

KTEST(printk, warn_reports_every_time)
{
	start_capture();
	int v = 0;
	for (int i = 0; i < 3; i++)
		v += warn_site(1);
	v += warn_site(0);
	stop_capture();
	KT_EXPECT_EQ(v, 7);
	KT_EXPECT_EQ(count(captured, "WARNING: CPU: 0 PID: 0 at "), 3);
	KT_EXPECT_EQ(count(captured, "---[ end trace "), 3);
	/* Each report carries the time-stamp prefix of the console format. */
	KT_EXPECT(captured[0] == '[');
}

KTEST(printk, warn_with_message_prints_it_after_cut_here)
{
	start_capture();
	int v = warn_msg_site(5);
	stop_capture();
	KT_EXPECT_EQ(v, 6);
	KT_EXPECT_EQ(count(captured, "cut here"), 1);
	const char *cut = find(captured, "cut here");
	const char *msg = find(captured, "ktest warning 5");
	const char *warn = find(captured, "WARNING: CPU:");
	KT_ASSERT(cut && msg && warn);
	KT_EXPECT(cut < msg && msg < warn);
}

KTEST(printk, clear_once_rearms_once_sites)
{
	start_capture();
	warn_once_site(1);
	generic_bug_clear_once();
	warn_once_site(1);
	warn_once_site(1);
	stop_capture();
	KT_EXPECT_EQ(count(captured, "WARNING: CPU:"), 1);
}

KTEST(printk, local_clock_advances)
{
	u64 a = local_clock();
	for (int i = 0; i < 100000; i++)
		__asm__ volatile("" ::: "memory");
	u64 b = local_clock();
	KT_EXPECT(b > a);
	KT_EXPECT(b - a < 10000000000ULL);
}

KTEST(printk, console_loglevel_filters_records)
{
	start_capture();
	pr_debug("ktest debug line\n");
	pr_info("ktest info line\n");
	stop_capture();
	KT_EXPECT(find(captured, "ktest debug line") == nullptr);
	KT_EXPECT(find(captured, "ktest info line") != nullptr);
}

KTEST(printk, earlycon_option_parsing)
{
	static const struct {
		const char *in;
		int err;
		unsigned char iotype;
		u64 addr;
		const char *options;
	} cases[] = {
		{ "mmio,0x9000000", 0, UPIO_MEM, 0x9000000, nullptr },
		{ "mmio16,0x1000,115200", 0, UPIO_MEM16, 0x1000, "115200" },
		{ "mmio32,0x3f8,9600n8", 0, UPIO_MEM32, 0x3f8, "9600n8" },
		{ "mmio32be,0x10", 0, UPIO_MEM32BE, 0x10, nullptr },
		{ "mmio32native,0x20", 0, UPIO_MEM32, 0x20, nullptr },
		{ "io,0x3f8", 0, UPIO_PORT, 0x3f8, nullptr },
		{ "0x9000000,115200n8", 0, UPIO_MEM, 0x9000000, "115200n8" },
		{ "bogus,0x10", -EINVAL, 0, 0, nullptr },
		{ "mmio,", -EINVAL, 0, 0, nullptr },
		{ "", -EINVAL, 0, 0, nullptr },
	};
	for (const auto &c : cases) {
		char buf[64];
		memcpy(buf, c.in, strlen(c.in) + 1);
		unsigned char iotype = 0;
		resource_size_t addr = 0;
		char *options = nullptr;
		int err = uart_parse_earlycon(buf, &iotype, &addr, &options);
		KT_EXPECT_EQ(err, c.err);
		if (err)
			continue;
		KT_EXPECT_EQ(iotype, c.iotype);
		KT_EXPECT_EQ(addr, c.addr);
		if (c.options)
			KT_EXPECT(options && !strcmp(options, c.options));
		else
			KT_EXPECT(options == nullptr);
	}
}

KTEST(printk, earlycon_already_running_or_unknown)
{
	char a[] = "pl011,0x9000000";
	char c[] = "";
	/* The stdout-path console runs already, unless the serial driver's
	 * console has replaced it (registering it again would only be
	 * refused as too late). */
	if (early_console_write("", 0))
		KT_EXPECT_EQ(setup_earlycon(a), -EALREADY);
	KT_EXPECT_EQ(setup_earlycon(c), -EINVAL);
	KT_EXPECT_EQ(setup_earlycon(nullptr), -EINVAL);
}

KTEST(printk, early_option_scan_sets_loglevel)
{
	int saved = console_loglevel;
	char line[] = "unknown=1 loglevel=5 \"quoted word\"";
	parse_early_options(line);
	KT_EXPECT_EQ(console_loglevel, 5);
	char line2[] = "loglevel=junk";
	console_loglevel = 6;
	parse_early_options(line2);
	KT_EXPECT_EQ(console_loglevel, 6);
	console_loglevel = saved;
}
