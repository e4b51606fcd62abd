/* signalfd from user space, run as /init: the creation errors, records of
 * the kill, queued (real-time) and child layouts, a 300-byte read taking
 * two records and a read of three slots returning the two pending ones,
 * SIGKILL and SIGSTOP never taken, a set change on the same descriptor,
 * poll readiness, a forked child reading its own signals through the
 * inherited descriptor, a blocking read woken by another process's
 * signal, by a set change from another thread, and interrupted by a
 * handled signal.  Every failure is one "sigfd: FAIL" line; the run
 * powers off only when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/thread.h"

namespace {

constexpr long NR_SIGNALFD4 = 74, NR_PPOLL = 73, NR_RT_SIGQUEUEINFO = 138;
constexpr long EBADF = -9, EAGAIN = -11, EFAULT = -14, EINVAL = -22, EINTR = -4;
constexpr int SFD_NONBLOCK = 0x800, SFD_CLOEXEC = 0x80000;
constexpr int SIGUSR2 = 12, SIGKILL = 9, SIGSTOP = 19, SIGRT = 34;
constexpr int SIG_BLOCK = 0;
constexpr int SI_USER = 0, SI_QUEUE = -1, CLD_EXITED = 1;

struct sfd_rec {
	unsigned signo;
	int err, code;
	unsigned pid, uid;
	int fd;
	unsigned tid, band, overrun, trapno;
	int status, intval;
	unsigned long ptr, utime, stime, addr;
	unsigned short addr_lsb, pad2;
	int syscall;
	unsigned long call_addr;
	unsigned arch;
	unsigned char pad[28];
};
static_assert(sizeof(sfd_rec) == 128);

void *const BAD = (void *)16;
uchecker check{ "sigfd" };

constexpr unsigned long bit(int sig) { return 1UL << (sig - 1); }

long sfd(int fd, unsigned long mask, int flags = SFD_NONBLOCK)
{
	return c(NR_SIGNALFD4, fd, (long)&mask, 8, flags);
}

void block(unsigned long set) { c(sys::rt_sigprocmask, SIG_BLOCK, (long)&set, 0, 8); }

void sleep_ms(long ms)
{
	ts64 t = to_ts(ms * 1000000L);
	c(sys::nanosleep, (long)&t, 0);
}

/* Readable now, by a poll with a zero timeout. */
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

long queue_rt(int sig, int value)
{
	int info[32] = {};
	info[0] = sig;
	info[2] = SI_QUEUE;
	info[4] = getpid(); /* pid, uid */
	info[6] = value;    /* the value union at byte 24 */
	return c(NR_RT_SIGQUEUEINFO, getpid(), sig, (long)info);
}

sfd_rec recs[4];

/* ---- creation errors --------------------------------------------------- */

void errors()
{
	unsigned long mask = bit(SIGUSR1);
	int pfd[2];
	c(sys::pipe2, (long)pfd, 0);
	struct {
		const char *what;
		long fd, mask, size, flags, want;
	} cases[] = {
		{ "mask size 4", -1, (long)&mask, 4, 0, EINVAL },
		{ "mask size 16", -1, (long)&mask, 16, 0, EINVAL },
		{ "bad mask pointer", -1, (long)BAD, 8, 0, EFAULT },
		{ "unknown flag", -1, (long)&mask, 8, 1, EINVAL },
		{ "O_RDWR as flag", -1, (long)&mask, 8, O_RDWR, EINVAL },
		{ "closed descriptor", 99, (long)&mask, 8, 0, EBADF },
		{ "descriptor -2", -2, (long)&mask, 8, 0, EBADF },
		{ "a pipe is not a signalfd", pfd[0], (long)&mask, 8, 0, EINVAL },
	};
	for (auto &k : cases)
		check(k.what, c(NR_SIGNALFD4, k.fd, k.mask, k.size, k.flags), k.want);
	close(pfd[0]);
	close(pfd[1]);

	long fd = c(NR_SIGNALFD4, -1, (long)&mask, 8, SFD_CLOEXEC | SFD_NONBLOCK);
	check("create with both flags", fd >= 0, 1);
	check("close-on-exec set", c(sys::fcntl, fd, 1 /* F_GETFD */), 1);
	check("non-blocking set", (c(sys::fcntl, fd, 3 /* F_GETFL */) & 0x803) == (0x800 | O_RDWR), 1);
	close((int)fd);
}

/* ---- records and read sizes ------------------------------------------- */

void records()
{
	int me = getpid();
	int fd = (int)sfd(-1, bit(SIGUSR1) | bit(SIGUSR2) | bit(SIGRT));
	check("nothing pending", read(fd, recs, 128), EAGAIN);
	check("100-byte buffer", read(fd, recs, 100), EINVAL);
	check("not readable when empty", readable(fd), 0);

	kill(me, SIGUSR1);
	kill(me, SIGUSR2);
	check("readable with two pending", readable(fd), 1);
	check("three slots, two pending", read(fd, recs, 3 * 128), 256);
	check("first signo", recs[0].signo, SIGUSR1);
	check("first code", recs[0].code, SI_USER);
	check("first pid", recs[0].pid, me);
	check("first uid", recs[0].uid, 0);
	check("second signo", recs[1].signo, SIGUSR2);
	check("queue empty again", read(fd, recs, 128), EAGAIN);

	kill(me, SIGUSR1);
	kill(me, SIGUSR2);
	check("queue a real-time signal", queue_rt(SIGRT, 4242), 0);
	check("300-byte buffer takes two", read(fd, recs, 300), 256);
	check("the third is left", read(fd, recs, 128), 128);
	check("real-time signo", recs[0].signo, SIGRT);
	check("real-time code", recs[0].code, SI_QUEUE);
	check("real-time pid", recs[0].pid, me);
	check("real-time value", recs[0].intval, 4242);
	check("real-time pointer", (long)recs[0].ptr, 4242);
	check("bad buffer", (kill(me, SIGUSR1), read(fd, BAD, 128)), EFAULT);
	/* The signal of a failed copy is consumed. */
	check("nothing after the fault", read(fd, recs, 128), EAGAIN);

	/* SIGCHLD of an exited child: the child layout. */
	long pid = fork();
	if (pid == 0)
		exit_group(7);
	int cfd = (int)sfd(-1, bit(SIGCHLD), 0);
	check("blocking read of SIGCHLD", read(cfd, recs, 128), 128);
	check("child signo", recs[0].signo, SIGCHLD);
	check("child code", recs[0].code, CLD_EXITED);
	check("child pid", recs[0].pid, pid);
	check("child status", recs[0].status, 7);
	int status;
	check("reap", wait4(pid, &status), pid);
	close(cfd);
	close(fd);
}

