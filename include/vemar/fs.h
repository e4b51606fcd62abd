/* File-system objects as the rest of the kernel sees them: inodes,
 * superblocks, file-system types, open files and paths, and the
 * directory operations that change the name space.  File systems fill the
 * operations tables; the VFS core (fs/) owns the records' life cycles. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/atomic.h>
#include <vemar/spinlock.h>
#include <vemar/rwsem.h>
#include <vemar/mutex.h>
#include <vemar/timespec.h>
#include <vemar/dcache.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <vemar/llist.h>
#include <vemar/uidgid.h>
#include <vemar/rwlock.h>
#include <vemar/xarray.h>
#include <vemar/rbtree.h>
#include <vemar/errseq.h>

struct dentry;
struct vfsmount;
struct super_block;
struct inode;
struct file;
struct fs_context;
struct fs_parameter_spec;
struct kstatfs;
struct module;
struct user_namespace;
struct seq_file;
struct kiocb;
struct iov_iter;
struct dir_context;
struct poll_table_struct;
struct vm_area_struct;
struct page;
struct file_lock;
struct pipe_inode_info;
struct cred;
struct iattr;
struct kstat;

/* A release to run when a borrowed link body is no longer needed. */
struct delayed_call {
	void (*fn)(void *);
	void *arg;
};
static inline void set_delayed_call(struct delayed_call *call, void (*fn)(void *), void *arg)
{
	call->fn = fn;
	call->arg = arg;
}
static inline void do_delayed_call(struct delayed_call *call)
{
	if (call->fn)
		call->fn(call->arg);
}
static inline void clear_delayed_call(struct delayed_call *call) { call->fn = nullptr; }

static inline bool hlist_fake(struct hlist_node *h) { return h->pprev == &h->next; }

/* Device numbers: 32 bits, major in the top 12, minor in the low 20.  The
 * records hold them as u32, so a host test that sees the C library's
 * dev_t first still agrees on their layout. */
#ifndef __dev_t_defined
typedef u32 dev_t;
#endif
typedef unsigned int fmode_t;

#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))

/* The user-visible 32-bit device encoding. */
static inline dev_t new_decode_dev(u32 dev)
{
	unsigned major = (dev & 0xfff00) >> 8;
	unsigned minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);
	return MKDEV(major, minor);
}
static inline u32 new_encode_dev(dev_t dev)
{
	unsigned major = MAJOR(dev), minor = MINOR(dev);
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffU) << 12);
}

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

/* Mode bits. */
/* Host builds of the tests may see the C library's equal values first. */
#ifndef S_IFMT
#define S_IFMT 0170000
#define S_IFSOCK 0140000
#define S_IFLNK 0120000
#define S_IFREG 0100000
#define S_IFBLK 0060000
#define S_IFDIR 0040000
#define S_IFCHR 0020000
#define S_IFIFO 0010000
#define S_ISUID 0004000
#define S_ISGID 0002000
#define S_ISVTX 0001000
#define S_IRWXU 00700
#define S_IRUSR 00400
#define S_IWUSR 00200
#define S_IXUSR 00100
#define S_IRWXG 00070
#define S_IRGRP 00040
#define S_IWGRP 00020
#define S_IXGRP 00010
#define S_IRWXO 00007
#define S_IROTH 00004
#define S_IWOTH 00002
#define S_IXOTH 00001
#endif
#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)
#ifndef S_ISLNK
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#endif
#ifndef S_ISREG
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#endif
#ifndef S_ISDIR
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#endif
#ifndef S_ISCHR
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#endif
#ifndef S_ISBLK
#define S_ISBLK(m) (((m) & S_IFMT) == S_IFBLK)
#endif
#ifndef S_ISFIFO
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)
#endif

/* Access masks of the permission checks. */
#define MAY_EXEC 0x1
#define MAY_WRITE 0x2
#define MAY_READ 0x4
#define MAY_APPEND 0x8
#define MAY_ACCESS 0x10
#define MAY_OPEN 0x20
#define MAY_CHDIR 0x40
#define MAY_NOT_BLOCK 0x80

