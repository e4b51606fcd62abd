/* The dentry cache: allocation and naming of dentries, the global name
 * hash and its lookups, binding inodes, the reference drop with its
 * retain-or-kill decision, the per-superblock LRU, shrink lists and
 * subtree walks, and the tree changes (move, exchange, splice, mount
 * marks).
 *
 * Lock order: an inode's i_lock, then a parent's d_lock, then a child's
 * d_lock, then the superblock's LRU lock and the hash lock.  Moves hold
 * rename_lock for writing around all of that. */
#include <vemar/dcache.h>
#include <vemar/fs.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/rcupdate.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/kernel.h>
#include <vemar/init.h>
#include <vemar/kstrtox.h>
#include <vemar/mm.h>
#include <vemar/vmalloc.h>
#include <vemar/preempt.h>
#include <vemar/sprintf.h>
#include <vemar/rculist.h>
#include <vemar/ratelimit.h>
#include <vemar/panic.h>
#include <vemar/file.h>
#include <vemar/cdev.h>
#include "internal.h"
#include "mount.h"

struct dcache_seqlock rename_lock = { SEQCNT_ZERO(rename_lock.seqcount), __SPIN_LOCK_UNLOCKED(rename_lock.lock) };
struct dentry_stat_t dentry_stat = { 0, 0, 45, 0, 0, 0 };

#define hlist_for_each_rcu(pos, head) \
	for (pos = rcu_dereference((head)->first); pos; pos = rcu_dereference(pos->next))

namespace {

struct kmem_cache *dentry_cache;
atomic_long_t nr_dentry;
atomic_long_t nr_dentry_unused;
atomic_long_t nr_dentry_negative;

unsigned long dhash_entries;
unsigned int d_hash_shift;
struct hlist_head *dentry_hashtable;
/* One lock for the whole name hash; readers walk the chains under RCU. */
DEFINE_SPINLOCK(dcache_hash_lock);

/* A name longer than the inline room. */
struct external_name {
	union {
		atomic_t count;
		struct rcu_head head;
	} u;
	unsigned char name[];
};

inline struct external_name *external_name(const struct dentry *dentry)
{
	return container_of((unsigned char *)dentry->d_name.name, struct external_name, name[0]);
}

inline bool dname_external(const struct dentry *dentry)
{
	return dentry->d_name.name != dentry->d_iname;
}

inline struct hlist_head *d_hash(unsigned int hash)
{
	return dentry_hashtable + (d_hash_shift ? (hash >> d_hash_shift) : 0);
}

void __d_free(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);
	kmem_cache_free(dentry_cache, dentry);
}

void __d_free_external(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);
	kfree(external_name(dentry));
	kmem_cache_free(dentry_cache, dentry);
}

void __free_external_name(struct rcu_head *head)
{
	kfree(container_of(head, struct external_name, u.head));
}

void dentry_free(struct dentry *dentry)
{
	WARN_ON(!hlist_unhashed(&dentry->d_u.d_alias));
	if (unlikely(dname_external(dentry))) {
		struct external_name *p = external_name(dentry);
		if (likely(atomic_dec_and_test(&p->u.count))) {
			call_rcu(&dentry->d_u.d_rcu, __d_free_external);
			return;
		}
	}
	if (dentry->d_flags & DCACHE_NORCU)
		__d_free(&dentry->d_u.d_rcu);
	else
		call_rcu(&dentry->d_u.d_rcu, __d_free);
}

/* ---- LRU and shrink-list bookkeeping (d_lock held) ---- */

void d_lru_add(struct dentry *dentry)
{
	WARN_ON_ONCE(dentry->d_flags & (DCACHE_LRU_LIST | DCACHE_SHRINK_LIST));
	struct super_block *sb = dentry->d_sb;
	dentry->d_flags |= DCACHE_LRU_LIST;
	atomic_long_inc(&nr_dentry_unused);
	if (d_is_negative(dentry))
		atomic_long_inc(&nr_dentry_negative);
	spin_lock(&sb->s_lru_lock);
	list_add_tail(&dentry->d_lru, &sb->s_dentry_lru);
	sb->s_nr_dentry_unused++;
	spin_unlock(&sb->s_lru_lock);
}

void d_lru_del(struct dentry *dentry)
{
	WARN_ON_ONCE((dentry->d_flags & (DCACHE_LRU_LIST | DCACHE_SHRINK_LIST)) != DCACHE_LRU_LIST);
	struct super_block *sb = dentry->d_sb;
	dentry->d_flags &= ~DCACHE_LRU_LIST;
	atomic_long_dec(&nr_dentry_unused);
	if (d_is_negative(dentry))
		atomic_long_dec(&nr_dentry_negative);
	spin_lock(&sb->s_lru_lock);
	list_del_init(&dentry->d_lru);
	sb->s_nr_dentry_unused--;
	spin_unlock(&sb->s_lru_lock);
}

void d_shrink_del(struct dentry *dentry)
{
	WARN_ON_ONCE((dentry->d_flags & (DCACHE_LRU_LIST | DCACHE_SHRINK_LIST)) !=
		     (DCACHE_LRU_LIST | DCACHE_SHRINK_LIST));
	list_del_init(&dentry->d_lru);
	dentry->d_flags &= ~(DCACHE_SHRINK_LIST | DCACHE_LRU_LIST);
	atomic_long_dec(&nr_dentry_unused);
}

void d_shrink_add(struct dentry *dentry, struct list_head *list)
{
	WARN_ON_ONCE(dentry->d_flags & (DCACHE_LRU_LIST | DCACHE_SHRINK_LIST));
	list_add(&dentry->d_lru, list);
	dentry->d_flags |= DCACHE_SHRINK_LIST | DCACHE_LRU_LIST;
	atomic_long_inc(&nr_dentry_unused);
}

/* From the superblock's LRU onto a private list; the LRU lock is held. */
void d_lru_shrink_move(struct dentry *dentry, struct list_head *list)
{
	WARN_ON_ONCE((dentry->d_flags & (DCACHE_LRU_LIST | DCACHE_SHRINK_LIST)) != DCACHE_LRU_LIST);
	dentry->d_flags |= DCACHE_SHRINK_LIST;
	if (d_is_negative(dentry))
		atomic_long_dec(&nr_dentry_negative);
	list_move(&dentry->d_lru, list);
	dentry->d_sb->s_nr_dentry_unused--;
}

/* ---- killing ---- */

void dentry_unlink_inode(struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;

	write_seqcount_begin(&dentry->d_seq);
	dentry->d_flags &= ~(DCACHE_ENTRY_TYPE | DCACHE_FALLTHRU);
	WRITE_ONCE(dentry->d_inode, nullptr);
	hlist_del_init(&dentry->d_u.d_alias);
	write_seqcount_end(&dentry->d_seq);
	if ((dentry->d_flags & DCACHE_LRU_LIST))
		atomic_long_inc(&nr_dentry_negative);
	spin_unlock(&dentry->d_lock);
	spin_unlock(&inode->i_lock);
	if (dentry->d_op && dentry->d_op->d_iput)
		dentry->d_op->d_iput(dentry, inode);
	else
		iput(inode);
}

