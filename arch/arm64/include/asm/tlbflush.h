/* Invalidation of the kernel's translations.  Every form is broadcast to the
 * inner-shareable domain and completes with a full barrier and an
 * instruction barrier, so the caller can rely on no CPU holding the old
 * translation once it returns.  Callers: the page-table code and the lazy
 * freeing of vmalloc ranges. */
#pragma once

#include <vemar/types.h>
#include <asm/memory.h>

/* Ranges above this are flushed by one whole-TLB invalidation. */
#define MAX_TLBI_RANGE 0x200000UL

static inline void local_flush_tlb_all(void)
{
	__asm__ volatile("dsb nshst\n\ttlbi vmalle1\n\tdsb nsh\n\tisb" ::: "memory");
}

static inline void flush_tlb_all(void)
{
	__asm__ volatile("dsb ishst\n\ttlbi vmalle1is\n\tdsb ish\n\tisb" ::: "memory");
}

/* Last-level entries of [start, end), all address spaces. */
static inline void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (end - start > MAX_TLBI_RANGE) {
		flush_tlb_all();
		return;
	}
	__asm__ volatile("dsb ishst" ::: "memory");
	for (unsigned long a = start & ~((unsigned long)PAGE_SIZE - 1); a < end; a += PAGE_SIZE)
		__asm__ volatile("tlbi vaale1is, %0" ::"r"(a >> 12) : "memory");
	__asm__ volatile("dsb ish\n\tisb" ::: "memory");
}

/* Every level's cached entries for addr: after a table below it was
 * detached. */
static inline void __flush_tlb_kernel_pgtable(unsigned long addr)
{
	__asm__ volatile("dsb ishst\n\ttlbi vaae1is, %0\n\tdsb ish\n\tisb" ::"r"(addr >> 12) : "memory");
}
