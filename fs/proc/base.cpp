/* The process side of /proc: /proc/<pid> for every thread group visible in
 * the mount's pid namespace, made up on lookup from the pid, never from a
 * task reference, so every operation looks the task up again and fails
 * once the process is gone.  Only the status files (stat, statm, status)
 * are entries of a process directory so far. */
#include "internal.h"
#include "../internal.h"
#include <vemar/pid_namespace.h>
#include <vemar/sched.h>
#include <vemar/cred.h>
#include <vemar/seq_file.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>
#include <vemar/capability.h>

namespace {
struct pid_entry {
	const char *name;
	unsigned int len;
	umode_t mode;
	const struct inode_operations *iop;
	const struct file_operations *fop;
	int (*show)(struct seq_file *, struct pid_namespace *, struct pid *, struct task_struct *);
};

const struct inode_operations proc_def_inode_operations = {};

struct task_struct *get_proc_task(const struct inode *inode)
{
	return get_pid_task(PROC_I(inode)->pid, PIDTYPE_PID);
}

void task_dump_owner(struct task_struct *task, kuid_t *ruid, kgid_t *rgid)
{
	if (task->flags & PF_KTHREAD) {
		*ruid = GLOBAL_ROOT_UID;
		*rgid = GLOBAL_ROOT_GID;
		return;
	}
	rcu_read_lock();
	const struct cred *cred = __task_cred(task);
	*ruid = cred->euid;
	*rgid = cred->egid;
	rcu_read_unlock();
}

void pid_update_inode(struct task_struct *task, struct inode *inode)
{
	task_dump_owner(task, &inode->i_uid, &inode->i_gid);
	inode->i_mode &= (umode_t)~(S_ISUID | S_ISGID);
}

struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task, umode_t mode)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	struct proc_inode *ei = PROC_I(inode);
	inode->i_mode = mode;
	inode->i_ino = get_next_ino();
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_op = &proc_def_inode_operations;
	ei->pid = get_task_pid(task, PIDTYPE_PID);
	if (!ei->pid) {
		iput(inode);
		return nullptr;
	}
	task_dump_owner(task, &inode->i_uid, &inode->i_gid);
	return inode;
}

int pid_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LK_RCU)
		return -ECHILD;
	struct inode *inode = dentry->d_inode;
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return 0;
	pid_update_inode(task, inode);
	put_task_struct(task);
	return 1;
}

int pid_delete_dentry(const struct dentry *dentry)
{
	return !pid_has_task(PROC_I(dentry->d_inode)->pid, PIDTYPE_PID);
}

const struct dentry_operations pid_dentry_operations = {
	.d_revalidate = pid_revalidate,
	.d_delete = pid_delete_dentry,
};

int proc_single_show(struct seq_file *m, void *)
{
	struct inode *inode = (struct inode *)m->private_data;
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	struct pid *pid = PROC_I(inode)->pid;
	struct task_struct *task = get_pid_task(pid, PIDTYPE_PID);
	if (!task)
		return -ESRCH;
	int ret = PROC_I(inode)->op.proc_show(m, ns, pid, task);
	put_task_struct(task);
	return ret;
}

int proc_single_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, proc_single_show, inode);
}

long proc_single_read(struct file *file, char *buf, size_t size, loff_t *ppos)
{
	return proc_read_bounced(buf, size, [&](char *k, size_t n) { return seq_read_kernel(file, k, n, ppos); });
}

const struct file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read = proc_single_read,
	.open = proc_single_open,
	.release = single_release,
};

const struct pid_entry tgid_base_stuff[] = {
	{ "status", 6, S_IFREG | 0444, nullptr, &proc_single_file_operations, proc_pid_status },
	{ "stat", 4, S_IFREG | 0444, nullptr, &proc_single_file_operations, proc_tgid_stat },
	{ "statm", 5, S_IFREG | 0444, nullptr, &proc_single_file_operations, proc_pid_statm },
};
constexpr unsigned NR_TGID_ENTRIES = sizeof(tgid_base_stuff) / sizeof(tgid_base_stuff[0]);

