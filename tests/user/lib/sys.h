/* The system-call layer of the project's own user-space test programs: the
 * call numbers of the 64-bit table and inline callers.  A call takes its
 * number in x8 and up to six arguments in x0-x5, traps with svc #0 and
 * returns its result in x0: a negative value from -4095 to -1 is an error. */
#pragma once

typedef unsigned long size_t;
typedef long ssize_t;
typedef unsigned long uintptr_t;

namespace sys {

enum nr : long {
	getcwd = 17,
	dup = 23,
	dup3 = 24,
	fcntl = 25,
	ioctl = 29,
	mknodat = 33,
	mkdirat = 34,
	unlinkat = 35,
	symlinkat = 36,
	linkat = 37,
	renameat = 38,
	umount = 39,
	mount = 40,
	statfs = 43,
	fstatfs = 44,
	truncate = 45,
	ftruncate = 46,
	fallocate = 47,
	chdir = 49,
	fchdir = 50,
	chroot = 51,
	openat = 56,
	close = 57,
	pipe2 = 59,
	getdents64 = 61,
	lseek = 62,
	read = 63,
	write = 64,
	pread64 = 67,
	pwrite64 = 68,
	pselect6 = 72,
	readlinkat = 78,
	newfstatat = 79,
	newfstat = 80,
	sync = 81,
	fsync = 82,
	fdatasync = 83,
	sync_file_range = 84,
	exit = 93,
	exit_group = 94,
	nanosleep = 101,
	clock_gettime = 113,
	sched_yield = 124,
	kill = 129,
	rt_sigaction = 134,
	rt_sigprocmask = 135,
	rt_sigreturn = 139,
	reboot = 142,
	setpgid = 154,
	getpgid = 155,
	setsid = 157,
	uname = 160,
	getpid = 172,
	getppid = 173,
	gettid = 178,
	brk = 214,
	munmap = 215,
	clone = 220,
	execve = 221,
	mmap = 222,
	mprotect = 226,
	wait4 = 260,
	renameat2 = 276,
	syncfs = 267,
};

inline long call(long n, long a0 = 0, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0)
{
	register long x8 __asm__("x8") = n;
	register long x0 __asm__("x0") = a0;
	register long x1 __asm__("x1") = a1;
	register long x2 __asm__("x2") = a2;
	register long x3 __asm__("x3") = a3;
	register long x4 __asm__("x4") = a4;
	register long x5 __asm__("x5") = a5;
	__asm__ volatile("svc #0"
			 : "+r"(x0)
			 : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
			 : "memory", "cc");
	return x0;
}

inline bool is_error(long r) { return r < 0 && r >= -4095; }

} // namespace sys

constexpr int AT_FDCWD = -100;
constexpr int O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2;

inline ssize_t write(int fd, const void *buf, size_t n) { return sys::call(sys::write, fd, (long)buf, (long)n); }
inline ssize_t read(int fd, void *buf, size_t n) { return sys::call(sys::read, fd, (long)buf, (long)n); }
inline int openat(int dirfd, const char *path, int flags, int mode = 0)
{
	return (int)sys::call(sys::openat, dirfd, (long)path, flags, mode);
}
inline int close(int fd) { return (int)sys::call(sys::close, fd); }
inline int getpid() { return (int)sys::call(sys::getpid); }
[[noreturn]] inline void exit_group(int status)
{
	for (;;)
		sys::call(sys::exit_group, status);
}
