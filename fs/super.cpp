/* Superblocks: one instance of a file system.  Allocation, finding or
 * creating an instance for a mount request, the passive and active
 * references, shutdown and the kill functions, anonymous device numbers,
 * iterators, and the get-tree helpers file systems use.
 *
 * sb_lock guards the list of all instances, every type's instance list and
 * every passive count; it is never held while sleeping. */
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/mount.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/idr.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/rcupdate.h>
#include "internal.h"

namespace {
LIST_HEAD(super_blocks);
DEFINE_SPINLOCK(sb_lock);
DEFINE_IDA(unnamed_dev_ida);

void destroy_unused_super(struct super_block *s)
{
	if (!s)
		return;
	up_write(&s->s_umount);
	kfree(s->s_subtype);
	kfree(s);
}

struct super_block *alloc_super(struct fs_type *type, int flags, struct user_namespace *user_ns)
{
	struct super_block *s = (struct super_block *)kzalloc(sizeof(struct super_block), GFP_KERNEL);

	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_mounts);
	s->s_user_ns = user_ns;
	init_rwsem(&s->s_umount);
	down_write(&s->s_umount);
	s->s_bdi = nullptr;
	INIT_HLIST_NODE(&s->s_instances);
	INIT_HLIST_HEAD(&s->s_roots);
	mutex_init(&s->s_sync_lock);
	INIT_LIST_HEAD(&s->s_inodes);
	spin_lock_init(&s->s_inode_list_lock);
	INIT_LIST_HEAD(&s->s_inodes_wb);
	spin_lock_init(&s->s_inode_wblist_lock);
	INIT_LIST_HEAD(&s->s_inode_lru);
	dentry_sb_init(s);
	s->s_flags = (unsigned long)(unsigned)flags;
	if (s->s_user_ns != &init_user_ns)
		s->s_iflags |= SB_I_NODEV;
	s->s_count = 1;
	atomic_set(&s->s_active, 1);
	mutex_init(&s->s_vfs_rename_mutex);
	s->s_maxbytes = 0x7fffffff;
	static const struct super_operations default_op = {};
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->s_time_min = (time64_t)(1ULL << 63);
	s->s_time_max = (time64_t)((1ULL << 63) - 1);
	return s;
}

void __put_super(struct super_block *s)
{
	if (!--s->s_count) {
		list_del_init(&s->s_list);
		WARN_ON(!list_empty(&s->s_mounts));
		kfree(s->s_subtype);
		/* Nobody walks the list without sb_lock. */
		kfree(s);
	}
}

bool grab_super(struct super_block *s)
{
	s->s_count++;
	spin_unlock(&sb_lock);
	down_write(&s->s_umount);
	if ((s->s_flags & SB_BORN) && atomic_inc_not_zero(&s->s_active)) {
		put_super(s);
		return true;
	}
	up_write(&s->s_umount);
	put_super(s);
	return false;
}
} // namespace


void put_super(struct super_block *sb)
{
	spin_lock(&sb_lock);
	__put_super(sb);
	spin_unlock(&sb_lock);
}

void deactivate_locked_super(struct super_block *s)
{
	struct fs_type *fs = s->s_type;
	if (atomic_dec_and_test(&s->s_active)) {
		fs->kill_sb(s);
		put_filesystem(fs);
		put_super(s);
	} else {
		up_write(&s->s_umount);
	}
}

void deactivate_super(struct super_block *s)
{
	if (atomic_fetch_add_unless(&s->s_active, -1, 1) == 1) {
		down_write(&s->s_umount);
		deactivate_locked_super(s);
	}
}

void generic_shutdown_super(struct super_block *sb)
{
	const struct super_operations *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sb->s_flags &= ~SB_ACTIVE;
		evict_inodes(sb);
		if (sop->put_super)
			sop->put_super(sb);
		if (!list_empty(&sb->s_inodes)) {
			printk("VFS: Busy inodes after unmount of %s. Self-destruct in 5 seconds.  Have a nice day...\n",
			       sb->s_id);
		}
	}
	spin_lock(&sb_lock);
	hlist_del_init(&sb->s_instances);
	spin_unlock(&sb_lock);
	up_write(&sb->s_umount);
}

struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *))
{
	struct super_block *s = nullptr;
	struct super_block *old;
	struct user_namespace *user_ns = fc->global ? &init_user_ns : fc->user_ns;
	int err;

retry:
	spin_lock(&sb_lock);
	if (test) {
		hlist_for_each_entry(old, &fc->fs_type->fs_supers, s_instances) {
			if (test(old, fc))
				goto share_extant_sb;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(fc->fs_type, (int)fc->sb_flags, user_ns);
		if (!s)
			return (struct super_block *)ERR_PTR(-ENOMEM);
		goto retry;
	}
	s->s_fs_info = fc->proposed_fs_info;
	err = set(s, fc);
	if (err) {
		s->s_fs_info = nullptr;
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(err);
	}
	fc->proposed_fs_info = nullptr;
	s->s_type = fc->fs_type;
	s->s_iflags |= fc->sb_internal_flags;
	strscpy(s->s_id, s->s_type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &s->s_type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(s->s_type);
	return s;

share_extant_sb:
	if (user_ns != old->s_user_ns) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(-EBUSY);
	}
	if (!grab_super(old))
		goto retry;
	destroy_unused_super(s);
	return old;
}

void iterate_supers(void (*f)(struct super_block *, void *), void *arg)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		down_read(&sb->s_umount);
		if (sb->s_root && (sb->s_flags & SB_BORN))
			f(sb, arg);
		up_read(&sb->s_umount);
		spin_lock(&sb_lock);
		if (p)
			__put_super(p);
		p = sb;
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

int get_anon_bdev(dev_t *p)
{
	int dev = ida_alloc_range(&unnamed_dev_ida, 1, (1 << MINORBITS) - 1, GFP_ATOMIC);
	if (dev == -ENOSPC)
		dev = -EMFILE;
	if (dev < 0)
		return dev;
	*p = MKDEV(0, (unsigned)dev);
	return 0;
}

void free_anon_bdev(dev_t dev)
{
	ida_free(&unnamed_dev_ida, MINOR(dev));
}

int set_anon_super(struct super_block *s, void *)
{
	return get_anon_bdev(&s->s_dev);
}

int set_anon_super_fc(struct super_block *sb, struct fs_context *)
{
	return set_anon_super(sb, nullptr);
}

void kill_anon_super(struct super_block *sb)
{
	dev_t dev = sb->s_dev;
	generic_shutdown_super(sb);
	free_anon_bdev(dev);
}

void kill_litter_super(struct super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

namespace {
int test_keyed_super(struct super_block *sb, struct fs_context *fc)
{
	return sb->s_fs_info == fc->proposed_fs_info;
}

int test_single_super(struct super_block *, struct fs_context *)
{
	return 1;
}
} // namespace

int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
		  int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	int (*test)(struct super_block *, struct fs_context *);
	struct super_block *sb;
	int err;

	switch (keying) {
	case vfs_get_single_super:
	case vfs_get_single_reconf_super:
		test = test_single_super;
		break;
	case vfs_get_keyed_super:
		test = test_keyed_super;
		break;
	case vfs_get_independent_super:
		test = nullptr;
		break;
	default:
		BUG();
	}
	sb = sget_fc(fc, test, set_anon_super_fc);
	if (IS_ERR(sb))
		return (int)PTR_ERR(sb);
	if (!sb->s_root) {
		err = fill_super(sb, fc);
		if (err)
			goto error;
		sb->s_flags |= SB_ACTIVE;
		fc->root = dget(sb->s_root);
	} else {
		fc->root = dget(sb->s_root);
		if (keying == vfs_get_single_reconf_super) {
			err = reconfigure_super(fc);
			if (err < 0) {
				dput(fc->root);
				fc->root = nullptr;
				goto error;
			}
		}
	}
	return 0;
error:
	deactivate_locked_super(sb);
	return err;
}

int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_independent_super, fill_super);
}

int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_single_super, fill_super);
}

int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc),
		   void *key)
{
	fc->proposed_fs_info = key;
	return vfs_get_super(fc, vfs_get_keyed_super, fill_super);
}

int vfs_get_tree(struct fs_context *fc)
{
	struct super_block *sb;
	int error;

	if (fc->root)
		return -EBUSY;
	error = fc->ops->get_tree(fc);
	if (error < 0)
		return error;
	if (!fc->root) {
		pr_err("Filesystem %s get_tree() didn't set fc->root\n", fc->fs_type->name);
		BUG();
	}
	sb = fc->root->d_sb;
	smp_wmb();
	sb->s_flags |= SB_BORN;
	if (unlikely(sb->s_maxbytes < 0))
		WARN(1, "%s set sb->s_maxbytes to negative value (%lld)\n", fc->fs_type->name,
		     (long long)sb->s_maxbytes);
	return 0;
}

int reconfigure_super(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	int retval;

	if (fc->sb_flags_mask & ~0x2800051U)
		return -EINVAL;
	if (fc->ops->reconfigure) {
		retval = fc->ops->reconfigure(fc);
		if (retval)
			return retval;
	}
	sb->s_flags = (sb->s_flags & ~fc->sb_flags_mask) | (fc->sb_flags & fc->sb_flags_mask);
	return 0;
}

bool mount_capable(struct fs_context *fc)
{
	if (!(fc->fs_type->fs_flags & FS_USERNS_MOUNT))
		return capable(CAP_SYS_ADMIN);
	return ns_capable(fc->user_ns, CAP_SYS_ADMIN);
}