/* Superblock flags. */
#define SB_RDONLY 0x1UL
#define SB_NOSUID 0x2UL
#define SB_NODEV 0x4UL
#define SB_NOEXEC 0x8UL
#define SB_SYNCHRONOUS 0x10UL
#define SB_MANDLOCK 0x40UL
#define SB_DIRSYNC 0x80UL
#define SB_NOATIME 0x400UL
#define SB_NODIRATIME 0x800UL
#define SB_SILENT 0x8000UL
#define SB_POSIXACL 0x10000UL
#define SB_KERNMOUNT 0x400000UL
#define SB_I_VERSION 0x800000UL
#define SB_LAZYTIME 0x2000000UL
#define SB_SUBMOUNT 0x4000000UL
#define SB_NOSEC 0x10000000UL
#define SB_BORN 0x20000000UL
#define SB_ACTIVE 0x40000000UL
#define SB_NOUSER 0x80000000UL
#define SB_I_NODEV 0x4UL

/* Inode flags. */
#define S_SYNC 0x1U
#define S_NOATIME 0x2U
#define S_APPEND 0x4U
#define S_IMMUTABLE 0x8U
#define S_DEAD 0x10U
#define S_DIRSYNC 0x40U
#define S_NOCMTIME 0x80U
#define S_SWAPFILE 0x100U
#define S_PRIVATE 0x200U
#define S_AUTOMOUNT 0x800U
#define S_NOSEC 0x1000U

/* Operation-flag cache bits (i_op_flags). */
#define IOP_FASTPERM 0x1
#define IOP_LOOKUP 0x2
#define IOP_NOFOLLOW 0x4
#define IOP_XATTR 0x8
#define IOP_DEFAULT_READLINK 0x10

/* Inode state bits. */
#define I_DIRTY_SYNC 0x1UL
#define I_DIRTY_DATASYNC 0x2UL
#define I_DIRTY_PAGES 0x4UL
#define I_NEW 0x8UL
#define I_WILL_FREE 0x10UL
#define I_FREEING 0x20UL
#define I_CLEAR 0x40UL
#define I_SYNC 0x80UL
#define I_REFERENCED 0x100UL
#define I_LINKABLE 0x400UL
#define I_DIRTY_TIME 0x800UL
#define I_CREATING 0x8000UL
#define I_DONTCACHE 0x10000UL
#define I_DIRTY_ALL 0x807UL

struct address_space_operations;

/* The page cache of an inode (mm/filemap.cpp): its pages by page index,
 * the locks that order page creation against removal, the tree of the
 * VMAs mapping the file, and the write-back state. */
struct address_space {
	struct inode *host;
	struct xarray i_pages;
	struct rw_semaphore invalidate_lock;
	gfp_t alloc_flags;
	atomic_t mmap_writable;
	struct rb_root_cached mapping_vmas;
	struct rw_semaphore i_mmap_rwsem;
	unsigned long cached_pages;
	unsigned long writeback_index;
	const struct address_space_operations *aops;
	unsigned long flags;
	errseq_t wb_err;
	spinlock_t fs_private_lock;
	struct list_head fs_private_list;
	void *fs_private;
};

/* Mapping flag bits. */
#define AS_EIO 0
#define AS_ENOSPC 1
#define AS_MM_ALL_LOCKS 2
#define AS_UNEVICTABLE 3
#define AS_EXITING 4
#define AS_NO_WRITEBACK_TAGS 5

struct writeback_control;
struct ra_request;
struct swap_info_struct;

/* Page-cache operations of a mapping; an empty slot means the default. */
struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*readpage)(struct file *file, struct page *page);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	int (*set_page_dirty)(struct page *page);
	int (*readpages)(struct file *file, struct address_space *mapping, struct list_head *pages,
			 unsigned int nr_pages);
	void (*readahead)(struct ra_request *req);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
			   unsigned int flags, struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned int len,
			 unsigned int copied, struct page *page, void *fsdata);
	u64 (*bmap)(struct address_space *mapping, u64 block);
	void (*invalidatepage)(struct page *page, unsigned int offset, unsigned int length);
	int (*releasepage)(struct page *page, gfp_t gfp);
	void (*freepage)(struct page *page);
	long (*direct_IO)(struct kiocb *iocb, struct iov_iter *iter);
	int (*migratepage)(struct address_space *mapping, struct page *newpage, struct page *page, int mode);
	bool (*isolate_page)(struct page *page, int mode);
	void (*putback_page)(struct page *page);
	int (*launder_page)(struct page *page);
	int (*is_partially_uptodate)(struct page *page, unsigned long from, unsigned long count);
	void (*is_dirty_writeback)(struct page *page, bool *dirty, bool *writeback);
	int (*error_remove_page)(struct address_space *mapping, struct page *page);
	int (*swap_activate)(struct swap_info_struct *sis, struct file *file, u64 *span);
	void (*swap_deactivate)(struct file *file);
};
static_assert(sizeof(struct address_space_operations) == 22 * sizeof(void *));

