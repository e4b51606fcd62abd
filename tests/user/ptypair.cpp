/* Pseudo-terminals from user space, as /init: it mounts devpts on /dev/pts
 * (mode=620, ptmxmode=666), makes /dev/ptmx (5:2) and checks that
 *  - a master opened through /dev/ptmx keeps its slave locked until
 *    TIOCSPTLCK 0, and the slave node is 136:N with the mount's mode;
 *  - bytes pass both ways with the slave's settings applied: ICRNL and the
 *    echo (with ONLCR) of a canonical line typed at the master, ONLCR on
 *    the slave's output, nothing changed once the slave is raw;
 *  - the slave's c_cflag keeps CS8 | CREAD without PARENB;
 *  - TIOCGPTPEER opens the slave without a path; packet mode puts a zero
 *    byte before data;
 *  - INTR typed at the master ends the slave's foreground group with
 *    SIGINT, and TIOCSIG refuses SIGHUP;
 *  - bad pointers give -14, unknown requests -25, the pair still works;
 *  - closing the master hangs the slave up (reads 0, writes -EIO, the node
 *    gone), and a new pair takes the freed number and works.
 * Every check prints "ptypair: ok <what>"; success powers the machine off. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/tty.h"

namespace {
constexpr int SIGHUP = 1, SIGINT = 2;
constexpr long EIO = -5, ENOENT = -2, EFAULT = -14, ENOTTY = -25, EINVAL = -22, EAGAIN = -11;
constexpr int O_NOCTTY = 0400, O_NONBLOCK = 04000;
constexpr unsigned int ICRNL = 0400, IXON = 02000, OPOST = 1, IEXTEN = 0100000;
constexpr unsigned int CS7 = 040, CS8 = 060, CREAD = 0200, PARENB = 0400;
constexpr unsigned long TIOCPKT = 0x5420, TIOCGPTN = 0x80045430, TIOCSPTLCK = 0x40045431, TIOCSIG = 0x40045436,
			TIOCGPTPEER = 0x5441;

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

int failures;

void check(bool ok, const char *what, long got)
{
	uputs(1, ok ? "ptypair: ok " : "ptypair: FAILED ");
	uputs(1, what);
	if (!ok) {
		failures++;
		uputs(1, " got=");
		uputn(1, got);
	}
	uputs(1, "\n");
}

bool same(const char *a, const char *b, long n)
{
	for (long i = 0; i < n; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

void nap_10ms()
{
	long ts[2] = { 0, 10 * 1000 * 1000 };
	sys::call(sys::nanosleep, (long)ts, 0);
}

/* Reads from a nonblocking descriptor until n bytes came or about two
 * seconds passed (the peer's bytes arrive through the flip-buffer worker);
 * the count read, or the first error other than -EAGAIN. */
long read_for(int fd, char *buf, long n)
{
	long got = 0;
	for (int i = 0; i < 200 && got < n; i++) {
		long r = read(fd, buf + got, (size_t)(n - got));
		if (r > 0)
			got += r;
		else if (r != EAGAIN)
			return got ? got : r;
		else
			nap_10ms();
	}
	return got;
}

/* True when exactly the string want arrives on fd, and nothing after it
 * within a short wait. */
bool receives(int fd, const char *want)
{
	char buf[64];
	long n = (long)ustrlen(want);
	if (read_for(fd, buf, n) != n || !same(buf, want, n))
		return false;
	nap_10ms();
	return read(fd, buf, sizeof(buf)) == EAGAIN;
}

long put(int fd, const char *s) { return write(fd, s, ustrlen(s)); }

long ioctl_int(int fd, unsigned long req, int value) { return ioctl(fd, req, (long)&value); }

termios_rec get_termios(int fd)
{
	termios_rec t{};
	ioctl(fd, TCGETS, (long)&t);
	return t;
}

long fstat_(int fd, stat_record *st) { return sys::call(sys::newfstat, fd, (long)st); }

