// The whole boot option path: early pass, the "Booting kernel" pass over the
// parameter table, leftover words into the first program's arguments and
// environment, "--", the report of unknown words and the overflow rules.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "host_support.h"
#include <vemar/init.h>
#include <vemar/moduleparam.h>
#include <vemar/memblock.h>
#include <vemar/panic.h>

/* Boot memory is never given back: keep every block reachable. */
static std::vector<void *> *boot_blocks = new std::vector<void *>;
extern "C" void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t, phys_addr_t, phys_addr_t, int)
{
	boot_blocks->push_back(calloc(1, size));
	return boot_blocks->back();
}

extern "C" void memblock_free_ptr(void *ptr, size_t)
{
	free(ptr);
}

extern "C" void add_taint(unsigned, int)
{
}

extern "C" void panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}

namespace {

int knob;
core_param(test_knob, knob, int, 0644);

std::string early_value;
int early_opt(char *val)
{
	early_value = val ? val : "(null)";
	return 0;
}
early_param("earlyopt", early_opt);

/* Registered without a handler: an option that no longer exists. */
__setup_param("oldopt", oldopt, nullptr, 0);

using words = std::vector<std::string>;

words list_of(const char **list, int from)
{
	words w;
	for (int i = from; list[i]; i++)
		w.push_back(list[i]);
	return w;
}

struct boot_result {
	words argv, envp;
	std::string panic_later, panic_param, log;
};

class CommandLine : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (auto &s : argv_init)
			s = nullptr;
		for (auto &s : envp_init)
			s = nullptr;
		argv_init[0] = "init";
		envp_init[0] = "HOME=/";
		envp_init[1] = "TERM=vemar";
		panic_later = panic_param = nullptr;
		execute_command = nullptr;
		ramdisk_execute_command = "/init";
		reset_devices = 0;
		rodata_enabled = true;
		preset_lpj = 0;
		knob = 0;
		early_value.clear();
	}

	/* What start_kernel does with the line after setup_arch. */
	boot_result boot(const std::string &line)
	{
		SetUp();
		strscpy(boot_command_line, line.c_str(), COMMAND_LINE_SIZE);
		setup_command_line(boot_command_line);
		host_log.clear();
		static char early[COMMAND_LINE_SIZE];
		strscpy(early, boot_command_line, sizeof(early));
		parse_early_options(early);
		parse_boot_args();
		boot_result r;
		r.argv = list_of(argv_init, 1);
		r.envp = list_of(envp_init, 0);
		r.panic_later = panic_later ? panic_later : "";
		r.panic_param = panic_param ? panic_param : "";
		r.log = host_log;
		return r;
	}
};

const std::string report_prefix = "\0015Unknown kernel command line parameters \"";
const std::string report_suffix = "\", will be passed to user space.\n";

std::string numbered(const char *stem, int from, int to, const char *suffix = "")
{
	std::string s;
	for (int i = from; i <= to; i++)
		s += std::string(s.empty() ? "" : " ") + stem + std::to_string(i) + suffix;
	return s;
}

words numbered_words(const char *stem, int from, int to, const char *suffix = "")
{
	words w;
	for (int i = from; i <= to; i++)
		w.push_back(stem + std::to_string(i) + suffix);
	return w;
}

TEST_F(CommandLine, WordsBecomeArgumentsAndEnvironment)
{
	const words base_env = { "HOME=/", "TERM=vemar" };
	const struct {
		std::string line;
		words argv, env_extra;
		std::string report; /* empty: no report */
	} cases[] = {
		{ "foo bar=1 -- baz=2 qux", { "foo", "baz=2", "qux" }, { "bar=1" }, "foo bar=1" },
		{ "\"a b\" v=\"c d\"", { "a b" }, { "v=c d" }, "a b v=c d" },
		{ "v=1 v=2 w=3", {}, { "v=2", "w=3" }, "v=2 w=3" },
		{ "mod.param=1 mod.flag x", { "x" }, {}, "x" },
		{ "test-knob=5 earlyopt=7 earlyopt", {}, {}, "" },
		{ "reset-devices", {}, {}, "" },
		{ "--", {}, {}, "" },
		{ "-- a=b -- c", { "a=b" }, {}, "" },
		{ "a \"b c", { "a", "b c" }, {}, "a b c" },
		{ "", {}, {}, "" },
		{ "oldopt y", { "y" }, {}, "y" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.line);
		boot_result r = boot(c.line);
		EXPECT_EQ(r.argv, c.argv);
		words env = base_env;
		env.insert(env.end(), c.env_extra.begin(), c.env_extra.end());
		EXPECT_EQ(r.envp, env);
		EXPECT_EQ(r.panic_later, "");
		if (c.report.empty())
			EXPECT_EQ(r.log.find("Unknown kernel command line"), std::string::npos) << r.log;
		else
			EXPECT_NE(r.log.find(report_prefix + c.report + report_suffix), std::string::npos) << r.log;
	}
	EXPECT_EQ(std::string(saved_command_line), "oldopt y");
}