struct inode_operations {
	struct dentry *(*lookup)(struct inode *, struct dentry *, unsigned int);
	const char *(*get_link)(struct dentry *, struct inode *, struct delayed_call *);
	int (*permission)(struct user_namespace *, struct inode *, int);
	void *(*get_acl)(struct inode *, int, bool);
	int (*readlink)(struct dentry *, char *, int);
	int (*create)(struct user_namespace *, struct inode *, struct dentry *, umode_t, bool);
	int (*link)(struct dentry *, struct inode *, struct dentry *);
	int (*unlink)(struct inode *, struct dentry *);
	int (*symlink)(struct user_namespace *, struct inode *, struct dentry *, const char *);
	int (*mkdir)(struct user_namespace *, struct inode *, struct dentry *, umode_t);
	int (*rmdir)(struct inode *, struct dentry *);
	int (*mknod)(struct user_namespace *, struct inode *, struct dentry *, umode_t, dev_t);
	int (*rename)(struct user_namespace *, struct inode *, struct dentry *, struct inode *,
		      struct dentry *, unsigned int);
	int (*setattr)(struct user_namespace *, struct dentry *, struct iattr *);
	int (*getattr)(struct user_namespace *, const struct path *, struct kstat *, u32, unsigned int);
	long (*listxattr)(struct dentry *, char *, size_t);
	int (*fiemap)(struct inode *, void *, u64, u64);
	int (*update_time)(struct inode *, struct timespec64 *, int);
	int (*atomic_open)(struct inode *, struct dentry *, struct file *, unsigned, umode_t);
	int (*tmpfile)(struct user_namespace *, struct inode *, struct dentry *, umode_t);
	int (*set_acl)(struct user_namespace *, struct inode *, void *, int);
	int (*fileattr_set)(struct user_namespace *, struct dentry *, void *);
	int (*fileattr_get)(struct dentry *, void *);
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	long (*read)(struct file *, char *, size_t, loff_t *);
	long (*write)(struct file *, const char *, size_t, loff_t *);
	long (*read_iter)(struct kiocb *, struct iov_iter *);
	long (*write_iter)(struct kiocb *, struct iov_iter *);
	int (*iopoll)(struct kiocb *, bool);
	int (*iterate)(struct file *, struct dir_context *);
	int (*readdir)(struct file *, struct dir_context *);
	unsigned (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*mmap)(struct file *, struct vm_area_struct *);
	unsigned long mmap_supported_flags;
	int (*open)(struct inode *, struct file *);
	int (*flush)(struct file *, void *);
	int (*release)(struct inode *, struct file *);
	int (*fsync)(struct file *, loff_t, loff_t, int);
	int (*fasync)(int, struct file *, int);
	int (*lock)(struct file *, int, struct file_lock *);
	long (*sendpage)(struct file *, struct page *, int, size_t, loff_t *, int);
	unsigned long (*get_unmapped_area)(struct file *, unsigned long, unsigned long, unsigned long,
					   unsigned long);
	int (*check_flags)(int);
	int (*flock)(struct file *, int, struct file_lock *);
	long (*splice_write)(struct pipe_inode_info *, struct file *, loff_t *, size_t, unsigned int);
	long (*splice_read)(struct file *, loff_t *, struct pipe_inode_info *, size_t, unsigned int);
	int (*setlease)(struct file *, long, struct file_lock **, void **);
	long (*fallocate)(struct file *, int, loff_t, loff_t);
	void (*show_fdinfo)(struct seq_file *, struct file *);
	long (*copy_file_range)(struct file *, loff_t, struct file *, loff_t, size_t, unsigned int);
	loff_t (*remap_file_range)(struct file *, loff_t, struct file *, loff_t, loff_t, unsigned int);
	int (*fadvise)(struct file *, loff_t, loff_t, int);
};
static_assert(sizeof(struct file_operations) == 32 * sizeof(void *));

