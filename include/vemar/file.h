/* Open files and descriptor tables: the `file` allocators and release path
 * (fs/file_table.cpp), the per-task descriptor table with its growth,
 * lookups, closing and duplication (fs/file.cpp), the open and close
 * routines (fs/open.cpp), the read/write/seek paths (fs/read_write.cpp)
 * and the stat encodings (fs/stat.cpp).  Task creation, program execution
 * and every descriptor-taking call use this door. */
#pragma once

#include <vemar/fs.h>
#include <vemar/wait.h>
#include <vemar/spinlock.h>
#include <vemar/uio.h>

struct task_struct;
struct cred;

/* Open flags beyond those the name layer uses (this system's ABI). */
#define O_NOCTTY_BIT 0x100U
#define O_NONBLOCK_BIT 0x800U
#define O_DSYNC_BIT 0x1000U
#define FASYNC_BIT 0x2000U
#define O_NOFOLLOW_BIT 0x8000U
#define O_DIRECT_BIT 0x10000U
#define O_LARGEFILE_BIT 0x20000U
#define O_CLOEXEC_BIT 0x80000U
#ifndef O_SYNC_BIT
#define O_SYNC_BIT 0x101000U
#endif
#define __O_SYNC_BIT 0x100000U
#define __FMODE_EXEC_BIT 0x20U
#define __FMODE_NONOTIFY_BIT 0x4000000U
#define VALID_OPEN_FLAGS 0x7fffc3U

/* openat2's resolution flags. */
#ifndef RESOLVE_NO_XDEV
#define RESOLVE_NO_XDEV 0x01U
#endif
#ifndef RESOLVE_NO_MAGICLINKS
#define RESOLVE_NO_MAGICLINKS 0x02U
#endif
#ifndef RESOLVE_NO_SYMLINKS
#define RESOLVE_NO_SYMLINKS 0x04U
#endif
#ifndef RESOLVE_BENEATH
#define RESOLVE_BENEATH 0x08U
#endif
#ifndef RESOLVE_IN_ROOT
#define RESOLVE_IN_ROOT 0x10U
#endif
#ifndef RESOLVE_CACHED
#define RESOLVE_CACHED 0x20U
#endif

/* The openat2 request, as user programs lay it out. */
struct open_how {
	u64 flags;
	u64 mode;
	u64 resolve;
};
static_assert(sizeof(struct open_how) == 24);
#define OPEN_HOW_SIZE_VER0 24

/* What the open path hands to the walk. */
struct open_flags {
	u32 open_flag;
	umode_t mode;
	u32 acc_mode;
	u32 intent;
	u32 lookup_flags;
};
#define MAY_APPEND_ACC 8

/* One descriptor table; replaced by a bigger one as descriptors grow. */
struct fdtable {
	unsigned int max_fds;
	struct file **fd;
	unsigned long *close_on_exec;
	unsigned long *open_fds;
	unsigned long *full_fds_bits;
	struct rcu_head rcu;
};

#define NR_OPEN_DEFAULT 64

/* The table a task (or a group of threads) maps descriptors through. */
struct files_struct {
	atomic_t count;
	bool resize_in_progress;
	struct waitqueue_head resize_wait;
	struct fdtable *fdt;
	struct fdtable fdtab;
	spinlock_t file_lock;
	unsigned int next_fd;
	unsigned long close_on_exec_init[1];
	unsigned long open_fds_init[1];
	unsigned long full_fds_bits_init[1];
	struct file *fd_array[NR_OPEN_DEFAULT];
};

/* A light descriptor reference: the file pointer with FDPUT_FPUT (a
 * reference was taken) and FDPUT_POS_UNLOCK (f_pos_lock was taken) in the
 * low bits. */
struct fd {
	struct file *file;
	unsigned int flags;
};
#define FDPUT_FPUT 1U
#define FDPUT_POS_UNLOCK 2U

