/* epoll from user space, run as /init: a table of epoll_create1,
 * epoll_ctl, epoll_pwait and epoll_pwait2 calls over pipes with the result
 * each must give (level-triggered, edge-triggered and one-shot items,
 * readable, writable, hang-up and error events, the user data, closing and
 * duplicating watched descriptors, nested instances, loops and path
 * limits, with the bad-descriptor, bad-pointer, bad-flag, missing,
 * existing and not-pollable errors); then waits that sleep: woken by
 * another process, ended by their time-outs, interrupted by a signal the
 * temporary mask lets through, and an exclusive wake-up that reaches one
 * of two waiters; then the per-user item limit through
 * /proc/sys/fs/epoll/max_user_watches.  Every failure is one
 * "epollcalls: FAIL" line; the run powers off only when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

namespace nr {
constexpr long eventfd2 = 19, epoll_create1 = 20, epoll_ctl = 21, epoll_pwait = 22, ppoll = 73,
	       epoll_pwait2 = 441;
}

constexpr int O_CREAT = 0x40, O_NONBLOCK = 0x800, O_CLOEXEC = 0x80000;
constexpr int F_GETFD = 1, F_SETFL = 4;
constexpr long EPERM = -1, ENOENT = -2, EINTR = -4, EBADF = -9, EAGAIN = -11, EFAULT = -14, EEXIST = -17,
	       EINVAL = -22, ENOSPC = -28, ELOOP = -40;
constexpr unsigned IN = 0x1, OUT = 0x4, ERR = 0x8, HUP = 0x10, EXCLUSIVE = 1U << 28, WAKEUP = 1U << 29,
		   ONESHOT = 1U << 30, ET = 1U << 31;
constexpr int ADD = 1, DEL = 2, MOD = 3;
constexpr unsigned long SIGUSR1_BIT = 1UL << (SIGUSR1 - 1);

struct epoll_event {
	unsigned events;
	unsigned pad;
	unsigned long data;
};
static_assert(sizeof(epoll_event) == 16);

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

void *const BAD = (void *)16; /* an address no program maps */
void *const KERNEL = (void *)0xffff800000000000UL; /* not a user address at all */

uchecker check{ "epollcalls" };

long create(int flags = 0) { return c(nr::epoll_create1, flags); }
long ctl(int ep, int op, int fd, unsigned events, unsigned long data = 0)
{
	epoll_event ev = { events, 0, data };
	return c(nr::epoll_ctl, ep, op, fd, (long)&ev);
}

epoll_event evs[8];

/* One wait with a millisecond time-out and no mask. */
long wait_ms(int ep, int ms, int max = 8) { return c(nr::epoll_pwait, ep, (long)evs, max, ms, 0, 8); }
long poll_now(int ep) { return wait_ms(ep, 0); }
/* What one item reported: its data when one event came, else -1 - count. */
long reported(int ep)
{
	long n = poll_now(ep);
	return n == 1 ? (long)evs[0].data : -1 - n;
}
long mask_now(int ep)
{
	long n = poll_now(ep);
	return n == 1 ? (long)evs[0].events : -1 - n;
}

long now_ns()
{
	long ts[2];
	c(sys::clock_gettime, 1, (long)ts);
	return ts[0] * 1000000000L + ts[1];
}

void sleep_ms(long ms)
{
	long t[2] = { ms / 1000, (ms % 1000) * 1000000L };
	c(sys::nanosleep, (long)t, 0);
}

/* ---- the call table ------------------------------------------------------ */

int ep = -1, ep2 = -1, p[2] = { -1, -1 }, q[2] = { -1, -1 }, file = -1, dupfd = -1, efd = -1;
char buf[128];
stat_record st;
unsigned long ino;

long write1(int fd) { return c(sys::write, fd, (long)"x", 1); }
long drain(int fd) { return c(sys::read, fd, (long)buf, sizeof(buf)); }
long flag(bool b) { return b ? 1 : 0; }

struct step {
	const char *what;
	long (*run)();
	long want;
};

