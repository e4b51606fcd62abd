/* Path names to paths: kernel copies of names, the walk over components
 * with symbolic links, "." and "..", mount crossing and the shared link
 * budget, the permission checks of the name layer, and the directory
 * operations that create, link, remove and rename names.
 *
 * Walks run with references from the start: a walk asked to run lock-free
 * is walked in reference mode, which reaches the same result. */
#include <vemar/fs.h>
#include <vemar/fs_struct.h>
#include <vemar/mount.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/sched.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/preempt.h>
#include <vemar/file.h>
#include <vemar/uaccess.h>
#include "internal.h"
#include "mount.h"

int sysctl_protected_symlinks;
int sysctl_protected_hardlinks;
int sysctl_protected_fifos;
int sysctl_protected_regular;

u64 hash_name(const void *salt, const char *name);

namespace {
struct kmem_cache *names_cachep;

inline bool path_equal(const struct path *a, const struct path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}

void *names_alloc()
{
	return names_cachep ? kmem_cache_alloc(names_cachep, GFP_KERNEL) : kmalloc(PATH_MAX, GFP_KERNEL);
}

void names_free(const void *p)
{
	if (names_cachep)
		kmem_cache_free(names_cachep, (void *)p);
	else
		kfree(p);
}
} // namespace

void names_cache_init(void)
{
	names_cachep = kmem_cache_create_usercopy("names_cache", PATH_MAX, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, 0,
						  PATH_MAX, nullptr);
}

/* ---- file names ---- */

struct filename *getname_kernel(const char *filename)
{
	struct filename *result;
	int len = (int)strlen(filename) + 1;

	result = (struct filename *)names_alloc();
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);

	if (len <= EMBEDDED_NAME_MAX) {
		result->name = (char *)result->iname;
	} else if (len <= PATH_MAX) {
		const size_t size = __builtin_offsetof(struct filename, iname[1]);
		struct filename *tmp = (struct filename *)kmalloc(size, GFP_KERNEL);
		if (unlikely(!tmp)) {
			names_free(result);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		tmp->name = (char *)result;
		result = tmp;
	} else {
		names_free(result);
		return (struct filename *)ERR_PTR(-ENAMETOOLONG);
	}
	memcpy((char *)result->name, filename, len);
	result->uptr = nullptr;
	result->aname = nullptr;
	result->refcnt = 1;
	return result;
}

/* A name from user memory: up to 4063 bytes in the record itself, longer
 * ones (to 4095) in a separate page-sized buffer; an empty name is -2
 * unless the caller allows it. */
struct filename *getname_flags(const char *filename, int flags, int *empty)
{
	struct filename *result = (struct filename *)names_alloc();
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);

	char *kname = (char *)result->iname;
	result->name = kname;
	long len = strncpy_from_user(kname, filename, EMBEDDED_NAME_MAX);
	if (unlikely(len < 0)) {
		names_free(result);
		return (struct filename *)ERR_PTR(len);
	}
	if (unlikely(len == EMBEDDED_NAME_MAX)) {
		const size_t size = __builtin_offsetof(struct filename, iname[1]);
		kname = (char *)result;
		result = (struct filename *)kzalloc(size, GFP_KERNEL);
		if (unlikely(!result)) {
			names_free(kname);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		result->name = kname;
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (unlikely(len < 0)) {
			names_free(kname);
			kfree(result);
			return (struct filename *)ERR_PTR(len);
		}
		if (unlikely(len == PATH_MAX)) {
			names_free(kname);
			kfree(result);
			return (struct filename *)ERR_PTR(-ENAMETOOLONG);
		}
	}
	result->refcnt = 1;
	if (unlikely(!len)) {
		if (empty)
			*empty = 1;
		if (!(flags & LK_EMPTY)) {
			putname(result);
			return (struct filename *)ERR_PTR(-ENOENT);
		}
	}
	result->uptr = filename;
	result->aname = nullptr;
	return result;
}

struct filename *getname(const char *filename)
{
	return getname_flags(filename, 0, nullptr);
}

void putname(struct filename *name)
{
	if (IS_ERR_OR_NULL(name))
		return;
	if (WARN_ON_ONCE(name->refcnt <= 0))
		return;
	if (--name->refcnt > 0)
		return;
	if (name->name != name->iname) {
		names_free(name->name);
		kfree(name);
	} else {
		names_free(name);
	}
}

/* ---- permission checks ---- */

namespace {
int acl_permission_check(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	unsigned int mode = inode->i_mode;

	if (likely(uid_eq(current_fsuid(), i_uid_into_mnt(mnt_userns, inode)))) {
		mask &= 7;
		mode >>= 6;
		return (mask & ~mode) ? -EACCES : 0;
	}
	/* No access control lists are built: the group triplet decides. */
	mask &= 7;
	if (mask & (mode ^ (mode >> 3))) {
		if (in_group_p(i_gid_into_mnt(mnt_userns, inode)))
			mode >>= 3;
	}
	return (mask & ~mode) ? -EACCES : 0;
}
} // namespace

int generic_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	int ret = acl_permission_check(mnt_userns, inode, mask);
	if (ret != -EACCES)
		return ret;

	if (S_ISDIR(inode->i_mode)) {
		if (!(mask & MAY_WRITE))
			if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_DAC_READ_SEARCH))
				return 0;
		if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_DAC_OVERRIDE))
			return 0;
		return -EACCES;
	}
	mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
	if (mask == MAY_READ)
		if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_DAC_READ_SEARCH))
			return 0;
	if (!(mask & MAY_EXEC) || (inode->i_mode & S_IXUGO))
		if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_DAC_OVERRIDE))
			return 0;
	return -EACCES;
}

namespace {
int do_inode_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	if (unlikely(!(inode->i_op_flags & IOP_FASTPERM))) {
		if (likely(inode->i_op->permission))
			return inode->i_op->permission(mnt_userns, inode, mask);
		spin_lock(&inode->i_lock);
		inode->i_op_flags |= IOP_FASTPERM;
		spin_unlock(&inode->i_lock);
	}
	return generic_permission(mnt_userns, inode, mask);
}

int sb_permission(struct super_block *, struct inode *inode, int mask)
{
	if (unlikely(mask & MAY_WRITE)) {
		umode_t mode = inode->i_mode;
		if (IS_RDONLY(inode) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
			return -EROFS;
	}
	return 0;
}
} // namespace

int inode_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	int retval = sb_permission(inode->i_sb, inode, mask);
	if (retval)
		return retval;
	if (unlikely(mask & MAY_WRITE)) {
		if (IS_IMMUTABLE(inode))
			return -EPERM;
		if (!uid_valid(i_uid_into_mnt(mnt_userns, inode)) || !gid_valid(i_gid_into_mnt(mnt_userns, inode)))
			return -EACCES;
	}
	return do_inode_permission(mnt_userns, inode, mask);
	/* Device control groups and security modules are not built. */
}

int __check_sticky(struct user_namespace *mnt_userns, struct inode *dir, struct inode *inode)
{
	kuid_t fsuid = current_fsuid();
	if (uid_eq(i_uid_into_mnt(mnt_userns, inode), fsuid))
		return 0;
	if (uid_eq(i_uid_into_mnt(mnt_userns, dir), fsuid))
		return 0;
	return !capable_wrt_inode_uidgid(mnt_userns, inode, CAP_FOWNER);
}

namespace {
inline int check_sticky(struct user_namespace *mnt_userns, struct inode *dir, struct inode *inode)
{
	if (!(dir->i_mode & S_ISVTX))
		return 0;
	return __check_sticky(mnt_userns, dir, inode);
}
} // namespace

int may_delete(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *victim, bool isdir)
{
	struct inode *inode = d_backing_inode(victim);
	int error;

	if (d_is_negative(victim))
		return -ENOENT;
	BUG_ON(!inode);
	BUG_ON(victim->d_parent->d_inode != dir);
	if (!uid_valid(i_uid_into_mnt(mnt_userns, inode)) || !gid_valid(i_gid_into_mnt(mnt_userns, inode)))
		return -EOVERFLOW;
	error = inode_permission(mnt_userns, dir, MAY_WRITE | MAY_EXEC);
	if (error)
		return error;
	if (IS_APPEND(dir))
		return -EPERM;
	if (check_sticky(mnt_userns, dir, inode) || IS_APPEND(inode) || IS_IMMUTABLE(inode) ||
	    IS_SWAPFILE(inode))
		return -EPERM;
	if (isdir) {
		if (!d_is_dir(victim))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (d_is_dir(victim)) {
		return -EISDIR;
	}
	if (IS_DEADDIR(dir))
		return -ENOENT;
	if (victim->d_flags & DCACHE_NFSFS_RENAMED)
		return -EBUSY;
	return 0;
}

int may_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *child)
{
	if (child->d_inode)
		return -EEXIST;
	if (IS_DEADDIR(dir))
		return -ENOENT;
	if (!fsuidgid_has_mapping(dir->i_sb, mnt_userns))
		return -EOVERFLOW;
	return inode_permission(mnt_userns, dir, MAY_WRITE | MAY_EXEC);
}