struct dentry *proc_pident_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct pid_entry *p = (const struct pid_entry *)ptr;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, p->mode);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	if (S_ISDIR(inode->i_mode))
		set_nlink(inode, 2);
	if (p->iop)
		inode->i_op = p->iop;
	if (p->fop)
		inode->i_fop = p->fop;
	PROC_I(inode)->op.proc_show = p->show;
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_tgid_base_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *res = (struct dentry *)ERR_PTR(-ENOENT);
	if (!task)
		return res;
	for (const auto &p : tgid_base_stuff) {
		if (p.len != dentry->d_name.len)
			continue;
		if (!memcmp(dentry->d_name.name, p.name, p.len)) {
			res = proc_pident_instantiate(dentry, task, &p);
			break;
		}
	}
	put_task_struct(task);
	return res;
}

using instantiate_t = struct dentry *(*)(struct dentry *, struct task_struct *, const void *);

/* Emits one name, made in the dentry cache if it is not there yet. */
bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, unsigned int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr)
{
	struct dentry *child, *dir = file->f_path.dentry;
	struct name_component qname;
	struct inode *inode;
	unsigned type = DT_UNKNOWN;
	u64 ino = 1;

	qname.name = (const unsigned char *)name;
	qname.len = len;
	qname.hash = full_name_hash(dir, name, len);

	child = d_lookup(dir, &qname);
	if (!child) {
		child = d_alloc(dir, &qname);
		if (!child)
			goto end_instantiate;
		struct dentry *res = instantiate(child, task, ptr);
		if (res) {
			dput(child);
			if (IS_ERR(res))
				goto end_instantiate;
			child = res;
		}
	}
	inode = child->d_inode;
	if (inode) {
		ino = inode->i_ino;
		type = inode->i_mode >> 12;
	}
	dput(child);
end_instantiate:
	return dir_emit(ctx, name, (int)len, ino, type);
}

int proc_tgid_base_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ENOENT;
	if (!dir_emit_dots(file, ctx))
		goto out;
	if (ctx->pos >= NR_TGID_ENTRIES + 2)
		goto out;
	for (const struct pid_entry *p = tgid_base_stuff + (ctx->pos - 2); p < tgid_base_stuff + NR_TGID_ENTRIES;
	     p++) {
		if (!proc_fill_cache(file, ctx, p->name, p->len, proc_pident_instantiate, task, p))
			break;
		ctx->pos++;
	}
out:
	put_task_struct(task);
	return 0;
}

/* Visibility under the mount's hidepid level (the exempt group sees all;
 * the task's owner and the tracing capability are the interim trace
 * check). */
bool has_pid_permissions(struct proc_mount_info *fs_info, struct task_struct *task, int hide_pid_min)
{
	if (fs_info->hide_pid == HIDEPID_NOT_PTRACEABLE)
		goto check_trace;
	if (fs_info->hide_pid < hide_pid_min)
		return true;
	if (in_group_p(fs_info->pid_gid))
		return true;
check_trace:
	if (capable(CAP_SYS_PTRACE))
		return true;
	rcu_read_lock();
	bool same = uid_eq(__task_cred(task)->uid, current_fsuid());
	rcu_read_unlock();
	return same;
}

int proc_pid_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	struct proc_mount_info *fs_info = proc_sb_info(inode->i_sb);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	bool ok = has_pid_permissions(fs_info, task, HIDEPID_NO_ACCESS);
	put_task_struct(task);
	if (!ok)
		return fs_info->hide_pid == HIDEPID_INVISIBLE ? -ENOENT : -EPERM;
	return generic_permission(mnt_userns, inode, mask);
}

const struct inode_operations proc_tgid_base_inode_operations = {
	.lookup = proc_tgid_base_lookup,
	.permission = proc_pid_permission,
};