const step STEPS[] = {
	/* Creation. */
	{ "create1 bad flags", []() -> long { return create(1); }, EINVAL },
	{ "create1 non-blocking flag", []() -> long { return create(O_NONBLOCK); }, EINVAL },
	{ "create1 close-on-exec", []() -> long { return ep = (int)create(O_CLOEXEC), ep >= 3; }, 1 },
	{ "close-on-exec set", []() -> long { return c(sys::fcntl, ep, F_GETFD); }, 1 },
	{ "create1 second", []() -> long { return ep2 = (int)create(), ep2 >= 3; }, 1 },
	{ "no close-on-exec", []() -> long { return c(sys::fcntl, ep2, F_GETFD); }, 0 },
	{ "instances share one inode", []() -> long { return c(sys::newfstat, ep, (long)&st), ino = st.ino, c(sys::newfstat, ep2, (long)&st), flag(st.ino == ino); }, 1 },
	{ "event counter on the same inode", []() -> long { return efd = (int)c(nr::eventfd2, 0, 0), c(sys::newfstat, efd, (long)&st), flag(st.ino == ino); }, 1 },
	{ "instance is not readable", []() -> long { return c(sys::read, ep, (long)buf, 1); }, EINVAL },
	{ "pipe2", []() -> long { return c(sys::pipe2, (long)p, O_NONBLOCK); }, 0 },
	{ "second pipe", []() -> long { return c(sys::pipe2, (long)q, O_NONBLOCK); }, 0 },
	{ "regular file", []() -> long { return file = (int)c(sys::openat, AT_FDCWD, (long)"/epfile", O_CREAT | O_RDWR, 0644), file >= 3; }, 1 },
	/* Control errors. */
	{ "ctl bad instance", []() -> long { return ctl(99, ADD, p[0], IN); }, EBADF },
	{ "ctl bad target", []() -> long { return ctl(ep, ADD, 99, IN); }, EBADF },
	{ "ctl target without poll", []() -> long { return ctl(ep, ADD, file, IN); }, EPERM },
	{ "ctl not an instance", []() -> long { return ctl(p[0], ADD, q[0], IN); }, EINVAL },
	{ "ctl instance on itself", []() -> long { return ctl(ep, ADD, ep, IN); }, EINVAL },
	{ "ctl bad event pointer", []() -> long { return c(nr::epoll_ctl, ep, ADD, p[0], (long)BAD); }, EFAULT },
	{ "ctl bad operation", []() -> long { return ctl(ep, 99, p[0], IN); }, EINVAL },
	{ "ctl delete missing", []() -> long { return ctl(ep, DEL, p[0], 0); }, ENOENT },
	{ "ctl modify missing", []() -> long { return ctl(ep, MOD, p[0], IN); }, ENOENT },
	{ "ctl exclusive modify", []() -> long { return ctl(ep, MOD, p[0], IN | EXCLUSIVE); }, EINVAL },
	{ "ctl exclusive one-shot", []() -> long { return ctl(ep, ADD, p[0], IN | EXCLUSIVE | ONESHOT); }, EINVAL },
	{ "ctl exclusive of an instance", []() -> long { return ctl(ep, ADD, ep2, IN | EXCLUSIVE); }, EINVAL },
	{ "add with the keep-awake bit", []() -> long { return ctl(ep2, ADD, efd, OUT | WAKEUP, 14); }, 0 },
	{ "keep-awake item reports", []() -> long { return reported(ep2); }, 14 },
	{ "modify it without the bit", []() -> long { return ctl(ep2, MOD, efd, OUT, 15), reported(ep2); }, 15 },
	{ "delete it", []() -> long { return ctl(ep2, DEL, efd, 0); }, 0 },
	/* Level-triggered reading. */
	{ "add readable end", []() -> long { return ctl(ep, ADD, p[0], IN, 0x1122334455667788UL); }, 0 },
	{ "add twice", []() -> long { return ctl(ep, ADD, p[0], IN); }, EEXIST },
	{ "nothing ready", []() -> long { return poll_now(ep); }, 0 },
	{ "pipe written", []() -> long { return write1(p[1]); }, 1 },
	{ "readable with its data", []() -> long { return reported(ep); }, 0x1122334455667788L },
	{ "only the requested event", []() -> long { return (long)evs[0].events; }, IN },
	{ "level-triggered again", []() -> long { return reported(ep); }, 0x1122334455667788L },
	{ "drained", []() -> long { return drain(p[0]); }, 1 },
	{ "not ready once drained", []() -> long { return poll_now(ep); }, 0 },
	/* Edge-triggered. */
	{ "modify to edge-triggered", []() -> long { return ctl(ep, MOD, p[0], IN | ET, 2); }, 0 },
	{ "edge: written", []() -> long { return write1(p[1]); }, 1 },
	{ "edge: reported", []() -> long { return reported(ep); }, 2 },
	{ "edge: not again without a new wake-up", []() -> long { return poll_now(ep); }, 0 },
	{ "edge: written more", []() -> long { return write1(p[1]); }, 1 },
	{ "edge: reported after the new wake-up", []() -> long { return reported(ep); }, 2 },
	{ "edge: drained", []() -> long { return drain(p[0]); }, 2 },
	/* One-shot. */
	{ "modify to one-shot", []() -> long { return ctl(ep, MOD, p[0], IN | ONESHOT, 3); }, 0 },
	{ "one-shot: written", []() -> long { return write1(p[1]); }, 1 },
	{ "one-shot: reported", []() -> long { return reported(ep); }, 3 },
	{ "one-shot: disabled afterwards", []() -> long { return write1(p[1]), poll_now(ep); }, 0 },
	{ "one-shot: re-armed by modify", []() -> long { return ctl(ep, MOD, p[0], IN | ONESHOT, 4), reported(ep); }, 4 },
	{ "one-shot: delete", []() -> long { return ctl(ep, DEL, p[0], 0); }, 0 },
	{ "one-shot: drained", []() -> long { return drain(p[0]); }, 2 },
	/* Writable, hang-up and error. */
	{ "add writable end", []() -> long { return ctl(ep, ADD, q[1], OUT, 5); }, 0 },
	{ "writable at once", []() -> long { return mask_now(ep); }, OUT },
	{ "fill the pipe", []() -> long { long n = 0, r; while ((r = c(sys::write, q[1], (long)buf, sizeof(buf))) > 0) n += r; return flag(r == EAGAIN && n >= 4096); }, 1 },
	{ "full pipe not writable", []() -> long { return poll_now(ep); }, 0 },
	{ "writable once read", []() -> long { while (drain(q[0]) > 0) {} return mask_now(ep); }, OUT },
	{ "add readable end of the same pipe", []() -> long { return ctl(ep, ADD, q[0], IN, 6); }, 0 },
	{ "close the read end", []() -> long { return c(sys::close, q[0]); }, 0 },
	{ "closing removed its item; the writer errs", []() -> long { return mask_now(ep); }, OUT | ERR },
	{ "delete the writer", []() -> long { return ctl(ep, DEL, q[1], 0); }, 0 },
	{ "new pipe", []() -> long { return c(sys::close, q[1]), c(sys::pipe2, (long)q, O_NONBLOCK); }, 0 },
	{ "add its reader without asking for hang-up", []() -> long { return ctl(ep, ADD, q[0], IN, 7); }, 0 },
	{ "close the write end", []() -> long { return c(sys::close, q[1]); }, 0 },
	{ "hang-up reported anyway", []() -> long { return mask_now(ep); }, HUP },
	{ "delete the reader", []() -> long { return ctl(ep, DEL, q[0], 0); }, 0 },
	/* Descriptors: a duplicate keeps the file and its item. */
	{ "new pipe again", []() -> long { return c(sys::close, q[0]), c(sys::pipe2, (long)q, O_NONBLOCK); }, 0 },
	{ "add it", []() -> long { return ctl(ep, ADD, q[0], IN, 8); }, 0 },
	{ "duplicate the reader", []() -> long { return dupfd = (int)c(sys::dup, q[0]), dupfd >= 3; }, 1 },
	{ "close the original", []() -> long { return c(sys::close, q[0]); }, 0 },
	{ "item lives on through the duplicate", []() -> long { return write1(q[1]), reported(ep); }, 8 },
	{ "the item is not the duplicate's", []() -> long { return ctl(ep, DEL, dupfd, 0); }, ENOENT },
	{ "a second item for the duplicate", []() -> long { return ctl(ep, ADD, dupfd, IN, 9), poll_now(ep); }, 2 },
	{ "closing the last descriptor removes both", []() -> long { return c(sys::close, dupfd), poll_now(ep); }, 0 },
	{ "close the writer", []() -> long { return c(sys::close, q[1]); }, 0 },
	/* Waits: arguments. */
	{ "wait maximum 0", []() -> long { return wait_ms(ep, 0, 0); }, EINVAL },
	{ "wait maximum too large", []() -> long { return wait_ms(ep, 0, 134217728); }, EINVAL },
	{ "wait negative maximum", []() -> long { return wait_ms(ep, 0, -1); }, EINVAL },
	{ "wait bad descriptor", []() -> long { return c(nr::epoll_pwait, 99, (long)evs, 8, 0, 0, 8); }, EBADF },
	{ "wait not an instance", []() -> long { return c(nr::epoll_pwait, p[0], (long)evs, 8, 0, 0, 8); }, EINVAL },
	{ "wait events area outside user space", []() -> long { return c(nr::epoll_pwait, ep, (long)KERNEL, 8, 0, 0, 8); }, EFAULT },
	{ "wait bad mask size", []() -> long { unsigned long m = 0; return c(nr::epoll_pwait, ep, (long)evs, 8, 0, (long)&m, 4); }, EINVAL },
	{ "wait bad mask pointer", []() -> long { return c(nr::epoll_pwait, ep, (long)evs, 8, 0, (long)BAD, 8); }, EFAULT },
	{ "pwait2 bad time pointer", []() -> long { return c(nr::epoll_pwait2, ep, (long)evs, 8, (long)BAD, 0, 8); }, EFAULT },
	{ "pwait2 bad nanoseconds", []() -> long { long ts[2] = { 0, 1000000000 }; return c(nr::epoll_pwait2, ep, (long)evs, 8, (long)ts, 0, 8); }, EINVAL },
	{ "pwait2 negative seconds", []() -> long { long ts[2] = { -1, 0 }; return c(nr::epoll_pwait2, ep, (long)evs, 8, (long)ts, 0, 8); }, EINVAL },
	{ "pwait2 zero time", []() -> long { long ts[2] = { 0, 0 }; return c(nr::epoll_pwait2, ep, (long)evs, 8, (long)ts, 0, 8); }, 0 },
	{ "add the reader again", []() -> long { return ctl(ep, ADD, p[0], IN, 10); }, 0 },
	{ "ready events into a bad buffer", []() -> long { return write1(p[1]), c(nr::epoll_pwait, ep, (long)BAD + 4096, 1, 0, 0, 8); }, EFAULT },
	{ "the item stays ready after the fault", []() -> long { return reported(ep); }, 10 },
	{ "pwait2 ready", []() -> long { long ts[2] = { 1, 0 }; return c(nr::epoll_pwait2, ep, (long)evs, 8, (long)ts, 0, 8); }, 1 },
	{ "a maximum of one reports one", []() -> long { return ctl(ep, ADD, efd, OUT, 11), wait_ms(ep, 0, 1); }, 1 },
	{ "and two report both", []() -> long { return wait_ms(ep, 0, 2); }, 2 },
	{ "drop the counter and drain", []() -> long { return ctl(ep, DEL, efd, 0), drain(p[0]); }, 1 },
	/* Nesting. */
	{ "outer watches inner", []() -> long { return ctl(ep2, ADD, ep, IN, 12); }, 0 },
	{ "outer quiet", []() -> long { return poll_now(ep2); }, 0 },
	{ "outer readable through inner", []() -> long { return write1(p[1]), reported(ep2); }, 12 },
	{ "outer mask", []() -> long { return (long)evs[0].events; }, IN },
	{ "inner readable under poll", []() -> long { struct { int fd; short ev, rev; } pf = { ep, 1, 0 }; long ts[2] = { 0, 0 }; return c(nr::ppoll, (long)&pf, 1, (long)ts, 0, 8) == 1 ? pf.rev : -1; }, 1 },
	{ "loop refused", []() -> long { return ctl(ep, ADD, ep2, IN); }, ELOOP },
	{ "inner intact after the refusal", []() -> long { return reported(ep); }, 10 },
	{ "outer quiet once drained", []() -> long { return drain(p[0]), poll_now(ep2); }, 0 },
	{ "delete outer's item", []() -> long { return ctl(ep2, DEL, ep, 0); }, 0 },
	{ "reverse edge now allowed", []() -> long { return ctl(ep, ADD, ep2, IN, 13); }, 0 },
	{ "and the old edge is a loop", []() -> long { return ctl(ep2, ADD, ep, IN); }, ELOOP },
	{ "delete the reverse edge", []() -> long { return ctl(ep, DEL, ep2, 0); }, 0 },
};

