/* Directory entries: the name cache's node for one path component, the
 * global name hash, and the operations that bind, move and release entries.
 * The path walk, the directory operations, the superblock code and every
 * file system call in here. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/lockref.h>
#include <vemar/seqlock.h>
#include <vemar/spinlock.h>

struct inode;
struct super_block;
struct vfsmount;
struct path;
struct dentry;

/* One path component: hash in the low half of the word, length in the high
 * half, then the bytes (not terminated by the walk; dentries keep a zero). */
struct name_component {
	union {
		struct {
			u32 hash;
			u32 len;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};
static_assert(sizeof(struct name_component) == 16);

#define hashlen_hash(hl) ((u32)(hl))
#define hashlen_len(hl) ((u32)((hl) >> 32))
#define hashlen_create(hash, len) ((u64)(len) << 32 | (u32)(hash))
#define NAME_COMPONENT_INIT(n) { { { 0, sizeof(n) - 1 } }, (const unsigned char *)(n) }

#define DNAME_INLINE_LEN 32

struct dentry_operations {
	int (*d_revalidate)(struct dentry *, unsigned int);
	int (*d_weak_revalidate)(struct dentry *, unsigned int);
	int (*d_hash)(const struct dentry *, struct name_component *);
	int (*d_compare)(const struct dentry *, unsigned int, const char *, const struct name_component *);
	int (*d_delete)(const struct dentry *);
	int (*d_init)(struct dentry *);
	void (*d_release)(struct dentry *);
	void (*d_prune)(struct dentry *);
	void (*d_iput)(struct dentry *, struct inode *);
	char *(*d_dname)(struct dentry *, char *, int);
	struct vfsmount *(*d_automount)(struct path *);
	int (*d_manage)(const struct path *, bool);
	struct dentry *(*d_real)(struct dentry *, const struct inode *);
};

struct dentry {
	unsigned int d_flags;
	seqcount_t d_seq;
	struct hlist_node d_hash;	/* unhashed: pprev null */
	struct dentry *d_parent;	/* itself for a root */
	struct name_component d_name;	/* zero-terminated */
	struct inode *d_inode;		/* null: negative */
	unsigned char d_iname[DNAME_INLINE_LEN];
	struct lockref d_lockref;
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	unsigned long d_time;
	void *d_fsdata;
	struct list_head d_lru;
	struct list_head d_child;
	struct list_head d_subdirs;
	union {
		struct hlist_node d_alias;
		struct rcu_head d_rcu;
	} d_u;
};
#define d_lock d_lockref.lock

/* Flag bits. */
#define DCACHE_OP_HASH 0x1U
#define DCACHE_OP_COMPARE 0x2U
#define DCACHE_OP_REVALIDATE 0x4U
#define DCACHE_OP_DELETE 0x8U
#define DCACHE_OP_PRUNE 0x10U
#define DCACHE_DISCONNECTED 0x20U
#define DCACHE_REFERENCED 0x40U
#define DCACHE_DONTCACHE 0x80U
#define DCACHE_CANT_MOUNT 0x100U
#define DCACHE_GENOCIDE 0x200U
#define DCACHE_SHRINK_LIST 0x400U
#define DCACHE_OP_WEAK_REVALIDATE 0x800U
#define DCACHE_NFSFS_RENAMED 0x1000U
#define DCACHE_FSNOTIFY_PARENT_WATCHED 0x4000U
#define DCACHE_DENTRY_KILLED 0x8000U
#define DCACHE_MOUNTED 0x10000U
#define DCACHE_NEED_AUTOMOUNT 0x20000U
#define DCACHE_MANAGE_TRANSIT 0x40000U
#define DCACHE_MANAGED_DENTRY 0x70000U
#define DCACHE_LRU_LIST 0x80000U
#define DCACHE_ENTRY_TYPE 0x700000U
#define DCACHE_MISS_TYPE 0x000000U
#define DCACHE_DIRECTORY_TYPE 0x200000U
#define DCACHE_AUTODIR_TYPE 0x300000U
#define DCACHE_REGULAR_TYPE 0x400000U
#define DCACHE_SPECIAL_TYPE 0x500000U
#define DCACHE_SYMLINK_TYPE 0x600000U
#define DCACHE_MAY_FREE 0x800000U
#define DCACHE_FALLTHRU 0x1000000U
#define DCACHE_NOKEY_NAME 0x2000000U
#define DCACHE_OP_REAL 0x4000000U
#define DCACHE_PAR_LOOKUP 0x10000000U
#define DCACHE_DENTRY_CURSOR 0x20000000U
#define DCACHE_NORCU 0x40000000U

/* Global sequence lock: every move of a dentry writes it. */
struct dcache_seqlock {
	seqcount_t seqcount;
	spinlock_t lock;
};

/* "dentry-state". */
struct dentry_stat_t {
	long nr_dentry;
	long nr_unused;
	long age_limit;
	long want_pages;
	long nr_negative;
	long dummy;
};

struct name_snapshot {
	struct name_component name;
	unsigned char inline_name[DNAME_INLINE_LEN];
};

__BEGIN_DECLS
extern struct dcache_seqlock rename_lock;
extern struct dentry_stat_t dentry_stat;
/* Brings the counters of dentry_stat up to date. */
void dentry_stat_fill(void);

/* Name hashing, shared with the path walk. */
unsigned int full_name_hash(const void *salt, const char *name, unsigned int len);
u64 hashlen_string(const void *salt, const char *name);

struct dentry *d_alloc(struct dentry *parent, const struct name_component *name);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
struct dentry *d_alloc_anon(struct super_block *sb);
struct dentry *d_alloc_pseudo(struct super_block *sb, const struct name_component *name);
struct dentry *d_alloc_cursor(struct dentry *parent);
struct dentry *d_make_root(struct inode *root_inode);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);

struct dentry *__d_lookup(const struct dentry *parent, const struct name_component *name);
struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct name_component *name,
			      unsigned *seqp);
