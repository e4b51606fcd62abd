// SPDX-License-Identifier: GPL-2.0
/* fcntl: descriptor duplication and close-on-exec, the changeable open
 * flags, the owner and signal of I/O notification, record locks (through
 * fs/locks.cpp), pipe sizes and write-life hints.  Leases and seals arrive
 * with their services; until then their commands are refused like unknown
 * ones. */
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/filelock.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/pid.h>
#include <vemar/cred.h>
#include <vemar/sched.h>
#include <vemar/uaccess.h>
#include "internal.h"

namespace {
constexpr unsigned SETFL_MASK = O_APPEND | O_NONBLOCK_BIT | O_NOATIME | O_DIRECT_BIT;
constexpr int PIDTYPE_TGID_OWNER = 1;
constexpr int PIDTYPE_PGID_OWNER = 2;

enum fcntl_cmd : unsigned {
	F_DUPFD = 0, F_GETFD = 1, F_SETFD = 2, F_GETFL = 3, F_SETFL = 4,
	F_SETOWN = 8, F_GETOWN = 9, F_SETSIG = 10, F_GETSIG = 11,
	F_SETOWN_EX = 15, F_GETOWN_EX = 16, F_GETOWNER_UIDS = 17,
	F_DUPFD_CLOEXEC = 1030,
	F_GET_RW_HINT = 1035, F_SET_RW_HINT = 1036, F_GET_FILE_RW_HINT = 1037, F_SET_FILE_RW_HINT = 1038,
};

int setfl(int fd, struct file *filp, unsigned int arg)
{
	struct inode *inode = file_inode(filp);
	int error = 0;

	if (((arg ^ filp->f_flags) & O_APPEND) && IS_APPEND(inode))
		return -EPERM;
	if ((arg & O_NOATIME) && !(filp->f_flags & O_NOATIME))
		if (!inode_owner_or_capable(mnt_user_ns(filp->f_path.mnt), inode))
			return -EPERM;
	if ((arg & O_DIRECT_BIT) && !S_ISFIFO(inode->i_mode)) {
		if (!filp->f_mapping || !filp->f_mapping->aops || !filp->f_mapping->aops->direct_IO)
			return -EINVAL;
	}
	if (filp->f_op->check_flags)
		error = filp->f_op->check_flags((int)arg);
	if (error)
		return error;
	if (((arg ^ filp->f_flags) & FASYNC_BIT) && filp->f_op->fasync) {
		error = filp->f_op->fasync(fd, filp, (arg & FASYNC_BIT) != 0);
		if (error < 0)
			return error;
		if (error > 0)
			error = 0;
	}
	spin_lock(&filp->f_lock);
	filp->f_flags = (arg & SETFL_MASK) | (filp->f_flags & ~SETFL_MASK);
	spin_unlock(&filp->f_lock);
	return error;
}

void f_modown(struct file *filp, struct pid *pid, int type, bool force)
{
	write_lock_irq(&filp->f_owner.lock);
	if (force || !filp->f_owner.pid) {
		put_pid(filp->f_owner.pid);
		filp->f_owner.pid = get_pid(pid);
		filp->f_owner.pid_type = type;
		if (pid) {
			const struct cred *cred = current_cred();
			filp->f_owner.uid = cred->uid;
			filp->f_owner.euid = cred->euid;
		}
	}
	write_unlock_irq(&filp->f_owner.lock);
}

bool rw_hint_valid(u64 hint) { return hint <= 5; }
} // namespace

int f_setown(struct file *filp, int who, int force)
{
	int type = PIDTYPE_TGID_OWNER;
	if (who < 0) {
		if (who == (int)0x80000000)
			return -EINVAL;
		type = PIDTYPE_PGID_OWNER;
		who = -who;
	}
	struct pid *pid = nullptr;
	if (who) {
		pid = find_get_pid(who);
		if (!pid)
			return -ESRCH;
	}
	f_modown(filp, pid, type, force);
	put_pid(pid);
	return 0;
}

void f_delown(struct file *filp)
{
	f_modown(filp, nullptr, PIDTYPE_TGID_OWNER, true);
}

