/* The virtual memory map on arm64: each 2 MiB of descriptors (one memory
 * section) is one block mapping in the vmemmap window of the kernel page
 * tables, read-write and never executable. */
#include <vemar/mm.h>
#include <vemar/memblock.h>
#include <vemar/panic.h>
#include <vemar/bug.h>
#include <vemar/string.h>
#include <asm/pgtable.h>
#include <asm/pgtable-prot.h>
#include <asm/memory.h>

namespace {

/* Table pages once the linear map exists: from boot memory, zeroed there. */
phys_addr_t vmemmap_pgtable_alloc(int shift)
{
	void *p = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
	if (!p)
		panic("Failed to allocate page table page\n");
	return __pa(p);
}

} // namespace

__weak int vmemmap_populate(unsigned long start, unsigned long end, int node, void *altmap)
{
	WARN_ON(start < VMEMMAP_START || end > VMEMMAP_END);
	for (unsigned long addr = start & PMD_MASK; addr < end; addr += PMD_SIZE) {
		void *block = vmemmap_alloc_block_buf(PMD_SIZE, node, altmap);
		if (!block)
			return -12;
		__create_pgd_mapping(swapper_pg_dir, __pa(block), addr, PMD_SIZE, KPROT_RW, vmemmap_pgtable_alloc,
				     MAP_NO_CONT | MAP_NO_EXEC);
		unsigned long entry = (unsigned long)__pa(block);
		vmemmap_verify(&entry, node, addr, addr + PMD_SIZE);
	}
	return 0;
}
