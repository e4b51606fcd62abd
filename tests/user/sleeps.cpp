/* Clocks, sleeps and timers in guest time (run under -icount shift=0, so
 * guest time follows the instructions, not the host's load): nanosleep
 * and clock_nanosleep, relative and absolute, wake no earlier than asked
 * and within one tick after; a sleep interrupted by a signal restarts
 * through the restart record and still ends on time, or without
 * SA_RESTART reports what was left; the real interval timer and a POSIX
 * timer deliver their signals at the right guest times; and the clock
 * calls' bad input gets its errors.  Powers the machine off at the end. */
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
	uputs(1, "sleeps: FAIL ");
	uputs(1, what);
	uputs(1, " got=");
	uputn(1, got);
	uputs(1, "\n");
}

/* The late margin: one tick (the timer may fire at the next tick when the
 * CPU is not yet in high-resolution mode). */
void check_wake(const char *what, long asked_end, long woke)
{
	long late = woke - asked_end;
	check(late >= 0, what, late);
	check(late <= TICK_NS, what, late);
	uputs(1, "sleeps: ");
	uputs(1, what);
	uputs(1, ": woke ");
	uputn(1, late);
	uputs(1, " ns after the asked time\n");
}

struct siginfo_rec {
	int signo, err, code, pad;
	int tid, overrun;
	long value;
	char rest[128 - 32];
};

extern "C" void sig_restorer(void);
__asm__(".text\n"
	".globl sig_restorer\n"
	"sig_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");

constexpr int MAX_SIGNALS = 8;
volatile long alarm_times[MAX_SIGNALS];
volatile int alarm_codes[MAX_SIGNALS];
volatile long alarm_values[MAX_SIGNALS];
volatile int alarms;

void on_alarm(int, void *info, void *)
{
	const siginfo_rec *si = (const siginfo_rec *)info;
	int n = alarms;
	if (n < MAX_SIGNALS) {
		alarm_times[n] = now_ns();
		alarm_codes[n] = si->code;
		alarm_values[n] = si->value;
	}
	alarms = n + 1;
}

void set_alarm_handler(bool restart)
{
	kernel_sigaction act = { on_alarm, SA_SIGINFO | SA_RESTORER | (restart ? 0x10000000UL : 0), sig_restorer,
				 0 };
	long r = rt_sigaction(SIGALRM, &act, nullptr);
	if (r)
		udie("sleeps", "rt_sigaction", r, 1);
}

void sleeps()
{
	static const long lengths[] = { 1000000, 10000000, 33000000 };
	for (long len : lengths) {
		ts64 t = to_ts(len);
		long start = now_ns();
		long r = sys::call(sys::nanosleep, (long)&t, 0);
		long end = now_ns();
		check(r == 0, "nanosleep result", r);
		check_wake("nanosleep", start + len, end);
	}
	{
		ts64 t = to_ts(5000000);
		long start = now_ns();
		long r = sys::call(sys::clock_nanosleep, CLOCK_MONOTONIC, 0, (long)&t, 0);
		check(r == 0, "clock_nanosleep relative result", r);
		check_wake("clock_nanosleep relative", start + 5000000, now_ns());
	}
	{
		long target = now_ns() + 7000000;
		ts64 t = to_ts(target);
		long r = sys::call(sys::clock_nanosleep, CLOCK_MONOTONIC, TIMER_ABSTIME, (long)&t, 0);
		check(r == 0, "clock_nanosleep absolute result", r);
		check_wake("clock_nanosleep absolute", target, now_ns());
	}
	{
		long target = now_ns(CLOCK_REALTIME) + 4000000;
		ts64 t = to_ts(target);
		long r = sys::call(sys::clock_nanosleep, CLOCK_REALTIME, TIMER_ABSTIME, (long)&t, 0);
		check(r == 0, "clock_nanosleep absolute real-time result", r);
		check_wake("clock_nanosleep absolute real time", target, now_ns(CLOCK_REALTIME));
	}
}

struct itimerval_rec {
	long isec, iusec, vsec, vusec;
};

