// SPDX-License-Identifier: GPL-2.0
/* The data path between buffers and open files: the area check, the
 * single-buffer and vector calls with their positional forms, the adapter
 * from buffer calls to read_iter/write_iter through an on-stack kiocb, the
 * kernel's own reads and writes, the write-limit checks, and seeking. */
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/sched.h>
#include <vemar/signal_group.h>
#include <vemar/uaccess.h>
#include <vemar/uio.h>
#include <vemar/slab.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/ratelimit.h>
#include <vemar/jiffies.h>
#include <vemar/splice.h>
#include <vemar/pipe_fs_i.h>

#include <vemar/signal.h>

namespace {
DEFINE_RATELIMIT_STATE(kernel_rw_rs, 5 * HZ, 10);
#define pr_warn_ratelimited(fmt, ...)                 \
	do {                                          \
		if (__ratelimit(&kernel_rw_rs))       \
			pr_warn(fmt, ##__VA_ARGS__);  \
	} while (0)

constexpr loff_t LOFF_MAX = 0x7fffffffffffffffL;

inline bool unsigned_offsets(struct file *file) { return file->f_mode & FMODE_UNSIGNED_OFFSET; }

inline loff_t *file_ppos(struct file *file)
{
	return (file->f_mode & FMODE_STREAM) ? nullptr : &file->f_pos;
}

/* The calling thread's I/O counters. */
inline void add_rchar(long n) { current->ioac.rchar += (u64)n; }
inline void add_wchar(long n) { current->ioac.wchar += (u64)n; }
inline void inc_syscr() { current->ioac.syscr++; }
inline void inc_syscw() { current->ioac.syscw++; }

long new_sync_read(struct file *filp, char *buf, size_t len, loff_t *ppos)
{
	struct iovec iov = {.iov_base = buf, .iov_len = len};
	struct kiocb kiocb;
	struct iov_iter iter;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_init(&iter, READ, &iov, 1, len);
	long ret = filp->f_op->read_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

long new_sync_write(struct file *filp, const char *buf, size_t len, loff_t *ppos)
{
	struct iovec iov = {.iov_base = (void *)buf, .iov_len = len};
	struct kiocb kiocb;
	struct iov_iter iter;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_init(&iter, WRITE, &iov, 1, len);
	long ret = filp->f_op->write_iter(&kiocb, &iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ret > 0 && ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

int kiocb_set_rw_flags(struct kiocb *ki, int flags)
{
	int kiocb_flags = 0;

	if (!flags)
		return 0;
	if (unlikely(flags & ~(int)RWF_SUPPORTED))
		return -EOPNOTSUPP;
	if (flags & IOCB_NOWAIT) {
		if (!(ki->ki_filp->f_mode & FMODE_NOWAIT))
			return -EOPNOTSUPP;
		kiocb_flags |= IOCB_NOIO;
	}
	kiocb_flags |= flags & (IOCB_HIPRI | IOCB_DSYNC | IOCB_SYNC | IOCB_NOWAIT | IOCB_APPEND);
	if (flags & IOCB_SYNC)
		kiocb_flags |= IOCB_DSYNC;
	ki->ki_flags |= kiocb_flags;
	return 0;
}

long do_iter_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type, int flags)
{
	struct kiocb kiocb;
	init_sync_kiocb(&kiocb, filp);
	long ret = kiocb_set_rw_flags(&kiocb, flags);
	if (ret)
		return ret;
	kiocb.ki_pos = ppos ? *ppos : 0;
	if (type == READ)
		ret = filp->f_op->read_iter(&kiocb, iter);
	else
		ret = filp->f_op->write_iter(&kiocb, iter);
	BUG_ON(ret == -EIOCBQUEUED);
	if (ppos)
		*ppos = kiocb.ki_pos;
	return ret;
}

/* Segment by segment through read/write, for tables without the
 * iterator slots. */
long do_loop_readv_writev(struct file *filp, struct iov_iter *iter, loff_t *ppos, int type, int flags)
{
	long ret = 0;

	if (flags & ~IOCB_HIPRI)
		return -EOPNOTSUPP;
	while (iov_iter_count(iter)) {
		struct iovec iovec = {iter->iov->iov_base, iter->iov->iov_len};
		iovec.iov_base = (char *)iovec.iov_base + iter->iov_offset;
		iovec.iov_len -= iter->iov_offset;
		if (iovec.iov_len > iov_iter_count(iter))
			iovec.iov_len = iov_iter_count(iter);
		long nr;
		if (type == READ)
			nr = filp->f_op->read(filp, (char *)iovec.iov_base, iovec.iov_len, ppos);
		else
			nr = filp->f_op->write(filp, (const char *)iovec.iov_base, iovec.iov_len, ppos);
		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		if ((size_t)nr != iovec.iov_len)
			break;
		iov_iter_advance(iter, (size_t)nr);
	}
	return ret;
}

long do_iter_read(struct file *file, struct iov_iter *iter, loff_t *pos, int flags)
{
	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_READ))
		return -EINVAL;
	size_t tot_len = iov_iter_count(iter);
	if (!tot_len)
		return 0;
	long ret = rw_verify_area(READ, file, pos, tot_len);
	if (ret < 0)
		return ret;
	if (file->f_op->read_iter)
		ret = do_iter_readv_writev(file, iter, pos, READ, flags);
	else
		ret = do_loop_readv_writev(file, iter, pos, READ, flags);
	return ret;
}

long do_iter_write(struct file *file, struct iov_iter *iter, loff_t *pos, int flags)
{
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_WRITE))
		return -EINVAL;
	size_t tot_len = iov_iter_count(iter);
	if (!tot_len)
		return 0;
	long ret = rw_verify_area(WRITE, file, pos, tot_len);
	if (ret < 0)
		return ret;
	if (file->f_op->write_iter)
		ret = do_iter_readv_writev(file, iter, pos, WRITE, flags);
	else
		ret = do_loop_readv_writev(file, iter, pos, WRITE, flags);
	return ret;
}

