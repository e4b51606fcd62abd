/* Futexes from user space: four threads contend on a futex-based lock for
 * 100,000 rounds in all and the counter it guards comes out exact (a lost
 * wake-up would hang the run); a thread that dies holding a robust lock
 * has it released with the owner-died bit and its waiter woken; requeue,
 * compare-requeue and wake-with-operation move and wake as asked; and bad
 * input gets its error.  Powers the machine off at the end. */
#include "lib/ulib.h"
#include "lib/process.h"
#include "lib/thread.h"

namespace {

constexpr int THREADS = 4;
constexpr long ROUNDS = 100000;
constexpr unsigned long STACK = 16384;

alignas(16) char stacks[THREADS + 2][STACK];
int failures;

void check(bool ok, const char *what, long got)
{
	if (ok)
		return;
	failures++;
	uputs(1, "futex: FAIL ");
	uputs(1, what);
	uputs(1, " got=");
	uputn(1, got);
	uputs(1, "\n");
}

/* The classic three-state futex lock: 0 free, 1 taken, 2 taken with
 * possible sleepers. */
volatile unsigned lock_word;
volatile long counter;
volatile long sleeps;

void lock()
{
	unsigned c = atomic_cas(&lock_word, 0, 1);
	if (!c)
		return;
	if (c != 2)
		c = atomic_xchg(&lock_word, 2);
	while (c) {
		__atomic_fetch_add(&sleeps, 1, __ATOMIC_RELAXED);
		futex(&lock_word, FUTEX_WAIT | FUTEX_PRIVATE, 2);
		c = atomic_xchg(&lock_word, 2);
	}
}

void unlock()
{
	if (__atomic_fetch_sub(&lock_word, 1, __ATOMIC_SEQ_CST) != 1) {
		__atomic_store_n(&lock_word, 0, __ATOMIC_SEQ_CST);
		futex(&lock_word, FUTEX_WAKE | FUTEX_PRIVATE, 1);
	}
}

void contender(void *)
{
	for (long i = 0; i < ROUNDS / THREADS; i++) {
		lock();
		/* A read-modify-write that only the lock keeps whole, with a
		 * little work inside to make the others wait. */
		long v = counter;
		for (int k = 0; k < 20; k++)
			__asm__ volatile("" ::: "memory");
		/* Now and then give the CPU away while holding the lock, so
		 * that the others find it taken and sleep. */
		if (i % 16 == 0)
			sys::call(sys::sched_yield);
		counter = v + 1;
		unlock();
	}
}

void contention()
{
	thread t[THREADS];
	for (int i = 0; i < THREADS; i++) {
		long r = t[i].create(contender, nullptr, stacks[i], STACK);
		if (r <= 0)
			udie("futex", "clone", r, 1);
	}
	for (auto &th : t)
		th.join();
	check(counter == ROUNDS, "counter after the contended rounds", counter);
	uputs(1, "futex: ");
	uputn(1, THREADS);
	uputs(1, " threads, ");
	uputn(1, counter);
	uputs(1, " rounds, ");
	uputn(1, sleeps);
	uputs(1, " sleeps, no lost wake-up\n");
}

/* ---- robust lists ---- */

struct robust_lock {
	void *next; /* the list entry */
	volatile unsigned word;
};
struct robust_head {
	void *list;
	long futex_offset;
	void *pending;
};

robust_lock rlock;
robust_head rhead;
volatile unsigned holder_ready;

void dying_holder(void *)
{
	rhead.list = &rhead;
	rhead.futex_offset = __builtin_offsetof(robust_lock, word);
	rhead.pending = nullptr;
	check(sys::call(sys::set_robust_list, (long)&rhead, 24) == 0, "set_robust_list", 0);
	/* Take the lock: the owner field is the thread id. */
	unsigned tid = (unsigned)gettid();
	check(atomic_cas(&rlock.word, 0, tid) == 0, "taking the robust lock", rlock.word);
	rlock.next = &rhead;
	rhead.list = &rlock;
	__atomic_store_n(&holder_ready, 1, __ATOMIC_SEQ_CST);
	futex(&holder_ready, FUTEX_WAKE, 1);
	/* Dies holding it. */
	exit_now(0);
}

void robust()
{
	thread t;
	t.create(dying_holder, nullptr, stacks[THREADS], STACK);
	while (!atomic_load(&holder_ready))
		futex(&holder_ready, FUTEX_WAIT, 0);
	/* Mark the lock contended and sleep on it, as a locker would. */
	unsigned w = atomic_load(&rlock.word);
	/* The owner may have died already, or die between the load and the
	 * exchange: the word changed, as a sleep would have found (-11). */
	long woke = -11;
	if (!(w & FUTEX_OWNER_DIED) && atomic_cas(&rlock.word, w, w | FUTEX_WAITERS) == w)
		woke = futex(&rlock.word, FUTEX_WAIT, w | FUTEX_WAITERS);
	t.join();
	unsigned final_word = atomic_load(&rlock.word);
	check((final_word & FUTEX_OWNER_DIED) && (final_word & 0x3fffffffu) == 0, "robust word after the owner died",
	      final_word);
	check(woke == 0 || woke == -11, "the waiter on the dead owner's lock", woke);
	uputs(1, "futex: robust lock released by the dead owner, word ");
	uputn(1, (long)final_word);
	uputs(1, woke == 0 ? " (waiter woken)\n" : " (already released)\n");
	long head = 0, len = 0;
	check(sys::call(sys::get_robust_list, 0, (long)&head, (long)&len) == 0 && len == 24,
	      "get_robust_list of the caller", len);
}

/* ---- requeue and wake with operation ---- */

volatile unsigned fa, fb;
volatile long waiter_result = 99;

void sleeper(void *)
{
	waiter_result = futex(&fa, FUTEX_WAIT | FUTEX_PRIVATE, 0);
}

void nap_ms(long ms)
{
	ts64 t = to_ts(ms * 1000000L);
	sys::call(sys::nanosleep, (long)&t, 0);
}

void requeue_and_wake_op()
{
	thread t;
	t.create(sleeper, nullptr, stacks[THREADS + 1], STACK);
	nap_ms(20);
	/* Wake none, move one: the result counts the moved waiter. */
	long r = futex(&fa, FUTEX_REQUEUE | FUTEX_PRIVATE, 0, (const void *)1, &fb);
	check(r == 1, "requeue 0 woken, 1 moved", r);
	check(futex(&fa, FUTEX_WAKE | FUTEX_PRIVATE, 1) == 0, "wake on the emptied futex", 0);
	/* Compare-requeue refuses when the word changed. */
	fa = 7;
	r = futex(&fb, FUTEX_CMP_REQUEUE | FUTEX_PRIVATE, 1, (const void *)1, &fa, 8);
	check(r == -11, "compare-requeue with a stale value", r);
	fa = 0;
	/* Wake with operation: set fa to 5, wake on fb, and on fa when the
	 * old fa equalled 0 (no one waits there). */
	unsigned op = (0u << 28) | (0u << 24) | (5u << 12) | 0u;
	r = futex(&fb, FUTEX_WAKE_OP | FUTEX_PRIVATE, 1, (const void *)1, &fa, op);
	check(r == 1, "wake-op woke the requeued waiter", r);
	check(fa == 5, "wake-op stored its value", fa);
	t.join();
	check(waiter_result == 0, "the requeued waiter's result", waiter_result);
	uputs(1, "futex: requeue, compare-requeue and wake-op checked\n");
}

/* ---- bad input ---- */

void bad_input()
{
	static volatile unsigned word[2];
	const ts64 bad_ns = { 0, 1000000000L }, neg_sec = { -1, 0 }, short_wait = { 0, 1000000 };
	struct {
		const char *what;
		long got, want;
	} cases[] = {
		{ "wait on an unaligned address", futex((volatile unsigned *)((char *)word + 1), FUTEX_WAIT, 0), -22 },
		{ "wait on an unmapped address", futex((volatile unsigned *)0x1000, FUTEX_WAIT | FUTEX_PRIVATE, 0),
		  -14 },
		{ "shared wake on an unmapped address", futex((volatile unsigned *)0x1000, FUTEX_WAKE, 1), -14 },
		{ "command 14", futex(word, 14, 0), -38 },
		{ "withdrawn descriptor command", futex(word, 2, 0), -38 },
		{ "wait with the real-time clock flag", futex(word, FUTEX_WAIT | FUTEX_CLOCK_REALTIME, 0), -38 },
		{ "timeout of 1e9 ns", futex(word, FUTEX_WAIT | FUTEX_PRIVATE, 0, &bad_ns), -22 },
		{ "timeout with negative seconds", futex(word, FUTEX_WAIT | FUTEX_PRIVATE, 0, &neg_sec), -22 },
		{ "wait on a changed value", futex(word, FUTEX_WAIT | FUTEX_PRIVATE, 1), -11 },
		{ "wait with bitset 0", futex(word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE, 0, nullptr, nullptr, 0), -22 },
		{ "wake with bitset 0", futex(word, FUTEX_WAKE_BITSET | FUTEX_PRIVATE, 1, nullptr, nullptr, 0), -22 },
		{ "wake without waiters", futex(word, FUTEX_WAKE | FUTEX_PRIVATE, 1), 0 },
		{ "wait timing out", futex(word, FUTEX_WAIT | FUTEX_PRIVATE, 0, &short_wait), -110 },
		{ "requeue with a negative count",
		  futex(word, FUTEX_REQUEUE | FUTEX_PRIVATE, (unsigned)-1, (const void *)1, word + 1), -22 },
		{ "wake-op with operation 7", futex(word, FUTEX_WAKE_OP | FUTEX_PRIVATE, 1, (const void *)1, word + 1,
						     7u << 28),
		  -38 },
		{ "set_robust_list of 16 bytes", sys::call(sys::set_robust_list, (long)&rhead, 16), -22 },
		{ "get_robust_list of no thread", sys::call(sys::get_robust_list, 999999, 0, 0), -3 },
	};
	for (auto &c : cases)
		check(c.got == c.want, c.what, c.got);
	uputs(1, "futex: ");
	uputn(1, (long)(sizeof(cases) / sizeof(cases[0])));
	uputs(1, " bad-input cases checked\n");
}

} // namespace

extern "C" int main(int, char **, char **)
{
	bad_input();
	contention();
	robust();
	requeue_and_wake_op();
	if (failures) {
		uputs(1, "futex: failures: ");
		uputn(1, failures);
		uputs(1, "\n");
	} else {
		uputs(1, "futex: all checks passed\n");
	}
	long r = power_off();
	udie("futex", "reboot", r, 1);
}
