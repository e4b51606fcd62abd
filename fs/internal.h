/* What the VFS core's files share among themselves: the walk record and
 * lookup flags, and the entry points between the name cache, the walk,
 * inodes, superblocks and mounts. */
#pragma once

#include <vemar/fs.h>
#include <vemar/dcache.h>
#include <vemar/mount.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/user_namespace.h>
#include "mnt_idmapping.h"

struct fs_context;
struct fs_struct;

/* Lookup flags. */
#define LK_FOLLOW 0x1U
#define LK_DIRECTORY 0x2U
#define LK_AUTOMOUNT 0x4U
#define LK_PARENT 0x10U
#define LK_REVAL 0x20U
#define LK_RCU 0x40U
#define LK_MOUNTPOINT 0x80U
#define LK_OPEN 0x100U
#define LK_CREATE 0x200U
#define LK_EXCL 0x400U
#define LK_RENAME_TARGET 0x800U
#define LK_EMPTY 0x4000U
#define LK_DOWN 0x8000U
#define LK_NO_SYMLINKS 0x10000U
#define LK_NO_MAGICLINKS 0x20000U
#define LK_NO_XDEV 0x40000U
#define LK_BENEATH 0x80000U
#define LK_IN_ROOT 0x100000U
#define LK_CACHED 0x200000U
#define LK_IS_SCOPED (LK_BENEATH | LK_IN_ROOT)

/* Walk state bits. */
#define WALK_ROOT_PRESET 1U
#define WALK_ROOT_GRABBED 2U
#define WALK_JUMPED 4U

/* Step flags. */
#define STEP_TRAILING 1
#define STEP_MORE 2
#define STEP_NOFOLLOW 4

enum { COMP_NORMAL, COMP_ROOT, COMP_DOT, COMP_DOTDOT };

struct saved_link {
	struct path link;
	struct delayed_call done;
	const char *name;
	unsigned seq;
};

struct path_walk {
	struct path path;
	struct name_component last;
	struct path root;
	struct inode *inode;
	unsigned int flags, state;
	unsigned seq, m_seq, r_seq;
	int last_type;
	unsigned depth;
	int total_link_count;
	struct saved_link *stack;
	struct saved_link internal[2];
	struct filename *name;
	struct path_walk *saved;
	unsigned root_seq;
	int dfd;
	kuid_t dir_uid;
	umode_t dir_mode;
};

__BEGIN_DECLS
/* namei.cpp */
int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, struct path *root);
int filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
		      struct name_component *last, int *type);
struct dentry *__lookup_hash(const struct name_component *name, struct dentry *base, unsigned int flags);
int nd_jump_link(const struct path *path);
int may_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *child);
int may_delete(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *victim, bool isdir);

/* dcache.cpp */
void __d_add(struct dentry *dentry, struct inode *inode);
long dcache_nr_dentry(void);
void dentry_sb_init(struct super_block *sb);

/* inode.cpp */
void inode_sb_list_del(struct inode *inode);

/* super.cpp */
struct super_block *alloc_super_for_test(void);

/* namespace.cpp */
bool __is_local_mountpoint(struct dentry *dentry);
void names_cache_init(void);

/* fs_struct.cpp */
struct fs_struct *current_fs(void);
__END_DECLS

static inline bool is_local_mountpoint(struct dentry *dentry)
{
	if (!d_mountpoint(dentry))
		return false;
	return __is_local_mountpoint(dentry);
}

static inline struct user_namespace *mnt_user_ns(const struct vfsmount *mnt)
{
	return mnt->mnt_userns;
}
