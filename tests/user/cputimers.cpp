/* CPU-time clocks and timers (run under -icount shift=0, so CPU time is
 * counted in guest instructions, not the host's load): the thread and
 * process clocks advance with the CPU a thread burns and stay apart per
 * thread; a timer on a CPU clock signals no earlier than its CPU time and
 * within two ticks after, a periodic one counts the periods it fell behind
 * while its signal was blocked, one already due fires from timer_settime;
 * the virtual and profiling interval timers send SIGVTALRM and SIGPROF;
 * RLIMIT_CPU sends SIGXCPU at the soft limit and SIGKILL at the hard one;
 * and bad clock ids get their errors.  Powers the machine off at the end. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/thread.h"

namespace {

int failures;

void check(bool ok, const char *what, long got)
{
	if (ok)
		return;
	failures++;
	uputs(1, "cputimers: FAIL ");
	uputs(1, what);
	uputs(1, " got=");
	uputn(1, got);
	uputs(1, "\n");
}

void report(const char *what, long v, const char *unit)
{
	uputs(1, "cputimers: ");
	uputs(1, what);
	uputn(1, v);
	uputs(1, unit);
}

constexpr long getrlimit_nr = 163, setrlimit_nr = 164, pipe2_nr = 59;
constexpr int SIGKILL = 9, SIGXCPU = 24, SIGVTALRM = 26, SIGPROF = 27;
constexpr int CLOCK_PROCESS_CPUTIME_ID = 2, CLOCK_THREAD_CPUTIME_ID = 3;
constexpr int CPU_PROF = 0, CPU_VIRT = 1, CPU_SCHED = 2;
constexpr int ITIMER_VIRTUAL = 1, ITIMER_PROF = 2;

constexpr int process_clock(long pid, int which) { return (int)((~(unsigned long)pid << 3) | (unsigned)which); }
constexpr int thread_clock(long pid, int which) { return process_clock(pid, which) | 4; }

struct siginfo_rec {
	int signo, err, code, pad;
	int tid, overrun;
	long value;
	char rest[128 - 32];
};
struct sigevent_rec {
	long value;
	int signo, notify, tid, pad[11];
};
struct itimerspec_rec {
	ts64 interval, value;
};
struct itimerval_rec {
	long isec, iusec, vsec, vusec;
};

extern "C" void sig_restorer(void);
__asm__(".text\n"
	".globl sig_restorer\n"
	"sig_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");

long clock_ns(int clk)
{
	ts64 t = { -1, -1 };
	long r = clock_gettime(clk, &t);
	if (r)
		return r;
	return t.sec * 1000000000L + t.nsec;
}

/* Spins in user mode until the clock has advanced by ns or the flag is
 * set. */
void burn(int clk, long ns, volatile int *flag = nullptr)
{
	long end = clock_ns(clk) + ns;
	while (clock_ns(clk) < end) {
		if (flag && *flag)
			return;
		/* Long enough that the clock read's system time stays a
		 * small share of the ticks. */
		for (int i = 0; i < 20000; i++)
			__asm__ volatile("");
	}
}

constexpr int MAX_SIGNALS = 32;
volatile int sig_count;
volatile int sig_last;
volatile long sig_cpu[MAX_SIGNALS];
volatile int sig_code[MAX_SIGNALS];
volatile int sig_overrun[MAX_SIGNALS];
volatile long sig_value[MAX_SIGNALS];
int sig_clock = CLOCK_PROCESS_CPUTIME_ID;

void on_signal(int signo, void *info, void *)
{
	const siginfo_rec *si = (const siginfo_rec *)info;
	int n = sig_count;
	if (n < MAX_SIGNALS) {
		sig_cpu[n] = clock_ns(sig_clock);
		sig_code[n] = si->code;
		sig_overrun[n] = si->overrun;
		sig_value[n] = si->value;
	}
	sig_last = signo;
	sig_count = n + 1;
}

void catch_signal(int signo)
{
	kernel_sigaction act = { on_signal, SA_SIGINFO | SA_RESTORER | 0x10000000UL, sig_restorer, 0 };
	long r = rt_sigaction(signo, &act, nullptr);
	if (r)
		udie("cputimers", "rt_sigaction", r, 1);
}

