/* The process side of /proc: /proc/<pid> for every thread group visible in
 * the mount's pid namespace and /proc/<pid>/task/<tid> for each of its
 * threads, made up on lookup from the pid, never from a task reference, so
 * every operation looks the task up again and fails once the process is
 * gone.  The entry tables say which names each directory holds; the links
 * cwd, root and exe jump to the objects the process holds. */
#include "internal.h"
#include "../internal.h"
#include <vemar/pid_namespace.h>
#include <vemar/sched.h>
#include <vemar/signal.h>
#include <vemar/cred.h>
#include <vemar/seq_file.h>
#include <vemar/sprintf.h>
#include <vemar/string.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>
#include <vemar/capability.h>
#include <vemar/ptrace.h>
#include <vemar/mm_space.h>
#include <vemar/binfmts.h>
#include <vemar/fs_struct.h>
#include <vemar/file.h>
#include <vemar/user_namespace.h>

const struct inode_operations proc_def_inode_operations = {
	.setattr = proc_setattr,
};

struct task_struct *get_proc_task(const struct inode *inode)
{
	return get_pid_task(PROC_I(inode)->pid, PIDTYPE_PID);
}

void task_dump_owner(struct task_struct *task, umode_t mode, kuid_t *ruid, kgid_t *rgid)
{
	if (task->flags & PF_KTHREAD) {
		*ruid = GLOBAL_ROOT_UID;
		*rgid = GLOBAL_ROOT_GID;
		return;
	}
	rcu_read_lock();
	const struct cred *cred = __task_cred(task);
	kuid_t uid = cred->euid;
	kgid_t gid = cred->egid;
	rcu_read_unlock();

	/* The directories of a process show its owner; its files show root
	 * while the process is not dumpable by its user. */
	if (mode != (S_IFDIR | S_IRUGO | S_IXUGO)) {
		task_lock(task);
		struct mm_struct *mm = task->mm;
		if (!mm) {
			uid = GLOBAL_ROOT_UID;
			gid = GLOBAL_ROOT_GID;
		} else if (get_dumpable(mm) != SUID_DUMP_USER) {
			struct user_namespace *user_ns = mm->user_ns;
			uid = user_ns ? make_kuid(user_ns, 0) : GLOBAL_ROOT_UID;
			if (!uid_valid(uid))
				uid = GLOBAL_ROOT_UID;
			gid = user_ns ? make_kgid(user_ns, 0) : GLOBAL_ROOT_GID;
			if (!gid_valid(gid))
				gid = GLOBAL_ROOT_GID;
		}
		task_unlock(task);
	}
	*ruid = uid;
	*rgid = gid;
}

void pid_update_inode(struct task_struct *task, struct inode *inode)
{
	task_dump_owner(task, inode->i_mode, &inode->i_uid, &inode->i_gid);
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
	task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
	return inode;
}

int proc_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = dentry->d_inode;
	if (attr->ia_valid & ATTR_MODE)
		return -EPERM;
	int error = setattr_prepare(mnt_userns, dentry, attr);
	if (error)
		return error;
	setattr_copy(mnt_userns, inode, attr);
	mark_inode_dirty(inode);
	return 0;
}

/* Visibility under the mount's hidepid level: "ptraceable" always asks
 * for trace access; below the minimum level everything shows; the exempt
 * group sees all; otherwise trace access decides. */
bool has_pid_permissions(struct proc_mount_info *fs_info, struct task_struct *task, int hide_pid_min)
{
	if (fs_info->hide_pid == HIDEPID_NOT_PTRACEABLE)
		return ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
	if (fs_info->hide_pid < hide_pid_min)
		return true;
	if (in_group_p(fs_info->pid_gid))
		return true;
	return ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
}

