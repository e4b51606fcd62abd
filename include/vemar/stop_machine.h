/* Stoppers: one highest-priority thread per CPU ("migration/%u") that runs
 * queued stop works with everything else on its CPU preempted, and the
 * services built on them: one CPU, two CPUs, or the whole machine held
 * with interrupts off while chosen CPUs run a function. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>

struct cpumask;

typedef int (*cpu_stop_fn_t)(void *arg);

struct cpu_stop_done;

struct cpu_stop_work {
	struct list_head list;
	cpu_stop_fn_t fn;
	unsigned long caller;
	void *arg;
	struct cpu_stop_done *done;
};

__BEGIN_DECLS
int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg);
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf);
int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg);
int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus);
void stop_machine_park(int cpu);
void stop_machine_unpark(int cpu);
void print_stop_info(const char *log_lvl, struct task_struct *task);
__END_DECLS
