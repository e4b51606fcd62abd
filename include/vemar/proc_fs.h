/* The proc file system as its registrants see it: the static tree of named
 * entries under /proc (system files, directories, links, mount points),
 * the operations table a registrant supplies for a regular file, and the
 * creation and removal calls.  Removal waits for callers inside the
 * entry's operations and closes files still open on it, so a registrant
 * may free its data as soon as removal returns. */
#pragma once

#include <vemar/types.h>
#include <vemar/fs.h>
#include <vemar/atomic.h>
#include <vemar/refcount.h>
#include <vemar/rbtree.h>
#include <vemar/spinlock.h>

struct seq_file;
struct seq_operations;
struct completion;
struct poll_table_struct;
struct vm_area_struct;
struct kiocb;
struct iov_iter;
struct pid;
struct sysctl_header;
struct ctl_table;

#define PROC_ENTRY_PERMANENT 1U

struct proc_ops {
	unsigned int proc_flags;
	int (*proc_open)(struct inode *, struct file *);
	long (*proc_read)(struct file *, char *, size_t, loff_t *);
	long (*proc_read_iter)(struct kiocb *, struct iov_iter *);
	long (*proc_write)(struct file *, const char *, size_t, loff_t *);
	loff_t (*proc_lseek)(struct file *, loff_t, int);
	int (*proc_release)(struct inode *, struct file *);
	unsigned (*proc_poll)(struct file *, struct poll_table_struct *);
	long (*proc_ioctl)(struct file *, unsigned int, unsigned long);
	long (*proc_compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*proc_mmap)(struct file *, struct vm_area_struct *);
	unsigned long (*proc_get_unmapped_area)(struct file *, unsigned long, unsigned long, unsigned long,
						unsigned long);
};

typedef int (*proc_write_t)(struct file *, char *, size_t);

struct proc_dir_entry {
	/* Callers inside a guarded operation; negative once removal started. */
	atomic_t users;
	refcount_t refs;
	struct list_head openers;
	spinlock_t openers_lock;
	struct completion *drain_done;
	const struct inode_operations *inode_ops;
	union {
		const struct proc_ops *proc;
		const struct file_operations *dir;
	} file_ops;
	const struct dentry_operations *dentry_ops;
	union {
		const struct seq_operations *seq;
		int (*single)(struct seq_file *, void *);
	} show;
	proc_write_t write;
	void *data;
	unsigned int private_size;
	unsigned int ino;
	unsigned int nlink;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct proc_dir_entry *parent;
	struct rb_root children;
	struct rbtree_node sibling_node;
	char *name;
	umode_t mode;
	u8 flags;
	u8 name_len;
	char short_name[16];
};

__BEGIN_DECLS
struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest);
struct proc_dir_entry *_proc_mkdir(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data,
				   bool force_lookup);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
				       void *data);
struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_create_mount_point(const char *name);
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct proc_ops *proc_ops, void *data);
struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
				   const struct proc_ops *proc_ops);
struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data);
struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data);
void proc_set_size(struct proc_dir_entry *de, loff_t size);
void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid);
void *PDE_DATA(const struct inode *inode);
void *proc_get_parent_data(const struct inode *inode);
void proc_remove(struct proc_dir_entry *de);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
int remove_proc_subtree(const char *name, struct proc_dir_entry *parent);
long proc_simple_write(struct file *file, const char *buf, size_t count, loff_t *ppos);
int proc_alloc_inum(unsigned int *inum);
void proc_free_inum(unsigned int inum);
void proc_root_init(void);
/* The pid behind an open /proc/<pid> directory; -EBADF for any other
 * file. */
struct pid *tgid_pidfd_to_pid(const struct file *file);
__END_DECLS

#define proc_create_seq(name, mode, parent, ops) proc_create_seq_private(name, mode, parent, ops, 0, nullptr)
#define proc_create_single(name, mode, parent, show) proc_create_single_data(name, mode, parent, show, nullptr)
