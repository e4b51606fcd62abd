/* Seccomp from user space, run as /init: the call's and prctl's errors,
 * the action query, the program checks (lengths, loads, jumps, scratch
 * words, opcodes) and the chain-length limit, then in child processes:
 * errno (capped, the newer of two equal actions winning), trap with its
 * SIGSYS record, kill_process, kill_thread for a lone thread and for one
 * of two, log, trace and user_notif without a tracer or supervisor,
 * filters inherited by a fork, strict mode, the no-new-privileges rule,
 * thread synchronisation and its refusal, and the sysctl files.  Every
 * failure is one "seccomp: FAIL" line; the run powers off only when all
 * passed. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/thread.h"

namespace {

constexpr long NR_SECCOMP = 277, NR_PRCTL = 167;
constexpr long EPERM = -1, ESRCH = -3, EFAULT = -14, EACCES = -13, ENOMEM = -12, EINVAL = -22, ENOSYS = -38,
	       EOPNOTSUPP = -95;
constexpr int SIGSYS = 31, SIGKILL = 9;
constexpr unsigned RET_KILL_PROCESS = 0x80000000, RET_KILL_THREAD = 0, RET_TRAP = 0x30000, RET_ERRNO = 0x50000,
		   RET_USER_NOTIF = 0x7fc00000, RET_TRACE = 0x7ff00000, RET_LOG = 0x7ffc0000, RET_ALLOW = 0x7fff0000;
constexpr unsigned short LD_W_ABS = 0x20, LD_H_ABS = 0x28, LD_B_ABS = 0x30, LD_W_IND = 0x40, LD_IMM = 0x00,
			 LD_MEM = 0x60, LD_LEN = 0x80, ST = 0x02, JEQ_K = 0x15, JA = 0x05, RET_K = 0x06,
			 RET_A = 0x16, ALU_MOD_K = 0x94, ALU_DIV_K = 0x34, ALU_LSH_K = 0x64, ALU_ADD_K = 0x04;

struct insn {
	unsigned short code;
	unsigned char jt, jf;
	unsigned k;
};
struct fprog {
	unsigned short len;
	const insn *filter;
};

uchecker check{ "seccomp" };

long attach(const insn *p, unsigned short n, unsigned flags = 0)
{
	fprog f = { n, p };
	return c(NR_SECCOMP, 1, flags, (long)&f);
}

/* "number == nr ? ret : allow" */
long attach_on(long nr, unsigned ret, unsigned flags = 0)
{
	static insn p[4];
	p[0] = { LD_W_ABS, 0, 0, 0 };
	p[1] = { JEQ_K, 0, 1, (unsigned)nr };
	p[2] = { RET_K, 0, 0, ret };
	p[3] = { RET_K, 0, 0, RET_ALLOW };
	return attach(p, 4, flags);
}

int status_of(int (*fn)())
{
	long pid = fork();
	if (pid == 0)
		exit_group(fn());
	int status = 0;
	wait4(pid, &status);
	return status;
}
/* A child's exit code, or 100 + its signal. */
int run(int (*fn)())
{
	int st = status_of(fn);
	return exited(st) ? exit_code(st) : 100 + (st & 0x7f);
}

/* ---- the calls' errors ---------------------------------------------------- */

insn big[4096];

