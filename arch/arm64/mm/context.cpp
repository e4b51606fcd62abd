/* The ASID allocator and the switch of user address spaces.
 *
 * Each address space gets an ASID from a bitmap, tagged with a global
 * generation; when the bitmap is full a new generation starts (rollover),
 * keeping the ASIDs live on some CPU as reserved ones, and every CPU
 * flushes its local TLB at its next slow-path switch.  The fast path of a
 * switch is one compare-and-exchange on this CPU's active ASID; a CPU
 * racing with a rollover either sees 0 there (and takes the lock, which
 * orders it after the rollover) or wins the exchange before the rollover
 * reads it, which then keeps its ASID as reserved. */
#include <vemar/mm_space.h>
#include <vemar/sched.h>
#include <vemar/spinlock.h>
#include <vemar/percpu.h>
#include <vemar/cpumask.h>
#include <vemar/bitmap.h>
#include <vemar/bitops.h>
#include <vemar/find.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/init.h>
#include <vemar/string.h>
#include <asm/mmu_context.h>

namespace {

constexpr unsigned int kMaxAsidBits = 16;
constexpr unsigned long kMaxAsids = 1UL << kMaxAsidBits;

unsigned int asid_bits;
atomic64_t asid_generation;
/* Sized for the largest ASID space so that no allocation can fail. */
unsigned long asid_map[BITS_TO_LONGS(kMaxAsids)];
unsigned long pinned_asid_map[BITS_TO_LONGS(kMaxAsids)];
unsigned long nr_pinned_asids, max_pinned_asids;
unsigned long cur_idx = 1;
cpumask_t tlb_flush_pending;
DEFINE_SPINLOCK(cpu_asid_lock);

DEFINE_PER_CPU(atomic64_t, active_asids);
DEFINE_PER_CPU(u64, reserved_asids);

/* Kernel page-table isolation is not built, so ASIDs are not paired. */
constexpr bool kpti = false;

inline unsigned long num_user_asids(void) { return 1UL << asid_bits; }
inline u64 asid_mask(void) { return ~((1ULL << asid_bits) - 1); }
inline u64 asid2idx(u64 asid) { return asid & ~asid_mask(); }
inline u64 idx2asid(u64 idx) { return idx; }

unsigned int get_cpu_asid_bits(void)
{
	unsigned int fld = arch_read_asid_field();
	switch (fld) {
	case 0:
		return 8;
	case 2:
		return 16;
	default:
		pr_warn("CPU%d: Unknown ASID size (%d); assuming 8-bit\n", raw_smp_processor_id(), (int)fld);
		return 8;
	}
}

void set_kpti_asid_bits(unsigned long *map)
{
	memset(map, 0xaa, num_user_asids() / 8);
}

void set_reserved_asid_bits(void)
{
	if (nr_pinned_asids)
		bitmap_copy(asid_map, pinned_asid_map, (unsigned int)num_user_asids());
	else if (kpti)
		set_kpti_asid_bits(asid_map);
	else
		bitmap_zero(asid_map, (unsigned int)num_user_asids());
}

inline bool asid_gen_match(u64 asid)
{
	return !((asid ^ (u64)atomic64_read(&asid_generation)) >> asid_bits);
}

void flush_context(void)
{
	set_reserved_asid_bits();
	unsigned int cpu;
	for_each_possible_cpu(cpu)
	{
		u64 asid = (u64)atomic64_xchg(&per_cpu(active_asids, cpu), 0);
		/* A CPU that has not switched since the last rollover still
		 * runs its reserved ASID. */
		if (asid == 0)
			asid = per_cpu(reserved_asids, cpu);
		__set_bit(asid2idx(asid), asid_map);
		per_cpu(reserved_asids, cpu) = asid;
	}
	cpumask_setall(&tlb_flush_pending);
}

bool check_update_reserved_asid(u64 asid, u64 newasid)
{
	bool hit = false;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
	{
		if (per_cpu(reserved_asids, cpu) == asid) {
			hit = true;
			per_cpu(reserved_asids, cpu) = newasid;
		}
	}
	return hit;
}

u64 new_context(struct mm_struct *mm)
{
	u64 asid = (u64)atomic64_read(&mm->context.id);
	u64 generation = (u64)atomic64_read(&asid_generation);

	if (asid != 0) {
		u64 newasid = generation | (asid & ~asid_mask());
		if (check_update_reserved_asid(asid, newasid))
			return newasid;
		if (atomic_read(&mm->context.pinned))
			return newasid;
		if (!__test_and_set_bit(asid2idx(asid), asid_map))
			return newasid;
	}

	u64 idx = find_next_zero_bit(asid_map, num_user_asids(), cur_idx);
	if (idx != num_user_asids())
		goto set_asid;

	generation = (u64)atomic64_add_return((s64)num_user_asids(), &asid_generation);
	flush_context();
	idx = find_next_zero_bit(asid_map, num_user_asids(), 1);
set_asid:
	__set_bit(idx, asid_map);
	cur_idx = idx;
	return idx2asid(idx) | generation;
}

} // namespace

