/* File locks from user space, run as /init: the fcntl lock description's
 * errors, byte-range merging and splitting as another process sees them
 * through F_GETLK, blocking F_SETLKW woken by the holder's unlock, the
 * deadlock refusal, open-file-description locks, flock's per-open rules,
 * release at close of any descriptor and at exit, and the /proc/locks
 * lines.  Every failure is one "locks: FAIL" line; the run powers off only
 * when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

constexpr int O_CREAT = 0x40;
constexpr long EBADF = -9, EAGAIN = -11, EFAULT = -14, EINVAL = -22, EDEADLK = -35, EOVERFLOW = -75;
constexpr int F_GETLK = 5, F_SETLK = 6, F_SETLKW = 7, F_OFD_GETLK = 36, F_OFD_SETLK = 37, F_OFD_SETLKW = 38;
constexpr short F_RDLCK = 0, F_WRLCK = 1, F_UNLCK = 2;
constexpr int LOCK_SH = 1, LOCK_EX = 2, LOCK_NB = 4, LOCK_UN = 8;
constexpr long NR_FLOCK = 32;
constexpr long MAXOFF = 0x7fffffffffffffffL;

struct flock_rec {
	short type, whence;
	long start, len;
	int pid, pad;
};
static_assert(sizeof(flock_rec) == 32);

void *const BAD = (void *)16;
uchecker check{ "locks" };
const char *const PATH = "/lockfile";

int open_rw() { return openat(AT_FDCWD, PATH, O_RDWR | O_CREAT, 0644); }

long lk(int fd, int cmd, short type, long start, long len, short whence = 0, int pid = 0)
{
	flock_rec r = { type, whence, start, len, pid, 0 };
	return c(sys::fcntl, fd, cmd, (long)&r);
}

/* F_GETLK for [start, start+len) of the given type: the conflicting
 * lock's record, or type F_UNLCK. */
flock_rec getlk(int fd, short type, long start, long len, int cmd = F_GETLK)
{
	flock_rec r = { type, 0, start, len, 0, 0 };
	long e = c(sys::fcntl, fd, cmd, (long)&r);
	if (e)
		r.type = (short)e;
	return r;
}

void sleep_ms(long ms)
{
	long ts[2] = { ms / 1000, (ms % 1000) * 1000000 };
	c(sys::nanosleep, (long)ts, 0);
}

bool contains(const char *s, long n, const char *needle)
{
	size_t m = ustrlen(needle);
	for (long i = 0; i + (long)m <= n; i++) {
		size_t j = 0;
		while (j < m && s[i + (long)j] == needle[j])
			j++;
		if (j == m)
			return true;
	}
	return false;
}

char text[2048];
long read_proc_locks()
{
	int fd = openat(AT_FDCWD, "/proc/locks", O_RDONLY);
	if (fd < 0)
		return fd;
	long n = 0, r;
	while ((r = read(fd, text + n, sizeof(text) - 1 - (size_t)n)) > 0)
		n += r;
	close(fd);
	text[n] = 0;
	return n;
}

/* Runs fn in a child process; returns its exit code (or -1). */
int in_child(int (*fn)(void))
{
	long pid = fork();
	if (pid == 0)
		exit_group(fn());
	int status = 0;
	if (wait4(pid, &status) != pid || !exited(status))
		return -1;
	return exit_code(status);
}

/* ---- the description's errors --------------------------------------- */

void bad_input(int fd)
{
	int ro = openat(AT_FDCWD, PATH, O_RDONLY);
	int wo = openat(AT_FDCWD, PATH, O_WRONLY);
	check("whence 3", lk(fd, F_SETLK, F_RDLCK, 0, 1, 3), EINVAL);
	check("negative start", lk(fd, F_SETLK, F_RDLCK, -10, 1), EINVAL);
	check("start+len overflow", lk(fd, F_SETLK, F_RDLCK, MAXOFF, 2), EOVERFLOW);
	check("negative length before 0", lk(fd, F_SETLK, F_RDLCK, 5, -6), EINVAL);
	check("bad type", lk(fd, F_SETLK, 7, 0, 1), EINVAL);
	check("F_GETLK of an unlock", lk(fd, F_GETLK, F_UNLCK, 0, 1), EINVAL);
	check("F_OFD_SETLK with a pid", lk(fd, F_OFD_SETLK, F_RDLCK, 0, 1, 0, 1), EINVAL);
	check("F_OFD_GETLK with a pid", lk(fd, F_OFD_GETLK, F_RDLCK, 0, 1, 0, 1), EINVAL);
	check("bad record pointer", c(sys::fcntl, fd, F_SETLK, (long)BAD), EFAULT);
	check("F_GETLK bad record pointer", c(sys::fcntl, fd, F_GETLK, (long)BAD), EFAULT);
	check("read lock on a write-only file", lk(wo, F_SETLK, F_RDLCK, 0, 1), EBADF);
	check("write lock on a read-only file", lk(ro, F_SETLK, F_WRLCK, 0, 1), EBADF);
	check("lock on a bad descriptor", lk(99, F_SETLK, F_RDLCK, 0, 1), EBADF);
	check("flock bad descriptor", c(NR_FLOCK, 99, LOCK_SH), EBADF);
	check("flock command 3", c(NR_FLOCK, fd, 3), EINVAL);
	check("flock command 0", c(NR_FLOCK, fd, 0), EINVAL);
	check("unlock of nothing", lk(fd, F_SETLK, F_UNLCK, 0, 0), 0);
	check("negative length", lk(fd, F_SETLK, F_RDLCK, 10, -5), 0);
	check("unlock all", lk(fd, F_SETLK, F_UNLCK, 0, 0), 0);
	close(ro);
	close(wo);
}

