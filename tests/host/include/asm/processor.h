/* Host layer: a busy-wait loop lets other test threads run. */
#pragma once

#include <sched.h>

static inline void cpu_relax(void)
{
	sched_yield();
}
