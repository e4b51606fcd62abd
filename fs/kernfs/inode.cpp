/* Kernfs inodes: built on demand from nodes, numbered by node id, with
 * owner, group and times kept in the node so that they survive the inode
 * cache; permission and attribute refresh. */
#include "kernfs-internal.h"
#include <vemar/slab.h>
#include <vemar/mutex.h>
#include <vemar/ktime.h>
#include <vemar/user_namespace.h>
#include <vemar/errno.h>

namespace {
DEFINE_MUTEX(kernfs_iattr_mutex);

struct kernfs_iattrs *__kernfs_iattrs(struct kernfs_node *kn, bool alloc)
{
	struct kernfs_iattrs *ret;

	mutex_lock(&kernfs_iattr_mutex);
	if (kn->iattr || !alloc)
		goto out_unlock;
	kn->iattr = (struct kernfs_iattrs *)kmem_cache_zalloc(kernfs_iattrs_cache, GFP_KERNEL);
	if (!kn->iattr)
		goto out_unlock;
	kn->iattr->ia_uid = GLOBAL_ROOT_UID;
	kn->iattr->ia_gid = GLOBAL_ROOT_GID;
	ktime_get_real_ts64(&kn->iattr->ia_atime);
	kn->iattr->ia_mtime = kn->iattr->ia_atime;
	kn->iattr->ia_ctime = kn->iattr->ia_atime;
out_unlock:
	ret = kn->iattr;
	mutex_unlock(&kernfs_iattr_mutex);
	return ret;
}

void kernfs_refresh_inode(struct kernfs_node *kn, struct inode *inode)
{
	struct kernfs_iattrs *attrs = kn->iattr;

	inode->i_mode = kn->mode;
	if (attrs) {
		inode->i_uid = attrs->ia_uid;
		inode->i_gid = attrs->ia_gid;
		inode->i_atime = attrs->ia_atime;
		inode->i_mtime = attrs->ia_mtime;
		inode->i_ctime = attrs->ia_ctime;
	}
	if (kernfs_type(kn) == KERNFS_DIR)
		set_nlink(inode, (unsigned int)kn->dir.subdirs + 2);
}

int kernfs_iop_permission(struct user_namespace *, struct inode *inode, int mask)
{
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;

	down_read(&kernfs_rwsem);
	spin_lock(&inode->i_lock);
	kernfs_refresh_inode(kn, inode);
	spin_unlock(&inode->i_lock);
	up_read(&kernfs_rwsem);
	return generic_permission(&init_user_ns, inode, mask);
}

void kernfs_init_inode(struct kernfs_node *kn, struct inode *inode)
{
	kernfs_get(kn);
	inode->i_private = kn;
	inode->i_op = &kernfs_iops;
	inode->i_generation = 1;
	inode->i_mode = kn->mode;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	kernfs_refresh_inode(kn, inode);

	switch (kernfs_type(kn)) {
	case KERNFS_DIR:
		inode->i_op = &kernfs_dir_iops;
		inode->i_fop = &kernfs_dir_fops;
		if (kn->flags & KERNFS_EMPTY_DIR)
			make_empty_dir_inode(inode);
		break;
	case KERNFS_FILE:
		inode->i_size = kn->attr.size;
		inode->i_fop = &kernfs_file_fops;
		break;
	case KERNFS_LINK:
		inode->i_op = &kernfs_symlink_iops;
		break;
	default:
		BUG();
	}
	unlock_new_inode(inode);
}

void kernfs_evict_inode(struct inode *inode)
{
	struct kernfs_node *kn = (struct kernfs_node *)inode->i_private;
	clear_inode(inode);
	kernfs_put(kn);
}
} // namespace

const struct inode_operations kernfs_iops = {
	.permission = kernfs_iop_permission,
};

const struct super_operations kernfs_sops = {
	.drop_inode = generic_delete_inode,
	.evict_inode = kernfs_evict_inode,
	.statfs = simple_statfs,
};

struct kernfs_iattrs *kernfs_iattrs_get(struct kernfs_node *kn)
{
	return __kernfs_iattrs(kn, true);
}

int kernfs_setattr_owner(struct kernfs_node *kn, kuid_t uid, kgid_t gid)
{
	struct kernfs_iattrs *attrs = __kernfs_iattrs(kn, true);
	if (!attrs)
		return -ENOMEM;
	attrs->ia_uid = uid;
	attrs->ia_gid = gid;
	return 0;
}

int kernfs_setattr_mode(struct kernfs_node *kn, umode_t mode)
{
	down_write(&kernfs_rwsem);
	kn->mode = mode;
	up_write(&kernfs_rwsem);
	return 0;
}

void kernfs_update_time(struct kernfs_node *kn)
{
	if (kn->iattr) {
		ktime_get_real_ts64(&kn->iattr->ia_ctime);
		kn->iattr->ia_mtime = kn->iattr->ia_ctime;
	}
}

struct inode *kernfs_get_inode(struct super_block *sb, struct kernfs_node *kn)
{
	struct inode *inode = iget_locked(sb, (unsigned long)kn->id);
	if (inode && (inode->i_state & I_NEW))
		kernfs_init_inode(kn, inode);
	return inode;
}
