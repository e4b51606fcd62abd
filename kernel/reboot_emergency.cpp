// SPDX-License-Identifier: GPL-2.0
/* The emergency restart (panic, failed hardware-protection shutdown): the
 * log dumpers, then the machine's restart at once, without notifiers or
 * device shutdown. */
#include <vemar/reboot.h>
#include <vemar/panic.h>

void emergency_restart(void)
{
	kmsg_dump(KMSG_DUMP_EMERGENCY);
	machine_restart(nullptr);
}
