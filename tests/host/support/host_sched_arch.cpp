/* Host layer: the machine's part of the scheduler.  Host tests drive the
 * run queues and classes directly and never switch stacks, so a context
 * switch is a fault here. */
#include <cstdio>
#include <cstdlib>
#include "host_support.h"

struct task_struct;
struct syscall_info;
struct pt_regs;

extern "C" {

__attribute__((weak)) struct task_struct *__switch_to(struct task_struct *, struct task_struct *)
{
	fprintf(stderr, "host layer: a context switch cannot run on the host\n");
	abort();
}

__attribute__((weak)) struct task_struct *cpu_switch_to(struct task_struct *prev, struct task_struct *)
{
	return prev;
}

__attribute__((weak)) int copy_thread(unsigned long, unsigned long, unsigned long, struct task_struct *,
				      unsigned long)
{
	return 0;
}

__attribute__((weak)) void ret_from_fork(void)
{
}

__attribute__((weak)) void arch_cpu_idle(void)
{
}

/* No host task sleeps on a saved kernel stack: none has a wait channel. */
__attribute__((weak)) unsigned long get_wchan(struct task_struct *)
{
	return 0;
}

/* Nor saved registers to read a blocked call from: every task runs. */
__attribute__((weak)) int task_current_syscall(struct task_struct *, struct syscall_info *)
{
	return 1;
}

/* No frame records to walk, and no scheduler section. */
__attribute__((weak)) void arch_stack_walk(bool (*)(void *, unsigned long), void *, struct task_struct *,
					   struct pt_regs *)
{
}

__attribute__((weak)) bool in_sched_functions(unsigned long)
{
	return false;
}

} // extern "C"
