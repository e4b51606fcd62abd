/* The mount tree: mount records and the places they hang on, their
 * hashes, references and write access; creating mounts from contexts and
 * for the kernel; attaching, unmounting and detaching; the classic mount
 * and unmount operations; and the start-up that builds the initial
 * namespace around "rootfs".
 *
 * Lock order: a mountpoint dentry's inode lock, then namespace_sem, then
 * mount_lock; mount_lock nests inside a superblock's s_umount, and a
 * dentry's lock nests inside mount_lock. */
#include <vemar/fs.h>
#include <vemar/fs_context.h>
#include <vemar/fs_struct.h>
#include <vemar/mount.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/idr.h>
#include <vemar/printk.h>
#include <vemar/panic.h>
#include <vemar/bug.h>
#include <vemar/rcupdate.h>
#include <vemar/rculist.h>
#include <vemar/sched.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <vemar/do_mounts.h>
#include <asm/memory.h>
#include <vemar/kobject.h>
#include <vemar/sysfs.h>
#include <vemar/shmem_fs.h>
#include "internal.h"
#include "mount.h"

struct dcache_seqlock mount_lock = { SEQCNT_ZERO(mount_lock.seqcount), __SPIN_LOCK_UNLOCKED(mount_lock.lock) };
int sysctl_mount_max = 100000;
struct mnt_ns *init_mnt_ns;
struct rw_semaphore namespace_sem;

namespace {
struct kmem_cache *mnt_cache;
DEFINE_IDA(mnt_id_ida);
unsigned int m_hash_mask, m_hash_shift, mp_hash_mask, mp_hash_shift;
struct hlist_head *mount_hashtable;
struct hlist_head *mountpoint_hashtable;
bool namespace_sem_ready;
u64 event;
u64 mnt_ns_seq = 1;
atomic_long_t live_mounts;
unsigned long mhash_entries, mphash_entries;
/* Mounts taken off the tree, put once namespace_sem is released. */
HLIST_HEAD(unmounted);
/* Mountpoint records whose dentries are put after the locks are dropped. */
HLIST_HEAD(ex_mountpoints);

inline struct hlist_head *m_hash(struct vfsmount *mnt, struct dentry *dentry)
{
	unsigned long tmp = ((unsigned long)mnt / 64);
	tmp += ((unsigned long)dentry / 64);
	tmp = tmp + (tmp >> m_hash_shift);
	return &mount_hashtable[tmp & m_hash_mask];
}

inline struct hlist_head *mp_hash(struct dentry *dentry)
{
	unsigned long tmp = ((unsigned long)dentry / 64);
	tmp = tmp + (tmp >> mp_hash_shift);
	return &mountpoint_hashtable[tmp & mp_hash_mask];
}

inline void lock_mount_hash()
{
	spin_lock(&mount_lock.lock);
	write_seqcount_begin(&mount_lock.seqcount);
}

inline void unlock_mount_hash()
{
	write_seqcount_end(&mount_lock.seqcount);
	spin_unlock(&mount_lock.lock);
}

inline void namespace_lock()
{
	down_write(&namespace_sem);
}

void free_ex_mountpoints(struct hlist_head *list)
{
	while (!hlist_empty(list)) {
		struct mountpoint *mp = hlist_entry(list->first, struct mountpoint, m_hash);
		hlist_del(&mp->m_hash);
		dput(mp->m_dentry);
		kfree(mp);
	}
}

void namespace_unlock()
{
	struct hlist_head head = HLIST_HEAD_INIT;
	struct hlist_head mps = HLIST_HEAD_INIT;

	hlist_move_list(&unmounted, &head);
	hlist_move_list(&ex_mountpoints, &mps);
	up_write(&namespace_sem);
	free_ex_mountpoints(&mps);
	if (likely(hlist_empty(&head)))
		return;
	synchronize_rcu();
	while (!hlist_empty(&head)) {
		struct mount *m = hlist_entry(head.first, struct mount, mnt_mp_list);
		hlist_del_init(&m->mnt_mp_list);
		mntput(&m->mnt);
	}
}

struct mount *alloc_vfsmnt(const char *name)
{
	struct mount *mnt = (struct mount *)kmem_cache_alloc(mnt_cache, GFP_KERNEL);
	int err;

