/* Out-of-line CPU-mask searches and the CPU-spreading choices. */
#include <vemar/cpumask.h>
#include <vemar/bug.h>
#include <vemar/slab.h>


namespace {
struct single_cpu_masks {
	struct cpumask m[NR_CPUS];
};
constexpr single_cpu_masks make_single_cpu_masks()
{
	single_cpu_masks t{};
	for (unsigned int i = 0; i < NR_CPUS; i++)
		t.m[i].bits[i / BITS_PER_LONG] = 1UL << (i % BITS_PER_LONG);
	return t;
}
constinit const single_cpu_masks cpu_single_masks = make_single_cpu_masks();
} // namespace

extern "C" {

const struct cpumask *cpumask_of(unsigned int cpu)
{
	return &cpu_single_masks.m[cpu];
}

/* Without NUMA information every CPU belongs to node 0. */
__weak const struct cpumask *cpumask_of_node(int node)
{
	static constinit struct cpumask none = {};
	return node <= 0 ? cpu_possible_mask : &none;
}

} // extern "C"

static DEFINE_PER_CPU(unsigned int, distribute_cpu_mask_prev);

extern "C" {

unsigned int cpumask_next(int n, const struct cpumask *srcp)
{
	return (unsigned int)find_next_bit(srcp->bits, NR_CPUS, (unsigned long)(n + 1));
}

unsigned int cpumask_next_and(int n, const struct cpumask *src1p, const struct cpumask *src2p)
{
	return (unsigned int)find_next_and_bit(src1p->bits, src2p->bits, NR_CPUS, (unsigned long)(n + 1));
}

unsigned int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap)
{
	for (;;) {
		unsigned int next = cpumask_next(n, mask);
		if (wrap && n < start && (int)next >= start)
			return nr_cpumask_bits;
		if (next < nr_cpumask_bits)
			return next;
		wrap = true;
		n = -1;
	}
}

unsigned int cpumask_any_but(const struct cpumask *mask, unsigned int cpu)
{
	int i;
	for_each_cpu(i, mask)
		if ((unsigned int)i != cpu)
			break;
	return (unsigned int)i;
}

unsigned int cpumask_local_spread(unsigned int i, int node)
{
	int cpu;
	i %= num_online_cpus();

	if (node == NUMA_NO_NODE) {
		for_each_cpu(cpu, cpu_online_mask)
			if (i-- == 0)
				return (unsigned int)cpu;
	} else {
		const struct cpumask *local = cpumask_of_node(node);
		for_each_cpu_and(cpu, local, cpu_online_mask)
			if (i-- == 0)
				return (unsigned int)cpu;
		for_each_cpu(cpu, cpu_online_mask) {
			if (cpumask_test_cpu((unsigned int)cpu, local))
				continue;
			if (i-- == 0)
				return (unsigned int)cpu;
		}
	}
	BUG();
}

unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p)
{
	/* A race on the per-CPU hint only changes which CPU is chosen. */
	unsigned int prev = __this_cpu_read(distribute_cpu_mask_prev);
	unsigned int next = (unsigned int)find_next_and_bit(src1p->bits, src2p->bits, NR_CPUS, prev + 1);
	if (next >= nr_cpu_ids)
		next = cpumask_first_and(src1p, src2p);
	if (next < nr_cpu_ids)
		__this_cpu_write(distribute_cpu_mask_prev, next);
	return next;
}

unsigned int cpumask_any_distribute(const struct cpumask *srcp)
{
	unsigned int prev = __this_cpu_read(distribute_cpu_mask_prev);
	unsigned int next = (unsigned int)find_next_bit(srcp->bits, NR_CPUS, prev + 1);
	if (next >= nr_cpu_ids)
		next = cpumask_first(srcp);
	if (next < nr_cpu_ids)
		__this_cpu_write(distribute_cpu_mask_prev, next);
	return next;
}

} // extern "C"
