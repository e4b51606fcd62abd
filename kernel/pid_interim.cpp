// SPDX-License-Identifier: GPL-2.0
/* Process identifiers before the pid code lands: one namespace, numbers
 * from 1 up to pid_max handed out cyclically, and a pid that lives while a
 * task is attached to it or a reference is held.  Every function is weak;
 * the pid code replaces the whole file (alloc_pid, free_pid, put_pid,
 * get_task_pid, pid_nr, pid_vnr, attach_pid, detach_pid,
 * task_active_pid_ns, init_struct_pid). */
#include <vemar/sched.h>
#include <vemar/task.h>
#include <vemar/idr.h>
#include <vemar/slab.h>
#include <vemar/spinlock.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <vemar/bug.h>
#include <vemar/compiler.h>
#include "fork_interim.h"

struct pid {
	int count;
	int users;
	pid_t nr;
};

__weak struct pid init_struct_pid = { 1, 0, 0 };

namespace {
constexpr int kPidMax = 0x8000;
DEFINE_IDR(pid_idr);
DEFINE_SPINLOCK(pidmap_lock);
int pids_in_use;
} // namespace

__weak int nr_pids_in_use(void)
{
	return READ_ONCE(pids_in_use);
}

__weak struct pid *alloc_pid(struct pid_namespace *, pid_t *set_tid, size_t set_tid_size)
{
	if (set_tid_size > 1)
		return (struct pid *)ERR_PTR(-EINVAL);
	auto *pid = static_cast<struct pid *>(kmalloc(sizeof(struct pid), GFP_KERNEL));
	if (!pid)
		return (struct pid *)ERR_PTR(-ENOMEM);
	int start = 1, end = kPidMax;
	if (set_tid_size) {
		if (set_tid[0] < 1 || set_tid[0] >= kPidMax) {
			kfree(pid);
			return (struct pid *)ERR_PTR(-EINVAL);
		}
		start = set_tid[0];
		end = start + 1;
	}
	unsigned long flags;
	spin_lock_irqsave(&pidmap_lock, flags);
	int nr = set_tid_size ? idr_alloc(&pid_idr, pid, start, end, GFP_ATOMIC)
			      : idr_alloc_cyclic(&pid_idr, pid, start, end, GFP_ATOMIC);
	if (nr >= 0)
		pids_in_use++;
	spin_unlock_irqrestore(&pidmap_lock, flags);
	if (nr < 0) {
		kfree(pid);
		if (nr == -ENOSPC)
			nr = set_tid_size ? -EEXIST : -EAGAIN;
		return (struct pid *)ERR_PTR(nr);
	}
	pid->count = 1;
	pid->users = 0;
	pid->nr = nr;
	return pid;
}

__weak void put_pid(struct pid *pid)
{
	if (!pid || pid == &init_struct_pid)
		return;
	if (__atomic_sub_fetch(&pid->count, 1, __ATOMIC_ACQ_REL) == 0)
		kfree(pid);
}

__weak void free_pid(struct pid *pid)
{
	unsigned long flags;
	spin_lock_irqsave(&pidmap_lock, flags);
	idr_remove(&pid_idr, (unsigned long)pid->nr);
	pids_in_use--;
	spin_unlock_irqrestore(&pidmap_lock, flags);
	put_pid(pid);
}

__weak struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = type == PIDTYPE_PID ? task->thread_pid : task->signal->pids[type];
	if (pid && pid != &init_struct_pid)
		__atomic_fetch_add(&pid->count, 1, __ATOMIC_RELAXED);
	return pid;
}

__weak pid_t pid_nr(struct pid *pid)
{
	return pid ? pid->nr : 0;
}

__weak pid_t pid_vnr(struct pid *pid)
{
	return pid_nr(pid);
}

__weak void attach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = type == PIDTYPE_PID ? task->thread_pid : task->signal->pids[type];
	if (pid != &init_struct_pid)
		pid->users++;
}

__weak void detach_pid(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = type == PIDTYPE_PID ? task->thread_pid : task->signal->pids[type];
	if (type == PIDTYPE_PID)
		task->thread_pid = nullptr;
	if (!pid || pid == &init_struct_pid)
		return;
	if (--pid->users == 0)
		free_pid(pid);
}

__weak struct pid_namespace *task_active_pid_ns(struct task_struct *)
{
	return nullptr;
}

__weak struct pid_namespace *task_pid_ns_for_children(struct task_struct *)
{
	return nullptr;
}

__weak bool pid_ns_accepts_pids(struct pid *)
{
	return true;
}

__weak bool is_child_reaper(struct pid *pid)
{
	return pid && pid->nr == 1;
}
