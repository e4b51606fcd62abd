/* Restartable sequences from user space, run as /init: the registration
 * call's errors and states (the CPU fields written at once and reset by
 * unregistration, a process inheriting the registration, a thread
 * starting without one), a critical section aborted by a signal or by a
 * preemption unless its flags excuse the event, and a malformed
 * descriptor or flag set killing the thread with SIGSEGV.  Every failure
 * is one "rseq: FAIL" line; the run powers off only when all passed. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/thread.h"

namespace {

constexpr long NR_RSEQ = 293, NR_GETCPU = 168, NR_SETAFFINITY = 122, NR_GETAFFINITY = 123;
constexpr long EPERM = -1, EFAULT = -14, EBUSY = -16, EINVAL = -22;
constexpr unsigned SIG = 0x53053053;
constexpr int SIGSEGV = 11;

struct area {
	unsigned start_cpu, current_cpu;
	unsigned long section_descriptor;
	unsigned flags, pad[3];
} __attribute__((aligned(32)));

struct desc {
	unsigned version, flags;
	unsigned long start, post_commit_offset, abort;
} __attribute__((aligned(32)));

uchecker check{ "rseq" };

long rseq(void *a, long len, long flags, unsigned sig) { return c(NR_RSEQ, (long)a, len, flags, sig); }

long cpu()
{
	unsigned n = 0;
	c(NR_GETCPU, (long)&n, 0, 0);
	return n;
}

/* Spins inside the section until *stop is set: 0 when it left through
 * its end (committed), 1 when the kernel sent it to the abort handler. */
extern "C" long rseq_spin(volatile unsigned *stop, area *a, desc *d);
extern "C" char rseq_spin_start[], rseq_spin_end[], rseq_spin_abort[];
__asm__(".text\n"
	".globl rseq_spin, rseq_spin_start, rseq_spin_end, rseq_spin_abort\n"
	"rseq_spin:\n"
	"	str x2, [x1, #8]\n"
	"rseq_spin_start:\n"
	"1:	ldr w3, [x0]\n"
	"	cbz w3, 1b\n"
	"rseq_spin_end:\n"
	"	mov x0, #0\n"
	"	ret\n"
	"	.word 0x53053053\n"
	"rseq_spin_abort:\n"
	"	mov x0, #1\n"
	"	ret\n");

desc section(unsigned flags)
{
	return { 0, flags, (unsigned long)rseq_spin_start,
		 (unsigned long)(rseq_spin_end - rseq_spin_start), (unsigned long)rseq_spin_abort };
}

extern "C" void sig_restorer(void);
__asm__(".text\n"
	".globl sig_restorer\n"
	"sig_restorer:\n"
	"	mov x8, #139\n"
	"	svc #0\n");

volatile unsigned stop;
void on_alarm(int, void *, void *) { stop = 1; }

void alarm_in_ms(long ms)
{
	long it[4] = { 0, 0, ms / 1000, (ms % 1000) * 1000 };
	c(sys::setitimer, 0, (long)it, 0);
}

void sleep_ms(long ms)
{
	ts64 t = to_ts(ms * 1000000L);
	c(sys::nanosleep, (long)&t, 0);
}

/* Pins a thread (0: the caller) to one CPU, or lets it run on all. */
long pin(long tid, long cpu)
{
	unsigned long mask = cpu < 0 ? ~0UL : 1UL << cpu;
	return c(NR_SETAFFINITY, tid, sizeof(mask), (long)&mask);
}

unsigned long online_mask()
{
	unsigned long mask = 0;
	c(NR_GETAFFINITY, 0, sizeof(mask), (long)&mask);
	return mask;
}

/* Runs fn in a child; its wait status. */
int child_status(int (*fn)(long), long arg)
{
	long pid = fork();
	if (pid == 0)
		exit_group(fn(arg));
	int status = 0;
	wait4(pid, &status);
	return status;
}

area a0, a1, ta;

/* ---- registration ------------------------------------------------------ */

int child_sees_inherited(long)
{
	return rseq(&a0, 32, 0, SIG) == EBUSY ? 0 : 1;
}

