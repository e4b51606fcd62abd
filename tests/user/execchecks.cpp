/* Exec and signal errors from user space, run as /init: a file with the
 * ELF magic and a bad header is refused with -8 (ENOEXEC); a "#!" chain of
 * five scripts runs the program at its end, one of six gives -40 (ELOOP);
 * a handler that overwrites its signal frame's record makes rt_sigreturn
 * fail, and the process dies of SIGSEGV.  The archive holds /bad-elf, /s1
 * ... /s5 (s5 names /bin/hello) and /c1 ... /c6; the program powers the
 * machine off at the end.  First, the auxiliary vector's vDSO entry. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {
constexpr int SIGSEGV = 11;
int failures;

void check(bool ok, const char *what, long got)
{
	uputs(1, "execchecks: ");
	uputs(1, what);
	uputs(1, ok ? ": ok (" : ": FAILED (");
	uputn(1, got);
	uputs(1, ")\n");
	failures += !ok;
}

/* The user context's record area starts 0x1d0 bytes into it, after the
 * registers (16-byte aligned); its first record is the FP/SIMD state.
 * Overwriting the records' headers leaves rt_sigreturn nothing it can
 * trust. */
extern "C" void smash_handler(int, void *info, void *ctx)
{
	(void)info;
	unsigned long *uc = (unsigned long *)ctx;
	/* The whole record area: a magic no frame holds, sizes that overrun. */
	for (int i = 0; i < 64; i++)
		uc[0x1d0 / 8 + i] = 0x5a5a5a5a5a5a5a5aUL;
}
extern "C" void smash_entry(int, void *, void *);
extern "C" void smash_restorer(void);
__asm__(".text\n"
	".globl smash_entry\n"
	"smash_entry:\n"
	"	b smash_handler\n"
	".globl smash_restorer\n"
	"smash_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");

} // namespace

extern "C" int main(int, char **, char **my_envp)
{
	/* The auxiliary vector follows the environment: entry 33 is the vDSO,
	 * mapped in this address space and starting with an ELF header. */
	char **e = my_envp;
	while (*e)
		e++;
	unsigned long vdso = 0;
	for (unsigned long *aux = (unsigned long *)(e + 1); aux[0]; aux += 2)
		if (aux[0] == 33)
			vdso = aux[1];
	check(vdso && *(const unsigned *)vdso == 0x464c457f, "the auxiliary vector names the vDSO", (long)vdso);

	const char *const argv[] = { "s1", "arg", nullptr };
	const char *const envp[] = { nullptr };

	long r = execve("/bad-elf", argv, envp);
	check(r == -8, "an ELF file with a bad header gives -8", r);
	r = execve("/c1", argv, envp);
	check(r == -40, "a chain of six scripts gives -40", r);

	long pid = fork();
	if (pid == 0) {
		r = execve("/s1", argv, envp);
		udie("execchecks: child", "execve /s1", r, 127);
	}
	int status = -1;
	long w = wait4(pid, &status);
	check(w == pid && exited(status) && exit_code(status) == 0, "a chain of five scripts runs the program",
	      status);

	pid = fork();
	if (pid == 0) {
		kernel_sigaction act = { smash_entry, SA_SIGINFO | SA_RESTORER, smash_restorer, 0 };
		r = rt_sigaction(SIGUSR1, &act, nullptr);
		if (r)
			udie("execchecks: child", "rt_sigaction", r, 126);
		kill(getpid(), SIGUSR1);
		/* Not reached: the return from the handler must fail. */
		exit_now(125);
	}
	status = -1;
	w = wait4(pid, &status);
	check(w == pid && (status & 0x7f) == SIGSEGV, "a corrupt signal frame ends the process with SIGSEGV",
	      status);

	uputs(1, failures ? "execchecks: FAILED\n" : "execchecks: all passed\n");
	if (!failures)
		power_off();
	return 1;
}
