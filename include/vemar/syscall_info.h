/* The system call a blocked task is in, as its saved user registers
 * show it. */
#pragma once

#include <vemar/types.h>

struct task_struct;

struct syscall_info {
	int nr;	      /* negative: blocked outside a system call */
	u64 args[6];
	u64 sp, pc;   /* the user stack pointer and program counter */
};

__BEGIN_DECLS
/* Non-zero while the task runs: its registers move under the reader. */
int task_current_syscall(struct task_struct *target, struct syscall_info *info);
__END_DECLS
