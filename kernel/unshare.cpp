// SPDX-License-Identifier: GPL-2.0
/* Leaving what a task shares with others without making a new task
 * (unshare), and the small calls that belong with task creation:
 * set_tid_address, personality and the "execdomains" file. */
#include <vemar/process_calls.h>
#include <vemar/task.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/cred.h>
#include <vemar/nsproxy.h>
#include <vemar/user_namespace.h>
#include <vemar/fs_struct.h>
#include <vemar/file.h>
#include <vemar/mm_space.h>
#include <vemar/proc_fs.h>
#include <vemar/seq_file.h>
#include <vemar/init.h>
#include <vemar/errno.h>
#include <vemar/rculist.h>

namespace {

constexpr u64 UNSHARE_ACCEPTED = CL_NEW_TIME_NS | CL_SHARE_VM | CL_SHARE_FS | CL_SHARE_FILES | CL_SHARE_SIGHAND |
				 CL_THREAD | CL_NEW_MNT_NS | CL_SHARE_SYSVSEM | CL_NEW_CGROUP_NS | CL_NEW_UTS_NS |
				 CL_NEW_IPC_NS | CL_NEW_USER_NS | CL_NEW_PID_NS | CL_NEW_NET_NS;

bool thread_group_alone(struct task_struct *p)
{
	return p->signal->nr_threads <= 1 && thread_group_empty(p);
}

/* The refusals: sharing that only a lone task may give up. */
int check_unshare_flags(unsigned long unshare_flags)
{
	if (unshare_flags & ~UNSHARE_ACCEPTED)
		return -EINVAL;
	if (unshare_flags & (CL_THREAD | CL_SHARE_SIGHAND | CL_SHARE_VM)) {
		if (!thread_group_alone(current))
			return -EINVAL;
	}
	if (unshare_flags & (CL_SHARE_SIGHAND | CL_SHARE_VM)) {
		if (__atomic_load_n(&current->sighand->count, __ATOMIC_RELAXED) > 1)
			return -EINVAL;
	}
	if (unshare_flags & CL_SHARE_VM) {
		if (!current_is_single_threaded())
			return -EINVAL;
	}
	return 0;
}

int unshare_fs(unsigned long unshare_flags, struct fs_struct **new_fsp)
{
	struct fs_struct *fs = current->fs;
	if (!(unshare_flags & CL_SHARE_FS) || !fs)
		return 0;
	/* Not shared: nothing to copy. */
	if (fs->users == 1)
		return 0;
	*new_fsp = copy_fs_struct(fs);
	return *new_fsp ? 0 : -ENOMEM;
}

int show_execdomains(struct seq_file *m, void *)
{
	seq_puts(m, "0-0\tVemar           \t[kernel]\n");
	return 0;
}

} // namespace

/* Whether no other task shares the current task's address space. */
bool current_is_single_threaded(void)
{
	struct task_struct *task = current;
	struct mm_struct *mm = task->mm;
	if (!thread_group_empty(task))
		return false;
	if (!mm || atomic_read(&mm->mm_users) == 1)
		return true;
	bool ret = true;
	rcu_read_lock();
	struct task_struct *p;
	list_for_each_entry_rcu(p, &init_task.tasks, tasks) {
		if (p->flags & PF_KTHREAD || p == task->group_leader)
			continue;
		struct task_struct *t;
		for_each_thread(p, t) {
			if (t->mm == mm) {
				ret = false;
				goto found;
			}
			if (t->mm)
				break;
		}
	}
found:
	rcu_read_unlock();
	return ret;
}

long ksys_unshare(unsigned long unshare_flags)
{
	struct fs_struct *fs, *new_fs = nullptr;
	struct files_struct *new_fd = nullptr;
	struct cred *new_cred = nullptr;
	struct nsproxy *new_nsproxy = nullptr;
	int err;

	/* Widen the request. */
	if (unshare_flags & CL_NEW_USER_NS)
		unshare_flags |= CL_THREAD | CL_SHARE_FS;
	if (unshare_flags & CL_SHARE_VM)
		unshare_flags |= CL_SHARE_SIGHAND;
	if (unshare_flags & CL_SHARE_SIGHAND)
		unshare_flags |= CL_THREAD;
	if (unshare_flags & CL_NEW_MNT_NS)
		unshare_flags |= CL_SHARE_FS;

	err = check_unshare_flags(unshare_flags);
	if (err)
		goto bad_unshare_out;
	err = unshare_fs(unshare_flags, &new_fs);
	if (err)
		goto bad_unshare_out;
	err = unshare_fd(unshare_flags, ~0U, &new_fd);
	if (err)
		goto bad_unshare_cleanup_fs;
	err = unshare_userns(unshare_flags, &new_cred);
	if (err)
		goto bad_unshare_cleanup_fd;
	err = unshare_nsproxy_namespaces(unshare_flags, &new_nsproxy, new_cred, new_fs);
	if (err)
		goto bad_unshare_cleanup_cred;
	if (new_cred) {
		err = set_cred_ucounts(new_cred);
		if (err)
			goto bad_unshare_cleanup_cred;
	}

	if (new_fs || new_fd || new_cred || new_nsproxy || (unshare_flags & (CL_SHARE_SYSVSEM | CL_NEW_IPC_NS))) {
		/* System V semaphores and shared memory are not built: no undo
		 * state or attachment exists to release. */
		if (new_nsproxy)
			switch_task_namespaces(current, new_nsproxy);

		task_lock(current);
		if (new_fs) {
			fs = current->fs;
			spin_lock(&fs->lock);
			current->fs = new_fs;
			new_fs = --fs->users ? nullptr : fs;
			spin_unlock(&fs->lock);
		}
		if (new_fd) {
			struct files_struct *old = current->files;
			current->files = new_fd;
			new_fd = old;
		}
		task_unlock(current);

		if (new_cred) {
			commit_creds(new_cred);
			new_cred = nullptr;
		}
	}
	/* Performance events would be told of the new namespaces here. */

bad_unshare_cleanup_cred:
	if (new_cred)
		put_cred(new_cred);
bad_unshare_cleanup_fd:
	if (new_fd)
		put_files_struct(new_fd);
bad_unshare_cleanup_fs:
	if (new_fs)
		free_fs_struct(new_fs);
bad_unshare_out:
	return err;
}

int unshare_files(void)
{
	struct files_struct *copy = nullptr;
	int error = unshare_fd(CL_SHARE_FILES, ~0U, &copy);
	if (error || !copy)
		return error;
	struct task_struct *task = current;
	task_lock(task);
	struct files_struct *old = task->files;
	task->files = copy;
	task_unlock(task);
	put_files_struct(old);
	return 0;
}

long sys_set_tid_address(int __user *tidptr)
{
	current->clear_child_tid = tidptr;
	return task_pid_vnr(current);
}

long sys_personality(unsigned int personality)
{
	unsigned int old = current->personality;
	if (personality != 0xffffffff)
		current->personality = personality;
	return old;
}

extern "C" int __init proc_execdomains_init(void)
{
	proc_create_single("execdomains", 0, nullptr, show_execdomains);
	return 0;
}
fs_initcall(proc_execdomains_init);
