// SPDX-License-Identifier: GPL-2.0
/* Opening and closing files: the translation of open flags into the walk's
 * request (lenient for the older calls, strict for openat2), the binding
 * of a found dentry to a `file` (do_dentry_open), the kernel openers and
 * the close paths; also truncation, access checks, mode and ownership
 * changes on names and descriptors. */
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/filelock.h>
#include <vemar/errseq.h>
#include <vemar/pagemap.h>
#include <vemar/fs_struct.h>
#include <vemar/mount.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/sched.h>
#include <vemar/uaccess.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errseq.h>
#include "internal.h"

/* ---- write access on inodes ---- */

int get_write_access(struct inode *inode)
{
	int c = atomic_read(&inode->i_writecount);
	do {
		if (c < 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &c, c + 1));
	return 0;
}

void put_write_access(struct inode *inode)
{
	atomic_dec(&inode->i_writecount);
}

int deny_write_access(struct file *file)
{
	struct inode *inode = file_inode(file);
	int c = atomic_read(&inode->i_writecount);
	do {
		if (c > 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &c, c - 1));
	return 0;
}

void allow_write_access(struct file *file)
{
	if (file)
		atomic_inc(&file_inode(file)->i_writecount);
}

/* ---- flag translation ---- */

struct open_how build_open_how(int flags, umode_t mode)
{
	struct open_how how = {
		.flags = (u64)((unsigned int)flags & VALID_OPEN_FLAGS),
		.mode = (u64)(mode & 07777),
		.resolve = 0,
	};
	if (how.flags & O_PATH)
		how.flags &= O_DIRECTORY | O_NOFOLLOW_BIT | O_CLOEXEC_BIT | O_PATH;
	if (!(how.flags & (O_CREAT | O_TMPFILE)))
		how.mode = 0;
	return how;
}

int build_open_flags(const struct open_how *how, struct open_flags *op)
{
	u64 flags = how->flags;
	u64 strip = __FMODE_NONOTIFY_BIT | O_CLOEXEC_BIT;
	unsigned int lookup_flags = 0;
	static constexpr int acc_of_mode[4] = {MAY_READ, MAY_WRITE, MAY_READ | MAY_WRITE, MAY_READ | MAY_WRITE};
	int acc_mode = acc_of_mode[flags & O_ACCMODE];

	flags &= ~strip;
	if (flags & ~(u64)VALID_OPEN_FLAGS)
		return -EINVAL;
	if (how->resolve & ~0x3fULL)
		return -EINVAL;
	if ((how->resolve & RESOLVE_BENEATH) && (how->resolve & RESOLVE_IN_ROOT))
		return -EINVAL;

	if (flags & (O_CREAT | O_TMPFILE)) {
		if (how->mode & ~07777ULL)
			return -EINVAL;
		op->mode = (umode_t)(how->mode | S_IFREG);
	} else {
		if (how->mode != 0)
			return -EINVAL;
		op->mode = 0;
	}

	if (flags & O_TMPFILE) {
		if ((flags & (O_TMPFILE | O_DIRECTORY)) != (O_TMPFILE | O_DIRECTORY) || (flags & O_CREAT))
			return -EINVAL;
		if (!(acc_mode & MAY_WRITE))
			return -EINVAL;
	}
	if (flags & O_PATH) {
		if (flags & ~(u64)(O_DIRECTORY | O_NOFOLLOW_BIT | O_PATH))
			return -EINVAL;
		acc_mode = 0;
	}
	if (flags & __O_SYNC_BIT)
		flags |= O_DSYNC_BIT;

	op->open_flag = (u32)flags;
	if (flags & O_TRUNC)
		acc_mode |= MAY_WRITE;
	if (flags & O_APPEND)
		acc_mode |= MAY_APPEND_ACC;
	op->acc_mode = (u32)acc_mode;
	op->intent = (flags & O_PATH) ? 0 : LK_OPEN;
	if (flags & O_CREAT) {
		op->intent |= LK_CREATE;
		if (flags & O_EXCL) {
			op->intent |= LK_EXCL;
			flags |= O_NOFOLLOW_BIT;
		}
	}
	if (flags & O_DIRECTORY)
		lookup_flags |= LK_DIRECTORY;
	if (!(flags & O_NOFOLLOW_BIT))
		lookup_flags |= LK_FOLLOW;
	if (how->resolve & RESOLVE_NO_XDEV)
		lookup_flags |= LK_NO_XDEV;
	if (how->resolve & RESOLVE_NO_MAGICLINKS)
		lookup_flags |= LK_NO_MAGICLINKS;
	if (how->resolve & RESOLVE_NO_SYMLINKS)
		lookup_flags |= LK_NO_SYMLINKS;
	if (how->resolve & RESOLVE_BENEATH)
		lookup_flags |= LK_BENEATH;
	if (how->resolve & RESOLVE_IN_ROOT)
		lookup_flags |= LK_IN_ROOT;
	if (how->resolve & RESOLVE_CACHED) {
		if (flags & (O_TRUNC | O_CREAT | O_TMPFILE | O_DIRECTORY))
			return -EAGAIN;
		lookup_flags |= LK_CACHED;
	}
	op->lookup_flags = lookup_flags;
	return 0;
}

