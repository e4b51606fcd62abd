/* Host layer for the printk core and the panic path: a clock, task
 * identity and context the test controls, busy-waits that return at once,
 * and a restart that ends the test process. */
#include <cstdlib>
#include <cstdio>
#include <sched.h>
#include <vemar/types.h>
#include <unistd.h>
#include <vemar/init.h>
#include "host_printk_env.h"

u64 host_clock_ns;
thread_local int host_task_id = 1;
thread_local bool host_in_nmi;

extern "C" {
__attribute__((weak)) u64 local_clock(void)
{
	return host_clock_ns;
}

__attribute__((weak)) int printk_task_id(void)
{
	return host_task_id;
}

__attribute__((weak)) bool printk_in_nmi(void)
{
	return host_in_nmi;
}

__attribute__((weak)) bool printk_cpu_online(unsigned int cpu)
{
	return true;
}

__attribute__((weak)) unsigned int printk_possible_cpus(void)
{
	return 1;
}

/* No CPUs come and go under the tests. */
__attribute__((weak)) void printk_cpu_callbacks_init(void)
{
}

__attribute__((weak)) const void *printk_current_task(void)
{
	return (const void *)(long)host_task_id;
}

__attribute__((weak)) void printk_cpu_relax(void)
{
	sched_yield();
}

__attribute__((weak)) void printk_mdelay(unsigned int ms)
{
}

__attribute__((weak)) void panic_mdelay(unsigned int ms)
{
}

/* The machine's restart, which the emergency restart ends in. */
__attribute__((weak)) __attribute__((noreturn)) void machine_restart(char *)
{
	fprintf(stderr, "host: emergency restart\n");
	_exit(3);
}

__attribute__((weak)) __attribute__((noreturn)) void panic_smp_self_stop(void)
{
	_exit(4);
}

__attribute__((weak)) char __init_begin[1];
__attribute__((weak)) char __init_end[1];
/* An empty console-initcall table: both bounds name the same place. */
__attribute__((used)) const initcall_entry_t host_no_con_initcalls[1] = { 0 };
}
__asm__(".weak __con_initcall_start\n.weak __con_initcall_end\n"
	".set __con_initcall_start, host_no_con_initcalls\n"
	".set __con_initcall_end, host_no_con_initcalls\n");