TEST_F(CommandLine, RegisteredOptions)
{
	boot_result r = boot("test-knob=5 earlyopt=7 reset_devices lpj=0x100 rodata=off");
	EXPECT_EQ(knob, 5);
	EXPECT_EQ(early_value, "7");
	EXPECT_EQ(reset_devices, 1);
	EXPECT_EQ(preset_lpj, 256u);
	EXPECT_FALSE(rodata_enabled);
	EXPECT_EQ(r.log, "");

	r = boot("rodata=maybe oldopt=1");
	EXPECT_TRUE(rodata_enabled);
	EXPECT_EQ(r.log, "\0014Invalid option string for rodata: 'maybe'\n"
			 "\0014Parameter oldopt is obsolete, ignored\n");

	/* A module parameter with a bad value is reported, the rest goes on. */
	r = boot("test_knob=x z");
	EXPECT_NE(r.log.find("\0013Booting kernel: `x' invalid for parameter `test_knob'\n"), std::string::npos);
	EXPECT_EQ(r.argv, words{ "z" });
}

TEST_F(CommandLine, TermReplacesTheBuiltInEntry)
{
	boot_result r = boot("TERM=xterm HOME=/root");
	EXPECT_EQ(r.envp, (words{ "HOME=/root", "TERM=xterm" }));
	/* Replaced entries are not extra words. */
	EXPECT_EQ(r.log.find("Unknown kernel command line"), std::string::npos);
}

TEST_F(CommandLine, InitDropsEarlierWords)
{
	boot_result r = boot("a b init=/bin/sh c");
	EXPECT_STREQ(execute_command, "/bin/sh");
	EXPECT_EQ(r.argv, words{ "c" });

	r = boot("x rdinit=/sbin/x y");
	EXPECT_STREQ(ramdisk_execute_command, "/sbin/x");
	EXPECT_EQ(r.argv, words{ "y" });

	/* All 32 slots are cleared, the 32nd included. */
	r = boot(numbered("w", 1, 32) + " init=/i after");
	EXPECT_EQ(r.argv, words{ "after" });
	EXPECT_EQ(r.panic_later, "");
}

TEST_F(CommandLine, TooManyArgumentsOrEnvironmentStrings)
{
	boot_result r = boot(numbered("w", 1, 32));
	EXPECT_EQ(r.argv, numbered_words("w", 1, 32));
	EXPECT_EQ(r.panic_later, "");

	r = boot(numbered("w", 1, 33) + " later");
	EXPECT_EQ(r.argv, numbered_words("w", 1, 32));
	EXPECT_EQ(r.panic_later, "init");
	EXPECT_EQ(r.panic_param, "w33");
	EXPECT_EQ(r.log.find("Unknown kernel command line"), std::string::npos);
	EXPECT_EQ(argv_init[33], nullptr);

	/* Slots 2 to 32 take 31 strings. */
	r = boot(numbered("e", 1, 31, "=1"));
	EXPECT_EQ(r.envp.size(), 33u);
	EXPECT_EQ(r.panic_later, "");
	r = boot(numbered("e", 1, 32, "=1"));
	EXPECT_EQ(r.panic_later, "env");
	EXPECT_EQ(r.panic_param, "e32=1");
	EXPECT_EQ(envp_init[33], nullptr);

	/* After "--" as well. */
	r = boot("-- " + numbered("a", 1, 33));
	EXPECT_EQ(r.panic_later, "init");
	EXPECT_EQ(r.panic_param, "a33");
}

TEST_F(CommandLine, LongLinesAreKeptWhole)
{
	std::string line;
	while (line.size() < 2047)
		line += "abcdefgh=12345 ";
	line.resize(2047);
	boot(line);
	EXPECT_EQ(std::string(saved_command_line), line);
}

} // namespace