/* ---- binding a file to a dentry ---- */

namespace {
const struct file_operations empty_fops = {};

int do_dentry_open(struct file *f, struct inode *inode, int (*open)(struct inode *, struct file *))
{
	int error;

	path_get(&f->f_path);
	f->f_inode = inode;
	f->f_mapping = inode->i_mapping;
	/* Write-back errors recorded before the open are not this file's. */
	f->f_wb_err = errseq_sample(&f->f_mapping->wb_err);
	f->f_sb_err = errseq_sample(&inode->i_sb->s_wb_err);

	if (unlikely(f->f_flags & O_PATH)) {
		f->f_mode = FMODE_PATH | FMODE_OPENED;
		f->f_op = &empty_fops;
		return 0;
	}

	if ((f->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ) {
		atomic_inc(&inode->i_readcount);
	} else if ((f->f_mode & FMODE_WRITE) && !S_ISCHR(inode->i_mode) && !S_ISBLK(inode->i_mode) &&
		   !S_ISFIFO(inode->i_mode) && !S_ISSOCK(inode->i_mode)) {
		error = get_write_access(inode);
		if (unlikely(error))
			goto cleanup_file;
		error = __mnt_want_write(f->f_path.mnt);
		if (unlikely(error)) {
			put_write_access(inode);
			goto cleanup_file;
		}
		f->f_mode |= FMODE_WRITER;
	}

	if (S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode))
		f->f_mode |= FMODE_ATOMIC_POS;

	f->f_op = inode->i_fop;
	if (WARN_ON(!f->f_op)) {
		error = -ENODEV;
		goto cleanup_all;
	}
	f->f_mode |= FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
	if (!open)
		open = f->f_op->open;
	if (open) {
		error = open(inode, f);
		if (error)
			goto cleanup_all;
	}
	f->f_mode |= FMODE_OPENED;
	if ((f->f_mode & FMODE_READ) && likely(f->f_op->read || f->f_op->read_iter))
		f->f_mode |= FMODE_CAN_READ;
	if ((f->f_mode & FMODE_WRITE) && likely(f->f_op->write || f->f_op->write_iter))
		f->f_mode |= FMODE_CAN_WRITE;
	f->f_write_hint = 0;
	f->f_flags &= ~(O_CREAT | O_EXCL | O_NOCTTY_BIT | O_TRUNC);
	file_ra_state_init(&f->f_ra, f->f_mapping->host->i_mapping);
	if (f->f_flags & O_DIRECT_BIT) {
		if (!f->f_mapping->aops || !f->f_mapping->aops->direct_IO)
			return -EINVAL;
	}
	return 0;

cleanup_all:
	if (WARN_ON_ONCE(error > 0))
		error = -EINVAL;
	if ((f->f_mode & (FMODE_READ | FMODE_WRITE)) == FMODE_READ) {
		atomic_dec(&inode->i_readcount);
	} else if (f->f_mode & FMODE_WRITER) {
		put_write_access(inode);
		__mnt_drop_write(f->f_path.mnt);
	}
	f->f_mode &= ~FMODE_WRITER;
cleanup_file:
	path_put(&f->f_path);
	f->f_path.mnt = nullptr;
	f->f_path.dentry = nullptr;
	f->f_inode = nullptr;
	return error;
}
} // namespace