/* Called with the dentry's, its inode's and its parent's locks held;
 * releases them all. */
void __dentry_kill(struct dentry *dentry)
{
	struct dentry *parent = nullptr;
	bool can_free = true;

	if (!IS_ROOT(dentry))
		parent = dentry->d_parent;
	lockref_mark_dead(&dentry->d_lockref);
	if (dentry->d_flags & DCACHE_OP_PRUNE)
		dentry->d_op->d_prune(dentry);
	if (dentry->d_flags & DCACHE_LRU_LIST) {
		if (!(dentry->d_flags & DCACHE_SHRINK_LIST))
			d_lru_del(dentry);
	}
	__d_drop(dentry);
	dentry->d_flags |= DCACHE_DENTRY_KILLED;
	if (parent) {
		list_del_init(&dentry->d_child);
		spin_unlock(&parent->d_lock);
	}
	if (dentry->d_inode)
		dentry_unlink_inode(dentry);
	else
		spin_unlock(&dentry->d_lock);
	atomic_long_dec(&nr_dentry);
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);

	spin_lock(&dentry->d_lock);
	if (dentry->d_flags & DCACHE_SHRINK_LIST) {
		dentry->d_flags |= DCACHE_MAY_FREE;
		can_free = false;
	}
	spin_unlock(&dentry->d_lock);
	if (likely(can_free))
		dentry_free(dentry);
}

/* Decide at the last reference (d_lock held, count 1). */
bool retain_dentry(struct dentry *dentry)
{
	WARN_ON(d_in_lookup(dentry));
	if (unlikely(d_unhashed(dentry)))
		return false;
	if (unlikely(dentry->d_flags & DCACHE_DISCONNECTED))
		return false;
	if (unlikely(dentry->d_flags & DCACHE_OP_DELETE)) {
		if (dentry->d_op->d_delete(dentry))
			return false;
	}
	if (unlikely(dentry->d_flags & DCACHE_DONTCACHE))
		return false;
	dentry->d_lockref.count--;
	if (unlikely(!(dentry->d_flags & DCACHE_LRU_LIST)))
		d_lru_add(dentry);
	else if (unlikely(!(dentry->d_flags & DCACHE_REFERENCED)))
		dentry->d_flags |= DCACHE_REFERENCED;
	return true;
}

void unlock_all(struct dentry *dentry, struct inode *inode, struct dentry *parent)
{
	spin_unlock(&dentry->d_lock);
	if (parent && parent != dentry)
		spin_unlock(&parent->d_lock);
	if (inode)
		spin_unlock(&inode->i_lock);
}

/* Take the inode's, the parent's and the dentry's locks in order; the
 * dentry's lock is held on entry and on success.  Fails (nothing held but
 * the dentry's lock... released too) only when the dentry went into use. */
bool lock_for_kill(struct dentry *dentry, struct inode **inodep, struct dentry **parentp)
{
	struct inode *inode = dentry->d_inode;
	struct dentry *parent = IS_ROOT(dentry) ? nullptr : dentry->d_parent;

	if ((!inode || spin_trylock(&inode->i_lock))) {
		if (!parent || spin_trylock(&parent->d_lock)) {
			*inodep = inode;
			*parentp = parent;
			return true;
		}
		if (inode)
			spin_unlock(&inode->i_lock);
	}
	spin_unlock(&dentry->d_lock);
	rcu_read_lock();
	for (;;) {
		inode = READ_ONCE(dentry->d_inode);
		parent = READ_ONCE(dentry->d_parent);
		if (inode)
			spin_lock(&inode->i_lock);
		if (parent != dentry)
			spin_lock(&parent->d_lock);
		spin_lock(&dentry->d_lock);
		if (likely(dentry->d_inode == inode && dentry->d_parent == parent))
			break;
		unlock_all(dentry, inode, parent);
	}
	rcu_read_unlock();
	*inodep = inode;
	*parentp = parent == dentry ? nullptr : parent;
	return true;
}

/* The slow half of dput: d_lock held, count 1.  Returns the parent whose
 * reference the killed dentry held, or null. */
struct dentry *dput_slow(struct dentry *dentry)
{
	struct inode *inode;
	struct dentry *parent;

	if (retain_dentry(dentry)) {
		spin_unlock(&dentry->d_lock);
		return nullptr;
	}
	lock_for_kill(dentry, &inode, &parent);
	if (dentry->d_lockref.count != 1) {
		dentry->d_lockref.count--;
		unlock_all(dentry, inode, parent);
		return nullptr;
	}
	if (retain_dentry(dentry)) {
		unlock_all(dentry, inode, parent);
		return nullptr;
	}
	__dentry_kill(dentry);
	return parent;
}

void __dput_to_list(struct dentry *dentry, struct list_head *list)
{
	if (dentry->d_flags & DCACHE_SHRINK_LIST) {
		--dentry->d_lockref.count;
	} else {
		if (dentry->d_flags & DCACHE_LRU_LIST)
			d_lru_del(dentry);
		if (!--dentry->d_lockref.count)
			d_shrink_add(dentry, list);
	}
}

bool shrink_lock_dentry(struct dentry *dentry, struct inode **inodep, struct dentry **parentp)
{
	if (dentry->d_lockref.count)
		return false;
	lock_for_kill(dentry, inodep, parentp);
	if (dentry->d_lockref.count) {
		spin_unlock(&dentry->d_lock);
		if (*parentp)
			spin_unlock(&(*parentp)->d_lock);
		if (*inodep)
			spin_unlock(&(*inodep)->i_lock);
		spin_lock(&dentry->d_lock);
		return false;
	}
	return true;
}

} // namespace

/* ---- the name hash ---- */

namespace {
constexpr u64 HASH_MIX_K = 0x61c8864680b583ebULL;

inline u64 rol64(u64 w, unsigned s) { return (w << s) | (w >> (64 - s)); }

inline void hash_mix(u64 &x, u64 &y, u64 a)
{
	x ^= a;
	y ^= x;
	x = rol64(x, 12);
	x += y;
	y = rol64(y, 45);
	y *= 9;
}

inline u32 fold_hash(u64 x, u64 y)
{
	y ^= x * HASH_MIX_K;
	y *= HASH_MIX_K;
	return (u32)(y >> 32);
}

/* Reads eight bytes; the caller never asks for a word that does not hold
 * at least one byte of the name, and copies the tail so nothing past the
 * object is touched. */
inline u64 load_word(const char *p, size_t avail)
{
	u64 v = 0;
	__builtin_memcpy(&v, p, avail < 8 ? avail : 8);
	return v;
}

constexpr u64 ONES = 0x0101010101010101ULL;
constexpr u64 HIGHS = 0x8080808080808080ULL;

inline u64 has_zero(u64 v) { return (v - ONES) & ~v & HIGHS; }
} // namespace

