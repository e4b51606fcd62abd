/* Host stand-in for the credential code: the running task's credentials
 * are host_task_cred and its capabilities the bits of host_task_caps, so
 * that library code's privilege checks can be steered by a test. */
#include <asm/current.h>
#include <vemar/cred.h>
#include "host_fixtures.h"

struct cred host_task_cred;
unsigned long long host_task_caps;

extern "C" const struct cred *current_cred(void)
{
	return &host_task_cred;
}

extern "C" bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return t == get_current() && cap >= 0 && cap < 64 && ((host_task_caps >> cap) & 1);
}