	if (!mnt)
		return nullptr;
	memset(mnt, 0, sizeof(*mnt));
	err = ida_alloc(&mnt_id_ida, GFP_KERNEL);
	if (err < 0)
		goto out_free_cache;
	mnt->mnt_id = err;
	if (name) {
		mnt->mnt_devname = kstrdup_const(name, GFP_KERNEL);
		if (!mnt->mnt_devname)
			goto out_free_id;
	}
	atomic_set(&mnt->mnt_count, 1);
	atomic_set(&mnt->mnt_writers, 0);
	INIT_HLIST_NODE(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	INIT_HLIST_NODE(&mnt->mnt_mp_list);
	INIT_LIST_HEAD(&mnt->mnt_umounting);
	INIT_HLIST_HEAD(&mnt->mnt_stuck_children);
	mnt->mnt.mnt_userns = &init_user_ns;
	atomic_long_inc(&live_mounts);
	return mnt;

out_free_id:
	ida_free(&mnt_id_ida, (unsigned)mnt->mnt_id);
out_free_cache:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

void delayed_free_vfsmnt(struct rcu_head *head)
{
	struct mount *mnt = container_of(head, struct mount, mnt_rcu);
	kfree_const(mnt->mnt_devname);
	kmem_cache_free(mnt_cache, mnt);
}

void cleanup_mnt(struct mount *mnt)
{
	struct hlist_node *p, *n;

	WARN_ON(atomic_read(&mnt->mnt_writers));
	hlist_for_each_safe(p, n, &mnt->mnt_stuck_children) {
		struct mount *m = hlist_entry(p, struct mount, mnt_mp_list);
		hlist_del(&m->mnt_mp_list);
		mntput(&m->mnt);
	}
	dput(mnt->mnt.mnt_root);
	deactivate_super(mnt->mnt.mnt_sb);
	ida_free(&mnt_id_ida, (unsigned)mnt->mnt_id);
	atomic_long_dec(&live_mounts);
	call_rcu(&mnt->mnt_rcu, delayed_free_vfsmnt);
}

/* Drops one use of a mountpoint record (mount_lock held); the last use
 * queues the record, whose dentry is put once the locks are gone. */
void __put_mountpoint(struct mountpoint *mp, struct hlist_head *list)
{
	if (!--mp->m_count) {
		struct dentry *dentry = mp->m_dentry;
		BUG_ON(!hlist_empty(&mp->m_list));
		spin_lock(&dentry->d_lock);
		dentry->d_flags &= ~DCACHE_MOUNTED;
		spin_unlock(&dentry->d_lock);
		hlist_del(&mp->m_hash);
		hlist_add_head(&mp->m_hash, list);
	}
}

void put_mountpoint(struct mountpoint *mp)
{
	__put_mountpoint(mp, &ex_mountpoints);
}

struct mountpoint *lookup_mountpoint(struct dentry *dentry)
{
	struct hlist_head *chain = mp_hash(dentry);
	struct mountpoint *mp;

	hlist_for_each_entry(mp, chain, m_hash) {
		if (mp->m_dentry == dentry) {
			mp->m_count++;
			return mp;
		}
	}
	return nullptr;
}

struct mountpoint *get_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp, *new_mp = nullptr;
	int ret;

	if (d_mountpoint(dentry)) {
		if (d_unlinked(dentry))
			return (struct mountpoint *)ERR_PTR(-ENOENT);
mountpoint:
		spin_lock(&mount_lock.lock);
		mp = lookup_mountpoint(dentry);
		spin_unlock(&mount_lock.lock);
		if (mp)
			goto done;
	}
	if (!new_mp)
		new_mp = (struct mountpoint *)kmalloc(sizeof(struct mountpoint), GFP_KERNEL);
	if (!new_mp)
		return (struct mountpoint *)ERR_PTR(-ENOMEM);
	ret = d_set_mounted(dentry);
	if (ret == -EBUSY)
		goto mountpoint;
	mp = (struct mountpoint *)ERR_PTR(ret);
	if (ret)
		goto done;
	spin_lock(&mount_lock.lock);
	new_mp->m_dentry = dget(dentry);
	new_mp->m_count = 1;
	hlist_add_head(&new_mp->m_hash, mp_hash(dentry));
	INIT_HLIST_HEAD(&new_mp->m_list);
	spin_unlock(&mount_lock.lock);
	mp = new_mp;
	new_mp = nullptr;
done:
	kfree(new_mp);
	return mp;
}

inline bool check_mnt(struct mount *mnt)
{
	return mnt->mnt_ns == current_mnt_ns();
}

void touch_mnt_namespace(struct mnt_ns *ns)
{
	if (ns) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

void __touch_mnt_namespace(struct mnt_ns *ns)
{
	if (ns && ns->event != event) {
		ns->event = event;
		wake_up_interruptible(&ns->poll);
	}
}

struct mountpoint *unhash_mnt(struct mount *mnt)
{
	struct mountpoint *mp;
	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	list_del_init(&mnt->mnt_child);
	hlist_del_init_rcu(&mnt->mnt_hash);
	hlist_del_init(&mnt->mnt_mp_list);
	mp = mnt->mnt_mp;
	mnt->mnt_mp = nullptr;
	return mp;
}

void umount_mnt(struct mount *mnt)
{
	put_mountpoint(unhash_mnt(mnt));
}

void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt)
{
	mp->m_count++;
	atomic_inc(&mnt->mnt_count);
	child_mnt->mnt_mountpoint = mp->m_dentry;
	child_mnt->mnt_parent = mnt;
	child_mnt->mnt_mp = mp;
	hlist_add_head(&child_mnt->mnt_mp_list, &mp->m_list);
}

void __attach_mnt(struct mount *mnt, struct mount *parent)
{
	hlist_add_head_rcu(&mnt->mnt_hash, m_hash(&parent->mnt, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
}

void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp)
{
	mnt_set_mountpoint(parent, mp, mnt);
	__attach_mnt(mnt, parent);
}

void commit_tree(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m;
	LIST_HEAD(head);
	struct mnt_ns *n = parent->mnt_ns;

	BUG_ON(parent == mnt);
	list_add_tail(&head, &mnt->mnt_list);
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;
	list_splice(&head, n->list.prev);
	n->mounts += n->pending_mounts;
	n->pending_mounts = 0;
	__attach_mnt(mnt, parent);
	touch_mnt_namespace(n);
}

struct mount *next_mnt(struct mount *p, struct mount *root)
{
	struct list_head *next = p->mnt_mounts.next;
	if (next == &p->mnt_mounts) {
		for (;;) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, struct mount, mnt_child);
}

int count_mounts(struct mnt_ns *ns, struct mount *mnt)
{
	unsigned int max = (unsigned)READ_ONCE(sysctl_mount_max);
	unsigned int mounts = 0;
	unsigned int old, pending, sum;
	struct mount *p;

	for (p = mnt; p; p = next_mnt(p, mnt))
		mounts++;
	old = ns->mounts;
	pending = ns->pending_mounts;
	sum = old + pending;
	if ((old > sum) || (pending > sum) || (max < sum) || (mounts > (max - sum)))
		return -ENOSPC;
	ns->pending_mounts = pending + mounts;
	return 0;
}

enum umount_tree_flags { UMOUNT_SYNC = 1, UMOUNT_PROPAGATE = 2, UMOUNT_CONNECTED = 4 };

bool disconnect_mount(struct mount *mnt, enum umount_tree_flags how)
{
	if (how & UMOUNT_SYNC)
		return true;
	if (!mnt_has_parent(mnt))
		return true;
	if (!(mnt->mnt_parent->mnt.mnt_flags & MNT_UMOUNT))
		return true;
	if (how & UMOUNT_CONNECTED)
		return false;
	if (mnt->mnt.mnt_flags & MNT_LOCKED)
		return false;
	return true;
}

/* namespace_sem and mount_lock held. */
void umount_tree(struct mount *mnt, int how)
{
	LIST_HEAD(tmp_list);
	struct mount *p;

	for (p = mnt; p; p = next_mnt(p, mnt)) {
		p->mnt.mnt_flags |= MNT_UMOUNT;
		list_move(&p->mnt_list, &tmp_list);
	}
	list_for_each_entry(p, &tmp_list, mnt_list)
		list_del_init(&p->mnt_child);

	while (!list_empty(&tmp_list)) {
		struct mnt_ns *ns;
		bool disconnect;
		p = list_first_entry(&tmp_list, struct mount, mnt_list);
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		ns = p->mnt_ns;
		if (ns) {
			ns->mounts--;
			__touch_mnt_namespace(ns);
		}
		p->mnt_ns = nullptr;
		if (how & UMOUNT_SYNC)
			p->mnt.mnt_flags |= MNT_SYNC_UMOUNT;
		disconnect = disconnect_mount(p, (enum umount_tree_flags)how);
		if (mnt_has_parent(p)) {
			atomic_dec(&p->mnt_parent->mnt_count);
			if (!disconnect)
				list_add_tail(&p->mnt_child, &p->mnt_parent->mnt_mounts);
			else
				umount_mnt(p);
		}
		if (disconnect)
			hlist_add_head(&p->mnt_mp_list, &unmounted);
	}
}

int propagate_mount_busy(struct mount *mnt, int refcnt)
{
	if (!list_empty(&mnt->mnt_mounts))
		return 1;
	return atomic_read(&mnt->mnt_count) > refcnt;
}

bool may_mount()
{
	return ns_capable(current_user_ns(), CAP_SYS_ADMIN);
}

struct mountpoint *lock_mount(struct path *path)
{
	struct vfsmount *mnt;
	struct dentry *dentry = path->dentry;
retry:
	inode_lock(dentry->d_inode);
	if (unlikely(dentry->d_flags & DCACHE_CANT_MOUNT)) {
		inode_unlock(dentry->d_inode);
		return (struct mountpoint *)ERR_PTR(-ENOENT);
	}
	namespace_lock();
	mnt = lookup_mnt(path);
	if (likely(!mnt)) {
		struct mountpoint *mp = get_mountpoint(dentry);
		if (IS_ERR(mp)) {
			namespace_unlock();
			inode_unlock(dentry->d_inode);
			return mp;
		}
		return mp;
	}
	namespace_unlock();
	inode_unlock(path->dentry->d_inode);
	path_put(path);
	path->mnt = mnt;
	dentry = path->dentry = dget(mnt->mnt_root);
	goto retry;
}

void unlock_mount(struct mountpoint *where)
{
	struct dentry *dentry = where->m_dentry;
	spin_lock(&mount_lock.lock);
	put_mountpoint(where);
	spin_unlock(&mount_lock.lock);
	namespace_unlock();
	inode_unlock(dentry->d_inode);
}

int attach_recursive_mnt(struct mount *source_mnt, struct mount *dest_mnt, struct mountpoint *dest_mp,
			 bool moving)
{
	struct mnt_ns *ns = dest_mnt->mnt_ns;
	int err;

	/* Peer groups are not built: every mount is private, so nothing
	 * propagates. */
	if (!moving) {
		err = count_mounts(ns, source_mnt);
		if (err)
			return err;
	}
	lock_mount_hash();
	if (moving) {
		unhash_mnt(source_mnt);
		attach_mnt(source_mnt, dest_mnt, dest_mp);
		touch_mnt_namespace(source_mnt->mnt_ns);
	} else {
		mnt_set_mountpoint(dest_mnt, dest_mp, source_mnt);
		commit_tree(source_mnt);
	}
	unlock_mount_hash();
	return 0;
}

int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp)
{
	if (mnt->mnt.mnt_sb->s_flags & SB_NOUSER)
		return -EINVAL;
	if (d_is_dir(mp->m_dentry) != d_is_dir(mnt->mnt.mnt_root))
		return -ENOTDIR;
	return attach_recursive_mnt(mnt, p, mp, false);
}

int do_add_mount(struct mount *newm, struct mountpoint *mp, struct path *path, int mnt_flags)
{
	struct mount *parent = real_mount(path->mnt);

	mnt_flags &= ~MNT_INTERNAL_FLAGS;
	if (unlikely(!check_mnt(parent))) {
		if (!(mnt_flags & MNT_SHRINKABLE))
			return -EINVAL;
		if (!parent->mnt_ns)
			return -EINVAL;
	}
	if (path->mnt->mnt_sb == newm->mnt.mnt_sb && path->mnt->mnt_root == path->dentry)
		return -EBUSY;
	if (d_is_symlink(newm->mnt.mnt_root))
		return -EINVAL;
	newm->mnt.mnt_flags = mnt_flags;
	return graft_tree(newm, parent, mp);
}

int do_new_mount_fc(struct fs_context *fc, struct path *mountpoint, unsigned int mnt_flags)
{
	struct vfsmount *mnt;
	struct mountpoint *mp;
	struct super_block *sb = fc->root->d_sb;
	int error;

	up_write(&sb->s_umount);
	mnt = vfs_create_mount(fc);
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);
	mp = lock_mount(mountpoint);
	if (IS_ERR(mp)) {
		mntput(mnt);
		return (int)PTR_ERR(mp);
	}
	error = do_add_mount(real_mount(mnt), mp, mountpoint, (int)mnt_flags);
	unlock_mount(mp);
	if (error < 0)
		mntput(mnt);
	return error;
}

int do_new_mount(struct path *path, const char *fstype, int sb_flags, int mnt_flags, const char *name,
		 void *data)
{
	struct fs_type *type;
	struct fs_context *fc;
	const char *subtype = nullptr;
	int err = 0;

	if (!fstype)
		return -EINVAL;
	type = get_fs_type(fstype);
	if (!type)
		return -ENODEV;
	if (type->fs_flags & FS_HAS_SUBTYPE) {
		subtype = strchr(fstype, '.');
		if (subtype) {
			subtype++;
			if (!*subtype) {
				put_filesystem(type);
				return -EINVAL;
			}
		}
	}
	fc = fs_context_for_mount(type, (unsigned)sb_flags);
	put_filesystem(type);
	if (IS_ERR(fc))
		return (int)PTR_ERR(fc);
	fc->classic_api = true;
	if (subtype)
		err = vfs_parse_fs_string(fc, "subtype", subtype, strlen(subtype));
	if (!err && name)
		err = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!err)
		err = parse_monolithic_mount_data(fc, data);
	if (!err && !mount_capable(fc))
		err = -EPERM;
	if (!err)
		err = vfs_get_tree(fc);
	if (!err)
		err = do_new_mount_fc(fc, path, (unsigned)mnt_flags);
	put_fs_context(fc);
	return err;
}

