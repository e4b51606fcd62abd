/* The system-call handlers of the file layer: each takes its arguments
 * from the frame (include/vemar/syscalls.h) and calls the file code. */
#include <vemar/syscalls.h>
#include <vemar/errno.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/pipe_fs_i.h>
#include <vemar/splice.h>
#include <vemar/readdir.h>
#include <vemar/poll.h>
#include <vemar/eventfd.h>
#include <vemar/eventpoll.h>
#include <vemar/signalfd.h>
#include <vemar/timerfd.h>
#include <vemar/fs_struct.h>
#include <vemar/mount.h>
#include <vemar/sched.h>
#include <vemar/cred.h>
#include <vemar/capability.h>
#include <vemar/slab.h>
#include <vemar/string.h>
#include <vemar/uaccess.h>
#include <vemar/lib_page.h>
#include <vemar/statfs.h>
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

SYSCALL_DEFINE6(splice, int, fd_in, loff_t __user *, off_in, int, fd_out, loff_t __user *, off_out, size_t, len,
		unsigned int, flags)
{
	return sys_splice(fd_in, off_in, fd_out, off_out, len, flags);
}

SYSCALL_DEFINE4(vmsplice, int, fd, const struct iovec __user *, uiov, unsigned long, nr_segs, unsigned int, flags)
{
	return sys_vmsplice(fd, uiov, nr_segs, flags);
}

SYSCALL_DEFINE4(tee, int, fdin, int, fdout, size_t, len, unsigned int, flags)
{
	return sys_tee(fdin, fdout, len, flags);
}

SYSCALL_DEFINE4(sendfile64, int, out_fd, int, in_fd, loff_t __user *, offset, size_t, count)
{
	return sys_sendfile64(out_fd, in_fd, offset, count);
}

SYSCALL_DEFINE6(copy_file_range, int, fd_in, loff_t __user *, off_in, int, fd_out, loff_t __user *, off_out,
		size_t, len, unsigned int, flags)
{
	return sys_copy_file_range(fd_in, off_in, fd_out, off_out, len, flags);
}

SYSCALL_DEFINE2(eventfd2, unsigned int, count, int, flags)
{
	return sys_eventfd2(count, flags);
}

SYSCALL_DEFINE1(epoll_create1, int, flags)
{
	return sys_epoll_create1(flags);
}

SYSCALL_DEFINE4(epoll_ctl, int, epfd, int, op, int, fd, struct epoll_event __user *, event)
{
	return sys_epoll_ctl(epfd, op, fd, event);
}

SYSCALL_DEFINE6(epoll_pwait, int, epfd, struct epoll_event __user *, events, int, maxevents, int, timeout,
		const u64 __user *, sigmask, size_t, sigsetsize)
{
	return sys_epoll_pwait(epfd, events, maxevents, timeout, sigmask, sigsetsize);
}

SYSCALL_DEFINE6(epoll_pwait2, int, epfd, struct epoll_event __user *, events, int, maxevents,
		const void __user *, timeout, const u64 __user *, sigmask, size_t, sigsetsize)
{
	return sys_epoll_pwait2(epfd, events, maxevents, timeout, sigmask, sigsetsize);
}

SYSCALL_DEFINE4(signalfd4, int, ufd, const u64 __user *, user_mask, size_t, sizemask, int, flags)
{
	return sys_signalfd4(ufd, user_mask, sizemask, flags);
}

SYSCALL_DEFINE2(timerfd_create, int, clockid, int, flags)
{
	return sys_timerfd_create(clockid, flags);
}

SYSCALL_DEFINE4(timerfd_settime, int, ufd, int, flags, const void __user *, utmr, void __user *, otmr)
{
	return sys_timerfd_settime(ufd, flags, utmr, otmr);
}

