/* The scheduler's calls from user space, run as /init: one ordered table of
 * calls with the result each must give.  As root: the priority ranges of
 * every policy, policies and priorities set and read back through the
 * parameter and attribute calls (reset-on-fork, keep-policy), the record
 * size rules of sched_setattr and sched_getattr, the round-robin slice,
 * bad policies, priorities, flags, pointers and pids, the deadline policy's
 * bad parameters and an admitted entry, and affinity masks of every length (on every online CPU, each
 * mask of one CPU must move the caller there).  Then a child drops to an
 * ordinary user and meets the permission rules: the real-time limit, the
 * nice limit, the idle policy, reset-on-fork, other users' tasks.  Every
 * failure is one "schedcalls: FAIL" line; the run powers off only when all
 * passed. */
#include "lib/ulib.h"
#include "lib/process.h"

namespace {

enum nr : long {
	sched_setparam = 118,
	sched_setscheduler = 119,
	sched_getscheduler = 120,
	sched_getparam = 121,
	sched_setaffinity = 122,
	sched_getaffinity = 123,
	sched_get_priority_max = 125,
	sched_get_priority_min = 126,
	sched_rr_get_interval = 127,
	setresuid = 147,
	setrlimit = 164,
	getcpu = 168,
	sched_setattr = 274,
	sched_getattr = 275,
};

constexpr long EPERM = -1, ESRCH = -3, E2BIG = -7, EFAULT = -14, EINVAL = -22, EOPNOTSUPP = -95;
constexpr long OTHER = 0, FIFO = 1, RR = 2, BATCH = 3, IDLE = 5, DEADLINE = 6, RESET_ON_FORK = 0x40000000;
constexpr unsigned long FLAG_RESET_ON_FORK = 0x01, FLAG_KEEP_POLICY = 0x08, FLAG_KEEP_PARAMS = 0x10,
			FLAG_UTIL_CLAMP_MIN = 0x20;
constexpr int RLIMIT_NICE = 13, RLIMIT_RTPRIO = 14;
constexpr long NO_PID = 99999;

void *const BAD = (void *)16; /* an address no program maps */

struct sched_attr {
	unsigned int size, policy;
	unsigned long flags;
	int nice;
	unsigned int priority;
	unsigned long runtime, deadline, period;
	unsigned int util_min, util_max;
};
static_assert(sizeof(sched_attr) == 56);

/* A record with room past our size, to test what callers with a longer
 * record get. */
union big_attr {
	sched_attr a;
	unsigned char bytes[128];
};

uchecker check{ "schedcalls" };
int cases;

int param;
big_attr big;
unsigned long mask[16];
long ts[2];

long setsched(long pid, long policy, int prio)
{
	param = prio;
	return c(sched_setscheduler, pid, policy, (long)&param);
}
long getprio()
{
	param = -1;
	long r = c(sched_getparam, 0, (long)&param);
	return r ? r : param;
}
/* sched_setattr of a record with the given size word, policy, nice,
 * priority and flags. */
long setattr(unsigned size, unsigned policy, int nice, unsigned prio = 0, unsigned long flags = 0)
{
	big = {};
	big.a.size = size;
	big.a.policy = policy;
	big.a.nice = nice;
	big.a.priority = prio;
	big.a.flags = flags;
	return c(sched_setattr, 0, (long)&big, 0);
}
long getattr(unsigned size = sizeof(sched_attr))
{
	for (auto &b : big.bytes)
		b = 0xee;
	return c(sched_getattr, 0, (long)&big, size, 0);
}
long dl_attr(unsigned long runtime, unsigned long deadline, unsigned long period)
{
	big = {};
	big.a.size = sizeof(sched_attr);
	big.a.policy = DEADLINE;
	big.a.runtime = runtime;
	big.a.deadline = deadline;
	big.a.period = period;
	return c(sched_setattr, 0, (long)&big, 0);
}
long setaff(long pid, long len, unsigned long first, unsigned long rest = 0)
{
	for (auto &m : mask)
		m = rest;
	mask[0] = first;
	return c(sched_setaffinity, pid, len, (long)mask);
}
long getaff(long pid, long len)
{
	for (auto &m : mask)
		m = 0x5a5a5a5a5a5a5a5aUL;
	return c(sched_getaffinity, pid, len, (long)mask);
}
long flag(bool b) { return b ? 1 : 0; }

/* The CPUs this machine runs on, as the first affinity read gives them. */
unsigned long online;

struct step {
	const char *what;
	long (*run)();
	long want;
};

const step ROOT_STEPS[] = {
	/* Priority ranges. */
	{ "max FIFO", []() -> long { return c(sched_get_priority_max, FIFO); }, 99 },
	{ "max RR", []() -> long { return c(sched_get_priority_max, RR); }, 99 },
	{ "max OTHER", []() -> long { return c(sched_get_priority_max, OTHER); }, 0 },
	{ "max BATCH", []() -> long { return c(sched_get_priority_max, BATCH); }, 0 },
	{ "max IDLE", []() -> long { return c(sched_get_priority_max, IDLE); }, 0 },
	{ "max DEADLINE", []() -> long { return c(sched_get_priority_max, DEADLINE); }, 0 },
	{ "max policy 4", []() -> long { return c(sched_get_priority_max, 4); }, EINVAL },
	{ "max policy 7", []() -> long { return c(sched_get_priority_max, 7); }, EINVAL },
	{ "max policy -1", []() -> long { return c(sched_get_priority_max, -1); }, EINVAL },
	{ "min FIFO", []() -> long { return c(sched_get_priority_min, FIFO); }, 1 },
	{ "min RR", []() -> long { return c(sched_get_priority_min, RR); }, 1 },
	{ "min OTHER", []() -> long { return c(sched_get_priority_min, OTHER); }, 0 },
	{ "min IDLE", []() -> long { return c(sched_get_priority_min, IDLE); }, 0 },
	{ "min DEADLINE", []() -> long { return c(sched_get_priority_min, DEADLINE); }, 0 },
	{ "min policy 4", []() -> long { return c(sched_get_priority_min, 4); }, EINVAL },
	/* The starting point. */
	{ "getscheduler", []() -> long { return c(sched_getscheduler, 0); }, OTHER },
	{ "getparam", []() -> long { return getprio(); }, 0 },
	/* Bad policies and priorities. */
	{ "FIFO priority 0", []() -> long { return setsched(0, FIFO, 0); }, EINVAL },
	{ "FIFO priority 100", []() -> long { return setsched(0, FIFO, 100); }, EINVAL },
	{ "FIFO priority -1", []() -> long { return setsched(0, FIFO, -1); }, EINVAL },
	{ "OTHER priority 10", []() -> long { return setsched(0, OTHER, 10); }, EINVAL },
	{ "IDLE priority 1", []() -> long { return setsched(0, IDLE, 1); }, EINVAL },
	{ "policy 4", []() -> long { return setsched(0, 4, 0); }, EINVAL },
	{ "policy 7", []() -> long { return setsched(0, 7, 0); }, EINVAL },
	{ "policy -1", []() -> long { return setsched(0, -1, 0); }, EINVAL },
	{ "unchanged after refusals", []() -> long { return c(sched_getscheduler, 0); }, OTHER },
	/* Round trips. */
	{ "set FIFO 10", []() -> long { return setsched(0, FIFO, 10); }, 0 },
	{ "get FIFO", []() -> long { return c(sched_getscheduler, 0); }, FIFO },
	{ "get priority 10", []() -> long { return getprio(); }, 10 },
	{ "set FIFO 10 again", []() -> long { return setsched(0, FIFO, 10); }, 0 },
	{ "setparam 20", []() -> long { param = 20; return c(sched_setparam, 0, (long)&param); }, 0 },
	{ "setparam kept FIFO", []() -> long { return c(sched_getscheduler, 0); }, FIFO },
	{ "get priority 20", []() -> long { return getprio(); }, 20 },
	{ "setparam priority 0 under FIFO", []() -> long { param = 0; return c(sched_setparam, 0, (long)&param); }, EINVAL },
	{ "set RR 5 reset-on-fork", []() -> long { return setsched(0, RR | RESET_ON_FORK, 5); }, 0 },
	{ "get RR reset-on-fork", []() -> long { return c(sched_getscheduler, 0); }, RR | RESET_ON_FORK },
	{ "rr interval", []() -> long { return c(sched_rr_get_interval, 0, (long)ts); }, 0 },
	{ "rr interval 30 ticks", []() -> long { return flag(ts[0] == 0 && ts[1] == 30 * 3333333L); }, 1 },
	{ "getattr RR", []() -> long { return getattr(); }, 0 },
	{ "getattr size", []() -> long { return big.a.size; }, 56 },
	{ "getattr policy", []() -> long { return big.a.policy; }, RR },
	{ "getattr flags", []() -> long { return (long)big.a.flags; }, (long)FLAG_RESET_ON_FORK },
	{ "getattr priority", []() -> long { return big.a.priority; }, 5 },
	{ "getattr deadline fields", []() -> long { return (long)(big.a.runtime | big.a.deadline | big.a.period); }, 0 },
	{ "set FIFO 1 by setattr", []() -> long { return setattr(56, FIFO, 0, 1); }, 0 },
	{ "setattr cleared reset-on-fork", []() -> long { return c(sched_getscheduler, 0); }, FIFO },
	{ "set OTHER", []() -> long { return setsched(0, OTHER, 0); }, 0 },
	{ "get OTHER", []() -> long { return c(sched_getscheduler, 0); }, OTHER },
	{ "rr interval of a fair task", []() -> long { return c(sched_rr_get_interval, 0, (long)ts); }, 0 },
	/* The attribute record: nice values and its size rules. */
	{ "setattr size 0 is 48: BATCH nice 5", []() -> long { return setattr(0, BATCH, 5); }, 0 },
	{ "get BATCH", []() -> long { return c(sched_getscheduler, 0); }, BATCH },
	{ "getattr nice 5", []() -> long { return getattr(), big.a.nice; }, 5 },
	{ "getattr size 48", []() -> long { return getattr(48); }, 0 },
	{ "getattr size 48 wrote 48", []() -> long { return flag(big.a.size == 48 && big.bytes[48] == 0xee); }, 1 },
	{ "getattr size 128", []() -> long { return getattr(128); }, 0 },
	{ "getattr size 128 wrote 56", []() -> long { return flag(big.a.size == 56 && big.bytes[56] == 0xee); }, 1 },
	{ "setattr nice 40 clamps to 19", []() -> long { return setattr(56, OTHER, 40), getattr(), big.a.nice; }, 19 },
	{ "setattr nice -40 clamps to -20", []() -> long { return setattr(56, OTHER, -40), getattr(), big.a.nice; }, -20 },
	{ "setattr keep-policy nice 3", []() -> long { return setattr(56, IDLE, 3, 0, FLAG_KEEP_POLICY); }, 0 },
	{ "keep-policy kept OTHER", []() -> long { return c(sched_getscheduler, 0); }, OTHER },
	{ "keep-policy nice 3", []() -> long { return getattr(), big.a.nice; }, 3 },
	{ "setattr keep-params", []() -> long { return setattr(56, OTHER, -7, 0, FLAG_KEEP_PARAMS); }, 0 },
	{ "keep-params nice 3", []() -> long { return getattr(), big.a.nice; }, 3 },
	{ "setattr size 40", []() -> long { return setattr(40, OTHER, 0); }, E2BIG },
	{ "size 40 told 56", []() -> long { return big.a.size; }, 56 },
	{ "setattr size 4097", []() -> long { return setattr(4097, OTHER, 0); }, E2BIG },
	{ "size 4097 told 56", []() -> long { return big.a.size; }, 56 },
	{ "setattr size 64 non-zero tail",
	  []() -> long { return big = {}, big.a.size = 64, big.bytes[60] = 1, c(sched_setattr, 0, (long)&big, 0); }, E2BIG },
	{ "size 64 told 56", []() -> long { return big.a.size; }, 56 },
	{ "setattr size 64 zero tail", []() -> long { return setattr(64, OTHER, 1); }, 0 },
	{ "size 64 nice 1", []() -> long { return getattr(), big.a.nice; }, 1 },
	{ "setattr call flags 1", []() -> long { return big = {}, c(sched_setattr, 0, (long)&big, 1); }, EINVAL },
	{ "setattr null record", []() -> long { return c(sched_setattr, 0, 0, 0); }, EINVAL },
	{ "setattr pid -1", []() -> long { return big = {}, c(sched_setattr, -1, (long)&big, 0); }, EINVAL },
	{ "setattr bad pointer", []() -> long { return c(sched_setattr, 0, (long)BAD, 0); }, EFAULT },
	{ "setattr unknown flag", []() -> long { return setattr(56, OTHER, 0, 0, 0x80); }, EINVAL },
	{ "setattr clamp flag in a 48-byte record", []() -> long { return setattr(48, OTHER, 0, 0, FLAG_UTIL_CLAMP_MIN); }, EINVAL },
	{ "setattr clamp flag", []() -> long { return setattr(56, OTHER, 0, 0, FLAG_UTIL_CLAMP_MIN); }, EOPNOTSUPP },
	{ "setattr negative policy", []() -> long { return setattr(56, 0x80000000u, 0); }, EINVAL },
	{ "setattr policy 4", []() -> long { return setattr(56, 4, 0); }, EINVAL },
	{ "setattr FIFO priority 0", []() -> long { return setattr(56, FIFO, 0, 0); }, EINVAL },
	{ "setattr OTHER priority 1", []() -> long { return setattr(56, OTHER, 0, 1); }, EINVAL },
	/* Deadline: parameters are checked (deadline.cpp covers the rest). */
	{ "deadline runtime 0", []() -> long { return dl_attr(0, 10000000, 10000000); }, EINVAL },
	{ "deadline 0", []() -> long { return dl_attr(1000000, 0, 0); }, EINVAL },
	{ "deadline runtime above deadline", []() -> long { return dl_attr(20000000, 10000000, 0); }, EINVAL },
	{ "deadline above period", []() -> long { return dl_attr(1000000, 20000000, 10000000); }, EINVAL },
	{ "deadline period too short", []() -> long { return dl_attr(10000, 50000, 50000); }, EINVAL },
	{ "deadline refused: still OTHER", []() -> long { return c(sched_getscheduler, 0); }, OTHER },
	{ "deadline admitted", []() -> long { return dl_attr(1000000, 10000000, 10000000); }, 0 },
	{ "get DEADLINE", []() -> long { return c(sched_getscheduler, 0); }, DEADLINE },
	{ "getattr deadline runtime", []() -> long { return getattr(), (long)big.a.runtime; }, 1000000 },
	{ "deadline left", []() -> long { return setsched(0, OTHER, 0); }, 0 },
	/* sched_getattr's checks. */
	{ "getattr size 47", []() -> long { return getattr(47); }, EINVAL },
	{ "getattr size 4097", []() -> long { return getattr(4097); }, EINVAL },
	{ "getattr flags 1", []() -> long { return c(sched_getattr, 0, (long)&big, 56, 1); }, EINVAL },
	{ "getattr null", []() -> long { return c(sched_getattr, 0, 0, 56, 0); }, EINVAL },
	{ "getattr bad pointer", []() -> long { return c(sched_getattr, 0, (long)BAD, 56, 0); }, EFAULT },
	/* Bad pointers and pids of the other calls. */
	{ "setscheduler null param", []() -> long { return c(sched_setscheduler, 0, FIFO, 0); }, EINVAL },
	{ "setscheduler bad param", []() -> long { return c(sched_setscheduler, 0, FIFO, (long)BAD); }, EFAULT },
	{ "setparam bad param", []() -> long { return c(sched_setparam, 0, (long)BAD); }, EFAULT },
	{ "getparam bad param", []() -> long { return c(sched_getparam, 0, (long)BAD); }, EFAULT },
	{ "getparam null", []() -> long { return c(sched_getparam, 0, 0); }, EINVAL },
	{ "rr interval bad pointer", []() -> long { return c(sched_rr_get_interval, 0, (long)BAD); }, EFAULT },
	{ "getscheduler pid -1", []() -> long { return c(sched_getscheduler, -1); }, EINVAL },
	{ "setscheduler pid -1", []() -> long { return setsched(-1, OTHER, 0); }, EINVAL },
	{ "getscheduler no such pid", []() -> long { return c(sched_getscheduler, NO_PID); }, ESRCH },
	{ "setscheduler no such pid", []() -> long { return setsched(NO_PID, OTHER, 0); }, ESRCH },
	{ "getparam no such pid", []() -> long { return c(sched_getparam, NO_PID, (long)&param); }, ESRCH },
	{ "getattr no such pid", []() -> long { return c(sched_getattr, NO_PID, (long)&big, 56, 0); }, ESRCH },
	{ "setattr no such pid",
	  []() -> long { return big = {}, big.a.size = 56, c(sched_setattr, NO_PID, (long)&big, 0); }, ESRCH },
	{ "rr interval no such pid", []() -> long { return c(sched_rr_get_interval, NO_PID, (long)ts); }, ESRCH },
	{ "setaffinity no such pid", []() -> long { return setaff(NO_PID, 8, 1); }, ESRCH },
	{ "getaffinity no such pid", []() -> long { return getaff(NO_PID, 8); }, ESRCH },
	/* Affinity. */
	{ "getaffinity 8 bytes", []() -> long { return getaff(0, 8); }, 8 },
	{ "getaffinity has CPU 0", []() -> long { return online = mask[0], (long)(mask[0] & 1); }, 1 },
	{ "getaffinity 128 bytes gives 32", []() -> long { return getaff(0, 128); }, 32 },
	{ "getaffinity beyond the CPUs is clear", []() -> long { return flag(mask[0] == online && !mask[1] && !mask[3]); }, 1 },
	{ "getaffinity 4 bytes", []() -> long { return getaff(0, 4); }, EINVAL },
	{ "getaffinity 12 bytes", []() -> long { return getaff(0, 12); }, EINVAL },
	{ "getaffinity 0 bytes", []() -> long { return getaff(0, 0); }, EINVAL },
	{ "getaffinity bad pointer", []() -> long { return c(sched_getaffinity, 0, 8, (long)BAD); }, EFAULT },
	{ "setaffinity CPU 0", []() -> long { return setaff(0, 8, 1); }, 0 },
	{ "getaffinity CPU 0", []() -> long { return getaff(0, 8), (long)mask[0]; }, 1 },
	{ "setaffinity same mask", []() -> long { return setaff(0, 8, 1); }, 0 },
	{ "setaffinity short mask", []() -> long { return setaff(0, 1, online, ~0UL); }, 0 },
	{ "short mask read back", []() -> long { return getaff(0, 8), flag(mask[0] == (online & 0xff)); }, 1 },
	{ "setaffinity long mask of all ones", []() -> long { return setaff(0, 128, ~0UL, ~0UL); }, 0 },
	{ "long mask read back", []() -> long { return getaff(0, 8), flag(mask[0] == online); }, 1 },
	{ "setaffinity empty mask", []() -> long { return setaff(0, 8, 0); }, EINVAL },
	{ "setaffinity zero length", []() -> long { return setaff(0, 0, 1); }, EINVAL },
	{ "setaffinity impossible CPUs only", []() -> long { return setaff(0, 32, 0, ~0UL); }, EINVAL },
	{ "refused masks left it", []() -> long { return getaff(0, 8), flag(mask[0] == online); }, 1 },
	{ "setaffinity bad pointer", []() -> long { return c(sched_setaffinity, 0, 8, (long)BAD); }, EFAULT },
};

/* Each online CPU alone: the caller must be running there on return. */
void affinity_moves()
{
	for (unsigned cpu = 0; cpu < 64; cpu++) {
		if (!(online & (1UL << cpu)))
			continue;
		cases++;
		long r = setaff(0, 8, 1UL << cpu);
		unsigned int at = ~0u;
		long g = c(getcpu, (long)&at, 0, 0);
		if (r != 0 || g != 0 || at != cpu)
			check.fail("one-CPU mask moves the caller", r ? r : (long)at, cpu);
	}
	cases++;
	long r = setaff(0, 8, online);
	if (r != 0)
		check.fail("all CPUs again", r, 0);
	uputs(1, "schedcalls: the caller ran on each of ");
	uputn(1, __builtin_popcountl(online));
	uputs(1, " CPUs\n");
}

/* The child, as user 1000 with no capabilities: its real-time limit is
 * soft 0, hard 10; its nice limit 0. */
const step USER_STEPS[] = {
	{ "user: FIFO with a real-time limit 0", []() -> long { return setsched(0, FIFO, 1); }, EPERM },
	{ "user: nice -5", []() -> long { return setattr(56, OTHER, -5); }, EPERM },
	{ "user: nice 5", []() -> long { return setattr(56, OTHER, 5); }, 0 },
	{ "user: nice back to 2", []() -> long { return setattr(56, OTHER, 2); }, EPERM },
	{ "user: nice 6", []() -> long { return setattr(56, BATCH, 6); }, 0 },
	{ "user: deadline", []() -> long { return dl_attr(1000000, 10000000, 10000000); }, EPERM },
	{ "user: root's task", []() -> long { return setsched(1, OTHER, 0); }, EPERM },
	{ "user: root's affinity", []() -> long { return setaff(1, 8, online); }, EPERM },
	{ "user: root's affinity read", []() -> long { return getaff(1, 8); }, 8 },
	{ "user: root's policy read", []() -> long { return c(sched_getscheduler, 1); }, OTHER },
	{ "user: own affinity", []() -> long { return setaff(0, 8, 1); }, 0 },
	{ "user: real-time limit 10",
	  []() -> long { unsigned long l[2] = { 10, 10 }; return c(setrlimit, RLIMIT_RTPRIO, (long)l); }, 0 },
	{ "user: FIFO 11", []() -> long { return setsched(0, FIFO, 11); }, EPERM },
	{ "user: FIFO 10", []() -> long { return setsched(0, FIFO, 10); }, 0 },
	{ "user: FIFO 10 read", []() -> long { return getprio(); }, 10 },
	{ "user: FIFO 5", []() -> long { return setsched(0, FIFO, 5); }, 0 },
	{ "user: FIFO 10 again", []() -> long { return setsched(0, FIFO, 10); }, 0 },
	{ "user: RR 11", []() -> long { return setsched(0, RR, 11); }, EPERM },
	{ "user: FIFO 3 reset-on-fork", []() -> long { return setsched(0, FIFO | RESET_ON_FORK, 3); }, 0 },
	{ "user: clearing reset-on-fork", []() -> long { return setsched(0, FIFO, 3); }, EPERM },
	{ "user: OTHER keeping reset-on-fork", []() -> long { return setsched(0, OTHER | RESET_ON_FORK, 0); }, 0 },
	{ "user: OTHER kept nice 6", []() -> long { return getattr(), big.a.nice; }, 6 },
	{ "user: IDLE", []() -> long { return setsched(0, IDLE | RESET_ON_FORK, 0); }, 0 },
	{ "user: leaving IDLE with a nice limit 0", []() -> long { return setsched(0, OTHER | RESET_ON_FORK, 0); }, EPERM },
	{ "user: still IDLE", []() -> long { return c(sched_getscheduler, 0); }, IDLE | RESET_ON_FORK },
};

void run(const step *steps, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		cases++;
		long got = steps[i].run();
		if (got != steps[i].want)
			check.fail(steps[i].what, got, steps[i].want);
	}
}

} // namespace

