/* CPUs coming and going: the hot-plug walks (cpu_up, cpu_down and the
 * start-up and shutdown loops over all CPUs), the hot-plug lock that keeps
 * the set of online CPUs stable for its readers, and the calls the
 * architecture makes on a CPU that is being plugged or unplugged.  The
 * step table and its registration are in cpuhotplug.h. */
#pragma once

#include <vemar/types.h>
#include <vemar/cpuhotplug.h>

struct task_struct;

__BEGIN_DECLS
extern bool cpuhp_tasks_frozen;
extern int __boot_cpu_id;

/* Serialises every hot-plug request (outermost lock). */
void cpu_maps_update_begin(void);
void cpu_maps_update_done(void);

/* Read side: no CPU comes or goes while held.  Write side: the walks. */
void cpus_read_lock(void);
int cpus_read_trylock(void);
void cpus_read_unlock(void);
void cpus_write_lock(void);
void cpus_write_unlock(void);
void lockdep_assert_cpus_held(void);

void cpu_hotplug_disable(void);
void cpu_hotplug_enable(void);

/* Walks CPU cpu up to the target state (cpu_up) or down to 0. */
int cpu_up(unsigned int cpu, enum cpuhp_state target);
int _cpu_up(unsigned int cpu, int tasks_frozen, enum cpuhp_state target);
int _cpu_down(unsigned int cpu, int tasks_frozen, enum cpuhp_state target);
int add_cpu(unsigned int cpu);
int remove_cpu(unsigned int cpu);
void bringup_nonboot_cpus(unsigned int setup_max_cpus);
int bringup_hibernate_cpu(unsigned int sleep_cpu);
void smp_shutdown_nonboot_cpus(unsigned int primary_cpu);
int freeze_secondary_cpus(int primary);
void thaw_secondary_cpus(void);

/* Start-up. */
void boot_cpu_init(void);
void boot_cpu_hotplug_init(void);
void cpuhp_threads_init(void);
void setup_nr_cpu_ids(void);

/* Called by the architecture on the plugged CPU. */
void notify_cpu_starting(unsigned int cpu);
void cpuhp_online_idle(enum cpuhp_state state);
void cpuhp_report_idle_dead(void);

/* The architecture's side of a bring-up and a tear-down. */
int __cpu_up(unsigned int cpu, struct task_struct *idle);
int __cpu_disable(void);
void __cpu_die(unsigned int cpu);
void arch_smt_update(void);

/* Death reporting between a dying CPU and the CPU that waits for it. */
int cpu_report_state(int cpu);
int cpu_check_up_prepare(int cpu);
void cpu_set_state_online(int cpu);
bool cpu_wait_death(unsigned int cpu, int seconds);
bool cpu_report_death(void);

bool cpu_mitigations_off(void);
bool cpu_mitigations_auto_nosmt(void);
__END_DECLS
