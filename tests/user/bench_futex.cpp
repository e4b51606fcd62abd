/* Benchmarks in guest instructions (run under -icount shift=0, where one
 * instruction is one nanosecond of the virtual counter): clock_gettime
 * through the vDSO, found by its symbol in the image the auxiliary
 * vector's AT_SYSINFO_EHDR names, and the wake+wait round trip of a futex
 * between two threads (each wakes the other and waits for its turn). */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/thread.h"
#include "lib/vdso.h"

namespace {

constexpr long CLOCK_ROUNDS = 20000, PINGPONG_ROUNDS = 5000;
alignas(16) char stack[16384];

void report(const char *what, unsigned long ticks, long rounds)
{
	unsigned long ns_x100 = ticks * 100000000000UL / read_cntfrq() / (unsigned long)rounds;
	uputs(1, "bench_futex: ");
	uputn(1, (long)(ns_x100 / 100));
	uputs(1, " guest instructions per ");
	uputs(1, what);
	uputs(1, " (");
	uputn(1, rounds);
	uputs(1, " rounds)\n");
}

volatile unsigned turn;

void partner(void *)
{
	for (long i = 0; i < PINGPONG_ROUNDS; i++) {
		while (atomic_load(&turn) != 1)
			futex(&turn, FUTEX_WAIT | FUTEX_PRIVATE, 0);
		__atomic_store_n(&turn, 0, __ATOMIC_SEQ_CST);
		futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE, 1);
	}
}

} // namespace

extern "C" int main(int, char **, char **envp)
{
	unsigned long base = vdso::base(envp);
	if (!base)
		udie("bench_futex", "no AT_SYSINFO_EHDR", 0, 1);
	using gettime_fn = int (*)(int, ts64 *);
	auto vgettime = (gettime_fn)vdso::sym(base, "__kernel_clock_gettime");
	if (!vgettime)
		udie("bench_futex", "no __kernel_clock_gettime in the vDSO", 0, 1);
	ts64 a, b;
	vgettime(CLOCK_MONOTONIC, &a);
	clock_gettime(CLOCK_MONOTONIC, &b);
	long skew = (b.sec - a.sec) * 1000000000L + (b.nsec - a.nsec);
	if (skew < 0 || skew > 1000000)
		udie("bench_futex", "vDSO and system call disagree", skew, 1);
	for (int pass = 0; pass < 2; pass++) {
		unsigned long start = read_cntvct();
		for (long i = 0; i < CLOCK_ROUNDS; i++)
			vgettime(CLOCK_MONOTONIC, &a);
		unsigned long mid = read_cntvct();
		for (long i = 0; i < CLOCK_ROUNDS; i++)
			__asm__ volatile("" ::: "memory");
		unsigned long end = read_cntvct();
		unsigned long with = mid - start, without = end - mid;
		if (pass)
			report("vDSO clock_gettime", with > without ? with - without : 0, CLOCK_ROUNDS);
	}
	thread t;
	t.create(partner, nullptr, stack, sizeof(stack));
	unsigned long start = read_cntvct();
	for (long i = 0; i < PINGPONG_ROUNDS; i++) {
		__atomic_store_n(&turn, 1, __ATOMIC_SEQ_CST);
		futex(&turn, FUTEX_WAKE | FUTEX_PRIVATE, 1);
		while (atomic_load(&turn) != 0)
			futex(&turn, FUTEX_WAIT | FUTEX_PRIVATE, 1);
	}
	unsigned long ticks = read_cntvct() - start;
	t.join();
	report("futex wake+wait round trip between two threads", ticks, PINGPONG_ROUNDS);
	long r = power_off();
	udie("bench_futex", "reboot", r, 1);
}
