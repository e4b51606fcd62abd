/* The vDSO's clocks against the system call: for every clock the vDSO
 * serves, a reading through __kernel_clock_gettime lies between two
 * system-call readings around it (a coarse clock up to a few ticks
 * behind its precise clock), every clock moves on across a 50 ms sleep by at
 * least that much (so the kernel publishes its time data, not only a
 * first copy), __kernel_gettimeofday follows the real-time clock and
 * __kernel_clock_getres gives the resolutions.  Powers the machine off. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/thread.h"
#include "lib/vdso.h"

namespace {

constexpr int CLOCK_REALTIME_COARSE = 5, CLOCK_MONOTONIC_COARSE = 6, CLOCK_TAI = 11;
constexpr long SLEEP_NS = 50000000;

int failures;

void check(bool ok, const char *what, long got)
{
	uputs(1, ok ? "vdsotime: " : "vdsotime: FAIL ");
	uputs(1, what);
	uputs(1, ok ? ": ok (" : ": got ");
	uputn(1, got);
	uputs(1, ok ? ")\n" : "\n");
	if (!ok)
		failures++;
}

long ns(const ts64 &t)
{
	return t.sec * 1000000000L + t.nsec;
}

using gettime_fn = int (*)(int, ts64 *);
struct timeval_rec {
	long sec, usec;
};
using gettimeofday_fn = int (*)(timeval_rec *, void *);
using getres_fn = int (*)(int, ts64 *);

struct clock_case {
	int clk;
	int precise; /* the system-call clock it is compared with */
	long behind; /* how far the vDSO reading may trail the first call */
	const char *name;
};

const clock_case CLOCKS[] = {
	{ CLOCK_REALTIME, CLOCK_REALTIME, 0, "real time" },
	{ CLOCK_MONOTONIC, CLOCK_MONOTONIC, 0, "monotonic" },
	{ CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_RAW, 0, "raw monotonic" },
	{ CLOCK_BOOTTIME, CLOCK_BOOTTIME, 0, "boot time" },
	{ CLOCK_TAI, CLOCK_TAI, 0, "TAI" },
	/* The coarse clocks move at the tick, which a loaded host delays by
	 * several periods; six still leave most of the sleep to be seen. */
	{ CLOCK_REALTIME_COARSE, CLOCK_REALTIME, 6 * TICK_NS, "coarse real time" },
	{ CLOCK_MONOTONIC_COARSE, CLOCK_MONOTONIC, 6 * TICK_NS, "coarse monotonic" },
};

} // namespace

extern "C" int main(int, char **, char **envp)
{
	unsigned long base = vdso::base(envp);
	if (!base)
		udie("vdsotime", "no AT_SYSINFO_EHDR", 0, 1);
	auto vgettime = (gettime_fn)vdso::sym(base, "__kernel_clock_gettime");
	auto vgettimeofday = (gettimeofday_fn)vdso::sym(base, "__kernel_gettimeofday");
	auto vgetres = (getres_fn)vdso::sym(base, "__kernel_clock_getres");
	if (!vgettime || !vgettimeofday || !vgetres)
		udie("vdsotime", "a clock function is missing from the vDSO", 0, 1);

	long before[sizeof(CLOCKS) / sizeof(CLOCKS[0])];
	int i = 0;
	for (const clock_case &c : CLOCKS) {
		ts64 a, v, b;
		long r1 = clock_gettime(c.precise, &a);
		long rv = vgettime(c.clk, &v);
		long r2 = clock_gettime(c.precise, &b);
		if (r1 || rv || r2 || v.nsec < 0 || v.nsec >= 1000000000L) {
			check(false, c.name, rv ? rv : v.nsec);
			before[i++] = 0;
			continue;
		}
		long early = ns(a) - ns(v), late = ns(v) - ns(b);
		check(early <= c.behind && late <= 0, c.name, early > c.behind ? early : late);
		before[i++] = ns(v);
	}

	ts64 pause = to_ts(SLEEP_NS);
	sys::call(sys::nanosleep, (long)&pause, 0);
	i = 0;
	for (const clock_case &c : CLOCKS) {
		ts64 v;
		vgettime(c.clk, &v);
		long moved = ns(v) - before[i++];
		/* A coarse reading may have trailed by up to a tick before. */
		check(moved >= SLEEP_NS - c.behind, c.name, moved);
	}

	ts64 a, b;
	timeval_rec tv;
	clock_gettime(CLOCK_REALTIME, &a);
	long r = vgettimeofday(&tv, nullptr);
	clock_gettime(CLOCK_REALTIME, &b);
	long us = tv.sec * 1000000L + tv.usec;
	check(r == 0 && us >= ns(a) / 1000 && us <= ns(b) / 1000 && tv.usec < 1000000, "gettimeofday",
	      us - ns(a) / 1000);

	ts64 res;
	r = vgetres(CLOCK_MONOTONIC, &res);
	check(r == 0 && res.sec == 0 && res.nsec >= 1 && res.nsec <= TICK_NS, "monotonic resolution", res.nsec);
	r = vgetres(CLOCK_MONOTONIC_COARSE, &res);
	check(r == 0 && res.sec == 0 && res.nsec == TICK_NS, "coarse resolution", res.nsec);

	uputs(1, failures ? "vdsotime: failures\n" : "vdsotime: all checks passed\n");
	long p = power_off();
	udie("vdsotime", "reboot", p, 1);
}
