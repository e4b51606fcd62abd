/* Threads, futexes and clocks for the test programs: a thread is a clone
 * with CLONE_VM|CLONE_THREAD|... on a stack of its own, which runs a
 * function and exits; its clear-child-tid word is zeroed and woken when it
 * ends, which is how it is joined. */
#pragma once
#include "sys.h"

namespace sys {
enum thr_nr : long {
	futex = 98,
	set_robust_list = 99,
	get_robust_list = 100,
	getitimer = 102,
	setitimer = 103,
	timer_create = 107,
	timer_gettime = 108,
	timer_getoverrun = 109,
	timer_settime = 110,
	timer_delete = 111,
	clock_settime = 112,
	clock_getres = 114,
	clock_nanosleep = 115,
	setuid = 146,
	restart_syscall = 128,
};
} // namespace sys

constexpr unsigned long CLONE_VM = 0x100, CLONE_FS = 0x200, CLONE_FILES = 0x400, CLONE_SIGHAND = 0x800,
			CLONE_THREAD = 0x10000, CLONE_SYSVSEM = 0x40000, CLONE_CHILD_CLEARTID = 0x200000;
constexpr unsigned long THREAD_FLAGS =
	CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM | CLONE_CHILD_CLEARTID;

constexpr int FUTEX_WAIT = 0, FUTEX_WAKE = 1, FUTEX_REQUEUE = 3, FUTEX_CMP_REQUEUE = 4, FUTEX_WAKE_OP = 5,
	      FUTEX_WAIT_BITSET = 9, FUTEX_WAKE_BITSET = 10, FUTEX_PRIVATE = 128, FUTEX_CLOCK_REALTIME = 256;
constexpr unsigned FUTEX_WAITERS = 0x80000000u, FUTEX_OWNER_DIED = 0x40000000u;

constexpr int CLOCK_REALTIME = 0, CLOCK_MONOTONIC = 1, CLOCK_MONOTONIC_RAW = 4, CLOCK_BOOTTIME = 7;
constexpr int TIMER_ABSTIME = 1;
constexpr int SIGALRM = 14;
constexpr long TICK_NS = 3333333;

struct ts64 {
	long sec, nsec;
};

inline long futex(volatile unsigned *uaddr, int op, unsigned val, const void *timeout = nullptr,
		  volatile unsigned *uaddr2 = nullptr, unsigned val3 = 0)
{
	return sys::call(sys::futex, (long)uaddr, op, val, (long)timeout, (long)uaddr2, val3);
}
inline long clock_gettime(int clk, ts64 *t) { return sys::call(sys::clock_gettime, clk, (long)t); }
inline long now_ns(int clk = CLOCK_MONOTONIC)
{
	ts64 t;
	clock_gettime(clk, &t);
	return t.sec * 1000000000L + t.nsec;
}
inline ts64 to_ts(long ns) { return { ns / 1000000000L, ns % 1000000000L }; }
inline long gettid() { return sys::call(sys::gettid); }

inline unsigned atomic_cas(volatile unsigned *p, unsigned expect, unsigned desired)
{
	__atomic_compare_exchange_n(p, &expect, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	return expect;
}
inline unsigned atomic_xchg(volatile unsigned *p, unsigned v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline unsigned atomic_load(volatile unsigned *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }

/* Starts fn(arg) on a thread with the given stack (its top); *ctid is the
 * thread id, cleared and woken when the thread exits.  Returns the id. */
extern "C" long thread_spawn(unsigned long flags, void *stack_top, void (*fn)(void *), void *arg,
			     volatile unsigned *ctid);
__asm__(".text\n"
	".globl thread_spawn\n"
	"thread_spawn:\n"
	"	stp x2, x3, [x1, #-16]!\n"
	"	mov x2, #0\n"
	"	mov x3, #0\n"
	"	mov x8, #220\n"
	"	svc #0\n"
	"	cbz x0, 1f\n"
	"	ret\n"
	"1:	ldp x2, x0, [sp], #16\n"
	"	mov x29, xzr\n"
	"	mov x30, xzr\n"
	"	blr x2\n"
	"	mov x0, #0\n"
	"	mov x8, #93\n"
	"	svc #0\n"
	"	b .\n");

struct thread {
	volatile unsigned tid;
	long create(void (*fn)(void *), void *arg, char *stack, unsigned long size)
	{
		/* Any non-zero value until the exit clears it. */
		tid = 1;
		return thread_spawn(THREAD_FLAGS, stack + size, fn, arg, &tid);
	}
	/* Waits for the exit's clear-child-tid wake. */
	void join()
	{
		for (;;) {
			unsigned t = atomic_load(&tid);
			if (!t)
				return;
			futex(&tid, FUTEX_WAIT, t);
		}
	}
};
