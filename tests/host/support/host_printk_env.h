/* Host layer: the printk core's clock, task identifier and NMI flag, set by
 * tests (host_printk_env.cpp). */
#pragma once
#include <vemar/types.h>

extern u64 host_clock_ns;
/* Per thread: each test thread plays its own task. */
extern thread_local int host_task_id;
extern thread_local bool host_in_nmi;
