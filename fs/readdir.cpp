// SPDX-License-Identifier: GPL-2.0
/* Directory reading: iterate_dir runs a directory's iterate operation
 * under the inode lock with the caller's actor; getdents64 packs the
 * entries into 64-bit records, each record's next-offset being the
 * position of the entry after it. */
#include <vemar/readdir.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/sched.h>
#include <vemar/uaccess.h>
#include <vemar/string.h>

int iterate_dir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	bool shared = false;
	int res = -ENOTDIR;

	if (file->f_op->readdir)
		shared = true;
	else if (!file->f_op->iterate)
		return res;

	if (shared)
		inode_lock_shared(inode);
	else
		inode_lock(inode);
	res = -ENOENT;
	if (!IS_DEADDIR(inode)) {
		ctx->pos = file->f_pos;
		if (shared)
			res = file->f_op->readdir(file, ctx);
		else
			res = file->f_op->iterate(file, ctx);
		file->f_pos = ctx->pos;
	}
	if (shared)
		inode_unlock_shared(inode);
	else
		inode_unlock(inode);
	return res;
}

int verify_dirent_name(const char *name, int len)
{
	if (len <= 0 || len >= PATH_MAX)
		return -EIO;
	for (int i = 0; i < len; i++)
		if (name[i] == '/')
			return -EIO;
	return 0;
}

namespace {
struct getdents_callback64 {
	struct dir_context ctx;
	char *current_dir;
	int prev_reclen;
	int count;
	int error;
};

int filldir64(struct dir_context *ctx, const char *name, int namlen, loff_t offset, u64 ino, unsigned d_type)
{
	struct getdents_callback64 *buf = container_of(ctx, struct getdents_callback64, ctx);
	int reclen = (int)dirent64_reclen(namlen);
	int prev_reclen;

	buf->error = verify_dirent_name(name, namlen);
	if (unlikely(buf->error))
		return buf->error;
	buf->error = -EINVAL;	/* only used if we fail */
	if (reclen > buf->count)
		return -EINVAL;
	prev_reclen = buf->prev_reclen;
	if (prev_reclen && signal_pending(current))
		return -EINTR;

	char *dirent = buf->current_dir;
	if (prev_reclen) {
		s64 off = offset;
		if (copy_to_user(dirent - prev_reclen + 8, &off, sizeof(off)))
			goto efault;
	}
	{
		/* Header, name and the zero padding up to the record length. */
		char rec[19 + 256 + 8] = {};
		if ((size_t)reclen <= sizeof(rec)) {
			u64 d_ino = ino;
			s64 d_off = 0;
			unsigned short r = (unsigned short)reclen;
			unsigned char t = (unsigned char)d_type;
			memcpy(rec, &d_ino, 8);
			memcpy(rec + 8, &d_off, 8);
			memcpy(rec + 16, &r, 2);
			rec[18] = (char)t;
			memcpy(rec + 19, name, (size_t)namlen);
			if (copy_to_user(dirent, rec, (size_t)reclen))
				goto efault;
		} else {
			struct {
				u64 ino;
				s64 off;
				unsigned short reclen;
				unsigned char type;
			} __attribute__((packed)) hdr = {ino, 0, (unsigned short)reclen, (unsigned char)d_type};
			static_assert(sizeof(hdr) == 19);
			const char zero[8] = {};
			if (copy_to_user(dirent, &hdr, sizeof(hdr)) ||
			    copy_to_user(dirent + 19, name, (size_t)namlen) ||
			    copy_to_user(dirent + 19 + namlen, zero, (size_t)(reclen - 19 - namlen)))
				goto efault;
		}
	}
	buf->prev_reclen = reclen;
	buf->current_dir = dirent + reclen;
	buf->count -= reclen;
	return 0;
efault:
	buf->error = -EFAULT;
	return -EFAULT;
}
} // namespace

long ksys_getdents64(unsigned int fd, void *dirent, unsigned int count)
{
	struct getdents_callback64 buf = {};
	buf.ctx.actor = filldir64;
	buf.count = (int)(count > 0x7fffffffU ? 0x7fffffffU : count);
	buf.current_dir = (char *)dirent;

	struct fd f = fdget_pos(fd);
	if (!f.file)
		return -EBADF;
	long error = iterate_dir(f.file, &buf.ctx);
	if (error >= 0)
		error = buf.error;
	if (buf.prev_reclen) {
		s64 d_off = buf.ctx.pos;
		char *lastdirent = buf.current_dir - buf.prev_reclen;
		if (copy_to_user(lastdirent + 8, &d_off, sizeof(d_off)))
			error = -EFAULT;
		else
			error = (long)count - buf.count;
	}
	fdput_pos(f);
	return error;
}

long sys_getdents64(unsigned int fd, void *dirent, unsigned int count)
{
	return ksys_getdents64(fd, dirent, count);
}
