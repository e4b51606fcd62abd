// SPDX-License-Identifier: GPL-2.0
/* devtmpfs: one kernel-maintained instance of the memory file system that
 * holds a node for every device with a device number, made as the device
 * is added and removed as it goes.  All file-system work happens in the
 * "kdevtmpfs" thread, whose root is the instance; the device core only
 * queues requests and waits for them. */
#include <vemar/device.h>
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/fs_struct.h>
#include <vemar/init_syscalls.h>
#include <vemar/kthread.h>
#include <vemar/mount.h>
#include <vemar/process_calls.h>
#include <vemar/clone_flags.h>
#include <vemar/ramfs.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/spinlock.h>
#include <vemar/string.h>
#include <vemar/kstrtox.h>
#include <vemar/user_namespace.h>
#include <vemar/wait.h>
#include <vemar/init.h>
#include <vemar/errno.h>
#include <vemar/printk.h>
#include "base.h"

/* The block class comes with the block layer; until then no device is a
 * block device. */
extern struct class_ block_class __attribute__((weak));

namespace {

struct task_struct *thread;
struct vfsmount *mnt;
unsigned int mount_dev = 1;
DECLARE_COMPLETION(setup_done);

struct req {
	struct req *next;
	struct completion done;
	int err;
	const char *name;
	umode_t mode; /* 0: remove */
	kuid_t uid;
	kgid_t gid;
	struct device *dev;
};

DEFINE_SPINLOCK(req_lock);
struct req *requests;

/* The marker of entries this thread made: the address of `thread`. */
void *const kernel_created = &thread;

int mount_param(char *str)
{
	unsigned long v;
	if (!kstrtoul(str, 0, &v))
		mount_dev = (unsigned int)v;
	return 1;
}

bool is_blockdev(struct device *dev)
{
	return &block_class != nullptr && dev->class_ == &block_class;
}

int devtmpfs_submit_req(struct req *req, const char *tmp)
{
	init_completion(&req->done);
	spin_lock(&req_lock);
	req->next = requests;
	requests = req;
	spin_unlock(&req_lock);
	wake_up_process(thread);
	wait_for_completion(&req->done);
	kfree(tmp);
	return req->err;
}

int dev_mkdir(const char *name, umode_t mode)
{
	struct path path;
	struct dentry *dentry = kern_path_create(AT_FDCWD, name, &path, 0);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	int err = vfs_mkdir(&init_user_ns, d_inode(path.dentry), dentry, mode);
	if (!err)
		d_inode(dentry)->i_private = kernel_created;
	done_path_create(&path, dentry);
	return err;
}

int create_path(const char *nodepath)
{
	char *path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return -ENOMEM;
	int err = 0;
	for (char *s = path;; s++) {
		s = strchr(s, '/');
		if (!s)
			break;
		s[0] = '\0';
		err = dev_mkdir(path, 0755);
		if (err && err != -EEXIST)
			break;
		s[0] = '/';
	}
	kfree(path);
	return err;
}

int handle_create(const char *nodename, umode_t mode, kuid_t uid, kgid_t gid, struct device *dev)
{
	struct path path;
	struct dentry *dentry = kern_path_create(AT_FDCWD, nodename, &path, 0);
	if (dentry == ERR_PTR(-ENOENT)) {
		create_path(nodename);
		dentry = kern_path_create(AT_FDCWD, nodename, &path, 0);
	}
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);

	int err = vfs_mknod(&init_user_ns, d_inode(path.dentry), dentry, mode, dev->devt);
	if (!err) {
		struct iattr newattrs = {};
		newattrs.ia_mode = mode;
		newattrs.ia_uid = uid;
		newattrs.ia_gid = gid;
		newattrs.ia_valid = ATTR_MODE | ATTR_UID | ATTR_GID;
		inode_lock(d_inode(dentry));
		notify_change(&init_user_ns, dentry, &newattrs, nullptr);
		inode_unlock(d_inode(dentry));
		d_inode(dentry)->i_private = kernel_created;
	}
	done_path_create(&path, dentry);
	return err;
}

