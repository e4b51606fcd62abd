/* The "self" and "thread-self" links of each proc mount: their targets are
 * computed on every walk from the reader's numbers in the mount's pid
 * namespace. */
#include "internal.h"
#include <vemar/pid_namespace.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/sprintf.h>
#include <vemar/printk.h>

unsigned int self_inum;
unsigned int thread_self_inum;

namespace {
void free_link(void *p) { kfree(p); }

const char *proc_self_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	pid_t tgid = task_tgid_nr_ns(current, ns);
	char *name;

	if (!tgid)
		return (const char *)ERR_PTR(-ENOENT);
	/* An RCU walk may not sleep: it is retried with references. */
	name = (char *)kmalloc(10 + 1, dentry ? GFP_KERNEL : GFP_ATOMIC);
	if (unlikely(!name))
		return (const char *)ERR_PTR(dentry ? -ENOMEM : -ECHILD);
	snprintf(name, 11, "%u", (unsigned)tgid);
	set_delayed_call(done, free_link, name);
	return name;
}

const char *proc_thread_self_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done)
{
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	pid_t tgid = task_tgid_nr_ns(current, ns);
	pid_t pid = task_pid_nr_ns(current, ns);
	char *name;

	if (!pid)
		return (const char *)ERR_PTR(-ENOENT);
	if (!tgid)
		return (const char *)ERR_PTR(-ENOENT);
	name = (char *)kmalloc(10 + 6 + 10 + 1, dentry ? GFP_KERNEL : GFP_ATOMIC);
	if (unlikely(!name))
		return (const char *)ERR_PTR(dentry ? -ENOMEM : -ECHILD);
	snprintf(name, 27, "%u/task/%u", (unsigned)tgid, (unsigned)pid);
	set_delayed_call(done, free_link, name);
	return name;
}

const struct inode_operations proc_self_inode_operations = {
	.get_link = proc_self_get_link,
};

const struct inode_operations proc_thread_self_inode_operations = {
	.get_link = proc_thread_self_get_link,
};

int setup_link(struct super_block *s, const char *name, unsigned int ino, const struct inode_operations *ops,
	       struct dentry **out, const char *failure)
{
	struct inode *root_inode = s->s_root->d_inode;
	struct dentry *link;
	int ret = -ENOMEM;

	inode_lock(root_inode);
	link = d_alloc_name(s->s_root, name);
	if (link) {
		struct inode *inode = new_inode(s);
		if (inode) {
			inode->i_ino = ino;
			inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
			inode->i_mode = S_IFLNK | S_IRWXUGO;
			inode->i_uid = GLOBAL_ROOT_UID;
			inode->i_gid = GLOBAL_ROOT_GID;
			inode->i_op = ops;
			d_add(link, inode);
			ret = 0;
		} else {
			dput(link);
		}
	}
	inode_unlock(root_inode);

	if (ret)
		pr_err("%s", failure);
	else
		*out = link;
	return ret;
}
} // namespace

int proc_setup_self(struct super_block *s)
{
	return setup_link(s, "self", self_inum, &proc_self_inode_operations, &proc_sb_info(s)->self,
			  "proc_fill_super: can't allocate /proc/self\n");
}

int proc_setup_thread_self(struct super_block *s)
{
	return setup_link(s, "thread-self", thread_self_inum, &proc_thread_self_inode_operations,
			  &proc_sb_info(s)->thread_self, "proc_fill_super: can't allocate /proc/thread-self\n");
}

void proc_self_init(void) { proc_alloc_inum(&self_inum); }

void proc_thread_self_init(void) { proc_alloc_inum(&thread_self_inum); }
