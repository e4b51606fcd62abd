/* ramfs: the disk-less file system whose files live in memory only; the
 * initial root can be built on it. */
#pragma once

#include <vemar/fs.h>

__BEGIN_DECLS
extern struct fs_type ramfs_fs_type;
struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev);
int ramfs_init_fs_context(struct fs_context *fc);
void ramfs_kill_sb(struct super_block *sb);
int init_ramfs_fs(void);
__END_DECLS
