/* The per-CPU firmware method that starts, stops and kills a CPU (PSCI or
 * the spin table), chosen from each CPU node's "enable-method".  An empty
 * slot is an operation the method does not support. */
#pragma once

#include <vemar/types.h>
#include <vemar/cpumask.h>

struct cpu_method_ops {
	const char *name;
	int (*cpu_init)(unsigned int cpu);
	int (*cpu_prepare)(unsigned int cpu);
	int (*cpu_boot)(unsigned int cpu);
	void (*cpu_postboot)(void);
	bool (*cpu_can_disable)(unsigned int cpu);
	int (*cpu_disable)(unsigned int cpu);
	void (*cpu_die)(unsigned int cpu);
	int (*cpu_kill)(unsigned int cpu);
	int (*cpu_init_idle)(unsigned int cpu);
	int (*cpu_suspend)(unsigned long arg);
};

__BEGIN_DECLS
extern const struct cpu_method_ops cpu_psci_ops;
extern const struct cpu_method_ops smp_spin_table_ops;
int init_cpu_ops(int cpu);
const struct cpu_method_ops *get_cpu_ops(int cpu);

extern u64 __cpu_logical_map[];
#define INVALID_HWID (~0ULL)
static inline u64 cpu_logical_map(unsigned int cpu) { return __cpu_logical_map[cpu]; }
void set_cpu_logical_map(unsigned int cpu, u64 hwid);
int get_logical_index(u64 mpidr);
struct device_node *of_get_cpu_node(int cpu, unsigned int *thread);

/* Entry points of the start-up code, by physical address. */
extern char secondary_entry[], secondary_holding_pen[];
extern volatile u64 secondary_holding_pen_release;
__END_DECLS

/* Cleans and invalidates [p, p + size) to the point of coherency, for a
 * reader that runs with its caches off. */
static inline void dcache_clean_inval_poc_range(const void *p, size_t size)
{
	unsigned long line = 64, a = (unsigned long)p & ~(line - 1), end = (unsigned long)p + size;
	for (; a < end; a += line)
		__asm__ volatile("dc civac, %0" ::"r"(a) : "memory");
	__asm__ volatile("dsb sy" ::: "memory");
}
