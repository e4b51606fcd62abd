/* Splice: moving page references between files and pipes (fs/splice.cpp).
 * The transfer descriptor the draining actors see, the page batches
 * drivers fill pipes with, the splice flags, and the entry points of the
 * splice, vmsplice and tee calls and of the direct file-to-file transfer
 * that sendfile and copy_file_range use. */
#pragma once

#include <vemar/types.h>
#include <vemar/pipe_fs_i.h>

struct file;
struct page;
struct iov_iter;
struct iovec;

#define SPLICE_F_MOVE 0x01U
#define SPLICE_F_NONBLOCK 0x02U
#define SPLICE_F_MORE 0x04U
#define SPLICE_F_GIFT 0x08U
#define SPLICE_F_ALL (SPLICE_F_MOVE | SPLICE_F_NONBLOCK | SPLICE_F_MORE | SPLICE_F_GIFT)

/* One transfer out of (or through) a pipe. */
struct splice_state {
	u64 total_len;		/* bytes still wanted */
	u32 len;		/* bytes of the current buffer offered */
	u32 flags;		/* SPLICE_F_* */
	union {
		void *data;
		struct file *file;
		struct iov_iter *iter;
	} target;
	loff_t pos;		/* file position of the destination (or source) */
	loff_t *opos;		/* destination position of a direct transfer */
	u64 num_spliced;	/* handed to the actor so far */
	bool need_wakeup;	/* a buffer was freed: wake the writers at the end */
};

struct page_span {
	u32 offset;
	u32 len;
	u64 private_;
};

#define SPLICE_BATCH_INLINE 16

/* Pages a driver queues with splice_to_pipe. */
struct splice_page_batch {
	struct page **pages;
	struct page_span *spans;
	int nr_pages;			/* pages not yet queued */
	unsigned int nr_pages_max;	/* capacity of both arrays */
	const struct pipe_buf_operations *ops;
	void (*release)(struct splice_page_batch *, unsigned int);
};

typedef int(splice_actor)(struct pipe_inode_info *, struct pipe_buffer *, struct splice_state *);
typedef long(splice_direct_actor)(struct pipe_inode_info *, struct splice_state *);

__BEGIN_DECLS
extern const struct pipe_buf_operations page_cache_pipe_buf_ops;
extern const struct pipe_buf_operations user_page_pipe_buf_ops;
extern const struct pipe_buf_operations default_pipe_buf_ops;
extern const struct pipe_buf_operations nosteal_pipe_buf_ops;

long do_splice(struct file *in, loff_t *off_in, struct file *out, loff_t *off_out, size_t len, unsigned int flags);
long do_tee(struct file *in, struct file *out, size_t len, unsigned int flags);
long do_splice_direct(struct file *in, loff_t *ppos, struct file *out, loff_t *opos, size_t len,
		      unsigned int flags);
long splice_direct_to_actor(struct file *in, struct splice_state *sd, splice_direct_actor *actor);
long splice_file_to_pipe(struct file *in, struct pipe_inode_info *opipe, loff_t *offset, size_t len,
			 unsigned int flags);
long generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
			      unsigned int flags);
long iter_file_splice_write(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
			    unsigned int flags);
long generic_splice_sendpage(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len,
			     unsigned int flags);
long splice_from_pipe(struct pipe_inode_info *pipe, struct file *out, loff_t *ppos, size_t len, unsigned int flags,
		      splice_actor *actor);
long __splice_from_pipe(struct pipe_inode_info *pipe, struct splice_state *sd, splice_actor *actor);
long splice_to_pipe(struct pipe_inode_info *pipe, struct splice_page_batch *spd);
long add_to_pipe(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
int splice_grow_spd(const struct pipe_inode_info *pipe, struct splice_page_batch *spd);
void splice_shrink_spd(struct splice_page_batch *spd);

long sys_splice(int fd_in, loff_t *off_in, int fd_out, loff_t *off_out, size_t len, unsigned int flags);
long sys_vmsplice(int fd, const struct iovec *uiov, unsigned long nr_segs, unsigned int flags);
long sys_tee(int fdin, int fdout, size_t len, unsigned int flags);

/* The copy calls on top of splice (fs/read_write.cpp). */
int generic_file_rw_checks(struct file *file_in, struct file *file_out);
long generic_copy_file_range(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, size_t len,
			     unsigned int flags);
long vfs_copy_file_range(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, size_t len,
			 unsigned int flags);
long sys_sendfile64(int out_fd, int in_fd, loff_t *offset, size_t count);
long sys_copy_file_range(int fd_in, loff_t *off_in, int fd_out, loff_t *off_out, size_t len, unsigned int flags);
__END_DECLS