int dev_rmdir(const char *name)
{
	struct path parent;
	struct dentry *dentry = kern_path_locked(name, &parent);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	int err;
	if (d_really_is_positive(dentry)) {
		if (d_inode(dentry)->i_private == kernel_created)
			err = vfs_rmdir(&init_user_ns, d_inode(parent.dentry), dentry);
		else
			err = -EPERM;
	} else {
		err = -ENOENT;
	}
	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);
	return err;
}

int delete_path(const char *nodepath)
{
	char *path = kstrdup(nodepath, GFP_KERNEL);
	if (!path)
		return -ENOMEM;
	int err = 0;
	for (;;) {
		char *base = strrchr(path, '/');
		if (!base)
			break;
		base[0] = '\0';
		err = dev_rmdir(path);
		if (err)
			break;
	}
	kfree(path);
	return err;
}

/* Whether the node is the one this thread made for the device. */
bool dev_mynode(struct device *dev, struct inode *inode)
{
	if (inode->i_private != kernel_created)
		return false;
	if (is_blockdev(dev)) {
		if (!S_ISBLK(inode->i_mode))
			return false;
	} else {
		if (!S_ISCHR(inode->i_mode))
			return false;
	}
	return inode->i_rdev == dev->devt;
}

int handle_remove(const char *nodename, struct device *dev)
{
	struct path parent;
	struct dentry *dentry = kern_path_locked(nodename, &parent);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);

	int deleted = 0;
	int err = 0;
	if (d_really_is_positive(dentry)) {
		struct inode *inode = d_inode(dentry);
		if (dev_mynode(dev, inode)) {
			/* Other links to the node keep no rights to it. */
			struct iattr newattrs = {};
			newattrs.ia_uid = GLOBAL_ROOT_UID;
			newattrs.ia_gid = GLOBAL_ROOT_GID;
			newattrs.ia_mode = inode->i_mode & ~0777;
			newattrs.ia_valid = ATTR_UID | ATTR_GID | ATTR_MODE;
			inode_lock(inode);
			notify_change(&init_user_ns, dentry, &newattrs, nullptr);
			inode_unlock(inode);
			err = vfs_unlink(&init_user_ns, d_inode(parent.dentry), dentry, nullptr);
			if (!err || err == -ENOENT)
				deleted = 1;
		}
	} else {
		err = -ENOENT;
	}
	dput(dentry);
	inode_unlock(d_inode(parent.dentry));
	path_put(&parent);
	if (deleted && strchr(nodename, '/'))
		delete_path(nodename);
	return err;
}

int handle(const char *name, umode_t mode, kuid_t uid, kgid_t gid, struct device *dev)
{
	if (mode)
		return handle_create(name, mode, uid, gid, dev);
	return handle_remove(name, dev);
}

void __noreturn devtmpfs_work_loop(void)
{
	for (;;) {
		spin_lock(&req_lock);
		while (!requests) {
			set_current_state(TASK_INTERRUPTIBLE);
			spin_unlock(&req_lock);
			schedule();
			spin_lock(&req_lock);
		}
		struct req *req = requests;
		requests = nullptr;
		spin_unlock(&req_lock);
		while (req) {
			struct req *next = req->next;
			req->err = handle(req->name, req->mode, req->uid, req->gid, req->dev);
			complete(&req->done);
			req = next;
		}
	}
}

/* The thread's own view: a private file-system context whose root and
 * working directory are the instance's root, so relative node names land
 * inside it.  Mount namespaces are not built, so instead of mounting the
 * instance over a private namespace's root the thread points its root at
 * the internal mount directly; the effect for the thread is the same. */
int devtmpfs_setup(void *)
{
	int err = (int)ksys_unshare(CL_SHARE_FS);
	if (err)
		return err;
	struct path root = { .mnt = mnt, .dentry = mnt->mnt_root };
	set_fs_root(current->fs, &root);
	set_fs_pwd(current->fs, &root);
	return 0;
}

int devtmpfsd(void *p)
{
	int err = devtmpfs_setup(p);
	*(int *)p = err;
	complete(&setup_done);
	if (err)
		return err;
	devtmpfs_work_loop();
}

