/* Host layer: one running task.  The task begins with its thread_info as
 * on the target; tests adjust its preemption counter to stand in interrupt
 * context.  Weak, so a test of the real code links its own.  Its
 * credentials are the host_cred stand-in's. */
#include <asm/current.h>
#include <asm/thread_info.h>
#include "host_fixtures.h"

namespace {
struct alignas(64) host_task {
	struct thread_info thread_info;
	char rest[4096];
};
/* Count 0, no reschedule pending (the upper half of the preemption word). */
host_task the_task = { { 0, 1ULL << 32, 0, 0 }, {} };
} // namespace

extern "C" __attribute__((weak)) struct task_struct *get_current(void)
{
	return (struct task_struct *)&the_task;
}

struct thread_info *host_thread_info(void)
{
	return &the_task.thread_info;
}