int pid_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = path->dentry->d_inode;
	struct proc_mount_info *fs_info = proc_sb_info(inode->i_sb);
	generic_fillattr(mnt_userns, inode, stat);
	stat->uid = GLOBAL_ROOT_UID;
	stat->gid = GLOBAL_ROOT_GID;
	rcu_read_lock();
	struct task_struct *task = pid_task(PROC_I(inode)->pid, PIDTYPE_PID);
	if (task) {
		get_task_struct(task);
		rcu_read_unlock();
		bool visible = has_pid_permissions(fs_info, task, HIDEPID_INVISIBLE);
		if (visible)
			task_dump_owner(task, inode->i_mode, &stat->uid, &stat->gid);
		put_task_struct(task);
		return visible ? 0 : -ENOENT;
	}
	rcu_read_unlock();
	return 0;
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

namespace {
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
} // namespace

long proc_pid_seq_read(struct file *file, char *buf, size_t size, loff_t *ppos)
{
	return proc_read_bounced(buf, size, [&](char *k, size_t n) { return seq_read_kernel(file, k, n, ppos); });
}

const struct file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.open = proc_single_open,
	.release = single_release,
};

/* ---- cwd, root, exe ---------------------------------------------------- */

namespace {
int proc_cwd_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(dentry->d_inode);
	int result = -ENOENT;
	if (task) {
		task_lock(task);
		if (task->fs) {
			get_fs_pwd(task->fs, path);
			result = 0;
		}
		task_unlock(task);
		put_task_struct(task);
	}
	return result;
}

int proc_root_link(struct dentry *dentry, struct path *path)
{
	struct task_struct *task = get_proc_task(dentry->d_inode);
	int result = -ENOENT;
	if (task) {
		task_lock(task);
		if (task->fs) {
			get_fs_root(task->fs, path);
			result = 0;
		}
		task_unlock(task);
		put_task_struct(task);
	}
	return result;
}

struct file *get_task_exe_file(struct task_struct *task)
{
	struct file *exe_file = nullptr;
	task_lock(task);
	struct mm_struct *mm = task->mm;
	if (mm && !(task->flags & PF_KTHREAD) && mm->exe_file)
		exe_file = get_file(mm->exe_file);
	task_unlock(task);
	return exe_file;
}

int proc_exe_link(struct dentry *dentry, struct path *exe_path)
{
	struct task_struct *task = get_proc_task(dentry->d_inode);
	if (!task)
		return -ENOENT;
	struct file *exe_file = get_task_exe_file(task);
	put_task_struct(task);
	if (!exe_file)
		return -ENOENT;
	*exe_path = exe_file->f_path;
	path_get(&exe_file->f_path);
	fput(exe_file);
	return 0;
}

/* Following or reading a process link needs read-trace access. */
bool proc_fd_access_allowed(struct inode *inode)
{
	struct task_struct *task = get_proc_task(inode);
	bool allowed = false;
	if (task) {
		allowed = ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
		put_task_struct(task);
	}
	return allowed;
}

} // namespace

const char *proc_pid_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *)
{
	struct path path;
	if (!dentry)
		return (const char *)ERR_PTR(-ECHILD);
	if (!proc_fd_access_allowed(inode))
		return (const char *)ERR_PTR(-EACCES);
	int error = PROC_I(inode)->op.proc_get_link(dentry, &path);
	if (error)
		return (const char *)ERR_PTR(error);
	error = nd_jump_link(&path);
	return error ? (const char *)ERR_PTR(error) : nullptr;
}

namespace {
int do_proc_readlink(const struct path *path, char *buffer, int buflen)
{
	char *tmp = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;
	char *pathname = d_path(path, tmp, PAGE_SIZE);
	int len = (int)PTR_ERR(pathname);
	if (!IS_ERR(pathname)) {
		len = (int)(tmp + PAGE_SIZE - 1 - pathname);
		if (len > buflen)
			len = buflen;
		if (!proc_copy_out(buffer, pathname, (size_t)len))
			len = -EFAULT;
	}
	kfree(tmp);
	return len;
}

} // namespace

