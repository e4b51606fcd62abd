/* The mount tree: mounts, the places they hang on, and mount namespaces.
 * Private to the VFS core. */
#pragma once

#include <vemar/mount.h>
#include <vemar/fs.h>
#include <vemar/list.h>
#include <vemar/seqlock.h>
#include <vemar/wait.h>

struct mnt_ns;

struct mount {
	struct hlist_node mnt_hash;
	struct mount *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
	struct rcu_head mnt_rcu;
	atomic_t mnt_count;	/* one shared counter, not per CPU */
	atomic_t mnt_writers;
	struct list_head mnt_mounts;	/* children */
	struct list_head mnt_child;
	struct list_head mnt_instance;	/* in sb->s_mounts */
	const char *mnt_devname;
	struct list_head mnt_list;	/* in the namespace, or a private list */
	struct list_head mnt_expire;
	struct list_head mnt_share;
	struct list_head mnt_slave_list;
	struct list_head mnt_slave;
	struct mount *mnt_master;
	struct mnt_ns *mnt_ns;
	struct mountpoint *mnt_mp;
	struct hlist_node mnt_mp_list;
	struct list_head mnt_umounting;
	void *mnt_fsnotify_marks;
	u32 mnt_fsnotify_mask;
	int mnt_id;
	int mnt_group_id;
	int mnt_expiry_mark;
	struct hlist_head mnt_pins;
	struct hlist_head mnt_stuck_children;
};

struct mountpoint {
	struct hlist_node m_hash;
	struct dentry *m_dentry;
	struct hlist_head m_list;
	int m_count;
};

struct mnt_ns {
	unsigned int ns_inum;
	int ns_count;
	struct mount *root;
	struct list_head list;
	spinlock_t ns_lock;
	struct user_namespace *user_ns;
	void *ucounts;
	u64 seq;
	u64 event;
	wait_queue_head_t poll;		/* readers of the mount listings */
	unsigned int mounts;
	unsigned int pending_mounts;
};

#define MNT_NS_INTERNAL ((struct mnt_ns *)-22L)

static inline struct mount *real_mount(struct vfsmount *mnt)
{
	return container_of(mnt, struct mount, mnt);
}

static inline bool mnt_has_parent(const struct mount *mnt)
{
	return mnt != mnt->mnt_parent;
}

static inline bool is_mounted(struct vfsmount *mnt)
{
	/* neither detached nor internal */
	return !IS_ERR_OR_NULL(real_mount(mnt)->mnt_ns);
}

__BEGIN_DECLS
extern struct dcache_seqlock mount_lock;
struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry);
int __legitimize_mnt(struct vfsmount *bastard, unsigned seq);
bool legitimize_mnt(struct vfsmount *bastard, unsigned seq);
bool is_path_reachable(struct mount *mnt, struct dentry *dentry, const struct path *root);
int get_dominating_id(struct mount *mnt, const struct path *root);
struct mnt_ns *current_mnt_ns(void);
extern struct mnt_ns *init_mnt_ns;
/* Held for reading while the mount listings walk a namespace. */
extern struct rw_semaphore namespace_sem;
void mnt_cursor_del(struct mnt_ns *ns, struct mount *cursor);
__END_DECLS
