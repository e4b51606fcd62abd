// SPDX-License-Identifier: GPL-2.0
/* File status: file systems fill a kstat (through getattr or generically
 * from the inode) and the stat calls copy it out in the 64-bit stat or the
 * statx layout, every reserved byte zero.  Also the inode byte counts. */
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/cred.h>
#include <vemar/uaccess.h>
#include <vemar/string.h>
#include "internal.h"
#include "mount.h"

namespace {
constexpr int AT_NO_AUTOMOUNT_F = 0x800;
constexpr int AT_STATX_SYNC_TYPE = 0x6000;	/* force (0x2000) and never (0x4000) synchronise */
constexpr u64 STATX_ATTR_IMMUTABLE = 0x10;
constexpr u64 STATX_ATTR_APPEND = 0x20;
constexpr u64 STATX_ATTR_AUTOMOUNT = 0x1000;
} // namespace

void generic_fillattr(struct user_namespace *mnt_userns, struct inode *inode, struct kstat *stat)
{
	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = i_uid_into_mnt(mnt_userns, inode);
	stat->gid = i_gid_into_mnt(mnt_userns, inode);
	stat->rdev = inode->i_rdev;
	stat->size = i_size_read(inode);
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = 1U << inode->i_blkbits;
	stat->blocks = inode->i_blocks;
}

void generic_fill_statx_attr(struct inode *inode, struct kstat *stat)
{
	if (inode->i_flags & S_IMMUTABLE)
		stat->attributes |= STATX_ATTR_IMMUTABLE;
	if (inode->i_flags & S_APPEND)
		stat->attributes |= STATX_ATTR_APPEND;
	stat->attributes_mask |= STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
}

int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	struct user_namespace *mnt_userns;
	struct inode *inode = d_backing_inode(path->dentry);

	memset(stat, 0, sizeof(*stat));
	stat->result_mask |= STATX_BASIC_STATS;
	query_flags &= AT_STATX_SYNC_TYPE;
	if (inode->i_sb->s_flags & SB_NOATIME)
		stat->result_mask &= ~STATX_ATIME;
	if (inode->i_flags & S_AUTOMOUNT)
		stat->attributes |= STATX_ATTR_AUTOMOUNT;
	stat->attributes_mask |= STATX_ATTR_AUTOMOUNT | 0x200000;	/* and direct access, never set here */

	mnt_userns = mnt_user_ns(path->mnt);
	if (inode->i_op->getattr)
		return inode->i_op->getattr(mnt_userns, path, stat, request_mask, query_flags);
	generic_fillattr(mnt_userns, inode, stat);
	return 0;
}

int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	return vfs_getattr_nosec(path, stat, request_mask, query_flags);
}

int vfs_fstat(int fd, struct kstat *stat)
{
	struct fd f = fdget_raw((unsigned int)fd);
	if (!f.file)
		return -EBADF;
	int error = vfs_getattr(&f.file->f_path, stat, STATX_BASIC_STATS, 0);
	fdput(f);
	return error;
}

int vfs_statx_name(int dfd, struct filename *filename, int flags, struct kstat *stat, u32 request_mask)
{
	struct path path;
	unsigned int lookup_flags = 0;
	int error;

	if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT_F | AT_EMPTY_PATH | AT_STATX_SYNC_TYPE))
		return -EINVAL;
	if (!(flags & AT_SYMLINK_NOFOLLOW))
		lookup_flags |= LK_FOLLOW;
	if (!(flags & AT_NO_AUTOMOUNT_F))
		lookup_flags |= LK_AUTOMOUNT;
	if (flags & AT_EMPTY_PATH)
		lookup_flags |= LK_EMPTY;
retry:
	if (filename && !filename->name[0] && (flags & AT_EMPTY_PATH) && dfd != AT_FDCWD) {
		/* An empty path names the descriptor itself. */
		struct fd f = fdget_raw((unsigned int)dfd);
		if (!f.file)
			return -EBADF;
		path = f.file->f_path;
		path_get(&path);
		fdput(f);
		error = 0;
	} else {
		filename->refcnt++;
		error = filename_lookup(dfd, filename, lookup_flags, &path, nullptr);
		putname(filename);
	}
	if (error)
		return error;
	error = vfs_getattr(&path, stat, request_mask, (unsigned)flags);
	stat->mnt_id = (u64)real_mount(path.mnt)->mnt_id;
	stat->result_mask |= STATX_MNT_ID;
	if (path.mnt->mnt_root == path.dentry)
		stat->attributes |= STATX_ATTR_MOUNT_ROOT;
	stat->attributes_mask |= STATX_ATTR_MOUNT_ROOT;
	path_put(&path);
	if (error == -ESTALE && !(lookup_flags & LK_REVAL)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
	return error;
}

int vfs_fstatat(int dfd, const char *filename, struct kstat *stat, int flags)
{
	struct filename *name = getname_flags(filename, (flags & AT_EMPTY_PATH) ? LK_EMPTY : 0, nullptr);
	if (IS_ERR(name))
		return (int)PTR_ERR(name);
	int ret = vfs_statx_name(dfd, name, flags | AT_NO_AUTOMOUNT_F, stat, STATX_BASIC_STATS);
	putname(name);
	return ret;
}

