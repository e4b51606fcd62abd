/* Host layer: one running task and its credentials.  The task begins with
 * its thread_info as on the target; tests adjust its preemption counter to
 * stand in interrupt context, and host_task_cred / host_task_caps to change
 * what a privilege check sees.  Weak, so a test of the real code links its
 * own. */
#include <asm/current.h>
#include <asm/thread_info.h>
#include <vemar/cred.h>
#include "host_fixtures.h"

namespace {
struct alignas(64) host_task {
	struct thread_info thread_info;
	char rest[4096];
};
/* Count 0, no reschedule pending (the upper half of the preemption word). */
host_task the_task = { { 0, 1ULL << 32, 0, 0 }, {} };
} // namespace

struct cred host_task_cred;
unsigned long long host_task_caps;

extern "C" __attribute__((weak)) struct task_struct *get_current(void)
{
	return (struct task_struct *)&the_task;
}

struct thread_info *host_thread_info(void)
{
	return &the_task.thread_info;
}

extern "C" __attribute__((weak)) const struct cred *current_cred(void)
{
	return &host_task_cred;
}

extern "C" __attribute__((weak)) bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return t == get_current() && cap >= 0 && cap < 64 && ((host_task_caps >> cap) & 1);
}