/* The I/O control block of read_iter and write_iter. */
struct kiocb {
	struct file *ki_filp;
	loff_t ki_pos;
	void (*ki_complete)(struct kiocb *iocb, long ret);
	void *private_data;
	int ki_flags;
	u16 ki_hint;
	u16 ki_ioprio;
	union {
		unsigned int ki_cookie;
		void *ki_waitq;
	};
};
#ifndef IOCB_HIPRI
#define IOCB_HIPRI 0x1
#endif
#ifndef IOCB_DSYNC
#define IOCB_DSYNC 0x2
#endif
#ifndef IOCB_SYNC
#define IOCB_SYNC 0x4
#endif
#ifndef IOCB_NOWAIT
#define IOCB_NOWAIT 0x8
#endif
#ifndef IOCB_APPEND
#define IOCB_APPEND 0x10
#endif
#ifndef IOCB_DIRECT
#define IOCB_DIRECT 0x20000
#endif
#ifndef IOCB_NOIO
#define IOCB_NOIO 0x100000
#endif
#define RWF_SUPPORTED 0x1fU

typedef long off_t;


#ifndef SEEK_SET
#define SEEK_SET 0
#endif
#ifndef SEEK_CUR
#define SEEK_CUR 1
#endif
#ifndef SEEK_END
#define SEEK_END 2
#endif
#ifndef SEEK_DATA
#define SEEK_DATA 3
#endif
#ifndef SEEK_HOLE
#define SEEK_HOLE 4
#endif

#ifndef CLOSE_RANGE_UNSHARE
#define CLOSE_RANGE_UNSHARE 2U
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC 4U
#endif
#ifndef RLIMIT_NOFILE
#define RLIMIT_NOFILE 7
#endif
#ifndef RLIMIT_FSIZE
#define RLIMIT_FSIZE 1
#endif

/* Attributes as the stat calls gather them. */
struct kstat {
	u32 result_mask;
	umode_t mode;
	unsigned int nlink;
	u32 blksize;
	u64 attributes;
	u64 attributes_mask;
	u64 ino;
	u32 dev;
	u32 rdev;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct timespec64 atime;
	struct timespec64 mtime;
	struct timespec64 ctime;
	struct timespec64 btime;
	u64 blocks;
	u64 mnt_id;
};

#ifndef STATX_TYPE
#define STATX_TYPE 0x1U
#endif
#ifndef STATX_MODE
#define STATX_MODE 0x2U
#endif
#ifndef STATX_NLINK
#define STATX_NLINK 0x4U
#endif
#ifndef STATX_UID
#define STATX_UID 0x8U
#endif
#ifndef STATX_GID
#define STATX_GID 0x10U
#endif
#ifndef STATX_ATIME
#define STATX_ATIME 0x20U
#endif
#ifndef STATX_MTIME
#define STATX_MTIME 0x40U
#endif
#ifndef STATX_CTIME
#define STATX_CTIME 0x80U
#endif
#ifndef STATX_INO
#define STATX_INO 0x100U
#endif
#ifndef STATX_SIZE
#define STATX_SIZE 0x200U
#endif
#ifndef STATX_BLOCKS
#define STATX_BLOCKS 0x400U
#endif
#ifndef STATX_BASIC_STATS
#define STATX_BASIC_STATS 0x7ffU
#endif
#ifndef STATX_BTIME
#define STATX_BTIME 0x800U
#endif
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x1000U
#endif
#ifndef STATX__RESERVED
#define STATX__RESERVED 0x80000000U
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x2000U
#endif

/* The 64-bit stat record (128 bytes). */
struct stat_record {
	u64 st_dev;
	u64 st_ino;
	u32 st_mode;
	u32 st_nlink;
	u32 st_uid;
	u32 st_gid;
	u64 st_rdev;
	u64 __pad1;
	s64 st_size;
	s32 st_blksize;
	s32 __pad2;
	s64 st_blocks;
	s64 st_atime_sec;
	u64 st_atime_nsec;
	s64 st_mtime_sec;
	u64 st_mtime_nsec;
	s64 st_ctime_sec;
	u64 st_ctime_nsec;
	u32 __unused4;
	u32 __unused5;
};
static_assert(sizeof(struct stat_record) == 128);

struct statx_time_record {
	s64 tv_sec;
	u32 tv_nsec;
	s32 __reserved;
};

