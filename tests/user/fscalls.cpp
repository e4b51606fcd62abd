/* File system calls from user space, run as /init: one ordered table of
 * calls, run over the root RAM file system and again in a child rooted in
 * a tmpfs mount, with the result each must give
 * (descriptors, reading and writing, seeking, status, directory entries,
 * names, links, sizes, descriptor flags, pipes, the working directory,
 * sync, statistics and select, with their bad-descriptor, bad-pointer,
 * bad-flag, over-long-name and missing, existing, not-a-directory and
 * is-a-directory errors); tmpfs's own steps (holes, fallocate, hole
 * punching, its limits and options, exchange); then a pipe between two processes both ways with end of file
 * and a broken pipe; then proc mounted at /proc (the reader's own stat and
 * status, meminfo, uptime) and sysfs at /sys (a platform device's
 * attribute).  Every failure is one "fscalls: FAIL" line; the run powers
 * off only when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

constexpr int O_CREAT = 0x40, O_EXCL = 0x80, O_DIRECTORY = 0x4000, O_CLOEXEC = 0x80000,
	      O_TMPFILE = 0x400000 | O_DIRECTORY;
constexpr int AT_REMOVEDIR = 0x200;
constexpr int SEEK_SET = 0, SEEK_CUR = 1, SEEK_END = 2;
constexpr int F_DUPFD = 0, F_GETFD = 1, F_SETFD = 2, F_GETFL = 3;
constexpr long ENOENT = -2, EBADF = -9, ECHILD = -10, EFAULT = -14, EEXIST = -17, ENOTDIR = -20,
	       EISDIR = -21, EINVAL = -22, ESPIPE = -29, EPIPE = -32, ERANGE = -34, ENAMETOOLONG = -36,
	       ENOTEMPTY = -39, ENODEV = -19, ENOSPC = -28, EOPNOTSUPP = -95;
constexpr int SIGPIPE = 13;

/* The 64-bit stat record and the directory entry record. */
struct stat_record {
	unsigned long dev, ino;
	unsigned int mode, nlink, uid, gid;
	unsigned long rdev, pad1;
	long size;
	int blksize, pad2;
	long blocks;
	long times[6];
	unsigned int unused[2];
};
static_assert(sizeof(stat_record) == 128);
/* The statfs record. */
struct statfs_record {
	long type, bsize;
	unsigned long blocks, bfree, bavail, files, ffree;
	int fsid[2];
	long namelen, frsize, flags, spare[4];
};
static_assert(sizeof(statfs_record) == 120);
constexpr unsigned S_IFMT = 0170000, S_IFREG = 0100000, S_IFDIR = 0040000, S_IFLNK = 0120000;

void *const BAD = (void *)16; /* an address no program maps */

uchecker check{ "fscalls" };


bool starts(const char *s, const char *prefix)
{
	return same(s, prefix, ustrlen(prefix));
}

/* ---- the file-call table ---------------------------------------------- */

int fd = -1, dirfd = -1, pipefd[2] = { -1, -1 };
char buf[512];
char long_name[300];
stat_record st;
statfs_record sfs;

long open_(const char *path, int flags, int mode = 0644) { return c(sys::openat, AT_FDCWD, (long)path, flags, mode); }
long stat_(const char *path) { return c(sys::newfstatat, AT_FDCWD, (long)path, (long)&st, 0); }
long lstat_(const char *path) { return c(sys::newfstatat, AT_FDCWD, (long)path, (long)&st, 0x100); }
long readlink_(const char *path, long size) { return c(sys::readlinkat, AT_FDCWD, (long)path, (long)buf, size); }
long rename_(const char *a, const char *b) { return c(sys::renameat, AT_FDCWD, (long)a, AT_FDCWD, (long)b); }
long unlink_(const char *path, int flags = 0) { return c(sys::unlinkat, AT_FDCWD, (long)path, flags); }
long mkdir_(const char *path) { return c(sys::mkdirat, AT_FDCWD, (long)path, 0755); }
bool text(const char *want) { return same(buf, want, ustrlen(want)); }
long flag(bool b) { return b ? 1 : 0; }

/* The entry named name in a getdents64 result of len bytes, or null. */
const char *find_entry(const char *records, long len, const char *name, unsigned char *type)
{
	for (long off = 0; off < len;) {
		unsigned short reclen = *(const unsigned short *)(records + off + 16);
		const char *n = records + off + 19;
		if (reclen == 0 || reclen % 8)
			return nullptr;
		if (same(n, name, ustrlen(name) + 1)) {
			*type = (unsigned char)records[off + 18];
			return n;
		}
		off += reclen;
	}
	return nullptr;
}

long entry_type(const char *name)
{
	long n = c(sys::getdents64, dirfd, (long)buf, sizeof(buf));
	unsigned char type = 0;
	if (n <= 0 || !find_entry(buf, n, name, &type))
		return -1;
	return type;
}

/* pselect6 on one descriptor for reading with a zero timeout. */
long select_read(int which)
{
	unsigned long set = 1UL << which;
	long ts[2] = { 0, 0 };
	long r = c(sys::pselect6, which + 1, (long)&set, 0, 0, (long)ts, 0);
	return r == 1 ? (long)(set == 1UL << which) : r;
}

struct step {
	const char *what;
	long (*run)();
	long want;
};

