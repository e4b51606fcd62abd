/* Ids through a mount's id mapping: an inode's owner and group as a mount
 * shows them, and the caller's file-system ids as a file system would
 * store them.  The initial user namespace on a mount means no mapping. */
#pragma once

#include <vemar/fs.h>
#include <vemar/cred.h>
#include <vemar/uidgid.h>
#include <vemar/user_namespace.h>

static inline struct user_namespace *i_user_ns(const struct inode *inode)
{
	return inode->i_sb->s_user_ns;
}

static inline kuid_t mapped_kuid_fs(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid)
{
	if (mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kuid;
	uid_t uid = from_kuid(fs_userns, kuid);
	if (uid == (uid_t)-1)
		return INVALID_UID;
	return make_kuid(mnt_userns, uid);
}

static inline kgid_t mapped_kgid_fs(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kgid_t kgid)
{
	if (mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kgid;
	gid_t gid = from_kgid(fs_userns, kgid);
	if (gid == (gid_t)-1)
		return INVALID_GID;
	return make_kgid(mnt_userns, gid);
}

static inline kuid_t mapped_kuid_user(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid)
{
	if (mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kuid;
	uid_t uid = from_kuid(mnt_userns, kuid);
	if (uid == (uid_t)-1)
		return INVALID_UID;
	return make_kuid(fs_userns, uid);
}

static inline kgid_t mapped_kgid_user(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kgid_t kgid)
{
	if (mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kgid;
	gid_t gid = from_kgid(mnt_userns, kgid);
	if (gid == (gid_t)-1)
		return INVALID_GID;
	return make_kgid(fs_userns, gid);
}

static inline kuid_t i_uid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return mapped_kuid_fs(mnt_userns, i_user_ns(inode), inode->i_uid);
}

static inline kgid_t i_gid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return mapped_kgid_fs(mnt_userns, i_user_ns(inode), inode->i_gid);
}

static inline kuid_t mapped_fsuid(struct user_namespace *mnt_userns, struct super_block *sb)
{
	return mapped_kuid_user(mnt_userns, sb->s_user_ns, current_fsuid());
}

static inline kgid_t mapped_fsgid(struct user_namespace *mnt_userns, struct super_block *sb)
{
	return mapped_kgid_user(mnt_userns, sb->s_user_ns, current_fsgid());
}

static inline bool fsuidgid_has_mapping(struct super_block *sb, struct user_namespace *mnt_userns)
{
	struct user_namespace *fs_userns = sb->s_user_ns;
	kuid_t kuid = mapped_kuid_user(mnt_userns, fs_userns, current_fsuid());
	kgid_t kgid = mapped_kgid_user(mnt_userns, fs_userns, current_fsgid());
	return uid_valid(kuid) && gid_valid(kgid) && kuid_has_mapping(fs_userns, kuid) &&
	       kgid_has_mapping(fs_userns, kgid);
}
