/* /proc/<pid>/map_files: one link per file-backed area of the address
 * space, named "<start>-<end>" in lowercase hexadecimal, which jumps to
 * the very file the area maps.  Listing and looking up need read-trace
 * access to the process; following a link also needs the checkpoint-
 * restore or the administrator capability. */
#include "internal.h"
#include "../internal.h"
#include <vemar/mm_space.h>
#include <vemar/ptrace.h>
#include <vemar/rwsem.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include <vemar/sprintf.h>
#include <vemar/file.h>
#include <vemar/err.h>

namespace {
struct map_files_entry {
	unsigned long start;
	unsigned long end;
	fmode_t mode;
};

/* Lowercase or uppercase hexadecimal digits up to the first other
 * character; false on overflow of 64 bits. */
bool parse_hex(const unsigned char *&s, const unsigned char *end, unsigned long *out)
{
	unsigned long v = 0;
	for (; s < end; s++) {
		unsigned d;
		if (*s >= '0' && *s <= '9')
			d = *s - '0';
		else if ((*s | 0x20) >= 'a' && (*s | 0x20) <= 'f')
			d = (*s | 0x20) - 'a' + 10;
		else
			break;
		if (v >> 60)
			return false;
		v = v << 4 | d;
	}
	*out = v;
	return true;
}

/* "<start>-<end>" without leading zeros; -EINVAL otherwise. */
int dname_to_vma_addr(struct dentry *dentry, unsigned long *start, unsigned long *end)
{
	const unsigned char *s = dentry->d_name.name;
	const unsigned char *e = s + dentry->d_name.len;
	if (s < e && s[0] == '0' && (s + 1 == e || s[1] != '-'))
		return -EINVAL;
	if (!parse_hex(s, e, start))
		return -EINVAL;
	if (s == e || *s != '-')
		return -EINVAL;
	s++;
	if (s < e && s[0] == '0' && s + 1 != e)
		return -EINVAL;
	if (!parse_hex(s, e, end))
		return -EINVAL;
	if (s != e)
		return -EINVAL;
	return 0;
}

struct vm_area_struct *find_exact_vma(struct mm_struct *mm, unsigned long start, unsigned long end)
{
	struct vm_area_struct *vma = find_vma(mm, start);
	if (vma && (vma->vm_start != start || vma->vm_end != end))
		vma = nullptr;
	return vma;
}

int map_files_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LK_RCU)
		return -ECHILD;
	struct inode *inode = dentry->d_inode;
	struct task_struct *task = get_proc_task(inode);
	int status = 0;
	if (!task)
		return 0;
	struct mm_struct *mm = mm_access(task, PTRACE_MODE_READ_FSCREDS);
	if (!IS_ERR_OR_NULL(mm)) {
		unsigned long vm_start, vm_end;
		if (!dname_to_vma_addr(dentry, &vm_start, &vm_end)) {
			status = down_read_killable(&mm->mmap_lock);
			if (!status) {
				bool exact = find_exact_vma(mm, vm_start, vm_end) != nullptr;
				up_read(&mm->mmap_lock);
				status = exact;
			}
		}
		mmput(mm);
	}
	if (status == 1) {
		task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
	} else if (status < 0) {
		/* An interrupted wait keeps nothing: the entry is looked up again. */
		status = 0;
	}
	put_task_struct(task);
	return status;
}

const struct dentry_operations tid_map_files_dentry_operations = {
	.d_revalidate = map_files_d_revalidate,
	.d_delete = pid_delete_dentry,
};

int map_files_get_link(struct dentry *dentry, struct path *path)
{
	unsigned long vm_start, vm_end;
	struct task_struct *task = get_proc_task(dentry->d_inode);
	int rc = -ENOENT;
	if (!task)
		return rc;
	struct mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return rc;
	rc = dname_to_vma_addr(dentry, &vm_start, &vm_end);
	if (rc)
		goto out_mmput;
	rc = down_read_killable(&mm->mmap_lock);
	if (rc)
		goto out_mmput;
	{
		rc = -ENOENT;
		struct vm_area_struct *vma = find_exact_vma(mm, vm_start, vm_end);
		if (vma && vma->vm_file) {
			*path = vma->vm_file->f_path;
			path_get(path);
			rc = 0;
		}
	}
	up_read(&mm->mmap_lock);
out_mmput:
	mmput(mm);
	return rc;
}

/* Following the link hands out the mapped file itself: it needs more
 * than seeing the name. */
const char *proc_map_files_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	if (!ns_capable(&init_user_ns, CAP_CHECKPOINT_RESTORE) && !ns_capable(&init_user_ns, CAP_SYS_ADMIN))
		return (const char *)ERR_PTR(-EPERM);
	return proc_pid_get_link(dentry, inode, done);
}

