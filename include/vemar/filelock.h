/* Advisory file locks: the lock record shared by process-owned byte-range
 * locks, byte-range locks of an open file description and whole-file
 * locks, the per-inode lock context, the fcntl lock description and the
 * calls the descriptor and file layers make at close. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/spinlock.h>
#include <vemar/wait.h>

struct file;
struct inode;
struct seq_file;
struct files_struct;
struct file_lock;

/* fl_flags */
#define FL_POSIX 0x1
#define FL_FLOCK 0x2
#define FL_DELEG 0x4
#define FL_ACCESS 0x8
#define FL_EXISTS 0x10
#define FL_LEASE 0x20
#define FL_CLOSE 0x40
#define FL_SLEEP 0x80
#define FL_DOWNGRADE_PENDING 0x100
#define FL_UNLOCK_PENDING 0x200
#define FL_OFDLCK 0x400
#define FL_LAYOUT 0x800

/* Lock types, and the commands of fcntl that carry a lock description. */
#define F_RDLCK 0
#define F_WRLCK 1
#define F_UNLCK 2
#define F_GETLK 5
#define F_SETLK 6
#define F_SETLKW 7
#define F_OFD_GETLK 36
#define F_OFD_SETLK 37
#define F_OFD_SETLKW 38
#define F_CANCELLK 1029

/* flock commands; LOCK_MAND and its read/write bits are the legacy
 * mandatory-style whole-file locks, which conflict with nothing. */
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#define LOCK_MAND 32
#define LOCK_READ 64
#define LOCK_WRITE 128
#define LOCK_RW 192

/* The last byte of a lock that runs to end of file. */
#define OFFSET_MAX ((loff_t)0x7fffffffffffffffLL)

/* A request that has to wait: the caller sleeps until it is unblocked
 * and runs it again. */
#define FILE_LOCK_DEFERRED 1

struct file_lock_operations {
	void (*fl_copy_lock)(struct file_lock *, struct file_lock *);
	void (*fl_release_private)(struct file_lock *);
};

struct lock_manager_operations {
	void *(*lm_get_owner)(void *);
	void (*lm_put_owner)(void *);
	void (*lm_notify)(struct file_lock *);
	int (*lm_grant)(struct file_lock *, int);
	bool (*lm_break)(struct file_lock *);
	int (*lm_change)(struct file_lock *, int, struct list_head *);
	void (*lm_setup)(struct file_lock *, void **);
	bool (*lm_breaker_owns_lease)(struct file_lock *);
};

struct file_lock {
	struct file_lock *fl_blocker;
	struct list_head fl_list;
	struct hlist_node fl_global_link;
	struct list_head fl_waiters;
	struct list_head fl_waiter_link;
	void *fl_owner;
	u32 fl_flags;
	u8 fl_type;
	u32 fl_pid;
	int fl_global_cpu;
	struct waitqueue_head fl_wait;
	struct file *fl_file;
	loff_t fl_start;
	loff_t fl_end;
	void *fl_async_queue;
	unsigned long fl_break_time;
	unsigned long fl_downgrade_time;
	const struct file_lock_operations *fl_ops;
	const struct lock_manager_operations *fl_lm_ops;
	unsigned char fl_fs_private[32];
};

struct file_lock_ctx {
	spinlock_t ctx_lock;
	struct list_head flc_flock;
	struct list_head flc_posix;
	struct list_head flc_lease;
};

/* The fcntl lock description of the 64-bit interface (32 bytes). */
struct flock {
	short l_type;
	short l_whence;
	loff_t l_start;
	loff_t l_len;
	int l_pid;
	int l_reserved;
};
static_assert(sizeof(struct flock) == 32);

__BEGIN_DECLS
struct file_lock *locks_alloc_lock(void);
void locks_init_lock(struct file_lock *fl);
void locks_free_lock(struct file_lock *fl);
void locks_release_private(struct file_lock *fl);
void locks_copy_conflock(struct file_lock *new_fl, struct file_lock *fl);
void locks_copy_lock(struct file_lock *new_fl, struct file_lock *fl);
struct file_lock_ctx *locks_get_lock_context(struct inode *inode, int type);
void locks_free_lock_context(struct inode *inode);

void posix_test_lock(struct file *filp, struct file_lock *fl);
int vfs_test_lock(struct file *filp, struct file_lock *fl);
int posix_lock_inode(struct inode *inode, struct file_lock *request, struct file_lock *conflock);
int posix_lock_file(struct file *filp, struct file_lock *fl, struct file_lock *conflock);
int flock_lock_inode(struct inode *inode, struct file_lock *request);
int vfs_lock_file(struct file *filp, unsigned int cmd, struct file_lock *fl, struct file_lock *conf);
int vfs_cancel_lock(struct file *filp, struct file_lock *fl);
int locks_lock_inode_wait(struct inode *inode, struct file_lock *fl);
int locks_delete_block(struct file_lock *waiter);

int flock64_to_posix_lock(struct file *filp, struct file_lock *fl, const struct flock *l);
int fcntl_getlk(struct file *filp, unsigned int cmd, struct flock *flock);
int fcntl_setlk(unsigned int fd, struct file *filp, unsigned int cmd, struct flock *flock);
long ksys_flock(unsigned int fd, unsigned int cmd);

void locks_remove_posix(struct file *filp, void *owner);
void locks_remove_file(struct file *filp);
void show_fd_locks(struct seq_file *f, struct file *filp, struct files_struct *files);
void filelock_init(void);
__END_DECLS