void errors()
{
	unsigned action;
	check("unknown operation", c(NR_SECCOMP, 9, 0, 0), EINVAL);
	check("strict with flags", c(NR_SECCOMP, 0, 1, 0), EINVAL);
	check("strict with an argument", c(NR_SECCOMP, 0, 0, (long)&action), EINVAL);
	check("action query with flags", c(NR_SECCOMP, 2, 1, (long)&action), EINVAL);
	check("action query bad pointer", c(NR_SECCOMP, 2, 0, 16), EFAULT);
	struct {
		unsigned action;
		long want;
	} actions[] = {
		{ RET_KILL_PROCESS, 0 }, { RET_KILL_THREAD, 0 }, { RET_TRAP, 0 },  { RET_ERRNO, 0 },
		{ RET_USER_NOTIF, 0 },   { RET_TRACE, 0 },       { RET_LOG, 0 },   { RET_ALLOW, 0 },
		{ 0x7ffd0000, EOPNOTSUPP }, { 0x00010000, EOPNOTSUPP }, { 0x7fff0001, EOPNOTSUPP },
	};
	for (auto &a : actions) {
		action = a.action;
		check("action query", c(NR_SECCOMP, 2, 0, (long)&action), a.want);
	}
	unsigned short sizes[3] = {};
	check("notification sizes", c(NR_SECCOMP, 3, 0, (long)sizes), 0);
	check("notification record size", sizes[0], 80);
	check("response record size", sizes[1], 24);
	check("call record size", sizes[2], 64);
	check("notification sizes with flags", c(NR_SECCOMP, 3, 1, (long)sizes), EINVAL);
	check("prctl get mode", c(NR_PRCTL, 21), 0);
	check("prctl set mode 3", c(NR_PRCTL, 22, 3), EINVAL);

	insn ok[1] = { { RET_K, 0, 0, RET_ALLOW } };
	check("filter flag 32", attach(ok, 1, 32), EINVAL);
	check("listener with tsync", attach(ok, 1, 8 | 1), EINVAL);
	check("no program pointer", c(NR_SECCOMP, 1, 0, 0), EFAULT);
	fprog badp = { 1, (const insn *)16 };
	check("bad instruction pointer", c(NR_SECCOMP, 1, 0, (long)&badp), EFAULT);
	check("length 0", attach(ok, 0), EINVAL);
	for (auto &i : big)
		i = { LD_IMM, 0, 0, 0 };
	big[4095] = { RET_K, 0, 0, RET_ALLOW };
	fprog toolong = { 4097 & 0xffff, big };
	check("length 4097", c(NR_SECCOMP, 1, 0, (long)&toolong), EINVAL);

	struct {
		const char *what;
		insn p[3];
		unsigned short n;
	} bad[] = {
		{ "no return at the end", { { LD_IMM, 0, 0, 0 } }, 1 },
		{ "jump past the end", { { JA, 0, 0, 1 }, { RET_K, 0, 0, 0 } }, 2 },
		{ "conditional jump past the end", { { JEQ_K, 1, 0, 0 }, { RET_K, 0, 0, 0 } }, 2 },
		{ "load at offset 64", { { LD_W_ABS, 0, 0, 64 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "unaligned load", { { LD_W_ABS, 0, 0, 2 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "half-word load", { { LD_H_ABS, 0, 0, 0 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "byte load", { { LD_B_ABS, 0, 0, 0 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "indirect load", { { LD_W_IND, 0, 0, 0 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "modulo", { { ALU_MOD_K, 0, 0, 3 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "division by 0", { { ALU_DIV_K, 0, 0, 0 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "shift by 32", { { ALU_LSH_K, 0, 0, 32 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "scratch word read unset", { { LD_MEM, 0, 0, 3 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "scratch word 16", { { ST, 0, 0, 16 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "unknown opcode", { { 0xff, 0, 0, 0 }, { RET_A, 0, 0, 0 } }, 2 },
		{ "opcode 0x07 | 0x10", { { 0x17, 0, 0, 0 }, { RET_A, 0, 0, 0 } }, 2 },
	};
	for (auto &b : bad)
		check(b.what, attach(b.p, b.n), EINVAL);
	check("still no filter", c(NR_PRCTL, 21), 0);
}

/* ---- behaviour, each in a child ---------------------------------------- */

int chain_limit()
{
	/* Each filter counts its length plus 4: seven of 4096 fit in 32768,
	 * the eighth does not. */
	fprog f = { 4096, big };
	for (int i = 0; i < 7; i++)
		if (c(NR_SECCOMP, 1, 0, (long)&f))
			return 10 + i;
	if (c(NR_SECCOMP, 1, 0, (long)&f) != ENOMEM)
		return 20;
	insn small[1] = { { RET_K, 0, 0, RET_ALLOW } };
	return attach(small, 1) == 0 ? 0 : 30;
}

int errno_filter()
{
	if (attach_on(sys::getpid, RET_ERRNO | 1))
		return 10;
	if (c(sys::getpid) != EPERM)
		return 11;
	if (c(sys::getppid) <= 0)
		return 12;
	if (c(NR_PRCTL, 21) != 2)
		return 13;
	/* Equal actions: the newer filter's data. */
	if (attach_on(sys::getpid, RET_ERRNO | 2))
		return 14;
	if (c(sys::getpid) != -2)
		return 15;
	/* A weaker action of a newer filter does not override. */
	if (attach_on(sys::getpid, RET_LOG) || c(sys::getpid) != -2)
		return 19;
	/* The strongest action of the chain wins whatever its age. */
	if (attach_on(sys::getppid, RET_ERRNO | 5000) || c(sys::getppid) != -4095)
		return 16;
	if (c(NR_SECCOMP, 0, 0, 0) != EINVAL)
		return 17;
	/* A fork inherits the chain. */
	long pid = fork();
	if (pid == 0)
		exit_group(c(sys::getpid) == -2 ? 0 : 1);
	int st = 0;
	wait4(pid, &st);
	return exited(st) && exit_code(st) == 0 ? 0 : 18;
}

volatile int trap_signo, trap_code, trap_errno, trap_syscall;
volatile unsigned trap_arch;
void on_sigsys(int, void *info, void *)
{
	int *i = (int *)info;
	trap_signo = i[0];
	trap_errno = i[1];
	trap_code = i[2];
	trap_syscall = i[6];
	trap_arch = (unsigned)i[7];
}
extern "C" void sig_restorer(void);
__asm__(".text\n"
	".globl sig_restorer\n"
	"sig_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");

/* The length loads give the size of the call record. */
int length_load()
{
	insn p[5] = {
		{ LD_LEN, 0, 0, 0 },
		{ ALU_ADD_K, 0, 0, 1 },
		{ JEQ_K, 0, 1, 65 },
		{ RET_K, 0, 0, RET_ALLOW },
		{ RET_K, 0, 0, RET_KILL_PROCESS },
	};
	if (attach(p, 5))
		return 10;
	return c(sys::getpid) > 0 ? 0 : 11;
}

/* A filter that looks at an argument or the architecture: the calls it
 * decides on by argument are never taken from the allow cache. */
int by_argument()
{
	insn p[8] = {
		{ LD_W_ABS, 0, 0, 4 },			/* arch */
		{ JEQ_K, 1, 0, 0xc00000b7 },
		{ RET_K, 0, 0, RET_KILL_PROCESS },
		{ LD_W_ABS, 0, 0, 0 },			/* nr */
		{ JEQ_K, 0, 3, (unsigned)sys::getppid },
		{ LD_W_ABS, 0, 0, 16 },			/* low word of the first argument */
		{ JEQ_K, 0, 1, 5 },
		{ RET_K, 0, 0, RET_ERRNO | 7 },
	};
	insn all[9];
	for (int i = 0; i < 8; i++)
		all[i] = p[i];
	all[8] = { RET_K, 0, 0, RET_ALLOW };
	if (attach(all, 9))
		return 10;
	if (c(sys::getppid, 4) <= 0 || c(sys::getpid) <= 0)
		return 11;
	if (c(sys::getppid, 5) != -7)
		return 12;
	/* The high word is not compared. */
	if (c(sys::getppid, 5 | (1L << 32)) != -7)
		return 13;
	return c(sys::getppid, 6) > 0 ? 0 : 14;
}

int trap_filter()
{
	kernel_sigaction act = { on_sigsys, SA_SIGINFO | SA_RESTORER, sig_restorer, 0 };
	rt_sigaction(SIGSYS, &act, nullptr);
	if (attach_on(sys::gettid, RET_TRAP | 77))
		return 10;
	long r = c(sys::gettid, 1234);
	if (trap_signo != SIGSYS)
		return 11;
	if (trap_code != 1 || trap_errno != 77 || trap_syscall != sys::gettid || trap_arch != 0xc00000b7)
		return 12;
	/* The skipped call returns its own first argument. */
	return r == 1234 ? 0 : 13;
}

int kill_process_filter()
{
	attach_on(sys::getpid, RET_KILL_PROCESS);
	c(sys::getpid);
	return 50;
}

int kill_thread_alone()
{
	attach_on(sys::getpid, RET_KILL_THREAD);
	c(sys::getpid);
	return 50;
}

char stack[16384] __attribute__((aligned(16)));
volatile long thread_got = 1;
void thread_kills_itself(void *)
{
	attach_on(sys::getpid, RET_KILL_THREAD);
	c(sys::getpid);
	thread_got = 0;
}

int kill_thread_of_two()
{
	thread t;
	t.create(thread_kills_itself, nullptr, stack, sizeof(stack));
	t.join();
	/* The main thread goes on, without the thread's filter. */
	return thread_got == 1 && c(sys::getpid) > 0 ? 0 : 10;
}

int log_trace_notif()
{
	if (attach_on(sys::getpid, RET_LOG) || c(sys::getpid) <= 0)
		return 10;
	if (attach_on(sys::getppid, RET_TRACE | 5) || c(sys::getppid) != ENOSYS)
		return 11;
	if (attach_on(sys::gettid, RET_USER_NOTIF) || c(sys::gettid) != ENOSYS)
		return 12;
	return 0;
}

int strict_mode()
{
	if (c(NR_PRCTL, 22, 1))
		return 10;
	/* read, write and exit stay. */
	char b = 0;
	if (c(sys::write, 1, (long)&b, 0) != 0)
		return 11;
	c(sys::getpid);
	return 12;
}

int no_new_privs()
{
	if (c(sys::setuid, 1000))
		return 10;
	insn ok[1] = { { RET_K, 0, 0, RET_ALLOW } };
	if (attach(ok, 1) != EACCES)
		return 11;
	if (c(NR_PRCTL, 38, 1, 0, 0, 0))
		return 12;
	return attach(ok, 1) == 0 ? 0 : 13;
}

volatile unsigned go;
volatile long sync_result;
void thread_waits_then_calls(void *)
{
	while (!atomic_load(&go))
		futex(&go, FUTEX_WAIT, 0);
	sync_result = c(sys::getpid);
}

int tsync()
{
	thread t;
	go = 0;
	long tid = t.create(thread_waits_then_calls, nullptr, stack, sizeof(stack));
	(void)tid;
	if (attach_on(sys::getpid, RET_ERRNO | 9, 1))
		return 10;
	go = 1;
	futex(&go, FUTEX_WAKE, 1);
	t.join();
	return sync_result == -9 ? 0 : 11;
}

volatile long other_tid;
void thread_own_filter(void *)
{
	attach_on(sys::getppid, RET_ERRNO | 3);
	other_tid = gettid();
	while (!atomic_load(&go))
		futex(&go, FUTEX_WAIT, 0);
}

int tsync_refused()
{
	thread t;
	go = 0;
	t.create(thread_own_filter, nullptr, stack, sizeof(stack));
	/* Until the thread's filter is in place. */
	while (!other_tid)
		c(sys::sched_yield);
	insn ok[1] = { { RET_K, 0, 0, RET_ALLOW } };
	long r1 = attach(ok, 1, 1);
	long r2 = attach(ok, 1, 1 | 16);
	go = 1;
	futex(&go, FUTEX_WAKE, 1);
	t.join();
	if (r1 != other_tid)
		return 10;
	if (r2 != ESRCH)
		return 11;
	/* Nothing was attached to the caller. */
	return c(NR_PRCTL, 21) == 0 ? 0 : 12;
}

/* ---- the sysctl files ----------------------------------------------------- */

char text[256];
long read_file(const char *path)
{
	int fd = openat(AT_FDCWD, path, O_RDONLY);
	if (fd < 0)
		return fd;
	long n = read(fd, text, sizeof(text) - 1);
	close(fd);
	text[n > 0 ? n : 0] = 0;
	return n;
}
long write_file(const char *path, const char *s)
{
	int fd = openat(AT_FDCWD, path, O_WRONLY);
	if (fd < 0)
		return fd;
	long n = write(fd, s, ustrlen(s));
	close(fd);
	return n;
}
bool same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

void sysctl_files()
{
	const char *avail = "/proc/sys/kernel/seccomp/actions_avail";
	const char *logged = "/proc/sys/kernel/seccomp/actions_logged";
	read_file(avail);
	check("actions_avail", same(text, "kill_process kill_thread trap errno user_notif trace log allow\n"), 1);
	read_file(logged);
	check("actions_logged default", same(text, "kill_process kill_thread trap errno user_notif trace log\n"), 1);
	check("log allow", write_file(logged, "allow"), EINVAL);
	check("log an unknown name", write_file(logged, "kill_process nothing"), EINVAL);
	check("log two actions", write_file(logged, "kill_process trap") > 0, 1);
	read_file(logged);
	check("actions_logged after the write", same(text, "kill_process trap\n"), 1);
	check("restore", write_file(logged, "kill_process kill_thread trap errno user_notif trace log") > 0, 1);
}

} // namespace

extern "C" int main(int, char **, char **)
{
	c(sys::mkdirat, AT_FDCWD, (long)"/proc", 0755);
	check("mount proc", c(sys::mount, (long)"proc", (long)"/proc", (long)"proc", 0, 0), 0);
	errors();
	check("chain length limit", run(chain_limit), 0);
	check("errno", run(errno_filter), 0);
	check("length load", run(length_load), 0);
	check("trap", run(trap_filter), 0);
	check("filter on an argument", run(by_argument), 0);
	check("kill_process", run(kill_process_filter), 100 + SIGSYS);
	check("kill_thread of a lone thread", run(kill_thread_alone), 100 + SIGSYS);
	check("kill_thread of one of two", run(kill_thread_of_two), 0);
	check("log, trace and user_notif", run(log_trace_notif), 0);
	check("strict mode", run(strict_mode), 100 + SIGKILL);
	check("no new privileges", run(no_new_privs), 0);
	check("thread synchronisation", run(tsync), 0);
	check("thread synchronisation refused", run(tsync_refused), 0);
	sysctl_files();

	uputs(1, "seccomp: ");
	uputn(1, check.checks);
	uputs(1, " checks, ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures)
		power_off();
	for (;;)
		c(sys::exit, 1);
}
