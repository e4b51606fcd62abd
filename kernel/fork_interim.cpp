// SPDX-License-Identifier: GPL-2.0
/* Weak forms of the per-task resources task creation copies, for the
 * subsystems not built yet.  They behave as the system does without them:
 * no task has a file table, a file-system context, an address space or an
 * I/O context, so a child has none either and nothing is released.  User
 * memory does not exist yet, so every user copy faults.  Each goes when
 * its subsystem lands:
 *   copy_files, exit_files, get_unused_fd_flags   the file table
 *   copy_io, exit_io_context                block I/O contexts
 *   cpu_to_node                             NUMA topology */
#include <vemar/sched.h>
#include <vemar/wait.h>
#include <vemar/errno.h>
#include <vemar/compiler.h>
#include "fork_interim.h"

__weak int copy_files(unsigned long, struct task_struct *tsk)
{
	tsk->files = nullptr;
	return 0;
}

__weak void exit_files(struct task_struct *tsk)
{
	tsk->files = nullptr;
}

__weak int get_unused_fd_flags(unsigned int)
{
	return -EMFILE;
}

__weak int copy_io(unsigned long, struct task_struct *tsk)
{
	tsk->io_context = nullptr;
	return 0;
}

__weak void exit_io_context(struct task_struct *)
{
}

__weak int cpu_to_node(int)
{
	return 0;
}