bool can_change_locked_flags(struct mount *mnt, unsigned int mnt_flags)
{
	unsigned int fl = (unsigned)mnt->mnt.mnt_flags;
	if ((fl & MNT_LOCK_READONLY) && !(mnt_flags & MNT_READONLY))
		return false;
	if ((fl & MNT_LOCK_NODEV) && !(mnt_flags & MNT_NODEV))
		return false;
	if ((fl & MNT_LOCK_NOSUID) && !(mnt_flags & MNT_NOSUID))
		return false;
	if ((fl & MNT_LOCK_NOEXEC) && !(mnt_flags & MNT_NOEXEC))
		return false;
	if ((fl & MNT_LOCK_ATIME) && ((fl & MNT_ATIME_MASK) != (mnt_flags & MNT_ATIME_MASK)))
		return false;
	return true;
}

int mnt_make_readonly(struct mount *mnt)
{
	int ret = 0;
	mnt->mnt.mnt_flags |= MNT_WRITE_HOLD;
	smp_mb();
	if (atomic_read(&mnt->mnt_writers) > 0)
		ret = -EBUSY;
	else
		mnt->mnt.mnt_flags |= MNT_READONLY;
	smp_wmb();
	mnt->mnt.mnt_flags &= ~MNT_WRITE_HOLD;
	return ret;
}

