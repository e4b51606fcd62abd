/* devpts: the file system of pseudo-terminal slave nodes, one instance per
 * mount with its own index space.  Used by the pseudo-terminal driver
 * (drivers/tty/pty.cpp); fs/devpts/inode.cpp. */
#pragma once

#include <vemar/types.h>

struct pts_fs_info;
struct file;
struct dentry;
struct vfsmount;

#define DEVPTS_SUPER_MAGIC 0x1cd1
#define NR_UNIX98_PTY_MAX (1 << 20)

__BEGIN_DECLS
struct vfsmount *devpts_mntget(struct file *file, struct pts_fs_info *fsi);
struct pts_fs_info *devpts_acquire(struct file *filp);
void devpts_release(struct pts_fs_info *fsi);
int devpts_new_index(struct pts_fs_info *fsi);
void devpts_kill_index(struct pts_fs_info *fsi, int idx);
struct dentry *devpts_pty_new(struct pts_fs_info *fsi, int index, void *priv);
void *devpts_get_priv(struct dentry *dentry);
void devpts_pty_kill(struct dentry *dentry);
__END_DECLS
