/* Host layer: the boot task, which the image's start-up code (init/, not
 * built on the host) defines; scheduler tests make it the idle task. */
#include <vemar/sched.h>

namespace {
unsigned long host_init_stack[THREAD_SIZE / sizeof(unsigned long)];
} // namespace

struct task_struct init_task = {
	.thread_info = { .flags = 0, .preempt_count = INIT_PREEMPT_COUNT, .cpu = 0, .__pad = 0 },
	.stack_canary = 0,
	.stack = host_init_stack,
	.__state = 0,
	.pid = 0,
	.comm = "swapper",
};

extern "C" __attribute__((weak)) void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}