struct dentry *d_lookup(const struct dentry *parent, const struct name_component *name);
struct dentry *d_hash_and_lookup(struct dentry *dir, struct name_component *name);

void d_add(struct dentry *dentry, struct inode *inode);
void d_instantiate(struct dentry *dentry, struct inode *inode);
void d_instantiate_new(struct dentry *dentry, struct inode *inode);
struct dentry *d_find_alias(struct inode *inode);
struct dentry *d_find_any_alias(struct inode *inode);
void d_rehash(struct dentry *dentry);
void d_drop(struct dentry *dentry);
void __d_drop(struct dentry *dentry);
void ___d_drop(struct dentry *dentry);
void d_set_fallthru(struct dentry *dentry);

void dput(struct dentry *dentry);
struct dentry *dget_parent(struct dentry *dentry);
void d_delete(struct dentry *dentry);
void d_prune_aliases(struct inode *inode);
void shrink_dcache_sb(struct super_block *sb);
void shrink_dcache_parent(struct dentry *parent);
void shrink_dcache_for_umount(struct super_block *sb);
void d_invalidate(struct dentry *dentry);
long prune_dcache_sb(struct super_block *sb, unsigned long nr_to_scan);

enum d_walk_ret { D_WALK_CONTINUE, D_WALK_QUIT, D_WALK_NORETRY, D_WALK_SKIP };
void d_walk(struct dentry *parent, void *data, enum d_walk_ret (*enter)(void *, struct dentry *));

void d_move(struct dentry *dentry, struct dentry *target);
void d_exchange(struct dentry *dentry1, struct dentry *dentry2);
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2);
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);
int d_set_mounted(struct dentry *dentry);
bool path_has_submounts(const struct path *parent);
void d_genocide(struct dentry *root);
void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry);
void release_dentry_name_snapshot(struct name_snapshot *name);
void d_tmpfile(struct dentry *dentry, struct inode *inode);
void d_mark_dontcache(struct inode *inode);

char *d_path(const struct path *path, char *buf, int buflen);
char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen);
char *d_absolute_path(const struct path *path, char *buf, int buflen);
char *dentry_path_raw(const struct dentry *dentry, char *buf, int buflen);
char *dentry_path(const struct dentry *dentry, char *buf, int buflen);
char *simple_dname(struct dentry *dentry, char *buffer, int buflen);
char *dynamic_dname(struct dentry *dentry, char *buffer, int buflen, const char *fmt, ...)
	__printf(4, 5);

void vfs_caches_init_early(void);
void vfs_caches_init(void);
void dcache_init_early(void);
void dcache_init(void);
__END_DECLS

static inline struct dentry *dget(struct dentry *dentry)
{
	if (dentry)
		lockref_get(&dentry->d_lockref);
	return dentry;
}

static inline struct dentry *dget_dlock(struct dentry *dentry)
{
	if (dentry)
		dentry->d_lockref.count++;
	return dentry;
}

static inline bool d_unhashed(const struct dentry *dentry)
{
	return hlist_unhashed(&dentry->d_hash);
}

static inline bool d_unlinked(const struct dentry *dentry)
{
	return d_unhashed(dentry) && dentry->d_parent != dentry;
}

#define IS_ROOT(x) ((x) == (x)->d_parent)

static inline bool d_mountpoint(const struct dentry *dentry)
{
	return dentry->d_flags & DCACHE_MOUNTED;
}

static inline unsigned d_entry_type(const struct dentry *dentry)
{
	return READ_ONCE(dentry->d_flags) & DCACHE_ENTRY_TYPE;
}

static inline bool d_is_miss(const struct dentry *d) { return d_entry_type(d) == DCACHE_MISS_TYPE; }
static inline bool d_can_lookup(const struct dentry *d) { return d_entry_type(d) == DCACHE_DIRECTORY_TYPE; }
static inline bool d_is_autodir(const struct dentry *d) { return d_entry_type(d) == DCACHE_AUTODIR_TYPE; }
static inline bool d_is_dir(const struct dentry *d) { return d_can_lookup(d) || d_is_autodir(d); }
static inline bool d_is_symlink(const struct dentry *d) { return d_entry_type(d) == DCACHE_SYMLINK_TYPE; }
static inline bool d_is_reg(const struct dentry *d) { return d_entry_type(d) == DCACHE_REGULAR_TYPE; }
static inline bool d_is_special(const struct dentry *d) { return d_entry_type(d) == DCACHE_SPECIAL_TYPE; }
static inline bool d_is_negative(const struct dentry *d) { return d_is_miss(d); }
static inline bool d_is_positive(const struct dentry *d) { return !d_is_negative(d); }
static inline bool d_really_is_negative(const struct dentry *d) { return d->d_inode == nullptr; }
static inline bool d_really_is_positive(const struct dentry *d) { return d->d_inode != nullptr; }
static inline struct inode *d_inode(const struct dentry *d) { return d->d_inode; }
static inline struct inode *d_backing_inode(const struct dentry *d) { return d->d_inode; }
static inline bool d_managed(const struct dentry *d) { return d->d_flags & DCACHE_MANAGED_DENTRY; }
static inline bool d_in_lookup(const struct dentry *d) { return d->d_flags & DCACHE_PAR_LOOKUP; }
static inline unsigned d_count(const struct dentry *d) { return (unsigned)d->d_lockref.count; }
static inline bool simple_positive(const struct dentry *d) { return d->d_inode && !d_unhashed(d); }