void reset_signals(int clk)
{
	sig_count = 0;
	sig_last = 0;
	sig_clock = clk;
}

/* ---- errors --------------------------------------------------------------- */

void clock_errors()
{
	static ts64 t;
	int id = -1;
	const ts64 ten_ms = { 0, 10000000 };
	const int me = (int)gettid();
	struct {
		const char *what;
		long got, want;
	} cases[] = {
		{ "clock_gettime of sample kind 3, per thread (-1)", sys::call(sys::clock_gettime, -1, (long)&t), -22 },
		{ "clock_gettime of a dynamic clock id (-5)", sys::call(sys::clock_gettime, -5, (long)&t), -22 },
		{ "clock_gettime of a missing pid's clock",
		  sys::call(sys::clock_gettime, process_clock(99999, CPU_SCHED), (long)&t), -22 },
		{ "clock_gettime of a missing thread's clock",
		  sys::call(sys::clock_gettime, thread_clock(99999, CPU_SCHED), (long)&t), -22 },
		{ "clock_getres of a missing pid's clock",
		  sys::call(sys::clock_getres, process_clock(99999, CPU_PROF), (long)&t), -22 },
		{ "clock_gettime of pid 1's process clock",
		  sys::call(sys::clock_gettime, process_clock(1, CPU_SCHED), (long)&t), 0 },
		{ "clock_gettime of the caller's thread clock by id",
		  sys::call(sys::clock_gettime, thread_clock(me, CPU_VIRT), (long)&t), 0 },
		{ "clock_settime of the process clock (id 2)",
		  sys::call(sys::clock_settime, CLOCK_PROCESS_CPUTIME_ID, (long)&ten_ms), -22 },
		{ "clock_settime of a CPU clock", sys::call(sys::clock_settime, process_clock(0, CPU_SCHED), (long)&ten_ms),
		  -1 },
		{ "clock_settime of a missing pid's clock",
		  sys::call(sys::clock_settime, process_clock(99999, CPU_SCHED), (long)&ten_ms), -22 },
		{ "clock_nanosleep on the thread clock (id 3)",
		  sys::call(sys::clock_nanosleep, CLOCK_THREAD_CPUTIME_ID, 0, (long)&ten_ms, 0), -95 },
		{ "clock_nanosleep on the caller's own thread clock",
		  sys::call(sys::clock_nanosleep, thread_clock(0, CPU_SCHED), 0, (long)&ten_ms, 0), -22 },
		{ "clock_nanosleep on the caller's thread clock by id",
		  sys::call(sys::clock_nanosleep, thread_clock(me, CPU_SCHED), 0, (long)&ten_ms, 0), -22 },
		{ "clock_nanosleep on a missing pid's clock",
		  sys::call(sys::clock_nanosleep, process_clock(99999, CPU_SCHED), 0, (long)&ten_ms, 0), -22 },
		{ "timer_create on a bad clock (-1)", sys::call(sys::timer_create, -1, 0, (long)&id), -22 },
		{ "timer_create on a dynamic clock id (-5)", sys::call(sys::timer_create, -5, 0, (long)&id), -22 },
		{ "timer_create on a missing pid's clock",
		  sys::call(sys::timer_create, process_clock(99999, CPU_SCHED), 0, (long)&id), -22 },
	};
	for (auto &c : cases)
		check(c.got == c.want, c.what, c.got);

	struct {
		const char *what;
		int clk;
		long nsec;
	} res[] = {
		{ "resolution of the process clock (id 2)", CLOCK_PROCESS_CPUTIME_ID, 1 },
		{ "resolution of the thread clock (id 3)", CLOCK_THREAD_CPUTIME_ID, 1 },
		{ "resolution of the process scheduler clock", process_clock(0, CPU_SCHED), 1 },
		{ "resolution of the process profiling clock", process_clock(0, CPU_PROF), 3333334 },
		{ "resolution of the thread virtual clock", thread_clock(0, CPU_VIRT), 3333334 },
	};
	for (auto &r : res) {
		ts64 v = { -1, -1 };
		long e = sys::call(sys::clock_getres, r.clk, (long)&v);
		check(e == 0 && v.sec == 0 && v.nsec == r.nsec, r.what, e ? e : v.nsec);
	}
	uputs(1, "cputimers: clock errors checked\n");
}