void set_mount_attributes(struct mount *mnt, unsigned int mnt_flags)
{
	mnt_flags |= (unsigned)mnt->mnt.mnt_flags & ~MNT_USER_SETTABLE_MASK;
	mnt->mnt.mnt_flags = (int)mnt_flags;
	touch_mnt_namespace(mnt->mnt_ns);
}

int do_reconfigure_mnt(struct path *path, unsigned int mnt_flags)
{
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	int ret;

	if (!check_mnt(mnt))
		return -EINVAL;
	if (path->dentry != mnt->mnt.mnt_root)
		return -EINVAL;
	if (!can_change_locked_flags(mnt, mnt_flags))
		return -EPERM;
	down_read(&sb->s_umount);
	lock_mount_hash();
	ret = 0;
	bool readonly_request = mnt_flags & MNT_READONLY;
	if (readonly_request != __mnt_is_readonly(&mnt->mnt)) {
		if (readonly_request)
			ret = mnt_make_readonly(mnt);
		else
			mnt->mnt.mnt_flags &= ~MNT_READONLY;
	}
	if (!ret)
		set_mount_attributes(mnt, mnt_flags);
	unlock_mount_hash();
	up_read(&sb->s_umount);
	return ret;
}

int do_remount(struct path *path, int ms_flags, int sb_flags, int mnt_flags, void *data)
{
	int err;
	struct super_block *sb = path->mnt->mnt_sb;
	struct mount *mnt = real_mount(path->mnt);
	struct fs_context *fc;

	if (!check_mnt(mnt))
		return -EINVAL;
	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	if (!can_change_locked_flags(mnt, (unsigned)mnt_flags))
		return -EPERM;
	(void)ms_flags;
	fc = fs_context_for_reconfigure(path->dentry, (unsigned)sb_flags, MS_RMT_MASK);
	if (IS_ERR(fc))
		return (int)PTR_ERR(fc);
	fc->classic_api = true;
	err = parse_monolithic_mount_data(fc, data);
	if (!err) {
		down_write(&sb->s_umount);
		err = -EPERM;
		if (ns_capable(sb->s_user_ns, CAP_SYS_ADMIN)) {
			err = reconfigure_super(fc);
			if (!err) {
				lock_mount_hash();
				set_mount_attributes(mnt, (unsigned)mnt_flags);
				unlock_mount_hash();
			}
		}
		up_write(&sb->s_umount);
	}
	put_fs_context(fc);
	return err;
}

struct mount *clone_mnt(struct mount *old, struct dentry *root, int)
{
	struct super_block *sb = old->mnt.mnt_sb;
	struct mount *mnt = alloc_vfsmnt(old->mnt_devname);

	if (!mnt)
		return (struct mount *)ERR_PTR(-ENOMEM);
	mnt->mnt.mnt_flags = old->mnt.mnt_flags & ~(MNT_WRITE_HOLD | MNT_MARKED | MNT_INTERNAL);
	atomic_inc(&sb->s_active);
	mnt->mnt.mnt_userns = old->mnt.mnt_userns;
	mnt->mnt.mnt_sb = sb;
	mnt->mnt.mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &sb->s_mounts);
	unlock_mount_hash();
	return mnt;
}