int cp_new_stat(const struct kstat *stat, struct stat_record *tmp)
{
	memset(tmp, 0, sizeof(*tmp));
	tmp->st_dev = new_encode_dev(stat->dev);
	tmp->st_ino = stat->ino;
	tmp->st_mode = stat->mode;
	tmp->st_nlink = stat->nlink;
	tmp->st_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp->st_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp->st_rdev = new_encode_dev(stat->rdev);
	tmp->st_size = stat->size;
	tmp->st_atime_sec = stat->atime.tv_sec;
	tmp->st_mtime_sec = stat->mtime.tv_sec;
	tmp->st_ctime_sec = stat->ctime.tv_sec;
	tmp->st_atime_nsec = (u64)stat->atime.tv_nsec;
	tmp->st_mtime_nsec = (u64)stat->mtime.tv_nsec;
	tmp->st_ctime_nsec = (u64)stat->ctime.tv_nsec;
	tmp->st_blocks = (s64)stat->blocks;
	tmp->st_blksize = (s32)stat->blksize;
	return 0;
}

void cp_statx(const struct kstat *stat, struct statx_record *tmp)
{
	memset(tmp, 0, sizeof(*tmp));
	tmp->stx_mask = stat->result_mask;
	tmp->stx_blksize = stat->blksize;
	tmp->stx_attributes = stat->attributes;
	tmp->stx_nlink = stat->nlink;
	tmp->stx_uid = from_kuid_munged(current_user_ns(), stat->uid);
	tmp->stx_gid = from_kgid_munged(current_user_ns(), stat->gid);
	tmp->stx_mode = stat->mode;
	tmp->stx_ino = stat->ino;
	tmp->stx_size = (u64)stat->size;
	tmp->stx_blocks = stat->blocks;
	tmp->stx_attributes_mask = stat->attributes_mask;
	tmp->stx_atime.tv_sec = stat->atime.tv_sec;
	tmp->stx_atime.tv_nsec = (u32)stat->atime.tv_nsec;
	tmp->stx_btime.tv_sec = stat->btime.tv_sec;
	tmp->stx_btime.tv_nsec = (u32)stat->btime.tv_nsec;
	tmp->stx_ctime.tv_sec = stat->ctime.tv_sec;
	tmp->stx_ctime.tv_nsec = (u32)stat->ctime.tv_nsec;
	tmp->stx_mtime.tv_sec = stat->mtime.tv_sec;
	tmp->stx_mtime.tv_nsec = (u32)stat->mtime.tv_nsec;
	tmp->stx_rdev_major = MAJOR(stat->rdev);
	tmp->stx_rdev_minor = MINOR(stat->rdev);
	tmp->stx_dev_major = MAJOR(stat->dev);
	tmp->stx_dev_minor = MINOR(stat->dev);
	tmp->stx_mnt_id = stat->mnt_id;
}

long sys_newfstat(unsigned int fd, struct stat_record *statbuf)
{
	struct kstat stat;
	struct stat_record tmp;
	int error = vfs_fstat((int)fd, &stat);
	if (error)
		return error;
	cp_new_stat(&stat, &tmp);
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long sys_newfstatat(int dfd, const char *filename, struct stat_record *statbuf, int flag)
{
	struct kstat stat;
	struct stat_record tmp;
	int error = vfs_fstatat(dfd, filename, &stat, flag);
	if (error)
		return error;
	cp_new_stat(&stat, &tmp);
	return copy_to_user(statbuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long do_statx(int dfd, struct filename *filename, unsigned int flags, unsigned int mask,
	      struct statx_record *buffer)
{
	struct kstat stat;
	struct statx_record tmp;

	if ((flags & AT_STATX_SYNC_TYPE) == AT_STATX_SYNC_TYPE)
		return -EINVAL;
	if (mask & STATX__RESERVED)
		return -EINVAL;
	int error = vfs_statx_name(dfd, filename, (int)flags, &stat, mask);
	if (error)
		return error;
	cp_statx(&stat, &tmp);
	return copy_to_user(buffer, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

long sys_statx(int dfd, const char *filename, unsigned flags, unsigned int mask, struct statx_record *buffer)
{
	struct filename *name = getname_flags(filename, (flags & AT_EMPTY_PATH) ? LK_EMPTY : 0, nullptr);
	if (IS_ERR(name))
		return PTR_ERR(name);
	long ret = do_statx(dfd, name, flags, mask, buffer);
	putname(name);
	return ret;
}

/* ---- byte counts in 512-byte blocks and a remainder ---- */

void __inode_add_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks += (u64)(bytes >> 9);
	bytes &= 511;
	inode->i_bytes += (unsigned short)bytes;
	if (inode->i_bytes >= 512) {
		inode->i_blocks++;
		inode->i_bytes -= 512;
	}
}

void inode_add_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_add_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}

void __inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks -= (u64)(bytes >> 9);
	bytes &= 511;
	if (inode->i_bytes < bytes) {
		inode->i_blocks--;
		inode->i_bytes += 512;
	}
	inode->i_bytes -= (unsigned short)bytes;
}

void inode_sub_bytes(struct inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_sub_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}

loff_t inode_get_bytes(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	loff_t ret = (loff_t)(inode->i_blocks << 9) + inode->i_bytes;
	spin_unlock(&inode->i_lock);
	return ret;
}

void inode_set_bytes(struct inode *inode, loff_t bytes)
{
	inode->i_blocks = (u64)(bytes >> 9);
	inode->i_bytes = bytes & 511;
}
