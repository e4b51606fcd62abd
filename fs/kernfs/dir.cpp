/* The kernfs node tree: names and hashes, sibling order, node ids, the
 * two reference counts, activation and removal with draining, renaming,
 * paths, and lookups by name, path and id; the directory side of the VFS
 * glue. */
#include <vemar/readdir.h>
#include <vemar/file.h>
#include "kernfs-internal.h"
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/dcache.h>
#include <vemar/ktime.h>
#include <vemar/errno.h>

DECLARE_RWSEM(kernfs_rwsem);
DEFINE_SPINLOCK(kernfs_rename_lock);

namespace {
DEFINE_SPINLOCK(kernfs_idr_lock);
DEFINE_SPINLOCK(kernfs_pr_cont_lock);
char kernfs_pr_cont_buf[4096];

constexpr int KN_ACTIVATE_ADD = 2147483647;

/* Copies what fits, always terminated; returns the full length. */
size_t strlcpy(char *buf, const char *s, size_t size)
{
	size_t l = strlen(s);
	if (size) {
		size_t n = l < size - 1 ? l : size - 1;
		memcpy(buf, s, n);
		buf[n] = 0;
	}
	return l;
}

int kernfs_name_locked(struct kernfs_node *kn, char *buf, size_t buflen)
{
	if (!kn)
		return (int)strlcpy(buf, "(null)", buflen);
	return (int)strlcpy(buf, kn->parent ? kn->name : "/", buflen);
}

int kernfs_depth(struct kernfs_node *from, struct kernfs_node *to)
{
	int depth = 0;
	while (to->parent && to != from) {
		depth++;
		to = to->parent;
	}
	return depth;
}

struct kernfs_node *kernfs_common_ancestor(struct kernfs_node *a, struct kernfs_node *b)
{
	int da, db;
	struct kernfs_root *ra = kernfs_root(a), *rb = kernfs_root(b);

	if (ra != rb)
		return nullptr;
	da = kernfs_depth(ra->kn, a);
	db = kernfs_depth(rb->kn, b);
	while (da > db) {
		a = a->parent;
		da--;
	}
	while (db > da) {
		b = b->parent;
		db--;
	}
	while (b != a) {
		b = b->parent;
		a = a->parent;
	}
	return a;
}

/* Appends to buf what fits, always terminated; returns the full length. */
size_t put_str(char *buf, size_t buflen, size_t at, const char *s)
{
	size_t l = strlen(s);
	if (at < buflen) {
		size_t room = buflen - at - 1;
		size_t n = l < room ? l : room;
		memcpy(buf + at, s, n);
		buf[at + n] = 0;
	}
	return at + l;
}

int kernfs_path_from_node_locked(struct kernfs_node *kn_to, struct kernfs_node *kn_from, char *buf,
				 size_t buflen)
{
	struct kernfs_node *kn, *common;
	size_t len = 0;
	int i, j;

	if (!kn_to)
		return (int)strlcpy(buf, "(null)", buflen);
	if (!kn_from)
		kn_from = kernfs_root(kn_to)->kn;
	if (kn_from == kn_to)
		return (int)strlcpy(buf, "/", buflen);
	if (!buf)
		return -EINVAL;
	common = kernfs_common_ancestor(kn_from, kn_to);
	if (WARN_ON(!common))
		return -EINVAL;
	if (buflen)
		buf[0] = 0;
	for (kn = kn_from; kn != common; kn = kn->parent)
		len = put_str(buf, buflen, len, "/..");
	j = kernfs_depth(common, kn_to);
	for (i = j - 1; i >= 0; i--) {
		int d = i;
		for (kn = kn_to; d > 0; d--)
			kn = kn->parent;
		len = put_str(buf, buflen, len, "/");
		len = put_str(buf, buflen, len, kn->name);
	}
	return (int)len;
}

int kernfs_name_compare(unsigned int hash, const char *name, const void *ns, const struct kernfs_node *kn)
{
	if (hash < kn->hash)
		return -1;
	if (hash > kn->hash)
		return 1;
	if ((uintptr_t)ns < (uintptr_t)kn->ns)
		return -1;
	if ((uintptr_t)ns > (uintptr_t)kn->ns)
		return 1;
	return strcmp(name, kn->name);
}

int kernfs_link_sibling(struct kernfs_node *kn)
{
	struct rbtree_node **node = &kn->parent->dir.children.rb_node;
	struct rbtree_node *parent = nullptr;

	while (*node) {
		struct kernfs_node *pos = rb_entry(*node, struct kernfs_node, rb);
		int result = kernfs_name_compare(kn->hash, kn->name, kn->ns, pos);
		parent = *node;
		if (result < 0)
			node = &pos->rb.rb_left;
		else if (result > 0)
			node = &pos->rb.rb_right;
		else
			return -EEXIST;
	}
	rb_link_node(&kn->rb, parent, node);
	rb_insert_color(&kn->rb, &kn->parent->dir.children);
	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs++;
	kn->parent->dir.rev++;
	return 0;
}

bool kernfs_unlink_sibling(struct kernfs_node *kn)
{
	if (RB_EMPTY_NODE(&kn->rb))
		return false;
	if (kernfs_type(kn) == KERNFS_DIR)
		kn->parent->dir.subdirs--;
	kn->parent->dir.rev++;
	rb_erase(&kn->rb, &kn->parent->dir.children);
	RB_CLEAR_NODE(&kn->rb);
	return true;
}

struct kernfs_node *kernfs_find_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct rbtree_node *node = parent->dir.children.rb_node;
	bool has_ns = kernfs_ns_enabled(parent);

