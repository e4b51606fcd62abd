/* The calls that force dirty data to stable storage: sync of every file
 * system, syncfs of one, fsync and fdatasync of one file, and
 * sync_file_range of a byte range.  Inode write-back and block devices are
 * not built, so a sync is the file systems' own commits (sync_fs, fsync)
 * and the page-cache write-back of the ranges named; in-memory file
 * systems have nothing to write and answer at once. */
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/pagemap.h>
#include <vemar/errseq.h>
#include <vemar/errno.h>
#include <vemar/bug.h>

namespace {
constexpr loff_t kLLongMax = 0x7fffffffffffffffLL;
constexpr unsigned long kSbISkipSync = 1UL << 8;

void sync_fs_one_sb(struct super_block *sb, void *arg)
{
	if (!(sb->s_flags & SB_RDONLY) && !(sb->s_iflags & kSbISkipSync) && sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, *static_cast<int *>(arg));
}
} // namespace

int sync_filesystem(struct super_block *sb)
{
	int ret;
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	if (sb->s_flags & SB_RDONLY)
		return 0;
	/* Inode write-back of the superblock joins here (start, then
	 * integrity) when it is built. */
	if (sb->s_op->sync_fs) {
		ret = sb->s_op->sync_fs(sb, 0);
		if (ret)
			return ret;
		ret = sb->s_op->sync_fs(sb, 1);
		if (ret)
			return ret;
	}
	return 0;
}

long ksys_sync(void)
{
	int nowait = 0, wait = 1;
	iterate_supers(sync_fs_one_sb, &nowait);
	iterate_supers(sync_fs_one_sb, &wait);
	return 0;
}

long sys_syncfs(int fd)
{
	struct file *file = fget((unsigned)fd);
	if (!file)
		return -EBADF;
	struct super_block *sb = file->f_path.dentry->d_sb;
	down_read(&sb->s_umount);
	int ret = sync_filesystem(sb);
	up_read(&sb->s_umount);
	int ret2 = errseq_check_and_advance(&sb->s_wb_err, &file->f_sb_err);
	fput(file);
	return ret ? ret : ret2;
}

int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;
	if (!file->f_op->fsync)
		return -EINVAL;
	if (!datasync && (inode->i_state & I_DIRTY_TIME)) {
		spin_lock(&inode->i_lock);
		inode->i_state |= I_DIRTY_SYNC;
		spin_unlock(&inode->i_lock);
	}
	return file->f_op->fsync(file, start, end, datasync);
}

int vfs_fsync(struct file *file, int datasync)
{
	return vfs_fsync_range(file, 0, kLLongMax, datasync);
}

long do_fsync(unsigned int fd, int datasync)
{
	struct file *file = fget(fd);
	if (!file)
		return -EBADF;
	int ret = vfs_fsync(file, datasync);
	fput(file);
	return ret;
}

long sys_fsync(unsigned int fd)
{
	return do_fsync(fd, 0);
}

long sys_fdatasync(unsigned int fd)
{
	return do_fsync(fd, 1);
}

#define SYNC_FILE_RANGE_WAIT_BEFORE 1
#define SYNC_FILE_RANGE_WRITE 2
#define SYNC_FILE_RANGE_WAIT_AFTER 4
#define VALID_FLAGS (SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)

int vfs_sync_file_range(struct file *file, loff_t offset, loff_t nbytes, unsigned int flags)
{
	int ret = 0;
	if (flags & ~VALID_FLAGS)
		return -EINVAL;
	loff_t endbyte = (loff_t)((unsigned long long)offset + (unsigned long long)nbytes);
	if (offset < 0 || endbyte < 0 || endbyte < offset)
		return -EINVAL;
	if (nbytes == 0)
		endbyte = kLLongMax;
	else
		endbyte--;

	umode_t i_mode = file_inode(file)->i_mode;
	if (!S_ISREG(i_mode) && !S_ISBLK(i_mode) && !S_ISDIR(i_mode) && !S_ISLNK(i_mode))
		return -ESPIPE;

	struct address_space *mapping = file->f_mapping;
	if (flags & SYNC_FILE_RANGE_WAIT_BEFORE) {
		ret = file_fdatawait_range(file, offset, endbyte);
		if (ret < 0)
			return ret;
	}
	if (flags & SYNC_FILE_RANGE_WRITE) {
		int sync_mode = (flags & VALID_FLAGS) == VALID_FLAGS ? WB_SYNC_ALL : WB_SYNC_NONE;
		ret = __filemap_fdatawrite_range(mapping, offset, endbyte, sync_mode);
		if (ret < 0)
			return ret;
	}
	if (flags & SYNC_FILE_RANGE_WAIT_AFTER)
		ret = file_fdatawait_range(file, offset, endbyte);
	return ret;
}

long ksys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags)
{
	struct file *file = fget((unsigned)fd);
	if (!file)
		return -EBADF;
	int ret = vfs_sync_file_range(file, offset, nbytes, flags);
	fput(file);
	return ret;
}