int may_open_dev(const struct path *path)
{
	return !(path->mnt->mnt_flags & MNT_NODEV) && !(path->mnt->mnt_sb->s_iflags & SB_I_NODEV);
}

namespace {
bool safe_hardlink_source(struct user_namespace *mnt_userns, struct inode *inode)
{
	umode_t mode = inode->i_mode;
	if (!S_ISREG(mode))
		return false;
	if (mode & S_ISUID)
		return false;
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP))
		return false;
	if (inode_permission(mnt_userns, inode, MAY_READ | MAY_WRITE))
		return false;
	return true;
}
} // namespace

int may_linkat(struct user_namespace *mnt_userns, const struct path *link)
{
	struct inode *inode = link->dentry->d_inode;

	if (!uid_valid(i_uid_into_mnt(mnt_userns, inode)) || !gid_valid(i_gid_into_mnt(mnt_userns, inode)))
		return -EOVERFLOW;
	if (!sysctl_protected_hardlinks)
		return 0;
	if (safe_hardlink_source(mnt_userns, inode) || inode_owner_or_capable(mnt_userns, inode))
		return 0;
	/* audit "linkat" (type 1702) once the audit subsystem exists */
	return -EPERM;
}

int may_create_in_sticky(struct user_namespace *mnt_userns, umode_t dir_mode, kuid_t dir_uid,
			 struct inode *inode)
{
	if ((!sysctl_protected_fifos && S_ISFIFO(inode->i_mode)) ||
	    (!sysctl_protected_regular && S_ISREG(inode->i_mode)) || likely(!(dir_mode & S_ISVTX)) ||
	    uid_eq(dir_uid, i_uid_into_mnt(mnt_userns, inode)) ||
	    uid_eq(current_fsuid(), i_uid_into_mnt(mnt_userns, inode)))
		return 0;
	if (likely(dir_mode & 0002) ||
	    (dir_mode & 0020 && ((sysctl_protected_fifos >= 2 && S_ISFIFO(inode->i_mode)) ||
				 (sysctl_protected_regular >= 2 && S_ISREG(inode->i_mode)))))
		return -EACCES;
	return 0;
}

/* ---- paths ---- */

void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

/* ---- the walk ---- */

namespace {
void set_nameidata(struct path_walk *p, int dfd, struct filename *name, const struct path *root)
{
	struct path_walk *old = current->nameidata;

	memset(p, 0, sizeof(*p));
	p->stack = p->internal;
	p->depth = 0;
	p->dfd = dfd;
	p->name = name;
	p->path.mnt = nullptr;
	p->path.dentry = nullptr;
	p->total_link_count = old ? old->total_link_count : 0;
	p->saved = old;
	current->nameidata = p;
	if (root) {
		p->state = WALK_ROOT_PRESET;
		p->root = *root;
	}
}

void restore_nameidata(void)
{
	struct path_walk *now = current->nameidata, *old = now->saved;

	current->nameidata = old;
	if (old)
		old->total_link_count = now->total_link_count;
	if (now->stack != now->internal)
		kfree(now->stack);
}

bool nd_alloc_stack(struct path_walk *nd)
{
	struct saved_link *p = (struct saved_link *)kmalloc_array(MAXSYMLINKS, sizeof(struct saved_link), GFP_KERNEL);
	if (unlikely(!p))
		return false;
	memcpy(p, nd->internal, sizeof(nd->internal));
	nd->stack = p;
	return true;
}

void drop_links(struct path_walk *nd)
{
	int i = (int)nd->depth;
	while (i--) {
		struct saved_link *last = nd->stack + i;
		do_delayed_call(&last->done);
		clear_delayed_call(&last->done);
	}
}

void terminate_walk(struct path_walk *nd)
{
	drop_links(nd);
	path_put(&nd->path);
	for (unsigned i = 0; i < nd->depth; i++)
		path_put(&nd->stack[i].link);
	if (nd->state & WALK_ROOT_GRABBED) {
		path_put(&nd->root);
		nd->state &= ~WALK_ROOT_GRABBED;
	}
	nd->depth = 0;
	nd->path.mnt = nullptr;
	nd->path.dentry = nullptr;
}

void put_link(struct path_walk *nd)
{
	struct saved_link *last = nd->stack + --nd->depth;
	do_delayed_call(&last->done);
	path_put(&last->link);
}

int set_root(struct path_walk *nd)
{
	struct fs_struct *fs = current->fs;

	if (WARN_ON(nd->flags & LK_IS_SCOPED))
		return -ENOTRECOVERABLE;
	get_fs_root(fs, &nd->root);
	nd->state |= WALK_ROOT_GRABBED;
	return 0;
}

int nd_jump_root(struct path_walk *nd)
{
	if (unlikely(nd->flags & LK_BENEATH))
		return -EXDEV;
	if (unlikely(nd->flags & LK_NO_XDEV)) {
		if (nd->path.mnt != nd->root.mnt)
			return -EXDEV;
	}
	if (!nd->root.mnt) {
		int error = set_root(nd);
		if (error)
			return error;
	}
	path_put(&nd->path);
	nd->path = nd->root;
	path_get(&nd->path);
	nd->inode = nd->path.dentry->d_inode;
	nd->state |= WALK_JUMPED;
	return 0;
}

int complete_walk(struct path_walk *nd)
{
	struct dentry *dentry = nd->path.dentry;
	int status;

	nd->flags &= ~LK_CACHED;
	if (unlikely(nd->flags & LK_IS_SCOPED)) {
		if (!path_is_under(&nd->path, &nd->root))
			return -EXDEV;
	}
	if (likely(!(nd->state & WALK_JUMPED)))
		return 0;
	if (likely(!(dentry->d_flags & DCACHE_OP_WEAK_REVALIDATE)))
		return 0;
	status = dentry->d_op->d_weak_revalidate(dentry, nd->flags);
	if (status > 0)
		return 0;
	if (!status)
		status = -ESTALE;
	return status;
}

inline int d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (unlikely(dentry->d_flags & DCACHE_OP_REVALIDATE))
		return dentry->d_op->d_revalidate(dentry, flags);
	return 1;
}

struct dentry *lookup_dcache(const struct name_component *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry = d_lookup(dir, name);
	if (dentry) {
		int error = d_revalidate(dentry, flags);
		if (unlikely(error <= 0)) {
			if (!error)
				d_invalidate(dentry);
			dput(dentry);
			return (struct dentry *)ERR_PTR(error);
		}
	}
	return dentry;
}

struct dentry *lookup_fast(struct path_walk *nd)
{
	struct dentry *dentry, *parent = nd->path.dentry;
	int status;

	dentry = __d_lookup(parent, &nd->last);
	if (unlikely(!dentry))
		return nullptr;
	status = d_revalidate(dentry, nd->flags);
	if (likely(status > 0))
		return dentry;
	if (!status)
		d_invalidate(dentry);
	dput(dentry);
	return (struct dentry *)ERR_PTR(status);
}

/* The caller holds the directory's lock.  Parallel lookups of one name are
 * made to wait for the first by that lock being exclusive here. */
struct dentry *__lookup_slow(const struct name_component *name, struct dentry *dir, unsigned int flags)
{
	struct dentry *dentry, *old;
	struct inode *inode = dir->d_inode;

	if (unlikely(IS_DEADDIR(inode)))
		return (struct dentry *)ERR_PTR(-ENOENT);
again:
	dentry = d_lookup(dir, name);
	if (dentry) {
		int error = d_revalidate(dentry, flags);
		if (unlikely(error <= 0)) {
			if (!error) {
				d_invalidate(dentry);
				dput(dentry);
				goto again;
			}
			dput(dentry);
			dentry = (struct dentry *)ERR_PTR(error);
		}
		return dentry;
	}
	dentry = d_alloc(dir, name);
	if (unlikely(!dentry))
		return (struct dentry *)ERR_PTR(-ENOMEM);
	old = inode->i_op->lookup(inode, dentry, flags);
	if (unlikely(old)) {
		dput(dentry);
		dentry = old;
	}
	return dentry;
}

struct dentry *lookup_slow(const struct name_component *name, struct dentry *dir, unsigned int flags)
{
	struct inode *inode = dir->d_inode;
	struct dentry *res;
	inode_lock(inode);
	res = __lookup_slow(name, dir, flags);
	inode_unlock(inode);
	return res;
}

inline int may_lookup(struct user_namespace *mnt_userns, struct path_walk *nd)
{
	return inode_permission(mnt_userns, nd->inode, MAY_EXEC);
}