/* ---- depth and path limits ----------------------------------------------- */

void nesting_limits()
{
	/* A chain of empty instances: e[i] watches e[i - 1].  The loop check
	 * starts at the added instance and may descend five levels below it. */
	int e[8];
	for (int &x : e)
		x = (int)create();
	for (int i = 1; i < 7; i++)
		check("chain edge", ctl(e[i], ADD, e[i - 1], IN), 0);
	check("chain too deep", ctl(e[7], ADD, e[6], IN), ELOOP);
	for (int x : e)
		c(sys::close, x);

	/* A pipe at the bottom: a wake-up path through six instances. */
	int f[6], pp[2];
	c(sys::pipe2, (long)pp, O_NONBLOCK);
	for (int &x : f)
		x = (int)create();
	check("bottom watches the pipe", ctl(f[0], ADD, pp[0], IN), 0);
	for (int i = 1; i < 5; i++)
		check("path edge", ctl(f[i], ADD, f[i - 1], IN), 0);
	check("wake-up path too long", ctl(f[5], ADD, f[4], IN), EINVAL);
	check("top still reports the pipe", (write1(pp[1]), reported(f[4])), 0);
	for (int x : f)
		c(sys::close, x);

	/* Paths of length two from one file: at most 500. */
	int inner = (int)create();
	check("inner watches the pipe", ctl(inner, ADD, pp[0], IN), 0);
	int outers[501], made = 0;
	long last = 0;
	for (int &o : outers) {
		o = (int)create();
		last = ctl(o, ADD, inner, IN);
		if (last)
			break;
		made++;
	}
	check("500 paths of length two", made, 500);
	check("the 501st refused", last, EINVAL);
	for (int i = 0; i <= made && i < 501; i++)
		c(sys::close, outers[i]);
	c(sys::close, inner);
	c(sys::close, pp[0]);
	c(sys::close, pp[1]);
}