/* ---- the set ------------------------------------------------------------ */

void sets()
{
	int me = getpid();
	/* SIGKILL and SIGSTOP in the mask are ignored: the descriptor is made
	 * and only takes the others. */
	int fd = (int)sfd(-1, bit(SIGKILL) | bit(SIGSTOP) | bit(SIGUSR1));
	check("mask with SIGKILL and SIGSTOP", fd >= 0, 1);
	kill(me, SIGUSR1);
	check("takes SIGUSR1", read(fd, recs, 128), 128);
	check("taken signo", recs[0].signo, SIGUSR1);

	/* A new set on the same descriptor returns the descriptor. */
	check("set change returns the descriptor", sfd(fd, bit(SIGUSR2)), fd);
	kill(me, SIGUSR1);
	check("SIGUSR1 no longer taken", read(fd, recs, 128), EAGAIN);
	check("not readable for an untaken signal", readable(fd), 0);
	check("set change back", sfd(fd, bit(SIGUSR1)), fd);
	check("the pending SIGUSR1 taken now", read(fd, recs, 128), 128);
	close(fd);
}

/* ---- other tasks ------------------------------------------------------- */

int g_fd;

int child_reads_own()
{
	int bad = 0;
	int me = getpid();
	/* The parent's pending SIGUSR2 is not the child's. */
	bad += read(g_fd, recs, 128) != EAGAIN;
	kill(me, SIGUSR1);
	bad += read(g_fd, recs, 128) != 128;
	bad += recs[0].signo != (unsigned)SIGUSR1 || recs[0].pid != (unsigned)me;
	return bad;
}

int in_child_code()
{
	long pid = fork();
	if (pid == 0)
		exit_group(child_reads_own());
	int status = 0;
	if (wait4(pid, &status) != pid || !exited(status))
		return -1;
	return exit_code(status);
}

void change_set(void *arg)
{
	sleep_ms(50);
	sfd(*(int *)arg, bit(SIGUSR1) | bit(SIGUSR2), 0);
}

char stack[16384] __attribute__((aligned(16)));
volatile int handled;

void on_usr2(int, void *, void *) { handled = handled + 1; }

extern "C" void sig_restorer(void);
__asm__(".text\n"
	".globl sig_restorer\n"
	"sig_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");

void others()
{
	int me = getpid();
	g_fd = (int)sfd(-1, bit(SIGUSR1) | bit(SIGUSR2));
	kill(me, SIGUSR2);
	check("child reads its own signals", in_child_code(), 0);
	check("parent's SIGUSR2 still there", read(g_fd, recs, 128), 128);
	check("parent's record", recs[0].signo, SIGUSR2);
	close(g_fd);

	/* A blocking read woken by a signal from another process. */
	int fd = (int)sfd(-1, bit(SIGUSR1), 0);
	long pid = fork();
	if (pid == 0) {
		sleep_ms(50);
		kill(me, SIGUSR1);
		exit_group(0);
	}
	check("blocking read woken by a sender", read(fd, recs, 128), 128);
	check("sender's pid", recs[0].pid, pid);
	int status;
	wait4(pid, &status);

	/* A blocking read woken by a set change from another thread. */
	check("set only SIGUSR2", sfd(fd, bit(SIGUSR2), 0), fd);
	kill(me, SIGUSR1);
	thread t;
	t.create(change_set, &fd, stack, sizeof(stack));
	check("read woken by the set change", read(fd, recs, 128), 128);
	check("takes the signal the new set allows", recs[0].signo, SIGUSR1);
	t.join();

	/* A handled signal outside the set interrupts the wait. */
	unsigned long usr2 = bit(SIGUSR2);
	c(sys::rt_sigprocmask, 1 /* SIG_UNBLOCK */, (long)&usr2, 0, 8);
	kernel_sigaction act = { on_usr2, SA_SIGINFO | SA_RESTORER, sig_restorer, 0 };
	rt_sigaction(SIGUSR2, &act, nullptr);
	check("set only SIGUSR1", sfd(fd, bit(SIGUSR1), 0), fd);
	pid = fork();
	if (pid == 0) {
		sleep_ms(50);
		kill(me, SIGUSR2);
		exit_group(0);
	}
	check("read interrupted by a handled signal", read(fd, recs, 128), EINTR);
	check("the handler ran", handled, 1);
	wait4(pid, &status);
	close(fd);
}

} // namespace

extern "C" int main(int, char **, char **)
{
	block(bit(SIGUSR1) | bit(SIGUSR2) | bit(SIGRT) | bit(SIGCHLD));
	errors();
	records();
	sets();
	others();

	uputs(1, "sigfd: ");
	uputn(1, check.checks);
	uputs(1, " checks, ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures)
		power_off();
	for (;;)
		c(sys::exit, 1);
}