extern "C" int main(int, char **, char **)
{
	run(ROOT_STEPS, sizeof(ROOT_STEPS) / sizeof(ROOT_STEPS[0]));
	affinity_moves();

	/* The permission rules, in a child that gives up being root. */
	setsched(0, OTHER, 0);
	long pid = fork();
	if (pid == 0) {
		unsigned long l[2] = { 0, 10 }, n[2] = { 0, 0 };
		long r = c(setrlimit, RLIMIT_RTPRIO, (long)l);
		if (!r)
			r = c(setrlimit, RLIMIT_NICE, (long)n);
		long u = c(setresuid, 1000, 1000, 1000);
		if (r || u) {
			check.fail("child: limit and user", r ? r : u, 0);
			exit_now(1);
		}
		check.failures = 0;
		run(USER_STEPS, sizeof(USER_STEPS) / sizeof(USER_STEPS[0]));
		exit_now(check.failures ? 1 : 0);
	}
	int status = -1;
	long w = wait4(pid, &status);
	cases += (int)(sizeof(USER_STEPS) / sizeof(USER_STEPS[0]));
	if (w != pid || !exited(status) || exit_code(status) != 0)
		check.fail("the unprivileged child's cases", exit_code(status), 0);

	uputs(1, "schedcalls: ");
	uputn(1, cases);
	uputs(1, " cases, ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures)
		power_off();
	return 1;
}
