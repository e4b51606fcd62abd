/* Per-CPU data: each CPU reaches its copy through its offset in
 * __per_cpu_offset, held in TPIDR_EL1 while it runs.  A per-CPU pointer
 * (static variable or alloc_percpu cookie) is an address in the image's
 * static per-CPU section or beyond it; per_cpu_ptr adds a CPU's offset,
 * this_cpu_ptr the running CPU's.  Until setup_per_cpu_areas has built the
 * per-CPU units every offset is 0 and the section itself is the boot CPU's
 * copy.  The arch part (asm/percpu.h) says where the offset and the CPU
 * number come from; the allocator is mm/percpu.cpp. */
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

/* The first chunk: the architecture's set-up asks for this much room for
 * modules' static data and for early dynamic allocations beside the static
 * section; the chunk never has less dynamic room than the early minimum. */
#define PERCPU_MODULE_RESERVE (8 << 10)
#define PERCPU_DYNAMIC_RESERVE (28 << 10)
#define PERCPU_DYNAMIC_EARLY_SIZE (12 << 10)
#define PCPU_MIN_UNIT_SIZE (32 << 10)
/* Largest request and alignment of a dynamic allocation. */
#define PCPU_MAX_ALLOC_SIZE (32 << 10)

typedef int (*pcpu_fc_cpu_distance_fn_t)(unsigned int from, unsigned int to);
typedef void *(*pcpu_fc_alloc_fn_t)(unsigned int cpu, size_t size, size_t align);
typedef void (*pcpu_fc_free_fn_t)(void *ptr, size_t size);

__BEGIN_DECLS
/* Zeroed on every possible CPU.  Sizes are rounded up to 4 bytes and at
 * most 32 KiB; align is a power of two of at most a page.  Null when there
 * is no room (or, without __GFP_NOWARN, with a warning for a bad request). */
void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void *__alloc_percpu(size_t size, size_t align);
/* From the room kept for modules' static data, when there is any. */
void *__alloc_reserved_percpu(size_t size, size_t align);
/* Null is ignored; callable with interrupts disabled. */
void free_percpu(void *ptr);

/* Whether addr lies in some possible CPU's copy of the static section; the
 * second form also gives the same object's address in the boot CPU's copy. */
bool is_kernel_percpu_address(unsigned long addr);
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr);
phys_addr_t per_cpu_ptr_to_phys(void *addr);
/* Pages of memory in use by per-CPU chunks. */
unsigned long pcpu_nr_pages(void);

/* Boot: the architecture builds the first chunk (embedding the units in
 * the linear map) and then sets every possible CPU's offset to
 * pcpu_base_addr - __per_cpu_start + pcpu_unit_offsets[cpu]. */
int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			   pcpu_fc_cpu_distance_fn_t cpu_distance_fn, pcpu_fc_alloc_fn_t alloc_fn,
			   pcpu_fc_free_fn_t free_fn);
extern void *pcpu_base_addr;
extern const unsigned long *pcpu_unit_offsets;
void setup_per_cpu_areas(void);
/* What the set-up passes in: boot memory on a CPU's node, its release, and
 * the NUMA distance of two CPUs (10 = local). */
void *pcpu_fc_alloc(unsigned int cpu, size_t size, size_t align);
void pcpu_fc_free(void *ptr, size_t size);
int pcpu_cpu_distance(unsigned int from, unsigned int to);
__END_DECLS

#define alloc_percpu_gfp(type, gfp) ((type *)__alloc_percpu_gfp(sizeof(type), alignof(type), (gfp)))
#define alloc_percpu(type) ((type *)__alloc_percpu(sizeof(type), alignof(type)))