unsigned int full_name_hash(const void *salt, const char *name, unsigned int len)
{
	u64 a, x = 0, y = (u64)(uintptr_t)salt;

	for (;;) {
		if (!len)
			goto done;
		a = load_word(name, len);
		if (len < 8)
			break;
		hash_mix(x, y, a);
		name += 8;
		len -= 8;
	}
	x ^= a & (~0ULL >> (64 - 8 * len));
done:
	return fold_hash(x, y);
}

u64 hashlen_string(const void *salt, const char *name)
{
	u64 a, adata, mask, x = 0, y = (u64)(uintptr_t)salt;
	unsigned long len = 0;
	size_t avail = __builtin_strlen(name) + 1;

	for (;;) {
		a = load_word(name + len, avail - len);
		adata = has_zero(a);
		if (adata)
			break;
		hash_mix(x, y, a);
		len += 8;
	}
	/* Bytes before the first zero byte. */
	unsigned zero = (unsigned)__builtin_ctzll(adata) >> 3;
	mask = zero ? (~0ULL >> (64 - 8 * zero)) : 0;
	x ^= a & mask;
	return hashlen_create(fold_hash(x, y), len + zero);
}

/* Walk form: stops at a zero byte or "/"; the name is terminated. */
u64 hash_name(const void *salt, const char *name)
{
	u64 a, b, adata, bdata, mask, x = 0, y = (u64)(uintptr_t)salt;
	unsigned long len = 0;
	size_t avail = __builtin_strlen(name) + 1;

	for (;;) {
		a = load_word(name + len, avail - len);
		b = a ^ 0x2f2f2f2f2f2f2f2fULL;
		adata = has_zero(a);
		bdata = has_zero(b);
		if (adata | bdata)
			break;
		hash_mix(x, y, a);
		len += 8;
	}
	unsigned stop = (unsigned)__builtin_ctzll(adata | bdata) >> 3;
	mask = stop ? (~0ULL >> (64 - 8 * stop)) : 0;
	x ^= a & mask;
	return hashlen_create(fold_hash(x, y), len + stop);
}

/* ---- allocation ---- */

namespace {
struct dentry *__d_alloc(struct super_block *sb, const struct name_component *name)
{
	struct dentry *dentry = (struct dentry *)kmem_cache_alloc(dentry_cache, GFP_KERNEL);
	unsigned char *dname;

	if (!dentry)
		return nullptr;
	memset(dentry, 0, sizeof(*dentry));
	dentry->d_iname[DNAME_INLINE_LEN - 1] = 0;
	static const struct name_component slash = { { { 0, 1 } }, (const unsigned char *)"/" };
	if (unlikely(!name))
		name = &slash;
	if (unlikely(name->len > DNAME_INLINE_LEN - 1)) {
		struct external_name *p = (struct external_name *)kmalloc(
			__builtin_offsetof(struct external_name, name) + name->len + 1, GFP_KERNEL_ACCOUNT);
		if (!p) {
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
		atomic_set(&p->u.count, 1);
		dname = p->name;
	} else {
		dname = dentry->d_iname;
	}
	dentry->d_name.len = name->len;
	dentry->d_name.hash = name->hash;
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	__atomic_store_n(&dentry->d_name.name, dname, __ATOMIC_RELEASE);

	dentry->d_lockref.count = 1;
	spin_lock_init(&dentry->d_lock);
	seqcount_init(&dentry->d_seq);
	dentry->d_parent = dentry;
	dentry->d_sb = sb;
	INIT_HLIST_NODE(&dentry->d_hash);
	INIT_LIST_HEAD(&dentry->d_lru);
	INIT_LIST_HEAD(&dentry->d_subdirs);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_child);
	d_set_d_op(dentry, sb->s_d_op);
	if (dentry->d_op && dentry->d_op->d_init) {
		if (dentry->d_op->d_init(dentry)) {
			if (dname_external(dentry))
				kfree(external_name(dentry));
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
	}
	atomic_long_inc(&nr_dentry);
	return dentry;
}

unsigned d_flags_for_inode(struct inode *inode)
{
	unsigned add_flags = DCACHE_REGULAR_TYPE;

	if (!inode)
		return DCACHE_MISS_TYPE;
	if (S_ISDIR(inode->i_mode)) {
		add_flags = DCACHE_DIRECTORY_TYPE;
		if (unlikely(!(inode->i_op_flags & IOP_LOOKUP))) {
			if (unlikely(!inode->i_op->lookup))
				add_flags = DCACHE_AUTODIR_TYPE;
			else
				inode->i_op_flags |= IOP_LOOKUP;
		}
		goto type_determined;
	}
	if (unlikely(!(inode->i_op_flags & IOP_NOFOLLOW))) {
		if (unlikely(inode->i_op->get_link)) {
			add_flags = DCACHE_SYMLINK_TYPE;
			goto type_determined;
		}
		inode->i_op_flags |= IOP_NOFOLLOW;
	}
	if (unlikely(!S_ISREG(inode->i_mode)))
		add_flags = DCACHE_SPECIAL_TYPE;
type_determined:
	if (unlikely(inode->i_flags & S_AUTOMOUNT))
		add_flags |= DCACHE_NEED_AUTOMOUNT;
	return add_flags;
}

void __d_set_inode_and_type(struct dentry *dentry, struct inode *inode, unsigned type_flags)
{
	dentry->d_inode = inode;
	unsigned flags = READ_ONCE(dentry->d_flags);
	flags &= ~(DCACHE_ENTRY_TYPE | DCACHE_FALLTHRU);
	flags |= type_flags;
	WRITE_ONCE(dentry->d_flags, flags);
}

void __d_instantiate(struct dentry *dentry, struct inode *inode)
{
	unsigned add_flags = d_flags_for_inode(inode);
	WARN_ON(d_in_lookup(dentry));

	spin_lock(&dentry->d_lock);
	if ((dentry->d_flags & (DCACHE_LRU_LIST | DCACHE_SHRINK_LIST)) == DCACHE_LRU_LIST)
		atomic_long_dec(&nr_dentry_negative);
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, inode, add_flags);
	write_seqcount_end(&dentry->d_seq);
	spin_unlock(&dentry->d_lock);
}

void __d_rehash(struct dentry *entry)
{
	struct hlist_head *b = d_hash(entry->d_name.hash);
	spin_lock(&dcache_hash_lock);
	hlist_add_head_rcu(&entry->d_hash, b);
	spin_unlock(&dcache_hash_lock);
}
} // namespace