	if (has_ns != (bool)ns) {
		pr_warn("kernfs: ns %s in '%s' for '%s'\n", has_ns ? "required" : "invalid", parent->name, name);
		return nullptr;
	}
	unsigned int hash = kernfs_name_hash(name, ns);
	while (node) {
		struct kernfs_node *kn = rb_entry(node, struct kernfs_node, rb);
		int result = kernfs_name_compare(hash, name, ns, kn);
		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return kn;
	}
	return nullptr;
}

struct kernfs_node *kernfs_walk_ns(struct kernfs_node *parent, const char *path, const void *ns)
{
	size_t len;
	char *p, *name;

	len = strlcpy(kernfs_pr_cont_buf, path, sizeof(kernfs_pr_cont_buf));
	if (len >= sizeof(kernfs_pr_cont_buf))
		return nullptr;
	p = kernfs_pr_cont_buf;
	while (p && parent) {
		name = p;
		p = strchr(p, '/');
		if (p)
			*p++ = '\0';
		if (*name == '\0')
			continue;
		parent = kernfs_find_ns(parent, name, ns);
	}
	return parent;
}

struct kernfs_node *kernfs_leftmost_descendant(struct kernfs_node *pos)
{
	struct kernfs_node *last;
	while (true) {
		struct rbtree_node *rbn;
		last = pos;
		if (kernfs_type(pos) != KERNFS_DIR)
			break;
		rbn = rb_first(&pos->dir.children);
		if (!rbn)
			break;
		pos = rb_entry(rbn, struct kernfs_node, rb);
	}
	return last;
}

/* Post-order: children before their parent, siblings in tree order. */
struct kernfs_node *kernfs_next_descendant_post(struct kernfs_node *pos, struct kernfs_node *root)
{
	struct rbtree_node *rbn;
	if (!pos)
		return kernfs_leftmost_descendant(root);
	if (pos == root)
		return nullptr;
	rbn = rb_next(&pos->rb);
	if (rbn)
		return kernfs_leftmost_descendant(rb_entry(rbn, struct kernfs_node, rb));
	return pos->parent;
}

void kernfs_drain(struct kernfs_node *kn)
{
	struct kernfs_root *root = kernfs_root(kn);

	WARN_ON_ONCE(kernfs_active(kn));
	up_write(&kernfs_rwsem);
	wait_event(root->deactivate_waitq, atomic_read(&kn->active) == KN_DEACTIVATED_BIAS);
	kernfs_drain_open_files(kn);
	down_write(&kernfs_rwsem);
}

