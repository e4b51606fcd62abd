/* Boot-time file operations: what the system calls do, on kernel strings
 * and relative to the calling task's working directory and root, for the
 * initial RAM disk unpacker and root mounting. */
#include <vemar/init_syscalls.h>
#include <vemar/fs.h>
#include <vemar/fs_struct.h>
#include <vemar/mount.h>
#include <vemar/sched.h>
#include <vemar/file.h>
#include "internal.h"

int init_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
	       void *data_page)
{
	struct path path;
	int ret = kern_path(dir_name, LK_FOLLOW, &path);
	if (ret)
		return ret;
	ret = path_mount(dev_name, &path, type_page, flags, data_page);
	path_put(&path);
	return ret;
}

int init_umount(const char *name, int flags)
{
	int lookup_flags = LK_MOUNTPOINT;
	struct path path;
	int ret;

	if (!(flags & UMOUNT_NOFOLLOW))
		lookup_flags |= LK_FOLLOW;
	ret = kern_path(name, (unsigned)lookup_flags, &path);
	if (ret)
		return ret;
	return path_umount(&path, flags);
}

int init_chdir(const char *filename)
{
	struct path path;
	int error = kern_path(filename, LK_FOLLOW | LK_DIRECTORY, &path);
	if (error)
		return error;
	error = inode_permission(mnt_user_ns(path.mnt), path.dentry->d_inode, MAY_EXEC | MAY_CHDIR);
	if (!error)
		set_fs_pwd(current->fs, &path);
	path_put(&path);
	return error;
}

int init_chroot(const char *filename)
{
	struct path path;
	int error = kern_path(filename, LK_FOLLOW | LK_DIRECTORY, &path);
	if (error)
		return error;
	error = inode_permission(mnt_user_ns(path.mnt), path.dentry->d_inode, MAY_EXEC | MAY_CHDIR);
	if (error)
		goto dput_and_out;
	error = -EPERM;
	if (!ns_capable(current_user_ns(), CAP_SYS_CHROOT))
		goto dput_and_out;
	set_fs_root(current->fs, &path);
	error = 0;
dput_and_out:
	path_put(&path);
	return error;
}

int init_eaccess(const char *filename)
{
	struct path path;
	int error = kern_path(filename, LK_FOLLOW, &path);
	if (error)
		return error;
	error = inode_permission(mnt_user_ns(path.mnt), d_inode(path.dentry), MAY_ACCESS);
	path_put(&path);
	return error;
}

int init_mknod(const char *filename, umode_t mode, unsigned int dev)
{
	struct dentry *dentry;
	struct path path;
	int error;

	if (S_ISFIFO(mode) || S_ISSOCK(mode))
		dev = 0;
	else if (!(S_ISBLK(mode) || S_ISCHR(mode)))
		return -EINVAL;
	dentry = kern_path_create(AT_FDCWD, filename, &path, 0);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	if (!IS_POSIXACL(path.dentry->d_inode))
		mode &= ~current_umask();
	error = vfs_mknod(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry, mode, new_decode_dev(dev));
	done_path_create(&path, dentry);
	return error;
}

int init_link(const char *oldname, const char *newname)
{
	struct dentry *new_dentry;
	struct path old_path, new_path;
	int error;

	error = kern_path(oldname, 0, &old_path);
	if (error)
		return error;
	new_dentry = kern_path_create(AT_FDCWD, newname, &new_path, 0);
	error = (int)PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto out;
	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto out_dput;
	error = may_linkat(mnt_user_ns(new_path.mnt), &old_path);
	if (unlikely(error))
		goto out_dput;
	error = vfs_link(old_path.dentry, mnt_user_ns(new_path.mnt), new_path.dentry->d_inode, new_dentry, nullptr);
out_dput:
	done_path_create(&new_path, new_dentry);
out:
	path_put(&old_path);
	return error;
}

int init_symlink(const char *oldname, const char *newname)
{
	struct dentry *dentry;
	struct path path;
	int error;

	dentry = kern_path_create(AT_FDCWD, newname, &path, 0);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	error = vfs_symlink(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry, oldname);
	done_path_create(&path, dentry);
	return error;
}

int init_unlink(const char *pathname)
{
	return do_unlinkat(AT_FDCWD, getname_kernel(pathname));
}

int init_mkdir(const char *pathname, umode_t mode)
{
	struct dentry *dentry;
	struct path path;
	int error;

	dentry = kern_path_create(AT_FDCWD, pathname, &path, LK_DIRECTORY);
	if (IS_ERR(dentry))
		return (int)PTR_ERR(dentry);
	if (!IS_POSIXACL(path.dentry->d_inode))
		mode &= ~current_umask();
	error = vfs_mkdir(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
	return error;
}

int init_rmdir(const char *pathname)
{
	return do_rmdir(AT_FDCWD, getname_kernel(pathname));
}

int init_chown(const char *filename, uid_t user, gid_t group, int flags)
{
	unsigned int lookup_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : LK_FOLLOW;
	struct path path;
	int error = kern_path(filename, lookup_flags, &path);
	if (error)
		return error;
	error = (int)chown_common(&path, user, group);
	path_put(&path);
	return error;
}

int init_chmod(const char *filename, umode_t mode)
{
	struct path path;
	int error = kern_path(filename, LK_FOLLOW, &path);
	if (error)
		return error;
	error = (int)chmod_common(&path, mode);
	path_put(&path);
	return error;
}

int init_utimes(char *filename, struct timespec64 *ts)
{
	struct path path;
	/* The times go to a final symbolic link itself. */
	int error = kern_path(filename, 0, &path);
	if (error)
		return error;
	error = vfs_utimes(&path, ts);
	path_put(&path);
	return error;
}

int init_stat(const char *filename, struct kstat *stat, int flags)
{
	unsigned int lookup_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : LK_FOLLOW;
	struct path path;
	int error = kern_path(filename, lookup_flags, &path);
	if (error)
		return error;
	error = vfs_getattr(&path, stat, STATX_BASIC_STATS, 0);
	path_put(&path);
	return error;
}

int init_dup(struct file *file)
{
	int fd = get_unused_fd_flags(0);
	if (fd < 0)
		return fd;
	fd_install((unsigned)fd, get_file(file));
	return 0;
}