struct inode {
	umode_t i_mode;
	unsigned short i_op_flags;
	kuid_t i_uid;
	kgid_t i_gid;
	unsigned int i_flags;
	void *i_acl;
	void *i_default_acl;
	const struct inode_operations *i_op;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	void *i_security;
	u64 i_ino;
	unsigned int i_nlink;
	u32 i_rdev;
	loff_t i_size;
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 i_ctime;
	spinlock_t i_lock;
	unsigned short i_bytes;
	u8 i_blkbits;
	u8 i_write_hint;
	u64 i_blocks;
	unsigned long i_state;
	struct rw_semaphore i_rwsem;
	unsigned long dirtied_when;
	unsigned long dirtied_time_when;
	struct hlist_node i_hash;
	struct list_head i_io_list;
	void *i_wb;
	int i_wb_foreign_winner;
	u16 i_wb_foreign_avg_time;
	u16 i_wb_foreign_history;
	struct list_head i_lru;
	struct list_head i_sb_list;
	struct list_head i_wb_list;
	union {
		struct hlist_head i_dentry;
		struct rcu_head i_rcu;
	};
	atomic64_t i_version;
	atomic64_t i_sequence;
	atomic_t i_count;
	atomic_t i_dio_count;
	atomic_t i_writecount;
	atomic_t i_readcount;
	union {
		const struct file_operations *i_fop;
		void (*free_inode)(struct inode *);
	};
	void *i_lock_context;
	struct address_space i_data;
	struct list_head i_devices;
	union {
		struct pipe_inode_info *i_pipe;
		void *i_cdev;
		char *i_link;
		unsigned i_dir_seq;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;
	void *i_fsnotify_marks;
	void *i_crypt_info;
	void *i_verity_info;
	void *i_private;
};

struct super_operations {
	struct inode *(*alloc_inode)(struct super_block *sb);
	void (*destroy_inode)(struct inode *);
	void (*free_inode)(struct inode *);
	void (*dirty_inode)(struct inode *, int flags);
	int (*write_inode)(struct inode *, void *wbc);
	int (*drop_inode)(struct inode *);
	void (*evict_inode)(struct inode *);
	void (*put_super)(struct super_block *);
	int (*sync_fs)(struct super_block *sb, int wait);
	int (*freeze_super)(struct super_block *);
	int (*freeze_fs)(struct super_block *);
	int (*thaw_super)(struct super_block *);
	int (*unfreeze_fs)(struct super_block *);
	int (*statfs)(struct dentry *, struct kstatfs *);
	int (*remount_fs)(struct super_block *, int *, char *);
	void (*umount_begin)(struct super_block *);
	int (*show_options)(struct seq_file *, struct dentry *);
	int (*show_devname)(struct seq_file *, struct dentry *);
	int (*show_path)(struct seq_file *, struct dentry *);
	int (*show_stats)(struct seq_file *, struct dentry *);
	long (*quota_read)(struct super_block *, int, char *, size_t, loff_t);
	long (*quota_write)(struct super_block *, int, const char *, size_t, loff_t);
	void **(*get_dquots)(struct inode *);
	long (*nr_cached_objects)(struct super_block *, void *);
	long (*free_cached_objects)(struct super_block *, void *);
};

/* One registered kind of file system. */
struct fs_type {
	const char *name;
	int fs_flags;
	int (*init_fs_context)(struct fs_context *);
	const struct fs_parameter_spec *parameters;
	struct dentry *(*mount)(struct fs_type *, int, const char *, void *);
	void (*kill_sb)(struct super_block *);
	struct module *owner;
	struct fs_type *next;
	struct hlist_head fs_supers;
};
#define FS_REQUIRES_DEV 0x1
#define FS_BINARY_MOUNTDATA 0x2
#define FS_HAS_SUBTYPE 0x4
#define FS_USERNS_MOUNT 0x8
#define FS_DISALLOW_NOTIFY_PERM 0x10
#define FS_ALLOW_IDMAP 0x20
#define FS_THP_SUPPORT 0x2000
#define FS_RENAME_DOES_D_MOVE 0x8000

struct super_block {
	struct list_head s_list;
	u32 s_dev;
	u8 s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;
	struct fs_type *s_type;
	const struct super_operations *s_op;
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct dentry *s_root;
	struct rw_semaphore s_umount;
	int s_count;
	atomic_t s_active;
	struct hlist_head s_roots;	/* anonymous roots */
	struct list_head s_mounts;
	void *s_bdev;
	void *s_bdi;
	struct hlist_node s_instances;
	void *s_fs_info;
	u32 s_time_gran;
	time64_t s_time_min;
	time64_t s_time_max;
	char s_id[32];
	unsigned int s_max_links;
	fmode_t s_mode;
	struct mutex s_vfs_rename_mutex;
	const char *s_subtype;
	const struct dentry_operations *s_d_op;
	int s_readonly_remount;
	atomic_long_t s_remove_count;
	struct user_namespace *s_user_ns;
	/* Unused dentries and inodes of this instance. */
	spinlock_t s_lru_lock;
	struct list_head s_dentry_lru;
	long s_nr_dentry_unused;
	struct list_head s_inode_lru;
	long s_nr_inodes_unused;
	struct mutex s_sync_lock;
	spinlock_t s_inode_list_lock;
	struct list_head s_inodes;
	spinlock_t s_inode_wblist_lock;
	struct list_head s_inodes_wb;
	/* Write-back errors of the instance's files (syncfs reports them). */
	errseq_t s_wb_err;
};

/* Kernel copy of a path name. */
struct filename {
	const char *name;
	const char *uptr;
	int refcnt;
	void *aname;
	const char iname[];
};
#define EMBEDDED_NAME_MAX (4096 - (int)__builtin_offsetof(struct filename, iname))
static_assert(EMBEDDED_NAME_MAX == 4064);

/* Asynchronous-notification owner of an open file (fcntl's F_SETOWN). */
struct fown_struct {
	rwlock_t lock;
	struct pid *pid;
	int pid_type;
	kuid_t uid, euid;
	int signum;
};

/* Read-ahead window of one open file (mm/readahead.cpp). */
struct file_ra_state {
	unsigned long start;
	unsigned int size;
	unsigned int lookahead;
	unsigned int max_window;
	unsigned int mmap_misses;
	loff_t last_pos;
};

/* An open file description: what a descriptor, a mapping or a kernel user
 * holds after a successful open (fs/file_table.cpp owns its life cycle). */
struct file {
	union {
		struct llist_node f_llist;
		struct rcu_head f_rcuhead;
	};
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	spinlock_t f_lock;
	int f_write_hint;
	atomic_long_t f_count;
	unsigned int f_flags;
	fmode_t f_mode;
	struct mutex f_pos_lock;
	loff_t f_pos;
	struct fown_struct f_owner;
	const struct cred *f_cred;
	struct file_ra_state f_ra;
	u64 f_version;
	void *f_security;
	void *private_data;
	struct hlist_head *f_ep;
	struct address_space *f_mapping;
	u32 f_wb_err;
	u32 f_sb_err;
};

#define FMODE_READ 0x1U
#define FMODE_WRITE 0x2U
#define FMODE_LSEEK 0x4U
#define FMODE_PREAD 0x8U
#define FMODE_PWRITE 0x10U
#define FMODE_EXCL 0x80U
#define FMODE_RANDOM 0x1000U
#define FMODE_UNSIGNED_OFFSET 0x2000U
#define FMODE_PATH 0x4000U
#define FMODE_ATOMIC_POS 0x8000U
#define FMODE_WRITER 0x10000U
#define FMODE_OPENED 0x80000U
#define FMODE_CREATED 0x100000U
#define FMODE_STREAM 0x200000U
#define FMODE_CAN_READ 0x20000U
#define FMODE_CAN_WRITE 0x40000U
#define FMODE_NONOTIFY 0x4000000U
#define FMODE_NOWAIT 0x8000000U
#define FMODE_NEED_UNMOUNT 0x10000000U
#define FMODE_NOACCOUNT 0x20000000U
#define FMODE_BUF_RASYNC 0x40000000U

/* Open flags used by the name layer. */
#ifndef O_ACCMODE
#define O_ACCMODE 0x3
#endif
#ifndef O_RDONLY
#define O_RDONLY 0x0
#endif
#ifndef O_WRONLY
#define O_WRONLY 0x1
#endif
#ifndef O_RDWR
#define O_RDWR 0x2
#endif
#ifndef O_CREAT
#define O_CREAT 0x40
#endif
#ifndef O_EXCL
#define O_EXCL 0x80
#endif
#ifndef O_TRUNC
#define O_TRUNC 0x200
#endif
#ifndef O_APPEND
#define O_APPEND 0x400
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x4000
#endif
#ifndef O_NOATIME
#define O_NOATIME 0x40000
#endif
#ifndef O_PATH
#define O_PATH 0x200000
#endif
#ifndef O_TMPFILE
#define O_TMPFILE 0x400000
#endif

#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef AT_SYMLINK_NOFOLLOW
#define AT_SYMLINK_NOFOLLOW 0x100
#endif
#ifndef AT_REMOVEDIR
#define AT_REMOVEDIR 0x200
#endif
#ifndef AT_SYMLINK_FOLLOW
#define AT_SYMLINK_FOLLOW 0x400
#endif
#ifndef AT_EMPTY_PATH
#define AT_EMPTY_PATH 0x1000
#endif

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 0x1U
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE 0x2U
#endif
#ifndef RENAME_WHITEOUT
#define RENAME_WHITEOUT 0x4U
#endif

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif
#ifndef NAME_MAX
#define NAME_MAX 255
#endif
#define MAXSYMLINKS 40

#define WHITEOUT_DEV 0

/* An attribute change request (notify_change). */
struct iattr {
	unsigned int ia_valid;
	umode_t ia_mode;
	kuid_t ia_uid;
	kgid_t ia_gid;
	loff_t ia_size;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	struct file *ia_file;
};
#define ATTR_MODE 0x1U
#define ATTR_UID 0x2U
#define ATTR_GID 0x4U
#define ATTR_SIZE 0x8U
#define ATTR_ATIME 0x10U
#define ATTR_MTIME 0x20U
#define ATTR_CTIME 0x40U
#define ATTR_ATIME_SET 0x80U
#define ATTR_MTIME_SET 0x100U
#define ATTR_FORCE 0x200U
#define ATTR_KILL_SUID 0x800U
#define ATTR_KILL_SGID 0x1000U
#define ATTR_FILE 0x2000U
#define ATTR_KILL_PRIV 0x4000U
#define ATTR_OPEN 0x8000U
#define ATTR_TIMES_SET 0x10000U
#define ATTR_TOUCH 0x20000U

/* Rename request of vfs_rename. */
struct renamedata {
	struct user_namespace *old_mnt_userns;
	struct inode *old_dir;
	struct dentry *old_dentry;
	struct user_namespace *new_mnt_userns;
	struct inode *new_dir;
	struct dentry *new_dentry;
	struct inode **delegated_inode;
	unsigned int flags;
};

__BEGIN_DECLS
extern struct user_namespace init_user_ns;
extern const struct inode_operations empty_iops;
extern const struct file_operations no_open_fops;
extern int sysctl_protected_symlinks;
extern int sysctl_protected_hardlinks;
extern int sysctl_protected_fifos;
extern int sysctl_protected_regular;

/* Inodes. */
int inode_init_always(struct super_block *sb, struct inode *inode);
void inode_init_once(struct inode *inode);
struct inode *new_inode_pseudo(struct super_block *sb);
struct inode *new_inode(struct super_block *sb);
void inode_sb_list_add(struct inode *inode);
void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev);
void inode_init_owner(struct user_namespace *mnt_userns, struct inode *inode, const struct inode *dir,
		      umode_t mode);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