void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op)
{
	WARN_ON_ONCE(dentry->d_op);
	WARN_ON_ONCE(dentry->d_flags & (DCACHE_OP_HASH | DCACHE_OP_COMPARE | DCACHE_OP_REVALIDATE |
					DCACHE_OP_WEAK_REVALIDATE | DCACHE_OP_DELETE | DCACHE_OP_REAL));
	dentry->d_op = op;
	if (!op)
		return;
	if (op->d_hash)
		dentry->d_flags |= DCACHE_OP_HASH;
	if (op->d_compare)
		dentry->d_flags |= DCACHE_OP_COMPARE;
	if (op->d_revalidate)
		dentry->d_flags |= DCACHE_OP_REVALIDATE;
	if (op->d_weak_revalidate)
		dentry->d_flags |= DCACHE_OP_WEAK_REVALIDATE;
	if (op->d_delete)
		dentry->d_flags |= DCACHE_OP_DELETE;
	if (op->d_prune)
		dentry->d_flags |= DCACHE_OP_PRUNE;
	if (op->d_real)
		dentry->d_flags |= DCACHE_OP_REAL;
}

struct dentry *d_alloc(struct dentry *parent, const struct name_component *name)
{
	struct dentry *dentry = __d_alloc(parent->d_sb, name);
	if (!dentry)
		return nullptr;
	spin_lock(&parent->d_lock);
	dget_dlock(parent);
	dentry->d_parent = parent;
	list_add(&dentry->d_child, &parent->d_subdirs);
	spin_unlock(&parent->d_lock);
	return dentry;
}

struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
	struct name_component q;
	q.name = (const unsigned char *)name;
	q.hash_len = hashlen_string(parent, name);
	return d_alloc(parent, &q);
}

struct dentry *d_alloc_anon(struct super_block *sb)
{
	return __d_alloc(sb, nullptr);
}

struct dentry *d_alloc_pseudo(struct super_block *sb, const struct name_component *name)
{
	struct dentry *dentry = __d_alloc(sb, name);
	if (likely(dentry))
		dentry->d_flags |= DCACHE_NORCU;
	return dentry;
}

struct dentry *d_alloc_cursor(struct dentry *parent)
{
	struct dentry *dentry = d_alloc_anon(parent->d_sb);
	if (dentry) {
		dentry->d_flags |= DCACHE_DENTRY_CURSOR;
		dentry->d_parent = dget(parent);
	}
	return dentry;
}

struct dentry *d_make_root(struct inode *root_inode)
{
	struct dentry *res = nullptr;

	if (root_inode) {
		res = d_alloc_anon(root_inode->i_sb);
		if (res)
			d_instantiate(res, root_inode);
		else
			iput(root_inode);
	}
	return res;
}

void d_instantiate(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	if (inode) {
		spin_lock(&inode->i_lock);
		__d_instantiate(entry, inode);
		spin_unlock(&inode->i_lock);
	}
}

void d_instantiate_new(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	BUG_ON(!inode);
	spin_lock(&inode->i_lock);
	__d_instantiate(entry, inode);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_CREATING);
	smp_mb();
	spin_unlock(&inode->i_lock);
}

void __d_add(struct dentry *dentry, struct inode *inode)
{
	spin_lock(&dentry->d_lock);
	if (unlikely(d_in_lookup(dentry)))
		dentry->d_flags &= ~DCACHE_PAR_LOOKUP;
	if (inode) {
		unsigned add_flags = d_flags_for_inode(inode);
		hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
		write_seqcount_begin(&dentry->d_seq);
		__d_set_inode_and_type(dentry, inode, add_flags);
		write_seqcount_end(&dentry->d_seq);
	}
	__d_rehash(dentry);
	spin_unlock(&dentry->d_lock);
	if (inode)
		spin_unlock(&inode->i_lock);
}

void d_add(struct dentry *entry, struct inode *inode)
{
	if (inode)
		spin_lock(&inode->i_lock);
	__d_add(entry, inode);
}

/* ---- hash membership ---- */

void ___d_drop(struct dentry *dentry)
{
	if (IS_ROOT(dentry)) {
		/* Anonymous roots sit on their superblock's list, not in the hash. */
		spin_lock(&dcache_hash_lock);
		hlist_del_init(&dentry->d_hash);
		spin_unlock(&dcache_hash_lock);
		return;
	}
	spin_lock(&dcache_hash_lock);
	__hlist_del(&dentry->d_hash);
	spin_unlock(&dcache_hash_lock);
}

void __d_drop(struct dentry *dentry)
{
	if (!d_unhashed(dentry)) {
		___d_drop(dentry);
		dentry->d_hash.pprev = nullptr;
		smp_wmb();
		/* Invalidate lock-free readers that saw the entry hashed. */
		WRITE_ONCE(dentry->d_seq.sequence, dentry->d_seq.sequence + 2);
	}
}

void d_drop(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	__d_drop(dentry);
	spin_unlock(&dentry->d_lock);
}

void d_rehash(struct dentry *entry)
{
	spin_lock(&entry->d_lock);
	__d_rehash(entry);
	spin_unlock(&entry->d_lock);
}

void d_set_fallthru(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	dentry->d_flags |= DCACHE_FALLTHRU;
	spin_unlock(&dentry->d_lock);
}

/* ---- lookups ---- */

namespace {
inline bool dentry_name_matches(const struct dentry *parent, const struct dentry *dentry,
				const struct name_component *name)
{
	if (likely(!(parent->d_flags & DCACHE_OP_COMPARE))) {
		if (dentry->d_name.len != name->len)
			return false;
		return memcmp(dentry->d_name.name, name->name, name->len) == 0;
	}
	return parent->d_op->d_compare(dentry, dentry->d_name.len, (const char *)dentry->d_name.name,
				       name) == 0;
}
} // namespace

struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct name_component *name,
			      unsigned *seqp)
{
	struct hlist_head *b = d_hash(name->hash);
	struct hlist_node *node;

	hlist_for_each_rcu(node, b) {
		struct dentry *dentry = hlist_entry(node, struct dentry, d_hash);
		unsigned seq = READ_ONCE(dentry->d_seq.sequence) & ~1U;
		smp_rmb();
		if (dentry->d_parent != parent || d_unhashed(dentry))
			continue;
		if (dentry->d_name.hash_len != name->hash_len)
			continue;
		if (memcmp(dentry->d_name.name, name->name, name->len))
			continue;
		*seqp = seq;
		return dentry;
	}
	return nullptr;
}

struct dentry *__d_lookup(const struct dentry *parent, const struct name_component *name)
{
	struct hlist_head *b = d_hash(name->hash);
	struct dentry *found = nullptr;
	struct hlist_node *node;

	rcu_read_lock();
	hlist_for_each_rcu(node, b) {
		struct dentry *dentry = hlist_entry(node, struct dentry, d_hash);
		if (dentry->d_name.hash != name->hash)
			continue;
		spin_lock(&dentry->d_lock);
		if (dentry->d_parent != parent || d_unhashed(dentry) ||
		    !dentry_name_matches(parent, dentry, name)) {
			spin_unlock(&dentry->d_lock);
			continue;
		}
		dentry->d_lockref.count++;
		found = dentry;
		spin_unlock(&dentry->d_lock);
		break;
	}
	rcu_read_unlock();
	return found;
}

