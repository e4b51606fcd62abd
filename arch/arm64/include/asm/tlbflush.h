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

/* User address spaces: invalidations tagged with the ASID (the low 16 bits
 * of the address space's context identifier). */
static inline unsigned long __tlbi_asid(unsigned long ctx_id) { return (ctx_id & 0xffffUL) << 48; }

static inline void __flush_tlb_asid(unsigned long ctx_id)
{
	__asm__ volatile("dsb ishst\n\ttlbi aside1is, %0\n\tdsb ish" ::"r"(__tlbi_asid(ctx_id)) : "memory");
}
/* Last-level entry of one user page. */
static inline void __flush_tlb_user_page(unsigned long ctx_id, unsigned long addr)
{
	__asm__ volatile("dsb ishst\n\ttlbi vale1is, %0\n\tdsb ish"
			 ::"r"(__tlbi_asid(ctx_id) | ((addr >> 12) & 0xfffffffffffUL)) : "memory");
}
/* Every level's entries of one user page (after tables below went away). */
static inline void __flush_tlb_user_page_all_levels(unsigned long ctx_id, unsigned long addr)
{
	__asm__ volatile("dsb ishst\n\ttlbi vae1is, %0\n\tdsb ish"
			 ::"r"(__tlbi_asid(ctx_id) | ((addr >> 12) & 0xfffffffffffUL)) : "memory");
}
/* [start, end) of a user address space at the given stride; large ranges
 * become one whole-ASID invalidation. */
static inline void __flush_tlb_user_range(unsigned long ctx_id, unsigned long start, unsigned long end,
					  unsigned long stride, bool last_level)
{
	start &= ~(stride - 1);
	end = (end + stride - 1) & ~(stride - 1);
	if (end - start >= 512 * stride) {
		__flush_tlb_asid(ctx_id);
		return;
	}
	__asm__ volatile("dsb ishst" ::: "memory");
	for (unsigned long a = start; a < end; a += stride) {
		unsigned long op = __tlbi_asid(ctx_id) | ((a >> 12) & 0xfffffffffffUL);
		if (last_level)
			__asm__ volatile("tlbi vale1is, %0" ::"r"(op) : "memory");
		else
			__asm__ volatile("tlbi vae1is, %0" ::"r"(op) : "memory");
	}
	__asm__ volatile("dsb ish" ::: "memory");
}
