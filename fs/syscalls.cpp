/* The system-call handlers of the file layer: each takes its arguments
 * from the frame (include/vemar/syscalls.h) and calls the file code. */
#include <vemar/syscalls.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/readdir.h>
#include <vemar/poll.h>
#include <vemar/eventfd.h>
#include "internal.h"

/* ---- reading, writing, seeking ----------------------------------------- */

SYSCALL_DEFINE3(read, unsigned int, fd, char __user *, buf, size_t, count)
{
	return ksys_read(fd, buf, count);
}

SYSCALL_DEFINE3(write, unsigned int, fd, const char __user *, buf, size_t, count)
{
	return ksys_write(fd, buf, count);
}

SYSCALL_DEFINE4(pread64, unsigned int, fd, char __user *, buf, size_t, count, loff_t, pos)
{
	return ksys_pread64(fd, buf, count, pos);
}

SYSCALL_DEFINE4(pwrite64, unsigned int, fd, const char __user *, buf, size_t, count, loff_t, pos)
{
	return ksys_pwrite64(fd, buf, count, pos);
}

SYSCALL_DEFINE3(readv, unsigned long, fd, const struct iovec __user *, vec, unsigned long, vlen)
{
	return do_readv(fd, vec, vlen, 0);
}

SYSCALL_DEFINE3(writev, unsigned long, fd, const struct iovec __user *, vec, unsigned long, vlen)
{
	return do_writev(fd, vec, vlen, 0);
}

/* The 64-bit calls carry the whole offset in pos_l; pos_h is unused. */
SYSCALL_DEFINE5(preadv, unsigned long, fd, const struct iovec __user *, vec, unsigned long, vlen,
		unsigned long, pos_l, unsigned long, pos_h)
{
	return do_preadv(fd, vec, vlen, (loff_t)pos_l, 0);
}

SYSCALL_DEFINE5(pwritev, unsigned long, fd, const struct iovec __user *, vec, unsigned long, vlen,
		unsigned long, pos_l, unsigned long, pos_h)
{
	return do_pwritev(fd, vec, vlen, (loff_t)pos_l, 0);
}

SYSCALL_DEFINE6(preadv2, unsigned long, fd, const struct iovec __user *, vec, unsigned long, vlen,
		unsigned long, pos_l, unsigned long, pos_h, int, flags)
{
	return sys_preadv2(fd, vec, vlen, pos_l, pos_h, flags);
}

SYSCALL_DEFINE6(pwritev2, unsigned long, fd, const struct iovec __user *, vec, unsigned long, vlen,
		unsigned long, pos_l, unsigned long, pos_h, int, flags)
{
	return sys_pwritev2(fd, vec, vlen, pos_l, pos_h, flags);
}

SYSCALL_DEFINE3(lseek, unsigned int, fd, off_t, offset, unsigned int, whence)
{
	return ksys_lseek(fd, offset, whence);
}

SYSCALL_DEFINE2(ftruncate, unsigned int, fd, loff_t, length)
{
	return do_sys_ftruncate(fd, length, 1);
}

/* ---- opening, closing, descriptors ------------------------------------- */

SYSCALL_DEFINE4(openat, int, dfd, const char __user *, filename, int, flags, umode_t, mode)
{
	return sys_openat(dfd, filename, flags, mode);
}

SYSCALL_DEFINE4(openat2, int, dfd, const char __user *, filename, const struct open_how __user *, how,
		size_t, usize)
{
	return sys_openat2(dfd, filename, how, usize);
}

SYSCALL_DEFINE1(close, unsigned int, fd)
{
	return sys_close(fd);
}

SYSCALL_DEFINE3(close_range, unsigned int, fd, unsigned int, max_fd, unsigned int, flags)
{
	return sys_close_range(fd, max_fd, flags);
}

SYSCALL_DEFINE1(dup, unsigned int, fildes)
{
	return ksys_dup(fildes);
}

SYSCALL_DEFINE3(dup3, unsigned int, oldfd, unsigned int, newfd, int, flags)
{
	return ksys_dup3(oldfd, newfd, flags);
}

SYSCALL_DEFINE3(fcntl, unsigned int, fd, unsigned int, cmd, unsigned long, arg)
{
	return sys_fcntl(fd, cmd, arg);
}

SYSCALL_DEFINE3(ioctl, unsigned int, fd, unsigned int, cmd, unsigned long, arg)
{
	return sys_ioctl(fd, cmd, arg);
}

SYSCALL_DEFINE2(pipe2, int __user *, fildes, int, flags)
{
	return sys_pipe2(fildes, flags);
}

SYSCALL_DEFINE2(eventfd2, unsigned int, count, int, flags)
{
	return sys_eventfd2(count, flags);
}

