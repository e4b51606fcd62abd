/* Pointer-authentication keys of user programs.  With address
 * authentication (AT_HWCAP "paca"): a signed pointer differs from the raw
 * one and authenticates back to it; a forked child keeps its parent's keys,
 * an exec'd program has new ones (two exec'd children differ from the
 * parent and from each other); PR_PAC_RESET_KEYS renews only the keys it
 * names; PR_PAC_SET_ENABLED_KEYS turns key A off (signing leaves the
 * pointer as it is) and on again (the old signature returns); bad arguments
 * give -22.  Without it, every pointer-authentication prctl gives -22.
 *
 * Run as "pauth child FD", the program writes its signatures of the probe
 * pointers to FD and exits.  Ends with "pauth: ok" and powers off. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

constexpr long NR_PRCTL = 167;
constexpr long PR_PAC_RESET_KEYS = 54, PR_PAC_SET_ENABLED_KEYS = 60, PR_PAC_GET_ENABLED_KEYS = 61;
constexpr unsigned long APIA = 1, APIB = 2, APDA = 4, APDB = 8, APGA = 16;
constexpr unsigned long AT_HWCAP = 16, HWCAP_PACA = 1UL << 30, HWCAP_PACG = 1UL << 31;
constexpr long EINVAL = 22;
constexpr int NPROBE = 4;

long prctl(long option, long a = 0, long b = 0, long c = 0, long d = 0)
{
	return sys::call(NR_PRCTL, option, a, b, c, d);
}

/* The probes: one pointer under four modifiers, so that the 7-bit codes of
 * two keys coincide on all of them only by a negligible chance. */
unsigned long probe_ptr()
{
	static int target;
	return (unsigned long)&target;
}

/* PACIA1716, PACIB1716 and AUTIA1716: hint forms over x17 with modifier x16. */
unsigned long pacia(unsigned long p, unsigned long mod)
{
	register unsigned long x17 __asm__("x17") = p;
	register unsigned long x16 __asm__("x16") = mod;
	__asm__ volatile("hint #8" : "+r"(x17) : "r"(x16));
	return x17;
}

unsigned long pacib(unsigned long p, unsigned long mod)
{
	register unsigned long x17 __asm__("x17") = p;
	register unsigned long x16 __asm__("x16") = mod;
	__asm__ volatile("hint #10" : "+r"(x17) : "r"(x16));
	return x17;
}

unsigned long autia(unsigned long p, unsigned long mod)
{
	register unsigned long x17 __asm__("x17") = p;
	register unsigned long x16 __asm__("x16") = mod;
	__asm__ volatile("hint #12" : "+r"(x17) : "r"(x16));
	return x17;
}

/* XPACI x17. */
unsigned long xpaci(unsigned long p)
{
	register unsigned long x17 __asm__("x17") = p;
	__asm__ volatile(".inst 0xdac143f1" : "+r"(x17));
	return x17;
}

/* PACGA x0, x1, x2. */
unsigned long pacga(unsigned long v, unsigned long mod)
{
	register unsigned long x0 __asm__("x0");
	register unsigned long x1 __asm__("x1") = v;
	register unsigned long x2 __asm__("x2") = mod;
	__asm__ volatile(".inst 0x9ac23020" : "=r"(x0) : "r"(x1), "r"(x2));
	return x0;
}

struct sigs {
	unsigned long ia[NPROBE], ib[NPROBE];
};

sigs sign_all()
{
	sigs s;
	for (int i = 0; i < NPROBE; i++) {
		s.ia[i] = pacia(probe_ptr(), 0x1000 + i);
		s.ib[i] = pacib(probe_ptr(), 0x1000 + i);
	}
	return s;
}

bool same_ia(const sigs &a, const sigs &b)
{
	for (int i = 0; i < NPROBE; i++)
		if (a.ia[i] != b.ia[i])
			return false;
	return true;
}

bool same_ib(const sigs &a, const sigs &b)
{
	for (int i = 0; i < NPROBE; i++)
		if (a.ib[i] != b.ib[i])
			return false;
	return true;
}

bool failed;

void check(const char *what, bool ok)
{
	uputs(1, "pauth: ");
	uputs(1, what);
	uputs(1, ok ? ": ok\n" : ": FAILED\n");
	if (!ok)
		failed = true;
}

