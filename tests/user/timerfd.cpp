/* timerfd from user space, run as /init: the errors of create, settime,
 * gettime, read and the set-count request; the alarm clocks refused
 * without the wake-alarm capability; one-shot relative and absolute
 * timers; a 10 ms periodic timer read after a second returning every
 * period and running on; disarming with the old value reported; poll
 * readiness; the set-count request; and cancel-on-set timers reporting a
 * set real-time clock once.  Every failure is one "timerfd: FAIL" line;
 * the run powers off only when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/thread.h"

namespace {

constexpr long NR_CREATE = 85, NR_SETTIME = 86, NR_GETTIME = 87, NR_PPOLL = 73;
constexpr long EPERM = -1, EBADF = -9, EAGAIN = -11, EFAULT = -14, EINVAL = -22, ENOTTY = -25, ECANCELED = -125;
constexpr int TFD_NONBLOCK = 0x800, TFD_CLOEXEC = 0x80000, ABS = 1, CANCEL_ON_SET = 2;
constexpr unsigned long SET_TICKS = 0x40085400;
constexpr long MS = 1000000L, SEC = 1000000000L;

struct itspec {
	ts64 interval, value;
};

void *const BAD = (void *)16;
uchecker check{ "timerfd" };

bool check_in(const char *what, long got, long lo, long hi)
{
	if (got >= lo && got <= hi)
		return check(what, 0, 0);
	uputs(1, "timerfd: range ");
	uputn(1, lo);
	uputs(1, "..");
	uputn(1, hi);
	uputs(1, "\n");
	return check(what, got, lo);
}

long create(int clk, int flags = 0) { return c(NR_CREATE, clk, flags); }

long settime(int fd, int flags, long value_ns, long interval_ns = 0, itspec *old = nullptr)
{
	itspec n = { to_ts(interval_ns), to_ts(value_ns) };
	return c(NR_SETTIME, fd, flags, (long)&n, (long)old);
}

long ns(const ts64 &t) { return t.sec * SEC + t.nsec; }

long read_count(int fd)
{
	unsigned long v = 0;
	long r = read(fd, &v, sizeof(v));
	return r == 8 ? (long)v : r;
}

long readable(int fd)
{
	struct {
		int fd;
		short events, revents;
	} p = { fd, 1, 0 };
	ts64 zero = { 0, 0 };
	long r = c(NR_PPOLL, (long)&p, 1, (long)&zero, 0, 8);
	return r < 0 ? r : p.revents;
}

void sleep_ns(long t)
{
	ts64 ts = to_ts(t);
	c(sys::nanosleep, (long)&ts, 0);
}

/* ---- errors ------------------------------------------------------------ */

int g_alarm_fd;

int unprivileged_alarms()
{
	if (c(sys::setuid, 1000))
		return 100;
	int bad = 0;
	bad += !check("clock 8 without the capability", create(8), EPERM);
	bad += !check("clock 9 without the capability", create(9), EPERM);
	bad += !check("settime of an alarm timer without it", settime(g_alarm_fd, 0, SEC), EPERM);
	bad += !check("clock 1 still allowed", create(1) >= 0, 1);
	return bad;
}