int proc_pid_readlink(struct dentry *dentry, char *buffer, int buflen)
{
	struct inode *inode = dentry->d_inode;
	struct path path;
	if (!proc_fd_access_allowed(inode))
		return -EACCES;
	int error = PROC_I(inode)->op.proc_get_link(dentry, &path);
	if (error)
		return error;
	error = do_proc_readlink(&path, buffer, buflen);
	path_put(&path);
	return error;
}

const struct inode_operations proc_pid_link_inode_operations = {
	.get_link = proc_pid_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

/* ---- entry tables -------------------------------------------------------- */

namespace {
struct pid_entry {
	const char *name;
	unsigned int len;
	umode_t mode;
	const struct inode_operations *iop;
	const struct file_operations *fop;
	union proc_op op;
};

constexpr unsigned cstrlen(const char *s) { return *s ? 1 + cstrlen(s + 1) : 0; }

constexpr pid_entry NOD(const char *name, umode_t mode, const struct inode_operations *iop,
			const struct file_operations *fop, union proc_op op)
{
	return { name, cstrlen(name), mode, iop, fop, op };
}
constexpr pid_entry DIR(const char *name, umode_t mode, const struct inode_operations *iop,
			const struct file_operations *fop)
{
	return NOD(name, (umode_t)(S_IFDIR | mode), iop, fop, {});
}
constexpr pid_entry REG(const char *name, umode_t mode, const struct file_operations *fop)
{
	return NOD(name, (umode_t)(S_IFREG | mode), nullptr, fop, {});
}
constexpr pid_entry ONE(const char *name, umode_t mode, proc_show_t show)
{
	union proc_op op = {};
	op.proc_show = show;
	return NOD(name, (umode_t)(S_IFREG | mode), nullptr, &proc_single_file_operations, op);
}
constexpr pid_entry LNK(const char *name, proc_get_link_t get_link)
{
	union proc_op op = {};
	op.proc_get_link = get_link;
	return NOD(name, (umode_t)(S_IFLNK | S_IRWXUGO), &proc_pid_link_inode_operations, nullptr, op);
}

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
	PROC_I(inode)->op = p->op;
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_pident_lookup(struct inode *dir, struct dentry *dentry, const struct pid_entry *p,
				  const struct pid_entry *end)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *res = (struct dentry *)ERR_PTR(-ENOENT);
	if (!task)
		return res;
	for (; p < end; p++) {
		if (p->len != dentry->d_name.len)
			continue;
		if (!memcmp(dentry->d_name.name, p->name, p->len)) {
			res = proc_pident_instantiate(dentry, task, p);
			break;
		}
	}
	put_task_struct(task);
	return res;
}

int proc_pident_readdir(struct file *file, struct dir_context *ctx, const struct pid_entry *ents, unsigned nents)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ENOENT;
	if (!dir_emit_dots(file, ctx))
		goto out;
	if (ctx->pos >= nents + 2)
		goto out;
	for (const struct pid_entry *p = ents + (ctx->pos - 2); p < ents + nents; p++) {
		if (!proc_fill_cache(file, ctx, p->name, p->len, proc_pident_instantiate, task, p))
			break;
		ctx->pos++;
	}
out:
	put_task_struct(task);
	return 0;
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

/* A thread's name may be read and set by every thread of its group,
 * whatever the file's owner and mode say. */
int proc_tid_comm_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	bool same_group = same_thread_group(current, task);
	put_task_struct(task);
	if (same_group && !(mask & MAY_EXEC))
		return 0;
	return generic_permission(mnt_userns, inode, mask);
}

const struct inode_operations proc_tid_comm_inode_operations = {
	.permission = proc_tid_comm_permission,
};

/* ---- /proc/<pid>/task ------------------------------------------------------ */

struct dentry *proc_task_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int proc_task_readdir(struct file *file, struct dir_context *ctx);
int proc_task_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		      u32 request_mask, unsigned int query_flags);

const struct inode_operations proc_task_inode_operations = {
	.lookup = proc_task_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = proc_task_getattr,
};

const struct file_operations proc_task_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_task_readdir,
};

