/* Per-CPU kernel threads that follow their CPU through hot-plug: one
 * registered thread description, one thread per CPU running a common loop that
 * calls the description's functions.  Threads are created parked before
 * their CPU starts, unparked when it is up and parked while it is down.
 * Owners: the softirq threads, the hot-plug threads, RCU, the stoppers. */
#pragma once

#include <vemar/types.h>
#include <vemar/percpu.h>

struct task_struct;

struct smpboot_thread_spec {
	struct task_struct **store; /* per-CPU variable: per_cpu_ptr(store, cpu) */
	struct list_head list;
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm;
};

__BEGIN_DECLS
int smpboot_register_percpu_thread(struct smpboot_thread_spec *plug_thread);
void smpboot_unregister_percpu_thread(struct smpboot_thread_spec *plug_thread);
int smpboot_create_threads(unsigned int cpu);
int smpboot_unpark_threads(unsigned int cpu);
int smpboot_park_threads(unsigned int cpu);

struct task_struct *idle_thread_get(unsigned int cpu);
void idle_thread_set_boot_cpu(void);
void idle_threads_init(void);
__END_DECLS
