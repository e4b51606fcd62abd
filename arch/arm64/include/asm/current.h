/* The running task: SP_EL0 holds it while the kernel runs. */
#pragma once

#include <vemar/types.h>

struct task_struct;

static __always_inline struct task_struct *get_current(void)
{
	unsigned long cur;
	__asm__("mrs %0, sp_el0" : "=r"(cur));
	return (struct task_struct *)cur;
}
#define current get_current()
