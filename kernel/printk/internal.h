/* What the printk core needs of the machine and of the formatter, kept
 * behind one small interface so the core itself can be run anywhere:
 * printk_env.cpp implements it on the running CPU, unit tests with their
 * own clock and identities. */
#pragma once

#include <vemar/types.h>
#include <stdarg.h>

__BEGIN_DECLS
/* Nanoseconds since boot from the local CPU's clock. */
u64 local_clock(void);
/* The current task's identifier, or -1 outside task context (hard or soft
 * interrupt, NMI-like exception). */
int printk_task_id(void);
/* Whether this CPU runs in an NMI-like context, where only storing is safe. */
bool printk_in_nmi(void);
/* Whether a CPU is online (may use every console, not only ANYTIME ones). */
bool printk_cpu_online(unsigned int cpu);
/* Number of possible CPUs (at least 1). */
unsigned int printk_possible_cpus(void);
/* Installs the CPU hot-plug steps "printk:dead" and "printk:online", which
 * flush the consoles (a warning when they cannot be installed). */
void printk_cpu_callbacks_init(void);
/* The current task, as an opaque owner token for the console hand-over. */
const void *printk_current_task(void);
/* Busy-wait primitives: a processor yield hint and a millisecond delay. */
void printk_cpu_relax(void);
void printk_mdelay(unsigned int ms);

/* Bounded formatting as vsnprintf: returns the length the full text would
 * have; writes at most size - 1 characters and a terminating NUL. */
__END_DECLS