/* ---- ranges seen by another process ---------------------------------- */

int g_fd;
int child_sees_merge()
{
	flock_rec r = getlk(g_fd, F_RDLCK, 0, 0);
	int bad = 0;
	bad += !check("merged type", r.type, F_WRLCK);
	bad += !check("merged start", r.start, 0);
	bad += !check("merged length", r.len, 200);
	bad += !check("merged pid", r.pid, 1);
	return bad;
}

int child_sees_split()
{
	int bad = 0;
	flock_rec r = getlk(g_fd, F_WRLCK, 0, 0);
	bad += !check("split first part", r.start * 1000 + r.len, 0 * 1000 + 50);
	bad += !check("split first type", r.type, F_RDLCK);
	r = getlk(g_fd, F_RDLCK, 0, 0);
	bad += !check("split middle part", r.start * 1000 + r.len, 50 * 1000 + 10);
	r = getlk(g_fd, F_WRLCK, 60, 0);
	bad += !check("split last part", r.start * 1000 + r.len, 60 * 1000 + 40);
	r = getlk(g_fd, F_WRLCK, 100, 0);
	bad += !check("beyond the split", r.type, F_UNLCK);
	return bad;
}

int child_sees_hole()
{
	int bad = 0;
	bad += !check("hole is free", getlk(g_fd, F_WRLCK, 50, 10).type, F_UNLCK);
	bad += !check("left of the hole", getlk(g_fd, F_WRLCK, 49, 1).type, F_RDLCK);
	bad += !check("right of the hole", getlk(g_fd, F_WRLCK, 60, 1).type, F_RDLCK);
	return bad;
}

int child_sees_nothing()
{
	return !check("no lock left", getlk(g_fd, F_WRLCK, 0, 0).type, F_UNLCK);
}

int child_takes_lock_and_exits()
{
	int fd = open_rw();
	return !check("child lock", lk(fd, F_SETLK, F_WRLCK, 0, 0), 0);
}

void ranges(int fd)
{
	g_fd = fd;
	check("write 0-99", lk(fd, F_SETLK, F_WRLCK, 0, 100), 0);
	check("write 100-199", lk(fd, F_SETLK, F_WRLCK, 100, 100), 0);
	check("child sees one lock 0-199", in_child(child_sees_merge), 0);
	check("unlock", lk(fd, F_SETLK, F_UNLCK, 0, 0), 0);
	check("read 0-99", lk(fd, F_SETLK, F_RDLCK, 0, 100), 0);
	check("write 50-59", lk(fd, F_SETLK, F_WRLCK, 50, 10), 0);
	check("child sees three locks", in_child(child_sees_split), 0);
	check("unlock 50-59", lk(fd, F_SETLK, F_UNLCK, 50, 10), 0);
	check("child sees the hole", in_child(child_sees_hole), 0);

	/* Closing any descriptor of the file drops all of our locks on it. */
	int other = open_rw();
	check("close of another descriptor", close(other), 0);
	check("child sees no lock after close", in_child(child_sees_nothing), 0);

	/* A lock of an exited process is gone. */
	check("child exits holding a lock", in_child(child_takes_lock_and_exits), 0);
	check("lock of the exited child gone", lk(fd, F_SETLK, F_WRLCK, 0, 0), 0);
	check("unlock", lk(fd, F_SETLK, F_UNLCK, 0, 0), 0);
}

/* ---- blocking and deadlock ------------------------------------------- */

int child_deadlock()
{
	int fd = open_rw();
	if (lk(fd, F_SETLK, F_WRLCK, 1, 1))
		return 10;
	/* Wait (the parent holds byte 0); the parent then asks for byte 1,
	 * which closes the cycle, and gets EDEADLK; its unlock wakes us. */
	long r = lk(fd, F_SETLKW, F_WRLCK, 0, 1);
	if (r)
		return 11;
	flock_rec got = getlk(fd, F_WRLCK, 0, 2);
	(void)got;
	return 0;
}