int finish_open(struct file *file, struct dentry *dentry, int (*open)(struct inode *, struct file *))
{
	BUG_ON(file->f_mode & FMODE_OPENED);
	file->f_path.dentry = dentry;
	return do_dentry_open(file, d_backing_inode(dentry), open);
}

int finish_no_open(struct file *file, struct dentry *dentry)
{
	file->f_path.dentry = dentry;
	return 0;
}

int vfs_open(const struct path *path, struct file *file)
{
	file->f_path = *path;
	return do_dentry_open(file, d_backing_inode(path->dentry), nullptr);
}

struct file *dentry_open(const struct path *path, int flags, const struct cred *cred)
{
	BUG_ON(!path->mnt);
	struct file *f = alloc_empty_file(flags, cred);
	if (!IS_ERR(f)) {
		int error = vfs_open(path, f);
		if (error) {
			fput(f);
			f = (struct file *)ERR_PTR(error);
		}
	}
	return f;
}

struct file *open_with_fake_path(const struct path *path, int flags, struct inode *inode, const struct cred *cred)
{
	struct file *f = alloc_empty_file_noaccount(flags, cred);
	if (!IS_ERR(f)) {
		f->f_path = *path;
		int error = do_dentry_open(f, inode, nullptr);
		if (error) {
			fput(f);
			f = (struct file *)ERR_PTR(error);
		}
	}
	return f;
}

int generic_file_open(struct inode *inode, struct file *filp)
{
	if (!(filp->f_flags & O_LARGEFILE_BIT) && i_size_read(inode) > 0x7fffffffL)
		return -EOVERFLOW;
	return 0;
}

int nonseekable_open(struct inode *, struct file *filp)
{
	filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
	return 0;
}

int stream_open(struct inode *, struct file *filp)
{
	filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE | FMODE_ATOMIC_POS);
	filp->f_mode |= FMODE_STREAM;
	return 0;
}

char *file_path(struct file *filp, char *buf, int buflen)
{
	return d_path(&filp->f_path, buf, buflen);
}

int filp_close(struct file *filp, void *id)
{
	int retval = 0;

	if (!file_count(filp)) {
		pr_err("VFS: Close: file count is 0\n");
		return 0;
	}
	if (filp->f_op->flush)
		retval = filp->f_op->flush(filp, id);
	if (likely(!(filp->f_mode & FMODE_PATH))) {
		locks_remove_posix(filp, id);
	}
	fput(filp);
	return retval;
}

/* ---- the open calls ---- */

long do_sys_openat2_name(int dfd, struct filename *tmp, struct open_how *how)
{
	struct open_flags op;
	int fd = build_open_flags(how, &op);

	if (fd) {
		putname(tmp);
		return fd;
	}
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	fd = get_unused_fd_flags((unsigned int)how->flags);
	if (fd >= 0) {
		struct file *f = do_filp_open(dfd, tmp, &op);
		if (IS_ERR(f)) {
			put_unused_fd((unsigned int)fd);
			fd = (int)PTR_ERR(f);
		} else {
			fd_install((unsigned int)fd, f);
		}
	}
	putname(tmp);
	return fd;
}

long do_sys_openat2(int dfd, const char *filename, struct open_how *how)
{
	struct open_flags op;
	int err = build_open_flags(how, &op);
	if (err)
		return err;
	return do_sys_openat2_name(dfd, getname(filename), how);
}

