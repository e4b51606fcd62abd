/* The 128-bit compare-and-exchange of two adjacent, 16-byte aligned words:
 * an exclusive pair load and store, which every A64 processor has.  The
 * slab allocator's lockless paths are its users. */
#pragma once

#include <vemar/types.h>

/* Replaces (p[0], p[1]) by (n1, n2) if they equal (o1, o2); true on success.
 * A full barrier on success, none on failure. */
static __always_inline bool cmpxchg_double(unsigned long *p, unsigned long o1, unsigned long o2,
					   unsigned long n1, unsigned long n2)
{
	unsigned long t1, t2;
	unsigned int fail;
	__asm__ volatile("1:	ldxp	%0, %1, %3\n"
			 "	cmp	%0, %4\n"
			 "	ccmp	%1, %5, #0, eq\n"
			 "	b.ne	2f\n"
			 "	stlxp	%w2, %6, %7, %3\n"
			 "	cbnz	%w2, 1b\n"
			 "	dmb	ish\n"
			 "2:\n"
			 : "=&r"(t1), "=&r"(t2), "=&r"(fail), "+Q"(*(unsigned __int128 *)p)
			 : "r"(o1), "r"(o2), "r"(n1), "r"(n2)
			 : "cc", "memory");
	return t1 == o1 && t2 == o2;
}

/* The same on this CPU's own record: only the local CPU and its interrupt
 * handlers race, so no barrier is needed. */
static __always_inline bool cmpxchg_double_local(unsigned long *p, unsigned long o1, unsigned long o2,
						 unsigned long n1, unsigned long n2)
{
	unsigned long t1, t2;
	unsigned int fail;
	__asm__ volatile("1:	ldxp	%0, %1, %3\n"
			 "	cmp	%0, %4\n"
			 "	ccmp	%1, %5, #0, eq\n"
			 "	b.ne	2f\n"
			 "	stxp	%w2, %6, %7, %3\n"
			 "	cbnz	%w2, 1b\n"
			 "2:\n"
			 : "=&r"(t1), "=&r"(t2), "=&r"(fail), "+Q"(*(unsigned __int128 *)p)
			 : "r"(o1), "r"(o2), "r"(n1), "r"(n2)
			 : "cc", "memory");
	return t1 == o1 && t2 == o2;
}
