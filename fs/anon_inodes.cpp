// SPDX-License-Identifier: GPL-2.0
/* Anonymous-inode files: one internal mount of "anon_inodefs" and one
 * shared inode that every default file holds a reference on; callers that
 * need an inode of their own get a fresh one. */
#include <vemar/anon_inodes.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/mount.h>
#include <vemar/cred.h>
#include <vemar/panic.h>
#include <vemar/init.h>

char *dynamic_dname(struct dentry *, char *buffer, int buflen, const char *fmt, ...);

namespace {
constexpr unsigned long ANON_INODE_FS_MAGIC = 0x09041934;
struct vfsmount *anon_inode_mnt;
struct inode *anon_inode_inode;

char *anon_inodefs_dname(struct dentry *dentry, char *buffer, int buflen)
{
	return dynamic_dname(dentry, buffer, buflen, "anon_inode:%s", dentry->d_name.name);
}

const struct dentry_operations anon_inodefs_dentry_operations = {
	.d_dname = anon_inodefs_dname,
};

const struct super_operations anon_inodefs_ops = {
	.free_inode = free_inode_nonrcu,
	.statfs = simple_statfs,
};

const struct pseudo_fs_params anon_inodefs_params = {
	.magic = ANON_INODE_FS_MAGIC,
	.ops = &anon_inodefs_ops,
	.dops = &anon_inodefs_dentry_operations,
	.root_mode = 0600,
};

int anon_inodefs_init_fs_context(struct fs_context *fc)
{
	return init_pseudo_fs_context(fc, &anon_inodefs_params);
}

struct fs_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.init_fs_context = anon_inodefs_init_fs_context,
	.kill_sb = kill_anon_super,
};

/* An inode no name refers to: read-write for its owner only, marked dirty
 * so it never joins a dirty list. */
struct inode *alloc_anon_inode(struct super_block *s)
{
	struct inode *inode = new_inode_pseudo(s);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	inode->i_ino = get_next_ino();
	inode->i_fop = &no_open_fops;
	inode->i_state = I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES;
	inode->i_mode = S_IRUSR | S_IWUSR;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_flags |= S_PRIVATE;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	return inode;
}

struct file *__anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags,
				  bool secure)
{
	struct inode *inode;

	if (secure) {
		if (!anon_inode_mnt)
			return (struct file *)ERR_PTR(-ENODEV);
		inode = alloc_anon_inode(anon_inode_mnt->mnt_sb);
		if (IS_ERR(inode))
			return (struct file *)ERR_CAST(inode);
		inode->i_flags &= ~S_PRIVATE;
	} else {
		if (!anon_inode_inode)
			return (struct file *)ERR_PTR(-ENODEV);
		inode = anon_inode_inode;
		ihold(inode);
	}
	struct file *file = alloc_file_pseudo(inode, anon_inode_mnt, name, flags & (O_ACCMODE | O_NONBLOCK_BIT), fops);
	if (IS_ERR(file)) {
		iput(inode);
		return file;
	}
	file->f_mapping = inode->i_mapping;
	file->private_data = priv;
	return file;
}

int __anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags, bool secure)
{
	int fd = get_unused_fd_flags((unsigned)flags);
	if (fd < 0)
		return fd;
	struct file *file = __anon_inode_getfile(name, fops, priv, flags, secure);
	if (IS_ERR(file)) {
		put_unused_fd((unsigned)fd);
		return (int)PTR_ERR(file);
	}
	fd_install((unsigned)fd, file);
	return fd;
}
} // namespace

struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	return __anon_inode_getfile(name, fops, priv, flags, false);
}

int anon_inode_getfd(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	return __anon_inode_getfd(name, fops, priv, flags, false);
}

int anon_inode_getfd_secure(const char *name, const struct file_operations *fops, void *priv, int flags,
			    const struct inode *)
{
	return __anon_inode_getfd(name, fops, priv, flags, true);
}

int anon_inode_init(void)
{
	if (anon_inode_mnt)
		return 0;
	register_filesystem(&anon_inode_fs_type);
	anon_inode_mnt = kern_mount(&anon_inode_fs_type);
	if (IS_ERR(anon_inode_mnt))
		panic("anon_inode_init() kernel mount failed (%ld)\n", PTR_ERR(anon_inode_mnt));
	anon_inode_inode = alloc_anon_inode(anon_inode_mnt->mnt_sb);
	if (IS_ERR(anon_inode_inode))
		panic("anon_inode_init() inode allocation failed (%ld)\n", PTR_ERR(anon_inode_inode));
	return 0;
}
fs_initcall(anon_inode_init);