struct dentry *public_dev_mount(struct fs_type *, int flags, const char *, void *data)
{
	struct super_block *s = mnt->mnt_sb;
	atomic_inc(&s->s_active);
	down_write(&s->s_umount);
	struct fs_context *fc = fs_context_for_reconfigure(s->s_root, (unsigned)flags, MS_RMT_MASK);
	int err;
	if (IS_ERR(fc)) {
		err = (int)PTR_ERR(fc);
	} else {
		err = parse_monolithic_mount_data(fc, data);
		if (!err)
			err = reconfigure_super(fc);
		put_fs_context(fc);
	}
	if (err < 0) {
		deactivate_locked_super(s);
		return (struct dentry *)ERR_PTR(err);
	}
	return dget(s->s_root);
}

/* The instance lives on ramfs until tmpfs is built. */
struct fs_type internal_fs_type = {
	.name = "devtmpfs",
	.fs_flags = 0,
	.init_fs_context = ramfs_init_fs_context,
	.parameters = nullptr,
	.mount = nullptr,
	.kill_sb = kill_litter_super,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = HLIST_HEAD_INIT,
};

struct fs_type dev_fs_type = {
	.name = "devtmpfs",
	.fs_flags = 0,
	.init_fs_context = nullptr,
	.parameters = nullptr,
	.mount = public_dev_mount,
	.kill_sb = nullptr,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = HLIST_HEAD_INIT,
};

} // namespace

__setup("devtmpfs.mount=", mount_param);

int devtmpfs_create_node(struct device *dev)
{
	const char *tmp = nullptr;
	struct req req;

	if (!thread)
		return 0;
	req.mode = 0;
	req.uid = GLOBAL_ROOT_UID;
	req.gid = GLOBAL_ROOT_GID;
	req.name = device_get_devnode(dev, &req.mode, &req.uid, &req.gid, &tmp);
	if (!req.name)
		return -ENOMEM;
	if (req.mode == 0)
		req.mode = 0600;
	if (is_blockdev(dev))
		req.mode |= S_IFBLK;
	else
		req.mode |= S_IFCHR;
	req.dev = dev;
	return devtmpfs_submit_req(&req, tmp);
}

int devtmpfs_delete_node(struct device *dev)
{
	const char *tmp = nullptr;
	struct req req;

	if (!thread)
		return 0;
	req.name = device_get_devnode(dev, nullptr, nullptr, nullptr, &tmp);
	if (!req.name)
		return -ENOMEM;
	req.mode = 0;
	req.dev = dev;
	return devtmpfs_submit_req(&req, tmp);
}

int devtmpfs_mount(void)
{
	if (!mount_dev || !thread)
		return 0;
	int err = init_mount("devtmpfs", "dev", "devtmpfs", MS_SILENT, nullptr);
	if (err)
		pr_info("devtmpfs: error mounting %i\n", err);
	else
		pr_info("devtmpfs: mounted\n");
	return err;
}

int __init devtmpfs_init(void)
{
	char opts[] = "mode=0755";
	mnt = vfs_kern_mount(&internal_fs_type, 0, "devtmpfs", opts);
	if (IS_ERR(mnt)) {
		pr_err("devtmpfs: unable to create devtmpfs %ld\n", PTR_ERR(mnt));
		return (int)PTR_ERR(mnt);
	}
	int err = register_filesystem(&dev_fs_type);
	if (err) {
		pr_err("devtmpfs: unable to register devtmpfs type %i\n", err);
		return err;
	}

	int setup_err = 0;
	struct task_struct *t = kthread_run(devtmpfsd, &setup_err, "kdevtmpfs");
	if (IS_ERR(t)) {
		err = (int)PTR_ERR(t);
		goto out_unreg;
	}
	/* The requests wake this task: it is published only once it runs. */
	thread = t;
	wait_for_completion(&setup_done);
	if (setup_err) {
		err = setup_err;
		thread = nullptr;
		goto out_unreg;
	}
	pr_info("devtmpfs: initialized\n");
	return 0;

out_unreg:
	pr_err("devtmpfs: unable to create devtmpfs %i\n", err);
	unregister_filesystem(&dev_fs_type);
	return err;
}
