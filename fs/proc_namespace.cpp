/* The mount listings of a process directory: "mounts" (one line per mount
 * in the classic table layout), "mountinfo" (ids, root, propagation and
 * options) and "mountstats", walking the mount list of the process's
 * namespace with mount points shown relative to the process's root.  A
 * cursor in the namespace's list keeps the reader's place between reads,
 * so mounts added or removed meanwhile neither repeat nor skip the others. */
#include "mount.h"
#include "proc/internal.h"
#include <vemar/mount.h>
#include <vemar/fs.h>
#include <vemar/fs_struct.h>
#include <vemar/seq_file.h>
#include <vemar/rwsem.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/list.h>
#include <vemar/poll.h>
#include <vemar/err.h>

namespace {
struct proc_mounts_state {
	struct mnt_ns *ns;
	struct path root;
	int (*show)(struct seq_file *, struct vfsmount *);
	struct mount cursor;
	char *path_buf;
};

constexpr const char *ESCAPED = " \t\n\\";

proc_mounts_state *state_of(struct seq_file *m) { return (proc_mounts_state *)m->private_data; }

/* The first mount after the list element from (cursors skipped), or none
 * at the end of the list. */
struct mount *mnt_list_next(struct mnt_ns *ns, struct list_head *from)
{
	struct mount *found = nullptr;
	spin_lock(&ns->ns_lock);
	for (struct list_head *l = from->next; l != &ns->list; l = l->next) {
		struct mount *mnt = list_entry(l, struct mount, mnt_list);
		if (!(mnt->mnt.mnt_flags & MNT_CURSOR)) {
			found = mnt;
			break;
		}
	}
	spin_unlock(&ns->ns_lock);
	return found;
}

void *m_start(struct seq_file *m, loff_t *pos)
{
	proc_mounts_state *p = state_of(m);
	down_read(&namespace_sem);
	if (*pos == 0)
		return mnt_list_next(p->ns, &p->ns->list);
	/* Off the list: the end was reached by an earlier read. */
	if (list_empty(&p->cursor.mnt_list))
		return nullptr;
	return mnt_list_next(p->ns, &p->cursor.mnt_list);
}

void *m_next(struct seq_file *m, void *v, loff_t *pos)
{
	++*pos;
	return mnt_list_next(state_of(m)->ns, &((struct mount *)v)->mnt_list);
}

void m_stop(struct seq_file *m, void *v)
{
	proc_mounts_state *p = state_of(m);
	spin_lock(&p->ns->ns_lock);
	if (v)
		list_move_tail(&p->cursor.mnt_list, &((struct mount *)v)->mnt_list);
	else
		list_del_init(&p->cursor.mnt_list);
	spin_unlock(&p->ns->ns_lock);
	up_read(&namespace_sem);
}

int m_show(struct seq_file *m, void *v) { return state_of(m)->show(m, &((struct mount *)v)->mnt); }

const struct seq_operations mounts_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = m_show,
};

/* The mount point relative to the listed root; SEQ_SKIP outside it. */
int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root, char *buf)
{
	char *s = __d_path(path, root, buf, PAGE_SIZE);
	if (!s)
		return SEQ_SKIP;
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	seq_escape(m, s, ESCAPED);
	return 0;
}

void show_sb_opts(struct seq_file *m, struct super_block *sb)
{
	static const struct {
		unsigned long flag;
		const char *str;
	} fs_opts[] = {
		{ SB_SYNCHRONOUS, ",sync" },
		{ SB_DIRSYNC, ",dirsync" },
		{ SB_MANDLOCK, ",mand" },
		{ SB_LAZYTIME, ",lazytime" },
	};
	for (const auto &o : fs_opts)
		if (sb->s_flags & o.flag)
			seq_puts(m, o.str);
}

