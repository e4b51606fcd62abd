/* The deadline policy from user space, run as /init (root): the parameter
 * checks of sched_setattr (runtime, deadline and period rules, -22) and
 * the parameters read back, on a blocked child; admission against the
 * machine's bandwidth (0.95 of each online CPU), with children that stay
 * blocked so that what is admitted is reserved, not used: N - 1 full-CPU
 * tasks fit on N CPUs, the N-th is refused with -16, half a CPU still
 * fits, and what the children held comes back when they leave the policy;
 * the root-domain rules (a task pinned to one CPU of several may not
 * enter, -1; a deadline task may not narrow its affinity, -16); the caller
 * as a deadline task of 10 ms every 50 ms spinning for 300 ms is throttled
 * at each budget's end and replenished at each period, and each
 * sched_yield waits for the next period; fork of a deadline task (-11,
 * and a child of policy OTHER with reset-on-fork).  Every failure is one
 * "deadline: FAIL" line; the run powers off only when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

enum nr : long {
	sched_setaffinity = 122,
	sched_getaffinity = 123,
	sched_getscheduler = 120,
	sched_setattr = 274,
	sched_getattr = 275,
};

constexpr long EPERM = -1, EAGAIN = -11, EBUSY = -16, EINVAL = -22;
constexpr long OTHER = 0, DEADLINE = 6;
constexpr unsigned long FLAG_RESET_ON_FORK = 0x01;
constexpr unsigned long US = 1000, MS = 1000 * US;
constexpr int CLOCK_MONOTONIC = 1, CLOCK_THREAD_CPUTIME_ID = 3;

struct sched_attr {
	unsigned int size, policy;
	unsigned long flags;
	int nice;
	unsigned int priority;
	unsigned long runtime, deadline, period;
	unsigned int util_min, util_max;
};
static_assert(sizeof(sched_attr) == 56);

uchecker check{ "deadline" };

long set_dl(long pid, unsigned long runtime, unsigned long deadline, unsigned long period, unsigned long flags = 0,
	    unsigned prio = 0)
{
	sched_attr a = {};
	a.size = sizeof(a);
	a.policy = DEADLINE;
	a.flags = flags;
	a.priority = prio;
	a.runtime = runtime;
	a.deadline = deadline;
	a.period = period;
	return c(sched_setattr, pid, (long)&a, 0);
}

long set_other(long pid)
{
	sched_attr a = {};
	a.size = sizeof(a);
	return c(sched_setattr, pid, (long)&a, 0);
}

unsigned long now(int clock)
{
	long ts[2] = { 0, 0 };
	c(sys::clock_gettime, clock, (long)ts);
	return (unsigned long)ts[0] * 1000000000UL + (unsigned long)ts[1];
}

/* Children that block on a pipe until it is closed, then run then(arg). */
long kids[8];
int nkids;
int pipefd[2];

void spawn_with(int n, void (*then)(int), int arg)
{
	nkids = 0;
	c(sys::pipe2, (long)pipefd, 0);
	for (int i = 0; i < n; i++) {
		long pid = fork();
		if (pid == 0) {
			char b;
			c(sys::close, pipefd[1]);
			c(sys::read, pipefd[0], (long)&b, 1);
			if (then)
				then(arg);
			exit_now(0);
		}
		kids[nkids++] = pid;
	}
	c(sys::close, pipefd[0]);
}

void spawn(int n)
{
	spawn_with(n, nullptr, 0);
}

/* The children go on (the pipe's last writer closes). */
void release()
{
	if (pipefd[1] >= 0)
		c(sys::close, pipefd[1]);
	pipefd[1] = -1;
}

void reap()
{
	release();
	for (int i = 0; i < nkids; i++) {
		int status = -1;
		wait4(kids[i], &status);
	}
}

/* A /proc/sys/kernel file's text, or "" when it cannot be read. */
char text[32];
const char *sysctl(const char *name, const char *write_text = nullptr)
{
	char path[96] = "/proc/sys/kernel/";
	size_t n = ustrlen(path);
	for (size_t i = 0; name[i] && n < sizeof(path) - 1; i++)
		path[n++] = name[i];
	path[n] = 0;
	int fd = openat(AT_FDCWD, path, write_text ? O_WRONLY : O_RDONLY);
	if (fd < 0) {
		c(sys::mkdirat, AT_FDCWD, (long)"/proc", 0555);
		c(sys::mount, (long)"proc", (long)"/proc", (long)"proc", 0, 0);
		fd = openat(AT_FDCWD, path, write_text ? O_WRONLY : O_RDONLY);
	}
	text[0] = 0;
	if (fd < 0)
		return text;
	if (write_text) {
		write(fd, write_text, ustrlen(write_text));
	} else {
		long got = read(fd, text, sizeof(text) - 1);
		text[got > 0 ? got : 0] = 0;
	}
	close(fd);
	return text;
}

bool same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