void errors()
{
	struct {
		const char *what;
		long clk, flags, want;
	} creates[] = {
		{ "flag 1", 1, 1, EINVAL },     { "O_RDWR as flag", 1, O_RDWR, EINVAL },
		{ "clock 2", 2, 0, EINVAL },    { "clock 3", 3, 0, EINVAL },
		{ "clock 4", 4, 0, EINVAL },    { "clock 5", 5, 0, EINVAL },
		{ "clock 6", 6, 0, EINVAL },    { "clock 10", 10, 0, EINVAL },
		{ "clock 11", 11, 0, EINVAL },  { "clock -1", -1, 0, EINVAL },
	};
	for (auto &k : creates)
		check(k.what, create((int)k.clk, (int)k.flags), k.want);

	int fd = (int)create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
	check("create", fd >= 0, 1);
	check("close-on-exec", c(sys::fcntl, fd, 1), 1);
	int pfd[2];
	c(sys::pipe2, (long)pfd, 0);
	itspec good = { { 0, 0 }, { 1, 0 } };
	itspec out;
	struct {
		const char *what;
		long fd, flags;
		itspec v;
		long want;
	} sets[] = {
		{ "settime flag 4", fd, 4, good, EINVAL },
		{ "value nsec 1e9", fd, 0, { { 0, 0 }, { 0, 1000000000 } }, EINVAL },
		{ "value nsec -1", fd, 0, { { 0, 0 }, { 0, -1 } }, EINVAL },
		{ "value sec -1", fd, 0, { { 0, 0 }, { -1, 0 } }, EINVAL },
		{ "interval nsec 1e9", fd, 0, { { 0, 1000000000 }, { 1, 0 } }, EINVAL },
		{ "interval sec -1", fd, 0, { { -1, 0 }, { 1, 0 } }, EINVAL },
		{ "closed descriptor", 99, 0, good, EBADF },
		{ "a pipe is not a timerfd", pfd[0], 0, good, EINVAL },
	};
	for (auto &k : sets)
		check(k.what, c(NR_SETTIME, k.fd, k.flags, (long)&k.v, 0), k.want);
	check("settime bad new pointer", c(NR_SETTIME, fd, 0, (long)BAD, 0), EFAULT);
	check("settime bad old pointer", c(NR_SETTIME, fd, 0, (long)&good, (long)BAD), EFAULT);
	check("gettime bad pointer", c(NR_GETTIME, fd, (long)BAD), EFAULT);
	check("gettime closed descriptor", c(NR_GETTIME, 99, (long)&out), EBADF);
	check("gettime of a pipe", c(NR_GETTIME, pfd[0], (long)&out), EINVAL);
	close(pfd[0]);
	close(pfd[1]);

	check("disarm", settime(fd, 0, 0), 0);
	unsigned long v = 0;
	check("4-byte read", read(fd, &v, 4), EINVAL);
	check("non-blocking read with nothing", read(fd, &v, 8), EAGAIN);
	check("set count 0", c(sys::ioctl, fd, (long)SET_TICKS, (long)&v), EINVAL);
	check("set count bad pointer", c(sys::ioctl, fd, (long)SET_TICKS, (long)BAD), EFAULT);
	check("unknown request", c(sys::ioctl, fd, 0x5401, (long)&v), ENOTTY);
	v = 5;
	check("set count 5", c(sys::ioctl, fd, (long)SET_TICKS, (long)&v), 0);
	check("readable after set count", readable(fd), 1);
	check("read after set count 5", read_count(fd), 5);
	check("read bad buffer", (c(sys::ioctl, fd, (long)SET_TICKS, (long)&v), read(fd, BAD, 8)), EFAULT);
	close(fd);

	/* The alarm clocks need the wake-alarm capability, which root has. */
	long a8 = create(8), a9 = create(9);
	check("clock 8 as root", a8 >= 0, 1);
	check("clock 9 as root", a9 >= 0, 1);
	check("alarm timer runs", settime((int)a9, 0, 5 * MS) == 0 && (sleep_ns(20 * MS), read_count((int)a9)) == 1, 1);
	g_alarm_fd = (int)a8;
	long pid = fork();
	if (pid == 0)
		exit_group(unprivileged_alarms());
	int status = 0;
	wait4(pid, &status);
	check("unprivileged child", exited(status) ? exit_code(status) : -1, 0);
	close((int)a8);
	close((int)a9);
}

/* ---- timers ------------------------------------------------------------ */

