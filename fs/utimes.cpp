/* Setting a path's access and modification times: to the given values,
 * to the current time, or leaving one of them as it is. */
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/mount.h>
#include <vemar/errno.h>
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