void __kernfs_remove(struct kernfs_node *kn)
{
	struct kernfs_node *pos;

	if (!kn || (kn->parent && RB_EMPTY_NODE(&kn->rb)))
		return;

	pos = nullptr;
	while ((pos = kernfs_next_descendant_post(pos, kn)))
		if (kernfs_active(pos))
			atomic_add(KN_DEACTIVATED_BIAS, &pos->active);

	do {
		pos = kernfs_leftmost_descendant(kn);
		kernfs_get(pos);
		if (kn->flags & KERNFS_ACTIVATED)
			kernfs_drain(pos);
		else
			WARN_ON_ONCE(atomic_read(&pos->active) != KN_DEACTIVATED_BIAS);

		if (!pos->parent || kernfs_unlink_sibling(pos)) {
			if (pos->parent)
				kernfs_update_time(pos->parent);
			kernfs_put(pos);
		}
		kernfs_put(pos);
	} while (pos != kn);
}

struct kernfs_node *__kernfs_new_node(struct kernfs_root *root, struct kernfs_node *parent, const char *name,
				      umode_t mode, kuid_t uid, kgid_t gid, unsigned int flags)
{
	struct kernfs_node *kn;
	int ret;
	unsigned long irqflags;

	name = kstrdup_const(name, GFP_KERNEL);
	if (!name)
		return nullptr;
	kn = (struct kernfs_node *)kmem_cache_zalloc(kernfs_node_cache, GFP_KERNEL);
	if (!kn)
		goto err_out1;

	idr_preload(GFP_KERNEL);
	spin_lock_irqsave(&kernfs_idr_lock, irqflags);
	ret = idr_alloc_cyclic(&root->ino_idr, kn, 1, 0, GFP_ATOMIC);
	if (ret >= 0 && (u32)ret < root->last_id_lowbits)
		root->id_highbits++;
	root->last_id_lowbits = (u32)ret;
	spin_unlock_irqrestore(&kernfs_idr_lock, irqflags);
	idr_preload_end();
	if (ret < 0)
		goto err_out2;

	kn->id = (u64)root->id_highbits << 32 | (u32)ret;
	atomic_set(&kn->count, 1);
	atomic_set(&kn->active, KN_DEACTIVATED_BIAS);
	RB_CLEAR_NODE(&kn->rb);
	kn->name = name;
	kn->mode = mode;
	kn->flags = (unsigned short)flags;

	if (!uid_eq(uid, GLOBAL_ROOT_UID) || !gid_eq(gid, GLOBAL_ROOT_GID)) {
		if (kernfs_setattr_owner(kn, uid, gid))
			goto err_out3;
	}
	return kn;

err_out3:
	spin_lock_irqsave(&kernfs_idr_lock, irqflags);
	idr_remove(&root->ino_idr, (u32)kn->id);
	spin_unlock_irqrestore(&kernfs_idr_lock, irqflags);
err_out2:
	kmem_cache_free(kernfs_node_cache, kn);
err_out1:
	kfree_const(name);
	return nullptr;
}
} // namespace

struct kmem_cache *kernfs_node_cache;
struct kmem_cache *kernfs_iattrs_cache;

unsigned int kernfs_name_hash(const char *name, const void *ns)
{
	u64 hash = (u64)(uintptr_t)ns;
	for (const unsigned char *p = (const unsigned char *)name; *p; p++)
		hash = (hash + ((u64)*p << 4) + ((u64)*p >> 4)) * 11;
	/* The upper half of the (truncated) 64-bit product. */
	unsigned int h = (unsigned int)((hash * 0x61C8864680B583EBULL) >> 32);
	h &= 0x7fffffffU;
	if (h < 2)
		h += 2;
	if (h >= 0x7fffffffU)
		h = 0x7ffffffe;
	return h;
}

struct kernfs_root *kernfs_root(struct kernfs_node *kn)
{
	/* A parent is always a directory, and every directory carries the
	 * hierarchy. */
	if (kn->parent)
		kn = kn->parent;
	return kn->dir.root;
}