const struct file_operations proc_tgid_base_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_tgid_base_readdir,
};

struct dentry *proc_pid_instantiate(struct dentry *dentry, struct task_struct *task, const void *)
{
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFDIR | S_IRUGO | S_IXUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	inode->i_op = &proc_tgid_base_inode_operations;
	inode->i_fop = &proc_tgid_base_operations;
	inode->i_flags |= S_IMMUTABLE;
	/* 2 plus the directories of the entry table (none yet). */
	set_nlink(inode, 2);
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}
} // namespace

struct dentry *proc_pid_lookup(struct dentry *dentry, unsigned int)
{
	struct task_struct *task;
	unsigned tgid;
	struct proc_mount_info *fs_info = proc_sb_info(dentry->d_sb);
	struct pid_namespace *ns = fs_info->pid_ns;
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);

	tgid = name_to_int(&dentry->d_name);
	if (tgid == ~0U)
		goto out;
	rcu_read_lock();
	task = find_task_by_pid_ns((pid_t)tgid, ns);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (!task)
		goto out;
	if (fs_info->hide_pid == HIDEPID_NOT_PTRACEABLE && !has_pid_permissions(fs_info, task, 0))
		goto out_put_task;
	result = proc_pid_instantiate(dentry, task, nullptr);
out_put_task:
	put_task_struct(task);
out:
	return result;
}

int proc_pid_readdir(struct file *file, struct dir_context *ctx)
{
	struct proc_mount_info *fs_info = proc_sb_info(file_inode(file)->i_sb);
	struct pid_namespace *ns = fs_info->pid_ns;
	constexpr loff_t FIRST_PROCESS_ENTRY = 256;
	constexpr loff_t TGID_OFFSET = FIRST_PROCESS_ENTRY + 2;
	constexpr loff_t PID_LIMIT = 4194304;
	loff_t pos = ctx->pos;

	if (pos >= PID_LIMIT + TGID_OFFSET)
		return 0;
	if (pos == FIRST_PROCESS_ENTRY) {
		struct inode *inode = fs_info->self->d_inode;
		if (!dir_emit(ctx, "self", 4, inode->i_ino, DT_LNK))
			return 0;
		ctx->pos = pos = pos + 1;
	}
	if (pos == FIRST_PROCESS_ENTRY + 1) {
		struct inode *inode = fs_info->thread_self->d_inode;
		if (!dir_emit(ctx, "thread-self", 11, inode->i_ino, DT_LNK))
			return 0;
		ctx->pos = pos = pos + 1;
	}
	int nr = (int)(pos - TGID_OFFSET);
	for (;;) {
		struct task_struct *task = nullptr;
		rcu_read_lock();
		for (;;) {
			struct pid *pid = find_ge_pid(nr, ns);
			if (!pid)
				break;
			nr = pid_nr_ns(pid, ns);
			task = pid_task(pid, PIDTYPE_TGID);
			if (task) {
				get_task_struct(task);
				break;
			}
			nr++;
		}
		rcu_read_unlock();
		if (!task)
			break;
		if (has_pid_permissions(fs_info, task, HIDEPID_INVISIBLE)) {
			char name[11];
			int len = snprintf(name, sizeof(name), "%u", (unsigned)nr);
			ctx->pos = nr + TGID_OFFSET;
			if (!proc_fill_cache(file, ctx, name, (unsigned)len, proc_pid_instantiate, task, nullptr)) {
				put_task_struct(task);
				return 0;
			}
		}
		put_task_struct(task);
		nr++;
	}
	ctx->pos = PID_LIMIT + TGID_OFFSET;
	return 0;
}

struct pid *tgid_pidfd_to_pid(const struct file *file)
{
	if (file->f_op != &proc_tgid_base_operations)
		return (struct pid *)ERR_PTR(-EBADF);
	return PROC_I(file_inode(file))->pid;
}