/* Cross whatever is mounted on path (reference mode). */
int traverse_mounts(struct path *path, bool *jumped, int *count, unsigned lookup_flags)
{
	struct vfsmount *mnt = path->mnt;
	bool need_mntput = false;
	int ret = 0;
	unsigned flags;

	for (;;) {
		flags = READ_ONCE(path->dentry->d_flags);
		if (!(flags & DCACHE_MANAGED_DENTRY))
			break;
		if (flags & DCACHE_MANAGE_TRANSIT) {
			ret = path->dentry->d_op->d_manage(path, false);
			flags = READ_ONCE(path->dentry->d_flags);
			if (ret < 0)
				break;
		}
		if (flags & DCACHE_MOUNTED) {
			struct vfsmount *mounted = lookup_mnt(path);
			if (mounted) {
				dput(path->dentry);
				if (need_mntput)
					mntput(path->mnt);
				path->mnt = mounted;
				path->dentry = dget(mounted->mnt_root);
				need_mntput = true;
				continue;
			}
		}
		if (!(flags & DCACHE_NEED_AUTOMOUNT))
			break;
		/* An automount point: triggered only for these walks. */
		if (!(lookup_flags & (LK_PARENT | LK_DIRECTORY | LK_OPEN | LK_CREATE | LK_AUTOMOUNT)) &&
		    path->dentry->d_inode)
			break;
		if (count && (*count)++ >= MAXSYMLINKS) {
			ret = -ELOOP;
			break;
		}
		/* No file system of this build automounts. */
		break;
	}
	if (ret == -EISDIR)
		ret = 0;
	if (need_mntput && path->mnt == mnt) {
		mntput(path->mnt);
		need_mntput = false;
	}
	if (!ret && unlikely(!path->dentry->d_inode))
		ret = -ENOENT;
	*jumped = need_mntput;
	return ret;
}

int handle_mounts(struct path_walk *nd, struct dentry *dentry, struct path *path, struct inode **inode)
{
	bool jumped;
	int ret;

	path->mnt = nd->path.mnt;
	path->dentry = dentry;
	ret = traverse_mounts(path, &jumped, &nd->total_link_count, nd->flags);
	if (jumped) {
		if (unlikely(nd->flags & LK_NO_XDEV))
			ret = -EXDEV;
		else
			nd->state |= WALK_JUMPED;
	}
	if (unlikely(ret)) {
		dput(path->dentry);
		if (path->mnt != nd->path.mnt)
			mntput(path->mnt);
	} else {
		*inode = d_backing_inode(path->dentry);
	}
	return ret;
}

