/* User-space benchmarks, run as /init under -icount shift=0, where every
 * guest instruction takes one nanosecond of the virtual counter (which user
 * mode may read): the null system call (getpid, less the empty loop's own
 * cost), fork + exit + wait of this small static program, one signal
 * delivered to a handler and returned from, and execve of this program
 * (it executes itself along a counted chain, the start time in its
 * arguments), a one-byte pipe write read by another process (a ping-pong
 * between two processes, two transfers a round) and a 4 KiB pread of a
 * cached file of the root RAM file system and of a tmpfs mount, and bytes
 * written to /dev/null (1-byte and 4 KiB writes) and to the serial port's
 * terminal (64-byte lines, until drained).  Each line reads "bench: <what>: N guest instructions per
 * <operation>"; the run ends by powering off. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/tty.h"

namespace {

constexpr long CALLS = 20000, FORKS = 200, SIGNALS = 2000, EXECS = 100, PIPE_ROUNDS = 2000, PREADS = 2000;
constexpr long NULL_SMALL = 20000, NULL_PAGES = 2000, SERIAL_LINES = 512;
constexpr long SERIAL_LINE = 64;

unsigned long ns_of(unsigned long ticks)
{
	return ticks * (1000000000UL / read_cntfrq());
}

void report(const char *what, unsigned long total_ns, long rounds, const char *per)
{
	uputs(1, "bench: ");
	uputs(1, what);
	uputs(1, ": ");
	uputn(1, (long)(total_ns / (unsigned long)rounds));
	uputs(1, " guest instructions per ");
	uputs(1, per);
	uputs(1, "\n");
}

/* Per byte, with two decimals: "bench: <what>: N.NN guest instructions per
 * byte <how>". */
void report_per_byte(const char *what, unsigned long total_ns, unsigned long bytes, const char *how)
{
	unsigned long hundredths = total_ns * 100 / bytes;
	uputs(1, "bench: ");
	uputs(1, what);
	uputs(1, ": ");
	uputn(1, (long)(hundredths / 100));
	uputs(1, ".");
	uputs(1, hundredths % 100 < 10 ? "0" : "");
	uputn(1, (long)(hundredths % 100));
	uputs(1, " guest instructions per byte ");
	uputs(1, how);
	uputs(1, "\n");
}

unsigned long time_calls(bool call)
{
	unsigned long start = read_cntvct();
	for (long i = 0; i < CALLS; i++) {
		if (call)
			sys::call(sys::getpid);
		else
			__asm__ volatile("" ::: "memory");
	}
	return read_cntvct() - start;
}

volatile long handled;
extern "C" void bench_handler(int, void *, void *)
{
	handled = handled + 1;
}
extern "C" void bench_entry(int, void *, void *);
extern "C" void bench_restorer(void);
__asm__(".text\n"
	".globl bench_entry\n"
	"bench_entry:\n"
	"	b bench_handler\n"
	".globl bench_restorer\n"
	"bench_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");

long parse(const char *s)
{
	long v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	return v;
}

char *format(char *end, unsigned long v)
{
	*--end = 0;
	do
		*--end = (char)('0' + v % 10);
	while (v /= 10);
	return end;
}

[[noreturn]] void exec_step(long left, unsigned long start)
{
	char nbuf[24], sbuf[24];
	const char *const argv[] = { "init", "exec", format(nbuf + sizeof(nbuf), (unsigned long)left),
				     format(sbuf + sizeof(sbuf), start), nullptr };
	const char *const envp[] = { nullptr };
	long r = execve("/init", argv, envp);
	udie("userbench", "execve /init", r, 1);
	exit_now(1);
}

} // namespace

