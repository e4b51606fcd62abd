/* The null system call's cost: getpid in a loop, timed with the virtual
 * counter that user space may read.  Under -icount shift=0 every guest
 * instruction takes one nanosecond, so the time per call in nanoseconds is
 * its instruction count; the empty loop's own cost is taken off. */
#include "lib/ulib.h"

namespace {

inline unsigned long counter()
{
	unsigned long v;
	__asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(v)::"memory");
	return v;
}

inline unsigned long frequency()
{
	unsigned long v;
	__asm__ volatile("mrs %0, cntfrq_el0" : "=r"(v));
	return v;
}

constexpr long ROUNDS = 20000;

unsigned long time_loop(bool call)
{
	unsigned long start = counter();
	for (long i = 0; i < ROUNDS; i++) {
		if (call)
			sys::call(sys::getpid);
		else
			__asm__ volatile("" ::: "memory");
	}
	return counter() - start;
}

} // namespace

extern "C" int main(int, char **, char **)
{
	unsigned long freq = frequency();
	if (!freq) {
		uputs(1, "bench_getpid: no counter frequency\n");
		return 1;
	}
	time_loop(true); /* warm the caches and the page tables */
	unsigned long with = time_loop(true), without = time_loop(false);
	unsigned long ticks = with > without ? with - without : 0;
	/* Hundredths of a nanosecond per call: ticks * 1e9 * 100 / freq / ROUNDS. */
	unsigned long ns_x100 = ticks * 100000000000UL / freq / ROUNDS;
	uputs(1, "bench_getpid: ");
	uputn(1, (long)(ns_x100 / 100));
	uputs(1, " guest instructions per getpid (");
	uputn(1, ROUNDS);
	uputs(1, " calls)\n");
	return 0;
}