int may_follow_link(struct path_walk *nd, const struct inode *inode, struct vfsmount *mnt)
{
	struct user_namespace *mnt_userns;
	kuid_t i_uid;

	if (!sysctl_protected_symlinks)
		return 0;
	mnt_userns = mnt_user_ns(mnt);
	i_uid = i_uid_into_mnt(mnt_userns, inode);
	if (uid_eq(current_fsuid(), i_uid))
		return 0;
	if ((nd->dir_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
		return 0;
	if (uid_valid(nd->dir_uid) && uid_eq(nd->dir_uid, i_uid))
		return 0;
	/* audit "follow_link" (type 1702) once the audit subsystem exists */
	return -EACCES;
}

const char *pick_link(struct path_walk *nd, struct path *link, struct inode *inode, int flags)
{
	struct saved_link *last;
	const char *res;
	int error;

	if (unlikely(nd->total_link_count++ >= MAXSYMLINKS)) {
		path_put(link);
		return (const char *)ERR_PTR(-ELOOP);
	}
	if (nd->depth == 2 && nd->stack == nd->internal) {
		if (!nd_alloc_stack(nd)) {
			path_put(link);
			return (const char *)ERR_PTR(-ENOMEM);
		}
	}
	last = nd->stack + nd->depth++;
	last->link = *link;
	clear_delayed_call(&last->done);
	last->seq = 0;

	if (flags & STEP_TRAILING) {
		error = may_follow_link(nd, inode, link->mnt);
		if (unlikely(error))
			return (const char *)ERR_PTR(error);
	}
	if (unlikely(nd->flags & LK_NO_SYMLINKS) || unlikely(link->mnt->mnt_flags & MNT_NOSYMFOLLOW))
		return (const char *)ERR_PTR(-ELOOP);
	cond_resched();

	res = READ_ONCE(inode->i_link);
	if (!res) {
		res = inode->i_op->get_link(link->dentry, inode, &last->done);
		if (IS_ERR_OR_NULL(res))
			return res;
	}
	if (*res == '/') {
		error = nd_jump_root(nd);
		if (unlikely(error))
			return (const char *)ERR_PTR(error);
		while (unlikely(*++res == '/'))
			;
	}
	if (*res)
		return res;
	put_link(nd);
	return nullptr;
}

const char *step_into(struct path_walk *nd, int flags, struct dentry *dentry)
{
	struct path path;
	struct inode *inode;
	int err = handle_mounts(nd, dentry, &path, &inode);

	if (err < 0)
		return (const char *)ERR_PTR(err);
	if (likely(!d_is_symlink(path.dentry)) || ((flags & STEP_TRAILING) && !(nd->flags & LK_FOLLOW)) ||
	    (flags & STEP_NOFOLLOW)) {
		dput(nd->path.dentry);
		if (nd->path.mnt != path.mnt)
			mntput(nd->path.mnt);
		nd->path = path;
		nd->inode = inode;
		nd->seq = 0;
		return nullptr;
	}
	if (path.mnt == nd->path.mnt)
		mntget(path.mnt);
	return pick_link(nd, &path, inode, flags);
}

bool choose_mountpoint(struct mount *m, const struct path *root, struct path *path)
{
	bool found = false;

	spin_lock(&mount_lock.lock);
	while (mnt_has_parent(m)) {
		struct dentry *mountpoint = m->mnt_mountpoint;
		m = m->mnt_parent;
		if (unlikely(root->dentry == mountpoint && root->mnt == &m->mnt))
			break;
		if (mountpoint != m->mnt.mnt_root) {
			path->mnt = &m->mnt;
			path->dentry = mountpoint;
			path_get(path);
			found = true;
			break;
		}
	}
	spin_unlock(&mount_lock.lock);
	return found;
}

bool path_connected(struct vfsmount *mnt, struct dentry *dentry)
{
	struct super_block *sb = mnt->mnt_sb;
	if (mnt->mnt_root == sb->s_root)
		return true;
	return is_subdir(dentry, mnt->mnt_root);
}

struct dentry *follow_dotdot(struct path_walk *nd)
{
	struct dentry *parent;

	if (path_equal(&nd->path, &nd->root))
		goto in_root;
	if (unlikely(nd->path.dentry == nd->path.mnt->mnt_root)) {
		struct path path;
		if (!choose_mountpoint(real_mount(nd->path.mnt), &nd->root, &path))
			goto in_root;
		path_put(&nd->path);
		nd->path = path;
		nd->inode = path.dentry->d_inode;
		if (unlikely(nd->flags & LK_NO_XDEV))
			return (struct dentry *)ERR_PTR(-EXDEV);
	}
	parent = dget_parent(nd->path.dentry);
	if (unlikely(!path_connected(nd->path.mnt, parent))) {
		dput(parent);
		return (struct dentry *)ERR_PTR(-ENOENT);
	}
	return parent;
in_root:
	if (unlikely(nd->flags & LK_BENEATH))
		return (struct dentry *)ERR_PTR(-EXDEV);
	return dget(nd->path.dentry);
}

const char *handle_dots(struct path_walk *nd, int type)
{
	if (type == COMP_DOTDOT) {
		const char *error = nullptr;
		struct dentry *parent;

		if (!nd->root.mnt) {
			error = (const char *)ERR_PTR(set_root(nd));
			if (error)
				return error;
		}
		parent = follow_dotdot(nd);
		if (IS_ERR(parent))
			return (const char *)ERR_CAST(parent);
		error = step_into(nd, STEP_NOFOLLOW, parent);
		if (unlikely(error))
			return error;
		if (unlikely(nd->flags & LK_IS_SCOPED)) {
			/* A rename or mount change while ".." ran may have let the
			 * walk out of its scope: refuse rather than guess. */
			if (read_seqcount_retry(&mount_lock.seqcount, nd->m_seq) ||
			    read_seqcount_retry(&rename_lock.seqcount, nd->r_seq))
				return (const char *)ERR_PTR(-EAGAIN);
		}
	}
	return nullptr;
}

const char *walk_component(struct path_walk *nd, int flags)
{
	struct dentry *dentry;

	if (unlikely(nd->last_type != COMP_NORMAL)) {
		if (!(flags & STEP_MORE) && nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
	}
	dentry = lookup_fast(nd);
	if (IS_ERR(dentry))
		return (const char *)ERR_CAST(dentry);
	if (unlikely(!dentry)) {
		if (nd->flags & LK_CACHED)
			return (const char *)ERR_PTR(-EAGAIN);
		dentry = lookup_slow(&nd->last, nd->path.dentry, nd->flags);
		if (IS_ERR(dentry))
			return (const char *)ERR_CAST(dentry);
	}
	if (!(flags & STEP_MORE) && nd->depth)
		put_link(nd);
	return step_into(nd, flags, dentry);
}

int link_path_walk(const char *name, struct path_walk *nd)
{
	int depth = 0;

	if (IS_ERR(name))
		return (int)PTR_ERR(name);
	nd->last_type = COMP_ROOT;
	nd->flags |= LK_PARENT;
	while (*name == '/')
		name++;
	if (!*name) {
		nd->dir_mode = 0;
		return 0;
	}
	for (;;) {
		struct user_namespace *mnt_userns;
		const char *link;
		u64 hash_len;
		int type;
		int err;

		mnt_userns = mnt_user_ns(nd->path.mnt);
		err = may_lookup(mnt_userns, nd);
		if (err)
			return err;

		hash_len = hash_name(nd->path.dentry, name);
		type = COMP_NORMAL;
		if (name[0] == '.') {
			switch (hashlen_len(hash_len)) {
			case 2:
				if (name[1] == '.') {
					type = COMP_DOTDOT;
					nd->state |= WALK_JUMPED;
				}
				break;
			case 1:
				type = COMP_DOT;
			}
		}
		if (likely(type == COMP_NORMAL)) {
			struct dentry *parent = nd->path.dentry;
			nd->state &= ~WALK_JUMPED;
			if (unlikely(parent->d_flags & DCACHE_OP_HASH)) {
				struct name_component thiscomp;
				thiscomp.hash_len = hash_len;
				thiscomp.name = (const unsigned char *)name;
				err = parent->d_op->d_hash(parent, &thiscomp);
				if (err < 0)
					return err;
				hash_len = thiscomp.hash_len;
				name = (const char *)thiscomp.name;
			}
		}
		nd->last.hash_len = hash_len;
		nd->last.name = (const unsigned char *)name;
		nd->last_type = type;

		name += hashlen_len(hash_len);
		if (!*name)
			goto OK;
		do {
			name++;
		} while (unlikely(*name == '/'));
		if (unlikely(!*name)) {
OK:
			if (!depth) {
				nd->dir_uid = i_uid_into_mnt(mnt_userns, nd->inode);
				nd->dir_mode = nd->inode->i_mode;
				nd->flags &= ~LK_PARENT;
				return 0;
			}
			name = nd->stack[--depth].name;
			link = walk_component(nd, 0);
		} else {
			link = walk_component(nd, STEP_MORE);
		}
		if (unlikely(link)) {
			if (IS_ERR(link))
				return (int)PTR_ERR(link);
			nd->stack[depth++].name = name;
			name = link;
			continue;
		}
		if (unlikely(!d_can_lookup(nd->path.dentry)))
			return -ENOTDIR;
	}
}

const char *path_init(struct path_walk *nd, unsigned flags)
{
	int error;
	const char *s = nd->name->name;

	if ((flags & (LK_RCU | LK_CACHED)) == LK_CACHED)
		return (const char *)ERR_PTR(-EAGAIN);
	flags &= ~LK_RCU;
	nd->flags = flags;
	nd->state |= WALK_JUMPED;
	nd->m_seq = read_seqcount_begin(&mount_lock.seqcount);
	nd->r_seq = read_seqcount_begin(&rename_lock.seqcount);

	if (nd->state & WALK_ROOT_PRESET) {
		struct dentry *root = nd->root.dentry;
		if (*s && unlikely(!d_can_lookup(root)))
			return (const char *)ERR_PTR(-ENOTDIR);
		nd->path = nd->root;
		nd->inode = root->d_inode;
		path_get(&nd->path);
		return s;
	}
	nd->root.mnt = nullptr;
	if (*s == '/' && !(flags & LK_IN_ROOT)) {
		error = nd_jump_root(nd);
		if (unlikely(error))
			return (const char *)ERR_PTR(error);
		return s;
	}
	if (nd->dfd == AT_FDCWD) {
		get_fs_pwd(current->fs, &nd->path);
		nd->inode = nd->path.dentry->d_inode;
	} else {
		struct fd f = fdget_raw((unsigned int)nd->dfd);
		if (!f.file)
			return (const char *)ERR_PTR(-EBADF);
		struct dentry *dentry = f.file->f_path.dentry;
		if (*s && unlikely(!d_can_lookup(dentry))) {
			fdput(f);
			return (const char *)ERR_PTR(-ENOTDIR);
		}
		nd->path = f.file->f_path;
		path_get(&nd->path);
		nd->inode = nd->path.dentry->d_inode;
		fdput(f);
	}
	if (flags & LK_IS_SCOPED) {
		nd->root = nd->path;
		path_get(&nd->root);
		nd->state |= WALK_ROOT_GRABBED;
	}
	return s;
}

const char *lookup_last(struct path_walk *nd)
{
	if (nd->last_type == COMP_NORMAL && nd->last.name[nd->last.len])
		nd->flags |= LK_FOLLOW | LK_DIRECTORY;
	return walk_component(nd, STEP_TRAILING);
}

int handle_lookup_down(struct path_walk *nd)
{
	dget(nd->path.dentry);
	return (int)PTR_ERR(step_into(nd, STEP_NOFOLLOW, nd->path.dentry));
}

int path_lookupat(struct path_walk *nd, unsigned flags, struct path *path)
{
	const char *s = path_init(nd, flags);
	int err;

	if (unlikely(flags & LK_DOWN) && !IS_ERR(s)) {
		err = handle_lookup_down(nd);
		if (unlikely(err < 0))
			s = (const char *)ERR_PTR(err);
	}
	while (!(err = link_path_walk(s, nd)) && (s = lookup_last(nd)) != nullptr)
		;
	if (!err && unlikely(nd->flags & LK_MOUNTPOINT)) {
		err = handle_lookup_down(nd);
		nd->state &= ~WALK_JUMPED;
	}
	if (!err)
		err = complete_walk(nd);
	if (!err && nd->flags & LK_DIRECTORY)
		if (!d_can_lookup(nd->path.dentry))
			err = -ENOTDIR;
	if (!err) {
		*path = nd->path;
		nd->path.mnt = nullptr;
		nd->path.dentry = nullptr;
	}
	terminate_walk(nd);
	return err;
}

int path_parentat(struct path_walk *nd, unsigned flags, struct path *parent)
{
	const char *s = path_init(nd, flags);
	int err = link_path_walk(s, nd);
	if (!err)
		err = complete_walk(nd);
	if (!err) {
		*parent = nd->path;
		nd->path.mnt = nullptr;
		nd->path.dentry = nullptr;
	}
	terminate_walk(nd);
	return err;
}
/* The last component of an open: find or create the dentry under the
 * directory's lock. */
struct dentry *lookup_open(struct path_walk *nd, struct file *file, const struct open_flags *op, bool got_write)
{
	struct user_namespace *mnt_userns = mnt_user_ns(nd->path.mnt);
	struct dentry *dir = nd->path.dentry;
	struct inode *dir_inode = dir->d_inode;
	int open_flag = (int)op->open_flag;
	int create_error = 0;
	umode_t mode = op->mode;

	if (unlikely(IS_DEADDIR(dir_inode)))
		return (struct dentry *)ERR_PTR(-ENOENT);
	file->f_mode &= ~FMODE_CREATED;
	struct dentry *dentry = __lookup_slow(&nd->last, dir, nd->flags);
	if (IS_ERR(dentry) || d_is_positive(dentry))
		return dentry;

	if (!got_write)
		open_flag &= ~O_TRUNC;
	if (open_flag & O_CREAT) {
		if (open_flag & O_EXCL)
			open_flag &= ~O_TRUNC;
		if (!IS_POSIXACL(dir_inode))
			mode &= ~(umode_t)current_umask();
		if (likely(got_write))
			create_error = may_create(mnt_userns, dir_inode, dentry);
		else
			create_error = -EROFS;
	}
	if (create_error)
		open_flag &= ~O_CREAT;

	if (!d_is_positive(dentry) && (open_flag & O_CREAT)) {
		file->f_mode |= FMODE_CREATED;
		if (!dir_inode->i_op->create) {
			dput(dentry);
			return (struct dentry *)ERR_PTR(-EACCES);
		}
		int error = dir_inode->i_op->create(mnt_userns, dir_inode, dentry, mode, open_flag & O_EXCL);
		if (error) {
			dput(dentry);
			return (struct dentry *)ERR_PTR(error);
		}
	}
	if (unlikely(create_error) && !d_is_positive(dentry)) {
		dput(dentry);
		return (struct dentry *)ERR_PTR(create_error);
	}
	return dentry;
}

const char *open_last_lookups(struct path_walk *nd, struct file *file, const struct open_flags *op)
{
	struct dentry *dir = nd->path.dentry;
	int open_flag = (int)op->open_flag;
	bool got_write = false;
	struct dentry *dentry;

	nd->flags |= op->intent;
	if (nd->last_type != COMP_NORMAL) {
		if (nd->depth)
			put_link(nd);
		return handle_dots(nd, nd->last_type);
	}
	if (!(open_flag & O_CREAT)) {
		if (nd->last.name[nd->last.len])
			nd->flags |= LK_FOLLOW | LK_DIRECTORY;
		dentry = lookup_fast(nd);
		if (IS_ERR(dentry))
			return (const char *)ERR_CAST(dentry);
		if (likely(dentry))
			goto finish_lookup;
		if (nd->flags & LK_CACHED)
			return (const char *)ERR_PTR(-EAGAIN);
	} else {
		if (unlikely(nd->last.name[nd->last.len]))
			return (const char *)ERR_PTR(-EISDIR);
	}

	if (open_flag & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR))
		got_write = !mnt_want_write(nd->path.mnt);
	/* Slow lookups take the directory lock exclusively, creating or not. */
	inode_lock(dir->d_inode);
	dentry = lookup_open(nd, file, op, got_write);
	inode_unlock(dir->d_inode);
	if (got_write)
		mnt_drop_write(nd->path.mnt);
	if (IS_ERR(dentry))
		return (const char *)ERR_CAST(dentry);
	if (file->f_mode & FMODE_CREATED) {
		dput(nd->path.dentry);
		nd->path.dentry = dentry;
		nd->inode = dentry->d_inode;
		return nullptr;
	}
finish_lookup:
	if (nd->depth)
		put_link(nd);
	{
		const char *res = step_into(nd, STEP_TRAILING, dentry);
		if (unlikely(res))
			nd->flags &= ~(LK_OPEN | LK_CREATE | LK_EXCL);
		return res;
	}
}

/* The final step: checks on what was found, the open, truncation. */
int do_open(struct path_walk *nd, struct file *file, const struct open_flags *op)
{
	struct user_namespace *mnt_userns;
	int open_flag = (int)op->open_flag;
	bool do_truncate;
	int acc_mode;
	int error;

	if (!(file->f_mode & FMODE_CREATED)) {
		error = complete_walk(nd);
		if (error)
			return error;
	}
	mnt_userns = mnt_user_ns(nd->path.mnt);
	if (open_flag & O_CREAT) {
		if ((open_flag & O_EXCL) && !(file->f_mode & FMODE_CREATED))
			return -EEXIST;
		if (d_is_dir(nd->path.dentry))
			return -EISDIR;
		error = may_create_in_sticky(mnt_userns, nd->dir_mode, nd->dir_uid, d_backing_inode(nd->path.dentry));
		if (unlikely(error))
			return error;
	}
	if ((nd->flags & LK_DIRECTORY) && !d_can_lookup(nd->path.dentry))
		return -ENOTDIR;

	do_truncate = false;
	acc_mode = (int)op->acc_mode;
	if (file->f_mode & FMODE_CREATED) {
		open_flag &= ~O_TRUNC;
		acc_mode = 0;
	} else if (d_is_reg(nd->path.dentry) && (open_flag & O_TRUNC)) {
		error = mnt_want_write(nd->path.mnt);
		if (error)
			return error;
		do_truncate = true;
	}
	error = may_open(mnt_userns, &nd->path, acc_mode, open_flag);
	if (!error && !(file->f_mode & FMODE_OPENED))
		error = vfs_open(&nd->path, file);
	if (!error && do_truncate) {
		error = get_write_access(file_inode(file));
		if (!error) {
			error = ::do_truncate(mnt_userns, nd->path.dentry, 0, 0x8060, file);
			put_write_access(file_inode(file));
		}
	}
	if (unlikely(error > 0)) {
		WARN_ON(1);
		error = -EINVAL;
	}
	if (do_truncate)
		mnt_drop_write(nd->path.mnt);
	return error;
}

struct file *path_openat(struct path_walk *nd, const struct open_flags *op, unsigned flags)
{
	struct file *file = alloc_empty_file((int)op->open_flag, current_cred());
	int error;

	if (IS_ERR(file))
		return file;
	if (unlikely(file->f_flags & O_TMPFILE)) {
		error = -EOPNOTSUPP;	/* no file system here makes unnamed files */
	} else if (unlikely(file->f_flags & O_PATH)) {
		struct path path;
		error = path_lookupat(nd, flags, &path);
		if (!error) {
			error = vfs_open(&path, file);
			path_put(&path);
		}
	} else {
		const char *s = path_init(nd, flags);
		while (!(error = link_path_walk(s, nd)) && (s = open_last_lookups(nd, file, op)) != nullptr)
			;
		if (!error)
			error = do_open(nd, file, op);
		terminate_walk(nd);
	}
	if (likely(!error)) {
		if (likely(file->f_mode & FMODE_OPENED))
			return file;
		WARN_ON(1);
		error = -EINVAL;
	}
	fput(file);
	if (error == -EOPENSTALE)
		error = (flags & LK_RCU) ? -ECHILD : -ESTALE;
	return (struct file *)ERR_PTR(error);
}
} // namespace

struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op)
{
	struct path_walk nd;
	unsigned flags = op->lookup_flags;
	struct file *filp;

	set_nameidata(&nd, dfd, pathname, nullptr);
	filp = path_openat(&nd, op, flags | LK_RCU);
	if (unlikely(filp == ERR_PTR(-ECHILD)))
		filp = path_openat(&nd, op, flags);
	if (unlikely(filp == ERR_PTR(-ESTALE)))
		filp = path_openat(&nd, op, flags | LK_REVAL);
	restore_nameidata();
	return filp;
}

