/* Power-off and restart of the machine, for the boot scenarios that ask for
 * them by word: neither returns when the firmware does its part. */
#include <vemar/ktest.h>
#include <vemar/reboot.h>

namespace {

void ktest_poweroff(void)
{
	machine_power_off();
}

void ktest_restart(void)
{
	machine_restart(nullptr);
}

} // namespace

KTEST_CRASH("ktest.poweroff", ktest_poweroff);
KTEST_CRASH("ktest.restart", ktest_restart);