void check_eq(const char *what, long got, long want)
{
	check(what, got == want);
	if (got != want) {
		uputs(1, "pauth:   got ");
		uputn(1, got);
		uputs(1, "\n");
	}
}

unsigned long aux(char **envp, unsigned long type)
{
	while (*envp)
		envp++;
	for (auto *v = reinterpret_cast<unsigned long *>(envp + 1); v[0]; v += 2)
		if (v[0] == type)
			return v[1];
	return 0;
}

bool read_full(int fd, void *buf, size_t n)
{
	auto *p = static_cast<char *>(buf);
	while (n) {
		ssize_t r = read(fd, p, n);
		if (r <= 0)
			return false;
		p += r;
		n -= (size_t)r;
	}
	return true;
}

/* The signatures of a child: forked only, or forked and exec'd as
 * "<self> child FD". */
bool child_sigs(const char *self, bool do_exec, sigs *out)
{
	int fds[2];
	if (sys::call(sys::pipe2, (long)fds, 0) < 0)
		return false;
	long pid = fork();
	if (pid == 0) {
		close(fds[0]);
		if (do_exec) {
			char fdname[2] = { (char)('0' + fds[1]), 0 };
			const char *argv[] = { self, "child", fdname, nullptr };
			const char *envp[] = { nullptr };
			execve(self, argv, envp);
			exit_now(2);
		}
		sigs s = sign_all();
		write(fds[1], &s, sizeof(s));
		exit_now(0);
	}
	close(fds[1]);
	bool ok = pid > 0 && read_full(fds[0], out, sizeof(*out));
	close(fds[0]);
	int status = 0;
	ok = wait4(pid, &status) == pid && exited(status) && exit_code(status) == 0 && ok;
	return ok;
}

void without_address_auth(unsigned long hwcap)
{
	check_eq("without address authentication PR_PAC_GET_ENABLED_KEYS gives -22",
		 prctl(PR_PAC_GET_ENABLED_KEYS), -EINVAL);
	check_eq("without address authentication PR_PAC_SET_ENABLED_KEYS gives -22",
		 prctl(PR_PAC_SET_ENABLED_KEYS, APIA, 0), -EINVAL);
	check_eq("without address authentication resetting key IA gives -22", prctl(PR_PAC_RESET_KEYS, APIA),
		 -EINVAL);
	if (!(hwcap & HWCAP_PACG))
		check_eq("without any authentication PR_PAC_RESET_KEYS gives -22", prctl(PR_PAC_RESET_KEYS),
			 -EINVAL);
	/* The hint forms stay no-ops. */
	check("signing leaves the pointer as it is", pacia(probe_ptr(), 1) == probe_ptr());
}