/* The real interval timer: first after 10 ms, then every 20 ms; each
 * signal ends the sleep the main thread is in. */
void interval_timer()
{
	set_alarm_handler(true);
	alarms = 0;
	long start = now_ns();
	itimerval_rec v = { 0, 20000, 0, 10000 };
	long r = sys::call(sys::setitimer, 0, (long)&v, 0);
	check(r == 0, "setitimer", r);
	while (alarms < 5) {
		ts64 t = to_ts(1000000000);
		r = sys::call(sys::nanosleep, (long)&t, 0);
		/* A handler ends the sleep whatever its SA_RESTART says. */
		check(r == -4, "nanosleep ended by SIGALRM", r);
	}
	itimerval_rec old = {}, off = {};
	r = sys::call(sys::setitimer, 0, (long)&off, (long)&old);
	check(r == 0 && old.isec == 0 && old.iusec == 20000, "setitimer returns the old period", old.iusec);
	check(alarms == 5, "SIGALRMs", alarms);
	for (int i = 0; i < alarms && i < MAX_SIGNALS; i++) {
		long due = start + 10000000 + 20000000L * i;
		check(alarm_codes[i] == 0x80, "SIGALRM from the kernel", alarm_codes[i]);
		check(alarm_times[i] >= due && alarm_times[i] - due <= TICK_NS + 200000,
		      "SIGALRM at its guest time", alarm_times[i] - due);
	}
	uputs(1, "sleeps: interval timer: ");
	uputn(1, alarms);
	uputs(1, " SIGALRMs at 10 ms + 20 ms steps, first ");
	uputn(1, alarm_times[0] - (start + 10000000));
	uputs(1, " ns late\n");
	itimerval_rec cur = { 1, 1, 1, 1 };
	check(sys::call(sys::getitimer, 0, (long)&cur) == 0 && cur.vsec == 0 && cur.vusec == 0 && cur.iusec == 0,
	      "getitimer after disarming", cur.vusec);
	itimerval_rec bad = { 0, 0, 0, 1000000 };
	check(sys::call(sys::setitimer, 0, (long)&bad, 0) == -22, "setitimer with 1000000 us", 0);
	check(sys::call(sys::setitimer, 5, (long)&off, 0) == -22, "setitimer with an unknown timer", 0);
}

/* Without SA_RESTART the interrupted sleep fails with EINTR and reports
 * what was left. */
void interrupted_sleep()
{
	set_alarm_handler(false);
	alarms = 0;
	itimerval_rec v = { 0, 0, 0, 15000 };
	sys::call(sys::setitimer, 0, (long)&v, 0);
	ts64 t = to_ts(50000000), rem = { -1, -1 };
	long r = sys::call(sys::nanosleep, (long)&t, (long)&rem);
	long left = rem.sec * 1000000000L + rem.nsec;
	check(r == -4, "interrupted nanosleep", r);
	check(alarms == 1, "one SIGALRM", alarms);
	/* The time left counts up to the hard expiry, which is the asked
	 * time plus the sleep's slack (50 us). */
	check(left > 35000000 - TICK_NS - 200000 && left <= 35000000 + 50000, "remaining time", left);
	uputs(1, "sleeps: interrupted nanosleep: -4 with ");
	uputn(1, left);
	uputs(1, " ns left\n");
}

/* A stop and continue from another process interrupts the sleep without
 * a handler: it restarts through the restart record (restart_syscall)
 * and still ends on time. */
void restarted_sleep()
{
	int parent = getpid();
	long pid = fork();
	if (pid == 0) {
		ts64 nap = to_ts(10000000);
		sys::call(sys::nanosleep, (long)&nap, 0);
		kill(parent, 19); /* SIGSTOP */
		nap = to_ts(5000000);
		sys::call(sys::nanosleep, (long)&nap, 0);
		kill(parent, 18); /* SIGCONT */
		exit_now(0);
	}
	long start = now_ns();
	ts64 t = to_ts(50000000), rem = { -1, -1 };
	long r = sys::call(sys::nanosleep, (long)&t, (long)&rem);
	long end = now_ns();
	check(r == 0, "nanosleep across a stop and continue", r);
	check_wake("nanosleep restarted after a stop", start + 50000000, end);
	int status = 0;
	wait4(pid, &status);
}

