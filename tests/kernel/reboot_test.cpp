/* The reboot call's checks before any action (capability, guard values,
 * unknown commands), the salute setting, the "reboot=" option's items,
 * and, by command-line word, power-off through the reboot path. */
#include <vemar/ktest.h>
#include <vemar/reboot.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/cpumask.h>
#include <vemar/string.h>
#include <vemar/errno.h>
#include <vemar/sprintf.h>

namespace {

struct reboot_case {
	unsigned int magic1, magic2, cmd;
	long expected;
};

/* Saves and restores the option's globals around a case. */
struct reboot_settings {
	int mode = reboot_mode, panic_mode = panic_reboot_mode, dflt = reboot_default, type = reboot_type,
	    force = reboot_force, cpu = reboot_cpu;
	~reboot_settings()
	{
		reboot_mode = mode;
		panic_reboot_mode = panic_mode;
		reboot_default = dflt;
		reboot_type = type;
		reboot_force = force;
		reboot_cpu = cpu;
	}
};

} // namespace

KTEST(reboot, guard_values_and_commands_checked_first)
{
	static const reboot_case cases[] = {
		{ REBOOT_MAGIC1, 0x12345678, REBOOT_CMD_POWER_OFF, -EINVAL },
		{ 0xfee1deaf, REBOOT_MAGIC2, REBOOT_CMD_RESTART, -EINVAL },
		{ REBOOT_MAGIC1, REBOOT_MAGIC2A, 0x11111111, -EINVAL },
		{ REBOOT_MAGIC1, REBOOT_MAGIC2B, REBOOT_CMD_CAD_OFF, 0 },
		{ REBOOT_MAGIC1, REBOOT_MAGIC2C, REBOOT_CMD_CAD_ON, 0 },
	};
	int saved = C_A_D;
	for (const auto &c : cases)
		KT_EXPECT_EQ(__do_sys_reboot((int)c.magic1, (int)c.magic2, c.cmd, nullptr), c.expected);
	KT_EXPECT_EQ(C_A_D, 1);
	KT_EXPECT_EQ(__do_sys_reboot((int)REBOOT_MAGIC1, (int)REBOOT_MAGIC2, REBOOT_CMD_CAD_OFF, nullptr), 0);
	KT_EXPECT_EQ(C_A_D, 0);
	C_A_D = saved;
	/* Hibernation is not supported. */
	KT_EXPECT_EQ(__do_sys_reboot((int)REBOOT_MAGIC1, (int)REBOOT_MAGIC2, REBOOT_CMD_SW_SUSPEND, nullptr), -ENOSYS);
}

KTEST(reboot, needs_the_boot_capability)
{
	struct cred *c = prepare_creds();
	KT_ASSERT(c);
	cap_lower(c->cap_effective, CAP_SYS_BOOT);
	const struct cred *old = override_creds(c);
	/* Refused before the guard values are looked at. */
	KT_EXPECT_EQ(__do_sys_reboot(0, 0, REBOOT_CMD_POWER_OFF, nullptr), -EPERM);
	KT_EXPECT_EQ(__do_sys_reboot((int)REBOOT_MAGIC1, (int)REBOOT_MAGIC2, REBOOT_CMD_POWER_OFF, nullptr), -EPERM);
	revert_creds(old);
	put_cred(c);
}

KTEST(reboot, option_items)
{
	reboot_settings saved;
	int possible = (int)num_possible_cpus();
	char a[] = "panic_warm,s0";
	reboot_mode = REBOOT_COLD;
	reboot_setup(a);
	KT_EXPECT_EQ(panic_reboot_mode, REBOOT_WARM);
	KT_EXPECT_EQ(reboot_mode, REBOOT_COLD);
	KT_EXPECT_EQ(reboot_cpu, 0);
	KT_EXPECT_EQ(reboot_default, 0);

	char b[] = "h,f,e";
	reboot_setup(b);
	KT_EXPECT_EQ(reboot_mode, REBOOT_HARD);
	KT_EXPECT_EQ(reboot_force, 1);
	KT_EXPECT_EQ(reboot_type, 'e');

	char c[] = "soft,g";
	reboot_setup(c);
	KT_EXPECT_EQ(reboot_mode, REBOOT_GPIO);

	char d[] = "s";
	reboot_setup(d);
	KT_EXPECT_EQ(reboot_mode, REBOOT_SOFT);

	/* A CPU number beyond the possible ones is ignored. */
	char e[24];
	snprintf(e, sizeof(e), "smp%d", possible);
	reboot_cpu = 0;
	reboot_setup(e);
	KT_EXPECT_EQ(reboot_cpu, 0);
	if (possible > 1) {
		char f[] = "s1";
		reboot_setup(f);
		KT_EXPECT_EQ(reboot_cpu, 1);
	}
}

namespace {

void ktest_reboot_power_off(void)
{
	__do_sys_reboot((int)REBOOT_MAGIC1, (int)REBOOT_MAGIC2, REBOOT_CMD_POWER_OFF, nullptr);
}

} // namespace

KTEST_CRASH("ktest.reboot_power_off", ktest_reboot_power_off);