int do_loopback(struct path *path, const char *old_name, int recurse)
{
	struct path old_path;
	struct mount *mnt = nullptr, *parent;
	struct mountpoint *mp;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LK_FOLLOW | LK_AUTOMOUNT, &old_path);
	if (err)
		return err;
	mp = lock_mount(path);
	if (IS_ERR(mp)) {
		err = (int)PTR_ERR(mp);
		goto out;
	}
	parent = real_mount(path->mnt);
	err = -EINVAL;
	if (!check_mnt(parent))
		goto out2;
	{
		struct mount *old = real_mount(old_path.mnt);
		if (old->mnt.mnt_flags & MNT_UNBINDABLE)
			goto out2;
		if (!check_mnt(old))
			goto out2;
		/* Recursive binds copy the one mount: subtrees are not copied yet. */
		if (!recurse && !list_empty(&old->mnt_mounts)) {
			struct mount *child;
			bool locked = false;
			list_for_each_entry(child, &old->mnt_mounts, mnt_child)
				if ((child->mnt.mnt_flags & MNT_LOCKED) &&
				    is_subdir(child->mnt_mountpoint, old_path.dentry))
					locked = true;
			if (locked)
				goto out2;
		}
		mnt = clone_mnt(old, old_path.dentry, 0);
	}
	if (IS_ERR(mnt)) {
		err = (int)PTR_ERR(mnt);
		goto out2;
	}
	mnt->mnt.mnt_flags &= ~MNT_LOCKED;
	err = graft_tree(mnt, parent, mp);
	if (err) {
		lock_mount_hash();
		umount_tree(mnt, UMOUNT_SYNC);
		unlock_mount_hash();
	}
out2:
	unlock_mount(mp);
out:
	path_put(&old_path);
	return err;
}

int do_change_type(struct path *path, int ms_flags)
{
	int type = ms_flags & ~(int)(MS_REC | MS_SILENT);
	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	if (!type || (type & (type - 1)) || (type & ~(int)(MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE)))
		return -EINVAL;
	namespace_lock();
	lock_mount_hash();
	struct mount *mnt = real_mount(path->mnt), *m;
	for (m = mnt; m; m = (ms_flags & MS_REC) ? next_mnt(m, mnt) : nullptr) {
		if (type == (int)MS_UNBINDABLE)
			m->mnt.mnt_flags |= MNT_UNBINDABLE;
		else
			m->mnt.mnt_flags &= ~MNT_UNBINDABLE;
		/* Peer groups and slaves are not built: shared and slave
		 * mounts behave as private ones. */
	}
	unlock_mount_hash();
	namespace_unlock();
	return 0;
}

int do_move_mount_old(struct path *path, const char *old_name)
{
	struct path old_path;
	struct mountpoint *mp;
	struct mount *p, *old, *parent;
	int err;

	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LK_FOLLOW, &old_path);
	if (err)
		return err;
	mp = lock_mount(path);
	if (IS_ERR(mp)) {
		path_put(&old_path);
		return (int)PTR_ERR(mp);
	}
	old = real_mount(old_path.mnt);
	p = real_mount(path->mnt);
	parent = old->mnt_parent;
	err = -EINVAL;
	if (!check_mnt(old) || !check_mnt(p))
		goto out;
	if (old->mnt.mnt_flags & MNT_LOCKED)
		goto out;
	if (old_path.dentry != old_path.mnt->mnt_root)
		goto out;
	if (!mnt_has_parent(old))
		goto out;
	if (d_is_dir(path->dentry) != d_is_dir(old_path.dentry))
		goto out;
	err = -ELOOP;
	for (; mnt_has_parent(p); p = p->mnt_parent)
		if (p == old)
			goto out;
	err = attach_recursive_mnt(old, real_mount(path->mnt), mp, true);
	if (!err)
		atomic_dec(&parent->mnt_count);
out:
	unlock_mount(mp);
	path_put(&old_path);
	return err;
}

int do_umount_root(struct super_block *sb)
{
	int ret = 0;
	down_write(&sb->s_umount);
	if (!(sb->s_flags & SB_RDONLY)) {
		struct fs_context *fc = fs_context_for_reconfigure(sb->s_root, SB_RDONLY, SB_RDONLY);
		if (IS_ERR(fc)) {
			ret = (int)PTR_ERR(fc);
		} else {
			ret = reconfigure_super(fc);
			put_fs_context(fc);
		}
	}
	up_write(&sb->s_umount);
	return ret;
}

int do_umount(struct mount *mnt, int flags)
{
	struct super_block *sb = mnt->mnt.mnt_sb;
	int retval;

	if (flags & MNT_EXPIRE) {
		if (&mnt->mnt == current->fs->root.mnt || flags & (MNT_FORCE | MNT_DETACH))
			return -EINVAL;
		lock_mount_hash();
		if (atomic_read(&mnt->mnt_count) != 2) {
			unlock_mount_hash();
			return -EBUSY;
		}
		unlock_mount_hash();
		if (!xchg(&mnt->mnt_expiry_mark, 1))
			return -EAGAIN;
	}
	if (flags & MNT_FORCE && sb->s_op->umount_begin)
		sb->s_op->umount_begin(sb);
	if (&mnt->mnt == current->fs->root.mnt && !(flags & MNT_DETACH)) {
		if (!ns_capable(sb->s_user_ns, CAP_SYS_ADMIN))
			return -EPERM;
		return do_umount_root(sb);
	}
	namespace_lock();
	lock_mount_hash();
	retval = -EINVAL;
	if (mnt->mnt.mnt_flags & MNT_LOCKED)
		goto out;
	event++;
	if (flags & MNT_DETACH) {
		if (!list_empty(&mnt->mnt_list))
			umount_tree(mnt, UMOUNT_PROPAGATE);
		retval = 0;
	} else {
		retval = -EBUSY;
		if (!propagate_mount_busy(mnt, 2)) {
			if (!list_empty(&mnt->mnt_list))
				umount_tree(mnt, UMOUNT_PROPAGATE | UMOUNT_SYNC);
			retval = 0;
		}
	}
out:
	unlock_mount_hash();
	namespace_unlock();
	return retval;
}