void __remove_inode_hash(struct inode *inode);
struct inode *iget_locked(struct super_block *sb, unsigned long ino);
struct inode *ilookup(struct super_block *sb, unsigned long ino);
int insert_inode_locked(struct inode *inode);
void unlock_new_inode(struct inode *inode);
void discard_new_inode(struct inode *inode);
void iget_failed(struct inode *inode);
unsigned int get_next_ino(void);
u64 iunique(struct super_block *sb, u64 max_reserved);
void __iget(struct inode *inode);
void ihold(struct inode *inode);
struct inode *igrab(struct inode *inode);
void iput(struct inode *inode);
int generic_delete_inode(struct inode *inode);
void evict_inodes(struct super_block *sb);
void clear_inode(struct inode *inode);
void free_inode_nonrcu(struct inode *inode);
void set_nlink(struct inode *inode, unsigned int nlink);
void inc_nlink(struct inode *inode);
void drop_nlink(struct inode *inode);
void clear_nlink(struct inode *inode);
struct timespec64 current_time(struct inode *inode);
struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode);
bool inode_owner_or_capable(struct user_namespace *mnt_userns, const struct inode *inode);
void lock_two_nondirectories(struct inode *a, struct inode *b);
void unlock_two_nondirectories(struct inode *a, struct inode *b);
int no_open(struct inode *inode, struct file *file);
long get_nr_inodes(void);
long get_nr_inodes_unused(void);
void inode_init_early(void);
void inode_init(void);
void mark_inode_dirty(struct inode *inode);
bool atime_needs_update(const struct path *path, struct inode *inode);
void touch_atime(const struct path *path);
void file_accessed(struct file *file);
int file_update_time(struct file *file);
int should_remove_suid(struct dentry *dentry);
int file_remove_privs(struct file *file);
int simple_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		   u32 request_mask, unsigned int query_flags);
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);
int vfs_fsync(struct file *file, int datasync);
int sync_filesystem(struct super_block *sb);
long ksys_sync(void);
long sys_syncfs(int fd);
long do_fsync(unsigned int fd, int datasync);
long sys_fsync(unsigned int fd);
long sys_fdatasync(unsigned int fd);
/* The C library has sync_file_range: the kernel's range sync takes the file
 * layer's prefix. */