extern "C" int main(int argc, char **argv, char **)
{
	if (argc == 4 && argv[1][0] == 'e') {
		/* Along the chain: the first step of it is not counted. */
		long left = parse(argv[2]);
		unsigned long start = parse(argv[3]);
		if (left == EXECS)
			start = read_cntvct();
		if (left > 0)
			exec_step(left - 1, start);
		report("execve", ns_of(read_cntvct() - start), EXECS, "execve of this program");
		power_off();
		return 1;
	}

	/* The null call, with the caches and tables warm. */
	time_calls(true);
	unsigned long with = time_calls(true), without = time_calls(false);
	report("getpid", ns_of(with > without ? with - without : 0), CALLS, "getpid");

	/* fork + exit + wait; one round first, so that first-touch faults of
	 * the parent's copy are not counted. */
	unsigned long start = 0;
	for (long i = 0; i <= FORKS; i++) {
		if (i == 1)
			start = read_cntvct();
		long pid = fork();
		if (pid == 0)
			exit_now(0);
		int status;
		if (sys::is_error(pid) || wait4(pid, &status) != pid || !exited(status))
			udie("userbench", "fork, exit or wait failed", pid, 1);
	}
	report("fork+exit+wait", ns_of(read_cntvct() - start), FORKS, "fork+exit+wait");

	/* A signal sent to itself, delivered to the handler and returned. */
	kernel_sigaction act = { bench_entry, SA_SIGINFO | SA_RESTORER, bench_restorer, 0 };
	long r = rt_sigaction(SIGUSR1, &act, nullptr);
	if (r)
		udie("userbench", "rt_sigaction", r, 1);
	int me = getpid();
	kill(me, SIGUSR1);
	start = read_cntvct();
	for (long i = 0; i < SIGNALS; i++)
		kill(me, SIGUSR1);
	unsigned long sig_ns = ns_of(read_cntvct() - start);
	if (handled != SIGNALS + 1)
		udie("userbench", "signals lost", handled, 1);
	report("signal", sig_ns, SIGNALS, "kill + delivery to a handler + return");

	/* One byte each way between parent and child per round. */
	int down[2], up[2];
	if (sys::call(sys::pipe2, (long)down, 0) || sys::call(sys::pipe2, (long)up, 0))
		udie("userbench", "pipe2", -1, 1);
	long child = fork();
	if (child == 0) {
		char b;
		for (long i = 0; i <= PIPE_ROUNDS; i++)
			if (read(down[0], &b, 1) != 1 || write(up[1], &b, 1) != 1)
				exit_now(1);
		exit_now(0);
	}
	char b = 'x';
	start = 0;
	for (long i = 0; i <= PIPE_ROUNDS; i++) {
		if (i == 1)
			start = read_cntvct();
		if (write(down[1], &b, 1) != 1 || read(up[0], &b, 1) != 1)
			udie("userbench", "pipe transfer", i, 1);
	}
	unsigned long pipe_ns = ns_of(read_cntvct() - start);
	int status;
	if (wait4(child, &status) != child || status != 0)
		udie("userbench", "pipe child", status, 1);
	report("pipe", pipe_ns, 2 * PIPE_ROUNDS, "1-byte pipe write+read between two processes");
	const int ends[] = { down[0], down[1], up[0], up[1] };
	for (int fd : ends)
		close(fd);

	/* 4 KiB preads of a file whose page is in the cache. */
	static char page[4096];
	int f = openat(AT_FDCWD, "/bench-file", 0x40 | O_RDWR, 0644);
	if (f < 0 || write(f, page, sizeof(page)) != (long)sizeof(page))
		udie("userbench", "creating /bench-file", f, 1);
	sys::call(sys::pread64, f, (long)page, sizeof(page), 0);
	start = read_cntvct();
	for (long i = 0; i < PREADS; i++)
		if (sys::call(sys::pread64, f, (long)page, sizeof(page), 0) != (long)sizeof(page))
			udie("userbench", "pread", i, 1);
	report("pread", ns_of(read_cntvct() - start), PREADS, "4 KiB pread of a cached file");
	close(f);

	/* The same from a file of a tmpfs mount. */
	sys::call(sys::mkdirat, AT_FDCWD, (long)"/bench-tmp", 0755);
	long m = sys::call(sys::mount, (long)"tmpfs", (long)"/bench-tmp", (long)"tmpfs", 0, 0);
	f = openat(AT_FDCWD, "/bench-tmp/file", 0x40 | O_RDWR, 0644);
	if (m < 0 || f < 0 || write(f, page, sizeof(page)) != (long)sizeof(page))
		udie("userbench", "creating /bench-tmp/file", m < 0 ? m : f, 1);
	sys::call(sys::pread64, f, (long)page, sizeof(page), 0);
	start = read_cntvct();
	for (long i = 0; i < PREADS; i++)
		if (sys::call(sys::pread64, f, (long)page, sizeof(page), 0) != (long)sizeof(page))
			udie("userbench", "tmpfs pread", i, 1);
	report("tmpfs pread", ns_of(read_cntvct() - start), PREADS, "4 KiB pread of a cached tmpfs file");
	close(f);

	/* Bytes written to /dev/null: one at a time and a page at a time. */
	if (mknod("/bench-null", S_IFCHR | 0666, dev_number(1, 3)))
		udie("userbench", "mknod /bench-null", -1, 1);
	int nul = openat(AT_FDCWD, "/bench-null", O_WRONLY);
	if (nul < 0)
		udie("userbench", "open /bench-null", nul, 1);
	start = read_cntvct();
	for (long i = 0; i < NULL_SMALL; i++)
		if (write(nul, page, 1) != 1)
			udie("userbench", "null write", i, 1);
	report_per_byte("null write", ns_of(read_cntvct() - start), NULL_SMALL, "in 1-byte writes to /dev/null");
	start = read_cntvct();
	for (long i = 0; i < NULL_PAGES; i++)
		if (write(nul, page, sizeof(page)) != (long)sizeof(page))
			udie("userbench", "null write", i, 1);
	report_per_byte("null write", ns_of(read_cntvct() - start), NULL_PAGES * sizeof(page),
			"in 4 KiB writes to /dev/null");
	close(nul);

	/* Bytes written to the serial port through its terminal, lines of 64
	 * (63 dots and a newline, which output processing sends as CR LF),
	 * counted until the port has sent them all (TCSBRK 1, the drain). */
	if (mknod("/bench-tty", S_IFCHR | 0600, dev_number(204, 64)))
		udie("userbench", "mknod /bench-tty", -1, 1);
	int tty = openat(AT_FDCWD, "/bench-tty", O_WRONLY | 0400 /* O_NOCTTY */);
	if (tty < 0)
		udie("userbench", "open /bench-tty", tty, 1);
	static char line[SERIAL_LINE];
	for (long i = 0; i < SERIAL_LINE - 1; i++)
		line[i] = '.';
	line[SERIAL_LINE - 1] = '\n';
	ioctl(tty, 0x5409 /* TCSBRK */, 1);
	start = read_cntvct();
	for (long i = 0; i < SERIAL_LINES; i++)
		if (write(tty, line, sizeof(line)) != (long)sizeof(line))
			udie("userbench", "serial write", i, 1);
	if (ioctl(tty, 0x5409 /* TCSBRK */, 1))
		udie("userbench", "serial drain", -1, 1);
	report_per_byte("serial write", ns_of(read_cntvct() - start), SERIAL_LINES * SERIAL_LINE,
			"in 64-byte line writes to ttyAMA0, drained");
	close(tty);

	exec_step(EXECS, 0);
}