struct dentry *d_lookup(const struct dentry *parent, const struct name_component *name)
{
	struct dentry *dentry;
	unsigned seq;

	do {
		seq = read_seqcount_begin(&rename_lock.seqcount);
		dentry = __d_lookup(parent, name);
		if (dentry)
			break;
	} while (read_seqcount_retry(&rename_lock.seqcount, seq));
	return dentry;
}

struct dentry *d_hash_and_lookup(struct dentry *dir, struct name_component *name)
{
	name->hash = full_name_hash(dir, (const char *)name->name, name->len);
	if (dir->d_flags & DCACHE_OP_HASH) {
		int err = dir->d_op->d_hash(dir, name);
		if (unlikely(err < 0))
			return (struct dentry *)ERR_PTR(err);
	}
	return d_lookup(dir, name);
}

struct dentry *d_find_any_alias(struct inode *inode)
{
	struct dentry *de = nullptr;
	spin_lock(&inode->i_lock);
	if (!hlist_empty(&inode->i_dentry)) {
		de = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
		lockref_get(&de->d_lockref);
	}
	spin_unlock(&inode->i_lock);
	return de;
}

struct dentry *d_find_alias(struct inode *inode)
{
	struct dentry *alias = nullptr;
	struct hlist_node *node;

	spin_lock(&inode->i_lock);
	if (S_ISDIR(inode->i_mode)) {
		if (!hlist_empty(&inode->i_dentry)) {
			alias = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
			lockref_get(&alias->d_lockref);
		}
	} else {
		hlist_for_each(node, &inode->i_dentry) {
			struct dentry *a = hlist_entry(node, struct dentry, d_u.d_alias);
			spin_lock(&a->d_lock);
			if (!d_unhashed(a)) {
				dget_dlock(a);
				spin_unlock(&a->d_lock);
				alias = a;
				break;
			}
			spin_unlock(&a->d_lock);
		}
	}
	spin_unlock(&inode->i_lock);
	return alias;
}

/* ---- references ---- */

void dput(struct dentry *dentry)
{
	while (dentry) {
		might_sleep();
		spin_lock(&dentry->d_lock);
		if (dentry->d_lockref.count > 1) {
			dentry->d_lockref.count--;
			spin_unlock(&dentry->d_lock);
			return;
		}
		dentry = dput_slow(dentry);
	}
}

struct dentry *dget_parent(struct dentry *dentry)
{
	struct dentry *ret;
	for (;;) {
		ret = READ_ONCE(dentry->d_parent);
		spin_lock(&ret->d_lock);
		if (likely(ret == dentry->d_parent))
			break;
		spin_unlock(&ret->d_lock);
	}
	BUG_ON(!ret->d_lockref.count);
	ret->d_lockref.count++;
	spin_unlock(&ret->d_lock);
	return ret;
}

void d_delete(struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;

	spin_lock(&inode->i_lock);
	spin_lock(&dentry->d_lock);
	if (dentry->d_lockref.count == 1) {
		dentry->d_flags &= ~DCACHE_CANT_MOUNT;
		dentry_unlink_inode(dentry);
	} else {
		__d_drop(dentry);
		spin_unlock(&dentry->d_lock);
		spin_unlock(&inode->i_lock);
	}
}

/* ---- shrinking ---- */

namespace {
void shrink_dentry_list(struct list_head *list)
{
	while (!list_empty(list)) {
		struct dentry *dentry = list_entry(list->prev, struct dentry, d_lru);
		struct inode *inode;
		struct dentry *parent;

		spin_lock(&dentry->d_lock);
		rcu_read_lock();
		if (!shrink_lock_dentry(dentry, &inode, &parent)) {
			bool can_free;
			rcu_read_unlock();
			d_shrink_del(dentry);
			can_free = dentry->d_flags & DCACHE_MAY_FREE;
			spin_unlock(&dentry->d_lock);
			if (can_free)
				dentry_free(dentry);
			continue;
		}
		rcu_read_unlock();
		d_shrink_del(dentry);
		if (parent)
			__dput_to_list(parent, list);
		__dentry_kill(dentry);
	}
}
} // namespace

long prune_dcache_sb(struct super_block *sb, unsigned long nr_to_scan)
{
	LIST_HEAD(dispose);
	long freed = 0;

	spin_lock(&sb->s_lru_lock);
	struct list_head *pos = sb->s_dentry_lru.next;
	while (nr_to_scan-- && pos != &sb->s_dentry_lru) {
		struct dentry *dentry = list_entry(pos, struct dentry, d_lru);
		struct list_head *next = pos->next;
		if (!spin_trylock(&dentry->d_lock)) {
			pos = next;
			continue;
		}
		if (dentry->d_lockref.count) {
			/* In use again: it leaves the LRU lazily, here. */
			list_del_init(&dentry->d_lru);
			dentry->d_flags &= ~DCACHE_LRU_LIST;
			sb->s_nr_dentry_unused--;
			atomic_long_dec(&nr_dentry_unused);
			if (d_is_negative(dentry))
				atomic_long_dec(&nr_dentry_negative);
			freed++;
		} else if (dentry->d_flags & DCACHE_REFERENCED) {
			dentry->d_flags &= ~DCACHE_REFERENCED;
			list_move_tail(&dentry->d_lru, &sb->s_dentry_lru);
		} else {
			d_lru_shrink_move(dentry, &dispose);
			freed++;
		}
		spin_unlock(&dentry->d_lock);
		pos = next;
	}
	spin_unlock(&sb->s_lru_lock);
	shrink_dentry_list(&dispose);
	return freed;
}

void shrink_dcache_sb(struct super_block *sb)
{
	do {
		LIST_HEAD(dispose);
		spin_lock(&sb->s_lru_lock);
		struct list_head *pos, *n;
		unsigned count = 0;
		list_for_each_safe(pos, n, &sb->s_dentry_lru) {
			struct dentry *dentry = list_entry(pos, struct dentry, d_lru);
			if (!spin_trylock(&dentry->d_lock))
				continue;
			d_lru_shrink_move(dentry, &dispose);
			spin_unlock(&dentry->d_lock);
			if (++count >= 1024)
				break;
		}
		spin_unlock(&sb->s_lru_lock);
		shrink_dentry_list(&dispose);
	} while (READ_ONCE(sb->s_nr_dentry_unused) > 0);
}

/* ---- subtree walks ---- */