int may_open(struct user_namespace *mnt_userns, const struct path *path, int acc_mode, int flag)
{
	struct dentry *dentry = path->dentry;
	struct inode *inode = dentry->d_inode;
	int error;

	if (!inode)
		return -ENOENT;
	switch (inode->i_mode & S_IFMT) {
	case S_IFLNK:
		return -ELOOP;
	case S_IFDIR:
		if (acc_mode & MAY_WRITE)
			return -EISDIR;
		if (acc_mode & MAY_EXEC)
			return -EACCES;
		break;
	case S_IFBLK:
	case S_IFCHR:
		if (!may_open_dev(path))
			return -EACCES;
		[[fallthrough]];
	case S_IFIFO:
	case S_IFSOCK:
		if (acc_mode & MAY_EXEC)
			return -EACCES;
		flag &= ~O_TRUNC;
		break;
	case S_IFREG:
		if ((acc_mode & MAY_EXEC) && (path->mnt->mnt_flags & MNT_NOEXEC))
			return -EACCES;
		break;
	}
	error = inode_permission(mnt_userns, inode, MAY_OPEN | acc_mode);
	if (error)
		return error;
	if (IS_APPEND(inode)) {
		if ((flag & O_ACCMODE) != O_RDONLY && !(flag & O_APPEND))
			return -EPERM;
		if (flag & O_TRUNC)
			return -EPERM;
	}
	if ((flag & O_NOATIME) && !inode_owner_or_capable(mnt_userns, inode))
		return -EPERM;
	return 0;
}

int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, struct path *root)
{
	int retval;
	struct path_walk nd;

	if (IS_ERR(name))
		return (int)PTR_ERR(name);
	set_nameidata(&nd, dfd, name, root);
	retval = path_lookupat(&nd, flags | LK_RCU, path);
	if (unlikely(retval == -ECHILD))
		retval = path_lookupat(&nd, flags, path);
	if (unlikely(retval == -ESTALE))
		retval = path_lookupat(&nd, flags | LK_REVAL, path);
	restore_nameidata();
	return retval;
}

int filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
		      struct name_component *last, int *type)
{
	int retval;
	struct path_walk nd;

	if (IS_ERR(name))
		return (int)PTR_ERR(name);
	set_nameidata(&nd, dfd, name, nullptr);
	retval = path_parentat(&nd, flags | LK_RCU, parent);
	if (unlikely(retval == -ECHILD))
		retval = path_parentat(&nd, flags, parent);
	if (unlikely(retval == -ESTALE))
		retval = path_parentat(&nd, flags | LK_REVAL, parent);
	if (likely(!retval)) {
		*last = nd.last;
		*type = nd.last_type;
	}
	restore_nameidata();
	return retval;
}

int kern_path(const char *name, unsigned int flags, struct path *path)
{
	struct filename *filename = getname_kernel(name);
	int ret = filename_lookup(AT_FDCWD, filename, flags, path, nullptr);
	putname(filename);
	return ret;
}

int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct path *path)
{
	struct filename *filename;
	struct path root = { mnt, dentry };
	int ret;

	filename = getname_kernel(name);
	ret = filename_lookup(AT_FDCWD, filename, flags, path, &root);
	putname(filename);
	return ret;
}

struct dentry *__lookup_hash(const struct name_component *name, struct dentry *base, unsigned int flags)
{
	struct dentry *dentry = lookup_dcache(name, base, flags);
	struct dentry *old;
	struct inode *dir = base->d_inode;

	if (dentry)
		return dentry;
	if (unlikely(IS_DEADDIR(dir)))
		return (struct dentry *)ERR_PTR(-ENOENT);
	dentry = d_alloc(base, name);
	if (unlikely(!dentry))
		return (struct dentry *)ERR_PTR(-ENOMEM);
	old = dir->i_op->lookup(dir, dentry, flags);
	if (unlikely(old)) {
		dput(dentry);
		dentry = old;
	}
	return dentry;
}

struct dentry *kern_path_locked(const char *name, struct path *path)
{
	struct filename *filename = getname_kernel(name);
	struct dentry *d;
	struct name_component last;
	int type, error;

	error = filename_parentat(AT_FDCWD, filename, 0, path, &last, &type);
	if (error) {
		putname(filename);
		return (struct dentry *)ERR_PTR(error);
	}
	if (unlikely(type != COMP_NORMAL)) {
		path_put(path);
		putname(filename);
		return (struct dentry *)ERR_PTR(-EINVAL);
	}
	inode_lock(path->dentry->d_inode);
	d = __lookup_hash(&last, path->dentry, 0);
	if (IS_ERR(d)) {
		inode_unlock(path->dentry->d_inode);
		path_put(path);
	}
	putname(filename);
	return d;
}

/* ---- one-component lookups ---- */