SYSCALL_DEFINE5(ppoll, struct pollfd_record __user *, ufds, unsigned int, nfds,
		const struct timespec64 __user *, tsp, const void __user *, sigmask, size_t, sigsetsize)
{
	return sys_ppoll(ufds, nfds, tsp, sigmask, sigsetsize);
}

SYSCALL_DEFINE3(getdents64, unsigned int, fd, void __user *, dirent, unsigned int, count)
{
	return ksys_getdents64(fd, dirent, count);
}

/* ---- status ------------------------------------------------------------- */

SYSCALL_DEFINE2(newfstat, unsigned int, fd, struct stat_record __user *, statbuf)
{
	return sys_newfstat(fd, statbuf);
}

SYSCALL_DEFINE4(newfstatat, int, dfd, const char __user *, filename, struct stat_record __user *, statbuf,
		int, flag)
{
	return sys_newfstatat(dfd, filename, statbuf, flag);
}

SYSCALL_DEFINE5(statx, int, dfd, const char __user *, filename, unsigned int, flags, unsigned int, mask,
		struct statx_record __user *, buffer)
{
	return sys_statx(dfd, filename, flags, mask, buffer);
}

/* ---- attributes --------------------------------------------------------- */

namespace {

/* The name of a call that takes AT_EMPTY_PATH: an empty one is allowed
 * with the flag and means the descriptor itself. */
struct filename *getname_at(const char __user *name, int flags)
{
	return getname_flags(name, (flags & AT_EMPTY_PATH) ? LK_EMPTY : 0, nullptr);
}

long faccessat_common(int dfd, const char __user *filename, int mode, int flags)
{
	/* Checked before the name is taken so that nothing is left to put. */
	if (mode & ~7)
		return -EINVAL;
	return do_faccessat(dfd, getname_at(filename, flags), mode, flags);
}

} // namespace

SYSCALL_DEFINE3(faccessat, int, dfd, const char __user *, filename, int, mode)
{
	return faccessat_common(dfd, filename, mode, 0);
}

SYSCALL_DEFINE4(faccessat2, int, dfd, const char __user *, filename, int, mode, int, flags)
{
	return faccessat_common(dfd, filename, mode, flags);
}

SYSCALL_DEFINE2(fchmod, unsigned int, fd, umode_t, mode)
{
	return ksys_fchmod(fd, mode);
}

SYSCALL_DEFINE3(fchmodat, int, dfd, const char __user *, filename, umode_t, mode)
{
	return do_fchmodat(dfd, getname(filename), mode);
}

SYSCALL_DEFINE3(fchown, unsigned int, fd, uid_t, user, gid_t, group)
{
	return ksys_fchown(fd, user, group);
}

SYSCALL_DEFINE5(fchownat, int, dfd, const char __user *, filename, uid_t, user, gid_t, group, int, flag)
{
	return do_fchownat(dfd, getname_at(filename, flag), user, group, flag);
}

/* ---- directory operations ----------------------------------------------- */

SYSCALL_DEFINE3(mkdirat, int, dfd, const char __user *, pathname, umode_t, mode)
{
	return do_mkdirat(dfd, getname(pathname), mode);
}

SYSCALL_DEFINE4(mknodat, int, dfd, const char __user *, filename, umode_t, mode, unsigned int, dev)
{
	return do_mknodat(dfd, getname(filename), mode, dev);
}

SYSCALL_DEFINE3(unlinkat, int, dfd, const char __user *, pathname, int, flag)
{
	if (flag & ~AT_REMOVEDIR)
		return -EINVAL;
	if (flag & AT_REMOVEDIR)
		return do_rmdir(dfd, getname(pathname));
	return do_unlinkat(dfd, getname(pathname));
}

SYSCALL_DEFINE3(symlinkat, const char __user *, oldname, int, newdfd, const char __user *, newname)
{
	return do_symlinkat(getname(oldname), newdfd, getname(newname));
}

SYSCALL_DEFINE5(linkat, int, olddfd, const char __user *, oldname, int, newdfd, const char __user *, newname,
		int, flags)
{
	return do_linkat(olddfd, getname_at(oldname, flags), newdfd, getname(newname), flags);
}

SYSCALL_DEFINE4(renameat, int, olddfd, const char __user *, oldname, int, newdfd, const char __user *, newname)
{
	return do_renameat2(olddfd, getname(oldname), newdfd, getname(newname), 0);
}

SYSCALL_DEFINE5(renameat2, int, olddfd, const char __user *, oldname, int, newdfd,
		const char __user *, newname, unsigned int, flags)
{
	return do_renameat2(olddfd, getname(oldname), newdfd, getname(newname), flags);
}