void blocking(int fd)
{
	check("hold byte 0", lk(fd, F_SETLK, F_WRLCK, 0, 1), 0);
	long pid = fork();
	if (pid == 0)
		exit_group(child_deadlock());
	/* Until the child holds byte 1 and waits for byte 0. */
	bool waiting = false;
	for (int i = 0; i < 200 && !waiting; i++) {
		sleep_ms(10);
		long n = read_proc_locks();
		waiting = n > 0 && contains(text, n, "-> POSIX");
	}
	check("child waits (seen in /proc/locks)", waiting, 1);
	check("non-blocking request for the child's byte", lk(fd, F_SETLK, F_WRLCK, 1, 1), EAGAIN);
	flock_rec r = getlk(fd, F_WRLCK, 1, 1);
	check("F_GETLK names the child", r.pid, pid);
	check("deadlock refused", lk(fd, F_SETLKW, F_WRLCK, 1, 1), EDEADLK);
	check("unlock byte 0 wakes the child", lk(fd, F_SETLK, F_UNLCK, 0, 1), 0);
	int status = 0;
	check("child wait", wait4(pid, &status), pid);
	check("child got byte 0 after the wake-up", exited(status) ? exit_code(status) : -1, 0);
}

/* ---- open file description locks and flock -------------------------- */

int child_ofd_getlk()
{
	flock_rec r = getlk(g_fd, F_WRLCK, 0, 0, F_OFD_GETLK);
	return !check("F_OFD_GETLK pid of an OFD lock", r.pid, -1) + !check("OFD lock seen", r.type, F_WRLCK);
}

void ofd(int fd)
{
	int a = open_rw(), b = open_rw();
	check("POSIX locks of one process through two files", lk(a, F_SETLK, F_WRLCK, 0, 10), 0);
	check("... never conflict", lk(b, F_SETLK, F_WRLCK, 5, 10), 0);
	check("unlock", lk(a, F_SETLK, F_UNLCK, 0, 0), 0);
	check("OFD lock through one file", lk(a, F_OFD_SETLK, F_WRLCK, 0, 10), 0);
	check("OFD lock through another conflicts", lk(b, F_OFD_SETLK, F_WRLCK, 5, 1), EAGAIN);
	check("OFD request conflicting with it waits (non-blocking)", lk(b, F_OFD_SETLK, F_RDLCK, 9, 1), EAGAIN);
	g_fd = b;
	check("child sees the OFD lock with pid -1", in_child(child_ofd_getlk), 0);
	check("close of the OFD lock's file", close(a), 0);
	check("OFD lock gone with its file", lk(b, F_OFD_SETLKW, F_WRLCK, 0, 10), 0);
	check("OFD unlock", lk(b, F_OFD_SETLK, F_UNLCK, 0, 0), 0);
	close(b);

	/* flock: per open file. */
	int d = (int)c(sys::dup, fd);
	int e = open_rw();
	check("flock exclusive", c(NR_FLOCK, fd, LOCK_EX), 0);
	check("flock through a dup'ed descriptor", c(NR_FLOCK, d, LOCK_EX | LOCK_NB), 0);
	check("flock through a separate open", c(NR_FLOCK, e, LOCK_SH | LOCK_NB), EAGAIN);
	check("flock downgrade", c(NR_FLOCK, fd, LOCK_SH), 0);
	check("shared flock through the other open", c(NR_FLOCK, e, LOCK_SH | LOCK_NB), 0);
	long n = read_proc_locks();
	check("/proc/locks shows two FLOCK lines", contains(text, n, "FLOCK  ADVISORY  READ ") &&
							   contains(text, n, "2: FLOCK  ADVISORY  READ "), 1);
	check("flock unlock", c(NR_FLOCK, fd, LOCK_UN), 0);
	check("flock unlock other", c(NR_FLOCK, e, LOCK_UN), 0);
	close(d);
	close(e);
}

void proc_lines(int fd)
{
	check("write lock to end of file", lk(fd, F_SETLK, F_WRLCK, 0, 0), 0);
	check("unlock", lk(fd, F_SETLK, F_UNLCK, 0, 0), 0);
	check("write lock 5 to end of file", lk(fd, F_SETLK, F_WRLCK, 5, 0), 0);
	long n = read_proc_locks();
	check("/proc/locks readable", n > 0, 1);
	check("/proc/locks POSIX line", contains(text, n, "1: POSIX  ADVISORY  WRITE 1 "), 1);
	check("/proc/locks EOF range", contains(text, n, " 5 EOF\n"), 1);
	check("read lock 10-19", lk(fd, F_SETLK, F_RDLCK, 10, 10), 0);
	n = read_proc_locks();
	check("/proc/locks read lock", contains(text, n, "READ  1 "), 1);
	check("/proc/locks closed range", contains(text, n, " 10 19\n"), 1);
	check("unlock", lk(fd, F_SETLK, F_UNLCK, 0, 0), 0);
	n = read_proc_locks();
	check("/proc/locks empty after unlock", n, 0);
}

} // namespace

extern "C" int main(int, char **, char **)
{
	c(sys::mkdirat, AT_FDCWD, (long)"/proc", 0755);
	check("mount proc", c(sys::mount, (long)"proc", (long)"/proc", (long)"proc", 0, 0), 0);
	int fd = open_rw();
	check("open", fd >= 0, 1);
	check("write", write(fd, "0123456789", 10), 10);

	bad_input(fd);
	ranges(fd);
	proc_lines(fd);
	blocking(fd);
	ofd(fd);

	uputs(1, "locks: ");
	uputn(1, check.checks);
	uputs(1, " checks, ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures)
		power_off();
	for (;;)
		c(sys::exit, 1);
}