long vfs_readv(struct file *file, const struct iovec *vec, unsigned long vlen, loff_t *pos, int flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	long ret = import_iovec(READ, vec, (unsigned)vlen, UIO_FASTIOV, &iov, &iter);
	if (ret >= 0) {
		ret = do_iter_read(file, &iter, pos, flags);
		kfree(iov);
	}
	return ret;
}

long vfs_writev(struct file *file, const struct iovec *vec, unsigned long vlen, loff_t *pos, int flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	long ret = import_iovec(WRITE, vec, (unsigned)vlen, UIO_FASTIOV, &iov, &iter);
	if (ret >= 0) {
		ret = do_iter_write(file, &iter, pos, flags);
		kfree(iov);
	}
	return ret;
}
} // namespace

int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count)
{
	if (unlikely((ssize_t)count < 0))
		return -EINVAL;
	if (ppos) {
		loff_t pos = *ppos;
		if (unlikely(pos < 0)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
			if (count >= (size_t)-pos)
				return -EOVERFLOW;
		} else if (unlikely((loff_t)(pos + count) < 0)) {
			if (!unsigned_offsets(file))
				return -EINVAL;
		}
	}
	(void)read_write;	/* no security module to ask */
	return 0;
}

long vfs_read(struct file *file, char *buf, size_t count, loff_t *pos)
{
	long ret;

	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_READ))
		return -EINVAL;
	if (unlikely(!access_ok(buf, count)))
		return -EFAULT;
	ret = rw_verify_area(READ, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	if (file->f_op->read)
		ret = file->f_op->read(file, buf, count, pos);
	else if (file->f_op->read_iter)
		ret = new_sync_read(file, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0)
		add_rchar(ret);
	inc_syscr();
	return ret;
}

long vfs_write(struct file *file, const char *buf, size_t count, loff_t *pos)
{
	long ret;

	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_WRITE))
		return -EINVAL;
	if (unlikely(!access_ok(buf, count)))
		return -EFAULT;
	ret = rw_verify_area(WRITE, file, pos, count);
	if (ret)
		return ret;
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	/* Freezing does not exist yet, so the superblock's write section has
	 * nobody to wait for. */
	if (file->f_op->write)
		ret = file->f_op->write(file, buf, count, pos);
	else if (file->f_op->write_iter)
		ret = new_sync_write(file, buf, count, pos);
	else
		ret = -EINVAL;
	if (ret > 0)
		add_wchar(ret);
	inc_syscw();
	return ret;
}

long vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags)
{
	if (!file->f_op->read_iter)
		return -EINVAL;
	return do_iter_read(file, iter, ppos, flags);
}

long vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags)
{
	if (!file->f_op->write_iter)
		return -EINVAL;
	return do_iter_write(file, iter, ppos, flags);
}

long __kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	struct kvec iov = {.iov_base = buf, .iov_len = count > MAX_RW_COUNT ? MAX_RW_COUNT : count};
	struct kiocb kiocb;
	struct iov_iter iter;

	if (WARN_ON_ONCE(!(file->f_mode & FMODE_READ)))
		return -EINVAL;
	if (!(file->f_mode & FMODE_CAN_READ))
		return -EINVAL;
	if (unlikely(!file->f_op->read_iter || file->f_op->read)) {
		pr_warn_ratelimited("kernel %s not supported for file %pD4 (pid: %d comm: %.20s)\n", "read", file,
				    current->pid, current->comm);
		return -EINVAL;
	}
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos ? *pos : 0;
	iov_iter_kvec(&iter, READ, &iov, 1, iov.iov_len);
	long ret = file->f_op->read_iter(&kiocb, &iter);
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		add_rchar(ret);
	}
	inc_syscr();
	return ret;
}

long kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	long ret = rw_verify_area(READ, file, pos, count);
	if (ret)
		return ret;
	return __kernel_read(file, buf, count, pos);
}

long __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	struct kvec iov = {.iov_base = (void *)buf, .iov_len = count > MAX_RW_COUNT ? MAX_RW_COUNT : count};
	struct kiocb kiocb;
	struct iov_iter iter;

	if (WARN_ON_ONCE(!(file->f_mode & FMODE_WRITE)))
		return -EBADF;
	if (!(file->f_mode & FMODE_CAN_WRITE))
		return -EINVAL;
	if (unlikely(!file->f_op->write_iter || file->f_op->write)) {
		pr_warn_ratelimited("kernel %s not supported for file %pD4 (pid: %d comm: %.20s)\n", "write", file,
				    current->pid, current->comm);
		return -EINVAL;
	}
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = pos ? *pos : 0;
	iov_iter_kvec(&iter, WRITE, &iov, 1, iov.iov_len);
	long ret = file->f_op->write_iter(&kiocb, &iter);
	if (ret > 0) {
		if (pos)
			*pos = kiocb.ki_pos;
		add_wchar(ret);
	}
	inc_syscw();
	return ret;
}

long kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	long ret = rw_verify_area(WRITE, file, pos, count);
	if (ret)
		return ret;
	return __kernel_write(file, buf, count, pos);
}

int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count)
{
	struct inode *inode = file->f_mapping->host;
	struct signal_group *sig = current->signal;
	u64 limit = sig ? sig->rlim[RLIMIT_FSIZE].rlim_cur : ~0ULL;
	loff_t max_size = inode->i_sb->s_maxbytes;

	if (limit != ~0ULL) {
		if ((u64)pos >= limit) {
			send_sig(25, current, 0);
			return -EFBIG;
		}
		if ((u64)*count > limit - (u64)pos)
			*count = (loff_t)(limit - (u64)pos);
	}
	if (!(file->f_flags & O_LARGEFILE_BIT))
		max_size = 0x7fffffffL;
	if (unlikely(pos >= max_size))
		return -EFBIG;
	if (*count > max_size - pos)
		*count = max_size - pos;
	return 0;
}

long generic_write_checks(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	loff_t count;

	if (IS_SWAPFILE(inode))
		return -ETXTBSY;
	if (!iov_iter_count(from))
		return 0;
	if (iocb->ki_flags & IOCB_APPEND)
		iocb->ki_pos = i_size_read(inode);
	if ((iocb->ki_flags & IOCB_NOWAIT) && !(iocb->ki_flags & IOCB_DIRECT))
		return -EINVAL;
	count = (loff_t)iov_iter_count(from);
	int ret = generic_write_check_limits(file, iocb->ki_pos, &count);
	if (ret)
		return ret;
	if ((size_t)count < from->count)
		from->count = (size_t)count;
	return (long)from->count;
}