/* ---- clocks ------------------------------------------------------------------ */

struct worker_state {
	volatile unsigned done, go;
	volatile long tid;
	volatile long by_own_tid;
};
worker_state ws;
alignas(16) char worker_stack[16384];

void worker(void *)
{
	ws.tid = gettid();
	burn(CLOCK_THREAD_CPUTIME_ID, 30000000);
	/* A thread's own id names its process for clock_gettime. */
	ws.by_own_tid = clock_ns(process_clock(ws.tid, CPU_SCHED));
	ws.done = 1;
	futex(&ws.done, FUTEX_WAKE, 1);
	while (!atomic_load(&ws.go))
		futex(&ws.go, FUTEX_WAIT, 0);
}

void clocks()
{
	long t0 = clock_ns(CLOCK_THREAD_CPUTIME_ID), p0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	burn(CLOCK_THREAD_CPUTIME_ID, 20000000);
	long t1 = clock_ns(CLOCK_THREAD_CPUTIME_ID), p1 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	check(t1 - t0 >= 20000000 && t1 - t0 < 21000000, "thread clock after a 20 ms burn", t1 - t0);
	check(p1 - p0 > t1 - t0 - 100000 && p1 - p0 < t1 - t0 + 100000, "process clock with one thread burning",
	      p1 - p0);
	long virt = clock_ns(process_clock(0, CPU_VIRT)), prof = clock_ns(process_clock(0, CPU_PROF));
	check(virt >= 10000000 && prof >= virt && prof % 3333333 == 0, "tick-charged user and profiling times", virt);

	/* A second thread burns 30 ms while this one sleeps. */
	thread th;
	ws = {};
	th.create(worker, nullptr, worker_stack, sizeof(worker_stack));
	while (!atomic_load(&ws.done))
		futex(&ws.done, FUTEX_WAIT, 0);
	long t2 = clock_ns(CLOCK_THREAD_CPUTIME_ID), p2 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	long w = clock_ns(thread_clock(ws.tid, CPU_SCHED));
	check(w >= 30000000 && w < 32000000, "the worker's thread clock", w);
	check(t2 - t1 < 2000000, "this thread's clock while it slept", t2 - t1);
	check(p2 - p1 >= 30000000, "the process clock with the worker's time", p2 - p1);
	check(ws.by_own_tid >= 30000000 && ws.by_own_tid <= p2, "process clock read by the caller's own thread id",
	      ws.by_own_tid);
	check(clock_ns(process_clock(ws.tid, CPU_SCHED)) == -22, "process clock named by another thread's id", 0);
	int id = -1;
	check(sys::call(sys::timer_create, process_clock(ws.tid, CPU_SCHED), 0, (long)&id) == -22,
	      "timer_create on a process clock named by a thread's id", 0);
	ws.go = 1;
	futex(&ws.go, FUTEX_WAKE, 1);
	th.join();
	/* The exit clears the tid word before the thread is released. */
	long gone = 0;
	ts64 g;
	for (int i = 0; i < 100 && gone == 0; i++) {
		gone = clock_gettime(thread_clock(ws.tid, CPU_SCHED), &g);
		/* A sleep lets the exiting thread run: this one burned less
		 * and a yield would pick it again. */
		ts64 nap = to_ts(1000000);
		if (gone == 0)
			sys::call(sys::nanosleep, (long)&nap, 0);
	}
	check(gone == -22, "a released thread's clock", gone);
	long p3 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	check(p3 >= p2, "the process clock keeps a gone thread's time", p3 - p2);
	report("clocks: thread +", t1 - t0, " ns in a 20 ms burn, ");
	uputs(1, "worker ");
	uputn(1, w);
	uputs(1, " ns, per thread and per process\n");
}