void d_walk(struct dentry *parent, void *data, enum d_walk_ret (*enter)(void *, struct dentry *))
{
	struct dentry *this_parent;
	struct list_head *next;
	enum d_walk_ret ret;

	/* Renames are held off for the walk's duration, so the tree's shape
	 * only changes by additions and kills under the parents' locks. */
	spin_lock(&rename_lock.lock);
again:
	this_parent = parent;
	spin_lock(&this_parent->d_lock);
	ret = enter(data, this_parent);
	switch (ret) {
	case D_WALK_CONTINUE:
	case D_WALK_NORETRY:
		break;
	case D_WALK_QUIT:
	case D_WALK_SKIP:
		goto out_unlock;
	}
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		struct dentry *dentry = list_entry(next, struct dentry, d_child);
		next = next->next;
		if (unlikely(dentry->d_flags & DCACHE_DENTRY_CURSOR))
			continue;
		spin_lock(&dentry->d_lock);
		ret = enter(data, dentry);
		switch (ret) {
		case D_WALK_CONTINUE:
		case D_WALK_NORETRY:
			break;
		case D_WALK_QUIT:
			spin_unlock(&dentry->d_lock);
			goto out_unlock;
		case D_WALK_SKIP:
			spin_unlock(&dentry->d_lock);
			continue;
		}
		if (!list_empty(&dentry->d_subdirs)) {
			spin_unlock(&this_parent->d_lock);
			this_parent = dentry;
			goto repeat;
		}
		spin_unlock(&dentry->d_lock);
	}
	rcu_read_lock();
	if (this_parent != parent) {
		struct dentry *child = this_parent;
		this_parent = child->d_parent;
		spin_unlock(&child->d_lock);
		spin_lock(&this_parent->d_lock);
		if (unlikely(child->d_flags & DCACHE_DENTRY_KILLED)) {
			rcu_read_unlock();
			spin_unlock(&this_parent->d_lock);
			goto again;
		}
		next = child->d_child.next;
		rcu_read_unlock();
		goto resume;
	}
	rcu_read_unlock();
out_unlock:
	spin_unlock(&this_parent->d_lock);
	spin_unlock(&rename_lock.lock);
}

namespace {
struct select_data {
	struct dentry *start;
	long found;
	struct list_head dispose;
};

enum d_walk_ret select_collect(void *_data, struct dentry *dentry)
{
	struct select_data *data = (struct select_data *)_data;
	enum d_walk_ret ret = D_WALK_CONTINUE;

	if (data->start == dentry)
		goto out;
	if (dentry->d_flags & DCACHE_SHRINK_LIST) {
		data->found++;
	} else {
		if (dentry->d_flags & DCACHE_LRU_LIST)
			d_lru_del(dentry);
		if (!dentry->d_lockref.count) {
			d_shrink_add(dentry, &data->dispose);
			data->found++;
		}
	}
	if (!list_empty(&data->dispose))
		ret = D_WALK_NORETRY;
out:
	return ret;
}
} // namespace

void shrink_dcache_parent(struct dentry *parent)
{
	for (;;) {
		struct select_data data = { parent, 0, LIST_HEAD_INIT(data.dispose) };
		d_walk(parent, &data, select_collect);
		if (!list_empty(&data.dispose)) {
			shrink_dentry_list(&data.dispose);
			continue;
		}
		cond_resched();
		/* Entries still counted belong to other shrinkers' lists;
		 * they free them. */
		break;
	}
}

namespace {
struct umount_check_data {
	struct dentry *root;
};

enum d_walk_ret umount_check(void *_data, struct dentry *dentry)
{
	struct dentry *root = (struct dentry *)_data;

	if (!list_empty(&dentry->d_subdirs))
		return D_WALK_CONTINUE;
	if (dentry == root && dentry->d_lockref.count == 1)
		return D_WALK_CONTINUE;
	printk(KERN_ERR "BUG: Dentry %p{i=%lx,n=%pd}  still in use (%d) [unmount of %s %s]\n", dentry,
	       dentry->d_inode ? (unsigned long)dentry->d_inode->i_ino : 0UL, dentry,
	       dentry->d_lockref.count, dentry->d_sb->s_type->name, dentry->d_sb->s_id);
	WARN_ON(1);
	return D_WALK_CONTINUE;
}

void do_one_tree(struct dentry *dentry)
{
	shrink_dcache_parent(dentry);
	d_walk(dentry, dentry, umount_check);
	d_drop(dentry);
	dput(dentry);
}
} // namespace

void shrink_dcache_for_umount(struct super_block *sb)
{
	struct dentry *dentry;

	WARN(down_read_trylock(&sb->s_umount), "s_umount should've been locked");
	dentry = sb->s_root;
	sb->s_root = nullptr;
	do_one_tree(dentry);
	while (!hlist_empty(&sb->s_roots)) {
		dentry = dget(hlist_entry(sb->s_roots.first, struct dentry, d_hash));
		do_one_tree(dentry);
	}
}

namespace {
enum d_walk_ret find_submount(void *_data, struct dentry *dentry)
{
	struct dentry **victim = (struct dentry **)_data;
	if (d_mountpoint(dentry)) {
		*victim = dget_dlock(dentry);
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}
} // namespace

void d_invalidate(struct dentry *dentry)
{
	bool had_submounts = false;

	spin_lock(&dentry->d_lock);
	if (d_unhashed(dentry)) {
		spin_unlock(&dentry->d_lock);
		return;
	}
	__d_drop(dentry);
	spin_unlock(&dentry->d_lock);
	if (!dentry->d_inode)
		return;
	shrink_dcache_parent(dentry);
	for (;;) {
		struct dentry *victim = nullptr;
		d_walk(dentry, &victim, find_submount);
		if (!victim) {
			if (had_submounts)
				shrink_dcache_parent(dentry);
			return;
		}
		had_submounts = true;
		__detach_mounts(victim);
		dput(victim);
	}
}

void d_prune_aliases(struct inode *inode)
{
	struct hlist_node *node;
restart:
	spin_lock(&inode->i_lock);
	hlist_for_each(node, &inode->i_dentry) {
		struct dentry *dentry = hlist_entry(node, struct dentry, d_u.d_alias);
		spin_lock(&dentry->d_lock);
		if (!dentry->d_lockref.count) {
			struct dentry *parent = IS_ROOT(dentry) ? nullptr : dentry->d_parent;
			if (!parent || spin_trylock(&parent->d_lock)) {
				__dentry_kill(dentry);
				/* __dentry_kill released the inode's lock too */
				dput(parent);
				goto restart;
			}
		}
		spin_unlock(&dentry->d_lock);
	}
	spin_unlock(&inode->i_lock);
}

/* ---- tree changes ---- */

struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2)
{
	struct dentry *p;
	for (p = p2; !IS_ROOT(p); p = p->d_parent) {
		if (p->d_parent == p1)
			return p;
	}
	return nullptr;
}

bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry)
{
	bool result;
	unsigned seq;

	if (new_dentry == old_dentry)
		return true;
	do {
		seq = read_seqcount_begin(&rename_lock.seqcount);
		rcu_read_lock();
		result = d_ancestor(old_dentry, new_dentry) != nullptr;
		rcu_read_unlock();
	} while (read_seqcount_retry(&rename_lock.seqcount, seq));
	return result;
}

