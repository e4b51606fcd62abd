// SPDX-License-Identifier: GPL-2.0
/* Weak forms of the per-task resources task creation copies, for the
 * subsystems not built yet.  They behave as the system does without them:
 * no task has a file table, a file-system context, an address space or an
 * I/O context, so a child has none either and nothing is released.  User
 * memory does not exist yet, so every user copy faults.  Each goes when
 * its subsystem lands:
 *   copy_files, exit_files, get_unused_fd_flags   the file table
 *   copy_mm, mmput, exit_mm_release         address spaces
 *   copy_io, exit_io_context                block I/O contexts
 *   cpu_to_node                             NUMA topology
 *   __arch_copy_to_user, __arch_copy_from_user   user access */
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

__weak int copy_mm(unsigned long, struct task_struct *tsk)
{
	/* Only kernel threads exist: a caller without an address space makes
	 * a child without one. */
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;
	return 0;
}

__weak void mmput(struct mm_struct *)
{
}

/* The address-space release of an exiting task: the vfork completion is
 * the only part that exists without address spaces. */
__weak void exit_mm_release(struct task_struct *tsk)
{
	struct completion *vfork_done = tsk->vfork_done;
	if (vfork_done) {
		tsk->vfork_done = nullptr;
		complete(vfork_done);
	}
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

__weak unsigned long __arch_copy_to_user(void *, const void *, unsigned long n)
{
	return n;
}

__weak unsigned long __arch_copy_from_user(void *to, const void *, unsigned long n)
{
	__builtin_memset(to, 0, n);
	return n;
}
