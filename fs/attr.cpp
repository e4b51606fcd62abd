// SPDX-License-Identifier: GPL-2.0
/* Attribute changes: the one gate every change of owner, group, mode, size
 * or times passes (notify_change), the checks file systems run on a
 * request (setattr_prepare, inode_newsize_ok) and the generic copy into
 * the inode.  No security module, lease or notification service exists
 * yet, so their steps have nothing to consult. */
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/sched.h>
#include <vemar/signal_group.h>
#include <vemar/bug.h>
#include "internal.h"

#include <vemar/signal.h>

namespace {
bool chown_ok(struct user_namespace *mnt_userns, const struct inode *inode, kuid_t uid)
{
	kuid_t kuid = i_uid_into_mnt(mnt_userns, inode);
	if (uid_eq(current_fsuid(), kuid) && uid_eq(uid, inode->i_uid))
		return true;
	if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_CHOWN))
		return true;
	if (!uid_valid(kuid) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN))
		return true;
	return false;
}

bool chgrp_ok(struct user_namespace *mnt_userns, const struct inode *inode, kgid_t gid)
{
	kgid_t kgid = i_gid_into_mnt(mnt_userns, inode);
	if (uid_eq(current_fsuid(), i_uid_into_mnt(mnt_userns, inode))) {
		kgid_t mapped = mapped_kgid_fs(mnt_userns, i_user_ns(inode), gid);
		if (gid_eq(gid, inode->i_gid) || in_group_p(mapped))
			return true;
	}
	if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_CHOWN))
		return true;
	if (!gid_valid(kgid) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN))
		return true;
	return false;
}
} // namespace

int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
	if (offset < 0)
		return -EINVAL;
	if (inode->i_size < offset) {
		struct signal_group *sig = current->signal;
		u64 limit = sig ? sig->rlim[RLIMIT_FSIZE].rlim_cur : ~0ULL;
		if (limit != ~0ULL && (u64)offset > limit) {
			send_sig(25, current, 0);
			return -EFBIG;
		}
		if (offset > inode->i_sb->s_maxbytes)
			return -EFBIG;
	} else {
		if (IS_SWAPFILE(inode))
			return -ETXTBSY;
	}
	return 0;
}

int setattr_prepare(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & ATTR_SIZE) {
		int error = inode_newsize_ok(inode, attr->ia_size);
		if (error)
			return error;
	}
	if (ia_valid & ATTR_FORCE)
		return 0;
	if ((ia_valid & ATTR_UID) && !chown_ok(mnt_userns, inode, attr->ia_uid))
		return -EPERM;
	if ((ia_valid & ATTR_GID) && !chgrp_ok(mnt_userns, inode, attr->ia_gid))
		return -EPERM;
	if (ia_valid & ATTR_MODE) {
		if (!inode_owner_or_capable(mnt_userns, inode))
			return -EPERM;
		kgid_t gid = (ia_valid & ATTR_GID) ? mapped_kgid_fs(mnt_userns, i_user_ns(inode), attr->ia_gid)
						   : i_gid_into_mnt(mnt_userns, inode);
		if (!in_group_p(gid) && !capable_wrt_inode_uidgid(mnt_userns, inode, CAP_FSETID))
			attr->ia_mode &= ~S_ISGID;
	}
	if ((ia_valid & (ATTR_MTIME_SET | ATTR_ATIME_SET | ATTR_TIMES_SET)) &&
	    !inode_owner_or_capable(mnt_userns, inode))
		return -EPERM;
	return 0;
}

void setattr_copy(struct user_namespace *mnt_userns, struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & ATTR_UID)
		inode->i_uid = attr->ia_uid;
	if (ia_valid & ATTR_GID)
		inode->i_gid = attr->ia_gid;
	if (ia_valid & ATTR_ATIME)
		inode->i_atime = attr->ia_atime;
	if (ia_valid & ATTR_MTIME)
		inode->i_mtime = attr->ia_mtime;
	if (ia_valid & ATTR_CTIME)
		inode->i_ctime = attr->ia_ctime;
	if (ia_valid & ATTR_MODE) {
		umode_t mode = attr->ia_mode;
		if (!in_group_p(i_gid_into_mnt(mnt_userns, inode)) &&
		    !capable_wrt_inode_uidgid(mnt_userns, inode, CAP_FSETID))
			mode &= ~S_ISGID;
		inode->i_mode = mode;
	}
}