long ksys_read(unsigned int fd, char *buf, size_t count)
{
	struct fd f = fdget_pos(fd);
	long ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);
		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = vfs_read(f.file, buf, count, ppos);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	return ret;
}

long ksys_write(unsigned int fd, const char *buf, size_t count)
{
	struct fd f = fdget_pos(fd);
	long ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);
		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = vfs_write(f.file, buf, count, ppos);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	return ret;
}

long ksys_pread64(unsigned int fd, char *buf, size_t count, loff_t pos)
{
	if (pos < 0)
		return -EINVAL;
	struct fd f = fdget(fd);
	long ret = -EBADF;
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FMODE_PREAD)
			ret = vfs_read(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

long ksys_pwrite64(unsigned int fd, const char *buf, size_t count, loff_t pos)
{
	if (pos < 0)
		return -EINVAL;
	struct fd f = fdget(fd);
	long ret = -EBADF;
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FMODE_PWRITE)
			ret = vfs_write(f.file, buf, count, &pos);
		fdput(f);
	}
	return ret;
}

long do_readv(unsigned long fd, const struct iovec *vec, unsigned long vlen, int flags)
{
	struct fd f = fdget_pos((unsigned int)fd);
	long ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);
		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = vfs_readv(f.file, vec, vlen, ppos, flags);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	if (ret > 0)
		add_rchar(ret);
	inc_syscr();
	return ret;
}

long do_writev(unsigned long fd, const struct iovec *vec, unsigned long vlen, int flags)
{
	struct fd f = fdget_pos((unsigned int)fd);
	long ret = -EBADF;

	if (f.file) {
		loff_t pos, *ppos = file_ppos(f.file);
		if (ppos) {
			pos = *ppos;
			ppos = &pos;
		}
		ret = vfs_writev(f.file, vec, vlen, ppos, flags);
		if (ret >= 0 && ppos)
			f.file->f_pos = pos;
		fdput_pos(f);
	}
	if (ret > 0)
		add_wchar(ret);
	inc_syscw();
	return ret;
}

long do_preadv(unsigned long fd, const struct iovec *vec, unsigned long vlen, loff_t pos, int flags)
{
	if (pos < 0)
		return -EINVAL;
	struct fd f = fdget((unsigned int)fd);
	long ret = -EBADF;
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FMODE_PREAD)
			ret = vfs_readv(f.file, vec, vlen, &pos, flags);
		fdput(f);
	}
	if (ret > 0)
		add_rchar(ret);
	inc_syscr();
	return ret;
}

long do_pwritev(unsigned long fd, const struct iovec *vec, unsigned long vlen, loff_t pos, int flags)
{
	if (pos < 0)
		return -EINVAL;
	struct fd f = fdget((unsigned int)fd);
	long ret = -EBADF;
	if (f.file) {
		ret = -ESPIPE;
		if (f.file->f_mode & FMODE_PWRITE)
			ret = vfs_writev(f.file, vec, vlen, &pos, flags);
		fdput(f);
	}
	if (ret > 0)
		add_wchar(ret);
	inc_syscw();
	return ret;
}

long sys_read(unsigned int fd, char *buf, size_t count) { return ksys_read(fd, buf, count); }
long sys_write(unsigned int fd, const char *buf, size_t count) { return ksys_write(fd, buf, count); }
long sys_pread64(unsigned int fd, char *buf, size_t count, loff_t pos) { return ksys_pread64(fd, buf, count, pos); }
long sys_pwrite64(unsigned int fd, const char *buf, size_t count, loff_t pos)
{
	return ksys_pwrite64(fd, buf, count, pos);
}
long sys_readv(unsigned long fd, const struct iovec *vec, unsigned long vlen) { return do_readv(fd, vec, vlen, 0); }
long sys_writev(unsigned long fd, const struct iovec *vec, unsigned long vlen) { return do_writev(fd, vec, vlen, 0); }

long sys_preadv2(unsigned long fd, const struct iovec *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long, int flags)
{
	loff_t pos = (loff_t)pos_l;
	if (pos == -1)
		return do_readv(fd, vec, vlen, flags);
	return do_preadv(fd, vec, vlen, pos, flags);
}

