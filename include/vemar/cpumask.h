/* CPU masks: fixed 256-bit bitmaps of CPU numbers, and the global masks the
 * hotplug code maintains (possible, present, online, active, dying).  Every
 * iteration stops at nr_cpu_ids: a search result at or above it means "no
 * such CPU". */
#pragma once

#include <vemar/bitmap.h>
#include <vemar/percpu.h>
#include <vemar/atomic.h>

typedef struct cpumask {
	DECLARE_BITMAP(bits, NR_CPUS);
} cpumask_t;
static_assert(sizeof(struct cpumask) == NR_CPUS / 8);

#define cpumask_bits(maskp) ((maskp)->bits)
#define nr_cpumask_bits ((unsigned int)NR_CPUS)

__BEGIN_DECLS
extern unsigned int nr_cpu_ids;
extern struct cpumask __cpu_possible_mask;
extern struct cpumask __cpu_present_mask;
extern struct cpumask __cpu_online_mask;
extern struct cpumask __cpu_active_mask;
extern struct cpumask __cpu_dying_mask;
extern atomic_t __num_online_cpus;
extern const unsigned long cpu_all_bits[BITS_TO_LONGS(NR_CPUS)];

unsigned int cpumask_next(int n, const struct cpumask *srcp);
unsigned int cpumask_next_and(int n, const struct cpumask *src1p, const struct cpumask *src2p);
unsigned int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap);
unsigned int cpumask_any_but(const struct cpumask *mask, unsigned int cpu);
unsigned int cpumask_local_spread(unsigned int i, int node);
unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p);
unsigned int cpumask_any_distribute(const struct cpumask *srcp);
/* The mask holding only cpu. */
const struct cpumask *cpumask_of(unsigned int cpu);
/* The CPUs of a NUMA node; the architecture's NUMA code provides it. */
const struct cpumask *cpumask_of_node(int node);
__END_DECLS

#define cpu_possible_mask ((const struct cpumask *)&__cpu_possible_mask)
#define cpu_present_mask ((const struct cpumask *)&__cpu_present_mask)
#define cpu_online_mask ((const struct cpumask *)&__cpu_online_mask)
#define cpu_active_mask ((const struct cpumask *)&__cpu_active_mask)
#define cpu_dying_mask ((const struct cpumask *)&__cpu_dying_mask)
#define cpu_all_mask ((const struct cpumask *)cpu_all_bits)

static inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp) { set_bit(cpu, dstp->bits); }
static inline void __cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp) { __set_bit(cpu, dstp->bits); }
static inline void cpumask_clear_cpu(unsigned int cpu, struct cpumask *dstp) { clear_bit(cpu, dstp->bits); }
static inline void __cpumask_clear_cpu(unsigned int cpu, struct cpumask *dstp) { __clear_bit(cpu, dstp->bits); }
static inline bool cpumask_test_cpu(unsigned int cpu, const struct cpumask *m) { return test_bit(cpu, m->bits); }
static inline bool cpumask_test_and_set_cpu(unsigned int cpu, struct cpumask *m) { return test_and_set_bit(cpu, m->bits); }
static inline bool cpumask_test_and_clear_cpu(unsigned int cpu, struct cpumask *m) { return test_and_clear_bit(cpu, m->bits); }
static inline void cpumask_setall(struct cpumask *dstp) { bitmap_fill(dstp->bits, NR_CPUS); }
static inline void cpumask_clear(struct cpumask *dstp) { bitmap_zero(dstp->bits, NR_CPUS); }
static inline bool cpumask_and(struct cpumask *d, const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_and(d->bits, a->bits, b->bits, NR_CPUS);
}
static inline void cpumask_or(struct cpumask *d, const struct cpumask *a, const struct cpumask *b)
{
	bitmap_or(d->bits, a->bits, b->bits, NR_CPUS);
}
static inline void cpumask_xor(struct cpumask *d, const struct cpumask *a, const struct cpumask *b)
{
	bitmap_xor(d->bits, a->bits, b->bits, NR_CPUS);
}
static inline bool cpumask_andnot(struct cpumask *d, const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_andnot(d->bits, a->bits, b->bits, NR_CPUS);
}
static inline void cpumask_complement(struct cpumask *d, const struct cpumask *s)
{
	bitmap_complement(d->bits, s->bits, NR_CPUS);
}
static inline bool cpumask_equal(const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_equal(a->bits, b->bits, NR_CPUS);
}
static inline bool cpumask_intersects(const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_intersects(a->bits, b->bits, NR_CPUS);
}
static inline bool cpumask_subset(const struct cpumask *a, const struct cpumask *b)
{
	return bitmap_subset(a->bits, b->bits, NR_CPUS);
}
static inline bool cpumask_empty(const struct cpumask *m) { return bitmap_empty(m->bits, NR_CPUS); }
static inline bool cpumask_full(const struct cpumask *m) { return bitmap_full(m->bits, NR_CPUS); }
static inline unsigned int cpumask_weight(const struct cpumask *m) { return bitmap_weight(m->bits, NR_CPUS); }
static inline void cpumask_copy(struct cpumask *d, const struct cpumask *s) { bitmap_copy(d->bits, s->bits, NR_CPUS); }
static inline unsigned int cpumask_first(const struct cpumask *m)
{
	return (unsigned int)find_first_bit(m->bits, NR_CPUS);
}
static inline unsigned int cpumask_first_zero(const struct cpumask *m)
{
	return (unsigned int)find_first_zero_bit(m->bits, NR_CPUS);
}
static inline unsigned int cpumask_first_and(const struct cpumask *a, const struct cpumask *b)
{
	return (unsigned int)find_first_and_bit(a->bits, b->bits, NR_CPUS);
}
static inline unsigned int cpumask_last(const struct cpumask *m)
{
	return (unsigned int)find_last_bit(m->bits, NR_CPUS);
}
static inline unsigned int cpumask_next_zero(int n, const struct cpumask *m)
{
	return (unsigned int)find_next_zero_bit(m->bits, NR_CPUS, (unsigned long)(n + 1));
}
#define cpumask_any(m) cpumask_first(m)
static inline int cpumask_parse(const char *buf, struct cpumask *m)
{
	return bitmap_parse(buf, 0xffffffffu, m->bits, (int)nr_cpu_ids);
}
static inline int cpulist_parse(const char *buf, struct cpumask *m)
{
	return bitmap_parselist(buf, m->bits, (int)nr_cpu_ids);
}

