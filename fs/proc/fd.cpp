/* The descriptor directories of a process: fd/<n>, a link to each open
 * file that jumps to the very file the process holds, and fdinfo/<n>, its
 * position, flags, mount and inode and the locks held on it as text. */
#include "internal.h"
#include "../mount.h"
#include "../internal.h"
#include <vemar/file.h>
#include <vemar/sched.h>
#include <vemar/seq_file.h>
#include <vemar/sprintf.h>
#include <vemar/ptrace.h>
#include <vemar/rcupdate.h>
#include <vemar/signal.h>
#include <vemar/find.h>
#include <vemar/filelock.h>

namespace {
struct fd_data {
	fmode_t mode;
	unsigned fd;
};

/* The file at fd of the task's table, read under RCU; null when closed. */
struct file *task_fd_file_rcu(struct files_struct *files, unsigned fd)
{
	struct fdtable *fdt = rcu_dereference(files->fdt);
	if (fd >= fdt->max_fds)
		return nullptr;
	return rcu_dereference(fdt->fd[fd]);
}

/* The first open descriptor at or above *fd, with its file (RCU held). */
struct file *task_lookup_next_fd_rcu(struct task_struct *task, unsigned *ret_fd)
{
	struct files_struct *files = task->files;
	unsigned fd = *ret_fd;
	struct file *file = nullptr;
	task_lock(task);
	if (files) {
		for (; fd < READ_ONCE(rcu_dereference(files->fdt)->max_fds); fd++) {
			file = task_fd_file_rcu(files, fd);
			if (file)
				break;
		}
	}
	task_unlock(task);
	*ret_fd = fd;
	return file;
}

bool tid_fd_mode(struct task_struct *task, unsigned fd, fmode_t *mode)
{
	struct file *file;
	rcu_read_lock();
	task_lock(task);
	file = task->files ? task_fd_file_rcu(task->files, fd) : nullptr;
	if (file)
		*mode = file->f_mode;
	task_unlock(task);
	rcu_read_unlock();
	return !!file;
}

void tid_fd_update_inode(struct task_struct *task, struct inode *inode, fmode_t f_mode)
{
	task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
	if (S_ISLNK(inode->i_mode)) {
		unsigned i_mode = S_IFLNK;
		if (f_mode & FMODE_READ)
			i_mode |= S_IRUSR | S_IXUSR;
		if (f_mode & FMODE_WRITE)
			i_mode |= S_IWUSR | S_IXUSR;
		inode->i_mode = (umode_t)i_mode;
	}
}

int tid_fd_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LK_RCU)
		return -ECHILD;
	struct inode *inode = dentry->d_inode;
	struct task_struct *task = get_proc_task(inode);
	fmode_t f_mode;
	if (task) {
		if (tid_fd_mode(task, PROC_I(inode)->fd, &f_mode)) {
			tid_fd_update_inode(task, inode, f_mode);
			put_task_struct(task);
			return 1;
		}
		put_task_struct(task);
	}
	return 0;
}

const struct dentry_operations tid_fd_dentry_operations = {
	.d_revalidate = tid_fd_revalidate,
	.d_delete = pid_delete_dentry,
};

int proc_fd_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(dentry->d_inode);
	int ret = -ENOENT;
	if (task) {
		struct file *fd_file = fget_task(task, PROC_I(dentry->d_inode)->fd);
		put_task_struct(task);
		if (fd_file) {
			*path = fd_file->f_path;
			path_get(&fd_file->f_path);
			ret = 0;
			fput(fd_file);
		}
	}
	return ret;
}

struct dentry *proc_fd_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct fd_data *data = (const struct fd_data *)ptr;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFLNK);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	struct proc_inode *ei = PROC_I(inode);
	ei->fd = data->fd;
	inode->i_op = &proc_pid_link_inode_operations;
	inode->i_size = 64;
	ei->op.proc_get_link = proc_fd_link;
	tid_fd_update_inode(task, inode, data->mode);
	d_set_d_op(dentry, &tid_fd_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_lookupfd_common(struct inode *dir, struct dentry *dentry, instantiate_t instantiate)
{
	struct task_struct *task = get_proc_task(dir);
	struct fd_data data = { 0, name_to_int(&dentry->d_name) };
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);
	if (!task)
		return result;
	if (data.fd != ~0U && tid_fd_mode(task, data.fd, &data.mode))
		result = instantiate(dentry, task, &data);
	put_task_struct(task);
	return result;
}

