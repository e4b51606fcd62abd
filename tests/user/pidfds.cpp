/* pidfds from user space, run as /init: pidfd_open of a running child
 * (close-on-exec, not readable while it lives, its fdinfo numbers), a copy
 * of one of the child's files through pidfd_getfd, the child killed
 * through pidfd_send_signal, readable once it has exited and reaped
 * through waitid on the pidfd, the fdinfo's -1 once it is gone; clone3
 * with CLONE_PIDFD writing a usable descriptor; and the refusals of both
 * calls.  Every failure is one "pidfds: FAIL" line; the run powers off only
 * when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

constexpr long EINVAL = -22, EBADF = -9, ESRCH = -3;
constexpr long NR_PPOLL = 73, NR_WAITID = 95, NR_CLONE3 = 435, NR_PIDFD_OPEN = 434, NR_PIDFD_GETFD = 438,
	       NR_PIDFD_SEND_SIGNAL = 424, NR_GETPID = 172;
constexpr int F_GETFD = 1, FD_CLOEXEC = 1, POLLIN = 1, P_PIDFD = 3, WEXITED = 4, SIGKILL = 9, CLD_KILLED = 2,
	      CLD_EXITED = 1;
constexpr unsigned long CLONE_PIDFD = 0x1000;

uchecker check{ "pidfds" };

struct pollfd_rec {
	int fd;
	short events, revents;
};

/* poll of one descriptor: the returned events, or the error. */
long poll_one(int fd, long timeout_ns)
{
	pollfd_rec p = { fd, POLLIN, 0 };
	struct {
		long sec, nsec;
	} ts = { timeout_ns / 1000000000, timeout_ns % 1000000000 };
	long r = sys::call(NR_PPOLL, (long)&p, 1, timeout_ns < 0 ? 0 : (long)&ts, 0, 8);
	return r < 0 ? r : p.revents;
}

/* The siginfo fields waitid fills for a child. */
struct child_info {
	int signo, errno_, code, pad;
	int pid, uid, status;
	char rest[128 - 28];
};

long pidfd_open(long pid, unsigned int flags) { return sys::call(NR_PIDFD_OPEN, pid, flags); }

/* /proc/self/fdinfo/<fd> into buf. */
long read_fdinfo(int fd, char *buf, size_t size)
{
	char path[40] = "/proc/self/fdinfo/";
	size_t n = ustrlen(path);
	char digits[12];
	int d = 0;
	do {
		digits[d++] = (char)('0' + fd % 10);
		fd /= 10;
	} while (fd);
	while (d)
		path[n++] = digits[--d];
	path[n] = 0;
	long f = sys::call(sys::openat, -100, (long)path, 0, 0);
	if (f < 0)
		return f;
	long len = sys::call(sys::read, f, (long)buf, (long)size - 1);
	sys::call(sys::close, f);
	if (len >= 0)
		buf[len] = 0;
	return len;
}

bool contains(const char *s, const char *part)
{
	size_t n = ustrlen(part);
	for (; *s; s++) {
		size_t i = 0;
		while (i < n && s[i] == part[i])
			i++;
		if (i == n)
			return true;
	}
	return false;
}

