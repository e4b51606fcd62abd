/* Multiprocessor services: bringing up the secondary CPUs, and asking
 * other CPUs to run a function (a call record queued on the target's
 * lock-free list and announced by an inter-processor interrupt). */
#pragma once

#include <vemar/types.h>

struct cpumask;
struct task_struct;
struct completion;

typedef void (*smp_call_func_t)(void *info);
typedef bool (*smp_cond_func_t)(int cpu, void *info);

/* The call record's flag word. */
#define CSD_FLAG_LOCK 0x01U
#define CSD_TYPE_ASYNC 0x00U
#define CSD_TYPE_SYNC 0x10U
#define CSD_TYPE_IRQ_WORK 0x20U
#define CSD_TYPE_TTWU_REC 0x30U
#define CSD_FLAG_TYPE_MASK 0xF0U

struct call_record {
	struct call_record *next;
	unsigned int flags;
	smp_call_func_t func;
	void *info;
};
typedef struct call_record call_single_data_t;

#define SCF_WAIT (1U << 0)
#define SCF_RUN_LOCAL (1U << 1)

__BEGIN_DECLS
/* Moves the boot CPU onto its own per-CPU unit, once setup_per_cpu_areas
 * has built the units. */
void smp_prepare_boot_cpu(void);
void smp_init_cpus(void);
void smp_prepare_cpus(unsigned int max_cpus);
void smp_cpus_done(unsigned int max_cpus);
void smp_init(void);
extern unsigned int setup_max_cpus;

void smp_send_stop(void);
void smp_send_reschedule(int cpu);
void arch_send_call_function_ipi_mask(const struct cpumask *mask);
void arch_send_call_function_single_ipi(int cpu);
void arch_send_wakeup_ipi_mask(const struct cpumask *mask);
void tick_broadcast(const struct cpumask *mask);
bool cpus_are_stuck_in_kernel(void);
int setup_profiling_timer(unsigned int multiplier);
void cpu_die_early(void);
[[noreturn]] void cpu_panic_kernel(void);
[[noreturn]] void cpu_die(void);

void call_function_init(void);
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
int smp_call_function_single_async(int cpu, call_single_data_t *csd);
int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait);
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
void smp_call_function(smp_call_func_t func, void *info, int wait);
void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask);
void on_each_cpu(smp_call_func_t func, void *info, int wait);
void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
void kick_all_cpus_sync(void);
void wake_up_all_idle_cpus(void);
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys);
void generic_smp_call_function_single_interrupt(void);
void flush_smp_call_function_from_idle(void);
void __smp_call_single_queue(int cpu, struct call_record *node);
int smpcfd_prepare_cpu(unsigned int cpu);
int smpcfd_dead_cpu(unsigned int cpu);
int smpcfd_dying_cpu(unsigned int cpu);
void smp_call_function_single_async_complete(int cpu, struct completion *done);

/* The scheduler's side of several CPUs. */
void scheduler_ipi(void);
int sched_cpu_activate(unsigned int cpu);
int sched_cpu_deactivate(unsigned int cpu);
void sched_set_stop_task(int cpu, struct task_struct *stop);
void arch_cpu_idle_dead(void);

/* How many IPIs this CPU sent of the call-function kind (tests). */
unsigned long smp_call_ipis_sent(void);
__END_DECLS
