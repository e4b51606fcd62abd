// The initcall wrapper: functions named by "initcall_blacklist=" are not
// run, and one that leaves the preemption count changed is reported and
// the count restored.
// stand-ins: host_printk host_kallsyms host_slab
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "host_support.h"
#include <vemar/init.h>
#include <vemar/preempt.h>
#include <vemar/errno.h>

extern unsigned long host_kallsyms_base;

static std::vector<void *> *boot_blocks = new std::vector<void *>;
extern "C" void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t, phys_addr_t, phys_addr_t, int)
{
	boot_blocks->push_back(calloc(1, size));
	return boot_blocks->back();
}

extern "C" void memblock_free_ptr(void *, size_t)
{
}

extern "C" void add_taint(unsigned, int)
{
}

/* The panic code would bring the real log with it. */
extern "C" void panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}

/* The image's initcall table is empty here: every level bound is the same
 * place. */
extern "C" __attribute__((used)) const initcall_entry_t test_no_initcalls[1] = { 0 };
__asm__(
	".globl __initcall_start\n.set __initcall_start, test_no_initcalls\n"
	".globl __initcall0_start\n.set __initcall0_start, test_no_initcalls\n"
	".globl __initcall1_start\n.set __initcall1_start, test_no_initcalls\n"
	".globl __initcall2_start\n.set __initcall2_start, test_no_initcalls\n"
	".globl __initcall3_start\n.set __initcall3_start, test_no_initcalls\n"
	".globl __initcall4_start\n.set __initcall4_start, test_no_initcalls\n"
	".globl __initcall5_start\n.set __initcall5_start, test_no_initcalls\n"
	".globl __initcall6_start\n.set __initcall6_start, test_no_initcalls\n"
	".globl __initcall7_start\n.set __initcall7_start, test_no_initcalls\n"
	".globl __initcall_end\n.set __initcall_end, test_no_initcalls\n");

namespace {

int calls;

extern "C" int leaves_preemption_off(void)
{
	calls++;
	preempt_count_set(preempt_count() + 1);
	return 7;
}

TEST(Initcalls, BlacklistAndImbalance)
{
	strcpy(boot_command_line, "initcall_blacklist=alpha_func,beta_func");
	setup_command_line(boot_command_line);
	host_log.clear();
	parse_boot_args();
	EXPECT_NE(host_log.find("blacklisting initcall alpha_func\n"), std::string::npos) << host_log;
	EXPECT_NE(host_log.find("blacklisting initcall beta_func\n"), std::string::npos);
	/* The option is taken, not passed on. */
	EXPECT_EQ(argv_init[1], nullptr);

	/* Named functions are refused without being called (calling these
	 * addresses would crash the test). */
	EXPECT_EQ(do_one_initcall((initcall_t)host_kallsyms_base), -EPERM);
	EXPECT_EQ(do_one_initcall((initcall_t)(host_kallsyms_base + 0x40)), -EPERM);
	EXPECT_NE(host_log.find("initcall alpha_func blacklisted\n"), std::string::npos);

	unsigned long before = preempt_count();
	int warns = host_warn_count;
	host_log.clear();
	EXPECT_EQ(do_one_initcall(leaves_preemption_off), 7);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(preempt_count(), before);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_NE(host_log.find("returned with preemption imbalance \n"), std::string::npos) << host_log;
}

} // namespace
