/* Host layer: a busy-wait loop lets other test threads run. */
#pragma once

#include <sched.h>

static inline void cpu_relax(void)
{
	sched_yield();
}

/* Host layer: waiting for a location to change lets other threads run. */
template <typename T>
static inline void __cmpwait_relaxed(volatile T *ptr, T val)
{
	(void)ptr;
	(void)val;
	sched_yield();
}

static inline void prefetchw(const void *p)
{
	__builtin_prefetch(p, 1);
}