/* ---- timers -------------------------------------------------------------------- */

constexpr long LATE_MAX = 2 * TICK_NS + 200000;

void check_on_time(const char *what, long due, long at)
{
	check(at >= due, what, at - due);
	check(at - due <= LATE_MAX, what, at - due);
}

void one_shot(const char *what, int clk, int read_clk)
{
	catch_signal(SIGUSR1);
	reset_signals(read_clk);
	sigevent_rec ev = { 77, SIGUSR1, 0, 0, {} };
	int id = -1;
	long r = sys::call(sys::timer_create, clk, (long)&ev, (long)&id);
	check(r == 0, "timer_create on a CPU clock", r);
	itimerspec_rec s = { { 0, 0 }, to_ts(25000000) };
	long start = clock_ns(read_clk);
	r = sys::call(sys::timer_settime, id, 0, (long)&s, 0);
	check(r == 0, "timer_settime on a CPU clock", r);
	itimerspec_rec cur = {};
	r = sys::call(sys::timer_gettime, id, (long)&cur);
	check(r == 0 && cur.value.nsec > 24000000 && cur.value.nsec <= 25000000, "timer_gettime just after arming",
	      cur.value.nsec);
	burn(read_clk, 200000000, &sig_count);
	check(sig_count == 1 && sig_code[0] == -2 && sig_value[0] == 77, "one timer signal with its value", sig_count);
	check_on_time(what, start + 25000000, sig_cpu[0]);
	report(what, sig_cpu[0] - (start + 25000000), " ns after the asked CPU time\n");
	r = sys::call(sys::timer_gettime, id, (long)&cur);
	check(r == 0 && cur.value.sec == 0 && cur.value.nsec == 0, "a fired one-shot is disarmed", cur.value.nsec);
	check(sys::call(sys::timer_delete, id) == 0, "timer_delete of a CPU timer", 0);
}

/* The thread clock's timer does not run while another thread burns. */
void thread_timer_stays()
{
	catch_signal(SIGUSR1);
	reset_signals(CLOCK_THREAD_CPUTIME_ID);
	sigevent_rec ev = { 5, SIGUSR1, 0, 0, {} };
	int id = -1;
	check(sys::call(sys::timer_create, CLOCK_THREAD_CPUTIME_ID, (long)&ev, (long)&id) == 0, "thread timer", 0);
	itimerspec_rec s = { { 0, 0 }, to_ts(10000000) };
	long start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
	sys::call(sys::timer_settime, id, 0, (long)&s, 0);
	thread th;
	ws = {};
	th.create(worker, nullptr, worker_stack, sizeof(worker_stack));
	while (!atomic_load(&ws.done))
		futex(&ws.done, FUTEX_WAIT, 0);
	ws.go = 1;
	futex(&ws.go, FUTEX_WAKE, 1);
	th.join();
	check(sig_count == 0, "no thread-timer signal while another thread burned", sig_count);
	burn(CLOCK_THREAD_CPUTIME_ID, 100000000, &sig_count);
	check(sig_count == 1, "the thread timer fired once this thread burned", sig_count);
	check_on_time("thread timer after its own CPU time", start + 10000000, sig_cpu[0]);
	sys::call(sys::timer_delete, id);
	uputs(1, "cputimers: thread timer waits for its own thread's CPU time\n");
}