int vfs_sync_file_range(struct file *file, loff_t offset, loff_t nbytes, unsigned int flags);
long ksys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags);

/* Attribute changes. */
int notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr,
		  struct inode **delegated_inode);
int may_setattr(struct user_namespace *mnt_userns, struct inode *inode, unsigned int ia_valid);
int setattr_prepare(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
int inode_newsize_ok(const struct inode *inode, loff_t offset);
void setattr_copy(struct user_namespace *mnt_userns, struct inode *inode, const struct iattr *attr);
int simple_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr);
void truncate_setsize(struct inode *inode, loff_t newsize);

/* Superblocks. */
struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *));
void deactivate_locked_super(struct super_block *sb);
void deactivate_super(struct super_block *sb);
void put_super(struct super_block *sb);
void generic_shutdown_super(struct super_block *sb);
void kill_anon_super(struct super_block *sb);
void kill_litter_super(struct super_block *sb);
int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);
int set_anon_super(struct super_block *s, void *data);
int set_anon_super_fc(struct super_block *s, struct fs_context *fc);
enum vfs_get_super_keying { vfs_get_single_super, vfs_get_single_reconf_super, vfs_get_keyed_super,
			    vfs_get_independent_super };
int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
		  int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc),
		   void *key);
int vfs_get_tree(struct fs_context *fc);
void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
bool mount_capable(struct fs_context *fc);