volatile long thread_result;
void thread_registers(void *)
{
	thread_result = rseq(&ta, 32, 0, SIG);
	if (thread_result == 0)
		thread_result = rseq(&ta, 32, 1, SIG);
}
char stack[16384] __attribute__((aligned(16)));

void registration()
{
	char *raw = (char *)&a1;
	struct {
		const char *what;
		void *area;
		long len, flags;
		unsigned sig;
		long want;
	} cases[] = {
		{ "misaligned area", raw + 4, 32, 0, SIG, EINVAL },
		{ "length 31", &a0, 31, 0, SIG, EINVAL },
		{ "length 64", &a0, 64, 0, SIG, EINVAL },
		{ "flag 2", &a0, 32, 2, SIG, EINVAL },
		{ "unregister with flag 2", &a0, 32, 3, SIG, EINVAL },
		{ "kernel address", (void *)0xffff000000000000UL, 32, 0, SIG, EFAULT },
		{ "beyond the user range", (void *)(1UL << 48), 32, 0, SIG, EFAULT },
		{ "unregister with none", &a0, 32, 1, SIG, EINVAL },
		{ "area 0 registers nothing", nullptr, 32, 0, SIG, 0 },
		{ "still nothing to unregister", &a0, 32, 1, SIG, EINVAL },
	};
	for (auto &k : cases)
		check(k.what, rseq(k.area, k.len, k.flags, k.sig), k.want);

	a0.current_cpu = 0xdead;
	a0.start_cpu = 0xdead;
	check("register", rseq(&a0, 32, 0, SIG), 0);
	check("CPU written at once", a0.current_cpu, cpu());
	check("start CPU written at once", a0.start_cpu, cpu());
	struct {
		const char *what;
		void *area;
		long len, flags;
		unsigned sig;
		long want;
	} again[] = {
		{ "same area and signature", &a0, 32, 0, SIG, EBUSY },
		{ "same area, other signature", &a0, 32, 0, SIG + 1, EPERM },
		{ "another area", &a1, 32, 0, SIG, EINVAL },
		{ "same area, length 64", &a0, 64, 0, SIG, EINVAL },
		{ "unregister another area", &a1, 32, 1, SIG, EINVAL },
		{ "unregister with length 31", &a0, 31, 1, SIG, EINVAL },
		{ "unregister with another signature", &a0, 32, 1, SIG + 1, EPERM },
	};
	for (auto &k : again)
		check(k.what, rseq(k.area, k.len, k.flags, k.sig), k.want);

	check("a child process inherits it", exit_code(child_status(child_sees_inherited, 0)), 0);
	thread t;
	t.create(thread_registers, nullptr, stack, sizeof(stack));
	t.join();
	check("a thread starts unregistered", thread_result, 0);

	check("unregister", rseq(&a0, 32, 1, SIG), 0);
	check("CPU reset by unregistration", a0.current_cpu, 0xffffffffL);
	check("start CPU reset by unregistration", a0.start_cpu, 0);
	check("register again", rseq(&a0, 32, 0, SIG), 0);
}

/* ---- critical sections ------------------------------------------------- */

void set_stop(void *)
{
	sleep_ms(30);
	stop = 1;
}

/* Moves the spinning thread to another CPU, then stops it. */
volatile long spinner_tid, spinner_cpu, moved_to;
void move_spinner(void *)
{
	sleep_ms(30);
	unsigned long others = online_mask() & ~(1UL << spinner_cpu);
	moved_to = __builtin_ctzl(others);
	pin(spinner_tid, moved_to);
	stop = 1;
}

enum class by { signal, preemption, migration };

/* Spins in the section (a0 registered) until a signal, a thread that
 * preempts it on its own CPU, or a thread that moves it to another CPU
 * sets stop. */