int may_setattr(struct user_namespace *mnt_userns, struct inode *inode, unsigned int ia_valid)
{
	if (ia_valid & (ATTR_MODE | ATTR_UID | ATTR_GID | ATTR_TIMES_SET)) {
		if (IS_IMMUTABLE(inode) || IS_APPEND(inode))
			return -EPERM;
	}
	if (ia_valid & ATTR_TOUCH) {
		if (IS_IMMUTABLE(inode))
			return -EPERM;
		if (!inode_owner_or_capable(mnt_userns, inode)) {
			int error = inode_permission(mnt_userns, inode, MAY_WRITE);
			if (error)
				return error;
		}
	}
	return 0;
}

int notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr,
		  struct inode **)
{
	struct inode *inode = dentry->d_inode;
	umode_t mode = inode->i_mode;
	struct timespec64 now;
	unsigned int ia_valid = attr->ia_valid;
	int error;

	error = may_setattr(mnt_userns, inode, ia_valid);
	if (error)
		return error;
	if ((ia_valid & ATTR_MODE)) {
		umode_t amode = attr->ia_mode;
		if ((amode & S_ISUID) || ((amode & S_ISGID) && (amode & S_IXGRP)))
			inode->i_flags &= ~S_NOSEC;
	}
	now = current_time(inode);
	attr->ia_ctime = now;
	if (!(ia_valid & ATTR_ATIME_SET))
		attr->ia_atime = now;
	else
		attr->ia_atime = timestamp_truncate(attr->ia_atime, inode);
	if (!(ia_valid & ATTR_MTIME_SET))
		attr->ia_mtime = now;
	else
		attr->ia_mtime = timestamp_truncate(attr->ia_mtime, inode);
	/* No security module: no privilege attribute to kill. */
	if (ia_valid & ATTR_KILL_PRIV)
		ia_valid &= ~ATTR_KILL_PRIV;

	BUG_ON((ia_valid & (ATTR_KILL_SUID | ATTR_KILL_SGID)) && (ia_valid & ATTR_MODE));
	if (ia_valid & ATTR_KILL_SUID) {
		if (mode & S_ISUID) {
			ia_valid = attr->ia_valid |= ATTR_MODE;
			attr->ia_mode = (umode_t)(inode->i_mode & ~S_ISUID);
		}
	}
	if (ia_valid & ATTR_KILL_SGID) {
		if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
			if (!(ia_valid & ATTR_MODE)) {
				ia_valid = attr->ia_valid |= ATTR_MODE;
				attr->ia_mode = inode->i_mode;
			}
			attr->ia_mode &= ~S_ISGID;
		}
	}
	if (!(attr->ia_valid & ~(ATTR_KILL_SUID | ATTR_KILL_SGID)))
		return 0;

	if ((ia_valid & ATTR_UID) && !kuid_has_mapping(inode->i_sb->s_user_ns, attr->ia_uid))
		return -EOVERFLOW;
	if ((ia_valid & ATTR_GID) && !kgid_has_mapping(inode->i_sb->s_user_ns, attr->ia_gid))
		return -EOVERFLOW;
	if (!(ia_valid & ATTR_UID) && !uid_valid(i_uid_into_mnt(mnt_userns, inode)))
		return -EOVERFLOW;
	if (!(ia_valid & ATTR_GID) && !gid_valid(i_gid_into_mnt(mnt_userns, inode)))
		return -EOVERFLOW;

	if (inode->i_op->setattr)
		return inode->i_op->setattr(mnt_userns, dentry, attr);
	return simple_setattr(mnt_userns, dentry, attr);
}

int simple_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	int error = setattr_prepare(mnt_userns, dentry, iattr);
	if (error)
		return error;
	if (iattr->ia_valid & ATTR_SIZE)
		truncate_setsize(inode, iattr->ia_size);
	setattr_copy(mnt_userns, inode, iattr);
	mark_inode_dirty(inode);
	return 0;
}