/* File-system types. */
int register_filesystem(struct fs_type *fs);
int unregister_filesystem(struct fs_type *fs);
struct fs_type *get_fs_type(const char *name);
struct fs_type *get_filesystem(struct fs_type *fs);
void put_filesystem(struct fs_type *fs);
int list_bdev_fs_names(char *buf, size_t size);

/* Names and the walk. */
struct filename *getname_kernel(const char *name);
struct filename *getname(const char *name);
struct filename *getname_flags(const char *name, int flags, int *empty);
void putname(struct filename *name);
int kern_path(const char *name, unsigned int flags, struct path *path);
int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct path *path);
struct dentry *kern_path_locked(const char *name, struct path *path);
struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags);
void done_path_create(struct path *path, struct dentry *dentry);
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *try_lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len);
struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len);
void path_get(const struct path *path);
void path_put(const struct path *path);
int follow_down_one(struct path *path);
int follow_down(struct path *path);
int follow_up(struct path *path);

/* Permission checks. */
int generic_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
int inode_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
int __check_sticky(struct user_namespace *mnt_userns, struct inode *dir, struct inode *inode);
int may_open_dev(const struct path *path);
int may_linkat(struct user_namespace *mnt_userns, const struct path *link);
int may_create_in_sticky(struct user_namespace *mnt_userns, umode_t dir_mode, kuid_t dir_uid,
			 struct inode *inode);

/* Directory operations on a locked parent. */
int vfs_create(struct user_namespace *, struct inode *, struct dentry *, umode_t, bool);
int vfs_mknod(struct user_namespace *, struct inode *, struct dentry *, umode_t, dev_t);
int vfs_mkdir(struct user_namespace *, struct inode *, struct dentry *, umode_t);
int vfs_symlink(struct user_namespace *, struct inode *, struct dentry *, const char *);
int vfs_link(struct dentry *, struct user_namespace *, struct inode *, struct dentry *, struct inode **);
int vfs_unlink(struct user_namespace *, struct inode *, struct dentry *, struct inode **);
int vfs_rmdir(struct user_namespace *, struct inode *, struct dentry *);
int vfs_rename(struct renamedata *rd);
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
void unlock_rename(struct dentry *p1, struct dentry *p2);
int do_rmdir(int dfd, struct filename *name);
int do_unlinkat(int dfd, struct filename *name);
int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to, unsigned int flags);
int do_linkat(int olddfd, struct filename *old, int newdfd, struct filename *new_name, int flags);
int do_symlinkat(struct filename *from, int newdfd, struct filename *to);
int do_mkdirat(int dfd, struct filename *name, umode_t mode);
int do_mknodat(int dfd, struct filename *name, umode_t mode, unsigned int dev);
const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done);
int readlink_copy(char *buffer, int buflen, const char *link);
int vfs_readlink(struct dentry *dentry, char *buffer, int buflen);