void periodic()
{
	catch_signal(SIGUSR1);
	reset_signals(CLOCK_PROCESS_CPUTIME_ID);
	int id = -1;
	sigevent_rec ev = { 9, SIGUSR1, 0, 0, {} };
	check(sys::call(sys::timer_create, CLOCK_PROCESS_CPUTIME_ID, (long)&ev, (long)&id) == 0, "periodic timer", 0);
	itimerspec_rec s = { to_ts(10000000), to_ts(5000000) };
	long start = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	sys::call(sys::timer_settime, id, 0, (long)&s, 0);
	while (sig_count < 4)
		burn(CLOCK_PROCESS_CPUTIME_ID, 1000000);
	for (int i = 0; i < 4; i++)
		check_on_time("periodic CPU timer", start + 5000000 + 10000000L * i, sig_cpu[i]);
	check(sig_overrun[1] == 0 && sig_overrun[3] == 0, "no overruns while signals are taken", sig_overrun[3]);

	/* Blocked for 40 periods: one signal, the rest counted as overruns,
	 * the next expiry after now. */
	unsigned long mask = 1UL << (SIGUSR1 - 1), old = 0;
	sys::call(sys::rt_sigprocmask, 0, (long)&mask, (long)&old, 8);
	itimerspec_rec fast = { to_ts(1000000), to_ts(1000000) };
	sys::call(sys::timer_settime, id, 0, (long)&fast, 0);
	reset_signals(CLOCK_PROCESS_CPUTIME_ID);
	burn(CLOCK_PROCESS_CPUTIME_ID, 41000000);
	sys::call(sys::rt_sigprocmask, 1, (long)&mask, 0, 8);
	check(sig_count == 1, "one signal for a blocked periodic timer", sig_count);
	check(sig_overrun[0] >= 37 && sig_overrun[0] <= 41, "overruns of a timer 40 periods behind", sig_overrun[0]);
	long ovr = sys::call(sys::timer_getoverrun, id);
	check(ovr == sig_overrun[0], "timer_getoverrun", ovr);
	itimerspec_rec cur = {};
	sys::call(sys::timer_gettime, id, (long)&cur);
	check(cur.value.sec == 0 && cur.value.nsec > 0 && cur.value.nsec <= 1000000, "next expiry after now",
	      cur.value.nsec);
	report("periodic: 4 signals on time, ", ovr, " overruns after 40 blocked periods\n");

	/* Already due at timer_settime: it fires at once. */
	itimerspec_rec past = { { 0, 0 }, { 0, 1 } }, stop = {};
	sys::call(sys::timer_settime, id, 0, (long)&stop, 0);
	reset_signals(CLOCK_PROCESS_CPUTIME_ID);
	sys::call(sys::timer_settime, id, TIMER_ABSTIME, (long)&past, 0);
	check(sig_count == 1, "an expiry already passed fires from timer_settime", sig_count);
	sys::call(sys::timer_delete, id);

	/* A process timer of no signal counts down. */
	sigevent_rec none = { 0, 0, 1, 0, {} };
	check(sys::call(sys::timer_create, CLOCK_PROCESS_CPUTIME_ID, (long)&none, (long)&id) == 0, "SIGEV_NONE", 0);
	itimerspec_rec s2 = { { 0, 0 }, to_ts(8000000) };
	sys::call(sys::timer_settime, id, 0, (long)&s2, 0);
	burn(CLOCK_PROCESS_CPUTIME_ID, 3000000);
	sys::call(sys::timer_gettime, id, (long)&cur);
	/* The group clock advances at the scheduler's accounting points:
	 * the burn's end may lag by up to a tick. */
	check(cur.value.nsec <= 5000000 && cur.value.nsec > 5000000 - TICK_NS - 100000, "a silent timer's remaining time",
	      cur.value.nsec);
	itimerspec_rec zero = {}, prev = {};
	sys::call(sys::timer_settime, id, 0, (long)&zero, (long)&prev);
	check(prev.value.nsec > 0 && prev.value.nsec <= cur.value.nsec, "disarming returns the remaining time",
	      prev.value.nsec);
	sys::call(sys::timer_delete, id);
	uputs(1, "cputimers: already-due and silent timers checked\n");
}

/* More due timers than one tick collects from a queue: 19 fire at the
 * first tick, the rest at the next, earliest first. */