int can_umount(const struct path *path, int flags)
{
	struct mount *mnt = real_mount(path->mnt);

	if (!may_mount())
		return -EPERM;
	if (path->dentry != path->mnt->mnt_root)
		return -EINVAL;
	if (!check_mnt(mnt))
		return -EINVAL;
	if (mnt->mnt.mnt_flags & MNT_LOCKED)
		return -EINVAL;
	if (flags & MNT_FORCE && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}

void mntput_no_expire(struct mount *mnt)
{
	struct hlist_head list = HLIST_HEAD_INIT;
	int count;

	rcu_read_lock();
	if (likely(READ_ONCE(mnt->mnt_ns))) {
		atomic_dec(&mnt->mnt_count);
		rcu_read_unlock();
		return;
	}
	lock_mount_hash();
	smp_mb();
	count = atomic_dec_return(&mnt->mnt_count);
	if (count != 0) {
		WARN_ON(count < 0);
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	if (unlikely(mnt->mnt.mnt_flags & MNT_DOOMED)) {
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	mnt->mnt.mnt_flags |= MNT_DOOMED;
	rcu_read_unlock();
	list_del(&mnt->mnt_instance);
	if (unlikely(!list_empty(&mnt->mnt_mounts))) {
		struct mount *p, *tmp;
		list_for_each_entry_safe(p, tmp, &mnt->mnt_mounts, mnt_child) {
			__put_mountpoint(unhash_mnt(p), &list);
			hlist_add_head(&p->mnt_mp_list, &mnt->mnt_stuck_children);
		}
	}
	unlock_mount_hash();
	free_ex_mountpoints(&list);
	/* Tear-down runs here, in the caller: deferring it to the return to
	 * user mode needs task work, which the process code brings. */
	cleanup_mnt(mnt);
}
} // namespace

struct mnt_ns *current_mnt_ns(void)
{
	/* One namespace until namespace proxies exist. */
	return init_mnt_ns;
}

struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt)
		atomic_inc(&real_mount(mnt)->mnt_count);
	return mnt;
}

void mntput(struct vfsmount *mnt)
{
	if (mnt) {
		struct mount *m = real_mount(mnt);
		if (unlikely(m->mnt_expiry_mark))
			m->mnt_expiry_mark = 0;
		mntput_no_expire(m);
	}
}

int mnt_get_count(struct vfsmount *mnt)
{
	return atomic_read(&real_mount(mnt)->mnt_count);
}

long mnt_count_live(void)
{
	return atomic_long_read(&live_mounts);
}

struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry)
{
	struct hlist_head *head = m_hash(mnt, dentry);
	struct mount *p;

	hlist_for_each_entry_rcu(p, head, mnt_hash)
		if (&p->mnt_parent->mnt == mnt && p->mnt_mountpoint == dentry)
			return p;
	return nullptr;
}

int __legitimize_mnt(struct vfsmount *bastard, unsigned seq)
{
	struct mount *mnt;
	if (read_seqcount_retry(&mount_lock.seqcount, seq))
		return 1;
	if (bastard == nullptr)
		return 0;
	mnt = real_mount(bastard);
	atomic_inc(&mnt->mnt_count);
	smp_mb();
	if (likely(!read_seqcount_retry(&mount_lock.seqcount, seq)))
		return 0;
	if (bastard->mnt_flags & MNT_SYNC_UMOUNT) {
		atomic_dec(&mnt->mnt_count);
		return 1;
	}
	lock_mount_hash();
	if (unlikely(bastard->mnt_flags & MNT_DOOMED)) {
		atomic_dec(&mnt->mnt_count);
		unlock_mount_hash();
		return 1;
	}
	unlock_mount_hash();
	return -1;
}

bool legitimize_mnt(struct vfsmount *bastard, unsigned seq)
{
	int res = __legitimize_mnt(bastard, seq);
	if (likely(!res))
		return true;
	if (unlikely(res < 0)) {
		rcu_read_unlock();
		mntput(bastard);
		rcu_read_lock();
	}
	return false;
}

struct vfsmount *lookup_mnt(const struct path *path)
{
	struct mount *child_mnt;
	struct vfsmount *m;
	unsigned seq;

	rcu_read_lock();
	do {
		seq = read_seqcount_begin(&mount_lock.seqcount);
		child_mnt = __lookup_mnt(path->mnt, path->dentry);
		m = child_mnt ? &child_mnt->mnt : nullptr;
	} while (!legitimize_mnt(m, seq));
	rcu_read_unlock();
	return m;
}

bool path_is_mountpoint(const struct path *path)
{
	unsigned seq;
	bool res;

	if (!d_mountpoint(path->dentry))
		return false;
	rcu_read_lock();
	do {
		seq = read_seqcount_begin(&mount_lock.seqcount);
		struct mount *m = __lookup_mnt(path->mnt, path->dentry);
		res = m && !(m->mnt.mnt_flags & MNT_SYNC_UMOUNT);
	} while (read_seqcount_retry(&mount_lock.seqcount, seq));
	rcu_read_unlock();
	return res;
}

bool __is_local_mountpoint(struct dentry *dentry)
{
	struct mnt_ns *ns = current_mnt_ns();
	struct mount *mnt;
	bool is_covered = false;

	if (!ns)
		return false;
	down_read(&namespace_sem);
	/* Listing readers move their cursors under the list lock. */
	spin_lock(&ns->ns_lock);
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		if (mnt->mnt.mnt_flags & MNT_CURSOR)
			continue;
		is_covered = (mnt->mnt_mountpoint == dentry);
		if (is_covered)
			break;
	}
	spin_unlock(&ns->ns_lock);
	up_read(&namespace_sem);
	return is_covered;
}

