// SPDX-License-Identifier: GPL-2.0
/* What the shutdown paths call of subsystems that are not built yet, as
 * the system behaves without them.  Each goes when its subsystem lands:
 *   syscore_shutdown        core system operations (none can be registered)
 *   kmsg_dump               log dumpers (none can be registered)
 *   usermodehelper_disable  user-mode helpers: disabled from the start,
 *   call_usermodehelper     so a request fails with -16 and nothing waits
 *   emergency_sync          file-system sync (no file system writes back)
 *   hibernate               hibernation (not supported: -38)
 *   kill_cad_pid            signals
 *   reboot_pid_ns           pid namespaces ending on exit */
#include <vemar/reboot.h>
#include <vemar/errno.h>
#include <vemar/compiler.h>
#include <vemar/pid_namespace.h>

__weak void syscore_shutdown(void)
{
}

__weak void kmsg_dump(int)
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

/* Signals are not built: the three-finger salute's signal to cad_pid is
 * not sent, and no pid namespace other than the initial one can hold a
 * reboot caller, so the namespace step leaves the command to the caller. */
__weak int kill_cad_pid(int, int)
{
	return 0;
}

__weak int reboot_pid_ns(struct pid_namespace *, int)
{
	return 0;
}
