/* Helpers the memory cases of the test image share: the free page count
 * as the page allocator sees it, and the guest-instruction clock of the
 * benchmarks (under -icount shift=0 one instruction is one nanosecond). */
#pragma once

#include <vemar/mm.h>
#include <vemar/vmstat.h>
#include <vemar/cpumask.h>
#include <asm/sysreg.h>
#include <vemar/mm_space.h>
#include <vemar/sched.h>
#include <asm/mmu_context.h>

/* Free pages: on the buddy lists plus on every per-CPU list. */
static inline unsigned long ktest_free_pages(void)
{
	unsigned long n = 0;
	struct zone *zone;
	for_each_populated_zone(zone)
	{
		n += zone_page_state_snapshot(zone, NR_FREE_PAGES);
		unsigned int cpu;
		for_each_possible_cpu(cpu)
		{
			n += (unsigned long)per_cpu_ptr(zone->pcp, cpu)->count;
		}
	}
	return n;
}

static inline u64 ktest_counter(void)
{
	isb();
	return read_sysreg(cntvct_el0);
}

static inline u64 ktest_ticks_to_insns(u64 ticks)
{
	u64 freq = read_sysreg(cntfrq_el0);
	return freq ? ticks * 1000000000ULL / freq : 0;
}

/* Makes a fresh address space the running task's own for a scope. */
class user_mm_scope {
public:
	user_mm_scope()
	{
		old_mm_ = current->mm;
		old_active_ = current->active_mm;
		mm_ = mm_alloc();
		if (!mm_)
			return;
		arch_pick_mmap_layout(mm_);
		enter(mm_);
	}
	~user_mm_scope()
	{
		if (!mm_)
			return;
		leave();
		mmput(mm_);
	}
	struct mm_struct *mm() const { return mm_; }
	/* Runs the task on another address space (a fork copy). */
	static void enter(struct mm_struct *mm)
	{
		/* The task's cached counter deltas belong to the address
		 * space it leaves. */
		if (current->mm)
			sync_mm_rss(current->mm);
		struct mm_struct *prev = current->active_mm;
		vmacache_flush(current);
		current->mm = mm;
		current->active_mm = mm;
		switch_mm(prev, mm, current);
	}
	void leave()
	{
		sync_mm_rss(current->mm);
		struct mm_struct *prev = current->active_mm;
		vmacache_flush(current);
		current->mm = old_mm_;
		current->active_mm = old_active_;
		switch_mm(prev, old_active_ ? old_active_ : &init_mm, current);
	}

private:
	struct mm_struct *mm_ = nullptr, *old_mm_ = nullptr, *old_active_ = nullptr;
};