void mnt_cursor_del(struct mnt_ns *ns, struct mount *cursor)
{
	down_read(&namespace_sem);
	spin_lock(&ns->ns_lock);
	list_del_init(&cursor->mnt_list);
	spin_unlock(&ns->ns_lock);
	up_read(&namespace_sem);
}

bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root)
{
	while (&mnt->mnt != root->mnt && mnt_has_parent(mnt)) {
		dentry = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return &mnt->mnt == root->mnt && is_subdir(dentry, root->dentry);
}

bool path_is_under(const struct path *path1, const struct path *path2)
{
	bool res;
	spin_lock(&mount_lock.lock);
	res = is_path_reachable(real_mount(path1->mnt), path1->dentry, path2);
	spin_unlock(&mount_lock.lock);
	return res;
}

bool __mnt_is_readonly(struct vfsmount *mnt)
{
	return (mnt->mnt_flags & MNT_READONLY) || (mnt->mnt_sb->s_flags & SB_RDONLY);
}

int __mnt_want_write(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	int ret = 0;

	atomic_inc(&mnt->mnt_writers);
	smp_mb();
	while (READ_ONCE(mnt->mnt.mnt_flags) & MNT_WRITE_HOLD)
		cpu_relax();
	smp_rmb();
	if (READ_ONCE(m->mnt_sb->s_readonly_remount) || __mnt_is_readonly(m)) {
		atomic_dec(&mnt->mnt_writers);
		ret = -EROFS;
	}
	return ret;
}

void __mnt_drop_write(struct vfsmount *mnt)
{
	atomic_dec(&real_mount(mnt)->mnt_writers);
}

int mnt_want_write(struct vfsmount *m)
{
	/* Freezing is not built: no freeze protection to take first. */
	return __mnt_want_write(m);
}

void mnt_drop_write(struct vfsmount *mnt)
{
	__mnt_drop_write(mnt);
}

struct vfsmount *vfs_create_mount(struct fs_context *fc)
{
	struct mount *mnt;

	if (!fc->root)
		return (struct vfsmount *)ERR_PTR(-EINVAL);
	mnt = alloc_vfsmnt(fc->source ? fc->source : "none");
	if (!mnt)
		return (struct vfsmount *)ERR_PTR(-ENOMEM);
	if (fc->sb_flags & SB_KERNMOUNT)
		mnt->mnt.mnt_flags = MNT_INTERNAL;
	atomic_inc(&fc->root->d_sb->s_active);
	mnt->mnt.mnt_sb = fc->root->d_sb;
	mnt->mnt.mnt_root = dget(fc->root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	if (fc->root->d_sb->s_user_ns != &init_user_ns)
		mnt->mnt.mnt_userns = fc->root->d_sb->s_user_ns;
	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &mnt->mnt.mnt_sb->s_mounts);
	unlock_mount_hash();
	return &mnt->mnt;
}

struct vfsmount *fc_mount(struct fs_context *fc)
{
	int err = vfs_get_tree(fc);
	if (!err) {
		up_write(&fc->root->d_sb->s_umount);
		return vfs_create_mount(fc);
	}
	return (struct vfsmount *)ERR_PTR(err);
}

struct vfsmount *vfs_kern_mount(struct fs_type *type, int flags, const char *name, void *data)
{
	struct fs_context *fc;
	struct vfsmount *mnt;
	int ret = 0;

	if (!type)
		return (struct vfsmount *)ERR_PTR(-EINVAL);
	fc = fs_context_for_mount(type, (unsigned)flags);
	if (IS_ERR(fc))
		return (struct vfsmount *)ERR_CAST(fc);
	if (name)
		ret = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!ret)
		ret = parse_monolithic_mount_data(fc, data);
	if (!ret)
		mnt = fc_mount(fc);
	else
		mnt = (struct vfsmount *)ERR_PTR(ret);
	put_fs_context(fc);
	return mnt;
}

struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct fs_type *type, const char *name,
			      void *data)
{
	if (mountpoint->d_sb->s_user_ns != &init_user_ns)
		return (struct vfsmount *)ERR_PTR(-EPERM);
	return vfs_kern_mount(type, SB_SUBMOUNT, name, data);
}

struct vfsmount *kern_mount(struct fs_type *type)
{
	struct vfsmount *mnt = vfs_kern_mount(type, SB_KERNMOUNT, type->name, nullptr);
	if (!IS_ERR(mnt))
		real_mount(mnt)->mnt_ns = MNT_NS_INTERNAL;
	return mnt;
}

void kern_unmount(struct vfsmount *mnt)
{
	if (!IS_ERR_OR_NULL(mnt)) {
		real_mount(mnt)->mnt_ns = nullptr;
		synchronize_rcu();
		mntput(mnt);
	}
}