long sys_pwritev2(unsigned long fd, const struct iovec *vec, unsigned long vlen, unsigned long pos_l,
		  unsigned long, int flags)
{
	loff_t pos = (loff_t)pos_l;
	if (pos == -1)
		return do_writev(fd, vec, vlen, flags);
	return do_pwritev(fd, vec, vlen, pos, flags);
}

/* ---- seeking ---- */

loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize)
{
	if (offset < 0 && !unsigned_offsets(file))
		return -EINVAL;
	if (offset > maxsize)
		return -EINVAL;
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}

loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	switch (whence) {
	case SEEK_END:
		offset += eof;
		break;
	case SEEK_CUR:
		/* A zero move reports the position without changing it. */
		if (offset == 0)
			return file->f_pos;
		spin_lock(&file->f_lock);
		offset = vfs_setpos(file, file->f_pos + offset, maxsize);
		spin_unlock(&file->f_lock);
		return offset;
	case SEEK_DATA:
		if ((unsigned long)offset >= (unsigned long)eof)
			return -ENXIO;
		break;
	case SEEK_HOLE:
		if ((unsigned long)offset >= (unsigned long)eof)
			return -ENXIO;
		offset = eof;
		break;
	}
	return vfs_setpos(file, offset, maxsize);
}

loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping->host;
	return generic_file_llseek_size(file, offset, whence, inode->i_sb->s_maxbytes, i_size_read(inode));
}

loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
	case SEEK_END:
		return generic_file_llseek_size(file, offset, whence, size, size);
	default:
		return -EINVAL;
	}
}

loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence)
{
	switch (whence) {
	case SEEK_SET:
	case SEEK_CUR:
		return generic_file_llseek_size(file, offset, whence, LOFF_MAX, 0);
	default:
		return -EINVAL;
	}
}

loff_t noop_llseek(struct file *file, loff_t, int)
{
	return file->f_pos;
}

loff_t no_llseek(struct file *, loff_t, int)
{
	return -ESPIPE;
}

loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file_inode(file);
	loff_t retval;

	inode_lock(inode);
	switch (whence) {
	case SEEK_END:
		offset += i_size_read(inode);
		break;
	case SEEK_CUR:
		if (offset == 0) {
			retval = file->f_pos;
			goto out;
		}
		offset += file->f_pos;
		break;
	case SEEK_DATA:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		break;
	case SEEK_HOLE:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		offset = inode->i_size;
		break;
	}
	retval = -EINVAL;
	if (offset >= 0 || unsigned_offsets(file)) {
		if (offset != file->f_pos) {
			file->f_pos = offset;
			file->f_version = 0;
		}
		retval = offset;
	}
out:
	inode_unlock(inode);
	return retval;
}

loff_t vfs_llseek(struct file *file, loff_t offset, int whence)
{
	if (!(file->f_mode & FMODE_LSEEK))
		return -ESPIPE;
	if (file->f_op->llseek)
		return file->f_op->llseek(file, offset, whence);
	return -ESPIPE;
}

off_t ksys_lseek(unsigned int fd, off_t offset, unsigned int whence)
{
	struct fd f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;
	off_t retval = -EINVAL;
	if (whence <= SEEK_HOLE) {
		loff_t res = vfs_llseek(f.file, offset, (int)whence);
		retval = res;
		if (res != (loff_t)retval)
			retval = -EOVERFLOW;
	}
	fdput_pos(f);
	return retval;
}

long sys_lseek(unsigned int fd, off_t offset, unsigned int whence) { return ksys_lseek(fd, offset, whence); }

/* ---- sendfile and copy_file_range ---- */