const step FILE_STEPS[] = {
	/* Directories and creation. */
	{ "mkdir /t", []() -> long { return mkdir_("/t"); }, 0 },
	{ "mkdir existing", []() -> long { return mkdir_("/t"); }, EEXIST },
	{ "mkdir missing parent", []() -> long { return mkdir_("/none/d"); }, ENOENT },
	{ "mkdir bad pointer", []() -> long { return c(sys::mkdirat, AT_FDCWD, (long)BAD, 0755); }, EFAULT },
	{ "mkdir over-long name", []() -> long { return mkdir_(long_name); }, ENAMETOOLONG },
	{ "mkdir /t/d", []() -> long { return mkdir_("/t/d"); }, 0 },
	{ "create /t/f", []() -> long { return fd = (int)open_("/t/f", O_CREAT | O_EXCL | O_RDWR), fd >= 3; }, 1 },
	{ "create exclusive existing", []() -> long { return open_("/t/f", O_CREAT | O_EXCL | O_RDWR); }, EEXIST },
	{ "open missing", []() -> long { return open_("/t/none", O_RDONLY); }, ENOENT },
	{ "open through a file", []() -> long { return open_("/t/f/x", O_RDONLY); }, ENOTDIR },
	{ "open directory for writing", []() -> long { return open_("/t/d", O_WRONLY); }, EISDIR },
	{ "open file as directory", []() -> long { return open_("/t/f", O_DIRECTORY); }, ENOTDIR },
	{ "open over-long name", []() -> long { return open_(long_name, O_RDONLY); }, ENAMETOOLONG },
	{ "open bad pointer", []() -> long { return c(sys::openat, AT_FDCWD, (long)BAD, 0, 0); }, EFAULT },
	{ "open temporary file read-only", []() -> long { return open_("/t", O_TMPFILE); }, EINVAL },
	{ "openat bad directory descriptor", []() -> long { return c(sys::openat, 99, (long)"f", 0, 0); }, EBADF },
	/* Reading, writing and seeking. */
	{ "write", []() -> long { return c(sys::write, fd, (long)"hello world", 11); }, 11 },
	{ "write bad descriptor", []() -> long { return c(sys::write, 99, (long)"x", 1); }, EBADF },
	{ "write bad pointer", []() -> long { return c(sys::write, fd, (long)BAD, 4); }, EFAULT },
	{ "lseek end", []() -> long { return c(sys::lseek, fd, 0, SEEK_END); }, 11 },
	{ "lseek bad whence", []() -> long { return c(sys::lseek, fd, 0, 7); }, EINVAL },
	{ "lseek negative", []() -> long { return c(sys::lseek, fd, -20, SEEK_CUR); }, EINVAL },
	{ "lseek bad descriptor", []() -> long { return c(sys::lseek, 99, 0, SEEK_SET); }, EBADF },
	{ "lseek start", []() -> long { return c(sys::lseek, fd, 0, SEEK_SET); }, 0 },
	{ "read", []() -> long { return c(sys::read, fd, (long)buf, sizeof(buf)); }, 11 },
	{ "read data", []() -> long { return flag(text("hello world")); }, 1 },
	{ "read at end", []() -> long { return c(sys::read, fd, (long)buf, sizeof(buf)); }, 0 },
	{ "read bad pointer", []() -> long { return c(sys::lseek, fd, 0, SEEK_SET), c(sys::read, fd, (long)BAD, 4); }, EFAULT },
	{ "read bad descriptor", []() -> long { return c(sys::read, 99, (long)buf, 1); }, EBADF },
	{ "pwrite", []() -> long { return c(sys::pwrite64, fd, (long)"HELLO", 5, 0); }, 5 },
	{ "pread", []() -> long { return c(sys::pread64, fd, (long)buf, 7, 4); }, 7 },
	{ "pread data", []() -> long { return flag(text("O world")); }, 1 },
	{ "pread negative offset", []() -> long { return c(sys::pread64, fd, (long)buf, 1, -1); }, EINVAL },
	{ "pread bad descriptor", []() -> long { return c(sys::pread64, 99, (long)buf, 1, 0); }, EBADF },
	/* Status. */
	{ "stat", []() -> long { return stat_("/t/f"); }, 0 },
	{ "stat size", []() -> long { return st.size; }, 11 },
	{ "stat type", []() -> long { return (long)(st.mode & S_IFMT); }, S_IFREG },
	{ "stat directory type", []() -> long { return stat_("/t/d"), (long)(st.mode & S_IFMT); }, S_IFDIR },
	{ "stat missing", []() -> long { return stat_("/t/none"); }, ENOENT },
	{ "stat through a file", []() -> long { return stat_("/t/f/x"); }, ENOTDIR },
	{ "stat bad record pointer", []() -> long { return c(sys::newfstatat, AT_FDCWD, (long)"/t/f", (long)BAD, 0); }, EFAULT },
	{ "stat bad flags", []() -> long { return c(sys::newfstatat, AT_FDCWD, (long)"/t/f", (long)&st, 0x4); }, EINVAL },
	{ "fstat bad descriptor", []() -> long { return c(sys::newfstat, 99, (long)&st); }, EBADF },
	/* Directory entries. */
	{ "open /t", []() -> long { return dirfd = (int)open_("/t", O_RDONLY | O_DIRECTORY), dirfd >= 3; }, 1 },
	{ "getdents64 file entry", []() -> long { return entry_type("f"); }, 8 },
	{ "getdents64 at end", []() -> long { return c(sys::getdents64, dirfd, (long)buf, sizeof(buf)); }, 0 },
	{ "getdents64 directory entry", []() -> long { return c(sys::lseek, dirfd, 0, SEEK_SET), entry_type("d"); }, 4 },
	{ "getdents64 of a file", []() -> long { return c(sys::getdents64, fd, (long)buf, sizeof(buf)); }, ENOTDIR },
	{ "getdents64 bad descriptor", []() -> long { return c(sys::getdents64, 99, (long)buf, sizeof(buf)); }, EBADF },
	{ "getdents64 small buffer",
	  []() -> long { return c(sys::lseek, dirfd, 0, SEEK_SET), c(sys::getdents64, dirfd, (long)buf, 8); }, EINVAL },
	{ "getdents64 bad pointer", []() -> long { return c(sys::getdents64, dirfd, (long)BAD, 512); }, EFAULT },
	/* Names and links. */
	{ "rename", []() -> long { return rename_("/t/f", "/t/g"); }, 0 },
	{ "rename old name gone", []() -> long { return stat_("/t/f"); }, ENOENT },
	{ "rename missing", []() -> long { return rename_("/t/none", "/t/h"); }, ENOENT },
	{ "rename directory over file", []() -> long { return rename_("/t/d", "/t/g"); }, ENOTDIR },
	{ "rename file over directory", []() -> long { return rename_("/t/g", "/t/d"); }, EISDIR },
	{ "rename over-long name", []() -> long { return rename_("/t/g", long_name); }, ENAMETOOLONG },
	{ "symlink", []() -> long { return c(sys::symlinkat, (long)"/t/g", AT_FDCWD, (long)"/t/l"); }, 0 },
	{ "symlink existing", []() -> long { return c(sys::symlinkat, (long)"/t/g", AT_FDCWD, (long)"/t/l"); }, EEXIST },
	{ "lstat link type", []() -> long { return lstat_("/t/l"), (long)(st.mode & S_IFMT); }, S_IFLNK },
	{ "readlink", []() -> long { return readlink_("/t/l", 64); }, 4 },
	{ "readlink text", []() -> long { return flag(text("/t/g")); }, 1 },
	{ "readlink short buffer", []() -> long { return readlink_("/t/l", 2); }, 2 },
	{ "readlink size 0", []() -> long { return readlink_("/t/l", 0); }, EINVAL },
	{ "readlink of a file", []() -> long { return readlink_("/t/g", 64); }, EINVAL },
	{ "readlink empty path of a file", []() -> long { return c(sys::readlinkat, fd, (long)"", (long)buf, 64); }, ENOENT },
	{ "readlink missing", []() -> long { return readlink_("/t/none", 64); }, ENOENT },
	{ "readlink bad buffer", []() -> long { return c(sys::readlinkat, AT_FDCWD, (long)"/t/l", (long)BAD, 64); }, EFAULT },
	/* Sizes. */
	{ "truncate", []() -> long { return c(sys::truncate, (long)"/t/l", 3); }, 0 },
	{ "truncate size", []() -> long { return stat_("/t/g"), st.size; }, 3 },
	{ "truncate directory", []() -> long { return c(sys::truncate, (long)"/t/d", 0); }, EISDIR },
	{ "truncate negative", []() -> long { return c(sys::truncate, (long)"/t/g", -1); }, EINVAL },
	{ "truncate missing", []() -> long { return c(sys::truncate, (long)"/t/none", 0); }, ENOENT },
	{ "truncate bad pointer", []() -> long { return c(sys::truncate, (long)BAD, 0); }, EFAULT },
	{ "ftruncate grows", []() -> long { return c(sys::ftruncate, fd, 4096), c(sys::newfstat, fd, (long)&st), st.size; }, 4096 },
	{ "ftruncate bad descriptor", []() -> long { return c(sys::ftruncate, 99, 0); }, EBADF },
	{ "ftruncate of a directory", []() -> long { return c(sys::ftruncate, dirfd, 0); }, EINVAL },
	/* Descriptors. */
	{ "dup3 onto itself", []() -> long { return c(sys::dup3, fd, fd, 0); }, EINVAL },
	{ "dup3 bad flags", []() -> long { return c(sys::dup3, fd, 20, 0x1234); }, EINVAL },
	{ "dup3 bad descriptor", []() -> long { return c(sys::dup3, 99, 20, 0); }, EBADF },
	{ "dup3 close-on-exec", []() -> long { return c(sys::dup3, fd, 20, O_CLOEXEC); }, 20 },
	{ "fcntl F_GETFD", []() -> long { return c(sys::fcntl, 20, F_GETFD); }, 1 },
	{ "fcntl F_SETFD", []() -> long { return c(sys::fcntl, 20, F_SETFD, 0), c(sys::fcntl, 20, F_GETFD); }, 0 },
	{ "fcntl F_GETFL access mode", []() -> long { return c(sys::fcntl, fd, F_GETFL) & 3; }, O_RDWR },
	{ "fcntl F_DUPFD lowest above", []() -> long { return c(sys::fcntl, fd, F_DUPFD, 30); }, 30 },
	{ "fcntl bad command", []() -> long { return c(sys::fcntl, fd, 9999); }, EINVAL },
	{ "fcntl bad descriptor", []() -> long { return c(sys::fcntl, 99, F_GETFD); }, EBADF },
	{ "close", []() -> long { return c(sys::close, 30); }, 0 },
	{ "close twice", []() -> long { return c(sys::close, 30); }, EBADF },
	/* Pipes. */
	{ "pipe2 bad pointer", []() -> long { return c(sys::pipe2, (long)BAD, 0); }, EFAULT },
	{ "pipe2 bad flags", []() -> long { return c(sys::pipe2, (long)pipefd, 0x1234); }, EINVAL },
	{ "pipe2", []() -> long { return c(sys::pipe2, (long)pipefd, O_CLOEXEC); }, 0 },
	{ "pselect6 empty pipe", []() -> long { return select_read(pipefd[0]); }, 0 },
	{ "pipe write", []() -> long { return c(sys::write, pipefd[1], (long)"abc", 3); }, 3 },
	{ "pselect6 readable pipe", []() -> long { return select_read(pipefd[0]); }, 1 },
	{ "pselect6 closed descriptor", []() -> long { return select_read(40); }, EBADF },
	{ "pselect6 negative count", []() -> long { return c(sys::pselect6, -1, 0, 0, 0, 0, 0); }, EINVAL },
	{ "pselect6 bad timeout", []() -> long { long ts[2] = { 0, 1000000000 }; return c(sys::pselect6, 0, 0, 0, 0, (long)ts, 0); }, EINVAL },
	{ "pipe read", []() -> long { return c(sys::read, pipefd[0], (long)buf, sizeof(buf)); }, 3 },
	{ "pipe lseek", []() -> long { return c(sys::lseek, pipefd[0], 0, SEEK_SET); }, ESPIPE },
	{ "pipe read end is not writable", []() -> long { return c(sys::write, pipefd[0], (long)"x", 1); }, EBADF },
	/* The working directory and the root. */
	{ "chdir", []() -> long { return c(sys::chdir, (long)"/t/d"); }, 0 },
	{ "getcwd", []() -> long { return c(sys::getcwd, (long)buf, sizeof(buf)); }, 5 },
	{ "getcwd text", []() -> long { return flag(same(buf, "/t/d", 5)); }, 1 },
	{ "getcwd exact size", []() -> long { return c(sys::getcwd, (long)buf, 5); }, 5 },
	{ "getcwd one byte short", []() -> long { return c(sys::getcwd, (long)buf, 4); }, ERANGE },
	{ "getcwd bad pointer", []() -> long { return c(sys::getcwd, (long)BAD, 64); }, EFAULT },
	{ "relative open", []() -> long { long f = open_("../g", O_RDONLY); return f >= 0 ? c(sys::close, f) : f; }, 0 },
	{ "chdir to a file", []() -> long { return c(sys::chdir, (long)"/t/g"); }, ENOTDIR },
	{ "chdir missing", []() -> long { return c(sys::chdir, (long)"/t/none"); }, ENOENT },
	{ "fchdir", []() -> long { return c(sys::fchdir, dirfd), c(sys::getcwd, (long)buf, sizeof(buf)); }, 3 },
	{ "fchdir to a file", []() -> long { return c(sys::fchdir, fd); }, ENOTDIR },
	{ "fchdir bad descriptor", []() -> long { return c(sys::fchdir, 99); }, EBADF },
	{ "chroot to a file", []() -> long { return c(sys::chroot, (long)"/t/g"); }, ENOTDIR },
	{ "chdir back", []() -> long { return c(sys::chdir, (long)"/"); }, 0 },
	/* File-system statistics. */
	{ "statfs", []() -> long { return c(sys::statfs, (long)"/t", (long)&sfs); }, 0 },
	{ "statfs block size", []() -> long { return sfs.bsize; }, 4096 },
	{ "statfs name length", []() -> long { return sfs.namelen; }, 255 },
	{ "statfs valid flag", []() -> long { return sfs.flags & 0x20; }, 0x20 },
	{ "statfs bad pointer", []() -> long { return c(sys::statfs, (long)"/t", (long)BAD); }, EFAULT },
	{ "statfs bad path pointer", []() -> long { return c(sys::statfs, (long)BAD, (long)&sfs); }, EFAULT },
	{ "statfs missing", []() -> long { return c(sys::statfs, (long)"/t/none", (long)&sfs); }, ENOENT },
	{ "statfs over-long name", []() -> long { return c(sys::statfs, (long)long_name, (long)&sfs); }, ENAMETOOLONG },
	{ "fstatfs", []() -> long { return c(sys::fstatfs, fd, (long)&sfs); }, 0 },
	{ "fstatfs bad descriptor", []() -> long { return c(sys::fstatfs, 99, (long)&sfs); }, EBADF },
	{ "fstatfs bad pointer", []() -> long { return c(sys::fstatfs, fd, (long)BAD); }, EFAULT },
	{ "fallocate bad descriptor", []() -> long { return c(sys::fallocate, 99, 0, 0, 4096); }, EBADF },
	{ "fallocate length 0", []() -> long { return c(sys::fallocate, fd, 0, 0, 0); }, EINVAL },
	{ "fallocate negative offset", []() -> long { return c(sys::fallocate, fd, 0, -1, 4096); }, EINVAL },
	{ "fallocate read-only descriptor", []() -> long { return c(sys::fallocate, dirfd, 0, 0, 4096); }, EBADF },
	/* Sync. */
	{ "sync", []() -> long { return c(sys::sync); }, 0 },
	{ "syncfs", []() -> long { return c(sys::syncfs, fd); }, 0 },
	{ "syncfs bad descriptor", []() -> long { return c(sys::syncfs, 99); }, EBADF },
	{ "fsync", []() -> long { return c(sys::fsync, fd); }, 0 },
	{ "fdatasync", []() -> long { return c(sys::fdatasync, fd); }, 0 },
	{ "fsync bad descriptor", []() -> long { return c(sys::fsync, 99); }, EBADF },
	{ "sync_file_range", []() -> long { return c(sys::sync_file_range, fd, 0, 0, 7); }, 0 },
	{ "sync_file_range bad flags", []() -> long { return c(sys::sync_file_range, fd, 0, 0, 8); }, EINVAL },
	{ "sync_file_range negative offset", []() -> long { return c(sys::sync_file_range, fd, -1, 0, 2); }, EINVAL },
	{ "sync_file_range on a pipe", []() -> long { return c(sys::sync_file_range, pipefd[0], 0, 0, 2); }, ESPIPE },
	/* Removal. */
	{ "rmdir a file", []() -> long { return unlink_("/t/g", AT_REMOVEDIR); }, ENOTDIR },
	{ "unlink a directory", []() -> long { return unlink_("/t/d"); }, EISDIR },
	{ "rmdir a non-empty directory", []() -> long { return unlink_("/t", AT_REMOVEDIR); }, ENOTEMPTY },
	{ "unlink bad flags", []() -> long { return unlink_("/t/g", 0x1); }, EINVAL },
	{ "unlink", []() -> long { return unlink_("/t/g"); }, 0 },
	{ "unlink twice", []() -> long { return unlink_("/t/g"); }, ENOENT },
	{ "unlinked file still reads", []() -> long { return c(sys::pread64, fd, (long)buf, 3, 0); }, 3 },
	{ "unlink link", []() -> long { return unlink_("/t/l"); }, 0 },
	{ "rmdir", []() -> long { return unlink_("/t/d", AT_REMOVEDIR); }, 0 },
	{ "rmdir twice", []() -> long { return unlink_("/t/d", AT_REMOVEDIR); }, ENOENT },
	{ "getcwd of a removed directory",
	  []() -> long { return mkdir_("/t/e"), c(sys::chdir, (long)"/t/e"), unlink_("/t/e", AT_REMOVEDIR),
		      c(sys::getcwd, (long)buf, sizeof(buf)); }, ENOENT },
	{ "close file", []() -> long { return c(sys::chdir, (long)"/"), c(sys::close, fd); }, 0 },
	{ "close its copy", []() -> long { return c(sys::close, 20); }, 0 },
	{ "close bad descriptor", []() -> long { return c(sys::close, fd); }, EBADF },
};