long do_sys_open(int dfd, const char *filename, int flags, umode_t mode)
{
	struct open_how how = build_open_how(flags, mode);
	return do_sys_openat2(dfd, filename, &how);
}

long sys_openat(int dfd, const char *filename, int flags, umode_t mode)
{
	return do_sys_open(dfd, filename, flags | (int)O_LARGEFILE_BIT, mode);
}

long sys_openat2(int dfd, const char *filename, const struct open_how *uhow, size_t usize)
{
	struct open_how tmp;

	if (unlikely(usize < OPEN_HOW_SIZE_VER0))
		return -EINVAL;
	if (usize > sizeof(tmp)) {
		int ret = check_zeroed_user((const char *)uhow + sizeof(tmp), usize - sizeof(tmp));
		if (ret < 0)
			return ret;
		if (!ret)
			return -E2BIG;
	}
	if (copy_from_user(&tmp, uhow, sizeof(tmp)))
		return -EFAULT;
	if (!(tmp.flags & O_PATH))
		tmp.flags |= O_LARGEFILE_BIT;
	return do_sys_openat2(dfd, filename, &tmp);
}

long sys_close(unsigned int fd)
{
	int retval = close_fd(fd);
	if (unlikely(retval == -ERESTARTSYS || retval == -ERESTARTNOINTR || retval == -ERESTARTNOHAND ||
		     retval == -ERESTART_RESTARTBLOCK))
		retval = -EINTR;
	return retval;
}

struct file *file_open_name(struct filename *name, int flags, umode_t mode)
{
	struct open_flags op;
	struct open_how how = build_open_how(flags, mode);
	int err = build_open_flags(&how, &op);
	if (err)
		return (struct file *)ERR_PTR(err);
	return do_filp_open(AT_FDCWD, name, &op);
}

struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	struct filename *name = getname_kernel(filename);
	struct file *file = (struct file *)ERR_CAST(name);

	if (!IS_ERR(name)) {
		file = file_open_name(name, flags, mode);
		putname(name);
	}
	return file;
}

/* ---- truncation, access, mode and owner ---- */

int do_truncate(struct user_namespace *mnt_userns, struct dentry *dentry, loff_t length, unsigned int time_attrs,
		struct file *filp)
{
	struct iattr newattrs = {};

	if (length < 0)
		return -EINVAL;
	newattrs.ia_size = length;
	newattrs.ia_valid = ATTR_SIZE | time_attrs;
	if (filp) {
		newattrs.ia_file = filp;
		newattrs.ia_valid |= ATTR_FILE;
	}
	/* Writing removes set-user-ID and set-group-ID (with group execute). */
	umode_t mode = dentry->d_inode->i_mode;
	if (!S_ISDIR(mode)) {
		if (mode & S_ISUID)
			newattrs.ia_valid |= ATTR_KILL_SUID;
		if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP))
			newattrs.ia_valid |= ATTR_KILL_SGID;
	}
	inode_lock(dentry->d_inode);
	int ret = notify_change(mnt_userns, dentry, &newattrs, nullptr);
	inode_unlock(dentry->d_inode);
	return ret;
}

long vfs_truncate(const struct path *path, loff_t length)
{
	struct user_namespace *mnt_userns = mnt_user_ns(path->mnt);
	struct inode *inode = path->dentry->d_inode;
	long error;

	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode))
		return -EINVAL;
	error = mnt_want_write(path->mnt);
	if (error)
		return error;
	error = inode_permission(mnt_userns, inode, MAY_WRITE);
	if (error)
		goto mnt_drop;
	error = -EPERM;
	if (IS_APPEND(inode))
		goto mnt_drop;
	error = get_write_access(inode);
	if (error)
		goto mnt_drop;
	error = do_truncate(mnt_userns, path->dentry, length, 0, nullptr);
	put_write_access(inode);
mnt_drop:
	mnt_drop_write(path->mnt);
	return error;
}

