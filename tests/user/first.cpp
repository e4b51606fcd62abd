/* The first program of the end-to-end run (/init): shows its arguments and
 * environment, which come from the kernel command line (a word and
 * "greeting=..." are handed on); forks a child that
 * executes /bin/second with arguments and an environment made from its own
 * and waits for it; takes a signal in a handler that checks the frame it is
 * given; and powers the machine off through the reboot call. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {
constexpr unsigned long FRAME_SIZE = 0x1250;
constexpr unsigned long SVC_0 = 0xd4000001;

/* The signal record and the context as the handler sees them. */
struct siginfo_rec {
	int signo, err, code, pad;
	int pid;
	unsigned uid;
	char rest[128 - 24];
};
struct ucontext_rec {
	unsigned long flags, link;
	unsigned long ss_sp;
	int ss_flags, ss_pad;
	unsigned long ss_size;
	unsigned long sigmask;
	char unused[120];
	unsigned long pad;
	unsigned long fault_address;
	unsigned long regs[31];
	unsigned long sp, pc, pstate;
};
static_assert(__builtin_offsetof(ucontext_rec, regs) == 0x138 - 0x80);
static_assert(__builtin_offsetof(ucontext_rec, pc) == 0x238 - 0x80);

volatile int checks_passed;
volatile int my_pid;
} // namespace

/* x29 as the kernel set it, before the handler's own prologue moves it. */
extern "C" unsigned long entry_x29;
unsigned long entry_x29;
extern "C" void sig_entry(int, void *, void *);
extern "C" void sig_restorer(void);
extern "C" void sig_handler(int sig, void *info, void *ctx);
__asm__(".text\n"
	".globl sig_entry\n"
	"sig_entry:\n"
	"	adrp x9, entry_x29\n"
	"	str x29, [x9, :lo12:entry_x29]\n"
	"	b sig_handler\n"
	".globl sig_restorer\n"
	"sig_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");

extern "C" void sig_handler(int sig, void *info, void *ctx)
{
	const siginfo_rec *si = (const siginfo_rec *)info;
	const ucontext_rec *uc = (const ucontext_rec *)ctx;
	const unsigned long *record = (const unsigned long *)entry_x29;
	int ok = 0;
	/* Who sent it, and how: kill from this very process. */
	ok += sig == SIGUSR1 && si->signo == SIGUSR1 && si->code == 0 && si->pid == my_pid;
	/* The context is the one just after the kill call returned 0. */
	ok += uc->regs[8] == sys::kill && uc->regs[0] == 0 && *(const unsigned *)(uc->pc - 4) == SVC_0;
	/* The frame: record at its end, naming the interrupted x29 and x30. */
	ok += (unsigned long)record == (unsigned long)info + FRAME_SIZE && record[0] == uc->regs[29] &&
	      record[1] == uc->regs[30] && (unsigned long)info % 16 == 0 && (char *)ctx == (char *)info + 128;
	checks_passed = ok;
}

extern "C" int main(int argc, char **argv, char **envp)
{
	my_pid = getpid();
	uputs(1, "first: pid ");
	uputn(1, my_pid);
	uputs(1, "\n");
	const char *word = nullptr, *greeting = nullptr;
	for (int i = 0; i < argc; i++) {
		uputs(1, "first: argv[");
		uputn(1, i);
		uputs(1, "]=");
		uputs(1, argv[i]);
		uputs(1, "\n");
	}
	if (argc > 1)
		word = argv[1];
	for (char **e = envp; *e; e++) {
		uputs(1, "first: env ");
		uputs(1, *e);
		uputs(1, "\n");
		const char *g = "greeting=";
		int k = 0;
		while (g[k] && (*e)[k] == g[k])
			k++;
		if (!g[k])
			greeting = *e;
	}
	/* Without words on the command line the child gets stand-ins. */
	if (!word)
		word = "none";
	if (!greeting)
		greeting = "greeting=none";

	long pid = fork();
	if (pid == 0) {
		const char *const cargv[] = { "second", word, "two", nullptr };
		const char *const cenv[] = { "FROM=first", greeting, nullptr };
		long err = execve("/bin/second", cargv, cenv);
		udie("first: child", "execve /bin/second", err, 127);
	}
	if (sys::is_error(pid))
		udie("first", "fork", pid, 1);
	int status = 0;
	long w = wait4(pid, &status);
	if (w != pid || !exited(status) || exit_code(status) != 3)
		udie("first", "wait4: the child did not exit with 3", w, 1);
	uputs(1, "first: child ");
	uputn(1, pid);
	uputs(1, " exited with 3\n");

	kernel_sigaction act = { sig_entry, SA_SIGINFO | SA_RESTORER, sig_restorer, 0 };
	long r = rt_sigaction(SIGUSR1, &act, nullptr);
	if (r)
		udie("first", "rt_sigaction", r, 1);
	r = kill(my_pid, SIGUSR1);
	if (r || checks_passed != 3) {
		uputs(1, "first: frame checks passed: ");
		uputn(1, checks_passed);
		uputs(1, " of 3\n");
		udie("first", "signal frame", r, 1);
	}
	uputs(1, "first: signal handled, frame checked\n");
	uputs(1, "first: powering off\n");
	r = power_off();
	udie("first", "reboot", r, 1);
}
