// SPDX-License-Identifier: GPL-2.0
/* What the shutdown paths call of subsystems that are not built yet, as
 * the system behaves without them.  Each goes when its subsystem lands:
 *   syscore_shutdown        core system operations (none can be registered)
 *   usermodehelper_disable  user-mode helpers: disabled from the start,
 *   call_usermodehelper     so a request fails with -16 and nothing waits
 *   emergency_sync          file-system sync (no file system writes back)
 *   hibernate               hibernation (not supported: -38) */
#include <vemar/reboot.h>
#include <vemar/errno.h>
#include <vemar/compiler.h>

__weak void syscore_shutdown(void)
{
}

__weak int usermodehelper_disable(void)
{
	return 0;
}

__weak int call_usermodehelper(const char *, char **, char **, int)
{
	return -EBUSY;
}

__weak void emergency_sync(void)
{
}

__weak int hibernate(void)
{
	return -ENOSYS;
}