/* A starting CPU with a narrower ASID field than the boot CPU's cannot
 * share the allocator's identifiers: it parks for good. */
void verify_cpu_asid_bits(void)
{
	unsigned int asid = get_cpu_asid_bits();
	if (asid < asid_bits) {
		pr_crit("CPU%d: smaller ASID size(%u) than boot CPU (%u)\n", raw_smp_processor_id(), asid, asid_bits);
		arch_cpu_park();
	}
}

int __init asids_init(void)
{
	asid_bits = get_cpu_asid_bits();
	atomic64_set(&asid_generation, (s64)num_user_asids());
	nr_pinned_asids = 0;
	bitmap_zero(pinned_asid_map, (unsigned int)kMaxAsids);
	/* Kernel ASIDs stay reserved until the capabilities are final. */
	set_kpti_asid_bits(asid_map);
	max_pinned_asids = num_user_asids() - num_possible_cpus() - 2;
	return 0;
}
early_initcall(asids_init);

int __init asids_update_limit(void)
{
	unsigned long num_available_asids = num_user_asids();
	if (kpti) {
		num_available_asids /= 2;
		set_kpti_asid_bits(pinned_asid_map);
	}
	WARN_ON(num_available_asids - 1 <= num_possible_cpus());
	pr_info("ASID allocator initialised with %lu entries\n", num_available_asids);
	max_pinned_asids = num_available_asids - num_possible_cpus() - 2;
	return 0;
}
arch_initcall(asids_update_limit);

void check_and_switch_context(struct mm_struct *mm)
{
	unsigned int cpu = raw_smp_processor_id();
	unsigned long flags;

	/* Initcalls do not run before the first process exists; the first
	 * switch sets the allocator up then. */
	if (unlikely(!asid_bits))
		asids_init();

	u64 asid = (u64)atomic64_read(&mm->context.id);
	s64 old_active = atomic64_read(&per_cpu(active_asids, cpu));
	if (old_active && asid_gen_match(asid) &&
	    atomic64_try_cmpxchg_relaxed(&per_cpu(active_asids, cpu), &old_active, (s64)asid))
		goto switch_mm_fastpath;

	spin_lock_irqsave(&cpu_asid_lock, flags);
	asid = (u64)atomic64_read(&mm->context.id);
	if (!asid_gen_match(asid)) {
		asid = new_context(mm);
		atomic64_set(&mm->context.id, (s64)asid);
	}
	if (cpumask_test_and_clear_cpu(cpu, &tlb_flush_pending)) {
		smp_mb();
		arch_local_flush_tlb_all();
	}
	atomic64_set(&per_cpu(active_asids, cpu), (s64)asid);
	spin_unlock_irqrestore(&cpu_asid_lock, flags);

switch_mm_fastpath:
	cpu_do_switch_mm((phys_addr_t)virt_to_phys(mm->pgd), mm);
}

unsigned long arm64_mm_context_get(struct mm_struct *mm)
{
	unsigned long flags;
	spin_lock_irqsave(&cpu_asid_lock, flags);
	u64 asid = (u64)atomic64_read(&mm->context.id);
	if (atomic_inc_not_zero(&mm->context.pinned))
		goto out_unlock;
	if (nr_pinned_asids >= max_pinned_asids) {
		asid = 0;
		goto out_unlock;
	}
	if (!asid_gen_match(asid)) {
		asid = new_context(mm);
		atomic64_set(&mm->context.id, (s64)asid);
	}
	nr_pinned_asids++;
	__set_bit(asid2idx(asid), pinned_asid_map);
	atomic_set(&mm->context.pinned, 1);
out_unlock:
	spin_unlock_irqrestore(&cpu_asid_lock, flags);
	asid &= ~asid_mask();
	if (kpti)
		asid |= 1;
	return asid;
}

void arm64_mm_context_put(struct mm_struct *mm)
{
	unsigned long flags;
	spin_lock_irqsave(&cpu_asid_lock, flags);
	u64 asid = (u64)atomic64_read(&mm->context.id);
	if (atomic_dec_and_test(&mm->context.pinned)) {
		__clear_bit(asid2idx(asid), pinned_asid_map);
		nr_pinned_asids--;
	}
	spin_unlock_irqrestore(&cpu_asid_lock, flags);
}

void switch_mm(struct mm_struct *prev, struct mm_struct *next, struct task_struct *tsk)
{
	(void)tsk;
	if (prev == next)
		return;
	if (next == &init_mm) {
		cpu_set_reserved_ttbr0();
		return;
	}
	check_and_switch_context(next);
}