const struct inode_operations proc_map_files_link_inode_operations = {
	.get_link = proc_map_files_get_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

struct dentry *proc_map_files_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	fmode_t mode = (fmode_t)(unsigned long)ptr;
	umode_t i_mode = S_IFLNK;
	if (mode & FMODE_READ)
		i_mode |= S_IRUSR;
	if (mode & FMODE_WRITE)
		i_mode |= S_IWUSR;
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, i_mode);
	if (!inode)
		return (struct dentry *)ERR_PTR(-ENOENT);
	struct proc_inode *ei = PROC_I(inode);
	ei->op.proc_get_link = map_files_get_link;
	inode->i_op = &proc_map_files_link_inode_operations;
	inode->i_size = 64;
	d_set_d_op(dentry, &tid_map_files_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_map_files_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	unsigned long vm_start, vm_end;
	struct dentry *result = (struct dentry *)ERR_PTR(-ENOENT);
	struct task_struct *task = get_proc_task(dir);
	if (!task)
		return result;
	result = (struct dentry *)ERR_PTR(-EACCES);
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS))
		goto out_put_task;
	result = (struct dentry *)ERR_PTR(-ENOENT);
	if (dname_to_vma_addr(dentry, &vm_start, &vm_end))
		goto out_put_task;
	{
		struct mm_struct *mm = get_task_mm(task);
		if (!mm)
			goto out_put_task;
		if (down_read_killable(&mm->mmap_lock)) {
			result = (struct dentry *)ERR_PTR(-EINTR);
		} else {
			struct vm_area_struct *vma = find_exact_vma(mm, vm_start, vm_end);
			if (vma && vma->vm_file)
				result = proc_map_files_instantiate(dentry, task,
								    (void *)(unsigned long)vma->vm_file->f_mode);
			up_read(&mm->mmap_lock);
		}
		mmput(mm);
	}
out_put_task:
	put_task_struct(task);
	return result;
}

/* The areas are recorded under the map lock in an array grown as needed,
 * then emitted without it: emitting may fault on the caller's buffer. */
int proc_map_files_readdir(struct file *file, struct dir_context *ctx)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	struct map_files_entry *fa = nullptr;
	unsigned long fa_size = 0;
	int ret = -ENOENT;
	if (!task)
		return ret;
	ret = -EACCES;
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS))
		goto out_put_task;
	ret = 0;
	if (!dir_emit_dots(file, ctx))
		goto out_put_task;
	{
		struct mm_struct *mm = get_task_mm(task);
		if (!mm)
			goto out_put_task;
		ret = down_read_killable(&mm->mmap_lock);
		if (ret) {
			mmput(mm);
			goto out_put_task;
		}
		unsigned long nr_files = 0;
		/* Numbered from 3 after "." and ".."; those up to the position
		 * were emitted by an earlier call. */
		loff_t pos = 2;
		for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
			if (!vma->vm_file)
				continue;
			if (++pos <= ctx->pos)
				continue;
			if (nr_files == fa_size) {
				unsigned long grown = fa_size ? 2 * fa_size : 16;
				auto *bigger = (struct map_files_entry *)krealloc(fa, grown * sizeof(*fa), GFP_KERNEL);
				if (!bigger) {
					ret = -ENOMEM;
					up_read(&mm->mmap_lock);
					mmput(mm);
					goto out_put_task;
				}
				fa = bigger;
				fa_size = grown;
			}
			struct map_files_entry *p = &fa[nr_files++];
			p->start = vma->vm_start;
			p->end = vma->vm_end;
			p->mode = vma->vm_file->f_mode;
		}
		up_read(&mm->mmap_lock);
		mmput(mm);

		for (unsigned long i = 0; i < nr_files; i++) {
			struct map_files_entry *p = &fa[i];
			char buf[4 * sizeof(long) + 2];
			int len = snprintf(buf, sizeof(buf), "%lx-%lx", p->start, p->end);
			if (!proc_fill_cache(file, ctx, buf, (unsigned)len, proc_map_files_instantiate, task,
					     (void *)(unsigned long)p->mode))
				break;
			ctx->pos++;
		}
	}
out_put_task:
	put_task_struct(task);
	kfree(fa);
	return ret;
}
} // namespace

const struct inode_operations proc_map_files_inode_operations = {
	.lookup = proc_map_files_lookup,
	.permission = proc_fd_permission,
	.setattr = proc_setattr,
};

const struct file_operations proc_map_files_operations = {
	.llseek = proc_dir_llseek,
	.read = proc_dir_read,
	.readdir = proc_map_files_readdir,
};