/* "Pid:\t<nr>\nNSpid:\t<nr>\n" for a pid seen from its own namespace. */
void expect_fdinfo(const char *what, int fd, long nr)
{
	char want[64] = "Pid:\t";
	size_t n = ustrlen(want);
	char num[24];
	int d = 0;
	long v = nr < 0 ? -nr : nr;
	do {
		num[d++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	char dec[24];
	size_t k = 0;
	if (nr < 0)
		dec[k++] = '-';
	while (d)
		dec[k++] = num[--d];
	dec[k] = 0;
	for (size_t i = 0; dec[i]; i++)
		want[n++] = dec[i];
	const char *mid = "\nNSpid:\t";
	for (size_t i = 0; mid[i]; i++)
		want[n++] = mid[i];
	for (size_t i = 0; dec[i]; i++)
		want[n++] = dec[i];
	want[n++] = '\n';
	want[n] = 0;
	static char buf[512];
	long len = read_fdinfo(fd, buf, sizeof(buf));
	if (len <= 0 || !contains(buf, want)) {
		check.fail(what, len, (long)n);
		uputs(1, buf);
	}
}

void opened_child(void)
{
	int pipefd[2];
	check("pipe2", sys::call(sys::pipe2, (long)pipefd, 0), 0);
	long child = fork();
	if (child == 0) {
		/* Holds the pipe's write end as descriptor 10 and waits on a
		 * pipe of its own that nobody writes. */
		sys::call(sys::dup3, pipefd[1], 10, 0);
		int own[2];
		char c;
		sys::call(sys::pipe2, (long)own, 0);
		for (;;)
			sys::call(sys::read, own[0], (long)&c, 1);
	}
	sys::call(sys::close, pipefd[1]);
	long pfd = pidfd_open(child, 0);
	if (pfd < 0) {
		check.fail("pidfd_open of a child", pfd, 0);
		kill(child, SIGKILL);
		wait4(child, nullptr);
		return;
	}
	check("pidfd is close-on-exec", sys::call(sys::fcntl, pfd, F_GETFD), FD_CLOEXEC);
	check("live child: not readable", poll_one((int)pfd, 0), 0);
	expect_fdinfo("fdinfo of a live child", (int)pfd, child);

	/* The child's descriptor 10 is our pipe's write end: a byte written
	 * through the copy arrives at our read end.  Wait until the child has
	 * made it. */
	long copy = -1;
	for (int i = 0; i < 200 && copy < 0; i++) {
		copy = sys::call(NR_PIDFD_GETFD, pfd, 10, 0);
		if (copy < 0)
			sys::call(sys::sched_yield);
	}
	if (copy < 0) {
		check.fail("pidfd_getfd of the child's descriptor", copy, 0);
	} else {
		check("copied descriptor is close-on-exec", sys::call(sys::fcntl, copy, F_GETFD), FD_CLOEXEC);
		char c = 'x', got = 0;
		check("write through the copy", sys::call(sys::write, copy, (long)&c, 1), 1);
		check("read at our end", sys::call(sys::read, pipefd[0], (long)&got, 1), 1);
		check("the byte", got, 'x');
		sys::call(sys::close, copy);
	}
	check("pidfd_getfd of a closed descriptor", sys::call(NR_PIDFD_GETFD, pfd, 500, 0), EBADF);
	check("pidfd_getfd with flags", sys::call(NR_PIDFD_GETFD, pfd, 10, 1), EINVAL);

	check("pidfd_send_signal", sys::call(NR_PIDFD_SEND_SIGNAL, pfd, SIGKILL, 0, 0), 0);
	check("exited child: readable", poll_one((int)pfd, 5000000000L), POLLIN);
	child_info info = {};
	check("waitid on the pidfd", sys::call(NR_WAITID, P_PIDFD, pfd, (long)&info, WEXITED, 0), 0);
	check("waitid pid", info.pid, child);
	check("waitid code", info.code, CLD_KILLED);
	check("waitid status", info.status, SIGKILL);
	expect_fdinfo("fdinfo of a reaped child", (int)pfd, -1);
	check("pidfd_send_signal to a reaped child", sys::call(NR_PIDFD_SEND_SIGNAL, pfd, SIGKILL, 0, 0), ESRCH);
	sys::call(sys::close, pfd);
	sys::call(sys::close, pipefd[0]);
}

struct clone_args {
	unsigned long flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid,
		set_tid_size, cgroup;
};

void clone3_pidfd(void)
{
	int pfd = -1;
	clone_args args = {};
	args.flags = CLONE_PIDFD;
	args.pidfd = (unsigned long)&pfd;
	args.exit_signal = SIGCHLD;
	long child = sys::call(NR_CLONE3, (long)&args, sizeof(args));
	if (child == 0)
		exit_now(7);
	if (child < 0) {
		check.fail("clone3 with CLONE_PIDFD", child, 0);
		return;
	}
	if (pfd < 0) {
		check.fail("clone3 wrote the pidfd", pfd, 3);
		wait4(child, nullptr);
		return;
	}
	check("clone3 pidfd is close-on-exec", sys::call(sys::fcntl, pfd, F_GETFD), FD_CLOEXEC);
	check("clone3 child: readable after exit", poll_one(pfd, 5000000000L), POLLIN);
	child_info info = {};
	check("waitid on the clone3 pidfd", sys::call(NR_WAITID, P_PIDFD, pfd, (long)&info, WEXITED, 0), 0);
	check("clone3 waitid pid", info.pid, child);
	check("clone3 waitid code", info.code, CLD_EXITED);
	check("clone3 waitid status", info.status, 7);
	sys::call(sys::close, pfd);
}

void refusals(void)
{
	long self = sys::call(NR_GETPID);
	struct row {
		const char *what;
		long pid;
		unsigned int flags;
		long want;
	} rows[] = {
		{ "pidfd_open with an unknown flag", self, 1, EINVAL },
		{ "pidfd_open with close-on-exec", self, 0x80000, EINVAL },
		{ "pidfd_open of pid 0", 0, 0, EINVAL },
		{ "pidfd_open of a negative pid", -1, 0x800, EINVAL },
		{ "pidfd_open of a number not in use", 4000000, 0, ESRCH },
	};
	for (const row &r : rows)
		check(r.what, pidfd_open(r.pid, r.flags), r.want);
	long nb = pidfd_open(self, 0x800);
	if (nb < 0)
		check.fail("pidfd_open non-blocking", nb, 0);
	else
		sys::call(sys::close, nb);
	/* A descriptor that is not a pidfd, and one that is not open. */
	check("pidfd_getfd on a non-pidfd", sys::call(NR_PIDFD_GETFD, 1, 0, 0), EBADF);
	check("pidfd_getfd on a closed descriptor", sys::call(NR_PIDFD_GETFD, 900, 0, 0), EBADF);
	/* CLONE_PIDFD with the same address as the parent tid. */
	int slot = -1;
	clone_args args = {};
	args.flags = CLONE_PIDFD | 0x00100000UL; /* CLONE_PARENT_SETTID */
	args.pidfd = args.parent_tid = (unsigned long)&slot;
	args.exit_signal = SIGCHLD;
	check("clone3 pidfd and parent tid at one address", sys::call(NR_CLONE3, (long)&args, sizeof(args)), EINVAL);
}

} // namespace

int main(int, char **, char **)
{
	long made = sys::call(sys::mkdirat, -100, (long)"/proc", 0555);
	if (made != 0 && made != -17)
		check.fail("mkdir /proc", made, 0);
	check("mount proc", sys::call(sys::mount, (long)"proc", (long)"/proc", (long)"proc", 0, 0), 0);
	opened_child();
	clone3_pidfd();
	refusals();
	uputs(1, "pidfds: ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures)
		power_off();
	return 1;
}