SYSCALL_DEFINE2(timerfd_gettime, int, ufd, void __user *, otmr)
{
	return sys_timerfd_gettime(ufd, otmr);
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

/* ---- working directory and root ----------------------------------------- */

namespace {

/* Resolves a user path name relative to dfd; ESTALE is retried by the walk. */
int user_path_at(int dfd, const char __user *name, unsigned lookup_flags, struct path *path)
{
	struct filename *fn = getname_flags(name, (lookup_flags & LK_EMPTY) ? LK_EMPTY : 0, nullptr);
	int error = filename_lookup(dfd, fn, lookup_flags, path, nullptr);
	putname(fn);
	return error;
}

int may_enter_dir(const struct path *path)
{
	return inode_permission(mnt_user_ns(path->mnt), path->dentry->d_inode, MAY_EXEC | MAY_CHDIR);
}

} // namespace

SYSCALL_DEFINE1(chdir, const char __user *, filename)
{
	struct path path;
	int error = user_path_at(AT_FDCWD, filename, LK_FOLLOW | LK_DIRECTORY, &path);
	if (error)
		return error;
	error = may_enter_dir(&path);
	if (!error)
		set_fs_pwd(current->fs, &path);
	path_put(&path);
	return error;
}

SYSCALL_DEFINE1(fchdir, unsigned int, fd)
{
	/* A path-only descriptor of a directory is enough. */
	struct fd f = fdget_raw(fd);
	if (!f.file)
		return -EBADF;
	int error = -ENOTDIR;
	if (S_ISDIR(file_inode(f.file)->i_mode)) {
		error = may_enter_dir(&f.file->f_path);
		if (!error)
			set_fs_pwd(current->fs, &f.file->f_path);
	}
	fdput(f);
	return error;
}

SYSCALL_DEFINE1(chroot, const char __user *, filename)
{
	struct path path;
	int error = user_path_at(AT_FDCWD, filename, LK_FOLLOW | LK_DIRECTORY, &path);
	if (error)
		return error;
	error = may_enter_dir(&path);
	if (!error && !ns_capable(current_user_ns(), CAP_SYS_CHROOT))
		error = -EPERM;
	if (!error)
		set_fs_root(current->fs, &path);
	path_put(&path);
	return error;
}

/* ---- links and sizes ------------------------------------------------------ */

SYSCALL_DEFINE4(readlinkat, int, dfd, const char __user *, pathname, char __user *, buf, int, bufsiz)
{
	if (bufsiz <= 0)
		return -EINVAL;
	struct path path;
	int empty = 0;
	struct filename *fn = getname_flags(pathname, LK_EMPTY, &empty);
	int error = filename_lookup(dfd, fn, LK_EMPTY, &path, nullptr);
	putname(fn);
	if (error)
		return error;
	struct inode *inode = d_backing_inode(path.dentry);
	if (!d_is_symlink(path.dentry) && !inode->i_op->readlink) {
		error = empty ? -ENOENT : -EINVAL;
	} else {
		touch_atime(&path);
		error = vfs_readlink(path.dentry, buf, bufsiz);
	}
	path_put(&path);
	return error;
}

SYSCALL_DEFINE2(truncate, const char __user *, pathname, long, length)
{
	if (length < 0)
		return -EINVAL;
	struct path path;
	int error = user_path_at(AT_FDCWD, pathname, LK_FOLLOW, &path);
	if (error)
		return error;
	long ret = vfs_truncate(&path, length);
	path_put(&path);
	return ret;
}

SYSCALL_DEFINE4(fallocate, int, fd, int, mode, loff_t, offset, loff_t, len)
{
	return ksys_fallocate(fd, mode, offset, len);
}

/* ---- file-system statistics --------------------------------------------- */

int user_statfs(const char __user *pathname, struct kstatfs *st)
{
	struct path path;
	int error = user_path_at(AT_FDCWD, pathname, LK_FOLLOW | LK_AUTOMOUNT, &path);
	if (error)
		return error;
	error = vfs_statfs(&path, st);
	path_put(&path);
	return error;
}

int fd_statfs(int fd, struct kstatfs *st)
{
	struct fd f = fdget_raw((unsigned)fd);
	if (!f.file)
		return -EBADF;
	int error = vfs_statfs(&f.file->f_path, st);
	fdput(f);
	return error;
}

SYSCALL_DEFINE2(statfs, const char __user *, pathname, struct kstatfs __user *, buf)
{
	struct kstatfs st;
	int error = user_statfs(pathname, &st);
	if (!error && copy_to_user(buf, &st, sizeof(st)))
		error = -EFAULT;
	return error;
}

SYSCALL_DEFINE2(fstatfs, unsigned int, fd, struct kstatfs __user *, buf)
{
	struct kstatfs st;
	int error = fd_statfs((int)fd, &st);
	if (!error && copy_to_user(buf, &st, sizeof(st)))
		error = -EFAULT;
	return error;
}

/* ---- sync ------------------------------------------------------------------- */

SYSCALL_DEFINE0(sync)
{
	return ksys_sync();
}

SYSCALL_DEFINE1(syncfs, int, fd)
{
	return sys_syncfs(fd);
}

SYSCALL_DEFINE1(fsync, unsigned int, fd)
{
	return do_fsync(fd, 0);
}

SYSCALL_DEFINE1(fdatasync, unsigned int, fd)
{
	return do_fsync(fd, 1);
}

SYSCALL_DEFINE4(sync_file_range, int, fd, loff_t, offset, loff_t, nbytes, unsigned int, flags)
{
	return ksys_sync_file_range(fd, offset, nbytes, flags);
}

/* ---- mounting ----------------------------------------------------------------- */

namespace {

/* A user string of at most one page with its terminator; null stays null. */
char *copy_mount_string(const char __user *s)
{
	if (!s)
		return nullptr;
	char *k = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!k)
		return (char *)ERR_PTR(-ENOMEM);
	long len = strncpy_from_user(k, s, PAGE_SIZE);
	if (len < 0) {
		kfree(k);
		return (char *)ERR_PTR(len);
	}
	if (len >= (long)PAGE_SIZE) {
		kfree(k);
		return (char *)ERR_PTR(-EINVAL);
	}
	return k;
}

/* The option page: copied whole; past a fault, byte by byte as far as
 * memory can be read, the rest zero. */
void *copy_mount_options(const void __user *data)
{
	if (!data)
		return nullptr;
	char *copy = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!copy)
		return ERR_PTR(-ENOMEM);
	unsigned long left = copy_from_user(copy, data, PAGE_SIZE);
	if (left) {
		unsigned long offset = PAGE_SIZE - left;
		memset(copy + offset, 0, left);
		while (offset < PAGE_SIZE && !copy_from_user(copy + offset, (const char __user *)data + offset, 1))
			offset++;
		if (offset == 0) {
			kfree(copy);
			return ERR_PTR(-EFAULT);
		}
	}
	return copy;
}

} // namespace