/* ---- waits that sleep ---------------------------------------------------- */

extern "C" void usr1_entry(int, void *, void *);
extern "C" void usr1_restorer(void);
__asm__(".text\n"
	".globl usr1_restorer\n"
	"usr1_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");
volatile int usr1_count;
extern "C" void usr1_entry(int, void *, void *)
{
	usr1_count = usr1_count + 1;
}

long sigmask_now()
{
	unsigned long old = 0;
	c(sys::rt_sigprocmask, 0, 0, (long)&old, 8);
	return (long)old;
}

void sleeping_waits()
{
	int pp[2];
	c(sys::pipe2, (long)pp, 0);
	int e = (int)create();
	ctl(e, ADD, pp[0], IN, 21);

	/* Woken by another process's write. */
	long child = fork();
	if (child == 0) {
		sleep_ms(50);
		write1(pp[1]);
		exit_now(0);
	}
	long r = wait_ms(e, -1);
	check("sleeping wait woken by a write", r == 1 ? (long)evs[0].data : r, 21);
	int status = 0;
	wait4(child, &status);
	drain(pp[0]);

	/* Time-outs end the wait no earlier than asked. */
	long t0 = now_ns();
	check("time-out of 30 ms", wait_ms(e, 30), 0);
	long dt = now_ns() - t0;
	check("waited at least 30 ms", flag(dt >= 30000000L), 1);
	check("and not much longer", flag(dt < 2000000000L), 1);
	t0 = now_ns();
	long ts[2] = { 0, 20000000 };
	check("pwait2 time-out of 20 ms", c(nr::epoll_pwait2, e, (long)evs, 8, (long)ts, 0, 8), 0);
	check("waited at least 20 ms", flag(now_ns() - t0 >= 20000000L), 1);

	/* A signal the temporary mask lets through interrupts the wait; the
	 * old mask comes back once the handler ran. */
	kernel_sigaction act = { usr1_entry, SA_SIGINFO | SA_RESTORER, usr1_restorer, 0 };
	rt_sigaction(SIGUSR1, &act, nullptr);
	unsigned long block = SIGUSR1_BIT, none = 0;
	c(sys::rt_sigprocmask, 0, (long)&block, 0, 8);
	long parent = getpid();
	child = fork();
	if (child == 0) {
		sleep_ms(50);
		kill(parent, SIGUSR1);
		exit_now(0);
	}
	r = c(nr::epoll_pwait, e, (long)evs, 8, -1, (long)&none, 8);
	check("signal interrupts the wait", r, EINTR);
	check("handler ran", usr1_count, 1);
	check("mask restored after the handler", sigmask_now(), (long)SIGUSR1_BIT);
	wait4(child, &status);
	c(sys::rt_sigprocmask, 1, (long)&block, 0, 8);
	c(sys::close, e);

	/* Exclusive items: one write wakes one of two sleeping waiters. */
	int rep[2];
	c(sys::pipe2, (long)rep, 0);
	long kids[2];
	for (long &k : kids) {
		k = fork();
		if (k == 0) {
			int x = (int)create();
			ctl(x, ADD, pp[0], IN | EXCLUSIVE, 0);
			write1(rep[1]);
			long n = wait_ms(x, -1);
			char byte;
			long got = c(sys::read, pp[0], (long)&byte, 1);
			char id = n == 1 && got == 1 ? 'w' : 'e';
			c(sys::write, rep[1], (long)&id, 1);
			exit_now(0);
		}
	}
	char ready[2];
	check("both waiters set up", c(sys::read, rep[0], (long)ready, 1) + c(sys::read, rep[0], (long)ready, 1), 2);
	sleep_ms(50);
	write1(pp[1]);
	char id = 0;
	check("one waiter woke", c(sys::read, rep[0], (long)&id, 1), 1);
	check("and it read the byte", id, 'w');
	long woke = wait4(-1, &status);
	check("that waiter exited", flag(woke == kids[0] || woke == kids[1]), 1);
	c(sys::fcntl, rep[0], F_SETFL, O_NONBLOCK);
	sleep_ms(50);
	check("the other one still sleeps", c(sys::read, rep[0], (long)&id, 1), EAGAIN);
	write1(pp[1]);
	c(sys::fcntl, rep[0], F_SETFL, 0);
	check("the next write wakes it", c(sys::read, rep[0], (long)&id, 1), 1);
	check("and it read its byte", id, 'w');
	wait4(-1, &status);
	c(sys::close, rep[0]);
	c(sys::close, rep[1]);
	c(sys::close, pp[0]);
	c(sys::close, pp[1]);
}