int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen)
{
	unsigned long flags;
	spin_lock_irqsave(&kernfs_rename_lock, flags);
	int ret = kernfs_name_locked(kn, buf, buflen);
	spin_unlock_irqrestore(&kernfs_rename_lock, flags);
	return ret;
}

int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from, char *buf, size_t buflen)
{
	unsigned long flags;
	spin_lock_irqsave(&kernfs_rename_lock, flags);
	int ret = kernfs_path_from_node_locked(to, from, buf, buflen);
	spin_unlock_irqrestore(&kernfs_rename_lock, flags);
	return ret;
}

void pr_cont_kernfs_name(struct kernfs_node *kn)
{
	unsigned long flags;
	spin_lock_irqsave(&kernfs_pr_cont_lock, flags);
	kernfs_name(kn, kernfs_pr_cont_buf, sizeof(kernfs_pr_cont_buf));
	pr_cont("%s", kernfs_pr_cont_buf);
	spin_unlock_irqrestore(&kernfs_pr_cont_lock, flags);
}

void pr_cont_kernfs_path(struct kernfs_node *kn)
{
	unsigned long flags;
	int sz;

	spin_lock_irqsave(&kernfs_pr_cont_lock, flags);
	sz = kernfs_path_from_node(kn, nullptr, kernfs_pr_cont_buf, sizeof(kernfs_pr_cont_buf));
	if (sz < 0)
		pr_cont("(error)");
	else if (sz >= (int)sizeof(kernfs_pr_cont_buf))
		pr_cont("(name too long)");
	else
		pr_cont("%s", kernfs_pr_cont_buf);
	spin_unlock_irqrestore(&kernfs_pr_cont_lock, flags);
}

struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn)
{
	unsigned long flags;
	spin_lock_irqsave(&kernfs_rename_lock, flags);
	struct kernfs_node *parent = kn->parent;
	kernfs_get(parent);
	spin_unlock_irqrestore(&kernfs_rename_lock, flags);
	return parent;
}

struct kernfs_node *kernfs_get_active(struct kernfs_node *kn)
{
	if (!kn)
		return nullptr;
	int v = atomic_read(&kn->active);
	do {
		if (v < 0)
			return nullptr;
	} while (!atomic_try_cmpxchg(&kn->active, &v, v + 1));
	return kn;
}

void kernfs_put_active(struct kernfs_node *kn)
{
	if (!kn)
		return;
	int v = atomic_dec_return(&kn->active);
	if (v != KN_DEACTIVATED_BIAS)
		return;
	wake_up_all(&kernfs_root(kn)->deactivate_waitq);
}

void kernfs_get(struct kernfs_node *kn)
{
	if (kn) {
		WARN_ON(!atomic_read(&kn->count));
		atomic_inc(&kn->count);
	}
}

void kernfs_put(struct kernfs_node *kn)
{
	struct kernfs_node *parent;
	struct kernfs_root *root;
	unsigned long flags;

	if (!kn || !atomic_dec_and_test(&kn->count))
		return;
	root = kernfs_root(kn);
repeat:
	parent = kn->parent;
	WARN_ONCE(atomic_read(&kn->active) != KN_DEACTIVATED_BIAS,
		  "kernfs_put: %s/%s: released with incorrect active_ref %d\n", parent ? parent->name : "",
		  kn->name, atomic_read(&kn->active));
	if (kernfs_type(kn) == KERNFS_LINK)
		kernfs_put(kn->symlink.target_kn);
	kfree_const(kn->name);
	if (kn->iattr)
		kmem_cache_free(kernfs_iattrs_cache, kn->iattr);
	spin_lock_irqsave(&kernfs_idr_lock, flags);
	idr_remove(&root->ino_idr, (u32)kn->id);
	spin_unlock_irqrestore(&kernfs_idr_lock, flags);
	kmem_cache_free(kernfs_node_cache, kn);

	kn = parent;
	if (kn) {
		if (atomic_dec_and_test(&kn->count))
			goto repeat;
	} else {
		idr_destroy(&root->ino_idr);
		kfree(root);
	}
}

struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry)
{
	if (dentry->d_sb->s_op == &kernfs_sops && dentry->d_inode)
		return kernfs_dentry_node(dentry);
	return nullptr;
}

struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
				    kgid_t gid, unsigned int flags)
{
	struct kernfs_node *kn = __kernfs_new_node(kernfs_root(parent), parent, name, mode, uid, gid, flags);
	if (kn) {
		kernfs_get(parent);
		kn->parent = parent;
	}
	return kn;
}

struct kernfs_node *kernfs_find_and_get_node_by_id(struct kernfs_root *root, u64 id)
{
	struct kernfs_node *kn;
	unsigned long flags;

	spin_lock_irqsave(&kernfs_idr_lock, flags);
	kn = (struct kernfs_node *)idr_find(&root->ino_idr, (u32)id);
	if (!kn || kn->id != id || !(kn->flags & KERNFS_ACTIVATED) || !atomic_inc_not_zero(&kn->count))
		kn = nullptr;
	spin_unlock_irqrestore(&kernfs_idr_lock, flags);
	return kn;
}

int kernfs_add_one(struct kernfs_node *kn)
{
	struct kernfs_node *parent = kn->parent;
	bool has_ns;
	int ret;

	down_write(&kernfs_rwsem);
	ret = -EINVAL;
	has_ns = kernfs_ns_enabled(parent);
	if (has_ns != (bool)kn->ns)
		pr_warn("kernfs: ns %s in '%s' for '%s'\n", has_ns ? "required" : "invalid", parent->name, kn->name);
	if (kernfs_type(parent) != KERNFS_DIR)
		goto out_unlock;
	ret = -ENOENT;
	if (parent->flags & KERNFS_EMPTY_DIR)
		goto out_unlock;
	if ((parent->flags & KERNFS_ACTIVATED) && !kernfs_active(parent))
		goto out_unlock;
	kn->hash = kernfs_name_hash(kn->name, kn->ns);
	ret = kernfs_link_sibling(kn);
	if (ret)
		goto out_unlock;
	kernfs_update_time(parent);
	up_write(&kernfs_rwsem);

	if (!(kernfs_root(kn)->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);
	return 0;

out_unlock:
	up_write(&kernfs_rwsem);
	return ret;
}

struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	down_read(&kernfs_rwsem);
	struct kernfs_node *kn = kernfs_find_ns(parent, name, ns);
	kernfs_get(kn);
	up_read(&kernfs_rwsem);
	return kn;
}

struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path, const void *ns)
{
	unsigned long flags;
	down_read(&kernfs_rwsem);
	spin_lock_irqsave(&kernfs_pr_cont_lock, flags);
	struct kernfs_node *kn = kernfs_walk_ns(parent, path, ns);
	kernfs_get(kn);
	spin_unlock_irqrestore(&kernfs_pr_cont_lock, flags);
	up_read(&kernfs_rwsem);
	return kn;
}

struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags, void *priv)
{
	struct kernfs_root *root;
	struct kernfs_node *kn;

	root = (struct kernfs_root *)kzalloc(sizeof(*root), GFP_KERNEL);
	if (!root)
		return (struct kernfs_root *)ERR_PTR(-ENOMEM);
	idr_init(&root->ino_idr);
	INIT_LIST_HEAD(&root->supers);
	root->id_highbits = 0;

	kn = __kernfs_new_node(root, nullptr, "", S_IFDIR | 0555, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, KERNFS_DIR);
	if (!kn) {
		idr_destroy(&root->ino_idr);
		kfree(root);
		return (struct kernfs_root *)ERR_PTR(-ENOMEM);
	}
	kn->priv = priv;
	kn->dir.root = root;
	root->syscall_ops = scops;
	root->flags = flags;
	root->kn = kn;
	init_waitqueue_head(&root->deactivate_waitq);
	if (!(root->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_activate(kn);
	return root;
}

void kernfs_destroy_root(struct kernfs_root *root)
{
	kernfs_remove(root->kn);
}

struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode, kuid_t uid,
					 kgid_t gid, void *priv, const void *ns)
{
	struct kernfs_node *kn = kernfs_new_node(parent, name, mode | S_IFDIR, uid, gid, KERNFS_DIR);
	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->dir.root = parent->dir.root;
	kn->ns = ns;
	kn->priv = priv;
	int rc = kernfs_add_one(kn);
	if (!rc)
		return kn;
	kernfs_put(kn);
	return (struct kernfs_node *)ERR_PTR(rc);
}

struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name)
{
	struct kernfs_node *kn =
		kernfs_new_node(parent, name, S_IRUGO | S_IXUGO | S_IFDIR, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, KERNFS_DIR);
	if (!kn)
		return (struct kernfs_node *)ERR_PTR(-ENOMEM);
	kn->flags |= KERNFS_EMPTY_DIR;
	kn->dir.root = parent->dir.root;
	int rc = kernfs_add_one(kn);
	if (!rc)
		return kn;
	kernfs_put(kn);
	return (struct kernfs_node *)ERR_PTR(rc);
}