long spin(unsigned cs_flags, unsigned thread_flags, by event)
{
	desc d = section(cs_flags);
	a0.flags = thread_flags;
	stop = 0;
	long r;
	if (event != by::signal) {
		/* The thread to come shares the spinner's CPU, so that it has
		 * to preempt it; the mover is free to run elsewhere. */
		spinner_cpu = cpu();
		spinner_tid = gettid();
		pin(0, spinner_cpu);
		thread t;
		long tid = t.create(event == by::preemption ? set_stop : move_spinner, nullptr, stack, sizeof(stack));
		if (event == by::migration)
			pin(tid, -1);
		r = rseq_spin(&stop, &a0, &d);
		t.join();
		if (event == by::migration && cpu() != moved_to)
			r = 100 + cpu();
		pin(0, -1);
	} else {
		alarm_in_ms(20);
		r = rseq_spin(&stop, &a0, &d);
	}
	a0.flags = 0;
	return r;
}

int bad_flags_child(long)
{
	spin(2, 0, by::signal);
	return 0;
}

int bad_desc_child(long which)
{
	static desc d;
	d = section(0);
	switch (which) {
	case 0:
		d.version = 1;
		break;
	case 1:
		d.abort = (unsigned long)rseq_spin_end; /* no signature before it */
		break;
	case 2:
		d.abort = (unsigned long)rseq_spin_start + 4; /* inside the section */
		break;
	case 3:
		d.post_commit_offset = ~0UL - 8; /* start + length wraps */
		break;
	}
	static area a;
	rseq(&a0, 32, 1, SIG); /* the parent's registration came along */
	a.section_descriptor = which == 4 ? (1UL << 48) : (unsigned long)&d;
	rseq(&a, 32, 0, SIG);
	return 0;
}

void sections()
{
	kernel_sigaction act = { on_alarm, SA_SIGINFO | SA_RESTORER, sig_restorer, 0 };
	rt_sigaction(14, &act, nullptr);

	struct {
		const char *what;
		unsigned cs_flags, thread_flags;
		by event;
		long want;
	} cases[] = {
		{ "signal aborts the section", 5, 0, by::signal, 1 },
		{ "signal excused by the section", 7, 0, by::signal, 0 },
		{ "signal excused by the thread", 0, 7, by::signal, 0 },
		{ "signal excused by both", 1, 6, by::signal, 0 },
		{ "preemption aborts the section", 0, 0, by::preemption, 1 },
		{ "preemption aborts a section excusing migration", 4, 0, by::preemption, 1 },
		{ "preemption excused by the section", 1 | 4, 0, by::preemption, 0 },
		{ "preemption excused by the thread", 0, 1 | 4, by::preemption, 0 },
		{ "migration aborts the section", 1, 0, by::migration, 1 },
		{ "migration excused by the section", 1 | 4, 0, by::migration, 0 },
		{ "migration excused by the thread", 1, 4, by::migration, 0 },
	};
	unsigned long cpus = online_mask();
	int ncpus = __builtin_popcountl(cpus);
	for (auto &k : cases) {
		if (k.event == by::migration && ncpus < 2)
			continue;
		check(k.what, spin(k.cs_flags, k.thread_flags, k.event), k.want);
	}
	uputs(1, "rseq: critical sections checked on ");
	uputn(1, ncpus);
	uputs(1, " CPUs\n");
	check("CPU fields kept current", a0.current_cpu, cpu());

	int st = child_status(bad_flags_child, 0);
	check("signal-only flag: SIGSEGV", st & 0x7f, SIGSEGV);
	const char *bad[] = { "descriptor version 1: SIGSEGV", "wrong signature: SIGSEGV",
			      "abort inside the section: SIGSEGV", "section end wraps: SIGSEGV",
			      "descriptor beyond the user range: SIGSEGV" };
	for (long i = 0; i < 5; i++)
		check(bad[i], child_status(bad_desc_child, i) & 0x7f, SIGSEGV);
}

} // namespace

extern "C" int main(int, char **, char **)
{
	registration();
	sections();

	uputs(1, "rseq: ");
	uputn(1, check.checks);
	uputs(1, " checks, ");
	uputn(1, check.failures);
	uputs(1, check.failures ? " failures\n" : " failures, ok\n");
	if (!check.failures)
		power_off();
	for (;;)
		c(sys::exit, 1);
}