const struct pid_entry tgid_base_stuff[] = {
	DIR("task", S_IRUGO | S_IXUGO, &proc_task_inode_operations, &proc_task_operations),
	DIR("fd", S_IRUSR | S_IXUSR, &proc_fd_inode_operations, &proc_fd_operations),
	DIR("map_files", S_IRUSR | S_IXUSR, &proc_map_files_inode_operations, &proc_map_files_operations),
	DIR("fdinfo", S_IRUGO | S_IXUGO, &proc_fdinfo_inode_operations, &proc_fdinfo_operations),
	DIR("ns", S_IRUSR | S_IXUGO, &proc_ns_dir_inode_operations, &proc_ns_dir_operations),
	REG("environ", S_IRUSR, &proc_environ_operations),
	REG("auxv", S_IRUSR, &proc_auxv_operations),
	ONE("status", S_IRUGO, proc_pid_status),
	ONE("personality", S_IRUSR, proc_pid_personality),
	ONE("limits", S_IRUGO, proc_pid_limits),
	REG("comm", S_IRUGO | S_IWUSR, &proc_pid_set_comm_operations),
	ONE("syscall", S_IRUSR, proc_pid_syscall),
	REG("cmdline", S_IRUGO, &proc_pid_cmdline_ops),
	ONE("stat", S_IRUGO, proc_tgid_stat),
	ONE("statm", S_IRUGO, proc_pid_statm),
	REG("maps", S_IRUGO, &proc_pid_maps_operations),
	REG("numa_maps", S_IRUGO, &proc_pid_numa_maps_operations),
	REG("mem", S_IRUSR | S_IWUSR, &proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", S_IRUGO, &proc_mounts_operations),
	REG("mountinfo", S_IRUGO, &proc_mountinfo_operations),
	REG("mountstats", S_IRUSR, &proc_mountstats_operations),
	REG("clear_refs", S_IWUSR, &proc_clear_refs_operations),
	REG("smaps", S_IRUGO, &proc_pid_smaps_operations),
	REG("smaps_rollup", S_IRUGO, &proc_pid_smaps_rollup_operations),
	REG("pagemap", S_IRUSR, &proc_pagemap_operations),
	ONE("wchan", S_IRUGO, proc_pid_wchan),
	ONE("stack", S_IRUSR, proc_pid_stack),
	ONE("schedstat", S_IRUGO, proc_pid_schedstat),
	ONE("oom_score", S_IRUGO, proc_oom_score),
	REG("oom_adj", S_IRUGO | S_IWUSR, &proc_oom_adj_operations),
	REG("oom_score_adj", S_IRUGO | S_IWUSR, &proc_oom_score_adj_operations),
	REG("coredump_filter", S_IRUGO | S_IWUSR, &proc_coredump_filter_operations),
	ONE("io", S_IRUSR, proc_tgid_io_accounting),
	REG("uid_map", S_IRUGO | S_IWUSR, &proc_uid_map_operations),
	REG("gid_map", S_IRUGO | S_IWUSR, &proc_gid_map_operations),
	REG("projid_map", S_IRUGO | S_IWUSR, &proc_projid_map_operations),
	REG("setgroups", S_IRUGO | S_IWUSR, &proc_setgroups_operations),
	REG("timers", S_IRUGO, &proc_timers_operations),
	REG("timerslack_ns", S_IRUGO | S_IWUGO, &proc_pid_set_timerslack_ns_operations),
};
constexpr unsigned NR_TGID = sizeof(tgid_base_stuff) / sizeof(tgid_base_stuff[0]);

const struct pid_entry tid_base_stuff[] = {
	DIR("fd", S_IRUSR | S_IXUSR, &proc_fd_inode_operations, &proc_fd_operations),
	DIR("fdinfo", S_IRUGO | S_IXUGO, &proc_fdinfo_inode_operations, &proc_fdinfo_operations),
	DIR("ns", S_IRUSR | S_IXUGO, &proc_ns_dir_inode_operations, &proc_ns_dir_operations),
	REG("environ", S_IRUSR, &proc_environ_operations),
	REG("auxv", S_IRUSR, &proc_auxv_operations),
	ONE("status", S_IRUGO, proc_pid_status),
	ONE("personality", S_IRUSR, proc_pid_personality),
	ONE("limits", S_IRUGO, proc_pid_limits),
	NOD("comm", S_IFREG | S_IRUGO | S_IWUSR, &proc_tid_comm_inode_operations, &proc_pid_set_comm_operations, {}),
	ONE("syscall", S_IRUSR, proc_pid_syscall),
	REG("cmdline", S_IRUGO, &proc_pid_cmdline_ops),
	ONE("stat", S_IRUGO, proc_tid_stat),
	ONE("statm", S_IRUGO, proc_pid_statm),
	REG("maps", S_IRUGO, &proc_pid_maps_operations),
	REG("children", S_IRUGO, &proc_tid_children_operations),
	REG("numa_maps", S_IRUGO, &proc_pid_numa_maps_operations),
	REG("mem", S_IRUSR | S_IWUSR, &proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", S_IRUGO, &proc_mounts_operations),
	REG("mountinfo", S_IRUGO, &proc_mountinfo_operations),
	REG("clear_refs", S_IWUSR, &proc_clear_refs_operations),
	REG("smaps", S_IRUGO, &proc_pid_smaps_operations),
	REG("smaps_rollup", S_IRUGO, &proc_pid_smaps_rollup_operations),
	REG("pagemap", S_IRUSR, &proc_pagemap_operations),
	ONE("wchan", S_IRUGO, proc_pid_wchan),
	ONE("stack", S_IRUSR, proc_pid_stack),
	ONE("schedstat", S_IRUGO, proc_pid_schedstat),
	ONE("oom_score", S_IRUGO, proc_oom_score),
	REG("oom_adj", S_IRUGO | S_IWUSR, &proc_oom_adj_operations),
	REG("oom_score_adj", S_IRUGO | S_IWUSR, &proc_oom_score_adj_operations),
	ONE("io", S_IRUSR, proc_tid_io_accounting),
	REG("uid_map", S_IRUGO | S_IWUSR, &proc_uid_map_operations),
	REG("gid_map", S_IRUGO | S_IWUSR, &proc_gid_map_operations),
	REG("projid_map", S_IRUGO | S_IWUSR, &proc_projid_map_operations),
	REG("setgroups", S_IRUGO | S_IWUSR, &proc_setgroups_operations),
};
constexpr unsigned NR_TID = sizeof(tid_base_stuff) / sizeof(tid_base_stuff[0]);

/* 2 plus the directories of each table. */
unsigned pid_entry_nlink(const pid_entry *p, unsigned n)
{
	unsigned count = 2;
	for (unsigned i = 0; i < n; i++)
		if (S_ISDIR(p[i].mode))
			count++;
	return count;
}
const unsigned nlink_tgid = pid_entry_nlink(tgid_base_stuff, NR_TGID);
const unsigned nlink_tid = pid_entry_nlink(tid_base_stuff, NR_TID);

struct dentry *proc_tgid_base_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_pident_lookup(dir, dentry, tgid_base_stuff, tgid_base_stuff + NR_TGID);
}

int proc_tgid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tgid_base_stuff, NR_TGID);
}