pid_t f_getown(struct file *filp)
{
	pid_t pid = 0;
	read_lock_irq(&filp->f_owner.lock);
	if (filp->f_owner.pid) {
		pid = pid_vnr(filp->f_owner.pid);
		if (filp->f_owner.pid_type == PIDTYPE_PGID_OWNER)
			pid = -pid;
	}
	read_unlock_irq(&filp->f_owner.lock);
	return pid;
}

long do_fcntl(int fd, unsigned int cmd, unsigned long arg, struct file *filp)
{
	long err = -EINVAL;
	u64 hint;
	struct flock flock;

	switch (cmd) {
	case F_GETLK:
	case F_OFD_GETLK:
		if (copy_from_user(&flock, (const void *)arg, sizeof(flock)))
			return -EFAULT;
		err = fcntl_getlk(filp, cmd, &flock);
		if (!err && copy_to_user((void *)arg, &flock, sizeof(flock)))
			return -EFAULT;
		return err;
	case F_SETLK:
	case F_SETLKW:
	case F_OFD_SETLK:
	case F_OFD_SETLKW:
		if (copy_from_user(&flock, (const void *)arg, sizeof(flock)))
			return -EFAULT;
		return fcntl_setlk((unsigned)fd, filp, cmd, &flock);
	case F_DUPFD:
		return f_dupfd((unsigned)arg, filp, 0);
	case F_DUPFD_CLOEXEC:
		return f_dupfd((unsigned)arg, filp, O_CLOEXEC_BIT);
	case F_GETFD:
		return get_close_on_exec((unsigned)fd) ? 1 : 0;
	case F_SETFD:
		set_close_on_exec((unsigned)fd, (int)(arg & 1));
		return 0;
	case F_GETFL:
		return filp->f_flags;
	case F_SETFL:
		return setfl(fd, filp, (unsigned)arg);
	case F_GETOWN:
		return f_getown(filp);
	case F_SETOWN:
		return f_setown(filp, (int)arg, 1);
	case F_GETSIG:
		return filp->f_owner.signum;
	case F_SETSIG:
		if (arg > 64)
			return -EINVAL;
		filp->f_owner.signum = (int)arg;
		return 0;
	case F_SETPIPE_SZ:
	case F_GETPIPE_SZ:
		return pipe_fcntl(filp, cmd, arg);
	case F_GET_RW_HINT:
		hint = file_inode(filp)->i_write_hint;
		return copy_to_user((void *)arg, &hint, sizeof(hint)) ? -EFAULT : 0;
	case F_SET_RW_HINT:
		if (copy_from_user(&hint, (const void *)arg, sizeof(hint)))
			return -EFAULT;
		if (!rw_hint_valid(hint))
			return -EINVAL;
		inode_lock(file_inode(filp));
		file_inode(filp)->i_write_hint = (u8)hint;
		inode_unlock(file_inode(filp));
		return 0;
	case F_GET_FILE_RW_HINT:
		hint = (u64)(filp->f_write_hint ? filp->f_write_hint : file_inode(filp)->i_write_hint);
		return copy_to_user((void *)arg, &hint, sizeof(hint)) ? -EFAULT : 0;
	case F_SET_FILE_RW_HINT:
		if (copy_from_user(&hint, (const void *)arg, sizeof(hint)))
			return -EFAULT;
		if (!rw_hint_valid(hint))
			return -EINVAL;
		spin_lock(&filp->f_lock);
		filp->f_write_hint = (int)hint;
		spin_unlock(&filp->f_lock);
		return 0;
	default:
		/* Owners with type (15-17), leases (1024, 1025) and seals
		 * (1033, 1034) arrive with their services. */
		break;
	}
	return err;
}

namespace {
bool check_fcntl_cmd(unsigned cmd)
{
	switch (cmd) {
	case F_DUPFD:
	case F_DUPFD_CLOEXEC:
	case F_GETFD:
	case F_SETFD:
	case F_GETFL:
		return true;
	}
	return false;
}
} // namespace

long sys_fcntl(unsigned int fd, unsigned int cmd, unsigned long arg)
{
	struct fd f = fdget_raw(fd);
	long err = -EBADF;

	if (!f.file)
		return err;
	if (unlikely(f.file->f_mode & FMODE_PATH)) {
		if (!check_fcntl_cmd(cmd))
			goto out;
	}
	err = do_fcntl((int)fd, cmd, arg, f.file);
out:
	fdput(f);
	return err;
}