/* ---- tmpfs's own steps ------------------------------------------------- */

/* Run after the common table, rooted in a tmpfs instance of 16 pages. */
constexpr long TMPFS_MAGIC = 0x01021994;
constexpr int FALLOC_KEEP_SIZE = 1, FALLOC_PUNCH_HOLE = 2, RENAME_EXCHANGE = 2;

long fstat_blocks() { return c(sys::newfstat, fd, (long)&st) ? -1 : st.blocks; }
long statfs_free() { return c(sys::statfs, (long)"/", (long)&sfs) ? -1 : (long)sfs.bfree; }
bool zeros(size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (buf[i])
			return false;
	return true;
}
long tmount(const char *dir, const char *opts, unsigned long flags = 0)
{
	return c(sys::mount, (long)"tmpfs", (long)dir, (long)"tmpfs", (long)flags, (long)opts);
}

const step TMPFS_STEPS[] = {
	{ "tmpfs statfs type", []() -> long { return c(sys::statfs, (long)"/", (long)&sfs), sfs.type; }, TMPFS_MAGIC },
	{ "tmpfs statfs blocks", []() -> long { return (long)sfs.blocks; }, 16 },
	{ "tmpfs statfs all free", []() -> long { return statfs_free(); }, 16 },
	{ "tmpfs statfs inodes", []() -> long { return (long)sfs.files; }, 32 },
	/* A byte far into an empty file takes one page; user reads of the
	 * hole before it read zeros and take none. */
	{ "create /t/h", []() -> long { return fd = (int)open_("/t/h", O_CREAT | O_RDWR), fd >= 3; }, 1 },
	{ "pwrite past a hole", []() -> long { return c(sys::pwrite64, fd, (long)"z", 1, 5000); }, 1 },
	{ "one page of blocks", []() -> long { return fstat_blocks(); }, 8 },
	{ "size after the byte", []() -> long { return st.size; }, 5001 },
	{ "read the hole", []() -> long { for (char &b : buf) b = 1; return c(sys::pread64, fd, (long)buf, sizeof(buf), 100); }, 512 },
	{ "the hole reads as zeros", []() -> long { return flag(zeros(sizeof(buf))); }, 1 },
	{ "the hole took no page", []() -> long { return fstat_blocks(); }, 8 },
	{ "zeros around the byte", []() -> long { return c(sys::pread64, fd, (long)buf, 3, 4999), flag(buf[0] == 0 && buf[1] == 'z'); }, 1 },
	/* fallocate and hole punching. */
	{ "fallocate four pages", []() -> long { return c(sys::fallocate, fd, 0, 0, 16384); }, 0 },
	{ "fallocate size", []() -> long { return fstat_blocks(), st.size; }, 16384 },
	{ "fallocate blocks", []() -> long { return st.blocks; }, 32 },
	{ "fallocate kept the data", []() -> long { return c(sys::pread64, fd, (long)buf, 1, 5000), buf[0]; }, 'z' },
	{ "fallocate keep-size", []() -> long { return c(sys::fallocate, fd, FALLOC_KEEP_SIZE, 16384, 4096), fstat_blocks() * 1000 + (st.size == 16384); }, 40001 },
	{ "fallocate past the limit", []() -> long { return c(sys::fallocate, fd, 0, 0, 17 * 4096); }, ENOSPC },
	{ "fallocate past what is left", []() -> long { return c(sys::fallocate, fd, 0, 8 * 4096, 12 * 4096); }, ENOSPC },
	{ "failed fallocate gave pages back", []() -> long { return statfs_free(); }, 11 },
	{ "fallocate unsupported mode", []() -> long { return c(sys::fallocate, fd, 0x8, 0, 4096); }, EOPNOTSUPP },
	{ "punch hole without keep-size", []() -> long { return c(sys::fallocate, fd, FALLOC_PUNCH_HOLE, 0, 4096); }, EOPNOTSUPP },
	{ "punch hole", []() -> long { return c(sys::fallocate, fd, FALLOC_PUNCH_HOLE | FALLOC_KEEP_SIZE, 4096, 4096); }, 0 },
	{ "punched page gone", []() -> long { return fstat_blocks(); }, 32 },
	{ "punched data reads as zeros", []() -> long { return c(sys::pread64, fd, (long)buf, 512, 4608), flag(zeros(512)); }, 1 },
	{ "truncate to 0 frees all", []() -> long { return c(sys::ftruncate, fd, 0), fstat_blocks() * 100 + statfs_free(); }, 16 },
	{ "write to the limit", []() -> long { static char page[4096]; long n = 0; for (int i = 0; i < 17; i++) n += c(sys::write, fd, (long)page, 4096) > 0; return n; }, 16 },
	{ "write past the limit", []() -> long { return c(sys::write, fd, (long)"x", 1); }, ENOSPC },
	{ "truncate again", []() -> long { return c(sys::ftruncate, fd, 0), statfs_free(); }, 16 },
	/* Exchange of a directory and a file. */
	{ "mkdir /t/x", []() -> long { return mkdir_("/t/x"); }, 0 },
	{ "rename exchange", []() -> long { return c(sys::renameat2, AT_FDCWD, (long)"/t/x", AT_FDCWD, (long)"/t/h", RENAME_EXCHANGE); }, 0 },
	{ "exchanged: the file", []() -> long { return stat_("/t/x"), (long)(st.mode & S_IFMT); }, S_IFREG },
	{ "exchanged: the directory", []() -> long { return stat_("/t/h"), (long)(st.mode & S_IFMT); }, S_IFDIR },
	{ "exchange with a missing name", []() -> long { return c(sys::renameat2, AT_FDCWD, (long)"/t/x", AT_FDCWD, (long)"/t/none", RENAME_EXCHANGE); }, ENOENT },
	{ "renameat2 bad flags", []() -> long { return c(sys::renameat2, AT_FDCWD, (long)"/t/x", AT_FDCWD, (long)"/t/h", 0x10); }, EINVAL },
	{ "rename no-replace existing", []() -> long { return c(sys::renameat2, AT_FDCWD, (long)"/t/x", AT_FDCWD, (long)"/t/h", 1); }, EEXIST },
	{ "directory sizes count entries", []() -> long { return stat_("/t"), st.size; }, 80 },
	{ "remove the exchanged pair", []() -> long { return unlink_("/t/x") * 10 + unlink_("/t/h", AT_REMOVEDIR); }, 0 },
	{ "close /t/x", []() -> long { return c(sys::close, fd); }, 0 },
	/* Limits and options of further mounts. */
	{ "mkdir /t/small", []() -> long { return mkdir_("/t/small"); }, 0 },
	{ "mount bad size", []() -> long { return tmount("/t/small", "size=10q"); }, EINVAL },
	{ "mount bad option", []() -> long { return tmount("/t/small", "colour=blue"); }, EINVAL },
	{ "mount two inodes", []() -> long { return tmount("/t/small", "nr_inodes=2,mode=0710,uid=7,gid=8,size=8k"); }, 0 },
	{ "root mode and owner", []() -> long { return stat_("/t/small"), (long)(st.mode & 07777) * 10000 + st.uid * 100 + st.gid; }, 4560708 },
	{ "first file fits", []() -> long { long f = open_("/t/small/a", O_CREAT | O_RDWR); return f >= 0 ? c(sys::write, f, (long)long_name, 200) + c(sys::close, f) : f; }, 200 },
	{ "second file: no inode", []() -> long { return open_("/t/small/b", O_CREAT | O_RDWR); }, ENOSPC },
	{ "a link needs an inode too", []() -> long { return c(sys::linkat, AT_FDCWD, (long)"/t/small/a", AT_FDCWD, (long)"/t/small/c", 0); }, ENOSPC },
	{ "remount too small", []() -> long { return tmount("/t/small", "nr_inodes=1", 0x20); }, EINVAL },
	{ "remount larger", []() -> long { return tmount("/t/small", "nr_inodes=3", 0x20); }, 0 },
	{ "a link after the remount", []() -> long { return c(sys::linkat, AT_FDCWD, (long)"/t/small/a", AT_FDCWD, (long)"/t/small/c", 0); }, 0 },
	{ "umount the small one", []() -> long { return c(sys::umount, (long)"/t/small", 0); }, 0 },
	{ "rmdir /t/small", []() -> long { return unlink_("/t/small", AT_REMOVEDIR); }, 0 },
	{ "symlink over-long target", []() -> long { static char t[4097]; for (int i = 0; i < 4096; i++) t[i] = 'a'; return c(sys::symlinkat, (long)t, AT_FDCWD, (long)"/t/s"); }, ENAMETOOLONG },
	{ "symlink of 300 bytes", []() -> long { return c(sys::symlinkat, (long)long_name, AT_FDCWD, (long)"/t/s"); }, 0 },
	{ "readlink of 300 bytes", []() -> long { return readlink_("/t/s", sizeof(buf)); }, 299 },
	{ "readlink text of 300 bytes", []() -> long { return flag(same(buf, long_name, 299)); }, 1 },
	{ "unlink the long link", []() -> long { return unlink_("/t/s"); }, 0 },
};

