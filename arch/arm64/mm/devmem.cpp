/* What /dev/mem may reach on this architecture: memory the boot allocator
 * knows and the linear map covers, device pages nobody claimed
 * exclusively, and the attributes a user mapping of a frame gets. */
#include <vemar/memblock.h>
#include <vemar/ioport.h>
#include <vemar/fs.h>
#include <vemar/file.h>
#include <vemar/devmem.h>
#include <asm/pgtable-prot.h>
#include <asm/pgtable.h>

namespace {
constexpr unsigned DEVMEM_PHYS_SHIFT = 48;
}

bool valid_phys_addr_range(phys_addr_t addr, size_t size)
{
	return memblock_is_memory(addr) && memblock_is_map_memory(addr) && size <= ~addr &&
	       addr + size <= (1ULL << DEVMEM_PHYS_SHIFT);
}

bool valid_mmap_phys_addr_range(unsigned long pfn, size_t size)
{
	u64 end = ((u64)pfn << PAGE_SHIFT) + size;
	return end >= size && end < (1ULL << DEVMEM_PHYS_SHIFT);
}

int devmem_is_allowed(unsigned long pfn)
{
	if (iomem_is_exclusive((u64)pfn << PAGE_SHIFT))
		return 0;
	return page_is_ram(pfn) ? 0 : 1;
}

int phys_mem_access_prot_allowed(struct file *, unsigned long, unsigned long, pteval_t *)
{
	return 1;
}

pteval_t phys_mem_access_prot(struct file *file, unsigned long pfn, unsigned long, pteval_t prot)
{
	bool linear = pfn < (1UL << (52 - PAGE_SHIFT)) && memblock_is_map_memory((phys_addr_t)pfn << PAGE_SHIFT);
	if (!linear)
		return (prot & ~PTE_ATTRINDX_MASK) | PTE_ATTRINDX(MT_DEVICE_nGnRnE) | PTE_PXN | PTE_UXN;
	if (file->f_flags & O_SYNC_BIT)
		return (prot & ~PTE_ATTRINDX_MASK) | PTE_ATTRINDX(MT_NORMAL_NC) | PTE_PXN | PTE_UXN;
	return prot;
}