struct dentry *proc_tid_base_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_pident_lookup(dir, dentry, tid_base_stuff, tid_base_stuff + NR_TID);
}

int proc_tid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tid_base_stuff, NR_TID);
}

const struct inode_operations proc_tgid_base_inode_operations = {
	.lookup = proc_tgid_base_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

const struct inode_operations proc_tid_base_inode_operations = {
	.lookup = proc_tid_base_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

const struct file_operations proc_tid_base_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_tid_base_readdir,
};
} // namespace

const struct file_operations proc_tgid_base_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_tgid_base_readdir,
};

namespace {
struct dentry *proc_pid_instantiate(struct dentry *dentry, struct task_struct *task, const void *)
{
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFDIR | S_IRUGO | S_IXUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	inode->i_op = &proc_tgid_base_inode_operations;
	inode->i_fop = &proc_tgid_base_operations;
	inode->i_flags |= S_IMMUTABLE;
	set_nlink(inode, nlink_tgid);
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_task_instantiate(struct dentry *dentry, struct task_struct *task, const void *)
{
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFDIR | S_IRUGO | S_IXUGO);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	inode->i_op = &proc_tid_base_inode_operations;
	inode->i_fop = &proc_tid_base_operations;
	inode->i_flags |= S_IMMUTABLE;
	set_nlink(inode, nlink_tid);
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_task_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct task_struct *leader = get_proc_task(dir);
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);
	if (!leader)
		return result;
	struct pid_namespace *ns = proc_sb_info(dentry->d_sb)->pid_ns;
	unsigned tid = name_to_int(&dentry->d_name);
	struct task_struct *task = nullptr;
	if (tid != ~0U) {
		rcu_read_lock();
		task = find_task_by_pid_ns((pid_t)tid, ns);
		if (task)
			get_task_struct(task);
		rcu_read_unlock();
	}
	if (task) {
		if (same_thread_group(leader, task))
			result = proc_task_instantiate(dentry, task, nullptr);
		put_task_struct(task);
	}
	put_task_struct(leader);
	return result;
}