/* The common table again, then tmpfs's steps, in a child whose root is a
 * tmpfs instance. */
void tmpfs_round()
{
	check("mkdir /tm", mkdir_("/tm"), 0);
	if (!check("mount tmpfs", tmount("/tm", "size=64k,nr_inodes=32"), 0))
		return;
	long pid = fork();
	if (pid == 0) {
		check.failures = 0;
		check("chroot to the tmpfs", c(sys::chroot, (long)"/tm"), 0);
		check("chdir to its root", c(sys::chdir, (long)"/"), 0);
		int steps = 0;
		for (const step &s : FILE_STEPS) {
			check(s.what, s.run(), s.want);
			steps++;
		}
		for (const step &s : TMPFS_STEPS) {
			check(s.what, s.run(), s.want);
			steps++;
		}
		uputs(1, "fscalls: tmpfs: ");
		uputn(1, steps);
		uputs(1, " file calls, ");
		uputn(1, check.failures);
		uputs(1, " failures\n");
		exit_now(check.failures ? 1 : 0);
	}
	int status = -1;
	check("wait for the tmpfs child", wait4(pid, &status), pid);
	check("the tmpfs round passed", status, 0);
	check("files stay in the instance", stat_("/tm/t"), 0);
	check("umount tmpfs", c(sys::umount, (long)"/tm", 0), 0);
	check("the instance is gone", stat_("/tm/t"), ENOENT);
}