namespace {
constexpr unsigned int COPY_FILE_SPLICE = 1;
constexpr unsigned int REMAP_FILE_CAN_SHORTEN = 2;

long do_sendfile(int out_fd, int in_fd, loff_t *ppos, size_t count, loff_t max)
{
	struct fd in = fdget((unsigned int)in_fd);
	long retval = -EBADF;
	loff_t pos;
	if (!in.file)
		return retval;
	if (!(in.file->f_mode & FMODE_READ))
		goto fput_in;
	retval = -ESPIPE;
	if (!ppos) {
		pos = in.file->f_pos;
	} else {
		pos = *ppos;
		if (!(in.file->f_mode & FMODE_PREAD))
			goto fput_in;
	}
	retval = rw_verify_area(READ, in.file, &pos, count);
	if (retval < 0)
		goto fput_in;
	{
		struct fd out = fdget((unsigned int)out_fd);
		struct inode *in_inode, *out_inode;
		struct pipe_inode_info *opipe;
		retval = -EBADF;
		if (!out.file)
			goto fput_in;
		if (!(out.file->f_mode & FMODE_WRITE))
			goto fput_out;
		in_inode = file_inode(in.file);
		out_inode = file_inode(out.file);
		if (!max)
			max = min(in_inode->i_sb->s_maxbytes, out_inode->i_sb->s_maxbytes);
		if (count > MAX_RW_COUNT)
			count = MAX_RW_COUNT;
		if (unlikely(pos + (loff_t)count > max)) {
			retval = -EOVERFLOW;
			if (pos >= max)
				goto fput_out;
			count = (size_t)(max - pos);
		}
		opipe = get_pipe_info(out.file, true);
		if (!opipe) {
			retval = rw_verify_area(WRITE, out.file, &out.file->f_pos, count);
			if (retval < 0)
				goto fput_out;
			/* No file system freezes yet: the write section is open. */
			retval = do_splice_direct(in.file, &pos, out.file, &out.file->f_pos, count, 0);
		} else {
			unsigned int fl = (out.file->f_flags & O_NONBLOCK_BIT) ? SPLICE_F_NONBLOCK : 0;
			retval = splice_file_to_pipe(in.file, opipe, &pos, count, fl);
		}
		if (retval > 0) {
			add_rchar(retval);
			add_wchar(retval);
			if (ppos)
				*ppos = pos;
			else
				in.file->f_pos = pos;
		}
		inc_syscr();
		inc_syscw();
		if (pos > max)
			retval = -EOVERFLOW;
fput_out:
		fdput(out);
	}
fput_in:
	fdput(in);
	return retval;
}

int generic_copy_file_checks(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out,
			     size_t *req_count, unsigned int flags)
{
	struct inode *inode_in = file_inode(file_in);
	struct inode *inode_out = file_inode(file_out);
	loff_t count = (loff_t)*req_count;

	int ret = generic_file_rw_checks(file_in, file_out);
	if (ret)
		return ret;
	if (!(flags & COPY_FILE_SPLICE)) {
		if (file_out->f_op->copy_file_range) {
			if (file_in->f_op->copy_file_range != file_out->f_op->copy_file_range)
				return -EXDEV;
		} else if (inode_in->i_sb != inode_out->i_sb) {
			return -EXDEV;
		}
	}
	if (IS_IMMUTABLE(inode_out))
		return -EPERM;
	if (IS_SWAPFILE(inode_in) || IS_SWAPFILE(inode_out))
		return -ETXTBSY;
	if ((u64)pos_in + (u64)count < (u64)pos_in || (u64)pos_out + (u64)count < (u64)pos_out ||
	    (loff_t)((u64)pos_in + (u64)count) < 0 || (loff_t)((u64)pos_out + (u64)count) < 0)
		return -EOVERFLOW;
	loff_t size_in = i_size_read(inode_in);
	if (pos_in >= size_in)
		count = 0;
	else
		count = min(count, size_in - pos_in);
	ret = generic_write_check_limits(file_out, pos_out, &count);
	if (ret)
		return ret;
	/* A range copied onto itself, even in part, is refused. */
	if (inode_in == inode_out && pos_out + count > pos_in && pos_out < pos_in + count)
		return -EINVAL;
	*req_count = (size_t)count;
	return 0;
}
} // namespace

int generic_file_rw_checks(struct file *file_in, struct file *file_out)
{
	struct inode *inode_in = file_inode(file_in);
	struct inode *inode_out = file_inode(file_out);
	if (S_ISDIR(inode_in->i_mode) || S_ISDIR(inode_out->i_mode))
		return -EISDIR;
	if (!S_ISREG(inode_in->i_mode) || !S_ISREG(inode_out->i_mode))
		return -EINVAL;
	if (!(file_in->f_mode & FMODE_READ) || !(file_out->f_mode & FMODE_WRITE) || (file_out->f_flags & O_APPEND))
		return -EBADF;
	return 0;
}