void collection_limit()
{
	constexpr int N = 25, SIGRT = 40;
	catch_signal(SIGRT);
	reset_signals(CLOCK_PROCESS_CPUTIME_ID);
	int ids[N];
	long base = clock_ns(CLOCK_PROCESS_CPUTIME_ID) + 10000000;
	for (int i = 0; i < N; i++) {
		sigevent_rec ev = { i, SIGRT, 0, 0, {} };
		ids[i] = -1;
		long r = sys::call(sys::timer_create, CLOCK_PROCESS_CPUTIME_ID, (long)&ev, (long)&ids[i]);
		/* 100 ns apart, the last armed first. */
		itimerspec_rec s = { { 0, 0 }, to_ts(base + 100L * (N - 1 - i)) };
		long r2 = sys::call(sys::timer_settime, ids[i], TIMER_ABSTIME, (long)&s, 0);
		check(r == 0 && r2 == 0, "timer_create and timer_settime of many timers", r ? r : r2);
	}
	burn(CLOCK_PROCESS_CPUTIME_ID, 100000000, (volatile int *)&sig_count);
	while (sig_count < N && clock_ns(CLOCK_PROCESS_CPUTIME_ID) < base + 100000000)
		burn(CLOCK_PROCESS_CPUTIME_ID, 1000000);
	check(sig_count == N, "every timer fired", sig_count);
	for (int i = 0; i < N && i < sig_count; i++)
		check(sig_value[i] == N - 1 - i, "due timers fire earliest first", sig_value[i]);
	check(sig_cpu[18] - sig_cpu[0] < TICK_NS / 2, "19 timers at the first tick", sig_cpu[18] - sig_cpu[0]);
	check(sig_cpu[19] - sig_cpu[18] > TICK_NS / 2 && sig_cpu[24] - sig_cpu[19] < TICK_NS / 2,
	      "the rest at the next tick", sig_cpu[19] - sig_cpu[18]);
	for (int i = 0; i < N; i++)
		sys::call(sys::timer_delete, ids[i]);
	uputs(1, "cputimers: 25 due timers: 19 at one tick, 6 at the next, earliest first\n");
}

/* ---- sleeping on a CPU clock ---------------------------------------------------------- */

void sleeper(void *)
{
	ws.tid = gettid();
	/* Sleep until the process has used 15 ms more CPU time. */
	ts64 t = to_ts(15000000);
	long start = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	long r = sys::call(sys::clock_nanosleep, CLOCK_PROCESS_CPUTIME_ID, 0, (long)&t, 0);
	long end = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
	check(r == 0, "clock_nanosleep on the process clock", r);
	/* It wakes at the tick after the expiry, then waits for the CPU
	 * the burning thread holds. */
	check(end >= start + 15000000 && end - start - 15000000 <= 10000000, "clock_nanosleep on the process clock",
	      end - start - 15000000);
	ws.done = 1;
}

void cpu_sleep()
{
	thread th;
	ws = {};
	th.create(sleeper, nullptr, worker_stack, sizeof(worker_stack));
	burn(CLOCK_PROCESS_CPUTIME_ID, 200000000, (volatile int *)&ws.done);
	th.join();
	check(ws.done == 1, "the sleeper woke", ws.done);
	uputs(1, "cputimers: clock_nanosleep on the process clock woke on time\n");
}

/* ---- interval timers ------------------------------------------------------------------- */

