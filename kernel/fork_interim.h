/* What task creation calls of the subsystems not built yet that own other
 * per-task resources: the file table and file-system context, the address
 * space, I/O contexts.  Each is declared under its own name;
 * kernel/fork_interim.cpp holds weak forms (kernel threads share or lack
 * all of them), which the real ones replace. */
#pragma once

#include <vemar/types.h>
#include <vemar/task.h>
#include <vemar/uaccess.h>
#include <vemar/file.h>

struct task_struct;
struct mm_struct;

__BEGIN_DECLS
int copy_mm(unsigned long clone_flags, struct task_struct *tsk);
int copy_io(unsigned long clone_flags, struct task_struct *tsk);
void exit_io_context(struct task_struct *tsk);
int cpu_to_node(int cpu);
__END_DECLS

static inline void put_user_int(int value, int __user *uaddr)
{
	(void)__arch_copy_to_user(uaddr, &value, sizeof(value));
}