namespace {
void write_rename_lock() { spin_lock(&rename_lock.lock); write_seqcount_begin(&rename_lock.seqcount); }
void write_rename_unlock() { write_seqcount_end(&rename_lock.seqcount); spin_unlock(&rename_lock.lock); }

void swap_names(struct dentry *dentry, struct dentry *target)
{
	if (unlikely(dname_external(target))) {
		if (unlikely(dname_external(dentry))) {
			const unsigned char *t = target->d_name.name;
			target->d_name.name = dentry->d_name.name;
			dentry->d_name.name = t;
		} else {
			memcpy(target->d_iname, dentry->d_name.name, dentry->d_name.len + 1);
			dentry->d_name.name = target->d_name.name;
			target->d_name.name = target->d_iname;
		}
	} else {
		if (unlikely(dname_external(dentry))) {
			memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
			target->d_name.name = dentry->d_name.name;
			dentry->d_name.name = dentry->d_iname;
		} else {
			unsigned char tmp[DNAME_INLINE_LEN];
			memcpy(tmp, dentry->d_iname, DNAME_INLINE_LEN);
			memcpy(dentry->d_iname, target->d_iname, DNAME_INLINE_LEN);
			memcpy(target->d_iname, tmp, DNAME_INLINE_LEN);
		}
	}
	u64 hl = dentry->d_name.hash_len;
	dentry->d_name.hash_len = target->d_name.hash_len;
	target->d_name.hash_len = hl;
}

void copy_name(struct dentry *dentry, struct dentry *target)
{
	struct external_name *old_name = nullptr;
	if (unlikely(dname_external(dentry)))
		old_name = external_name(dentry);
	if (unlikely(dname_external(target))) {
		atomic_inc(&external_name(target)->u.count);
		dentry->d_name = target->d_name;
	} else {
		memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
		dentry->d_name.name = dentry->d_iname;
		dentry->d_name.hash_len = target->d_name.hash_len;
	}
	if (old_name && likely(atomic_dec_and_test(&old_name->u.count)))
		call_rcu(&old_name->u.head, __free_external_name);
}

/* rename_lock held for writing. */
void __d_move(struct dentry *dentry, struct dentry *target, bool exchange)
{
	struct dentry *old_parent, *p;

	WARN_ON(!dentry->d_inode);
	if (WARN_ON(dentry == target))
		return;
	BUG_ON(d_ancestor(target, dentry));
	old_parent = dentry->d_parent;
	p = d_ancestor(old_parent, target);
	if (IS_ROOT(dentry)) {
		BUG_ON(p);
		spin_lock(&target->d_parent->d_lock);
	} else if (!p) {
		spin_lock(&target->d_parent->d_lock);
		spin_lock(&old_parent->d_lock);
	} else {
		BUG_ON(p == dentry);
		spin_lock(&old_parent->d_lock);
		if (p != target)
			spin_lock(&target->d_parent->d_lock);
	}
	spin_lock(&dentry->d_lock);
	spin_lock(&target->d_lock);
	if (unlikely(d_in_lookup(target)))
		target->d_flags &= ~DCACHE_PAR_LOOKUP;

	write_seqcount_begin(&dentry->d_seq);
	write_seqcount_begin(&target->d_seq);
	__d_drop(dentry);
	__d_drop(target);

	dentry->d_parent = target->d_parent;
	if (!exchange) {
		copy_name(dentry, target);
		target->d_hash.pprev = nullptr;
		dentry->d_parent->d_lockref.count++;
		if (dentry != old_parent)
			WARN_ON(!--old_parent->d_lockref.count);
	} else {
		target->d_parent = old_parent;
		swap_names(dentry, target);
		list_move(&target->d_child, &target->d_parent->d_subdirs);
		__d_rehash(target);
	}
	list_move(&dentry->d_child, &dentry->d_parent->d_subdirs);
	__d_rehash(dentry);
	dentry->d_flags &= ~DCACHE_NOKEY_NAME;

	write_seqcount_end(&target->d_seq);
	write_seqcount_end(&dentry->d_seq);

	if (dentry->d_parent != old_parent)
		spin_unlock(&dentry->d_parent->d_lock);
	if (dentry != old_parent)
		spin_unlock(&old_parent->d_lock);
	spin_unlock(&target->d_lock);
	spin_unlock(&dentry->d_lock);
}
} // namespace

void d_move(struct dentry *dentry, struct dentry *target)
{
	write_rename_lock();
	__d_move(dentry, target, false);
	write_rename_unlock();
}

void d_exchange(struct dentry *dentry1, struct dentry *dentry2)
{
	write_rename_lock();
	WARN_ON(!dentry1->d_inode);
	WARN_ON(!dentry2->d_inode);
	WARN_ON(IS_ROOT(dentry1));
	WARN_ON(IS_ROOT(dentry2));
	__d_move(dentry1, dentry2, true);
	write_rename_unlock();
}

struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry)
{
	if (IS_ERR(inode))
		return (struct dentry *)ERR_CAST(inode);
	BUG_ON(!d_unhashed(dentry));
	if (!inode)
		goto out;
	spin_lock(&inode->i_lock);
	if (S_ISDIR(inode->i_mode)) {
		struct dentry *new_dentry = nullptr;
		if (!hlist_empty(&inode->i_dentry)) {
			new_dentry = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
			lockref_get(&new_dentry->d_lockref);
		}
		if (unlikely(new_dentry)) {
			spin_unlock(&inode->i_lock);
			write_rename_lock();
			if (unlikely(d_ancestor(new_dentry, dentry))) {
				write_rename_unlock();
				dput(new_dentry);
				new_dentry = (struct dentry *)ERR_PTR(-ELOOP);
				static DEFINE_RATELIMIT_STATE(loop_rs, 1500, 10);
				if (__ratelimit(&loop_rs))
					printk(KERN_WARNING "VFS: Lookup of '%s' in %s %s would have caused loop\n",
					       dentry->d_name.name, inode->i_sb->s_type->name, inode->i_sb->s_id);
			} else if (!IS_ROOT(new_dentry)) {
				struct dentry *old_parent = dget(new_dentry->d_parent);
				if (new_dentry->d_parent == dentry->d_parent) {
					__d_move(new_dentry, dentry, false);
					write_rename_unlock();
				} else if (!mutex_trylock(&dentry->d_sb->s_vfs_rename_mutex)) {
					write_rename_unlock();
					dput(new_dentry);
					new_dentry = (struct dentry *)ERR_PTR(-ESTALE);
				} else if (!down_read_trylock(&old_parent->d_inode->i_rwsem)) {
					mutex_unlock(&dentry->d_sb->s_vfs_rename_mutex);
					write_rename_unlock();
					dput(new_dentry);
					new_dentry = (struct dentry *)ERR_PTR(-ESTALE);
				} else {
					__d_move(new_dentry, dentry, false);
					write_rename_unlock();
					up_read(&old_parent->d_inode->i_rwsem);
					mutex_unlock(&dentry->d_sb->s_vfs_rename_mutex);
				}
				dput(old_parent);
			} else {
				__d_move(new_dentry, dentry, false);
				write_rename_unlock();
			}
			iput(inode);
			return new_dentry;
		}
	}
	__d_add(dentry, inode);
	return nullptr;
out:
	__d_add(dentry, inode);
	return nullptr;
}

