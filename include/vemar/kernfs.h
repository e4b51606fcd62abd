/* Kernfs: the in-memory tree of directories, attribute files and symbolic
 * links behind sysfs.  The tree is the truth; dentries and inodes are a
 * cache built on it by the VFS glue.  Every operation on a node runs inside
 * an active reference, so removal can wait for all of them to finish. */
#pragma once

#include <vemar/types.h>
#include <vemar/atomic.h>
#include <vemar/rbtree.h>
#include <vemar/idr.h>
#include <vemar/list.h>
#include <vemar/mutex.h>
#include <vemar/wait.h>
#include <vemar/err.h>
#include <vemar/uidgid.h>

struct file;
struct seq_file;
struct super_block;
struct dentry;
struct inode;
struct vm_area_struct;
struct fs_context;
struct kernfs_node;
struct kernfs_root;
struct kernfs_open_node;
struct kernfs_iattrs;

enum kernfs_node_type : u16 {
	KERNFS_DIR = 0x0001,
	KERNFS_FILE = 0x0002,
	KERNFS_LINK = 0x0004,
};

#define KERNFS_TYPE_MASK 0x000f
#define KERNFS_FLAG_MASK (~KERNFS_TYPE_MASK)

enum kernfs_node_flag : u16 {
	KERNFS_ACTIVATED = 0x0010,
	KERNFS_NS = 0x0020,
	KERNFS_HAS_SEQ_SHOW = 0x0040,
	KERNFS_HAS_MMAP = 0x0080,
	KERNFS_REMOVING = 0x0400,
	KERNFS_SUICIDED = 0x0800,
	KERNFS_EMPTY_DIR = 0x1000,
	KERNFS_HAS_RELEASE = 0x2000,
};

enum kernfs_root_flag : unsigned int {
	KERNFS_ROOT_CREATE_DEACTIVATED = 0x0001,
	KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK = 0x0002,
	KERNFS_ROOT_SUPPORT_EXPORTOP = 0x0004,
	KERNFS_ROOT_SUPPORT_USER_XATTR = 0x0008,
};

/* INT_MIN + 1: a node is inactive until activation adds INT_MAX. */
#define KN_DEACTIVATED_BIAS (-2147483647)

struct kernfs_elem_dir {
	unsigned long subdirs;
	struct rb_root children;
	struct kernfs_root *root;
	unsigned long rev;
};

struct kernfs_elem_symlink {
	struct kernfs_node *target_kn;
};

struct kernfs_elem_attr {
	const struct kernfs_ops *ops;
	struct kernfs_open_node *open;
	loff_t size;
	struct kernfs_node *notify_next;
};

struct kernfs_node {
	atomic_t count;
	atomic_t active;
	struct kernfs_node *parent;
	const char *name;
	struct rbtree_node rb;
	const void *ns;
	unsigned int hash;
	union {
		struct kernfs_elem_dir dir;
		struct kernfs_elem_symlink symlink;
		struct kernfs_elem_attr attr;
	};
	void *priv;
	u64 id;
	unsigned short flags;
	umode_t mode;
	struct kernfs_iattrs *iattr;
};

struct kernfs_syscall_ops {
	int (*show_options)(struct seq_file *sf, struct kernfs_root *root);
	int (*mkdir)(struct kernfs_node *parent, const char *name, umode_t mode);
	int (*rmdir)(struct kernfs_node *kn);
	int (*rename)(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name);
	int (*show_path)(struct seq_file *sf, struct kernfs_node *kn, struct kernfs_root *root);
};

struct kernfs_root {
	struct kernfs_node *kn;
	unsigned int flags;
	struct idr ino_idr;
	u32 last_id_lowbits;
	u32 id_highbits;
	struct kernfs_syscall_ops *syscall_ops;
	struct list_head supers;
	struct waitqueue_head deactivate_waitq;
};

struct kernfs_open_file {
	struct kernfs_node *kn;
	struct file *file;
	struct seq_file *seq_file;
	void *priv;
	struct mutex mutex;
	struct mutex prealloc_mutex;
	int event;
	struct list_head list;
	char *prealloc_buf;
	size_t atomic_write_len;
	bool mmapped : 1;
	bool released : 1;
	const void *vm_ops;
};

struct kernfs_ops {
	int (*open)(struct kernfs_open_file *of);
	void (*release)(struct kernfs_open_file *of);
	int (*seq_show)(struct seq_file *sf, void *v);
	void *(*seq_start)(struct seq_file *sf, loff_t *ppos);
	void *(*seq_next)(struct seq_file *sf, void *v, loff_t *ppos);
	void (*seq_stop)(struct seq_file *sf, void *v);
	ssize_t (*read)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	size_t atomic_write_len;
	bool prealloc;
	ssize_t (*write)(struct kernfs_open_file *of, char *buf, size_t bytes, loff_t off);
	unsigned int (*poll)(struct kernfs_open_file *of, void *pt);
	int (*mmap)(struct kernfs_open_file *of, struct vm_area_struct *vma);
};