#define for_each_cpu(cpu, mask) \
	for ((cpu) = -1; (cpu) = (int)cpumask_next((cpu), (mask)), (unsigned int)(cpu) < nr_cpu_ids;)
#define for_each_cpu_and(cpu, mask1, mask2) \
	for ((cpu) = -1; (cpu) = (int)cpumask_next_and((cpu), (mask1), (mask2)), (unsigned int)(cpu) < nr_cpu_ids;)
#define for_each_cpu_wrap(cpu, mask, start)                                                     \
	for ((cpu) = (int)cpumask_next_wrap((start) - 1, (mask), (start), false);               \
	     (unsigned int)(cpu) < nr_cpumask_bits && (unsigned int)(cpu) < nr_cpu_ids;         \
	     (cpu) = (int)cpumask_next_wrap((cpu), (mask), (start), true))
#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_online_cpu(cpu) for_each_cpu((cpu), cpu_online_mask)
#define for_each_present_cpu(cpu) for_each_cpu((cpu), cpu_present_mask)

#define num_possible_cpus() cpumask_weight(cpu_possible_mask)
#define num_online_cpus() ((unsigned int)atomic_read(&__num_online_cpus))
#define num_present_cpus() cpumask_weight(cpu_present_mask)
#define cpu_online(cpu) cpumask_test_cpu((cpu), cpu_online_mask)
#define cpu_possible(cpu) cpumask_test_cpu((cpu), cpu_possible_mask)
#define cpu_present(cpu) cpumask_test_cpu((cpu), cpu_present_mask)
#define cpu_active(cpu) cpumask_test_cpu((cpu), cpu_active_mask)

static inline void set_cpu_possible(unsigned int cpu, bool v)
{
	if (v)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_possible_mask);
}
static inline void set_cpu_present(unsigned int cpu, bool v)
{
	if (v)
		cpumask_set_cpu(cpu, &__cpu_present_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_present_mask);
}
static inline void set_cpu_active(unsigned int cpu, bool v)
{
	if (v)
		cpumask_set_cpu(cpu, &__cpu_active_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_active_mask);
}

__BEGIN_DECLS
/* Sets or clears the CPU's online bit, with the count of online CPUs. */
void set_cpu_online(unsigned int cpu, bool online);
/* Copy a whole mask in; the online count follows the online mask. */
void init_cpu_possible(const struct cpumask *src);
void init_cpu_present(const struct cpumask *src);
void init_cpu_online(const struct cpumask *src);
/* Marks the boot CPU online, active, present and possible. */
void boot_cpu_init(void);
void setup_nr_cpu_ids(void);
extern int __boot_cpu_id;
__END_DECLS