/* The thread at position f_pos - 2 of the group, or the one the last call
 * could not emit (kept by number in the file's version field). */
struct task_struct *first_tid(struct pid *pid, int tid, loff_t f_pos, struct pid_namespace *ns)
{
	struct task_struct *pos = nullptr, *task;
	loff_t nr = f_pos;
	if (nr < 0)
		return nullptr;
	rcu_read_lock();
	task = pid_task(pid, PIDTYPE_PID);
	if (!task)
		goto fail;
	if (tid && nr) {
		pos = find_task_by_pid_ns(tid, ns);
		if (pos && pos->group_leader == task)
			goto found;
	}
	if (nr >= get_nr_threads(task))
		goto fail;
	for (pos = task; nr > 0; --nr) {
		pos = next_thread(pos);
		if (pos == task)
			goto fail;
	}
found:
	get_task_struct(pos);
	rcu_read_unlock();
	return pos;
fail:
	rcu_read_unlock();
	return nullptr;
}

struct task_struct *next_tid(struct task_struct *start)
{
	struct task_struct *pos = nullptr;
	rcu_read_lock();
	if (proc_task_alive(start)) {
		pos = next_thread(start);
		if (pos == start->group_leader)
			pos = nullptr;
		else
			get_task_struct(pos);
	}
	rcu_read_unlock();
	put_task_struct(start);
	return pos;
}

int proc_task_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	if (!pid_has_task(PROC_I(inode)->pid, PIDTYPE_PID))
		return -ENOENT;
	if (!dir_emit_dots(file, ctx))
		return 0;
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	int tid = (int)file->f_version;
	file->f_version = 0;
	for (struct task_struct *task = first_tid(PROC_I(inode)->pid, tid, ctx->pos - 2, ns); task;
	     task = next_tid(task), ctx->pos++) {
		char name[11];
		tid = task_pid_nr_ns(task, ns);
		if (!tid)
			continue;
		int len = snprintf(name, sizeof(name), "%u", (unsigned)tid);
		if (!proc_fill_cache(file, ctx, name, (unsigned)len, proc_task_instantiate, task, nullptr)) {
			file->f_version = (u64)tid;
			put_task_struct(task);
			break;
		}
	}
	return 0;
}

int proc_task_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32,
		      unsigned int)
{
	struct inode *inode = path->dentry->d_inode;
	struct task_struct *p = get_proc_task(inode);
	generic_fillattr(mnt_userns, inode, stat);
	if (p) {
		stat->nlink += (unsigned)get_nr_threads(p);
		put_task_struct(p);
	}
	return 0;
}
} // namespace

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
		cond_resched();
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