void kernfs_activate(struct kernfs_node *kn)
{
	struct kernfs_node *pos = nullptr;

	down_write(&kernfs_rwsem);
	while ((pos = kernfs_next_descendant_post(pos, kn))) {
		if (pos->flags & KERNFS_ACTIVATED)
			continue;
		WARN_ON_ONCE(pos->parent && RB_EMPTY_NODE(&pos->rb));
		WARN_ON_ONCE(atomic_read(&pos->active) != KN_DEACTIVATED_BIAS);
		atomic_add(KN_ACTIVATE_ADD, &pos->active);
		pos->flags |= KERNFS_ACTIVATED;
	}
	up_write(&kernfs_rwsem);
}

void kernfs_remove(struct kernfs_node *kn)
{
	down_write(&kernfs_rwsem);
	__kernfs_remove(kn);
	up_write(&kernfs_rwsem);
}

void kernfs_break_active_protection(struct kernfs_node *kn)
{
	kernfs_put_active(kn);
}

void kernfs_unbreak_active_protection(struct kernfs_node *kn)
{
	atomic_inc(&kn->active);
}

bool kernfs_remove_self(struct kernfs_node *kn)
{
	bool ret;

	down_write(&kernfs_rwsem);
	kernfs_break_active_protection(kn);
	if (!(kn->flags & KERNFS_REMOVING)) {
		kn->flags |= KERNFS_REMOVING;
		__kernfs_remove(kn);
		kn->flags |= KERNFS_SUICIDED;
		ret = true;
	} else {
		struct waitqueue_head *waitq = &kernfs_root(kn)->deactivate_waitq;
		while (!((kn->flags & KERNFS_SUICIDED) && atomic_read(&kn->active) == KN_DEACTIVATED_BIAS)) {
			up_write(&kernfs_rwsem);
			wait_event(*waitq, (kn->flags & KERNFS_SUICIDED) &&
						   atomic_read(&kn->active) == KN_DEACTIVATED_BIAS);
			down_write(&kernfs_rwsem);
		}
		WARN_ON_ONCE(!RB_EMPTY_NODE(&kn->rb));
		ret = false;
	}
	kernfs_unbreak_active_protection(kn);
	up_write(&kernfs_rwsem);
	return ret;
}

int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	struct kernfs_node *kn;

	if (!parent) {
		WARN(1, KERN_WARNING "kernfs: can not remove '%s', no directory\n", name);
		return -ENOENT;
	}
	down_write(&kernfs_rwsem);
	kn = kernfs_find_ns(parent, name, ns);
	if (kn) {
		kernfs_get(kn);
		__kernfs_remove(kn);
		kernfs_put(kn);
	}
	up_write(&kernfs_rwsem);
	return kn ? 0 : -ENOENT;
}