long do_sys_ftruncate(unsigned int fd, loff_t length, int small)
{
	if (length < 0)
		return -EINVAL;
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	long error = -EINVAL;
	struct inode *inode = file_inode(f.file);
	struct dentry *dentry = f.file->f_path.dentry;
	if (!S_ISREG(inode->i_mode) || !(f.file->f_mode & FMODE_WRITE))
		goto out;
	error = -EINVAL;
	if (small && length > 0x7fffffffL)
		goto out;
	error = -EPERM;
	if (IS_APPEND(file_inode(f.file)))
		goto out;
	error = do_truncate(mnt_user_ns(f.file->f_path.mnt), dentry, length, ATTR_MTIME | ATTR_CTIME, f.file);
out:
	fdput(f);
	return error;
}

long do_faccessat(int dfd, struct filename *name, int mode, int flags)
{
	struct path path;
	unsigned int lookup_flags = LK_FOLLOW;
	long res;

	if (mode & ~7)
		return -EINVAL;
	if (flags & ~(0x200 | AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) {
		putname(name);
		return -EINVAL;
	}
	if (flags & AT_SYMLINK_NOFOLLOW)
		lookup_flags &= ~LK_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		lookup_flags |= LK_EMPTY;
	/* Checked with the real ids unless AT_EACCESS (0x200); credentials are
	 * not swapped here: the real and effective ids of every task agree
	 * until set-id programs run. */
	res = filename_lookup(dfd, name, lookup_flags, &path, nullptr);
	putname(name);
	if (res)
		return res;
	struct inode *inode = d_backing_inode(path.dentry);
	res = inode_permission(mnt_user_ns(path.mnt), inode, mode | MAY_ACCESS);
	if (!res && (mode & MAY_WRITE) && IS_RDONLY(inode) && !S_ISCHR(inode->i_mode) && !S_ISBLK(inode->i_mode) &&
	    !S_ISFIFO(inode->i_mode) && !S_ISSOCK(inode->i_mode))
		res = -EROFS;
	path_put(&path);
	return res;
}

long chmod_common(const struct path *path, umode_t mode)
{
	struct inode *inode = path->dentry->d_inode;
	struct iattr newattrs = {};
	long error = mnt_want_write(path->mnt);
	if (error)
		return error;
	inode_lock(inode);
	newattrs.ia_mode = (umode_t)((mode & S_IALLUGO) | (inode->i_mode & ~S_IALLUGO));
	newattrs.ia_valid = ATTR_MODE | ATTR_CTIME;
	error = notify_change(mnt_user_ns(path->mnt), path->dentry, &newattrs, nullptr);
	inode_unlock(inode);
	mnt_drop_write(path->mnt);
	return error;
}

long chown_common(const struct path *path, uid_t user, gid_t group)
{
	struct user_namespace *mnt_userns = mnt_user_ns(path->mnt);
	struct inode *inode = path->dentry->d_inode;
	struct iattr newattrs = {};
	kuid_t uid = make_kuid(current_user_ns(), user);
	kgid_t gid = make_kgid(current_user_ns(), group);

	newattrs.ia_valid = ATTR_CTIME;
	if (user != (uid_t)-1) {
		if (!uid_valid(uid))
			return -EINVAL;
		newattrs.ia_valid |= ATTR_UID;
		newattrs.ia_uid = mapped_kuid_user(mnt_userns, i_user_ns(inode), uid);
	}
	if (group != (gid_t)-1) {
		if (!gid_valid(gid))
			return -EINVAL;
		newattrs.ia_valid |= ATTR_GID;
		newattrs.ia_gid = mapped_kgid_user(mnt_userns, i_user_ns(inode), gid);
	}
	if (!S_ISDIR(inode->i_mode))
		newattrs.ia_valid |= ATTR_KILL_SUID | ATTR_KILL_SGID | ATTR_KILL_PRIV;
	long error = mnt_want_write(path->mnt);
	if (error)
		return error;
	inode_lock(inode);
	error = notify_change(mnt_userns, path->dentry, &newattrs, nullptr);
	inode_unlock(inode);
	mnt_drop_write(path->mnt);
	return error;
}

long do_fchmodat(int dfd, struct filename *name, umode_t mode)
{
	struct path path;
	long error = filename_lookup(dfd, name, LK_FOLLOW, &path, nullptr);
	putname(name);
	if (!error) {
		error = chmod_common(&path, mode);
		path_put(&path);
	}
	return error;
}

long do_fchownat(int dfd, struct filename *name, uid_t user, gid_t group, int flag)
{
	if ((flag & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0) {
		putname(name);
		return -EINVAL;
	}
	unsigned int lookup_flags = (flag & AT_SYMLINK_NOFOLLOW) ? 0 : LK_FOLLOW;
	if (flag & AT_EMPTY_PATH)
		lookup_flags |= LK_EMPTY;
	struct path path;
	long error = filename_lookup(dfd, name, lookup_flags, &path, nullptr);
	putname(name);
	if (!error) {
		error = chown_common(&path, user, group);
		path_put(&path);
	}
	return error;
}

long ksys_fchmod(unsigned int fd, umode_t mode)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	long err = chmod_common(&f.file->f_path, mode);
	fdput(f);
	return err;
}

long ksys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	long err = chown_common(&f.file->f_path, user, group);
	fdput(f);
	return err;
}

