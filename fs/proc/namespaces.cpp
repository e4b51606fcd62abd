/* The ns directory of every process and thread directory: one link per
 * namespace kind, leading to that namespace's nsfs file and read as
 * "kind:[inode]".  Both need read-trace access to the process. */
#include "internal.h"
#include <vemar/proc_ns.h>
#include <vemar/pid_namespace.h>
#include <vemar/user_namespace.h>
#include <vemar/utsname.h>
#include <vemar/ptrace.h>
#include "../internal.h"
#include <vemar/err.h>

namespace {
/* The kinds built so far, in listing order (net, ipc, mnt, cgroup and the
 * time namespaces come with their namespaces). */
const struct ns_operations *const ns_entries[] = {
	&utsns_operations,
	&pidns_operations,
	&pidns_for_children_operations,
	&userns_operations,
};
constexpr unsigned NR_NS_ENTRIES = sizeof(ns_entries) / sizeof(ns_entries[0]);

const char *proc_ns_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *)
{
	const auto *ns_ops = (const struct ns_operations *)PROC_I(inode)->ns_ops;
	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return (const char *)ERR_PTR(-EACCES);
	int error = -EACCES;
	if (ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		struct path ns_path;
		error = ns_get_path(&ns_path, task, ns_ops);
		if (!error)
			error = nd_jump_link(&ns_path);
	}
	put_task_struct(task);
	return error ? (const char *)ERR_PTR(error) : nullptr;
}

int proc_ns_readlink(struct dentry *dentry, char *buffer, int buflen)
{
	struct inode *inode = dentry->d_inode;
	const auto *ns_ops = (const struct ns_operations *)PROC_I(inode)->ns_ops;
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -EACCES;
	int res = -EACCES;
	if (ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		char name[50];
		res = ns_get_name(name, sizeof(name), task, ns_ops);
		if (res >= 0) {
			int len = (int)strlen(name);
			if (len > buflen)
				len = buflen;
			res = proc_copy_out(buffer, name, (size_t)len) ? len : -EFAULT;
		}
	}
	put_task_struct(task);
	return res;
}

const struct inode_operations proc_ns_link_inode_operations = {
	.get_link = proc_ns_get_link,
	.readlink = proc_ns_readlink,
	.setattr = proc_setattr,
};

struct dentry *proc_ns_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const auto *ns_ops = (const struct ns_operations *)ptr;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFLNK | S_IRWXUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	struct proc_inode *ei = PROC_I(inode);
	inode->i_op = &proc_ns_link_inode_operations;
	ei->ns_ops = ns_ops;
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

int proc_ns_dir_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ENOENT;
	if (dir_emit_dots(file, ctx)) {
		while (ctx->pos - 2 < (loff_t)NR_NS_ENTRIES) {
			const struct ns_operations *ops = ns_entries[ctx->pos - 2];
			if (!proc_fill_cache(file, ctx, ops->name, (unsigned)strlen(ops->name), proc_ns_instantiate, task,
					     ops))
				break;
			ctx->pos++;
		}
	}
	put_task_struct(task);
	return 0;
}

struct dentry *proc_ns_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *res = (struct dentry *)ERR_PTR(-ENOENT);
	if (!task)
		return res;
	for (unsigned i = 0; i < NR_NS_ENTRIES; i++) {
		const struct ns_operations *ops = ns_entries[i];
		if (strlen(ops->name) != dentry->d_name.len)
			continue;
		if (!memcmp(dentry->d_name.name, ops->name, dentry->d_name.len)) {
			res = proc_ns_instantiate(dentry, task, ops);
			break;
		}
	}
	put_task_struct(task);
	return res;
}
} // namespace

const struct file_operations proc_ns_dir_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_ns_dir_readdir,
};

const struct inode_operations proc_ns_dir_inode_operations = {
	.lookup = proc_ns_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};