namespace {
int lookup_one_common(struct user_namespace *mnt_userns, const char *name, struct dentry *base, int len,
		      struct name_component *thiscomp)
{
	thiscomp->name = (const unsigned char *)name;
	thiscomp->len = (u32)len;
	thiscomp->hash = full_name_hash(base, name, (unsigned)len);
	if (!len)
		return -EACCES;
	if (unlikely(name[0] == '.')) {
		if (len < 2 || (len == 2 && name[1] == '.'))
			return -EACCES;
	}
	while (len--) {
		unsigned int c = *(const unsigned char *)name++;
		if (c == '/' || c == '\0')
			return -EACCES;
	}
	if (base->d_flags & DCACHE_OP_HASH) {
		int err = base->d_op->d_hash(base, thiscomp);
		if (err < 0)
			return err;
	}
	return inode_permission(mnt_userns, base->d_inode, MAY_EXEC);
}
} // namespace

struct dentry *try_lookup_one_len(const char *name, struct dentry *base, int len)
{
	struct name_component thiscomp;
	int err = lookup_one_common(&init_user_ns, name, base, len, &thiscomp);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	return lookup_dcache(&thiscomp, base, 0);
}

struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	struct dentry *dentry;
	struct name_component thiscomp;
	int err;

	WARN_ON_ONCE(!inode_is_locked(base->d_inode));
	err = lookup_one_common(&init_user_ns, name, base, len, &thiscomp);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	dentry = lookup_dcache(&thiscomp, base, 0);
	return dentry ? dentry : __lookup_slow(&thiscomp, base, 0);
}

struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len)
{
	struct name_component thiscomp;
	int err;
	struct dentry *ret;

	err = lookup_one_common(&init_user_ns, name, base, len, &thiscomp);
	if (err)
		return (struct dentry *)ERR_PTR(err);
	ret = lookup_dcache(&thiscomp, base, 0);
	if (!ret)
		ret = lookup_slow(&thiscomp, base, 0);
	return ret;
}

struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len)
{
	struct dentry *ret = lookup_one_len_unlocked(name, base, len);
	if (!IS_ERR(ret) && d_is_negative(ret)) {
		dput(ret);
		ret = (struct dentry *)ERR_PTR(-ENOENT);
	}
	return ret;
}

/* ---- mount crossing for file systems and the mount code ---- */

int follow_down_one(struct path *path)
{
	struct vfsmount *mounted = lookup_mnt(path);
	if (mounted) {
		dput(path->dentry);
		mntput(path->mnt);
		path->mnt = mounted;
		path->dentry = dget(mounted->mnt_root);
		return 1;
	}
	return 0;
}

int follow_down(struct path *path)
{
	struct vfsmount *mnt = path->mnt;
	bool jumped;
	int ret = traverse_mounts(path, &jumped, nullptr, 0);

	if (path->mnt != mnt)
		mntput(mnt);
	return ret;
}

int follow_up(struct path *path)
{
	struct mount *mnt = real_mount(path->mnt);
	struct mount *parent;
	struct dentry *mountpoint;

	spin_lock(&mount_lock.lock);
	parent = mnt->mnt_parent;
	if (parent == mnt) {
		spin_unlock(&mount_lock.lock);
		return 0;
	}
	mntget(&parent->mnt);
	mountpoint = dget(mnt->mnt_mountpoint);
	spin_unlock(&mount_lock.lock);
	dput(path->dentry);
	path->dentry = mountpoint;
	mntput(path->mnt);
	path->mnt = &parent->mnt;
	return 1;
}

int nd_jump_link(const struct path *path)
{
	int error = -ELOOP;
	struct path_walk *nd = current->nameidata;

	if (unlikely(nd->flags & LK_NO_MAGICLINKS))
		goto err;
	error = -EXDEV;
	if (unlikely(nd->flags & LK_NO_XDEV)) {
		if (nd->path.mnt != path->mnt)
			goto err;
	}
	if (unlikely(nd->flags & LK_IS_SCOPED))
		goto err;
	path_put(&nd->path);
	nd->path = *path;
	nd->inode = nd->path.dentry->d_inode;
	nd->state |= WALK_JUMPED;
	return 0;
err:
	path_put(path);
	return error;
}

/* ---- directory operations ---- */

int vfs_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
	       bool want_excl)
{
	int error = may_create(mnt_userns, dir, dentry);
	if (error)
		return error;
	if (!dir->i_op->create)
		return -EACCES;
	mode &= S_IALLUGO;
	mode |= S_IFREG;
	return dir->i_op->create(mnt_userns, dir, dentry, mode, want_excl);
}

int vfs_mknod(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
	      dev_t dev)
{
	bool is_whiteout = S_ISCHR(mode) && dev == WHITEOUT_DEV;
	int error = may_create(mnt_userns, dir, dentry);

	if (error)
		return error;
	if ((S_ISCHR(mode) || S_ISBLK(mode)) && !is_whiteout && !capable(CAP_MKNOD))
		return -EPERM;
	if (!dir->i_op->mknod)
		return -EPERM;
	return dir->i_op->mknod(mnt_userns, dir, dentry, mode, dev);
}

int vfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int error = may_create(mnt_userns, dir, dentry);
	unsigned max_links = dir->i_sb->s_max_links;

	if (error)
		return error;
	if (!dir->i_op->mkdir)
		return -EPERM;
	mode &= (S_IRWXUGO | S_ISVTX);
	if (max_links && dir->i_nlink >= max_links)
		return -EMLINK;
	return dir->i_op->mkdir(mnt_userns, dir, dentry, mode);
}

int vfs_symlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
		const char *oldname)
{
	int error = may_create(mnt_userns, dir, dentry);
	if (error)
		return error;
	if (!dir->i_op->symlink)
		return -EPERM;
	return dir->i_op->symlink(mnt_userns, dir, dentry, oldname);
}

int vfs_link(struct dentry *old_dentry, struct user_namespace *mnt_userns, struct inode *dir,
	     struct dentry *new_dentry, struct inode **)
{
	struct inode *inode = old_dentry->d_inode;
	unsigned max_links = dir->i_sb->s_max_links;
	int error;

	if (!inode)
		return -ENOENT;
	error = may_create(mnt_userns, dir, new_dentry);
	if (error)
		return error;
	if (dir->i_sb != inode->i_sb)
		return -EXDEV;
	if (IS_APPEND(inode) || IS_IMMUTABLE(inode))
		return -EPERM;
	if (!uid_valid(i_uid_into_mnt(mnt_userns, inode)) || !gid_valid(i_gid_into_mnt(mnt_userns, inode)))
		return -EPERM;
	if (!dir->i_op->link)
		return -EPERM;
	if (S_ISDIR(inode->i_mode))
		return -EPERM;
	inode_lock(inode);
	if (inode->i_nlink == 0 && !(inode->i_state & I_LINKABLE))
		error = -ENOENT;
	else if (max_links && inode->i_nlink >= max_links)
		error = -EMLINK;
	else
		error = dir->i_op->link(old_dentry, dir, new_dentry);
	if (!error && (inode->i_state & I_LINKABLE)) {
		spin_lock(&inode->i_lock);
		inode->i_state &= ~I_LINKABLE;
		spin_unlock(&inode->i_lock);
	}
	inode_unlock(inode);
	return error;
}

int vfs_unlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, struct inode **)
{
	struct inode *target = dentry->d_inode;
	int error = may_delete(mnt_userns, dir, dentry, false);

	if (error)
		return error;
	if (!dir->i_op->unlink)
		return -EPERM;
	inode_lock(target);
	if (IS_SWAPFILE(target)) {
		error = -EPERM;
	} else if (d_mountpoint(dentry) && is_local_mountpoint(dentry)) {
		error = -EBUSY;
	} else {
		error = dir->i_op->unlink(dir, dentry);
		if (!error) {
			spin_lock(&dentry->d_lock);
			dentry->d_flags |= DCACHE_CANT_MOUNT;
			spin_unlock(&dentry->d_lock);
			__detach_mounts(dentry);
		}
	}
	inode_unlock(target);
	if (!error && !(dentry->d_flags & DCACHE_NFSFS_RENAMED)) {
		ihold(target);
		d_delete(dentry);
		iput(target);
	}
	return error;
}

int vfs_rmdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry)
{
	int error = may_delete(mnt_userns, dir, dentry, true);
	if (error)
		return error;
	if (!dir->i_op->rmdir)
		return -EPERM;
	dget(dentry);
	inode_lock(dentry->d_inode);
	error = -EBUSY;
	if (d_mountpoint(dentry) && is_local_mountpoint(dentry))
		goto out;
	error = dir->i_op->rmdir(dir, dentry);
	if (error)
		goto out;
	shrink_dcache_parent(dentry);
	dentry->d_inode->i_flags |= S_DEAD;
	spin_lock(&dentry->d_lock);
	dentry->d_flags |= DCACHE_CANT_MOUNT;
	spin_unlock(&dentry->d_lock);
	__detach_mounts(dentry);
out:
	inode_unlock(dentry->d_inode);
	dput(dentry);
	if (!error)
		d_delete(dentry);
	return error;
}

struct dentry *lock_rename(struct dentry *p1, struct dentry *p2)
{
	struct dentry *p;

