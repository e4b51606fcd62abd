/* Pipes and FIFOs: the ring of page-sized buffers shared by a reading and
 * a writing file (fs/pipe.cpp), the file operations every FIFO inode and
 * pipefs inode opens with, and the helpers splice and fcntl use. */
#pragma once

#include <vemar/fs.h>
#include <vemar/mutex.h>
#include <vemar/wait.h>

struct page;
struct user_account;
struct pipe_inode_info;

#define PIPE_BUF_FLAG_LRU 0x01U
#define PIPE_BUF_FLAG_ATOMIC 0x02U
#define PIPE_BUF_FLAG_GIFT 0x04U
#define PIPE_BUF_FLAG_PACKET 0x08U
#define PIPE_BUF_FLAG_CAN_MERGE 0x10U
#define PIPE_BUF_FLAG_WHOLE 0x20U

#define PIPE_DEF_BUFFERS 16
#define PIPE_MIN_DEF_BUFFERS 2
#define O_DIRECT_PACKET 0x10000U
#define F_SETPIPE_SZ 1031
#define F_GETPIPE_SZ 1032
#define PIPEFS_MAGIC 0x50495045UL

struct pipe_buffer {
	struct page *page;
	unsigned int offset, len;
	const struct pipe_buf_operations *ops;
	unsigned int flags;
	unsigned long private_;
};

struct pipe_buf_operations {
	int (*confirm)(struct pipe_inode_info *, struct pipe_buffer *);
	void (*release)(struct pipe_inode_info *, struct pipe_buffer *);
	bool (*try_steal)(struct pipe_inode_info *, struct pipe_buffer *);
	bool (*get)(struct pipe_inode_info *, struct pipe_buffer *);
};

struct pipe_inode_info {
	struct mutex mutex;
	struct waitqueue_head rd_wait, wr_wait;
	unsigned int head;
	unsigned int tail;
	unsigned int max_usage;
	unsigned int ring_size;
	unsigned int nr_accounted;
	unsigned int readers;
	unsigned int writers;
	unsigned int files;
	unsigned int r_counter;
	unsigned int w_counter;
	bool poll_usage;
	struct page *tmp_page;
	void *fasync_readers;
	void *fasync_writers;
	struct pipe_buffer *bufs;
	struct user_account *user;
};

static inline bool pipe_empty(unsigned int head, unsigned int tail) { return head == tail; }
static inline unsigned int pipe_occupancy(unsigned int head, unsigned int tail) { return head - tail; }
static inline bool pipe_full(unsigned int head, unsigned int tail, unsigned int limit)
{
	return pipe_occupancy(head, tail) >= limit;
}

__BEGIN_DECLS
extern const struct file_operations pipefifo_fops;
extern const struct pipe_buf_operations anon_pipe_buf_ops;
extern unsigned int pipe_max_size;
extern unsigned long pipe_user_pages_hard;
extern unsigned long pipe_user_pages_soft;
struct pipe_inode_info *alloc_pipe_info(void);
void free_pipe_info(struct pipe_inode_info *pipe);
struct pipe_inode_info *get_pipe_info(struct file *file, bool for_splice);
void pipe_lock(struct pipe_inode_info *pipe);
void pipe_unlock(struct pipe_inode_info *pipe);
void pipe_double_lock(struct pipe_inode_info *a, struct pipe_inode_info *b);
void pipe_wait_readable(struct pipe_inode_info *pipe);
void pipe_wait_writable(struct pipe_inode_info *pipe);
unsigned int round_pipe_size(unsigned long size);
long pipe_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
int create_pipe_files(struct file **res, int flags);
int do_pipe_flags(int *fd, int flags);
long sys_pipe2(int *fildes, int flags);
bool generic_pipe_buf_get(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
void generic_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
bool generic_pipe_buf_try_steal(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
int init_pipe_fs(void);
__END_DECLS
