/* The boot CPU's first task, whose stack is the image's init_thread_union. */
#include <vemar/sched.h>
#include <vemar/percpu.h>
#include <vemar/mm_space.h>

/* In initialised data: the boot code reads them before BSS is cleared. */
unsigned long __per_cpu_offset[NR_CPUS] __section(".data") = {};

struct task_struct init_task __section(".data") __aligned(64) = {
	.thread_info = { .flags = 0, .preempt_count = INIT_PREEMPT_COUNT, .cpu = 0, .__pad = 0 },
	.stack_canary = 0,
	.stack = init_stack,
	.__state = 0,
	.pid = 0,
	.comm = "swapper",
	.active_mm = &init_mm,
};

void set_task_stack_end_magic(struct task_struct *tsk)
{
	*end_of_stack(tsk) = STACK_END_MAGIC;
}