void with_address_auth(const char *self, unsigned long hwcap)
{
	unsigned long p = probe_ptr();
	sigs mine = sign_all();
	bool differs = false, back = true, stripped = true;
	for (int i = 0; i < NPROBE; i++) {
		differs |= mine.ia[i] != p;
		back &= autia(mine.ia[i], 0x1000 + i) == p;
		stripped &= xpaci(mine.ia[i]) == p;
	}
	check("a signed pointer differs from the raw one", differs);
	check("it authenticates back to the raw pointer", back);
	check("stripping its code gives the raw pointer", stripped);
	check_eq("after exec every address key is enabled", prctl(PR_PAC_GET_ENABLED_KEYS),
		 (long)(APIA | APIB | APDA | APDB));

	sigs forked, exec1, exec2;
	check("a forked child reports its signatures", child_sigs(self, false, &forked));
	check("a forked child keeps its parent's keys", same_ia(forked, mine) && same_ib(forked, mine));
	bool ran = child_sigs(self, true, &exec1) && child_sigs(self, true, &exec2);
	check("two exec'd children report their signatures", ran);
	check("an exec'd child has keys of its own", ran && !same_ia(exec1, mine) && !same_ib(exec1, mine));
	check("two exec'd children have different keys", ran && !same_ia(exec1, exec2) && !same_ib(exec1, exec2));

	/* Resetting key IA renews its signatures and leaves IB's. */
	check_eq("PR_PAC_RESET_KEYS of key IA", prctl(PR_PAC_RESET_KEYS, APIA), 0);
	sigs reset_ia = sign_all();
	check("resetting key IA changes its signatures", !same_ia(reset_ia, mine));
	check("resetting key IA keeps key IB", same_ib(reset_ia, mine));
	check_eq("PR_PAC_RESET_KEYS of all keys", prctl(PR_PAC_RESET_KEYS, 0), 0);
	sigs reset_all = sign_all();
	check("resetting all keys changes both", !same_ia(reset_all, reset_ia) && !same_ib(reset_all, reset_ia));

	/* Key IA off: signing is a no-op, key IB still signs; on again. */
	check_eq("PR_PAC_SET_ENABLED_KEYS turns key IA off", prctl(PR_PAC_SET_ENABLED_KEYS, APIA, 0), 0);
	check_eq("PR_PAC_GET_ENABLED_KEYS without key IA", prctl(PR_PAC_GET_ENABLED_KEYS),
		 (long)(APIB | APDA | APDB));
	sigs off = sign_all();
	bool noop = true;
	for (int i = 0; i < NPROBE; i++)
		noop &= off.ia[i] == p;
	check("with key IA off signing leaves the pointer as it is", noop);
	check("with key IA off key IB still signs", same_ib(off, reset_all));
	/* The state survives a trip through the scheduler. */
	sys::call(sys::sched_yield);
	check("key IA stays off across a yield", pacia(p, 0x1000) == p);
	check_eq("PR_PAC_SET_ENABLED_KEYS turns key IA on", prctl(PR_PAC_SET_ENABLED_KEYS, APIA | APIB, APIA | APIB),
		 0);
	check("with key IA on again its signatures return", same_ia(sign_all(), reset_all));

	if (hwcap & HWCAP_PACG) {
		unsigned long g = pacga(p, 7);
		check_eq("PR_PAC_RESET_KEYS of key GA", prctl(PR_PAC_RESET_KEYS, APGA), 0);
		/* 32-bit codes: equal only by a negligible chance. */
		check("resetting key GA changes the generic code", pacga(p, 7) != g);
	} else {
		check_eq("without generic authentication resetting key GA gives -22", prctl(PR_PAC_RESET_KEYS, APGA),
			 -EINVAL);
	}

	/* Bad arguments. */
	check_eq("PR_PAC_RESET_KEYS with an unknown key gives -22", prctl(PR_PAC_RESET_KEYS, 32), -EINVAL);
	check_eq("PR_PAC_RESET_KEYS with a second argument gives -22", prctl(PR_PAC_RESET_KEYS, APIA, 1), -EINVAL);
	check_eq("PR_PAC_SET_ENABLED_KEYS with the generic key gives -22",
		 prctl(PR_PAC_SET_ENABLED_KEYS, APGA, 0), -EINVAL);
	check_eq("PR_PAC_SET_ENABLED_KEYS enabling a key not named gives -22",
		 prctl(PR_PAC_SET_ENABLED_KEYS, APIA, APIB), -EINVAL);
	check_eq("PR_PAC_SET_ENABLED_KEYS with a third argument gives -22",
		 prctl(PR_PAC_SET_ENABLED_KEYS, APIA, APIA, 1), -EINVAL);
	check_eq("PR_PAC_GET_ENABLED_KEYS with an argument gives -22", prctl(PR_PAC_GET_ENABLED_KEYS, 1), -EINVAL);
	check_eq("the bad calls changed nothing", prctl(PR_PAC_GET_ENABLED_KEYS), (long)(APIA | APIB | APDA | APDB));
}

} // namespace

extern "C" int main(int argc, char **argv, char **envp)
{
	if (argc == 3 && argv[1][0] == 'c') {
		sigs s = sign_all();
		int fd = argv[2][0] - '0';
		exit_group(write(fd, &s, sizeof(s)) == (ssize_t)sizeof(s) ? 0 : 1);
	}
	unsigned long hwcap = aux(envp, AT_HWCAP);
	uputs(1, (hwcap & HWCAP_PACA) ? "pauth: address authentication\n" : "pauth: no address authentication\n");
	uputs(1, (hwcap & HWCAP_PACG) ? "pauth: generic authentication\n" : "pauth: no generic authentication\n");
	if (hwcap & HWCAP_PACA)
		with_address_auth(argv[0], hwcap);
	else
		without_address_auth(hwcap);
	uputs(1, failed ? "pauth: FAILED\n" : "pauth: ok\n");
	if (!failed)
		power_off();
	return 1;
}