/* Opens /dev/ptmx and returns the master, its number in *index. */
int open_master(int *index)
{
	int m = openat(AT_FDCWD, "/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK);
	*index = -1;
	if (m >= 0 && ioctl(m, TIOCGPTN, (long)index) != 0)
		*index = -1;
	return m;
}

void slave_name(char *name, int index)
{
	const char prefix[] = "/dev/pts/";
	int i = 0;
	for (; prefix[i]; i++)
		name[i] = prefix[i];
	char digits[12];
	int d = 0;
	do {
		digits[d++] = (char)('0' + index % 10);
		index /= 10;
	} while (index);
	while (d)
		name[i++] = digits[--d];
	name[i] = 0;
}

int open_slave(int index, int flags = O_NOCTTY | O_NONBLOCK)
{
	char name[32];
	slave_name(name, index);
	return openat(AT_FDCWD, name, O_RDWR | flags);
}

/* A child that starts a session whose controlling terminal is the slave
 * (opened without O_NOCTTY), tells the parent through a pipe and blocks in
 * a read of it; INTR typed at the master must end it with SIGINT. */
void intr_ends_foreground(int m, int index)
{
	int p[2];
	if (sys::call(sys::pipe2, (long)p, 0) != 0) {
		check(false, "pipe for the session child", -1);
		return;
	}
	long c = fork();
	if (c == 0) {
		setsid();
		int s = open_slave(index, 0);
		if (s < 0)
			exit_now(10);
		write(p[1], "r", 1);
		char b[8];
		read(s, b, sizeof(b));
		exit_now(11);
	}
	char b;
	long r = read(p[0], &b, 1);
	check(r == 1, "the session child opened the slave as its terminal", r);
	check(put(m, "\x03") == 1, "INTR written at the master", 0);
	int st = 0;
	r = wait4(c, &st);
	check(r == c && (st & 0x7f) == SIGINT, "INTR at the master ends the slave's foreground group with SIGINT",
	      st);
	check(receives(m, "^C"), "the slave echoes INTR as ^C", 0);
	close(p[0]);
	close(p[1]);
}

int run_checks()
{
	long r = sys::call(sys::mkdirat, AT_FDCWD, (long)"/dev", 0755);
	r = sys::call(sys::mkdirat, AT_FDCWD, (long)"/dev/pts", 0755);
	check(r == 0, "mkdir /dev/pts", r);
	r = sys::call(sys::mount, (long)"devpts", (long)"/dev/pts", (long)"devpts", 0, (long)"mode=620,ptmxmode=666");
	check(r == 0, "devpts mounted on /dev/pts", r);
	r = mknod("/dev/ptmx", S_IFCHR | 0666, dev_number(5, 2));
	check(r == 0, "mknod /dev/ptmx 5:2", r);

	int index;
	int m = open_master(&index);
	check(m >= 0 && index >= 0, "/dev/ptmx opens a master and TIOCGPTN gives its number", m < 0 ? m : index);
	if (m < 0 || index < 0)
		return 1;
	r = open_slave(index);
	check(r == EIO, "the slave is locked until TIOCSPTLCK 0", r);
	r = ioctl_int(m, TIOCSPTLCK, 0);
	int s = open_slave(index);
	check(r == 0 && s >= 0, "after TIOCSPTLCK 0 the slave opens", s);
	if (s < 0)
		return 1;
	stat_record st{};
	r = fstat_(s, &st);
	check(r == 0 && st.rdev == ((136ul << 8) | (unsigned)index) && st.mode == (S_IFCHR | 0620),
	      "the slave node is 136:N with the mount's mode 620", (long)st.mode);

	/* Master to slave through the slave's canonical settings. */
	check(put(m, "hello\r") == 6, "a line typed at the master", 0);
	check(receives(s, "hello\n"), "the slave reads it with CR turned into NL (ICRNL)", 0);
	check(receives(m, "hello\r\n"), "the master sees the echo, NL sent as CR NL (ONLCR)", 0);
	/* Slave to master through output processing. */
	check(put(s, "out\n") == 4 && receives(m, "out\r\n"), "the slave's output reaches the master with ONLCR", 0);

	/* The slave raw: bytes pass unchanged both ways, nothing echoed. */
	termios_rec t = get_termios(s);
	termios_rec saved = t;
	t.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
	t.c_iflag &= ~(ICRNL | IXON);
	t.c_oflag &= ~OPOST;
	t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
	r = ioctl(s, TCSETS, (long)&t);
	check(r == 0, "the slave made raw", r);
	unsigned int cflag = get_termios(s).c_cflag;
	check((cflag & (CSIZE | PARENB | CREAD)) == (CS8 | CREAD), "the slave's c_cflag keeps CS8 | CREAD without PARENB",
	      cflag);
	check(put(m, "a\rb\n") == 4 && receives(s, "a\rb\n"), "raw: the master's bytes reach the slave unchanged", 0);
	check(receives(m, "") && put(s, "x\n") == 2 && receives(m, "x\n"),
	      "raw: no echo, and the slave's bytes reach the master unchanged", 0);

	/* The peer open and packet mode. */
	int peer = (int)ioctl(m, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK);
	stat_record pst{};
	check(peer >= 0 && fstat_(peer, &pst) == 0 && pst.rdev == st.rdev && pst.ino == st.ino,
	      "TIOCGPTPEER opens the same slave", peer);
	if (peer >= 0) {
		check(put(m, "p") == 1 && receives(peer, "p"), "the peer descriptor reads from the master", 0);
		close(peer);
	}
	r = ioctl_int(m, TIOCPKT, 1);
	char pkt[4] = { 9, 9, 9, 9 };
	check(r == 0 && put(s, "z") == 1 && read_for(m, pkt, 2) == 2 && pkt[0] == 0 && pkt[1] == 'z',
	      "in packet mode the master reads a zero byte before the data", pkt[0]);
	ioctl_int(m, TIOCPKT, 0);

	/* Signals. */
	r = ioctl(s, TCSETS, (long)&saved);
	check(r == 0, "the slave back to canonical with ISIG", r);
	intr_ends_foreground(m, index);
	r = ioctl(m, TIOCSIG, SIGHUP);
	check(r == EINVAL, "TIOCSIG with SIGHUP gives -22", r);

	/* Bad input. */
	struct {
		const char *what;
		int fd;
		unsigned long req;
		long arg, want;
	} bad[] = {
		{ "TIOCGPTN to a bad pointer gives -14", m, TIOCGPTN, (long)BAD, EFAULT },
		{ "TIOCSPTLCK from a bad pointer gives -14", m, TIOCSPTLCK, (long)BAD, EFAULT },
		{ "TIOCPKT from a bad pointer gives -14", m, TIOCPKT, (long)BAD, EFAULT },
		{ "TCGETS to a bad pointer gives -14", s, TCGETS, (long)BAD, EFAULT },
		{ "TCSETS from a bad pointer gives -14", s, TCSETS, (long)BAD, EFAULT },
		{ "an unknown request on the master gives -25", m, 0x54ff, 0, ENOTTY },
		{ "TIOCGPTN on the slave gives -25", s, TIOCGPTN, (long)&index, ENOTTY },
		{ "TIOCGPTPEER on the slave gives -5", s, TIOCGPTPEER, O_RDWR, EIO },
	};
	for (auto &b : bad) {
		r = ioctl(b.fd, b.req, b.arg);
		check(r == b.want, b.what, r);
	}
	check(put(m, "ok\r") == 3 && receives(s, "ok\n") && receives(m, "ok\r\n"),
	      "the pair still passes a line after the bad requests", 0);

	/* Hang-up by the master's close. */
	close(m);
	char buf[8];
	r = read(s, buf, sizeof(buf));
	long w = put(s, "x");
	long again = open_slave(index);
	check(r == 0 && w == EIO && again == ENOENT,
	      "closing the master hangs up the slave: reads give 0, writes -5, the node is gone", r ? r : w);
	close(s);

	int index2;
	m = open_master(&index2);
	check(m >= 0 && index2 == index, "a new master takes the freed number", index2);
	if (m < 0)
		return 1;
	ioctl_int(m, TIOCSPTLCK, 0);
	s = open_slave(index2);
	check(s >= 0 && put(m, "again\r") == 6 && receives(s, "again\n") && put(s, "back\n") == 5 &&
		      receives(m, "again\r\nback\r\n"),
	      "the new pair passes data both ways", s);
	close(s);
	close(m);
	return failures ? 1 : 0;
}
} // namespace

extern "C" int main(int, char **, char **)
{
	long child = fork();
	if (child == 0)
		exit_now(run_checks());
	int st = 0;
	long r = wait4(child, &st);
	if (r != child || !exited(st))
		failures++;
	else
		failures += exit_code(st);
	uputs(1, "ptypair: ");
	uputn(1, failures);
	uputs(1, failures ? " failed\n" : " failures\n");
	if (!failures && getpid() == 1)
		power_off();
	return failures ? 1 : 0;
}