/* ---- a pipe between two processes -------------------------------------- */

void pipe_between_processes()
{
	int down[2], up[2];
	if (!check("pipe2 down", c(sys::pipe2, (long)down, 0), 0) || !check("pipe2 up", c(sys::pipe2, (long)up, 0), 0))
		return;
	long pid = fork();
	if (pid == 0) {
		close(down[1]);
		close(up[0]);
		char b[16];
		int code = 0;
		if (read(down[0], b, sizeof(b)) != 4 || !same(b, "ping", 4))
			code |= 1;
		if (write(up[1], "pong", 4) != 4)
			code |= 2;
		if (read(down[0], b, sizeof(b)) != 0) /* end of file once the parent closes */
			code |= 4;
		exit_now(code);
	}
	check("fork", pid > 0, 1);
	close(down[0]);
	close(up[1]);
	char b[16];
	check("pipe parent to child", write(down[1], "ping", 4), 4);
	check("pipe child to parent", read(up[0], b, sizeof(b)), 4);
	check("pipe child's data", same(b, "pong", 4), 1);
	close(down[1]);
	int status = -1;
	check("wait for the pipe child", wait4(pid, &status), pid);
	check("pipe child saw data and end of file", status, 0);
	check("end of file after the writer exited", read(up[0], b, sizeof(b)), 0);
	close(up[0]);
	check("no child left", wait4(-1, &status), ECHILD);

	/* A broken pipe: with SIGPIPE blocked the write fails with -32. */
	unsigned long mask = 1UL << (SIGPIPE - 1), old = 0;
	check("block SIGPIPE", c(sys::rt_sigprocmask, 0, (long)&mask, (long)&old, 8), 0);
	int p[2];
	c(sys::pipe2, (long)p, 0);
	close(p[0]);
	check("write to a pipe without readers", write(p[1], "x", 1), EPIPE);
	close(p[1]);
	/* Ignored instead, in a child: the same error, and the child lives on. */
	pid = fork();
	if (pid == 0) {
		kernel_sigaction ign = { (void (*)(int, void *, void *))1, 0, nullptr, 0 };
		unsigned long none = 0;
		c(sys::rt_sigprocmask, 2, (long)&none, 0, 8);
		rt_sigaction(SIGPIPE, &ign, nullptr);
		int q[2];
		c(sys::pipe2, (long)q, 0);
		close(q[0]);
		exit_now(write(q[1], "x", 1) == EPIPE ? 0 : 1);
	}
	check("wait for the ignoring child", wait4(pid, &status), pid);
	check("ignored SIGPIPE: the write fails, the child exits", status, 0);
	c(sys::rt_sigprocmask, 2, (long)&old, 0, 8);
}

