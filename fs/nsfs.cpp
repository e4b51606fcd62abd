/* nsfs: the internal file system whose inodes are namespaces.  Each
 * namespace has at most one dentry here at a time, kept in its header
 * while the name cache holds it; /proc/<pid>/ns/<kind> links lead to it,
 * and a descriptor opened on it keeps the namespace alive. */
#include <vemar/proc_ns.h>
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/file.h>
#include <vemar/mount.h>
#include <vemar/dcache.h>
#include <vemar/cred.h>
#include <vemar/user_namespace.h>
#include <vemar/uidgid.h>
#include <vemar/seq_file.h>
#include <vemar/sprintf.h>
#include <vemar/rcupdate.h>
#include <vemar/uaccess.h>
#include <vemar/panic.h>
#include <vemar/err.h>
#include <vemar/sched.h>
#include <vemar/clone_flags.h>

char *dynamic_dname(struct dentry *, char *buffer, int buflen, const char *fmt, ...);

namespace {
struct vfsmount *nsfs_mnt;

long ns_ioctl(struct file *filp, unsigned int ioctl, unsigned long arg);

const struct file_operations ns_file_operations = {
	.llseek = no_llseek,
	.unlocked_ioctl = ns_ioctl,
};

char *ns_dname(struct dentry *dentry, char *buffer, int buflen)
{
	const auto *ns_ops = (const struct ns_operations *)dentry->d_fsdata;
	return dynamic_dname(dentry, buffer, buflen, "%s:[%llu]", ns_ops->name, (unsigned long long)dentry->d_inode->i_ino);
}

/* The dentry leaves the name cache: the namespace forgets it. */
void ns_prune_dentry(struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;
	if (inode) {
		auto *ns = (struct ns_header *)inode->i_private;
		__atomic_store_n(&ns->stashed, nullptr, __ATOMIC_RELEASE);
	}
}

const struct dentry_operations ns_dentry_operations = {
	.d_delete = always_delete_dentry,
	.d_prune = ns_prune_dentry,
	.d_dname = ns_dname,
};

void nsfs_evict(struct inode *inode)
{
	auto *ns = (struct ns_header *)inode->i_private;
	clear_inode(inode);
	ns->ops->put(ns);
}

int nsfs_show_path(struct seq_file *seq, struct dentry *dentry)
{
	const auto *ns_ops = (const struct ns_operations *)dentry->d_fsdata;
	seq_printf(seq, "%s:[%llu]", ns_ops->name, (unsigned long long)dentry->d_inode->i_ino);
	return 0;
}

const struct super_operations nsfs_ops = {
	.evict_inode = nsfs_evict,
	.statfs = simple_statfs,
	.show_path = nsfs_show_path,
};

const struct pseudo_fs_params nsfs_params = {
	.magic = NSFS_MAGIC,
	.ops = &nsfs_ops,
	.dops = &ns_dentry_operations,
	.root_mode = 0555,
};

int nsfs_init_fs_context(struct fs_context *fc)
{
	return init_pseudo_fs_context(fc, &nsfs_params);
}

struct fs_type nsfs = {
	.name = "nsfs",
	.init_fs_context = nsfs_init_fs_context,
	.kill_sb = kill_anon_super,
};

/* The path of a namespace the caller holds a reference on; the reference
 * passes to the inode, or is dropped when the namespace already has one.
 * -11 when another task installed a dentry first: look again. */
int __ns_get_path(struct path *path, struct ns_header *ns)
{
	struct vfsmount *mnt = nsfs_mnt;
	rcu_read_lock();
	struct dentry *dentry = __atomic_load_n(&ns->stashed, __ATOMIC_ACQUIRE);
	if (dentry && lockref_get_not_dead(&dentry->d_lockref)) {
		rcu_read_unlock();
		ns->ops->put(ns);
		path->mnt = mntget(mnt);
		path->dentry = dentry;
		return 0;
	}
	rcu_read_unlock();

	struct inode *inode = new_inode_pseudo(mnt->mnt_sb);
	if (!inode) {
		ns->ops->put(ns);
		return -ENOMEM;
	}
	inode->i_ino = ns->inum;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_flags |= S_IMMUTABLE;
	inode->i_mode = S_IFREG | S_IRUGO;
	inode->i_fop = &ns_file_operations;
	inode->i_private = ns;

	dentry = d_alloc_anon(mnt->mnt_sb);
	if (!dentry) {
		iput(inode);
		return -ENOMEM;
	}
	d_instantiate(dentry, inode);
	dentry->d_fsdata = (void *)ns->ops;
	struct dentry *expected = nullptr;
	if (!__atomic_compare_exchange_n(&ns->stashed, &expected, dentry, false, __ATOMIC_ACQ_REL,
					 __ATOMIC_ACQUIRE)) {
		d_delete(dentry);
		dput(dentry);
		cond_resched();
		return -EAGAIN;
	}
	path->mnt = mntget(mnt);
	path->dentry = dentry;
	return 0;
}

struct ns_get_path_task_args {
	const struct ns_operations *ns_ops;
	struct task_struct *task;
};

struct ns_header *ns_get_path_task(void *private_data)
{
	auto *args = (struct ns_get_path_task_args *)private_data;
	return args->ns_ops->get(args->task);
}

long ns_ioctl(struct file *filp, unsigned int ioctl, unsigned long arg)
{
	auto *ns = (struct ns_header *)file_inode(filp)->i_private;
	switch (ioctl) {
	case NS_GET_USERNS:
		return open_related_ns(ns, [](struct ns_header *n) -> struct ns_header * {
			struct user_namespace *owner = n->ops->owner(n);
			get_user_ns(owner);
			return &owner->ns;
		});
	case NS_GET_PARENT:
		if (!ns->ops->get_parent)
			return -EINVAL;
		return open_related_ns(ns, ns->ops->get_parent);
	case NS_GET_NSTYPE:
		return ns->ops->type;
	case NS_GET_OWNER_UID: {
		if (ns->ops->type != (int)CL_NEW_USER_NS)
			return -EINVAL;
		struct user_namespace *user_ns = container_of(ns, struct user_namespace, ns);
		uid_t uid = from_kuid_munged(current_user_ns(), user_ns->owner);
		return copy_to_user((void *)arg, &uid, sizeof(uid)) ? -EFAULT : 0;
	}
	default:
		return -ENOTTY;
	}
}
} // namespace