/* ---- the per-user limit -------------------------------------------------- */

long read_number(const char *path)
{
	int fd = (int)c(sys::openat, AT_FDCWD, (long)path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = c(sys::read, fd, (long)buf, sizeof(buf) - 1);
	c(sys::close, fd);
	if (n <= 0)
		return -1000;
	long v = 0;
	for (long i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; i++)
		v = v * 10 + (buf[i] - '0');
	return v;
}

long write_text(const char *path, const char *text)
{
	int fd = (int)c(sys::openat, AT_FDCWD, (long)path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = c(sys::write, fd, (long)text, (long)ustrlen(text));
	c(sys::close, fd);
	return n;
}

void user_limit()
{
	constexpr const char *LIMIT = "/proc/sys/fs/epoll/max_user_watches";
	c(sys::mkdirat, AT_FDCWD, (long)"/proc", 0555);
	if (!check("mount proc", c(sys::mount, (long)"proc", (long)"/proc", (long)"proc", 0, 0), 0))
		return;
	long limit = read_number(LIMIT);
	/* 4% of memory in 184-byte items: thousands on any machine here. */
	check("default limit is sized from memory", flag(limit > 1000), 1);
	/* Items held now: the one in ep (p[0]). */
	check("lower the limit to 3", write_text(LIMIT, "3\n"), 2);
	check("limit reads back", read_number(LIMIT), 3);
	int e = (int)create();
	int pp[2];
	c(sys::pipe2, (long)pp, O_NONBLOCK);
	check("second item", ctl(e, ADD, pp[0], IN), 0);
	check("third item", ctl(e, ADD, pp[1], OUT), 0);
	check("fourth item over the limit", ctl(e, ADD, efd, IN), ENOSPC);
	check("a deleted item frees its count", ctl(e, DEL, pp[1], 0), 0);
	check("so the next add fits", ctl(e, ADD, efd, IN), 0);
	check("closing an instance frees its items", (c(sys::close, e), e = (int)create(), ctl(e, ADD, pp[1], OUT)), 0);
	check("negative limit refused", write_text(LIMIT, "-1\n"), EINVAL);
	char text[24];
	int n = 0;
	char digits[20];
	int nd = 0;
	for (long v = limit; v; v /= 10)
		digits[nd++] = (char)('0' + v % 10);
	while (nd)
		text[n++] = digits[--nd];
	text[n++] = '\n';
	text[n] = 0;
	check("restore the limit", write_text(LIMIT, text), n);
	c(sys::close, e);
	c(sys::close, pp[0]);
	c(sys::close, pp[1]);
	c(sys::umount, (long)"/proc", 0);
}

} // namespace

extern "C" int main(int, char **, char **)
{
	int steps = 0;
	for (const step &s : STEPS) {
		check(s.what, s.run(), s.want);
		steps++;
	}
	nesting_limits();
	sleeping_waits();
	user_limit();

	uputs(1, "epollcalls: ");
	uputn(1, steps);
	uputs(1, " table steps, ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures && getpid() == 1)
		power_off();
	return check.failures ? 1 : 0;
}
