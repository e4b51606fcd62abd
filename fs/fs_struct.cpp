/* A task's file-system context: root, working directory and umask,
 * shared by threads made with a shared context, copied otherwise. */
#include <vemar/fs_struct.h>
#include <vemar/sched.h>
#include <vemar/slab.h>
#include <vemar/panic.h>
#include "internal.h"

struct fs_struct init_fs = {
	.users = 1,
	.lock = __SPIN_LOCK_UNLOCKED(init_fs.lock),
	.seq = SEQCNT_ZERO(init_fs.seq),
	.umask = 0022,
	.in_exec = 0,
	.root = { nullptr, nullptr },
	.pwd = { nullptr, nullptr },
};

namespace {
struct kmem_cache *fs_cachep;

struct fs_struct *alloc_fs()
{
	if (fs_cachep)
		return (struct fs_struct *)kmem_cache_alloc(fs_cachep, GFP_KERNEL);
	return (struct fs_struct *)kmalloc(sizeof(struct fs_struct), GFP_KERNEL);
}

void release_fs(struct fs_struct *fs)
{
	if (fs_cachep)
		kmem_cache_free(fs_cachep, fs);
	else
		kfree(fs);
}

} // namespace

void fs_struct_init(void)
{
	fs_cachep = kmem_cache_create("fs_cache", sizeof(struct fs_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
				      nullptr);
}

void set_fs_root(struct fs_struct *fs, const struct path *path)
{
	struct path old_root;

	path_get(path);
	spin_lock(&fs->lock);
	write_seqcount_begin(&fs->seq);
	old_root = fs->root;
	fs->root = *path;
	write_seqcount_end(&fs->seq);
	spin_unlock(&fs->lock);
	if (old_root.dentry)
		path_put(&old_root);
}

void set_fs_pwd(struct fs_struct *fs, const struct path *path)
{
	struct path old_pwd;

	path_get(path);
	spin_lock(&fs->lock);
	write_seqcount_begin(&fs->seq);
	old_pwd = fs->pwd;
	fs->pwd = *path;
	write_seqcount_end(&fs->seq);
	spin_unlock(&fs->lock);
	if (old_pwd.dentry)
		path_put(&old_pwd);
}

namespace {
inline int replace_path(struct path *p, const struct path *old, const struct path *new_path)
{
	if (likely(p->dentry != old->dentry || p->mnt != old->mnt))
		return 0;
	*p = *new_path;
	return 1;
}
} // namespace

void chroot_fs_refs(const struct path *old_root, const struct path *new_root)
{
	/* The task list belongs to the process code; until it exists the
	 * only context is the boot task's. */
	struct fs_struct *fs = current->fs;
	int count = 0;

	if (fs) {
		int hits = 0;
		spin_lock(&fs->lock);
		write_seqcount_begin(&fs->seq);
		hits += replace_path(&fs->root, old_root, new_root);
		hits += replace_path(&fs->pwd, old_root, new_root);
		write_seqcount_end(&fs->seq);
		while (hits--) {
			count++;
			path_get(new_root);
		}
		spin_unlock(&fs->lock);
	}
	while (count--)
		path_put(old_root);
}

void free_fs_struct(struct fs_struct *fs)
{
	path_put(&fs->root);
	path_put(&fs->pwd);
	release_fs(fs);
}

void exit_fs(struct task_struct *tsk)
{
	struct fs_struct *fs = tsk->fs;

	if (fs) {
		int kill;
		task_lock(tsk);
		spin_lock(&fs->lock);
		tsk->fs = nullptr;
		kill = !--fs->users;
		spin_unlock(&fs->lock);
		task_unlock(tsk);
		if (kill)
			free_fs_struct(fs);
	}
}

struct fs_struct *copy_fs_struct(struct fs_struct *old)
{
	struct fs_struct *fs = alloc_fs();
	if (fs) {
		fs->users = 1;
		fs->in_exec = 0;
		spin_lock_init(&fs->lock);
		seqcount_init(&fs->seq);
		fs->umask = old->umask;
		spin_lock(&old->lock);
		fs->root = old->root;
		path_get(&fs->root);
		fs->pwd = old->pwd;
		path_get(&fs->pwd);
		spin_unlock(&old->lock);
	}
	return fs;
}

int unshare_fs_struct(void)
{
	struct fs_struct *fs = current->fs;
	struct fs_struct *new_fs = copy_fs_struct(fs);
	int kill;

	if (!new_fs)
		return -ENOMEM;
	task_lock(current);
	spin_lock(&fs->lock);
	kill = !--fs->users;
	current->fs = new_fs;
	spin_unlock(&fs->lock);
	task_unlock(current);
	if (kill)
		free_fs_struct(fs);
	return 0;
}

int copy_fs(unsigned long clone_flags, struct task_struct *tsk)
{
	struct fs_struct *fs = current->fs;
	if (clone_flags & 0x200) {
		spin_lock(&fs->lock);
		if (fs->in_exec) {
			spin_unlock(&fs->lock);
			return -EAGAIN;
		}
		fs->users++;
		spin_unlock(&fs->lock);
		tsk->fs = fs;
		return 0;
	}
	tsk->fs = copy_fs_struct(fs);
	if (!tsk->fs)
		return -ENOMEM;
	return 0;
}

int current_umask(void)
{
	return current->fs->umask;
}

struct fs_struct *current_fs(void)
{
	return current->fs;
}
