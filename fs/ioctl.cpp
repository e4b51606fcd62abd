// SPDX-License-Identifier: GPL-2.0
/* ioctl: the commands every file shares (close-on-exec, non-blocking and
 * asynchronous mode, queue size, bytes readable), then the file's own
 * operation; -515 from either becomes -25 at the call's edge. */
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/uaccess.h>

namespace {
constexpr unsigned FIONCLEX = 0x5450;
constexpr unsigned FIOCLEX = 0x5451;
constexpr unsigned FIONBIO = 0x5421;
constexpr unsigned FIOASYNC = 0x5452;
constexpr unsigned FIOQSIZE = 0x5460;
constexpr unsigned FIONREAD = 0x541b;

int ioctl_fionbio(struct file *filp, int *argp)
{
	int on;
	if (copy_from_user(&on, argp, sizeof(on)))
		return -EFAULT;
	spin_lock(&filp->f_lock);
	if (on)
		filp->f_flags |= O_NONBLOCK_BIT;
	else
		filp->f_flags &= ~O_NONBLOCK_BIT;
	spin_unlock(&filp->f_lock);
	return 0;
}

int ioctl_fioasync(unsigned int fd, struct file *filp, int *argp)
{
	int on;
	if (copy_from_user(&on, argp, sizeof(on)))
		return -EFAULT;
	unsigned int flag = on ? FASYNC_BIT : 0;
	if ((flag ^ filp->f_flags) & FASYNC_BIT) {
		if (!filp->f_op->fasync)
			return -ENOTTY;
		int error = filp->f_op->fasync((int)fd, filp, on);
		return error < 0 ? error : 0;
	}
	return 0;
}
} // namespace

long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	if (!filp->f_op->unlocked_ioctl)
		return -ENOTTY;
	long error = filp->f_op->unlocked_ioctl(filp, cmd, arg);
	if (error == -ENOIOCTLCMD)
		error = -ENOTTY;
	return error;
}

long do_vfs_ioctl(struct file *filp, unsigned int fd, unsigned int cmd, unsigned long arg)
{
	void *argp = (void *)arg;
	struct inode *inode = file_inode(filp);

	switch (cmd) {
	case FIOCLEX:
		set_close_on_exec(fd, 1);
		return 0;
	case FIONCLEX:
		set_close_on_exec(fd, 0);
		return 0;
	case FIONBIO:
		return ioctl_fionbio(filp, (int *)argp);
	case FIOASYNC:
		return ioctl_fioasync(fd, filp, (int *)argp);
	case FIOQSIZE:
		if (S_ISDIR(inode->i_mode) || S_ISREG(inode->i_mode) || S_ISLNK(inode->i_mode)) {
			loff_t res = (loff_t)(inode->i_blocks << 9) + inode->i_bytes;
			return copy_to_user(argp, &res, sizeof(res)) ? -EFAULT : 0;
		}
		return -ENOTTY;
	case FIONREAD:
		if (!S_ISREG(inode->i_mode))
			return vfs_ioctl(filp, cmd, arg);
		{
			int n = (int)(i_size_read(inode) - filp->f_pos);
			return copy_to_user(argp, &n, sizeof(n)) ? -EFAULT : 0;
		}
	default:
		break;
	}
	return -ENOIOCTLCMD;
}

long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget(fd);
	if (!f.file)
		return -EBADF;
	long error = do_vfs_ioctl(f.file, fd, cmd, arg);
	if (error == -ENOIOCTLCMD)
		error = vfs_ioctl(f.file, cmd, arg);
	fdput(f);
	return error;
}
