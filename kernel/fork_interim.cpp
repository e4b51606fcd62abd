// SPDX-License-Identifier: GPL-2.0
/* Weak forms of the per-task resources task creation copies, for the
 * subsystems not built yet.  They behave as the system does without them:
 * no task has an I/O context, so a child has none either and nothing is released.  User
 * memory does not exist yet, so every user copy faults.  Each goes when
 * its subsystem lands:
 *   copy_io, exit_io_context                block I/O contexts
 *   cpu_to_node                             NUMA topology */
#include <vemar/sched.h>
#include <vemar/wait.h>
#include <vemar/errno.h>
#include <vemar/compiler.h>
#include "fork_interim.h"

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