long do_mount(const char *dev_name, const char __user *dir_name, const char *type_page, unsigned long flags,
	      void *data_page)
{
	struct path path;
	int ret = user_path_at(AT_FDCWD, dir_name, LK_FOLLOW, &path);
	if (ret)
		return ret;
	ret = path_mount(dev_name, &path, type_page, flags, data_page);
	path_put(&path);
	return ret;
}

SYSCALL_DEFINE5(mount, char __user *, dev_name, char __user *, dir_name, char __user *, type,
		unsigned long, flags, void __user *, data)
{
	long ret;
	char *kernel_type = copy_mount_string(type);
	if (IS_ERR(kernel_type))
		return PTR_ERR(kernel_type);
	char *kernel_dev = copy_mount_string(dev_name);
	if (IS_ERR(kernel_dev)) {
		ret = PTR_ERR(kernel_dev);
		goto out_type;
	}
	{
		void *options = copy_mount_options(data);
		if (IS_ERR(options)) {
			ret = PTR_ERR(options);
			goto out_dev;
		}
		ret = do_mount(kernel_dev, dir_name, kernel_type, flags, options);
		kfree(options);
	}
out_dev:
	kfree(kernel_dev);
out_type:
	kfree(kernel_type);
	return ret;
}

SYSCALL_DEFINE2(umount, char __user *, name, int, flags)
{
	if (flags & ~(MNT_FORCE | MNT_DETACH | MNT_EXPIRE | UMOUNT_NOFOLLOW))
		return -EINVAL;
	unsigned lookup_flags = LK_MOUNTPOINT;
	if (!(flags & UMOUNT_NOFOLLOW))
		lookup_flags |= LK_FOLLOW;
	struct path path;
	int ret = user_path_at(AT_FDCWD, name, lookup_flags, &path);
	if (ret)
		return ret;
	return path_umount(&path, flags);
}

SYSCALL_DEFINE6(pselect6, int, n, unsigned long __user *, inp, unsigned long __user *, outp,
		unsigned long __user *, exp, struct timespec64 __user *, tsp, void __user *, sig)
{
	return sys_pselect6(n, inp, outp, exp, tsp, sig);
}