int ns_get_path_cb(struct path *path, ns_get_path_helper_t ns_get_cb, void *private_data)
{
	int ret;
	do {
		struct ns_header *ns = ns_get_cb(private_data);
		if (!ns)
			return -ENOENT;
		ret = __ns_get_path(path, ns);
	} while (ret == -EAGAIN);
	return ret;
}

int ns_get_path(struct path *path, struct task_struct *task, const struct ns_operations *ns_ops)
{
	struct ns_get_path_task_args args = { ns_ops, task };
	return ns_get_path_cb(path, ns_get_path_task, &args);
}

int open_related_ns(struct ns_header *ns, struct ns_header *(*get_ns)(struct ns_header *ns))
{
	struct path path = {};
	int fd = get_unused_fd_flags(O_CLOEXEC_BIT);
	if (fd < 0)
		return fd;
	int err;
	do {
		struct ns_header *relative = get_ns(ns);
		if (IS_ERR(relative)) {
			put_unused_fd((unsigned)fd);
			return (int)PTR_ERR(relative);
		}
		err = __ns_get_path(&path, relative);
	} while (err == -EAGAIN);
	if (err) {
		put_unused_fd((unsigned)fd);
		return err;
	}
	struct file *f = dentry_open(&path, O_RDONLY, current_cred());
	path_put(&path);
	if (IS_ERR(f)) {
		put_unused_fd((unsigned)fd);
		return (int)PTR_ERR(f);
	}
	fd_install((unsigned)fd, f);
	return fd;
}

int ns_get_name(char *buf, size_t size, struct task_struct *task, const struct ns_operations *ns_ops)
{
	struct ns_header *ns = ns_ops->get(task);
	if (!ns)
		return -ENOENT;
	const char *name = ns_ops->real_ns_name ? ns_ops->real_ns_name : ns_ops->name;
	int res = snprintf(buf, size, "%s:[%u]", name, ns->inum);
	ns_ops->put(ns);
	return res;
}

bool proc_ns_file(const struct file *file)
{
	return file->f_op == &ns_file_operations;
}

struct file *proc_ns_fget(int fd)
{
	struct file *file = fget((unsigned)fd);
	if (!file)
		return (struct file *)ERR_PTR(-EBADF);
	if (file->f_op != &ns_file_operations) {
		fput(file);
		return (struct file *)ERR_PTR(-EINVAL);
	}
	return file;
}

bool ns_match(const struct ns_header *ns, u32 dev, unsigned long ino)
{
	return ns->inum == ino && nsfs_mnt->mnt_sb->s_dev == dev;
}

void nsfs_init(void)
{
	nsfs_mnt = kern_mount(&nsfs);
	if (IS_ERR(nsfs_mnt))
		panic("can't set nsfs up\n");
	nsfs_mnt->mnt_sb->s_flags &= ~SB_NOUSER;
}
