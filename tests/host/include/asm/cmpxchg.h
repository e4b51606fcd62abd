/* Host layer: the 128-bit compare-and-exchange through the x86-64
 * CMPXCHG16B instruction, so emulated CPUs on threads race for real. */
#pragma once

#include <vemar/types.h>

static inline bool cmpxchg_double(unsigned long *p, unsigned long o1, unsigned long o2, unsigned long n1,
				  unsigned long n2)
{
	bool ok;
	__asm__ volatile("lock cmpxchg16b %1"
			 : "=@ccz"(ok), "+m"(*(unsigned __int128 *)p), "+a"(o1), "+d"(o2)
			 : "b"(n1), "c"(n2)
			 : "memory");
	return ok;
}

static inline bool cmpxchg_double_local(unsigned long *p, unsigned long o1, unsigned long o2, unsigned long n1,
					unsigned long n2)
{
	return cmpxchg_double(p, o1, o2, n1, n2);
}