void interval_timers()
{
	catch_signal(SIGVTALRM);
	catch_signal(SIGPROF);
	reset_signals(process_clock(0, CPU_VIRT));
	itimerval_rec v = { 0, 0, 0, 20000 };
	long start = clock_ns(process_clock(0, CPU_VIRT));
	check(sys::call(sys::setitimer, ITIMER_VIRTUAL, (long)&v, 0) == 0, "setitimer virtual", 0);
	itimerval_rec cur = {};
	check(sys::call(sys::getitimer, ITIMER_VIRTUAL, (long)&cur) == 0 && cur.vusec > 20000 &&
		      cur.vusec <= 20000 + 3334,
	      "getitimer virtual", cur.vusec);
	burn(CLOCK_PROCESS_CPUTIME_ID, 200000000, &sig_count);
	check(sig_count == 1 && sig_last == SIGVTALRM && sig_code[0] == 0x80, "SIGVTALRM from the kernel", sig_last);
	/* Tick-charged user time: at least the asked time (one tick is
	 * added to it), at most the tick added and two more. */
	long late = sig_cpu[0] - start - 20000000;
	check(late >= 0 && late <= 3 * TICK_NS, "SIGVTALRM after its user time", late);
	check(sys::call(sys::getitimer, ITIMER_VIRTUAL, (long)&cur) == 0 && cur.vusec == 0 && cur.vsec == 0,
	      "a fired virtual one-shot is disarmed", cur.vusec);

	reset_signals(process_clock(0, CPU_PROF));
	itimerval_rec p = { 0, 10000, 0, 10000 };
	start = clock_ns(process_clock(0, CPU_PROF));
	check(sys::call(sys::setitimer, ITIMER_PROF, (long)&p, 0) == 0, "setitimer profiling", 0);
	while (sig_count < 3)
		burn(CLOCK_PROCESS_CPUTIME_ID, 1000000);
	itimerval_rec off = {}, old = {};
	sys::call(sys::setitimer, ITIMER_PROF, (long)&off, (long)&old);
	check(old.iusec == 10000 && old.vusec > 0 && old.vusec <= 10000 + 3334, "setitimer returns the old value",
	      old.vusec);
	for (int i = 0; i < 3; i++) {
		check(sig_last == SIGPROF, "SIGPROF", sig_last);
		long due = start + 10000000 + 10000000L * i;
		check(sig_cpu[i] >= due && sig_cpu[i] - due <= 3 * TICK_NS, "SIGPROF after its CPU time",
		      sig_cpu[i] - due);
	}
	report("interval timers: SIGVTALRM ", late, " ns after 20 ms of user time, 3 SIGPROFs at 10 ms steps\n");
}

/* ---- RLIMIT_CPU ------------------------------------------------------------------------------ */

int report_fd;

void on_xcpu(int, void *, void *)
{
	long rec[2] = { clock_ns(process_clock(0, CPU_PROF)), 0 };
	long lim[2] = {};
	sys::call(getrlimit_nr, 0, (long)lim);
	rec[1] = lim[0];
	write(report_fd, rec, sizeof(rec));
}

void cpu_limit()
{
	int fds[2];
	long r = sys::call(pipe2_nr, (long)fds, 0);
	check(r == 0, "pipe2", r);
	long pid = fork();
	if (pid == 0) {
		close(fds[0]);
		report_fd = fds[1];
		kernel_sigaction act = { on_xcpu, SA_SIGINFO | SA_RESTORER | 0x10000000UL, sig_restorer, 0 };
		rt_sigaction(SIGXCPU, &act, nullptr);
		long lim[2] = { 1, 2 };
		if (sys::call(setrlimit_nr, 0, (long)lim))
			exit_now(3);
		for (;;)
			__asm__ volatile("");
	}
	close(fds[1]);
	int status = 0;
	wait4(pid, &status);
	check((status & 0x7f) == SIGKILL, "killed at the hard CPU limit", status);
	long rec[4] = {};
	long got = 0;
	for (;;) {
		long n = read(fds[0], (char *)rec + got, sizeof(rec) - got);
		if (n <= 0)
			break;
		got += n;
	}
	close(fds[0]);
	check(got == 16, "one SIGXCPU before the hard limit", got);
	check(rec[0] >= 1000000000L && rec[0] <= 1000000000L + 2 * TICK_NS, "SIGXCPU at the soft limit", rec[0]);
	check(rec[1] == 2, "the soft limit moved one second on", rec[1]);
	report("RLIMIT_CPU: SIGXCPU at ", rec[0], " ns of CPU time, SIGKILL at the hard limit\n");
}

} // namespace

extern "C" int main(int, char **, char **)
{
	clock_errors();
	clocks();
	one_shot("process timer: signal ", CLOCK_PROCESS_CPUTIME_ID, CLOCK_PROCESS_CPUTIME_ID);
	one_shot("thread timer: signal ", CLOCK_THREAD_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID);
	thread_timer_stays();
	periodic();
	collection_limit();
	cpu_sleep();
	interval_timers();
	cpu_limit();
	if (failures) {
		uputs(1, "cputimers: failures: ");
		uputn(1, failures);
		uputs(1, "\n");
	} else {
		uputs(1, "cputimers: all checks passed\n");
	}
	long r = power_off();
	udie("cputimers", "reboot", r, 1);
}