	if (p1 == p2) {
		inode_lock_nested(p1->d_inode, 0);
		return nullptr;
	}
	mutex_lock(&p1->d_sb->s_vfs_rename_mutex);
	p = d_ancestor(p2, p1);
	if (p) {
		inode_lock_nested(p2->d_inode, 0);
		inode_lock_nested(p1->d_inode, 1);
		return p;
	}
	p = d_ancestor(p1, p2);
	if (p) {
		inode_lock_nested(p1->d_inode, 0);
		inode_lock_nested(p2->d_inode, 1);
		return p;
	}
	inode_lock_nested(p1->d_inode, 0);
	inode_lock_nested(p2->d_inode, 1);
	return nullptr;
}

void unlock_rename(struct dentry *p1, struct dentry *p2)
{
	inode_unlock(p1->d_inode);
	if (p1 != p2) {
		inode_unlock(p2->d_inode);
		mutex_unlock(&p1->d_sb->s_vfs_rename_mutex);
	}
}

int vfs_rename(struct renamedata *rd)
{
	int error;
	struct inode *old_dir = rd->old_dir, *new_dir = rd->new_dir;
	struct dentry *old_dentry = rd->old_dentry;
	struct dentry *new_dentry = rd->new_dentry;
	unsigned int flags = rd->flags;
	bool is_dir = d_is_dir(old_dentry);
	struct inode *source = old_dentry->d_inode;
	struct inode *target = new_dentry->d_inode;
	bool new_is_dir = false;
	unsigned max_links = new_dir->i_sb->s_max_links;

	if (source == target)
		return 0;
	error = may_delete(rd->old_mnt_userns, old_dir, old_dentry, is_dir);
	if (error)
		return error;
	if (!target) {
		error = may_create(rd->new_mnt_userns, new_dir, new_dentry);
	} else {
		new_is_dir = d_is_dir(new_dentry);
		if (!(flags & RENAME_EXCHANGE))
			error = may_delete(rd->new_mnt_userns, new_dir, new_dentry, is_dir);
		else
			error = may_delete(rd->new_mnt_userns, new_dir, new_dentry, new_is_dir);
	}
	if (error)
		return error;
	if (!old_dir->i_op->rename)
		return -EPERM;
	if (new_dir != old_dir) {
		if (is_dir) {
			error = inode_permission(rd->old_mnt_userns, source, MAY_WRITE);
			if (error)
				return error;
		}
		if ((flags & RENAME_EXCHANGE) && new_is_dir) {
			error = inode_permission(rd->new_mnt_userns, target, MAY_WRITE);
			if (error)
				return error;
		}
	}
	dget(new_dentry);
	if (!is_dir || (flags & RENAME_EXCHANGE))
		lock_two_nondirectories(source, target);
	else if (target)
		inode_lock(target);

	error = -EPERM;
	if (IS_SWAPFILE(source) || (target && IS_SWAPFILE(target)))
		goto out;
	error = -EBUSY;
	if ((d_mountpoint(old_dentry) && is_local_mountpoint(old_dentry)) ||
	    (d_mountpoint(new_dentry) && is_local_mountpoint(new_dentry)))
		goto out;
	if (max_links && new_dir != old_dir) {
		error = -EMLINK;
		if (is_dir && !new_is_dir && new_dir->i_nlink >= max_links)
			goto out;
		if ((flags & RENAME_EXCHANGE) && !is_dir && new_is_dir && old_dir->i_nlink >= max_links)
			goto out;
	}
	error = old_dir->i_op->rename(rd->new_mnt_userns, old_dir, old_dentry, new_dir, new_dentry, flags);
	if (error)
		goto out;
	if (!(flags & RENAME_EXCHANGE) && target) {
		if (is_dir) {
			shrink_dcache_parent(new_dentry);
			target->i_flags |= S_DEAD;
		}
		spin_lock(&new_dentry->d_lock);
		new_dentry->d_flags |= DCACHE_CANT_MOUNT;
		spin_unlock(&new_dentry->d_lock);
		__detach_mounts(new_dentry);
	}
	if (!(old_dir->i_sb->s_type->fs_flags & FS_RENAME_DOES_D_MOVE)) {
		if (!(flags & RENAME_EXCHANGE))
			d_move(old_dentry, new_dentry);
		else
			d_exchange(old_dentry, new_dentry);
	}
out:
	if (!is_dir || (flags & RENAME_EXCHANGE))
		unlock_two_nondirectories(source, target);
	else if (target)
		inode_unlock(target);
	dput(new_dentry);
	return error;
}

namespace {
struct dentry *filename_create(int dfd, struct filename *name, struct path *path, unsigned int lookup_flags)
{
	struct dentry *dentry = (struct dentry *)ERR_PTR(-EEXIST);
	struct name_component last;
	bool want_dir = lookup_flags & LK_DIRECTORY;
	unsigned int reval_flag = lookup_flags & LK_REVAL;
	unsigned int create_flags = LK_CREATE | LK_EXCL;
	int type;
	int err2;
	int error;

	error = filename_parentat(dfd, name, reval_flag, path, &last, &type);
	if (error)
		return (struct dentry *)ERR_PTR(error);
	if (unlikely(type != COMP_NORMAL))
		goto out;
	err2 = mnt_want_write(path->mnt);
	if (last.name[last.len] && !want_dir)
		create_flags = 0;
	inode_lock_nested(path->dentry->d_inode, 0);
	dentry = __lookup_hash(&last, path->dentry, reval_flag | create_flags);
	if (IS_ERR(dentry))
		goto unlock;
	error = -EEXIST;
	if (d_is_positive(dentry))
		goto fail;
	if (unlikely(!create_flags)) {
		error = -ENOENT;
		goto fail;
	}
	if (unlikely(err2)) {
		error = err2;
		goto fail;
	}
	return dentry;
fail:
	dput(dentry);
	dentry = (struct dentry *)ERR_PTR(error);
unlock:
	inode_unlock(path->dentry->d_inode);
	if (!err2)
		mnt_drop_write(path->mnt);
out:
	path_put(path);
	return dentry;
}

inline bool retry_estale(long error, unsigned int flags)
{
	return error == -ESTALE && !(flags & LK_REVAL);
}
} // namespace

struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags)
{
	struct filename *filename = getname_kernel(pathname);
	struct dentry *res;
	if (IS_ERR(filename))
		return (struct dentry *)ERR_CAST(filename);
	res = filename_create(dfd, filename, path, lookup_flags);
	putname(filename);
	return res;
}

void done_path_create(struct path *path, struct dentry *dentry)
{
	dput(dentry);
	inode_unlock(path->dentry->d_inode);
	mnt_drop_write(path->mnt);
	path_put(path);
}

int do_mknodat(int dfd, struct filename *name, umode_t mode, unsigned int dev)
{
	struct user_namespace *mnt_userns;
	struct dentry *dentry;
	struct path path;
	int error;
	unsigned int lookup_flags = 0;

	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
	case S_IFCHR:
	case S_IFBLK:
	case S_IFIFO:
	case S_IFSOCK:
		break;
	case S_IFDIR:
		error = -EPERM;
		goto out1;
	default:
		error = -EINVAL;
		goto out1;
	}
retry:
	dentry = filename_create(dfd, name, &path, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out1;
	if (!IS_POSIXACL(path.dentry->d_inode))
		mode &= ~current_umask();
	mnt_userns = mnt_user_ns(path.mnt);
	switch (mode & S_IFMT) {
	case 0:
	case S_IFREG:
		error = vfs_create(mnt_userns, path.dentry->d_inode, dentry, mode, true);
		break;
	case S_IFCHR:
	case S_IFBLK:
		error = vfs_mknod(mnt_userns, path.dentry->d_inode, dentry, mode, new_decode_dev(dev));
		break;
	case S_IFIFO:
	case S_IFSOCK:
		error = vfs_mknod(mnt_userns, path.dentry->d_inode, dentry, mode, 0);
		break;
	}
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
out1:
	putname(name);
	return error;
}