void show_mnt_opts(struct seq_file *m, struct vfsmount *mnt)
{
	static const struct {
		int flag;
		const char *str;
	} mnt_opts[] = {
		{ MNT_NOSUID, ",nosuid" },     { MNT_NODEV, ",nodev" },	      { MNT_NOEXEC, ",noexec" },
		{ MNT_NOATIME, ",noatime" },   { MNT_NODIRATIME, ",nodiratime" }, { MNT_RELATIME, ",relatime" },
		{ MNT_NOSYMFOLLOW, ",nosymfollow" },
	};
	for (const auto &o : mnt_opts)
		if (mnt->mnt_flags & o.flag)
			seq_puts(m, o.str);
	if (mnt->mnt_userns && mnt->mnt_userns != mnt->mnt_sb->s_user_ns)
		seq_puts(m, ",idmapped");
}

void show_type(struct seq_file *m, struct super_block *sb)
{
	seq_escape(m, sb->s_type->name, ESCAPED);
	if (sb->s_subtype && sb->s_subtype[0]) {
		seq_putc(m, '.');
		seq_escape(m, sb->s_subtype, ESCAPED);
	}
}

int show_source(struct seq_file *m, struct vfsmount *mnt)
{
	struct mount *r = real_mount(mnt);
	struct super_block *sb = mnt->mnt_sb;
	if (sb->s_op->show_devname)
		return sb->s_op->show_devname(m, mnt->mnt_root);
	seq_escape(m, r->mnt_devname ? r->mnt_devname : "none", ESCAPED);
	return 0;
}

int show_vfsmnt(struct seq_file *m, struct vfsmount *mnt)
{
	proc_mounts_state *p = state_of(m);
	struct super_block *sb = mnt->mnt_sb;
	struct path mnt_path = { mnt, mnt->mnt_root };
	int err = show_source(m, mnt);
	if (err)
		return err;
	seq_putc(m, ' ');
	err = seq_path_root(m, &mnt_path, &p->root, p->path_buf);
	if (err)
		return err;
	seq_putc(m, ' ');
	show_type(m, sb);
	seq_puts(m, __mnt_is_readonly(mnt) ? " ro" : " rw");
	show_sb_opts(m, sb);
	show_mnt_opts(m, mnt);
	if (sb->s_op->show_options)
		err = sb->s_op->show_options(m, mnt->mnt_root);
	seq_puts(m, " 0 0\n");
	return err;
}

int show_mountinfo(struct seq_file *m, struct vfsmount *mnt)
{
	proc_mounts_state *p = state_of(m);
	struct mount *r = real_mount(mnt);
	struct super_block *sb = mnt->mnt_sb;
	struct path mnt_path = { mnt, mnt->mnt_root };
	int err;

	/* A mount without a parent is its own parent and shows its own id. */
	seq_printf(m, "%i %i %u:%u ", r->mnt_id, r->mnt_parent->mnt_id, MAJOR(sb->s_dev), MINOR(sb->s_dev));
	if (sb->s_op->show_path) {
		err = sb->s_op->show_path(m, mnt->mnt_root);
		if (err)
			return err;
	} else {
		seq_dentry(m, mnt->mnt_root, ESCAPED);
	}
	seq_putc(m, ' ');
	err = seq_path_root(m, &mnt_path, &p->root, p->path_buf);
	if (err)
		return err;
	seq_puts(m, mnt->mnt_flags & MNT_READONLY ? " ro" : " rw");
	show_mnt_opts(m, mnt);
	if (r->mnt.mnt_flags & MNT_SHARED)
		seq_printf(m, " shared:%i", r->mnt_group_id);
	if (r->mnt_master) {
		int master = r->mnt_master->mnt_group_id;
		int dom = get_dominating_id(r, &p->root);
		seq_printf(m, " master:%i", master);
		if (dom && dom != master)
			seq_printf(m, " propagate_from:%i", dom);
	}
	if (r->mnt.mnt_flags & MNT_UNBINDABLE)
		seq_puts(m, " unbindable");
	seq_puts(m, " - ");
	show_type(m, sb);
	seq_putc(m, ' ');
	err = show_source(m, mnt);
	if (err)
		return err;
	seq_puts(m, (sb->s_flags & SB_RDONLY) ? " ro" : " rw");
	show_sb_opts(m, sb);
	if (sb->s_op->show_options)
		err = sb->s_op->show_options(m, mnt->mnt_root);
	seq_putc(m, '\n');
	return err;
}

