/* Job control on the serial terminal, as /init: it starts a session, makes
 * /dev/ttyAMA0 its controlling terminal and checks that
 *  - INTR, QUIT and SUSP typed on the line (TIOCSTI) signal the foreground
 *    process group only: a child in its own foreground group is ended by
 *    SIGINT and SIGQUIT and stopped by SIGTSTP, while this background
 *    caller gets none;
 *  - a background writer succeeds without TOSTOP and is stopped by SIGTTOU
 *    with it;
 *  - line settings the port cannot meet (a speed past its clock) keep the
 *    old speed, and the line still works;
 *  - a hang-up sends SIGHUP to the session holding the terminal (a child's
 *    own session, which takes the terminal over), after which its reads
 *    give 0 and its writes -EIO.
 * Every check prints "jobctl: ok <what>"; success powers the machine off. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/tty.h"

namespace {
constexpr int SIGHUP = 1, SIGINT = 2, SIGQUIT = 3, SIGKILL = 9, SIGTSTP = 20, SIGTTOU = 22;
constexpr int WUNTRACED = 2;
constexpr int EIO = 5;

int failures;
volatile int caught[32];

void check(bool ok, const char *what, long got)
{
	uputs(1, ok ? "jobctl: ok " : "jobctl: FAILED ");
	uputs(1, what);
	if (!ok) {
		failures++;
		uputs(1, " got=");
		uputn(1, got);
	}
	uputs(1, "\n");
}

extern "C" void jc_restorer(void);
__asm__(".text\n"
	".globl jc_restorer\n"
	"jc_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");

void count(int sig, void *, void *)
{
	if (sig > 0 && sig < 32)
		caught[sig] = caught[sig] + 1;
}

long set_action(int sig, void (*h)(int, void *, void *))
{
	kernel_sigaction a = { h, SA_RESTORER, jc_restorer, 0 };
	return rt_sigaction(sig, &a, nullptr);
}
void (*const DEFAULT)(int, void *, void *) = nullptr;
void (*const IGNORE)(int, void *, void *) = reinterpret_cast<void (*)(int, void *, void *)>(1);
const int JOB_SIGNALS[] = { SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTOU };

int tty;

termios_rec get_termios()
{
	termios_rec t{};
	ioctl(tty, TCGETS, (long)&t);
	return t;
}
long set_lflag(unsigned int set, unsigned int clear)
{
	termios_rec t = get_termios();
	t.c_lflag = (t.c_lflag | set) & ~clear;
	return ioctl(tty, TCSETS, (long)&t);
}

/* A child in a process group of its own, waiting on a pipe until the
 * parent has arranged the terminal; returns the child's pid to the parent
 * and runs body in the child. */
template <typename Body>
long child_in_own_group(bool foreground, Body body)
{
	int p[2];
	if (sys::call(sys::pipe2, (long)p, 0))
		return -1;
	long c = fork();
	if (c == 0) {
		/* The parent's handlers and ignored SIGTTOU are its own. */
		for (int sig : JOB_SIGNALS)
			set_action(sig, DEFAULT);
		setpgid(0, 0);
		char go;
		close(p[1]);
		if (read(p[0], &go, 1) != 1)
			exit_now(90);
		exit_now(body());
	}
	close(p[0]);
	setpgid(c, c);
	if (foreground) {
		int pg = (int)c;
		ioctl(tty, TIOCSPGRP, (long)&pg);
	}
	write(p[1], "g", 1);
	close(p[1]);
	return c;
}

void back_to_foreground()
{
	int me = getpid();
	ioctl(tty, TIOCSPGRP, (long)&me);
}

bool stopped_by(int status, int sig) { return (status & 0xff) == 0x7f && ((status >> 8) & 0xff) == sig; }
bool killed_by(int status, int sig) { return (status & 0x7f) == sig; }

void signal_characters()
{
	struct {
		char ch;
		int sig;
		const char *what;
	} cases[] = {
		{ 0x03, SIGINT, "INTR ends the foreground group with SIGINT" },
		{ 0x1c, SIGQUIT, "QUIT ends the foreground group with SIGQUIT" },
		{ 0x1a, SIGTSTP, "SUSP stops the foreground group with SIGTSTP" },
	};
	for (auto &k : cases) {
		char ch = k.ch;
		long c = child_in_own_group(true, [ch] {
			ioctl(tty, TIOCSTI, (long)&ch);
			/* The signal is taken on the way out of the request. */
			return 7;
		});
		int st = 0;
		long r = wait4(c, &st, WUNTRACED);
		bool ok = r == c && (k.sig == SIGTSTP ? stopped_by(st, k.sig) : killed_by(st, k.sig));
		if (r == c && stopped_by(st, SIGTSTP)) {
			kill(c, SIGKILL);
			wait4(c, &st);
		}
		back_to_foreground();
		check(ok, k.what, st);
		check(caught[k.sig] == 0, "the background caller got no signal from the line", caught[k.sig]);
	}
	/* In the foreground itself, the caller's own handler runs. */
	char ch = 0x03;
	ioctl(tty, TIOCSTI, (long)&ch);
	check(caught[SIGINT] == 1, "INTR reaches the foreground caller's handler", caught[SIGINT]);
}