void timers()
{
	int fd = (int)create(CLOCK_MONOTONIC);
	itspec now;

	/* One-shot relative. */
	long t0 = now_ns();
	check("arm 20 ms", settime(fd, 0, 20 * MS), 0);
	check("not readable before the expiry", readable(fd), 0);
	check("one-shot count", read_count(fd), 1);
	long t1 = now_ns();
	check("woke no earlier than asked", t1 - t0 >= 20 * MS, 1);
	check("gettime after a one-shot", c(NR_GETTIME, fd, (long)&now) == 0 && ns(now.value) == 0 && ns(now.interval) == 0, 1);

	/* One-shot absolute. */
	long target = now_ns() + 20 * MS;
	check("arm absolute", settime(fd, ABS, target), 0);
	check("absolute count", read_count(fd), 1);
	check("absolute: not before the time", now_ns() >= target, 1);
	check("absolute in the past fires at once", settime(fd, ABS, 1) == 0 && read_count(fd) == 1, 1);

	/* Disarming reports what was left. */
	itspec old;
	check("arm 10 s", settime(fd, 0, 10 * SEC, 0), 0);
	check("disarm with old value", settime(fd, 0, 0, 0, &old), 0);
	check_in("old value remaining", ns(old.value), 9 * SEC, 10 * SEC);
	check("old interval", ns(old.interval), 0);
	check("gettime disarmed", c(NR_GETTIME, fd, (long)&now) == 0 && ns(now.value) == 0, 1);
	sleep_ns(20 * MS);
	check("nothing after disarm", readable(fd), 0);

	/* A 10 ms periodic timer read after a second. */
	long start = now_ns();
	check("arm periodic", settime(fd, 0, 10 * MS, 10 * MS), 0);
	sleep_ns(1000 * MS);
	long count = read_count(fd);
	long end = now_ns();
	check_in("periods in a second", count, 100, (end - start) / (10 * MS) + 1);
	check("gettime periodic", c(NR_GETTIME, fd, (long)&now), 0);
	check_in("next period within 10 ms", ns(now.value), 1, 10 * MS);
	check("interval kept", ns(now.interval), 10 * MS);
	/* Since the first read: at least the next period, and no more than the
	 * periods that fit in the time that passed (a loaded host can stall
	 * this program for longer than a few periods). */
	long again = read_count(fd);
	check_in("still running", again, 1, (now_ns() - start) / (10 * MS) + 1 - count);
	check("old value of a periodic timer", settime(fd, 0, 0, 0, &old), 0);
	check("old interval of a periodic timer", ns(old.interval), 10 * MS);
	close(fd);
}

/* ---- cancel on set ----------------------------------------------------- */

/* Forward by a second: the real-time clock may not go back past the
 * monotonic one, which it equals here. */
long set_realtime_forward()
{
	ts64 t;
	clock_gettime(CLOCK_REALTIME, &t);
	t.sec += 1;
	return c(sys::clock_settime, CLOCK_REALTIME, (long)&t);
}

void cancel_on_set()
{
	int fd = (int)create(CLOCK_REALTIME);
	int plain = (int)create(CLOCK_REALTIME, TFD_NONBLOCK);
	int mono = (int)create(CLOCK_MONOTONIC, TFD_NONBLOCK);
	long later = now_ns(CLOCK_REALTIME) + 100 * SEC;
	check("arm cancel-on-set", settime(fd, ABS | CANCEL_ON_SET, later), 0);
	check("arm absolute without cancel", settime(plain, ABS, later), 0);
	check("arm monotonic with both flags", settime(mono, ABS | CANCEL_ON_SET, now_ns() + 100 * SEC), 0);
	check("set the real-time clock", set_realtime_forward(), 0);
	check("readable after the set", readable(fd), 1);
	check("read reports the set", read_count(fd), ECANCELED);
	check("not readable afterwards", readable(fd), 0);
	check("absolute timer without the flag", read_count(plain), EAGAIN);
	check("monotonic timer not concerned", read_count(mono), EAGAIN);

	check("set again", set_realtime_forward(), 0);
	unsigned long v = 3;
	check("set count after a set", c(sys::ioctl, fd, (long)SET_TICKS, (long)&v), ECANCELED);
	check("set count once the set is taken", c(sys::ioctl, fd, (long)SET_TICKS, (long)&v), 0);
	check("count read", read_count(fd), 3);

	check("set once more", set_realtime_forward(), 0);
	check("re-arming reports the set", settime(fd, ABS | CANCEL_ON_SET, later), ECANCELED);
	check("re-arming after that", settime(fd, ABS | CANCEL_ON_SET, later), 0);
	check("relative arming leaves the list", settime(fd, 0, 100 * SEC), 0);
	check("set after leaving", set_realtime_forward(), 0);
	check("no report after leaving", readable(fd), 0);
	close(fd);
	close(plain);
	close(mono);
}

} // namespace

extern "C" int main(int, char **, char **)
{
	errors();
	timers();
	cancel_on_set();

	uputs(1, "timerfd: ");
	uputn(1, check.checks);
	uputs(1, " checks, ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures)
		power_off();
	for (;;)
		c(sys::exit, 1);
}
