// The architecture's side of several CPUs, on the host: the host layer
// runs one CPU at a time, so there is nobody to interrupt or stop.
#include <vemar/smp.h>

extern "C" {
void smp_send_stop(void) {}
void smp_send_reschedule(int) {}
void arch_send_call_function_single_ipi(int) {}
void arch_send_call_function_ipi_mask(const struct cpumask *) {}
void arch_cpu_idle_dead(void) {}
void smp_cpus_done(unsigned int) {}
}
