/* Setting a path's access and modification times: to the given values,
 * to the current time, or leaving one of them as it is. */
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/mount.h>
#include <vemar/errno.h>
#include <vemar/syscalls.h>
#include <vemar/binfmts.h>
#include <vemar/posix-timers.h>
#include "internal.h"

int vfs_utimes(const struct path *path, struct timespec64 *times)
{
	struct iattr newattrs = {};
	struct inode *inode = path->dentry->d_inode;

	if (times) {
		for (int i = 0; i < 2; i++)
			if (times[i].tv_nsec != UTIME_NOW && times[i].tv_nsec != UTIME_OMIT &&
			    (times[i].tv_nsec < 0 || times[i].tv_nsec >= 1000000000L))
				return -EINVAL;
		if (times[0].tv_nsec == UTIME_NOW && times[1].tv_nsec == UTIME_NOW)
			times = nullptr;
	}

	int error = mnt_want_write(path->mnt);
	if (error)
		return error;
	newattrs.ia_valid = ATTR_CTIME | ATTR_MTIME | ATTR_ATIME;
	if (times) {
		if (times[0].tv_nsec == UTIME_OMIT) {
			newattrs.ia_valid &= ~ATTR_ATIME;
		} else if (times[0].tv_nsec != UTIME_NOW) {
			newattrs.ia_atime = times[0];
			newattrs.ia_valid |= ATTR_ATIME_SET;
		}
		if (times[1].tv_nsec == UTIME_OMIT) {
			newattrs.ia_valid &= ~ATTR_MTIME;
		} else if (times[1].tv_nsec != UTIME_NOW) {
			newattrs.ia_mtime = times[1];
			newattrs.ia_valid |= ATTR_MTIME_SET;
		}
		newattrs.ia_valid |= ATTR_TIMES_SET;
	} else {
		newattrs.ia_valid |= ATTR_TOUCH;
	}
	inode_lock(inode);
	error = notify_change(mnt_user_ns(path->mnt), path->dentry, &newattrs, nullptr);
	inode_unlock(inode);
	mnt_drop_write(path->mnt);
	return error;
}

long do_utimes(int dfd, const char __user *filename, struct timespec64 *times, int flags)
{
	if (!filename && dfd != AT_FDCWD) {
		if (flags)
			return -EINVAL;
		struct fd f = fdget((unsigned int)dfd);
		if (!f.file)
			return -EBADF;
		long error = vfs_utimes(&f.file->f_path, times);
		fdput(f);
		return error;
	}
	if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH))
		return -EINVAL;
	unsigned int lookup_flags = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : LK_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		lookup_flags |= LK_EMPTY;
	for (;;) {
		struct filename *name = getname_flags(filename, lookup_flags & LK_EMPTY, nullptr);
		struct path path;
		long error = filename_lookup(dfd, name, lookup_flags, &path, nullptr);
		putname(name);
		if (error)
			return error;
		error = vfs_utimes(&path, times);
		path_put(&path);
		if (error == -ESTALE && !(lookup_flags & LK_REVAL)) {
			lookup_flags |= LK_REVAL;
			continue;
		}
		return error;
	}
}

/* The user's times are two records of 64-bit seconds and nanoseconds. */
SYSCALL_DEFINE4(utimensat, int, dfd, const char __user *, filename, const char __user *, utimes, int, flags)
{
	struct timespec64 tstimes[2];
	if (utimes) {
		if (get_timespec64(&tstimes[0], utimes) || get_timespec64(&tstimes[1], utimes + 16))
			return -EFAULT;
		if (tstimes[0].tv_nsec == UTIME_OMIT && tstimes[1].tv_nsec == UTIME_OMIT)
			return 0;
	}
	return do_utimes(dfd, filename, utimes ? tstimes : nullptr, flags);
}
