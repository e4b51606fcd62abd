/* File-system statistics and the file-type codes of directory entries. */
#include <vemar/fs.h>
#include <vemar/statfs.h>
#include <vemar/mount.h>
#include <vemar/string.h>
#include "internal.h"

namespace {
int flags_by_mnt(int mnt_flags)
{
	int flags = 0;
	if (mnt_flags & MNT_READONLY)
		flags |= ST_RDONLY;
	if (mnt_flags & MNT_NOSUID)
		flags |= ST_NOSUID;
	if (mnt_flags & MNT_NODEV)
		flags |= ST_NODEV;
	if (mnt_flags & MNT_NOEXEC)
		flags |= ST_NOEXEC;
	if (mnt_flags & MNT_NOATIME)
		flags |= ST_NOATIME;
	if (mnt_flags & MNT_NODIRATIME)
		flags |= ST_NODIRATIME;
	if (mnt_flags & MNT_RELATIME)
		flags |= ST_RELATIME;
	if (mnt_flags & MNT_NOSYMFOLLOW)
		flags |= ST_NOSYMFOLLOW;
	return flags;
}

int flags_by_sb(unsigned long s_flags)
{
	int flags = 0;
	if (s_flags & SB_SYNCHRONOUS)
		flags |= ST_SYNCHRONOUS;
	if (s_flags & SB_MANDLOCK)
		flags |= ST_MANDLOCK;
	if (s_flags & SB_RDONLY)
		flags |= ST_RDONLY;
	return flags;
}

int calculate_f_flags(struct vfsmount *mnt)
{
	return ST_VALID | flags_by_mnt(mnt->mnt_flags) | flags_by_sb(mnt->mnt_sb->s_flags);
}

constexpr unsigned char fs_dtype_by_ftype[8] = { 0, 8, 4, 2, 6, 1, 12, 10 };
constexpr unsigned char fs_ftype_by_dtype[16] = { 0, 5, 3, 0, 2, 0, 4, 0, 1, 0, 7, 0, 6, 0, 0, 0 };
} // namespace

int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf)
{
	int retval;

	if (!dentry->d_sb->s_op->statfs)
		return -ENOSYS;
	memset(buf, 0, sizeof(*buf));
	retval = dentry->d_sb->s_op->statfs(dentry, buf);
	if (retval == 0 && buf->f_frsize == 0)
		buf->f_frsize = buf->f_bsize;
	return retval;
}

int vfs_get_fsid(struct dentry *dentry, fsid_t *fsid)
{
	struct kstatfs st;
	int error = statfs_by_dentry(dentry, &st);
	if (error)
		return error;
	*fsid = st.f_fsid;
	return 0;
}

int vfs_statfs(const struct path *path, struct kstatfs *buf)
{
	int error = statfs_by_dentry(path->dentry, buf);
	if (!error)
		buf->f_flags = calculate_f_flags(path->mnt);
	return error;
}

unsigned char fs_ftype_to_dtype(unsigned int filetype)
{
	if (filetype >= 8)
		return 0;
	return fs_dtype_by_ftype[filetype];
}

int fs_umode_to_ftype(umode_t mode)
{
	return fs_ftype_by_dtype[(mode & S_IFMT) >> 12];
}

unsigned char fs_umode_to_dtype(umode_t mode)
{
	return fs_ftype_to_dtype((unsigned)fs_umode_to_ftype(mode));
}
