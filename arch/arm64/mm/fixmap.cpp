/* The fixmap: fixed kernel virtual pages for things that must be reached
 * before the kernel's own page tables and allocators exist -- the device
 * tree, the early console's registers, page-table pages being edited.
 * Its tables are static pages of the image, linked under the boot tables. */
#include <asm/fixmap.h>
#include <asm/memory.h>
#include <asm/sysreg.h>
#include <vemar/string.h>
#include <vemar/bug.h>

typedef u64 pteval_t;

__BEGIN_DECLS
extern pteval_t init_pg_dir[];
__END_DECLS

namespace {

constexpr unsigned PTRS = 512;
constexpr unsigned long PMD_SIZE = 1UL << 21;

pteval_t bm_pud[PTRS] __aligned(PAGE_SIZE);
pteval_t bm_pmd[PTRS] __aligned(PAGE_SIZE);
pteval_t bm_pte[PTRS] __aligned(PAGE_SIZE);

constexpr unsigned pgd_index(unsigned long va) { return (va >> 39) & (PTRS - 1); }
constexpr unsigned pud_index(unsigned long va) { return (va >> 30) & (PTRS - 1); }
constexpr unsigned pmd_index(unsigned long va) { return (va >> 21) & (PTRS - 1); }
constexpr unsigned pte_index(unsigned long va) { return (va >> 12) & (PTRS - 1); }

static_assert(pgd_index(fix_to_virt(FIX_PGD)) == 503);
static_assert(pud_index(fix_to_virt(FIX_PGD)) == 511);
static_assert(pmd_index(fix_to_virt(FIX_PGD)) == 493);
static_assert(pmd_index(fix_to_virt(FIX_EARLYCON_MEM_BASE)) == 493);

inline void dsb_ishst() { __asm__ volatile("dsb ishst" ::: "memory"); }

inline void flush_tlb_kernel_page(unsigned long va)
{
	__asm__ volatile("dsb ishst\n\ttlbi vaale1is, %0\n\tdsb ish\n\tisb" ::"r"(va >> 12) : "memory");
}

inline void set_entry(pteval_t *slot, pteval_t val)
{
	WRITE_ONCE(*slot, val);
	dsb_ishst();
	isb();
}

/* Replaces a leaf entry that may be live: break before make, so no CPU can
 * hold the old and the new translation at once.  One invalidation by address
 * covers a whole block. */
inline void replace_entry(pteval_t *slot, pteval_t val, unsigned long va)
{
	if (READ_ONCE(*slot) & PTE_VALID) {
		WRITE_ONCE(*slot, 0);
		flush_tlb_kernel_page(va);
	}
	set_entry(slot, val);
}

pteval_t *kernel_pgd(void)
{
	return init_pg_dir;
}

} // namespace

void early_fixmap_init(void)
{
	unsigned long addr = fix_to_virt(FIX_PGD);
	pteval_t *pgd = kernel_pgd();

	if (!(pgd[pgd_index(addr)] & PTE_VALID))
		set_entry(&pgd[pgd_index(addr)], __pa_symbol(bm_pud) | PMD_TYPE_TABLE);
	if (!(bm_pud[pud_index(addr)] & PTE_VALID))
		set_entry(&bm_pud[pud_index(addr)], __pa_symbol(bm_pmd) | PMD_TYPE_TABLE);
	if (!(bm_pmd[pmd_index(addr)] & PTE_VALID))
		set_entry(&bm_pmd[pmd_index(addr)], __pa_symbol(bm_pte) | PMD_TYPE_TABLE);
}

void __set_fixmap(unsigned int idx, phys_addr_t phys, unsigned long prot)
{
	BUG_ON(idx < FIX_FDT_END || idx >= __end_of_fixed_addresses);
	unsigned long addr = fix_to_virt(idx);
	pteval_t *pte = &bm_pte[pte_index(addr)];
	if (prot) {
		replace_entry(pte, (phys & PTE_ADDR_MASK) | prot, addr);
	} else {
		WRITE_ONCE(*pte, 0);
		flush_tlb_kernel_page(addr);
	}
}

void *fixmap_remap_fdt(phys_addr_t dt_phys, int *size, unsigned long prot)
{
	const unsigned long dt_virt_base = fix_to_virt(FIX_FDT);
	if (!dt_phys || (dt_phys & 7))
		return nullptr;

	/* Map the 2 MiB block holding the header first, then as many blocks as
	 * the size it declares needs, within the window. */
	phys_addr_t base = dt_phys & ~(PMD_SIZE - 1);
	unsigned long offset = dt_phys & (PMD_SIZE - 1);
	pteval_t block_prot = (prot & ~(PTE_TABLE_BIT | PTE_DBM)) | PMD_TYPE_SECT;
	replace_entry(&bm_pmd[pmd_index(dt_virt_base)], base | block_prot, dt_virt_base);
	const u8 *dt = (const u8 *)(dt_virt_base + offset);

	u32 magic = (u32)dt[0] << 24 | (u32)dt[1] << 16 | (u32)dt[2] << 8 | dt[3];
	if (magic != 0xd00dfeed)
		return nullptr;
	u32 total = (u32)dt[4] << 24 | (u32)dt[5] << 16 | (u32)dt[6] << 8 | dt[7];
	if (total > MAX_FDT_SIZE)
		return nullptr;
	*size = (int)total;
	if (offset + total > PMD_SIZE)
		replace_entry(&bm_pmd[pmd_index(dt_virt_base) + 1], (base + PMD_SIZE) | block_prot,
			      dt_virt_base + PMD_SIZE);
	return (void *)(dt_virt_base + offset);
}