struct sigevent_rec {
	long value;
	int signo, notify, tid, pad[11];
};
struct itimerspec_rec {
	ts64 interval, value;
};

/* A POSIX timer without a sigevent: SIGALRM with the timer id as value,
 * every 5 ms after the first at 3 ms. */
void posix_timer()
{
	set_alarm_handler(true);
	alarms = 0;
	int id = -1;
	long r = sys::call(sys::timer_create, CLOCK_MONOTONIC, 0, (long)&id);
	check(r == 0 && id >= 0, "timer_create", r);
	long start = now_ns();
	itimerspec_rec s = { to_ts(5000000), to_ts(3000000) };
	r = sys::call(sys::timer_settime, id, 0, (long)&s, 0);
	check(r == 0, "timer_settime", r);
	/* Each signal ends a sleep: sleep on to the absolute end. */
	ts64 t = to_ts(start + 20000000);
	while (sys::call(sys::clock_nanosleep, CLOCK_MONOTONIC, TIMER_ABSTIME, (long)&t, 0) == -4)
		;
	itimerspec_rec cur = {};
	r = sys::call(sys::timer_gettime, id, (long)&cur);
	check(r == 0 && cur.interval.nsec == 5000000 && cur.value.nsec > 0 && cur.value.nsec <= 5000000,
	      "timer_gettime", cur.value.nsec);
	itimerspec_rec zero = {}, old = {};
	r = sys::call(sys::timer_settime, id, 0, (long)&zero, (long)&old);
	check(r == 0 && old.interval.nsec == 5000000, "disarming returns the old setting", old.interval.nsec);
	check(sys::call(sys::timer_getoverrun, id) == 0, "timer_getoverrun", 0);
	check(alarms == 4, "timer signals in 20 ms", alarms);
	for (int i = 0; i < alarms && i < MAX_SIGNALS; i++) {
		long due = start + 3000000 + 5000000L * i;
		check(alarm_codes[i] == -2 && alarm_values[i] == id, "timer signal's code and value", alarm_codes[i]);
		check(alarm_times[i] >= due && alarm_times[i] - due <= TICK_NS + 200000, "timer signal at its time",
		      alarm_times[i] - due);
	}
	check(sys::call(sys::timer_delete, id) == 0, "timer_delete", 0);
	check(sys::call(sys::timer_delete, id) == -22, "timer_delete twice", 0);
	check(sys::call(sys::timer_gettime, id, (long)&cur) == -22, "timer_gettime of a deleted timer", 0);
	/* An absolute one-shot on the real-time clock with a sigevent. */
	sigevent_rec ev = { 1234, SIGALRM, 0, 0, {} };
	r = sys::call(sys::timer_create, CLOCK_REALTIME, (long)&ev, (long)&id);
	check(r == 0, "timer_create with a sigevent", r);
	alarms = 0;
	long due = now_ns(CLOCK_REALTIME) + 4000000;
	itimerspec_rec abs = { { 0, 0 }, to_ts(due) };
	check(sys::call(sys::timer_settime, id, TIMER_ABSTIME, (long)&abs, 0) == 0, "absolute timer_settime", 0);
	while (alarms == 0)
		sys::call(sys::sched_yield);
	check(alarm_values[0] == 1234, "sigevent value", alarm_values[0]);
	long late = alarm_times[0] - (due - now_ns(CLOCK_REALTIME) + now_ns());
	check(late >= -200000 && late <= TICK_NS + 200000, "absolute timer at its time", late);
	sys::call(sys::timer_delete, id);
	uputs(1, "sleeps: POSIX timers: periodic signals on time, overrun 0, absolute one-shot on time\n");
}