/* Helpers for in-memory file systems. */
extern const struct inode_operations simple_dir_inode_operations;
extern const struct dentry_operations simple_dentry_operations;
extern const struct super_operations simple_super_operations;
extern const struct inode_operations simple_symlink_inode_operations;
extern const struct inode_operations empty_dir_inode_operations;
struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int simple_statfs(struct dentry *dentry, struct kstatfs *buf);
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int simple_empty(struct dentry *dentry);
int simple_unlink(struct inode *dir, struct dentry *dentry);
int simple_rmdir(struct inode *dir, struct dentry *dentry);
int simple_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			   struct dentry *new_dentry);
int simple_rename(struct user_namespace *, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
int always_delete_dentry(const struct dentry *dentry);
const char *simple_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int simple_pin_fs(struct fs_type *type, struct vfsmount **mount, int *count);
/* An internal file system's super block: its magic, operations, the
 * dentry operations of its names and the mode bits of its root. */
struct pseudo_fs_params {
	unsigned long magic;
	const struct super_operations *ops;
	const struct dentry_operations *dops;
	umode_t root_mode;
};
int init_pseudo_fs_context(struct fs_context *fc, const struct pseudo_fs_params *params);
void simple_release_fs(struct vfsmount **mount, int *count);
void make_empty_dir_inode(struct inode *inode);
bool is_empty_dir_inode(struct inode *inode);

/* Task file-system context. */
int current_umask(void);

/* File-type codes. */
unsigned char fs_ftype_to_dtype(unsigned int filetype);
int fs_umode_to_ftype(umode_t mode);
unsigned char fs_umode_to_dtype(umode_t mode);
__END_DECLS

static inline struct inode *file_inode(const struct file *f) { return f->f_inode; }
static inline void inode_lock(struct inode *inode) { down_write(&inode->i_rwsem); }
static inline void inode_unlock(struct inode *inode) { up_write(&inode->i_rwsem); }
static inline void inode_lock_shared(struct inode *inode) { down_read(&inode->i_rwsem); }
static inline void inode_unlock_shared(struct inode *inode) { up_read(&inode->i_rwsem); }
static inline void inode_lock_nested(struct inode *inode, unsigned) { down_write(&inode->i_rwsem); }
static inline bool inode_is_locked(struct inode *inode) { return rwsem_is_locked(&inode->i_rwsem); }
static inline bool IS_RDONLY(const struct inode *i) { return i->i_sb->s_flags & SB_RDONLY; }
static inline bool IS_APPEND(const struct inode *i) { return i->i_flags & S_APPEND; }
static inline bool IS_IMMUTABLE(const struct inode *i) { return i->i_flags & S_IMMUTABLE; }
static inline bool IS_DEADDIR(const struct inode *i) { return i->i_flags & S_DEAD; }
static inline bool IS_SWAPFILE(const struct inode *i) { return i->i_flags & S_SWAPFILE; }
static inline bool IS_POSIXACL(const struct inode *i) { return i->i_sb->s_flags & SB_POSIXACL; }
static inline bool inode_unhashed(const struct inode *i) { return hlist_unhashed(&i->i_hash); }
static inline void insert_inode_hash(struct inode *inode) { __insert_inode_hash(inode, inode->i_ino); }
static inline void remove_inode_hash(struct inode *inode)
{
	if (!inode_unhashed(inode) && !hlist_fake(&inode->i_hash))
		__remove_inode_hash(inode);
}
static inline void inode_inc_link_count(struct inode *inode)
{
	inc_nlink(inode);
	mark_inode_dirty(inode);
}
static inline void inode_dec_link_count(struct inode *inode)
{
	drop_nlink(inode);
	mark_inode_dirty(inode);
}
static inline loff_t i_size_read(const struct inode *inode) { return READ_ONCE(inode->i_size); }
static inline void i_size_write(struct inode *inode, loff_t i_size) { WRITE_ONCE(inode->i_size, i_size); }