int vfs_fchmod(struct file *file, umode_t mode)
{
	return (int)chmod_common(&file->f_path, mode);
}

int vfs_fchown(struct file *file, uid_t user, gid_t group)
{
	return (int)chown_common(&file->f_path, user, group);
}

int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	constexpr int KEEP_SIZE = 0x01, PUNCH_HOLE = 0x02, COLLAPSE_RANGE = 0x08, ZERO_RANGE = 0x10,
		      INSERT_RANGE = 0x20, UNSHARE_RANGE = 0x40;
	constexpr int SUPPORTED = KEEP_SIZE | PUNCH_HOLE | COLLAPSE_RANGE | ZERO_RANGE | INSERT_RANGE | UNSHARE_RANGE;
	struct inode *inode = file_inode(file);

	if (offset < 0 || len <= 0)
		return -EINVAL;
	if (mode & ~SUPPORTED)
		return -EOPNOTSUPP;
	if ((mode & (PUNCH_HOLE | ZERO_RANGE)) == (PUNCH_HOLE | ZERO_RANGE))
		return -EOPNOTSUPP;
	if ((mode & PUNCH_HOLE) && !(mode & KEEP_SIZE))
		return -EOPNOTSUPP;
	if ((mode & COLLAPSE_RANGE) && (mode & ~COLLAPSE_RANGE))
		return -EINVAL;
	if ((mode & INSERT_RANGE) && (mode & ~INSERT_RANGE))
		return -EINVAL;
	if ((mode & UNSHARE_RANGE) && (mode & ~(UNSHARE_RANGE | KEEP_SIZE)))
		return -EINVAL;
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if ((mode & ~KEEP_SIZE) && IS_APPEND(inode))
		return -EPERM;
	if (IS_IMMUTABLE(inode))
		return -EPERM;
	if (IS_SWAPFILE(inode))
		return -ETXTBSY;
	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	if (S_ISDIR(inode->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode->i_mode) && !S_ISBLK(inode->i_mode))
		return -ENODEV;
	loff_t end = (loff_t)((unsigned long long)offset + (unsigned long long)len);
	if (end > inode->i_sb->s_maxbytes || end < 0)
		return -EFBIG;
	if (!file->f_op->fallocate)
		return -EOPNOTSUPP;
	return (int)file->f_op->fallocate(file, mode, offset, len);
}

long ksys_fallocate(int fd, int mode, loff_t offset, loff_t len)
{
	struct fd f = fdget((unsigned)fd);
	if (!f.file)
		return -EBADF;
	long error = vfs_fallocate(f.file, mode, offset, len);
	fdput(f);
	return error;
}
