/* Mounting a kernfs hierarchy: one super block per (hierarchy, namespace
 * tag), shared by all mounts of that pair. */
#include "kernfs-internal.h"
#include <vemar/fs_context.h>
#include <vemar/dcache.h>
#include <vemar/slab.h>
#include <vemar/errno.h>

namespace {
int kernfs_test_super(struct super_block *sb, struct fs_context *fc)
{
	struct kernfs_super_info *sb_info = kernfs_info(sb);
	struct kernfs_super_info *info = (struct kernfs_super_info *)fc->proposed_fs_info;
	return sb->s_op == &kernfs_sops && sb_info->root == info->root && sb_info->ns == info->ns;
}

int kernfs_fill_super(struct super_block *sb, struct kernfs_fs_context *kfc)
{
	struct kernfs_super_info *info = kernfs_info(sb);
	struct inode *inode;
	struct dentry *root;

	info->sb = sb;
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_iflags |= SB_I_NODEV;
	sb->s_magic = kfc->magic;
	sb->s_op = &kernfs_sops;
	sb->s_time_gran = 1;

	down_read(&kernfs_rwsem);
	inode = kernfs_get_inode(sb, info->root->kn);
	up_read(&kernfs_rwsem);
	if (!inode)
		return -ENOMEM;
	root = d_make_root(inode);
	if (!root)
		return -ENOMEM;
	sb->s_root = root;
	sb->s_d_op = &kernfs_dops;
	return 0;
}
} // namespace

const void *kernfs_super_ns(struct super_block *sb)
{
	return kernfs_info(sb)->ns;
}

int kernfs_get_tree(struct fs_context *fc)
{
	struct kernfs_fs_context *kfc = (struct kernfs_fs_context *)fc->fs_private;
	struct super_block *sb;
	struct kernfs_super_info *info;
	int error;

	info = (struct kernfs_super_info *)kzalloc(sizeof(*info), GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	info->root = kfc->root;
	info->ns = kfc->ns_tag;
	INIT_LIST_HEAD(&info->node);

	fc->proposed_fs_info = info;
	sb = sget_fc(fc, kernfs_test_super, set_anon_super_fc);
	if (IS_ERR(sb))
		return (int)PTR_ERR(sb);

	if (!sb->s_root) {
		struct kernfs_super_info *sbinfo = kernfs_info(sb);
		/* The super block owns the tag's reference now. */
		kfc->ns_tag = nullptr;
		kfc->new_sb_created = true;
		error = kernfs_fill_super(sb, kfc);
		if (error) {
			deactivate_locked_super(sb);
			return error;
		}
		sb->s_flags |= SB_ACTIVE;
		down_write(&kernfs_rwsem);
		list_add(&sbinfo->node, &sbinfo->root->supers);
		up_write(&kernfs_rwsem);
	}
	fc->root = dget(sb->s_root);
	return 0;
}

void kernfs_free_fs_context(struct fs_context *fc)
{
	kfree(fc->proposed_fs_info);
	fc->proposed_fs_info = nullptr;
}

void kernfs_kill_sb(struct super_block *sb)
{
	struct kernfs_super_info *info = kernfs_info(sb);

	down_write(&kernfs_rwsem);
	list_del(&info->node);
	up_write(&kernfs_rwsem);
	kill_anon_super(sb);
	kfree(info);
}