void clock_errors()
{
	static ts64 t;
	const ts64 bad_ns = { 0, 1000000000L }, neg = { -1, 0 };
	int id;
	sigevent_rec bad_sig = { 0, 65, 0, 0, {} }, bad_kind = { 0, SIGALRM, 7, 0, {} };
	struct {
		const char *what;
		long got, want;
	} cases[] = {
		{ "clock_gettime of id 10", sys::call(sys::clock_gettime, 10, (long)&t), -22 },
		{ "clock_gettime of id 12", sys::call(sys::clock_gettime, 12, (long)&t), -22 },
		{ "clock_gettime to an unmapped buffer", sys::call(sys::clock_gettime, CLOCK_MONOTONIC, 0x1000), -14 },
		{ "clock_getres without a buffer", sys::call(sys::clock_getres, CLOCK_MONOTONIC, 0), 0 },
		{ "clock_settime of the monotonic clock", sys::call(sys::clock_settime, CLOCK_MONOTONIC, (long)&t), -22 },
		{ "nanosleep of 1e9 ns", sys::call(sys::nanosleep, (long)&bad_ns, 0), -22 },
		{ "nanosleep of negative seconds", sys::call(sys::nanosleep, (long)&neg, 0), -22 },
		{ "clock_nanosleep of 1e9 ns", sys::call(sys::clock_nanosleep, CLOCK_MONOTONIC, 0, (long)&bad_ns, 0),
		  -22 },
		{ "clock_nanosleep on the raw clock", sys::call(sys::clock_nanosleep, CLOCK_MONOTONIC_RAW, 0, (long)&t, 0),
		  -95 },
		{ "timer_create on the raw clock", sys::call(sys::timer_create, CLOCK_MONOTONIC_RAW, 0, (long)&id), -95 },
		{ "timer_create with signal 65", sys::call(sys::timer_create, CLOCK_MONOTONIC, (long)&bad_sig, (long)&id),
		  -22 },
		{ "timer_create with notify kind 7",
		  sys::call(sys::timer_create, CLOCK_MONOTONIC, (long)&bad_kind, (long)&id), -22 },
		{ "timer_settime of no timer", sys::call(sys::timer_settime, 12345, 0, (long)&t, 0), -22 },
	};
	for (auto &c : cases)
		check(c.got == c.want, c.what, c.got);
	ts64 res;
	check(sys::call(sys::clock_getres, CLOCK_MONOTONIC, (long)&res) == 0 && res.sec == 0 && res.nsec == 1,
	      "monotonic resolution in high-resolution mode", res.nsec);
	check(sys::call(sys::clock_getres, 5, (long)&res) == 0 && res.nsec == TICK_NS, "coarse resolution", res.nsec);
	/* Setting the wall clock needs the time capability: a child that
	 * gave up root is refused, root is not. */
	ts64 wall;
	clock_gettime(CLOCK_REALTIME, &wall);
	long pid = fork();
	if (pid == 0) {
		sys::call(sys::setuid, 1000);
		exit_now(sys::call(sys::clock_settime, CLOCK_REALTIME, (long)&wall) == -1 ? 0 : 1);
	}
	int status = 0;
	wait4(pid, &status);
	check(exited(status) && exit_code(status) == 0, "clock_settime without the capability", status);
	ts64 later = { wall.sec + 1000, 0 };
	long before = now_ns(CLOCK_REALTIME);
	check(sys::call(sys::clock_settime, CLOCK_REALTIME, (long)&later) == 0, "clock_settime as root", 0);
	long after = now_ns(CLOCK_REALTIME);
	check(after - before > 900000000000L, "the wall clock moved", after - before);
	uputs(1, "sleeps: clock-call errors checked\n");
}

} // namespace

extern "C" int main(int, char **, char **)
{
	clock_errors();
	sleeps();
	interval_timer();
	interrupted_sleep();
	restarted_sleep();
	posix_timer();
	if (failures) {
		uputs(1, "sleeps: failures: ");
		uputn(1, failures);
		uputs(1, "\n");
	} else {
		uputs(1, "sleeps: all checks passed\n");
	}
	long r = power_off();
	udie("sleeps", "reboot", r, 1);
}
