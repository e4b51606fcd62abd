/* Kernel page tables: the four-level geometry of 4 KiB pages and 48-bit
 * virtual addresses, descriptor helpers, and the interface that builds and
 * changes the kernel's tables (swapper_pg_dir).  Callers: the architecture's
 * set-up (paging_init), the early remapping code and, later, vmalloc and the
 * page-attribute code. */
#pragma once

#include <vemar/types.h>
#include <asm/memory.h>
#include <asm/pgtable-prot.h>

typedef u64 pteval_t;

#define PTRS_PER_TABLE 512
#define PGDIR_SHIFT 39
#define PUD_SHIFT 30
#define PMD_SHIFT 21
#define PGDIR_SIZE (1UL << PGDIR_SHIFT)
#define PUD_SIZE (1UL << PUD_SHIFT)
#define PMD_SIZE (1UL << PMD_SHIFT)
#define PUD_MASK (~(PUD_SIZE - 1))
#define PMD_MASK (~(PMD_SIZE - 1))
/* Contiguous-hint runs: 16 entries. */
#define CONT_PTES 16
#define CONT_PTE_SIZE (CONT_PTES * (unsigned long)PAGE_SIZE)
#define CONT_PMD_SIZE (CONT_PTES * PMD_SIZE)

#define PTE_TYPE_MASK (3UL << 0)
#define PTE_ATTRINDX_MASK (7UL << 2)
#define PXN_TABLE_BIT (1UL << 59)
#define UXN_TABLE_BIT (1UL << 60)

/* __create_pgd_mapping flags. */
#define MAP_NO_BLOCKS 1
#define MAP_NO_CONT 2
#define MAP_NO_EXEC 4

#define VMEMMAP_START 0xfffffc0000000000UL
#define VMEMMAP_END 0xfffffe0000000000UL
#define PCI_IO_START 0xfffffbfffe800000UL
#define PCI_IO_END 0xfffffbffff800000UL

static inline unsigned pgd_index(u64 va) { return (va >> PGDIR_SHIFT) & (PTRS_PER_TABLE - 1); }
static inline unsigned pud_index(u64 va) { return (va >> PUD_SHIFT) & (PTRS_PER_TABLE - 1); }
static inline unsigned pmd_index(u64 va) { return (va >> PMD_SHIFT) & (PTRS_PER_TABLE - 1); }
static inline unsigned pte_index(u64 va) { return (va >> PAGE_SHIFT) & (PTRS_PER_TABLE - 1); }

static inline bool desc_none(pteval_t d) { return d == 0; }
static inline bool desc_is_table(pteval_t d) { return (d & PTE_TYPE_MASK) == PMD_TYPE_TABLE; }
static inline bool desc_is_sect(pteval_t d) { return (d & PTE_TYPE_MASK) == PMD_TYPE_SECT; }
static inline phys_addr_t desc_phys(pteval_t d) { return d & PTE_ADDR_MASK; }

/* Writes an entry of a live table.  A table or valid kernel-only entry must
 * be visible to the table walker before anything relies on it. */
static inline void set_desc(pteval_t *p, pteval_t v)
{
	WRITE_ONCE(*p, v);
	if ((v & PTE_VALID) && !(v & PTE_USER))
		__asm__ volatile("dsb ishst\n\tisb" ::: "memory");
}

__BEGIN_DECLS
extern pteval_t swapper_pg_dir[];
extern pteval_t init_pg_dir[], init_pg_end[];
extern pteval_t idmap_pg_dir[];
extern pteval_t reserved_pg_dir[];
extern bool rodata_enabled;
extern bool rodata_full;

void paging_init(void);
void __create_pgd_mapping(pteval_t *pgdir, phys_addr_t phys, unsigned long virt, phys_addr_t size,
			  pteval_t prot, phys_addr_t (*pgtable_alloc)(int shift), int flags);