int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
		     const void *new_ns)
{
	struct kernfs_node *old_parent;
	const char *old_name = nullptr;
	unsigned long flags;
	int error;

	if (!kn->parent)
		return -EINVAL;
	down_write(&kernfs_rwsem);
	error = -ENOENT;
	if (!kernfs_active(kn) || !kernfs_active(new_parent) || (new_parent->flags & KERNFS_EMPTY_DIR))
		goto out;
	error = 0;
	if (kn->parent == new_parent && kn->ns == new_ns && strcmp(kn->name, new_name) == 0)
		goto out;
	error = -EEXIST;
	if (kernfs_find_ns(new_parent, new_name, new_ns))
		goto out;
	if (strcmp(kn->name, new_name) != 0) {
		error = -ENOMEM;
		new_name = kstrdup_const(new_name, GFP_KERNEL);
		if (!new_name)
			goto out;
	} else {
		new_name = nullptr;
	}

	kernfs_unlink_sibling(kn);
	kernfs_get(new_parent);
	spin_lock_irqsave(&kernfs_rename_lock, flags);
	old_parent = kn->parent;
	kn->parent = new_parent;
	kn->ns = new_ns;
	if (new_name) {
		old_name = kn->name;
		kn->name = new_name;
	}
	spin_unlock_irqrestore(&kernfs_rename_lock, flags);
	kn->hash = kernfs_name_hash(kn->name, kn->ns);
	kernfs_link_sibling(kn);
	kernfs_put(old_parent);
	kfree_const(old_name);
	error = 0;
out:
	up_write(&kernfs_rwsem);
	return error;
}

/* VFS glue of directories. */
namespace {
int kernfs_dop_revalidate(struct dentry *dentry, unsigned int)
{
	struct kernfs_node *kn;
	int ret = 0;

	down_read(&kernfs_rwsem);
	if (!dentry->d_inode) {
		struct kernfs_node *parent = kernfs_dentry_node(dentry->d_parent);
		ret = !parent || dentry->d_time == parent->dir.rev;
		goto out;
	}
	kn = kernfs_dentry_node(dentry);
	if (!kernfs_active(kn))
		goto out;
	if (kernfs_dentry_node(dentry->d_parent) != kn->parent)
		goto out;
	if (strcmp((const char *)dentry->d_name.name, kn->name) != 0)
		goto out;
	if (kn->parent && kernfs_ns_enabled(kn->parent) && kernfs_info(dentry->d_sb)->ns != kn->ns)
		goto out;
	ret = 1;
out:
	up_read(&kernfs_rwsem);
	return ret;
}

struct dentry *kernfs_iop_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct kernfs_node *parent = (struct kernfs_node *)dir->i_private;
	struct kernfs_node *kn;
	struct inode *inode = nullptr;
	const void *ns = nullptr;

	down_read(&kernfs_rwsem);
	if (kernfs_ns_enabled(parent))
		ns = kernfs_info(dir->i_sb)->ns;
	kn = kernfs_find_ns(parent, (const char *)dentry->d_name.name, ns);
	if (kn) {
		if (!kernfs_active(kn)) {
			up_read(&kernfs_rwsem);
			return nullptr;
		}
		inode = kernfs_get_inode(dir->i_sb, kn);
		if (!inode) {
			up_read(&kernfs_rwsem);
			return (struct dentry *)ERR_PTR(-ENOMEM);
		}
	}
	dentry->d_time = parent->dir.rev;
	up_read(&kernfs_rwsem);
	return d_splice_alias(inode, dentry);
}

int kernfs_iop_mkdir(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct kernfs_node *parent = (struct kernfs_node *)dir->i_private;
	struct kernfs_syscall_ops *scops = kernfs_root(parent)->syscall_ops;
	if (!scops || !scops->mkdir)
		return -EPERM;
	if (!kernfs_get_active(parent))
		return -ENODEV;
	int ret = scops->mkdir(parent, (const char *)dentry->d_name.name, mode);
	kernfs_put_active(parent);
	return ret;
}

int kernfs_iop_rmdir(struct inode *, struct dentry *dentry)
{
	struct kernfs_node *kn = kernfs_dentry_node(dentry);
	struct kernfs_syscall_ops *scops = kernfs_root(kn)->syscall_ops;
	if (!scops || !scops->rmdir)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;
	int ret = scops->rmdir(kn);
	kernfs_put_active(kn);
	return ret;
}