int d_set_mounted(struct dentry *dentry)
{
	struct dentry *p;
	int ret = -ENOENT;

	write_rename_lock();
	for (p = dentry->d_parent; !IS_ROOT(p); p = p->d_parent) {
		spin_lock(&p->d_lock);
		if (unlikely(d_unhashed(p))) {
			spin_unlock(&p->d_lock);
			goto out;
		}
		spin_unlock(&p->d_lock);
	}
	spin_lock(&dentry->d_lock);
	if (!d_unlinked(dentry)) {
		ret = -EBUSY;
		if (!d_mountpoint(dentry)) {
			dentry->d_flags |= DCACHE_MOUNTED;
			ret = 0;
		}
	}
	spin_unlock(&dentry->d_lock);
out:
	write_rename_unlock();
	return ret;
}

namespace {
struct check_mount {
	struct vfsmount *mnt;
	int mounted;
};

enum d_walk_ret path_check_mount(void *data, struct dentry *dentry)
{
	struct check_mount *info = (struct check_mount *)data;
	struct path path = { info->mnt, dentry };

	if (likely(!d_mountpoint(dentry)))
		return D_WALK_CONTINUE;
	if (path_is_mountpoint(&path)) {
		info->mounted = 1;
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

enum d_walk_ret d_genocide_kill(void *data, struct dentry *dentry)
{
	struct dentry *root = (struct dentry *)data;
	if (dentry != root) {
		if (d_unhashed(dentry) || !dentry->d_inode)
			return D_WALK_SKIP;
		if (!(dentry->d_flags & DCACHE_GENOCIDE)) {
			dentry->d_flags |= DCACHE_GENOCIDE;
			dentry->d_lockref.count--;
		}
	}
	return D_WALK_CONTINUE;
}
} // namespace

bool path_has_submounts(const struct path *parent)
{
	struct check_mount data = { parent->mnt, 0 };
	d_walk(parent->dentry, &data, path_check_mount);
	return data.mounted;
}

void d_genocide(struct dentry *parent)
{
	d_walk(parent, parent, d_genocide_kill);
}

void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	name->name = dentry->d_name;
	if (unlikely(dname_external(dentry))) {
		atomic_inc(&external_name(dentry)->u.count);
	} else {
		memcpy(name->inline_name, dentry->d_iname, dentry->d_name.len + 1);
		name->name.name = name->inline_name;
	}
	spin_unlock(&dentry->d_lock);
}

void release_dentry_name_snapshot(struct name_snapshot *name)
{
	if (unlikely(name->name.name != name->inline_name)) {
		struct external_name *p = container_of((unsigned char *)name->name.name, struct external_name, name[0]);
		if (unlikely(atomic_dec_and_test(&p->u.count)))
			call_rcu(&p->u.head, __free_external_name);
	}
}

void d_tmpfile(struct dentry *dentry, struct inode *inode)
{
	inode_dec_link_count(inode);
	BUG_ON(dentry->d_name.name != dentry->d_iname || !hlist_unhashed(&dentry->d_u.d_alias) ||
	       !d_unlinked(dentry));
	spin_lock(&dentry->d_parent->d_lock);
	spin_lock(&dentry->d_lock);
	dentry->d_name.len = (u32)snprintf((char *)dentry->d_iname, DNAME_INLINE_LEN, "#%llu",
					   (unsigned long long)inode->i_ino);
	spin_unlock(&dentry->d_lock);
	spin_unlock(&dentry->d_parent->d_lock);
	d_instantiate(dentry, inode);
}

void d_mark_dontcache(struct inode *inode)
{
	struct hlist_node *node;
	spin_lock(&inode->i_lock);
	hlist_for_each(node, &inode->i_dentry) {
		struct dentry *de = hlist_entry(node, struct dentry, d_u.d_alias);
		spin_lock(&de->d_lock);
		de->d_flags |= DCACHE_DONTCACHE;
		spin_unlock(&de->d_lock);
	}
	inode->i_state |= I_DONTCACHE;
	spin_unlock(&inode->i_lock);
}

/* ---- statistics and start-up ---- */

long dcache_nr_dentry(void)
{
	return atomic_long_read(&nr_dentry);
}

void dentry_sb_init(struct super_block *sb)
{
	spin_lock_init(&sb->s_lru_lock);
	INIT_LIST_HEAD(&sb->s_dentry_lru);
	sb->s_nr_dentry_unused = 0;
}

namespace {
int set_dhash_entries(char *str)
{
	if (!str)
		return 0;
	dhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("dhash_entries=", set_dhash_entries);

long clamp0(long v) { return v < 0 ? 0 : v; }
} // namespace

void dentry_stat_fill(void)
{
	dentry_stat.nr_dentry = clamp0(atomic_long_read(&nr_dentry));
	dentry_stat.nr_unused = clamp0(atomic_long_read(&nr_dentry_unused));
	dentry_stat.nr_negative = clamp0(atomic_long_read(&nr_dentry_negative));
}

void dcache_init_early(void)
{
	/* The name hash needs the page allocator's memory; it is made by
	 * dcache_init, whose caller runs before any lookup. */
}

void dcache_init(void)
{
	unsigned long entries = dhash_entries;
	if (!entries) {
		/* One bucket per 8 KiB of memory. */
		entries = (totalram_pages() << PAGE_SHIFT) >> 13;
		if (entries < 1024)
			entries = 1024;
	}
	unsigned order = 0;
	while ((1UL << order) < entries)
		order++;
	if (order > 20)
		order = 20;
	entries = 1UL << order;
	dentry_cache = kmem_cache_create("dentry", sizeof(struct dentry), __alignof__(struct dentry),
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	dentry_hashtable = (struct hlist_head *)kvcalloc(entries, sizeof(struct hlist_head), GFP_KERNEL);
	if (!dentry_hashtable)
		panic("Failed to allocate Dentry cache hash table\n");
	d_hash_shift = 32 - order;
	pr_info("Dentry cache hash table entries: %lu (order: %u, %lu bytes)\n", entries, order,
		entries * sizeof(struct hlist_head));
}

void vfs_caches_init_early(void)
{
	dcache_init_early();
	inode_init_early();
}

void vfs_caches_init(void)
{
	names_cache_init();
	dcache_init();
	inode_init();
	files_init();
	files_maxfiles_init();
	mnt_init();
	chrdev_init();
}