long generic_copy_file_range(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, size_t len,
			     unsigned int)
{
	return do_splice_direct(file_in, &pos_in, file_out, &pos_out, min(len, (size_t)MAX_RW_COUNT), 0);
}

long vfs_copy_file_range(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, size_t len,
			 unsigned int flags)
{
	bool splice = flags & COPY_FILE_SPLICE;
	if (flags & ~COPY_FILE_SPLICE)
		return -EINVAL;
	long ret = generic_copy_file_checks(file_in, pos_in, file_out, pos_out, &len, flags);
	if (unlikely(ret))
		return ret;
	ret = rw_verify_area(READ, file_in, &pos_in, len);
	if (unlikely(ret))
		return ret;
	ret = rw_verify_area(WRITE, file_out, &pos_out, len);
	if (unlikely(ret))
		return ret;
	if (len == 0)
		return 0;
	/* No file system freezes yet: the write section is open. */
	if (!splice && file_out->f_op->copy_file_range) {
		ret = file_out->f_op->copy_file_range(file_in, pos_in, file_out, pos_out, len, flags);
		goto done;
	}
	if (!splice && file_in->f_op->remap_file_range && file_inode(file_in)->i_sb == file_inode(file_out)->i_sb) {
		loff_t cloned = file_in->f_op->remap_file_range(file_in, pos_in, file_out, pos_out,
								(loff_t)min(len, (size_t)MAX_RW_COUNT),
								REMAP_FILE_CAN_SHORTEN);
		if (cloned > 0) {
			ret = (long)cloned;
			goto done;
		}
	}
	ret = do_splice_direct(file_in, &pos_in, file_out, &pos_out, min(len, (size_t)MAX_RW_COUNT), 0);
done:
	if (ret > 0) {
		add_rchar(ret);
		add_wchar(ret);
	}
	inc_syscr();
	inc_syscw();
	return ret;
}

long sys_sendfile64(int out_fd, int in_fd, loff_t *offset, size_t count)
{
	if (offset) {
		loff_t pos;
		if (unlikely(copy_from_user(&pos, offset, sizeof(loff_t))))
			return -EFAULT;
		long ret = do_sendfile(out_fd, in_fd, &pos, count, 0);
		if (unlikely(copy_to_user(offset, &pos, sizeof(loff_t))))
			return -EFAULT;
		return ret;
	}
	return do_sendfile(out_fd, in_fd, nullptr, count, 0);
}

long sys_copy_file_range(int fd_in, loff_t *off_in, int fd_out, loff_t *off_out, size_t len, unsigned int flags)
{
	long ret = -EBADF;
	loff_t pos_in, pos_out;
	struct fd f_in = fdget((unsigned int)fd_in);
	if (!f_in.file)
		return ret;
	struct fd f_out = fdget((unsigned int)fd_out);
	if (!f_out.file)
		goto out_in;
	ret = -EFAULT;
	if (off_in) {
		if (copy_from_user(&pos_in, off_in, sizeof(loff_t)))
			goto out_out;
	} else {
		pos_in = f_in.file->f_pos;
	}
	if (off_out) {
		if (copy_from_user(&pos_out, off_out, sizeof(loff_t)))
			goto out_out;
	} else {
		pos_out = f_out.file->f_pos;
	}
	ret = -EINVAL;
	if (flags != 0)
		goto out_out;
	ret = vfs_copy_file_range(f_in.file, pos_in, f_out.file, pos_out, len, flags);
	if (ret > 0) {
		pos_in += ret;
		pos_out += ret;
		if (off_in) {
			if (copy_to_user(off_in, &pos_in, sizeof(loff_t)))
				ret = -EFAULT;
		} else {
			f_in.file->f_pos = pos_in;
		}
		if (off_out) {
			if (copy_to_user(off_out, &pos_out, sizeof(loff_t)))
				ret = -EFAULT;
		} else {
			f_out.file->f_pos = pos_out;
		}
	}
out_out:
	fdput(f_out);
out_in:
	fdput(f_in);
	return ret;
}
