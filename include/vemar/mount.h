/* Mounts as other subsystems see them: the public part of a mount, its
 * flags, references and write access.  The mount tree itself is the VFS
 * core's (fs/mount.h). */
#pragma once

#include <vemar/types.h>

struct dentry;
struct super_block;
struct user_namespace;
struct fs_type;
struct fs_context;
struct path;
struct file;

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags;
	struct user_namespace *mnt_userns;
};

#define MNT_NOSUID 0x1
#define MNT_NODEV 0x2
#define MNT_NOEXEC 0x4
#define MNT_NOATIME 0x8
#define MNT_NODIRATIME 0x10
#define MNT_RELATIME 0x20
#define MNT_READONLY 0x40
#define MNT_NOSYMFOLLOW 0x80
#define MNT_SHRINKABLE 0x100
#define MNT_WRITE_HOLD 0x200
#define MNT_SHARED 0x1000
#define MNT_UNBINDABLE 0x2000
#define MNT_INTERNAL 0x4000
#define MNT_LOCK_ATIME 0x40000
#define MNT_LOCK_NOEXEC 0x80000
#define MNT_LOCK_NOSUID 0x100000
#define MNT_LOCK_NODEV 0x200000
#define MNT_LOCK_READONLY 0x400000
#define MNT_LOCKED 0x800000
#define MNT_DOOMED 0x1000000
#define MNT_SYNC_UMOUNT 0x2000000
#define MNT_MARKED 0x4000000
#define MNT_UMOUNT 0x8000000
#define MNT_CURSOR 0x10000000
#define MNT_ATIME_MASK 0x38
#define MNT_USER_SETTABLE_MASK 0xff
#define MNT_INTERNAL_FLAGS (MNT_SHARED | MNT_WRITE_HOLD | MNT_INTERNAL | MNT_DOOMED | MNT_SYNC_UMOUNT | \
			    MNT_MARKED | MNT_CURSOR)

/* Flags of the mount call. */
#define MS_RDONLY 0x1UL
#define MS_NOSUID 0x2UL
#define MS_NODEV 0x4UL
#define MS_NOEXEC 0x8UL
#define MS_SYNCHRONOUS 0x10UL
#define MS_REMOUNT 0x20UL
#define MS_MANDLOCK 0x40UL
#define MS_DIRSYNC 0x80UL
#define MS_NOSYMFOLLOW 0x100UL
#define MS_NOATIME 0x400UL
#define MS_NODIRATIME 0x800UL
#define MS_BIND 0x1000UL
#define MS_MOVE 0x2000UL
#define MS_REC 0x4000UL
#define MS_SILENT 0x8000UL
#define MS_POSIXACL 0x10000UL
#define MS_UNBINDABLE 0x20000UL
#define MS_PRIVATE 0x40000UL
#define MS_SLAVE 0x80000UL
#define MS_SHARED 0x100000UL
#define MS_RELATIME 0x200000UL
#define MS_I_VERSION 0x800000UL
#define MS_STRICTATIME 0x1000000UL
#define MS_LAZYTIME 0x2000000UL
#define MS_NOUSER 0x80000000UL
#define MS_MGC_VAL 0xC0ED0000UL
#define MS_MGC_MSK 0xffff0000UL
#define MS_RMT_MASK 0x2800051UL
#define MS_SB_FLAGS_MASK 0x28180d1UL

/* Flags of umount. */
#define MNT_FORCE 0x1
#define MNT_DETACH 0x2
#define MNT_EXPIRE 0x4
#define UMOUNT_NOFOLLOW 0x8

__BEGIN_DECLS
extern int sysctl_mount_max;
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);
int mnt_get_count(struct vfsmount *mnt);
struct vfsmount *vfs_create_mount(struct fs_context *fc);
struct vfsmount *fc_mount(struct fs_context *fc);
struct vfsmount *vfs_kern_mount(struct fs_type *type, int flags, const char *name, void *data);
struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct fs_type *type, const char *name,
			      void *data);
struct vfsmount *kern_mount(struct fs_type *type);
void kern_unmount(struct vfsmount *mnt);
struct vfsmount *lookup_mnt(const struct path *path);
bool path_is_mountpoint(const struct path *path);
bool path_is_under(const struct path *path1, const struct path *path2);
int __mnt_want_write(struct vfsmount *mnt);
void __mnt_drop_write(struct vfsmount *mnt);
int mnt_want_write(struct vfsmount *mnt);
void mnt_drop_write(struct vfsmount *mnt);
bool __mnt_is_readonly(struct vfsmount *mnt);
int path_mount(const char *dev_name, struct path *path, const char *type_page, unsigned long flags,
	       void *data_page);
int path_umount(struct path *path, int flags);
/* The mount call with kernel copies of type, source and option page and
 * the user's directory name. */
long do_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags,
	      void *data_page);
void __detach_mounts(struct dentry *dentry);
void mnt_init(void);
/* Number of live mounts (diagnostics and tests). */
long mnt_count_live(void);
__END_DECLS