/* On a blocked child: the parameters it holds are not used meanwhile. */
void parameter_checks()
{
	spawn(1);
	long kid = kids[0];
	const struct {
		const char *what;
		unsigned long runtime, deadline, period;
		unsigned prio;
		long want;
	} rows[] = {
		{ "runtime below 1024 ns", 1023, 100 * US, 100 * US, 0, EINVAL },
		{ "runtime 1024 ns, 100 us", 1024, 100 * US, 100 * US, 0, 0 },
		{ "no deadline", 1 * MS, 0, 10 * MS, 0, EINVAL },
		{ "runtime above the deadline", 2 * MS, 1 * MS, 10 * MS, 0, EINVAL },
		{ "deadline above the period", 1 * MS, 20 * MS, 10 * MS, 0, EINVAL },
		{ "period below 100 us", 10 * US, 99 * US, 0, 0, EINVAL },
		{ "period above 4.194304 s", 1 * MS, 10 * MS, 4194305 * US, 0, EINVAL },
		{ "period of 4.194304 s", 1 * MS, 10 * MS, 4194304 * US, 0, 0 },
		{ "a priority", 1 * MS, 10 * MS, 10 * MS, 1, EINVAL },
		{ "period 0 is the deadline", 1 * MS, 10 * MS, 0, 0, 0 },
	};
	for (const auto &r : rows) {
		check(r.what, set_dl(kid, r.runtime, r.deadline, r.period, 0, r.prio), r.want);
		if (r.want == 0)
			check("policy read back", c(sched_getscheduler, kid), DEADLINE);
	}
	sched_attr a = {};
	check("getattr", c(sched_getattr, kid, (long)&a, sizeof(a), 0), 0);
	check("getattr policy", a.policy, DEADLINE);
	check("getattr runtime", (long)a.runtime, 1 * MS);
	check("getattr deadline", (long)a.deadline, 10 * MS);
	check("getattr period", (long)a.period, 10 * MS);
	check("back to OTHER", set_other(kid), 0);
	check("OTHER read back", c(sched_getscheduler, kid), OTHER);
	/* The period bounds are sysctls, in microseconds. */
	check("period max 4194304 us", same(sysctl("sched_deadline_period_max_us"), "4194304\n"), 1);
	check("period min 100 us", same(sysctl("sched_deadline_period_min_us"), "100\n"), 1);
	sysctl("sched_deadline_period_min_us", "1000\n");
	check("period min raised", same(sysctl("sched_deadline_period_min_us"), "1000\n"), 1);
	check("500 us now too short", set_dl(kid, 100 * US, 500 * US, 0), EINVAL);
	check("1000 us still fits", set_dl(kid, 100 * US, 1 * MS, 0), 0);
	sysctl("sched_deadline_period_min_us", "100\n");
	check("500 us fits again", set_dl(kid, 100 * US, 500 * US, 0), 0);
	check("back to OTHER", set_other(kid), 0);
	reap();
}

void admission(int ncpus)
{
	spawn(ncpus);
	for (int round = 0; round < 2; round++) {
		/* Round two runs again after every child left the policy: it
		 * passes only if their bandwidth came back. */
		for (int i = 0; i < ncpus - 1; i++)
			check("a full CPU admitted", set_dl(kids[i], 10 * MS, 10 * MS, 10 * MS), 0);
		check("one full CPU too many", set_dl(kids[ncpus - 1], 10 * MS, 10 * MS, 10 * MS), EBUSY);
		check("refused: still OTHER", c(sched_getscheduler, kids[ncpus - 1]), OTHER);
		check("half a CPU admitted", set_dl(kids[ncpus - 1], 5 * MS, 10 * MS, 10 * MS), 0);
		check("a change that does not fit", set_dl(kids[ncpus - 1], 10 * MS, 10 * MS, 10 * MS), EBUSY);
		check("kept its parameters", c(sched_getscheduler, kids[ncpus - 1]), DEADLINE);
		check("a change that fits", set_dl(kids[ncpus - 1], 2 * MS, 10 * MS, 10 * MS), 0);
		for (int i = 0; i < ncpus; i++)
			check("leaving the policy", set_other(kids[i]), 0);
	}
	if (ncpus > 1) {
		unsigned long one = 1;
		check("pin a child to CPU 0", c(sched_setaffinity, kids[0], 8, (long)&one), 0);
		check("a pinned task may not enter", set_dl(kids[0], 1 * MS, 10 * MS, 10 * MS), EPERM);
		check("another child enters", set_dl(kids[1], 1 * MS, 10 * MS, 10 * MS), 0);
		check("a deadline task may not narrow its CPUs", c(sched_setaffinity, kids[1], 8, (long)&one), EBUSY);
		check("leaving the policy", set_other(kids[1]), 0);
	}
	reap();
}