int path_mount(const char *dev_name, struct path *path, const char *type_page, unsigned long flags,
	       void *data_page)
{
	unsigned int mnt_flags = 0, sb_flags;
	int ret;

	if ((flags & MS_MGC_MSK) == MS_MGC_VAL)
		flags &= ~MS_MGC_MSK;
	if (data_page)
		((char *)data_page)[PAGE_SIZE - 1] = 0;
	/* The no-user bit and everything above it are refused. */
	if (flags >= MS_NOUSER)
		return -EINVAL;
	if (!may_mount())
		return -EPERM;
	if (flags & SB_MANDLOCK) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("=======================================================\n"
				"WARNING: The mand mount option has been deprecated and\n"
				"         and is ignored by this kernel. Remove the mand\n"
				"         option from the mount to silence this warning.\n"
				"=======================================================\n");
		}
	}
	if (!(flags & MS_NOATIME))
		mnt_flags |= MNT_RELATIME;
	if (flags & MS_NOSUID)
		mnt_flags |= MNT_NOSUID;
	if (flags & MS_NODEV)
		mnt_flags |= MNT_NODEV;
	if (flags & MS_NOEXEC)
		mnt_flags |= MNT_NOEXEC;
	if (flags & MS_NOATIME)
		mnt_flags |= MNT_NOATIME;
	if (flags & MS_NODIRATIME)
		mnt_flags |= MNT_NODIRATIME;
	if (flags & MS_STRICTATIME)
		mnt_flags &= ~(MNT_RELATIME | MNT_NOATIME);
	if (flags & MS_RDONLY)
		mnt_flags |= MNT_READONLY;
	if (flags & MS_NOSYMFOLLOW)
		mnt_flags |= MNT_NOSYMFOLLOW;
	if ((flags & MS_REMOUNT) &&
	    ((flags & (MS_NOATIME | MS_NODIRATIME | MS_RELATIME | MS_STRICTATIME)) == 0)) {
		mnt_flags &= ~MNT_ATIME_MASK;
		mnt_flags |= (unsigned)path->mnt->mnt_flags & MNT_ATIME_MASK;
	}
	sb_flags = (unsigned)(flags & MS_SB_FLAGS_MASK);

	if ((flags & (MS_REMOUNT | MS_BIND)) == (MS_REMOUNT | MS_BIND))
		return do_reconfigure_mnt(path, mnt_flags);
	if (flags & MS_REMOUNT)
		return do_remount(path, (int)flags, (int)sb_flags, (int)mnt_flags, data_page);
	if (flags & MS_BIND)
		return do_loopback(path, dev_name, flags & MS_REC);
	if (flags & (MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE))
		return do_change_type(path, (int)flags);
	if (flags & MS_MOVE)
		return do_move_mount_old(path, dev_name);
	ret = do_new_mount(path, type_page, (int)sb_flags, (int)mnt_flags, dev_name, data_page);
	return ret;
}

int path_umount(struct path *path, int flags)
{
	struct mount *mnt = real_mount(path->mnt);
	int ret;

	ret = can_umount(path, flags);
	if (!ret)
		ret = do_umount(mnt, flags);
	dput(path->dentry);
	mntput_no_expire(mnt);
	return ret;
}

void __detach_mounts(struct dentry *dentry)
{
	struct mountpoint *mp;
	struct mount *mnt;

	namespace_lock();
	lock_mount_hash();
	mp = lookup_mountpoint(dentry);
	if (!mp)
		goto out_unlock;
	event++;
	while (!hlist_empty(&mp->m_list)) {
		mnt = hlist_entry(mp->m_list.first, struct mount, mnt_mp_list);
		if (mnt->mnt.mnt_flags & MNT_UMOUNT) {
			umount_mnt(mnt);
			hlist_add_head(&mnt->mnt_mp_list, &unmounted);
		} else {
			umount_tree(mnt, UMOUNT_CONNECTED);
		}
	}
	put_mountpoint(mp);
out_unlock:
	unlock_mount_hash();
	namespace_unlock();
}

/* ---- start-up ---- */

namespace {
int set_mhash_entries(char *str)
{
	if (!str)
		return 0;
	mhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mhash_entries=", set_mhash_entries);

int set_mphash_entries(char *str)
{
	if (!str)
		return 0;
	mphash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mphash_entries=", set_mphash_entries);

struct hlist_head *alloc_hash(unsigned long entries, unsigned int *shift, unsigned int *mask)
{
	unsigned order = 0;
	if (!entries)
		entries = 4096;
	while ((1UL << order) < entries)
		order++;
	*shift = order;
	*mask = (1U << order) - 1;
	return (struct hlist_head *)kvcalloc(1UL << order, sizeof(struct hlist_head), GFP_KERNEL);
}

struct mnt_ns *alloc_mnt_ns(struct user_namespace *user_ns, bool anon)
{
	struct mnt_ns *new_ns = (struct mnt_ns *)kzalloc(sizeof(struct mnt_ns), GFP_KERNEL_ACCOUNT);
	if (!new_ns)
		return (struct mnt_ns *)ERR_PTR(-ENOMEM);
	if (!anon)
		new_ns->seq = ++mnt_ns_seq;
	new_ns->ns_count = 1;
	INIT_LIST_HEAD(&new_ns->list);
	spin_lock_init(&new_ns->ns_lock);
	init_waitqueue_head(&new_ns->poll);
	new_ns->user_ns = user_ns;
	return new_ns;
}

void init_mount_tree(void)
{
	struct vfsmount *mnt;
	struct mount *m;
	struct mnt_ns *ns;
	struct path root;

	mnt = vfs_kern_mount(&rootfs_fs_type, 0, "rootfs", nullptr);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");
	ns = alloc_mnt_ns(&init_user_ns, false);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");
	m = real_mount(mnt);
	m->mnt_ns = ns;
	ns->root = m;
	ns->mounts = 1;
	list_add(&m->mnt_list, &ns->list);
	init_mnt_ns = ns;
	/* The initial task's namespace proxy holds the second reference. */
	ns->ns_count++;
	mnt->mnt_flags |= MNT_LOCKED;
	root.mnt = mnt;
	root.dentry = mnt->mnt_root;
	set_fs_pwd(current->fs, &root);
	set_fs_root(current->fs, &root);
}
} // namespace

struct kobject *fs_kobj;

void mnt_init(void)
{
	mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
				      nullptr);
	mount_hashtable = alloc_hash(mhash_entries, &m_hash_shift, &m_hash_mask);
	mountpoint_hashtable = alloc_hash(mphash_entries, &mp_hash_shift, &mp_hash_mask);
	if (!mount_hashtable || !mountpoint_hashtable)
		panic("Failed to allocate mount hash table\n");
	init_rwsem(&namespace_sem);
	namespace_sem_ready = true;

	kernfs_init();
	int err = sysfs_init();
	if (err)
		pr_warn("%s: sysfs_init error: %d\n", __func__, err);
	fs_kobj = kobject_create_and_add("fs", nullptr);
	if (!fs_kobj)
		pr_warn("%s: kobj create error\n", __func__);
	shmem_init();
	init_rootfs();
	init_mount_tree();
}
