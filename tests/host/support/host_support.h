/* Host layer for unit tests: what the kernel's services look like to code
 * under test, and hooks for tests to observe them. */
#pragma once
#include <string>

/* Everything printed through _printk since the test cleared it. */
extern std::string host_log;
/* Warnings raised (WARN_ON and friends) since the test cleared it. */
extern int host_warn_count;
/* Makes CPUs 0..n-1 possible and online (tests that link lib/cpumask.cpp). */
void host_set_cpus_online(unsigned int n);
extern unsigned long long host_sched_clock_ns;
/* Frees what the boot-time allocator stand-in handed out (host_memblock_open). */
void host_memblock_release(void);