/* The statx record (256 bytes). */
struct statx_record {
	u32 stx_mask;
	u32 stx_blksize;
	u64 stx_attributes;
	u32 stx_nlink;
	u32 stx_uid;
	u32 stx_gid;
	u16 stx_mode;
	u16 __spare0;
	u64 stx_ino;
	u64 stx_size;
	u64 stx_blocks;
	u64 stx_attributes_mask;
	struct statx_time_record stx_atime, stx_btime, stx_ctime, stx_mtime;
	u32 stx_rdev_major;
	u32 stx_rdev_minor;
	u32 stx_dev_major;
	u32 stx_dev_minor;
	u64 stx_mnt_id;
	u64 __spare2;
	u64 __spare3[12];
};
static_assert(sizeof(struct statx_record) == 256);
static_assert(__builtin_offsetof(struct statx_record, stx_rdev_major) == 128);

/* tv_nsec values of vfs_utimes: the current time, or no change. */
#ifndef UTIME_NOW
#define UTIME_NOW ((1L << 30) - 1L)
#define UTIME_OMIT ((1L << 30) - 2L)
#endif

__BEGIN_DECLS
extern struct files_struct init_files;
extern unsigned int sysctl_nr_open;
extern unsigned long files_stat[3];

/* Open file objects. */
struct file *alloc_empty_file(int flags, const struct cred *cred);
struct file *alloc_empty_file_noaccount(int flags, const struct cred *cred);
struct file *alloc_file_pseudo(struct inode *inode, struct vfsmount *mnt, const char *name, int flags,
			       const struct file_operations *fops);
struct file *alloc_file_clone(struct file *base, int flags, const struct file_operations *fops);
void fput(struct file *file);
void fput_many(struct file *file, unsigned int refs);
void __fput_sync(struct file *file);
void flush_delayed_fput(void);
unsigned long get_max_files(void);
long get_nr_files(void);
void files_init(void);
void files_maxfiles_init(void);

/* Descriptor tables. */
int __get_unused_fd_flags(unsigned int flags, unsigned long nofile);
int get_unused_fd_flags(unsigned int flags);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, struct file *file);
int f_dupfd(unsigned int from, struct file *file, unsigned int flags);
int replace_fd(unsigned int fd, struct file *file, unsigned int flags);
void set_close_on_exec(unsigned int fd, int flag);
bool get_close_on_exec(unsigned int fd);
struct file *__fget_files(struct files_struct *files, unsigned int fd, fmode_t mask, unsigned int refs);
struct file *fget(unsigned int fd);
struct file *fget_raw(unsigned int fd);
struct file *fget_many(unsigned int fd, unsigned int refs);
struct file *fget_task(struct task_struct *task, unsigned int fd);
unsigned long __fdget(unsigned int fd);
unsigned long __fdget_raw(unsigned int fd);
unsigned long __fdget_pos(unsigned int fd);
void __f_unlock_pos(struct file *f);
int iterate_fd(struct files_struct *files, unsigned n, int (*f)(const void *, struct file *, unsigned),
	       const void *p);
int close_fd(unsigned int fd);
int __close_fd_get_file(unsigned int fd, struct file **res);
int close_fd_get_file(unsigned int fd, struct file **res);
int __close_range(unsigned int fd, unsigned int max_fd, unsigned int flags);
void do_close_on_exec(struct files_struct *files);
struct files_struct *dup_fd(struct files_struct *oldf, unsigned int max_fds, int *errorp);
void put_files_struct(struct files_struct *files);
struct files_struct *get_files_struct(struct task_struct *task);
int copy_files(unsigned long clone_flags, struct task_struct *tsk);
void exit_files(struct task_struct *tsk);
int unshare_fd(unsigned long unshare_flags, unsigned int max_fds, struct files_struct **new_fdp);
int expand_files(struct files_struct *files, unsigned int nr);
unsigned int fdtable_size_for(unsigned int nr);
int ksys_dup(unsigned int fildes);
int ksys_dup2(unsigned int oldfd, unsigned int newfd);
int ksys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
int receive_fd(struct file *file, unsigned int o_flags);
unsigned long rlimit_nofile(void);