void background_writes()
{
	static const char line[] = "jobctl: background write\n";
	long c = child_in_own_group(false, [] {
		return write(tty, line, sizeof(line) - 1) == (ssize_t)(sizeof(line) - 1) ? 0 : 1;
	});
	int st = 0;
	long r = wait4(c, &st, WUNTRACED);
	check(r == c && exited(st) && exit_code(st) == 0, "a background write without TOSTOP goes out", st);

	check(set_lflag(TOSTOP, 0) == 0, "TOSTOP set", 0);
	c = child_in_own_group(false, [] {
		write(tty, "jobctl: FAILED this write should have stopped\n", 47);
		return 3;
	});
	st = 0;
	r = wait4(c, &st, WUNTRACED);
	check(r == c && stopped_by(st, SIGTTOU), "a background write with TOSTOP stops the writer with SIGTTOU", st);
	if (r == c && stopped_by(st, SIGTTOU)) {
		kill(c, SIGKILL);
		wait4(c, &st);
	}
	check(write(tty, "", 0) == 0 && uputs(tty, "jobctl: the foreground still writes with TOSTOP\n"),
	      "the foreground writes with TOSTOP", 0);
	set_lflag(0, TOSTOP);
}

void impossible_settings()
{
	termios2_rec before{}, t{}, after{};
	check(ioctl(tty, TCGETS2, (long)&before) == 0, "TCGETS2", 0);
	t = before;
	t.t.c_cflag = (t.t.c_cflag & ~CBAUD) | BOTHER;
	t.c_ispeed = t.c_ospeed = 100000000;
	long r = ioctl(tty, TCSETS2, (long)&t);
	ioctl(tty, TCGETS2, (long)&after);
	check(r == 0 && after.c_ospeed == before.c_ospeed && after.c_ispeed == before.c_ispeed,
	      "a speed past the port's clock keeps the old speed", after.c_ospeed);
	check(uputs(tty, "jobctl: the line still writes after impossible settings\n"), "the line still writes", 0);
	r = ioctl(tty, TCSETS2, 0x10);
	check(r == -14, "TCSETS2 from a bad pointer gives -14", r);
	r = ioctl(tty, 0x54ff, 0);
	check(r == -25, "an unknown request gives -25", r);
	ioctl(tty, TCSETS2, (long)&before);
}

void hang_up()
{
	int p[2];
	sys::call(sys::pipe2, (long)p, 0);
	long c = fork();
	if (c == 0) {
		close(p[0]);
		set_action(SIGHUP, count);
		int code = 0;
		if (setsid() <= 0)
			code |= 1;
		/* Take the terminal over from the parent's session. */
		if (ioctl(tty, TIOCSCTTY, 1))
			code |= 2;
		if (ioctl(tty, TIOCVHANGUP, 0))
			code |= 4;
		if (caught[SIGHUP] != 1)
			code |= 8;
		char b;
		if (read(tty, &b, 1) != 0)
			code |= 16;
		if (write(tty, "x", 1) != -EIO)
			code |= 32;
		exit_now(code);
	}
	close(p[1]);
	int st = 0;
	long r = wait4(c, &st);
	/* The hang-up shut the port down; a new open starts it again, and
	 * only then does standard output (the console, on the same line)
	 * move again. */
	int again = openat(AT_FDCWD, "/dev/ttyAMA0", O_RDWR | 0400 /* O_NOCTTY */);
	bool wrote = again >= 0 && uputs(again, "jobctl: a new open after the hang-up writes\n");
	check(r == c && exited(st) && exit_code(st) == 0,
	      "a hang-up sends SIGHUP to the session, then reads give 0 and writes -EIO", st);
	check(wrote, "a new open after the hang-up", again);
	close(p[0]);
}

/* The checks, in a session of their own led by a child of /init: the
 * children of /init itself are never job-controlled (their process groups
 * count as orphaned, so stop signals from the terminal do not reach
 * them). */
int run_checks()
{
	long sid = setsid();
	check(sid == getpid(), "setsid", sid);
	long r = mknod("/dev/ttyAMA0", S_IFCHR | 0600, dev_number(204, 64));
	check(r == 0, "mknod /dev/ttyAMA0", r);
	tty = openat(AT_FDCWD, "/dev/ttyAMA0", O_RDWR);
	check(tty >= 0, "open /dev/ttyAMA0", tty);
	if (tty < 0)
		return 1;
	int pg = 0;
	r = ioctl(tty, TIOCGPGRP, (long)&pg);
	check(r == 0 && pg == getpid(), "the session leader's open made it the controlling terminal", pg);
	/* No echo of the typed control characters, no flush of the output. */
	termios_rec saved = get_termios();
	set_lflag(NOFLSH, ECHO);
	for (int sig : JOB_SIGNALS)
		set_action(sig, count);
	set_action(SIGTTOU, IGNORE);

	signal_characters();
	background_writes();
	impossible_settings();
	ioctl(tty, TCSETS, (long)&saved);
	hang_up();

	return failures ? 1 : 0;
}
} // namespace

extern "C" int main(int, char **, char **)
{
	long leader = fork();
	if (leader == 0)
		exit_now(run_checks());
	int st = 0;
	long r = wait4(leader, &st);
	if (r != leader || !exited(st))
		failures++;
	else
		failures += exit_code(st);
	uputs(1, "jobctl: ");
	uputn(1, failures);
	uputs(1, failures ? " failed\n" : " failures\n");
	if (!failures && getpid() == 1)
		power_off();
	return failures ? 1 : 0;
}