void set_swapper_pgd(pteval_t *pgdp, pteval_t pgd);
void mark_rodata_ro(void);
void mark_linear_text_alias_ro(void);
void update_mapping_prot(phys_addr_t phys, unsigned long virt, phys_addr_t size, pteval_t prot);
bool pgattr_change_is_safe(u64 old, u64 new_val);
/* Block entries of kernel mappings (I/O remapping): set when the change from
 * the old entry is safe (1) or refused (0); cleared only if a block (1). */
int pud_set_huge(pteval_t *pudp, phys_addr_t phys, pteval_t prot);
int pmd_set_huge(pteval_t *pmdp, phys_addr_t phys, pteval_t prot);
int pud_clear_huge(pteval_t *pudp);
int pmd_clear_huge(pteval_t *pmdp);
/* Detach and free the tables below an entry so a block can replace it;
 * 1 also when there was nothing to free. */
int pmd_free_pte_page(pteval_t *pmdp, unsigned long addr);
int pud_free_pmd_page(pteval_t *pudp, unsigned long addr);
/* Points TTBR0 at the empty table, with the default translation size. */
void cpu_uninstall_idmap(void);
__END_DECLS

/* User page-table entries.  Without hardware dirty-state management the
 * writable bit (51) is a software bit: a writable entry is read-only to the
 * hardware (bit 7) until it is dirty (software bit 55), so the first write
 * to a clean writable page faults and marks it. */
#define PTE_WRITE PTE_DBM
#define PTE_DIRTY (1UL << 55)
#define PTE_SPECIAL (1UL << 56)
#define PTE_DEVMAP (1UL << 57)
#define PTE_PROT_NONE (1UL << 58)
#define PTE_GP (1UL << 50)
#define PMD_TABLE_PXN PXN_TABLE_BIT
/* User tables forbid privileged execution below them. */
#define PMD_TYPE_USER_TABLE (PMD_TYPE_TABLE | PXN_TABLE_BIT)

static inline bool pte_none(pteval_t p) { return p == 0; }
static inline bool pte_valid(pteval_t p) { return p & PTE_VALID; }
static inline bool pte_protnone(pteval_t p) { return (p & (PTE_VALID | PTE_PROT_NONE)) == PTE_PROT_NONE; }
static inline bool pte_present(pteval_t p) { return pte_valid(p) || pte_protnone(p); }
static inline bool pte_write(pteval_t p) { return p & PTE_WRITE; }
static inline bool pte_hw_dirty(pteval_t p) { return (p & PTE_WRITE) && !(p & PTE_RDONLY); }
static inline bool pte_dirty(pteval_t p) { return (p & PTE_DIRTY) || pte_hw_dirty(p); }
static inline bool pte_young(pteval_t p) { return p & PTE_AF; }
static inline bool pte_special(pteval_t p) { return p & PTE_SPECIAL; }
static inline bool pte_devmap(pteval_t p) { return p & PTE_DEVMAP; }
static inline unsigned long pte_pfn(pteval_t p) { return (p & PTE_ADDR_MASK) >> PAGE_SHIFT; }
static inline pteval_t pfn_pte(unsigned long pfn, pteval_t prot) { return ((pfn << PAGE_SHIFT) & PTE_ADDR_MASK) | prot; }
static inline pteval_t pte_mkyoung(pteval_t p) { return p | PTE_AF; }
static inline pteval_t pte_mkold(pteval_t p) { return p & ~PTE_AF; }
static inline pteval_t pte_mkspecial(pteval_t p) { return p | PTE_SPECIAL; }
static inline pteval_t pte_mkdirty(pteval_t p)
{
	p |= PTE_DIRTY;
	if (p & PTE_WRITE)
		p &= ~PTE_RDONLY;
	return p;
}
static inline pteval_t pte_mkclean(pteval_t p) { return (p & ~PTE_DIRTY) | PTE_RDONLY; }
static inline pteval_t pte_mkwrite(pteval_t p)
{
	p |= PTE_WRITE;
	if (p & PTE_DIRTY)
		p &= ~PTE_RDONLY;
	return p;
}
static inline pteval_t pte_wrprotect(pteval_t p)
{
	/* Keep a hardware-dirty state as software dirty. */
	if (pte_hw_dirty(p))
		p |= PTE_DIRTY;
	return (p & ~PTE_WRITE) | PTE_RDONLY;
}
static inline bool pte_user_exec(pteval_t p) { return (p & (PTE_VALID | PTE_UXN)) == PTE_VALID; }