int kernfs_iop_rename(struct user_namespace *, struct inode *, struct dentry *old_dentry, struct inode *new_dir,
		      struct dentry *new_dentry, unsigned int flags)
{
	struct kernfs_node *kn = kernfs_dentry_node(old_dentry);
	struct kernfs_node *new_parent = (struct kernfs_node *)new_dir->i_private;
	struct kernfs_syscall_ops *scops = kernfs_root(kn)->syscall_ops;
	int ret;

	if (flags)
		return -EINVAL;
	if (!scops || !scops->rename)
		return -EPERM;
	if (!kernfs_get_active(kn))
		return -ENODEV;
	if (!kernfs_get_active(new_parent)) {
		kernfs_put_active(kn);
		return -ENODEV;
	}
	ret = scops->rename(kn, new_parent, (const char *)new_dentry->d_name.name);
	kernfs_put_active(new_parent);
	kernfs_put_active(kn);
	return ret;
}
} // namespace

const struct inode_operations kernfs_dir_iops = {
	.lookup = kernfs_iop_lookup,
	.mkdir = kernfs_iop_mkdir,
	.rmdir = kernfs_iop_rmdir,
	.rename = kernfs_iop_rename,
};

namespace {
constexpr loff_t KERNFS_POS_END = 0x7fffffff;

/* The first active child, with the tag, at or after hash position pos. */
struct kernfs_node *kernfs_dir_pos(const void *ns, struct kernfs_node *parent, loff_t pos)
{
	if (pos < 2 || pos >= KERNFS_POS_END)
		return nullptr;
	struct kernfs_node *found = nullptr;
	struct rbtree_node *node = parent->dir.children.rb_node;
	while (node) {
		struct kernfs_node *kn = rb_entry(node, struct kernfs_node, rb);
		if ((loff_t)kn->hash > pos) {
			found = kn;
			node = node->rb_left;
		} else if ((loff_t)kn->hash < pos) {
			node = node->rb_right;
		} else {
			/* The first of equal hashes. */
			found = kn;
			node = node->rb_left;
		}
	}
	while (found && (!kernfs_active(found) || found->ns != ns)) {
		struct rbtree_node *next = rb_next(&found->rb);
		found = next ? rb_entry(next, struct kernfs_node, rb) : nullptr;
	}
	return found;
}

struct kernfs_node *kernfs_dir_next(const void *ns, struct kernfs_node *pos)
{
	do {
		struct rbtree_node *next = rb_next(&pos->rb);
		pos = next ? rb_entry(next, struct kernfs_node, rb) : nullptr;
	} while (pos && (!kernfs_active(pos) || pos->ns != ns));
	return pos;
}

/* Positions: 0 ".", 1 "..", then each child's name hash, the end
 * 0x7fffffff.  A stream resumes by hash alone. */
int kernfs_fop_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;
	struct kernfs_node *parent = kernfs_dentry_node(dentry);
	if (!dir_emit_dots(file, ctx))
		return 0;
	down_read(&kernfs_rwsem);
	const void *ns = nullptr;
	if (kernfs_ns_enabled(parent))
		ns = kernfs_info(dentry->d_sb)->ns;
	for (struct kernfs_node *pos = kernfs_dir_pos(ns, parent, ctx->pos); pos; pos = kernfs_dir_next(ns, pos)) {
		ctx->pos = pos->hash;
		if (!dir_emit(ctx, pos->name, (int)strlen(pos->name), pos->id, (unsigned)(pos->mode >> 12))) {
			up_read(&kernfs_rwsem);
			return 0;
		}
	}
	up_read(&kernfs_rwsem);
	ctx->pos = KERNFS_POS_END;
	return 0;
}
} // namespace

const struct file_operations kernfs_dir_fops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate = kernfs_fop_readdir,
};

const struct dentry_operations kernfs_dops = {
	.d_revalidate = kernfs_dop_revalidate,
};

void kernfs_init(void)
{
	kernfs_node_cache = kmem_cache_create("kernfs_node_cache", sizeof(struct kernfs_node), 0, SLAB_PANIC, nullptr);
	kernfs_iattrs_cache =
		kmem_cache_create("kernfs_iattrs_cache", sizeof(struct kernfs_iattrs), 0, SLAB_PANIC, nullptr);
}
