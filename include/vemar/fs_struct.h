/* The file-system context of a task: root, working directory and umask,
 * shared between threads created with a shared context. */
#pragma once

#include <vemar/fs.h>
#include <vemar/spinlock.h>
#include <vemar/seqlock.h>

struct task_struct;

struct fs_struct {
	int users;
	spinlock_t lock;
	seqcount_t seq;
	int umask;
	int in_exec;
	struct path root;
	struct path pwd;
};

__BEGIN_DECLS
extern struct fs_struct init_fs;
void set_fs_root(struct fs_struct *fs, const struct path *path);
void set_fs_pwd(struct fs_struct *fs, const struct path *path);
void chroot_fs_refs(const struct path *old_root, const struct path *new_root);
struct fs_struct *copy_fs_struct(struct fs_struct *old);
void free_fs_struct(struct fs_struct *fs);
void exit_fs(struct task_struct *tsk);
int unshare_fs_struct(void);
/* Task creation: share (clone flag 0x200) or copy the parent's context. */
int copy_fs(unsigned long clone_flags, struct task_struct *tsk);
void fs_struct_init(void);
__END_DECLS

static inline void get_fs_root(struct fs_struct *fs, struct path *root)
{
	spin_lock(&fs->lock);
	*root = fs->root;
	path_get(root);
	spin_unlock(&fs->lock);
}

static inline void get_fs_pwd(struct fs_struct *fs, struct path *pwd)
{
	spin_lock(&fs->lock);
	*pwd = fs->pwd;
	path_get(pwd);
	spin_unlock(&fs->lock);
}
