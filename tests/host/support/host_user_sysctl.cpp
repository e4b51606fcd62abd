/* Host layer: no /proc/sys tree, so a user namespace's limits have no
 * files. */
#include "host_support.h"

struct user_namespace;

extern "C" __attribute__((weak)) bool setup_userns_sysctls(struct user_namespace *)
{
	return true;
}

extern "C" __attribute__((weak)) void retire_userns_sysctls(struct user_namespace *)
{
}

__attribute__((weak)) void user_sysctl_init(void)
{
}