int do_mkdirat(int dfd, struct filename *name, umode_t mode)
{
	struct dentry *dentry;
	struct path path;
	int error;
	unsigned int lookup_flags = LK_DIRECTORY;

retry:
	dentry = filename_create(dfd, name, &path, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out_putname;
	if (!IS_POSIXACL(path.dentry->d_inode))
		mode &= ~current_umask();
	error = vfs_mkdir(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry, mode);
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
out_putname:
	putname(name);
	return error;
}

int do_rmdir(int dfd, struct filename *name)
{
	struct dentry *dentry;
	struct path path;
	struct name_component last;
	int type;
	int error;
	unsigned int lookup_flags = 0;
retry:
	error = filename_parentat(dfd, name, lookup_flags, &path, &last, &type);
	if (error)
		goto exit1;
	switch (type) {
	case COMP_DOTDOT:
		error = -ENOTEMPTY;
		goto exit2;
	case COMP_DOT:
		error = -EINVAL;
		goto exit2;
	case COMP_ROOT:
		error = -EBUSY;
		goto exit2;
	}
	error = mnt_want_write(path.mnt);
	if (error)
		goto exit2;
	inode_lock_nested(path.dentry->d_inode, 0);
	dentry = __lookup_hash(&last, path.dentry, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto exit3;
	if (!dentry->d_inode) {
		error = -ENOENT;
		goto exit4;
	}
	error = vfs_rmdir(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry);
exit4:
	dput(dentry);
exit3:
	inode_unlock(path.dentry->d_inode);
	mnt_drop_write(path.mnt);
exit2:
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
exit1:
	putname(name);
	return error;
}

int do_unlinkat(int dfd, struct filename *name)
{
	int error;
	struct dentry *dentry;
	struct path path;
	struct name_component last;
	int type;
	struct inode *inode = nullptr;
	unsigned int lookup_flags = 0;
retry:
	error = filename_parentat(dfd, name, lookup_flags, &path, &last, &type);
	if (error)
		goto exit1;
	error = -EISDIR;
	if (type != COMP_NORMAL)
		goto exit2;
	error = mnt_want_write(path.mnt);
	if (error)
		goto exit2;
	inode_lock_nested(path.dentry->d_inode, 0);
	dentry = __lookup_hash(&last, path.dentry, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (!IS_ERR(dentry)) {
		if (last.name[last.len]) {
			error = d_is_negative(dentry) ? -ENOENT : d_is_dir(dentry) ? -EISDIR : -ENOTDIR;
			goto exit3;
		}
		inode = dentry->d_inode;
		if (d_is_negative(dentry)) {
			error = -ENOENT;
			goto exit3;
		}
		ihold(inode);
		error = vfs_unlink(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry, nullptr);
exit3:
		dput(dentry);
	}
	inode_unlock(path.dentry->d_inode);
	if (inode)
		iput(inode);
	inode = nullptr;
	mnt_drop_write(path.mnt);
exit2:
	path_put(&path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		inode = nullptr;
		goto retry;
	}
exit1:
	putname(name);
	return error;
}

int do_symlinkat(struct filename *from, int newdfd, struct filename *to)
{
	int error;
	struct dentry *dentry;
	struct path path;
	unsigned int lookup_flags = 0;

	if (IS_ERR(from)) {
		error = (int)PTR_ERR(from);
		goto out_putnames;
	}
retry:
	dentry = filename_create(newdfd, to, &path, lookup_flags);
	error = (int)PTR_ERR(dentry);
	if (IS_ERR(dentry))
		goto out_putnames;
	error = vfs_symlink(mnt_user_ns(path.mnt), path.dentry->d_inode, dentry, from->name);
	done_path_create(&path, dentry);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
out_putnames:
	putname(to);
	putname(from);
	return error;
}

int do_linkat(int olddfd, struct filename *old, int newdfd, struct filename *new_name, int flags)
{
	struct dentry *new_dentry;
	struct path old_path, new_path;
	unsigned how = 0;
	int error;

	if ((flags & ~(AT_SYMLINK_FOLLOW | AT_EMPTY_PATH)) != 0) {
		error = -EINVAL;
		goto out_putnames;
	}
	if (flags & AT_EMPTY_PATH && !capable(CAP_DAC_READ_SEARCH)) {
		error = -ENOENT;
		goto out_putnames;
	}
	if (flags & AT_SYMLINK_FOLLOW)
		how |= LK_FOLLOW;
retry:
	error = filename_lookup(olddfd, old, how, &old_path, nullptr);
	if (error)
		goto out_putnames;
	new_dentry = filename_create(newdfd, new_name, &new_path, (how & LK_REVAL));
	error = (int)PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto out_putpath;
	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto out_dput;
	error = may_linkat(mnt_user_ns(new_path.mnt), &old_path);
	if (unlikely(error))
		goto out_dput;
	error = vfs_link(old_path.dentry, mnt_user_ns(new_path.mnt), new_path.dentry->d_inode, new_dentry, nullptr);
out_dput:
	done_path_create(&new_path, new_dentry);
	if (retry_estale(error, how)) {
		path_put(&old_path);
		how |= LK_REVAL;
		goto retry;
	}
out_putpath:
	path_put(&old_path);
out_putnames:
	putname(old);
	putname(new_name);
	return error;
}

int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to, unsigned int flags)
{
	struct renamedata rd;
	struct dentry *old_dentry, *new_dentry;
	struct dentry *trap;
	struct path old_path, new_path;
	struct name_component old_last, new_last;
	int old_type, new_type;
	unsigned int lookup_flags = 0, target_flags = LK_RENAME_TARGET;
	int error = -EINVAL;

	if (flags & ~(RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT))
		goto put_names;
	if ((flags & (RENAME_NOREPLACE | RENAME_WHITEOUT)) && (flags & RENAME_EXCHANGE))
		goto put_names;
	if (flags & RENAME_EXCHANGE)
		target_flags = 0;
retry:
	error = filename_parentat(olddfd, from, lookup_flags, &old_path, &old_last, &old_type);
	if (error)
		goto put_names;
	error = filename_parentat(newdfd, to, lookup_flags, &new_path, &new_last, &new_type);
	if (error)
		goto exit1;
	error = -EXDEV;
	if (old_path.mnt != new_path.mnt)
		goto exit2;
	error = -EBUSY;
	if (old_type != COMP_NORMAL)
		goto exit2;
	if (flags & RENAME_NOREPLACE)
		error = -EEXIST;
	if (new_type != COMP_NORMAL)
		goto exit2;
	error = mnt_want_write(old_path.mnt);
	if (error)
		goto exit2;

	trap = lock_rename(new_path.dentry, old_path.dentry);
	old_dentry = __lookup_hash(&old_last, old_path.dentry, lookup_flags);
	error = (int)PTR_ERR(old_dentry);
	if (IS_ERR(old_dentry))
		goto exit3;
	error = -ENOENT;
	if (d_is_negative(old_dentry))
		goto exit4;
	new_dentry = __lookup_hash(&new_last, new_path.dentry, lookup_flags | target_flags);
	error = (int)PTR_ERR(new_dentry);
	if (IS_ERR(new_dentry))
		goto exit4;
	error = -EEXIST;
	if ((flags & RENAME_NOREPLACE) && d_is_positive(new_dentry))
		goto exit5;
	if (flags & RENAME_EXCHANGE) {
		error = -ENOENT;
		if (d_is_negative(new_dentry))
			goto exit5;
		if (!d_is_dir(new_dentry)) {
			error = -ENOTDIR;
			if (new_last.name[new_last.len])
				goto exit5;
		}
	}
	if (!d_is_dir(old_dentry)) {
		error = -ENOTDIR;
		if (old_last.name[old_last.len])
			goto exit5;
		if (!(flags & RENAME_EXCHANGE) && new_last.name[new_last.len])
			goto exit5;
	}
	error = -EINVAL;
	if (old_dentry == trap)
		goto exit5;
	if (!(flags & RENAME_EXCHANGE))
		error = -ENOTEMPTY;
	if (new_dentry == trap)
		goto exit5;

	rd.old_dir = old_path.dentry->d_inode;
	rd.old_dentry = old_dentry;
	rd.old_mnt_userns = mnt_user_ns(old_path.mnt);
	rd.new_dir = new_path.dentry->d_inode;
	rd.new_dentry = new_dentry;
	rd.new_mnt_userns = mnt_user_ns(new_path.mnt);
	rd.delegated_inode = nullptr;
	rd.flags = flags;
	error = vfs_rename(&rd);
exit5:
	dput(new_dentry);
exit4:
	dput(old_dentry);
exit3:
	unlock_rename(new_path.dentry, old_path.dentry);
	mnt_drop_write(old_path.mnt);
exit2:
	path_put(&new_path);
exit1:
	path_put(&old_path);
	if (retry_estale(error, lookup_flags)) {
		lookup_flags |= LK_REVAL;
		goto retry;
	}
put_names:
	putname(from);
	putname(to);
	return error;
}

/* ---- link bodies ---- */

int readlink_copy(char __user *buffer, int buflen, const char *link)
{
	if (IS_ERR(link))
		return (int)PTR_ERR(link);
	int len = (int)strlen(link);
	if (len > buflen)
		len = buflen;
	if (copy_to_user(buffer, link, (unsigned long)len))
		return -EFAULT;
	return len;
}

int vfs_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = d_inode(dentry);
	/* A file system's own readlink (the process links of proc, whose
	 * text is the path of the object they jump to) comes first. */
	if (inode->i_op->readlink)
		return inode->i_op->readlink(dentry, buffer, buflen);
	if (unlikely(!d_is_symlink(dentry)))
		return -EINVAL;
	struct delayed_call done;
	clear_delayed_call(&done);
	const char *link = inode->i_link;
	if (!link) {
		link = inode->i_op->get_link(dentry, inode, &done);
		if (IS_ERR(link))
			return (int)PTR_ERR(link);
	}
	int res = readlink_copy(buffer, buflen, link);
	do_delayed_call(&done);
	return res;
}

const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done)
{
	const char *res = (const char *)ERR_PTR(-EINVAL);
	struct inode *inode = d_inode(dentry);

	if (d_is_symlink(dentry)) {
		res = inode->i_link;
		if (!res)
			res = inode->i_op->get_link(dentry, inode, done);
	}
	return res;
}