/* Opening and closing. */
struct open_how build_open_how(int flags, umode_t mode);
int build_open_flags(const struct open_how *how, struct open_flags *op);
long do_sys_open(int dfd, const char *filename, int flags, umode_t mode);
long do_sys_openat2(int dfd, const char *filename, struct open_how *how);
long do_sys_openat2_name(int dfd, struct filename *name, struct open_how *how);
long sys_openat2(int dfd, const char *filename, const struct open_how *how, size_t usize);
long sys_openat(int dfd, const char *filename, int flags, umode_t mode);
long sys_close(unsigned int fd);
long sys_close_range(unsigned int fd, unsigned int max_fd, unsigned int flags);
long sys_dup(unsigned int fildes);
long sys_dup3(unsigned int oldfd, unsigned int newfd, int flags);
struct file *file_open_name(struct filename *name, int flags, umode_t mode);
struct file *filp_open(const char *filename, int flags, umode_t mode);
struct file *dentry_open(const struct path *path, int flags, const struct cred *creds);
struct file *open_with_fake_path(const struct path *path, int flags, struct inode *inode,
				 const struct cred *creds);
int vfs_open(const struct path *path, struct file *file);
int finish_open(struct file *file, struct dentry *dentry, int (*open)(struct inode *, struct file *));
int finish_no_open(struct file *file, struct dentry *dentry);
int generic_file_open(struct inode *inode, struct file *filp);
int nonseekable_open(struct inode *inode, struct file *filp);
int stream_open(struct inode *inode, struct file *filp);
int filp_close(struct file *filp, void *id);
char *file_path(struct file *file, char *buf, int buflen);
struct file *do_filp_open(int dfd, struct filename *pathname, const struct open_flags *op);
int may_open(struct user_namespace *mnt_userns, const struct path *path, int acc_mode, int flag);
int do_truncate(struct user_namespace *mnt_userns, struct dentry *dentry, loff_t start,
		unsigned int time_attrs, struct file *filp);
int get_write_access(struct inode *inode);
int deny_write_access(struct file *file);
void put_write_access(struct inode *inode);
void allow_write_access(struct file *file);
long vfs_truncate(const struct path *path, loff_t length);
int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len);
long ksys_fallocate(int fd, int mode, loff_t offset, loff_t len);
long do_sys_ftruncate(unsigned int fd, loff_t length, int small);
long do_faccessat(int dfd, struct filename *name, int mode, int flags);
long chmod_common(const struct path *path, umode_t mode);
long chown_common(const struct path *path, uid_t user, gid_t group);
long do_fchmodat(int dfd, struct filename *name, umode_t mode);
long do_fchownat(int dfd, struct filename *name, uid_t user, gid_t group, int flag);
long ksys_fchmod(unsigned int fd, umode_t mode);
long ksys_fchown(unsigned int fd, uid_t user, gid_t group);
int vfs_fchmod(struct file *file, umode_t mode);
int vfs_fchown(struct file *file, uid_t user, gid_t group);
/* Sets the access and modification times of a path: null for now, or
 * {access, modification} with UTIME_NOW / UTIME_OMIT in tv_nsec. */
int vfs_utimes(const struct path *path, struct timespec64 *times);

/* Reading and writing. */
int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count);
long vfs_read(struct file *file, char *buf, size_t count, loff_t *pos);
long vfs_write(struct file *file, const char *buf, size_t count, loff_t *pos);
long vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags);
long vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags);
long __kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
long kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
long __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
long kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
long generic_write_checks(struct kiocb *iocb, struct iov_iter *from);
int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count);
long ksys_read(unsigned int fd, char *buf, size_t count);
long ksys_write(unsigned int fd, const char *buf, size_t count);
long ksys_pread64(unsigned int fd, char *buf, size_t count, loff_t pos);
long ksys_pwrite64(unsigned int fd, const char *buf, size_t count, loff_t pos);
long do_readv(unsigned long fd, const struct iovec *vec, unsigned long vlen, int flags);
long do_writev(unsigned long fd, const struct iovec *vec, unsigned long vlen, int flags);
long do_preadv(unsigned long fd, const struct iovec *vec, unsigned long vlen, loff_t pos, int flags);
long do_pwritev(unsigned long fd, const struct iovec *vec, unsigned long vlen, loff_t pos, int flags);
long sys_read(unsigned int fd, char *buf, size_t count);
long sys_write(unsigned int fd, const char *buf, size_t count);
long sys_pread64(unsigned int fd, char *buf, size_t count, loff_t pos);
long sys_pwrite64(unsigned int fd, const char *buf, size_t count, loff_t pos);
long sys_preadv2(unsigned long fd, const struct iovec *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h, int flags);
long sys_pwritev2(unsigned long fd, const struct iovec *vec, unsigned long vlen, unsigned long pos_l,
		  unsigned long pos_h, int flags);