int show_vfsstat(struct seq_file *m, struct vfsmount *mnt)
{
	proc_mounts_state *p = state_of(m);
	struct mount *r = real_mount(mnt);
	struct super_block *sb = mnt->mnt_sb;
	struct path mnt_path = { mnt, mnt->mnt_root };
	int err = 0;

	if (sb->s_op->show_devname) {
		seq_puts(m, "device ");
		err = sb->s_op->show_devname(m, mnt->mnt_root);
		if (err)
			return err;
	} else if (r->mnt_devname) {
		seq_puts(m, "device ");
		seq_escape(m, r->mnt_devname, ESCAPED);
	} else {
		seq_puts(m, "no device");
	}
	seq_puts(m, " mounted on ");
	err = seq_path_root(m, &mnt_path, &p->root, p->path_buf);
	if (err)
		return err;
	seq_puts(m, " with fstype ");
	show_type(m, sb);
	if (sb->s_op->show_stats) {
		seq_putc(m, ' ');
		err = sb->s_op->show_stats(m, mnt->mnt_root);
	}
	seq_putc(m, '\n');
	return err;
}

int mounts_open_common(struct inode *inode, struct file *file, int (*show)(struct seq_file *, struct vfsmount *))
{
	struct task_struct *task = get_proc_task(inode);
	struct path root;
	if (!task)
		return -EINVAL;
	/* One mount namespace is served until namespace proxies carry
	 * their own; it lives as long as the system. */
	struct mnt_ns *ns = init_mnt_ns;
	task_lock(task);
	if (!ns || !task->fs) {
		task_unlock(task);
		put_task_struct(task);
		return ns ? -ENOENT : -EINVAL;
	}
	get_fs_root(task->fs, &root);
	task_unlock(task);
	put_task_struct(task);

	int ret = -ENOMEM;
	char *path_buf = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (path_buf)
		ret = seq_open_private(file, &mounts_op, sizeof(proc_mounts_state));
	if (ret) {
		kfree(path_buf);
		path_put(&root);
		return ret;
	}
	struct seq_file *m = (struct seq_file *)file->private_data;
	m->poll_event = (int)ns->event;
	proc_mounts_state *p = state_of(m);
	p->ns = ns;
	p->root = root;
	p->show = show;
	p->path_buf = path_buf;
	INIT_LIST_HEAD(&p->cursor.mnt_list);
	p->cursor.mnt.mnt_flags = MNT_CURSOR;
	return 0;
}

int mounts_release(struct inode *inode, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	proc_mounts_state *p = state_of(m);
	path_put(&p->root);
	mnt_cursor_del(p->ns, &p->cursor);
	kfree(p->path_buf);
	return seq_release_private(inode, file);
}

unsigned mounts_poll(struct file *file, poll_table *wait)
{
	struct seq_file *m = (struct seq_file *)file->private_data;
	struct mnt_ns *ns = state_of(m)->ns;
	unsigned res = EPOLLIN | EPOLLRDNORM;
	poll_wait(file, &ns->poll, wait);
	int event = (int)READ_ONCE(ns->event);
	if (m->poll_event != event) {
		m->poll_event = event;
		res |= EPOLLERR | EPOLLPRI;
	}
	return res;
}

int mounts_open(struct inode *inode, struct file *file) { return mounts_open_common(inode, file, show_vfsmnt); }
int mountinfo_open(struct inode *inode, struct file *file) { return mounts_open_common(inode, file, show_mountinfo); }
int mountstats_open(struct inode *inode, struct file *file) { return mounts_open_common(inode, file, show_vfsstat); }
} // namespace

const struct file_operations proc_mounts_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.poll = mounts_poll,
	.open = mounts_open,
	.release = mounts_release,
};

const struct file_operations proc_mountinfo_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.poll = mounts_poll,
	.open = mountinfo_open,
	.release = mounts_release,
};

const struct file_operations proc_mountstats_operations = {
	.llseek = seq_lseek,
	.read = proc_pid_seq_read,
	.open = mountstats_open,
	.release = mounts_release,
};