/* ---- proc and sysfs ---------------------------------------------------- */

/* Reads a whole small file into buf, terminated; the length or an error. */
using ::slurp;
long slurp(const char *path) { return slurp(path, buf, sizeof(buf)); }

/* The decimal number after the first occurrence of key in buf, or -1. */
long field(const char *key)
{
	size_t k = ustrlen(key);
	for (const char *s = buf; *s; s++) {
		if (!same(s, key, k))
			continue;
		s += k;
		while (*s == ' ' || *s == '\t')
			s++;
		if (*s < '0' || *s > '9')
			return -1;
		long v = 0;
		while (*s >= '0' && *s <= '9')
			v = v * 10 + (*s++ - '0');
		return v;
	}
	return -1;
}

long mount_(const char *src, const char *dir, const char *type, unsigned long flags = 0)
{
	return c(sys::mount, (long)src, (long)dir, (long)type, (long)flags, 0);
}

void proc_and_sysfs()
{
	check("mkdir /proc", mkdir_("/proc"), 0);
	check("mount of an unknown type", mount_("none", "/proc", "nosuchfs"), ENODEV);
	check("mount with the no-user bit", mount_("proc", "/proc", "proc", 0x80000000UL), EINVAL);
	check("mount on a missing directory", mount_("proc", "/nowhere", "proc"), ENOENT);
	check("mount bad type pointer", c(sys::mount, (long)"proc", (long)"/proc", (long)BAD, 0, 0), EFAULT);
	check("mount proc", mount_("proc", "/proc", "proc"), 0);

	long pid = getpid();
	check("/proc/self/stat", slurp("/proc/self/stat") > 0, 1);
	check("stat: pid matches getpid", field(""), pid);
	check("stat: the name", starts(buf, "1 (init) "), 1);
	long fields = 1;
	for (const char *s = buf; *s; s++)
		fields += *s == ' ';
	check("stat: 52 fields", fields, 52);
	check("/proc/self/status", slurp("/proc/self/status") > 0, 1);
	check("status: the name", starts(buf, "Name:\tinit\n"), 1);
	check("status: pid matches getpid", field("\nPid:"), pid);
	check("status: parent", field("\nPPid:"), 0);
	check("/proc/meminfo", slurp("/proc/meminfo") > 0, 1);
	long total = field("MemTotal:"), free = field("MemFree:");
	check("meminfo: MemTotal first", starts(buf, "MemTotal:"), 1);
	check("meminfo: a total", total > 0, 1);
	check("meminfo: free within total", free >= 0 && free <= total, 1);
	check("/proc/uptime", slurp("/proc/uptime") > 0, 1);
	check("uptime: seconds.hundredths", buf[0] >= '0' && buf[0] <= '9' && field("") >= 0, 1);
	{
		const char *dot = buf;
		while (*dot && *dot != '.')
			dot++;
		check("uptime: two figures", *dot == '.' && dot[3] == ' ' && buf[ustrlen(buf) - 1] == '\n', 1);
	}
	check("umount bad flags", c(sys::umount, (long)"/proc", 0x10), EINVAL);
	check("umount of a plain directory", c(sys::umount, (long)"/t", 0), EINVAL);
	check("umount proc", c(sys::umount, (long)"/proc", 0), 0);
	check("proc gone after umount", open_("/proc/self/stat", O_RDONLY), ENOENT);

	check("mkdir /sys", mkdir_("/sys"), 0);
	check("mount sysfs", mount_("sysfs", "/sys", "sysfs"), 0);
	long d = open_("/sys/devices/platform", O_RDONLY | O_DIRECTORY);
	check("open /sys/devices/platform", d >= 0, 1);
	/* The first device directory there, and its uevent attribute. */
	char path[300] = "/sys/devices/platform/";
	long n = c(sys::getdents64, d, (long)buf, sizeof(buf));
	bool found = false;
	for (long off = 0; n > 0 && off < n && !found;) {
		unsigned short reclen = *(unsigned short *)(buf + off + 16);
		const char *name = buf + off + 19;
		if (buf[off + 18] == 4 && name[0] != '.' && ustrlen(name) < 200) {
			size_t k = ustrlen(path);
			for (size_t i = 0; name[i]; i++)
				path[k++] = name[i];
			const char *tail = "/uevent";
			for (size_t i = 0; tail[i]; i++)
				path[k++] = tail[i];
			path[k] = 0;
			found = true;
		}
		off += reclen;
	}
	close((int)d);
	check("a platform device directory", found, 1);
	if (found) {
		uputs(1, "fscalls: reading ");
		uputs(1, path);
		uputs(1, "\n");
		check("platform device uevent", slurp(path) > 0, 1);
		check("uevent names its driver or device", starts(buf, "DRIVER=") || starts(buf, "OF_NAME=") ||
				starts(buf, "MODALIAS=") || starts(buf, "OF_"), 1);
	}
	check("umount sysfs", c(sys::umount, (long)"/sys", 0), 0);
}

} // namespace

extern "C" int main(int, char **, char **)
{
	for (size_t i = 0; i < sizeof(long_name) - 1; i++)
		long_name[i] = 'n';
	long_name[0] = '/';
	long_name[1] = 't';
	long_name[2] = '/';
	long_name[sizeof(long_name) - 1] = 0;

	int steps = 0;
	for (const step &s : FILE_STEPS) {
		check(s.what, s.run(), s.want);
		steps++;
	}
	tmpfs_round();
	pipe_between_processes();
	proc_and_sysfs();

	uputs(1, "fscalls: ");
	uputn(1, steps);
	uputs(1, " file calls, ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures && getpid() == 1)
		power_off();
	return check.failures ? 1 : 0;
}