long sys_readv(unsigned long fd, const struct iovec *vec, unsigned long vlen);
long sys_writev(unsigned long fd, const struct iovec *vec, unsigned long vlen);

/* Seeking. */
loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize);
loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof);
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence);
loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size);
loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence);
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
loff_t no_llseek(struct file *file, loff_t offset, int whence);
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t vfs_llseek(struct file *file, loff_t offset, int whence);
off_t ksys_lseek(unsigned int fd, off_t offset, unsigned int whence);
long sys_lseek(unsigned int fd, off_t offset, unsigned int whence);

/* fcntl and ioctl. */
int f_setown(struct file *filp, int who, int force);
void f_delown(struct file *filp);
pid_t f_getown(struct file *filp);
long do_fcntl(int fd, unsigned int cmd, unsigned long arg, struct file *filp);
long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg);
long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
long do_vfs_ioctl(struct file *filp, unsigned int fd, unsigned int cmd, unsigned long arg);
long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg);

/* File status. */
void generic_fillattr(struct user_namespace *mnt_userns, struct inode *inode, struct kstat *stat);
int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags);
int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags);
int vfs_fstat(int fd, struct kstat *stat);
int vfs_fstatat(int dfd, const char *filename, struct kstat *stat, int flags);
int vfs_statx_name(int dfd, struct filename *filename, int flags, struct kstat *stat, u32 request_mask);
int cp_new_stat(const struct kstat *stat, struct stat_record *out);
void cp_statx(const struct kstat *stat, struct statx_record *out);
long sys_newfstat(unsigned int fd, struct stat_record *statbuf);
long sys_newfstatat(int dfd, const char *filename, struct stat_record *statbuf, int flag);
long sys_statx(int dfd, const char *filename, unsigned flags, unsigned int mask, struct statx_record *buffer);
__END_DECLS

static inline struct fdtable *files_fdtable(struct files_struct *files) { return files->fdt; }

static inline struct fd __to_fd(unsigned long v)
{
	return (struct fd){(struct file *)(v & ~3UL), (unsigned int)(v & 3)};
}
static inline struct fd fdget(unsigned int fd) { return __to_fd(__fdget(fd)); }
static inline struct fd fdget_raw(unsigned int fd) { return __to_fd(__fdget_raw(fd)); }
static inline struct fd fdget_pos(unsigned int fd) { return __to_fd(__fdget_pos(fd)); }
static inline void fdput(struct fd fd)
{
	if (fd.flags & FDPUT_FPUT)
		fput(fd.file);
}
static inline void fdput_pos(struct fd f)
{
	if (f.flags & FDPUT_POS_UNLOCK)
		__f_unlock_pos(f.file);
	fdput(f);
}
static inline struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}
static inline long file_count(const struct file *f) { return atomic_long_read(&f->f_count); }
static inline void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	int flags = 0;
	if (filp->f_flags & O_APPEND)
		flags |= IOCB_APPEND;
	if (filp->f_flags & O_DIRECT_BIT)
		flags |= IOCB_DIRECT;
	if (filp->f_flags & O_DSYNC_BIT)
		flags |= IOCB_DSYNC;
	if (filp->f_flags & __O_SYNC_BIT)
		flags |= IOCB_SYNC;
	*kiocb = (struct kiocb){};
	kiocb->ki_filp = filp;
	kiocb->ki_flags = flags;
	kiocb->ki_hint = (u16)filp->f_write_hint;
}
static inline bool fd_is_open(unsigned int fd, const struct fdtable *fdt)
{
	return (fdt->open_fds[fd / 64] >> (fd % 64)) & 1;
}