/* The mount context of a kernfs hierarchy. */
struct kernfs_fs_context {
	struct kernfs_root *root;
	void *ns_tag;
	unsigned long magic;
	bool new_sb_created;
};

static inline enum kernfs_node_type kernfs_type(const struct kernfs_node *kn)
{
	return (enum kernfs_node_type)(kn->flags & KERNFS_TYPE_MASK);
}

static inline bool kernfs_ns_enabled(const struct kernfs_node *kn)
{
	return kn->flags & KERNFS_NS;
}

static inline void kernfs_enable_ns(struct kernfs_node *kn)
{
	kn->flags |= KERNFS_NS;
}

__BEGIN_DECLS
extern const struct file_operations kernfs_file_fops;

struct kernfs_root *kernfs_create_root(struct kernfs_syscall_ops *scops, unsigned int flags, void *priv);
void kernfs_destroy_root(struct kernfs_root *root);
struct kernfs_root *kernfs_root(struct kernfs_node *kn);

struct kernfs_node *kernfs_create_dir_ns(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, void *priv, const void *ns);
struct kernfs_node *kernfs_create_empty_dir(struct kernfs_node *parent, const char *name);
struct kernfs_node *__kernfs_create_file(struct kernfs_node *parent, const char *name, umode_t mode,
					 kuid_t uid, kgid_t gid, loff_t size, const struct kernfs_ops *ops,
					 void *priv, const void *ns);
struct kernfs_node *kernfs_create_link(struct kernfs_node *parent, const char *name,
				       struct kernfs_node *target);
struct kernfs_node *kernfs_new_node(struct kernfs_node *parent, const char *name, umode_t mode,
				    kuid_t uid, kgid_t gid, unsigned int flags);
int kernfs_add_one(struct kernfs_node *kn);
void kernfs_activate(struct kernfs_node *kn);

void kernfs_get(struct kernfs_node *kn);
void kernfs_put(struct kernfs_node *kn);
struct kernfs_node *kernfs_get_active(struct kernfs_node *kn);
void kernfs_put_active(struct kernfs_node *kn);
void kernfs_break_active_protection(struct kernfs_node *kn);
void kernfs_unbreak_active_protection(struct kernfs_node *kn);
struct kernfs_node *kernfs_get_parent(struct kernfs_node *kn);

struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns);
struct kernfs_node *kernfs_walk_and_get_ns(struct kernfs_node *parent, const char *path, const void *ns);
struct kernfs_node *kernfs_find_and_get_node_by_id(struct kernfs_root *root, u64 id);
struct kernfs_node *kernfs_node_from_dentry(struct dentry *dentry);

void kernfs_remove(struct kernfs_node *kn);
int kernfs_remove_by_name_ns(struct kernfs_node *parent, const char *name, const void *ns);
bool kernfs_remove_self(struct kernfs_node *kn);
int kernfs_rename_ns(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name,
		     const void *new_ns);

int kernfs_name(struct kernfs_node *kn, char *buf, size_t buflen);
int kernfs_path_from_node(struct kernfs_node *to, struct kernfs_node *from, char *buf, size_t buflen);
void pr_cont_kernfs_name(struct kernfs_node *kn);
void pr_cont_kernfs_path(struct kernfs_node *kn);
unsigned int kernfs_name_hash(const char *name, const void *ns);

void kernfs_notify(struct kernfs_node *kn);
void kernfs_drain_open_files(struct kernfs_node *kn);
int kernfs_setattr_owner(struct kernfs_node *kn, kuid_t uid, kgid_t gid);
int kernfs_setattr_mode(struct kernfs_node *kn, umode_t mode);

int kernfs_get_tree(struct fs_context *fc);
void kernfs_free_fs_context(struct fs_context *fc);
void kernfs_kill_sb(struct super_block *sb);
const void *kernfs_super_ns(struct super_block *sb);
void kernfs_init(void);

/* Read and write through an attribute's operations, as the file layer does
 * for one open file: kernel buffers, one page at most. */
ssize_t kernfs_file_read_kernel(struct file *file, char *buf, size_t count, loff_t *ppos);
ssize_t kernfs_file_write_kernel(struct file *file, const char *buf, size_t count, loff_t *ppos);
__END_DECLS

static inline struct kernfs_node *kernfs_find_and_get(struct kernfs_node *kn, const char *name)
{
	return kernfs_find_and_get_ns(kn, name, nullptr);
}

static inline struct kernfs_node *kernfs_walk_and_get(struct kernfs_node *kn, const char *path)
{
	return kernfs_walk_and_get_ns(kn, path, nullptr);
}

static inline struct kernfs_node *kernfs_create_dir(struct kernfs_node *parent, const char *name, umode_t mode,
						    void *priv)
{
	return kernfs_create_dir_ns(parent, name, mode, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, priv, nullptr);
}

static inline int kernfs_remove_by_name(struct kernfs_node *parent, const char *name)
{
	return kernfs_remove_by_name_ns(parent, name, nullptr);
}
