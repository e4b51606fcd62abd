/* Per-CPU data: each CPU reaches its copy through its offset in
 * __per_cpu_offset, held in TPIDR_EL1 (TPIDR_EL2 under VHE) while it runs.
 * A per-CPU pointer (static variable or alloc_percpu result) is the address
 * of the copy at offset 0; per_cpu_ptr adds a CPU's offset, this_cpu_ptr the
 * running CPU's.  The arch part (asm/percpu.h) says where the offset and the
 * CPU number come from. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>

#define NR_CPUS 256

__BEGIN_DECLS
extern unsigned long __per_cpu_offset[NR_CPUS];
__END_DECLS

#include <asm/percpu.h>

#define DEFINE_PER_CPU(type, name) __PCPU_ATTRS __typeof__(type) name
#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name

#define per_cpu_offset(cpu) (__per_cpu_offset[(cpu)])
#define SHIFT_PERCPU_PTR(ptr, off) ((__typeof__(ptr))((unsigned long)(ptr) + (off)))
#define per_cpu_ptr(ptr, cpu) SHIFT_PERCPU_PTR((ptr), per_cpu_offset(cpu))
#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), (cpu)))
#define raw_cpu_ptr(ptr) SHIFT_PERCPU_PTR((ptr), __my_cpu_offset())
#define this_cpu_ptr(ptr) raw_cpu_ptr(ptr)

#define smp_processor_id() raw_smp_processor_id()

/* Single-instruction updates of this CPU's copy: one atomic access, so an
 * interrupt on the same CPU cannot tear them. */
#define this_cpu_read(var) __atomic_load_n(this_cpu_ptr(&(var)), __ATOMIC_RELAXED)
#define this_cpu_write(var, v) __atomic_store_n(this_cpu_ptr(&(var)), (v), __ATOMIC_RELAXED)
#define this_cpu_add(var, v) ((void)__atomic_fetch_add(this_cpu_ptr(&(var)), (v), __ATOMIC_RELAXED))
#define this_cpu_sub(var, v) ((void)__atomic_fetch_sub(this_cpu_ptr(&(var)), (v), __ATOMIC_RELAXED))
#define this_cpu_inc(var) this_cpu_add(var, 1)
#define this_cpu_dec(var) this_cpu_sub(var, 1)
#define this_cpu_add_return(var, v) __atomic_add_fetch(this_cpu_ptr(&(var)), (v), __ATOMIC_RELAXED)
#define __this_cpu_read(var) (*this_cpu_ptr(&(var)))
#define __this_cpu_write(var, v) (*this_cpu_ptr(&(var)) = (v))

__BEGIN_DECLS
/* Zeroed on every possible CPU; size and align must be non-zero, align a
 * power of two of at most a page. */
void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void *__alloc_percpu(size_t size, size_t align);
void free_percpu(void *ptr);
__END_DECLS

#define alloc_percpu_gfp(type, gfp) ((type *)__alloc_percpu_gfp(sizeof(type), alignof(type), (gfp)))
#define alloc_percpu(type) ((type *)__alloc_percpu(sizeof(type), alignof(type)))
