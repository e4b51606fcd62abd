// Consoles: the "console=" table, the line prefix formats and their
// truncation, log-level filtering, registration rules (duplicates, command
// line matching, failing set-up), the boot-console hand-over, dropped-message
// notices and the extended record format.
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <string>
#include <vemar/printk.h>
#include <vemar/console.h>
#include <vemar/errno.h>
#include "../../kernel/printk/printk_ringbuffer.h"
#include "host_support.h"
#include "host_printk_env.h"

extern "C" int console_setup(char *str);
extern "C" int __add_preferred_console(const char *name, int idx, char *options, bool user_specified);
size_t record_print_text(struct log_record *r, bool syslog, bool time);
size_t info_print_prefix(const struct log_record_info *info, bool syslog, bool time, char *buf);
extern printk_ringbuffer *prb;

namespace {

struct sink {
	struct console con = {};
	std::string out;
	int setups = 0;
	int setup_result = 0;
	std::string setup_options;
};

sink *sink_of(struct console *con)
{
	return (sink *)con->data;
}

void sink_write(struct console *con, const char *s, unsigned n)
{
	sink_of(con)->out.append(s, n);
}

int sink_setup(struct console *con, char *options)
{
	sink *k = sink_of(con);
	k->setups++;
	k->setup_options = options ? options : "(none)";
	return k->setup_result;
}

struct tty_driver *sink_device(struct console *, int *index)
{
	*index = 0;
	return (struct tty_driver *)1;
}

void init_sink(sink *k, const char *name, s16 flags, s16 index = -1, bool with_device = false)
{
	memset(&k->con, 0, sizeof(k->con));
	strncpy(k->con.name, name, sizeof(k->con.name) - 1);
	k->con.write = sink_write;
	k->con.setup = sink_setup;
	k->con.device = with_device ? sink_device : nullptr;
	k->con.flags = flags;
	k->con.index = index;
	k->con.data = k;
}

void reset_cmdline()
{
	memset(console_cmdline, 0, sizeof(console_cmdline));
	preferred_console = -1;
	has_preferred_console = false;
	console_set_on_cmdline = 0;
}

bool listed(struct console *c)
{
	struct console *con;
	for_each_console(con)
	{
		if (con == c)
			return true;
	}
	return false;
}

TEST(Console, CommandLineEntries)
{
	reset_cmdline();
	struct {
		const char *value;
		const char *name;
		int index;
		const char *options;
	} cases[] = {
		{ "ttyS0,115200n8", "ttyS", 0, "115200n8" },
		{ "0", "ttyS", 0, nullptr },
		{ "", "ttynull", 0, nullptr },
		{ "null", "ttynull", 0, nullptr },
		{ "ttyAMA12", "ttyAMA", 12, nullptr },
		{ "3,9600", "ttyS", 3, "9600" },
		{ "averyveryverylongconsolename7", "averyveryverylo", 0, nullptr },
		{ "ttyS99999999999", "ttyS", INT_MAX, nullptr },
	};
	for (auto &c : cases) {
		char buf[64];
		strcpy(buf, c.value);
		EXPECT_EQ(console_setup(buf), 1);
		ASSERT_GE(preferred_console, 0);
		struct console_cmdline *e = &console_cmdline[preferred_console];
		EXPECT_STREQ(e->name, c.name) << c.value;
		EXPECT_EQ(e->index, c.index) << c.value;
		EXPECT_TRUE(e->user_specified);
		if (c.options)
			EXPECT_STREQ(e->options, c.options) << c.value;
		else if (!strcmp(c.name, "ttyS") && c.index == 0)
			; /* "0" found the earlier ttyS0 entry, options kept */
		else
			EXPECT_EQ(e->options, nullptr) << c.value;
	}
	EXPECT_EQ(console_set_on_cmdline, 1);
}

TEST(Console, NinthDistinctEntryIsRefusedRepeatsBecomePreferred)
{
	reset_cmdline();
	for (int i = 0; i < 8; i++)
		ASSERT_EQ(__add_preferred_console("ttyX", i, nullptr, false), 0);
	EXPECT_EQ(__add_preferred_console("ttyX", 8, nullptr, true), -E2BIG);
	EXPECT_EQ(preferred_console, 7);
	EXPECT_EQ(__add_preferred_console("ttyX", 2, nullptr, true), 0);
	EXPECT_EQ(preferred_console, 2);
	EXPECT_TRUE(console_cmdline[2].user_specified);
	EXPECT_FALSE(console_cmdline[3].user_specified);
	reset_cmdline();
}

log_record_info make_info(u64 ts, int facility, int level)
{
	log_record_info info = {};
	info.timestamp_ns = ts;
	info.facility = (u8)facility;
	info.level = (u8)level;
	return info;
}

std::string print_text(const char *text, size_t buf_size, bool syslog, bool time,
		       log_record_info info)
{
	std::string buf(buf_size, '#');
	size_t n = std::min(strlen(text), buf_size);
	memcpy(&buf[0], text, n);
	info.text_length = (u16)strlen(text);
	log_record r = { &info, &buf[0], (u32)buf_size };
	size_t len = record_print_text(&r, syslog, time);
	EXPECT_LT(len, buf_size);
	EXPECT_EQ(buf[len], 0);
	return std::string(buf.data(), len);
}

TEST(Console, PrefixFormats)
{
	struct {
		u64 ts;
		int facility, level;
		bool syslog, time;
		const char *text;
		const char *expect;
	} cases[] = {
		{ 1500000000ULL, 0, 6, false, true, "one\ntwo", "[    1.500000] one\n[    1.500000] two\n" },
		{ 1500000000ULL, 0, 6, true, false, "x", "<6>x\n" },
		{ 0, 1, 5, true, false, "user", "<13>user\n" },
		{ 12345678901234ULL, 0, 3, true, true, "t", "<3>[12345.678901] t\n" },
		{ 999ULL, 0, 4, false, true, "", "[    0.000000] \n" },
		{ 0, 0, 4, false, false, "a\n\nb", "a\n\nb\n" },
	};
	for (auto &c : cases)
		EXPECT_EQ(print_text(c.text, 1024, c.syslog, c.time, make_info(c.ts, c.facility, c.level)),
			  c.expect)
			<< c.text;
}

TEST(Console, LinesThatDoNotFitAreCutOrDropped)
{
	log_record_info info = make_info(2000000ULL, 0, 6);
	/* Prefix "[    0.002000] " is 15 bytes; room for newline and NUL. */
	EXPECT_EQ(print_text("abcdef", 24, false, true, info), "[    0.002000] abcdef\n");
	EXPECT_EQ(print_text("abcdefgh", 24, false, true, info), "[    0.002000] abcdefg\n");
	EXPECT_EQ(print_text("ab\ncdefgh", 24, false, true, info), "[    0.002000] ab\n");
	EXPECT_EQ(print_text("ab\ncd", 36, false, true, info), "[    0.002000] ab\n[    0.002000] c\n");
	EXPECT_EQ(print_text("ab\ncd", 35, false, true, info), "[    0.002000] ab\n[    0.002000] \n");
	EXPECT_EQ(print_text("abc", 10, false, true, info), "");
	/* Random lines and sizes: never beyond the buffer, always terminated,
	 * and what is printed is a prefix of the full output. */
	srand(7);
	for (int i = 0; i < 2000; i++) {
		std::string text;
		int n = rand() % 60;
		for (int j = 0; j < n; j++)
			text += rand() % 8 ? (char)('a' + rand() % 26) : '\n';
		size_t size = 2 + rand() % 80;
		std::string full = print_text(text.c_str(), 4096, false, true, info);
		std::string cut = print_text(text.c_str(), size, false, true, info);
		ASSERT_EQ(full.compare(0, std::min(full.size(), cut.size() ? cut.size() - 1 : 0),
				       cut.substr(0, cut.size() ? cut.size() - 1 : 0)),
			  0)
			<< text << " " << size;
		if (!cut.empty())
			ASSERT_EQ(cut.back(), '\n');
	}
}

TEST(Console, LogLevelFilter)
{
	sink k;
	init_sink(&k, "lvl", 0);
	printk_time = false;
	register_console(&k.con);
	k.out.clear();
	pr_debug("debug line\n");
	pr_info("info line\n");
	EXPECT_EQ(k.out, "info line\n");
	ignore_loglevel = true;
	pr_debug("debug again\n");
	ignore_loglevel = false;
	EXPECT_EQ(k.out, "info line\ndebug again\n");
	console_msg_format = MSG_FORMAT_SYSLOG;
	pr_notice("with level\n");
	console_msg_format = MSG_FORMAT_DEFAULT;
	EXPECT_EQ(k.out, "info line\ndebug again\n<5>with level\n");
	unregister_console(&k.con);
	printk_time = true;
}

TEST(Console, RegisteringTwiceWarnsAndChangesNothing)
{
	sink k;
	init_sink(&k, "dup", 0);
	register_console(&k.con);
	struct console *head = console_drivers;
	int warns = host_warn_count;
	k.out.clear();
	register_console(&k.con);
	EXPECT_EQ(host_warn_count, warns + 1);
	/* The warning itself goes through the kernel's printk to the consoles. */
	EXPECT_NE(k.out.find("console 'dup0' already registered"), std::string::npos);
	EXPECT_EQ(console_drivers, head);
	EXPECT_EQ(unregister_console(&k.con), 0);
	EXPECT_EQ(unregister_console(&k.con), -ENODEV);
	EXPECT_FALSE(listed(&k.con));
}

TEST(Console, CommandLineChoosesAndSetsUpTheConsole)
{
	reset_cmdline();
	char value[] = "ttyQ1,57600n8";
	console_setup(value);
	sink wrong, right, failing;
	init_sink(&wrong, "ttyQ", 0, 0);
	register_console(&wrong.con);
	EXPECT_FALSE(listed(&wrong.con)) << "index 0 is not the chosen 1";

	init_sink(&right, "ttyQ", 0, -1, true);
	register_console(&right.con);
	EXPECT_TRUE(listed(&right.con));
	EXPECT_EQ(right.con.index, 1);
	EXPECT_EQ(right.setup_options, "57600n8");
	EXPECT_TRUE(right.con.flags & CONSOLE_FLAG_ENABLED);
	EXPECT_TRUE(right.con.flags & CONSOLE_FLAG_PRIMARY);
	EXPECT_EQ(console_drivers, &right.con);
	unregister_console(&right.con);

	init_sink(&failing, "ttyQ", 0, -1);
	failing.setup_result = -EIO;
	register_console(&failing.con);
	EXPECT_FALSE(listed(&failing.con));
	EXPECT_FALSE(failing.con.flags & CONSOLE_FLAG_ENABLED);
	reset_cmdline();
}

TEST(Console, BootConsoleHandsOverToTheFirstRealPrimary)
{
	reset_cmdline();
	printk_time = false;
	sink boot, real, late;
	init_sink(&boot, "early", CONSOLE_FLAG_BOOT | CONSOLE_FLAG_REPLAY, 0);
	boot.con.setup = nullptr;
	register_console(&boot.con);
	EXPECT_TRUE(listed(&boot.con));
	/* The boot console replayed the log held so far. */
	EXPECT_NE(boot.out.find("printk: bootconsole [early0] enabled"), std::string::npos);
	pr_info("before hand-over\n");
	EXPECT_NE(boot.out.find("before hand-over\n"), std::string::npos);

	init_sink(&real, "ttyR", CONSOLE_FLAG_REPLAY, -1, true);
	register_console(&real.con);
	EXPECT_EQ(console_drivers, &real.con);
	EXPECT_FALSE(listed(&boot.con));
	EXPECT_FALSE(real.con.flags & CONSOLE_FLAG_REPLAY);
	/* Not replayed a second time on the same device. */
	EXPECT_EQ(real.out.find("before hand-over"), std::string::npos);
	EXPECT_NE(boot.out.find("printk: bootconsole [early0] disabled"), std::string::npos);
	pr_info("after hand-over\n");
	EXPECT_NE(real.out.find("after hand-over\n"), std::string::npos);
	EXPECT_EQ(boot.out.find("after hand-over"), std::string::npos);

	init_sink(&late, "late", CONSOLE_FLAG_BOOT, 0);
	host_log.clear();
	register_console(&late.con);
	EXPECT_FALSE(listed(&late.con));
	EXPECT_NE(real.out.find("printk: Too late to register bootconsole late0"), std::string::npos);
	unregister_console(&real.con);
	printk_time = true;
}

TEST(Console, OverwrittenRecordsAreAnnounced)
{
	printk_time = false;
	sink k;
	init_sink(&k, "drop", 0);
	register_console(&k.con);
	k.out.clear();
	console_lock();
	for (int i = 0; i < 700; i++)
		pr_info("filler %d\n", i);
	console_unlock();
	size_t at = k.out.find(" printk messages dropped **\n");
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(k.out.compare(0, 3, "** "), 0);
	EXPECT_NE(k.out.find("filler 699\n"), std::string::npos);
	EXPECT_EQ(k.out.find("filler 0\n"), std::string::npos);
	unregister_console(&k.con);
	printk_time = true;
}

TEST(Console, ExtendedConsolesGetTheRecordFormat)
{
	sink k;
	init_sink(&k, "ext", CONSOLE_FLAG_EXTENDED);
	register_console(&k.con);
	k.out.clear();
	host_clock_ns = 3000000ULL;
	pr_warn("back\\slash\ttab\n");
	u64 seq = prb_next_seq(prb) - 1;
	EXPECT_EQ(k.out, "4," + std::to_string(seq) + ",3000,-;back\\x5cslash\\x09tab\n");
	unregister_console(&k.con);
}

int emit_with_device(const struct dev_printk_info *dev, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk_emit(0, 3, dev, fmt, ap);
	va_end(ap);
	return n;
}

TEST(Console, DeviceInformationEndsTheLineAndReachesExtendedConsoles)
{
	sink k;
	init_sink(&k, "ext", CONSOLE_FLAG_EXTENDED);
	register_console(&k.con);
	k.out.clear();
	host_clock_ns = 5000000ULL;
	struct dev_printk_info dev = {};
	strcpy(dev.subsystem, "pci");
	strcpy(dev.device, "+pci:0000:00:1f.2");
	emit_with_device(&dev, "link down");
	u64 seq = prb_next_seq(prb) - 1;
	/* No newline in the text, yet the record is complete at once. */
	EXPECT_EQ(k.out, "3," + std::to_string(seq) + ",5000,-;link down\n SUBSYSTEM=pci\n DEVICE=+pci:0000:00:1f.2\n");
	unregister_console(&k.con);
}

TEST(Console, UnlistedConsoleOnStopStartAndVerbose)
{
	int saved = console_loglevel;
	console_verbose();
	EXPECT_EQ(console_loglevel, 15);
	console_loglevel = 0;
	console_verbose();
	EXPECT_EQ(console_loglevel, 0);
	console_loglevel = saved;
	sink k;
	init_sink(&k, "ss", 0);
	register_console(&k.con);
	console_stop(&k.con);
	k.out.clear();
	pr_info("while stopped\n");
	EXPECT_EQ(k.out, "");
	console_start(&k.con);
	pr_info("started\n");
	EXPECT_NE(k.out.find("started"), std::string::npos);
	unregister_console(&k.con);
}

} // namespace