/* Three tasks of 60 ms every 100 ms woken together, each measuring its
 * share of a second: on one CPU they would share it (their shares adding
 * up to at most one CPU, however the host stalls the machine); spread over
 * the CPUs by wake-up placement, push and pull, they add up to about 1.8
 * and each receives most of its reservation. */
void spreading()
{
	int results[2];
	c(sys::pipe2, (long)results, 0);
	spawn_with(
		3,
		[](int out) {
			unsigned long w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_THREAD_CPUTIME_ID), w = w0;
			while (w - w0 < 1000 * MS)
				w = now(CLOCK_MONOTONIC);
			long permille = (long)((now(CLOCK_THREAD_CPUTIME_ID) - c0) * 1000 / (w - w0));
			write(out, &permille, sizeof(permille));
		},
		results[1]);
	for (int i = 0; i < 3; i++)
		check("60 ms of 100 ms admitted", set_dl(kids[i], 60 * MS, 100 * MS, 100 * MS), 0);
	c(sys::close, results[1]);
	release();
	long least = 1000, sum = 0;
	for (int i = 0; i < 3; i++) {
		long permille = 0;
		if (read(results[0], &permille, sizeof(permille)) != sizeof(permille))
			permille = 0;
		sum += permille;
		if (permille < least)
			least = permille;
	}
	c(sys::close, results[0]);
	reap();
	uputs(1, "deadline: three tasks of 60 ms every 100 ms got ");
	uputn(1, sum);
	uputs(1, " per mille of a CPU together, at least ");
	uputn(1, least);
	uputs(1, " each\n");
	check("more than one CPU's worth together (per mille)", sum >= 1300 ? 1800 : sum, 1800);
	check("each most of its reservation (per mille)", least >= 300 ? 600 : least, 600);
}

void forking()
{
	check("enter with 1 ms of 100 ms", set_dl(0, 1 * MS, 100 * MS, 100 * MS), 0);
	check("fork of a deadline task", fork(), EAGAIN);
	check("enter with reset-on-fork", set_dl(0, 1 * MS, 100 * MS, 100 * MS, FLAG_RESET_ON_FORK), 0);
	long pid = fork();
	if (pid == 0)
		exit_now(c(sched_getscheduler, 0) == OTHER ? 0 : 1);
	int status = -1;
	check("fork with reset-on-fork", pid > 0 && wait4(pid, &status) == pid, 1);
	check("the child is OTHER", exited(status) ? exit_code(status) : -1, 0);
	check("back to OTHER", set_other(0), 0);
}

void throttling()
{
	check("enter with 10 ms of 50 ms", set_dl(0, 10 * MS, 50 * MS, 50 * MS), 0);
	/* Spinning: a throttle is a stretch of 20 ms or more in which the
	 * thread got less than 5 ms of the CPU (a host that stalls the
	 * machine charges the stall to the running thread, so it cannot fake
	 * one), and the spin going on after it is the replenishment. */
	unsigned long w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_THREAD_CPUTIME_ID);
	unsigned long lw = w0, lc = c0, w = w0, cpu = c0;
	int throttles = 0;
	while (w - w0 < 300 * MS) {
		w = now(CLOCK_MONOTONIC);
		cpu = now(CLOCK_THREAD_CPUTIME_ID);
		if (w - lw >= 20 * MS && cpu - lc < 5 * MS)
			throttles++;

		lw = w;
		lc = cpu;
	}
	long permille = (long)((cpu - c0) * 1000 / (w - w0));
	uputs(1, "deadline: 10 ms of 50 ms spinning got ");
	uputn(1, permille);
	uputs(1, " per mille of 300 ms, throttled ");
	uputn(1, throttles);
	uputs(1, " times\n");

	/* Five or six periods; unthrottled there would be none, and never
	 * replenished the spin would not end. */
	check("throttled and replenished each period", throttles >= 3 ? 3 : throttles, 3);

	/* Each yield gives up the rest of the budget until the next period:
	 * five yields span at least four periods. */
	w0 = now(CLOCK_MONOTONIC);
	for (int i = 0; i < 5; i++)
		c(sys::sched_yield);
	unsigned long span = now(CLOCK_MONOTONIC) - w0;
	check("five yields wait for four periods (ms)", span >= 190 * MS && span < 1000 * MS ? 200 : (long)(span / MS),
	      200);
	check("back to OTHER", set_other(0), 0);
}

} // namespace

extern "C" int main(int, char **, char **)
{
	unsigned long mask[4] = {};
	long r = c(sched_getaffinity, 0, sizeof(mask), (long)mask);
	int ncpus = r > 0 ? __builtin_popcountl(mask[0]) : 1;
	if (ncpus > 8)
		ncpus = 8;
	parameter_checks();
	admission(ncpus);
	throttling();
	if (ncpus > 1)
		spreading();
	forking();
	uputs(1, "deadline: ");
	uputn(1, check.checks);
	uputs(1, " checks on ");
	uputn(1, ncpus);
	uputs(1, " CPUs, ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures)
		power_off();
	return 1;
}