static inline bool pmd_none(pteval_t p) { return p == 0; }
static inline bool pmd_present(pteval_t p) { return p & PTE_VALID; }
static inline bool pmd_table(pteval_t p) { return (p & PTE_TYPE_MASK) == PMD_TYPE_TABLE; }
static inline bool pmd_leaf(pteval_t p) { return (p & PTE_TYPE_MASK) == PMD_TYPE_SECT; }
static inline bool pmd_bad(pteval_t p) { return !pmd_table(p); }
static inline bool pmd_devmap(pteval_t p) { return p & PTE_DEVMAP; }
static inline bool pud_none(pteval_t p) { return p == 0; }
static inline bool pud_bad(pteval_t p) { return !pmd_table(p); }
static inline bool pgd_none(pteval_t p) { return p == 0; }
static inline bool pgd_bad(pteval_t p) { return !pmd_table(p); }

/* The table an entry points to, through the linear map. */
static inline pteval_t *entry_table(pteval_t entry) { return (pteval_t *)__va(entry & PTE_ADDR_MASK); }
static inline pteval_t *pgd_offset_pgd(pteval_t *pgd, unsigned long addr) { return pgd + pgd_index(addr); }
static inline pteval_t *pud_offset(pteval_t *pgd, unsigned long addr) { return entry_table(READ_ONCE(*pgd)) + pud_index(addr); }
static inline pteval_t *pmd_offset(pteval_t *pud, unsigned long addr) { return entry_table(READ_ONCE(*pud)) + pmd_index(addr); }
static inline pteval_t *pte_offset_map(pteval_t *pmd, unsigned long addr) { return entry_table(READ_ONCE(*pmd)) + pte_index(addr); }

static inline void set_pte(pteval_t *ptep, pteval_t pte)
{
	WRITE_ONCE(*ptep, pte);
	if (pte_valid(pte) && !(pte & PTE_USER))
		__asm__ volatile("dsb ishst\n\tisb" ::: "memory");
}
static inline pteval_t ptep_get_and_clear(pteval_t *ptep) { return __atomic_exchange_n(ptep, 0UL, __ATOMIC_SEQ_CST); }
static inline void pte_clear(pteval_t *ptep) { WRITE_ONCE(*ptep, 0UL); }
/* Write-protects an entry in place against concurrent hardware updates. */
static inline void ptep_set_wrprotect(pteval_t *ptep)
{
	pteval_t old = READ_ONCE(*ptep), n;
	do {
		n = pte_wrprotect(old);
	} while (!__atomic_compare_exchange_n(ptep, &old, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
}
static inline void populate_table(pteval_t *entry, phys_addr_t table_phys, pteval_t type)
{
	__asm__ volatile("dsb ishst" ::: "memory");
	WRITE_ONCE(*entry, (table_phys & PTE_ADDR_MASK) | type);
	__asm__ volatile("dsb ishst\n\tisb" ::: "memory");
}

__BEGIN_DECLS
struct mm_struct;
pteval_t *pgd_alloc(struct mm_struct *mm);
struct vm_area_struct;
/* Merges the access and dirty state of entry into *ptep (the more
 * permissive wins); 1 when the entry changed. */
int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pteval_t *ptep, pteval_t entry,
			  int dirty);
void pgd_free(struct mm_struct *mm, pteval_t *pgd);
__END_DECLS
