/* What the parts of kernfs share among themselves. */
#pragma once

#include <vemar/kernfs.h>
#include <vemar/rwsem.h>
#include <vemar/spinlock.h>
#include <vemar/fs.h>
#include <vemar/time64.h>

struct kernfs_iattrs {
	kuid_t ia_uid;
	kgid_t ia_gid;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
};

/* One mounted super block of a hierarchy. */
struct kernfs_super_info {
	struct super_block *sb;
	struct kernfs_root *root;
	const void *ns;
	struct list_head node;
};

static inline struct kernfs_super_info *kernfs_info(struct super_block *sb)
{
	return (struct kernfs_super_info *)sb->s_fs_info;
}

static inline struct kernfs_node *kernfs_dentry_node(struct dentry *dentry)
{
	return dentry->d_inode ? (struct kernfs_node *)dentry->d_inode->i_private : nullptr;
}

static inline bool kernfs_active(struct kernfs_node *kn)
{
	return atomic_read(&kn->active) >= 0;
}

__BEGIN_DECLS
extern struct rw_semaphore kernfs_rwsem;
extern spinlock_t kernfs_rename_lock;
extern struct kmem_cache *kernfs_node_cache;
extern struct kmem_cache *kernfs_iattrs_cache;
extern const struct super_operations kernfs_sops;
extern const struct inode_operations kernfs_dir_iops;
extern const struct file_operations kernfs_dir_fops;
extern const struct dentry_operations kernfs_dops;
extern const struct inode_operations kernfs_symlink_iops;
extern const struct inode_operations kernfs_iops;

struct kernfs_iattrs *kernfs_iattrs_get(struct kernfs_node *kn);
struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn);
void kernfs_update_time(struct kernfs_node *kn);
__END_DECLS