int proc_readfd_common(struct file *file, struct dir_context *ctx, instantiate_t instantiate)
{
	struct task_struct *p = get_proc_task(file_inode(file));
	if (!p)
		return -ENOENT;
	if (!dir_emit_dots(file, ctx))
		goto out;
	rcu_read_lock();
	for (unsigned fd = (unsigned)(ctx->pos - 2);; fd++) {
		struct file *f = task_lookup_next_fd_rcu(p, &fd);
		if (!f)
			break;
		struct fd_data data = { f->f_mode, fd };
		ctx->pos = fd + 2;
		rcu_read_unlock();
		char name[11];
		int len = snprintf(name, sizeof(name), "%u", fd);
		if (!proc_fill_cache(file, ctx, name, (unsigned)len, instantiate, p, &data))
			goto out;
		cond_resched();
		rcu_read_lock();
	}
	rcu_read_unlock();
	ctx->pos = INT_MAX;
out:
	put_task_struct(p);
	return 0;
}

int proc_readfd(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fd_instantiate);
}

struct dentry *proc_lookupfd(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_lookupfd_common(dir, dentry, proc_fd_instantiate);
}

} // namespace

/* A process may always list and follow its own descriptors. */
int proc_fd_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	int rv = generic_permission(mnt_userns, inode, mask);
	if (rv == 0)
		return 0;
	rcu_read_lock();
	struct task_struct *p = pid_task(PROC_I(inode)->pid, PIDTYPE_PID);
	if (p && same_thread_group(p, current))
		rv = 0;
	rcu_read_unlock();
	return rv;
}

/* ---- fdinfo ---------------------------------------------------------------- */

namespace {

int seq_show(struct seq_file *m, void *)
{
	struct inode *inode = (struct inode *)m->private_data;
	struct task_struct *task = get_proc_task(inode);
	struct file *file = nullptr;
	unsigned flags = 0;
	if (!task)
		return -ENOENT;
	task_lock(task);
	/* Kept only to tell the table's own locks apart, never followed. */
	struct files_struct *files = task->files;
	if (files) {
		unsigned fd = PROC_I(inode)->fd;
		spin_lock(&files->file_lock);
		struct fdtable *fdt = files->fdt;
		file = fd < fdt->max_fds ? fdt->fd[fd] : nullptr;
		if (file) {
			flags = file->f_flags;
			if (test_bit(fd, fdt->close_on_exec))
				flags |= 02000000;
			get_file(file);
		}
		spin_unlock(&files->file_lock);
	}
	task_unlock(task);
	put_task_struct(task);
	if (!file)
		return -ENOENT;
	seq_printf(m, "pos:\t%lli\nflags:\t0%o\nmnt_id:\t%i\nino:\t%lu\n", (long long)file->f_pos, flags,
		   real_mount(file->f_path.mnt)->mnt_id, (unsigned long)file_inode(file)->i_ino);
	show_fd_locks(m, file, files);
	if (!seq_has_overflowed(m) && file->f_op->show_fdinfo)
		file->f_op->show_fdinfo(m, file);
	fput(file);
	return 0;
}

int proc_fdinfo_access_allowed(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	bool allowed = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
	put_task_struct(task);
	return allowed ? 0 : -EACCES;
}

int seq_fdinfo_open(struct inode *inode, struct file *file)
{
	int ret = proc_fdinfo_access_allowed(inode);
	if (ret)
		return ret;
	return single_open(file, seq_show, inode);
}

const struct file_operations proc_fdinfo_file_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.open = seq_fdinfo_open,
	.release = single_release,
};

struct dentry *proc_fdinfo_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct fd_data *data = (const struct fd_data *)ptr;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFREG | S_IRUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	PROC_I(inode)->fd = data->fd;
	inode->i_fop = &proc_fdinfo_file_operations;
	tid_fd_update_inode(task, inode, 0);
	d_set_d_op(dentry, &tid_fd_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_lookupfdinfo(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_lookupfd_common(dir, dentry, proc_fdinfo_instantiate);
}

int proc_readfdinfo(struct file *file, struct dir_context *ctx)
{
	return proc_readfd_common(file, ctx, proc_fdinfo_instantiate);
}

int proc_open_fdinfo(struct inode *inode, struct file *)
{
	return proc_fdinfo_access_allowed(inode);
}
} // namespace

const struct inode_operations proc_fd_inode_operations = {
	.lookup = proc_lookupfd,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

const struct file_operations proc_fd_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_readfd,
};

const struct inode_operations proc_fdinfo_inode_operations = {
	.lookup = proc_lookupfdinfo,
	.setattr = proc_setattr,
};

const struct file_operations proc_fdinfo_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_readfdinfo,
	.open = proc_open_fdinfo,
};
