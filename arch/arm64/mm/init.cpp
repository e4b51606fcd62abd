/* Physical memory layout: the linear map's base, the boot allocator's view
 * of RAM trimmed to what the linear map can hold, the reservations of the
 * image and the initial RAM disk, the "mem=" limit, and the zone limits. */
#include <vemar/memblock.h>
#include <vemar/mm.h>
#include <vemar/initrd.h>
#include <vemar/of_fdt.h>
#include <vemar/init.h>
#include <vemar/kernel.h>
#include <vemar/kstrtox.h>
#include <vemar/printk.h>
#include <vemar/bug.h>
#include <vemar/errno.h>
#include <asm/memory.h>
#include <asm/pgtable.h>

__BEGIN_DECLS
extern char _text[], _stext[], _end[];
s64 memstart_addr;
phys_addr_t memory_limit = ~(phys_addr_t)0;
phys_addr_t arm64_dma_phys_limit;
u32 zone_dma_bits;
unsigned long min_low_pfn, max_low_pfn, max_pfn;
void *high_memory;
void arm64_memblock_init(void);
void bootmem_init(void);
void dump_mem_limit(void);
bool arm64_dt_numa_init(void);
phys_addr_t max_zone_phys(unsigned int zone_bits);
__END_DECLS

namespace {

constexpr phys_addr_t PHYS_ADDR_MAX = ~(phys_addr_t)0;
constexpr phys_addr_t MEMSTART_ALIGN = 1ULL << 30;
constexpr unsigned PHYS_MASK_SHIFT = 48;
constexpr s64 linear_region_size = (s64)(PAGE_END - PAGE_OFFSET);
constexpr phys_addr_t DMA32_LIMIT_BITS = 32;

int __init early_mem(char *p)
{
	if (!p)
		return -EINVAL;
	memory_limit = memparse(p, &p) & ~(phys_addr_t)(PAGE_SIZE - 1);
	pr_notice("Memory limited to %lldMB\n", (long long)(memory_limit >> 20));
	return 0;
}

} // namespace
early_param("mem", early_mem);

phys_addr_t max_zone_phys(unsigned int zone_bits)
{
	phys_addr_t zone_mask = zone_bits >= 64 ? PHYS_ADDR_MAX : (1ULL << zone_bits) - 1;
	phys_addr_t phys_start = memblock_start_of_DRAM();

	if (phys_start > 0xffffffffULL)
		zone_mask = PHYS_ADDR_MAX;
	else if (phys_start > zone_mask)
		zone_mask = 0xffffffffULL;
	return min(zone_mask, memblock_end_of_DRAM() - 1) + 1;
}

void __init arm64_memblock_init(void)
{
	/* No 52-bit virtual addresses are built, so the linear region is half
	 * of the kernel's virtual range. */
	memblock_remove(1ULL << PHYS_MASK_SHIFT, PHYS_ADDR_MAX);

	memstart_addr = (s64)round_down(memblock_start_of_DRAM(), MEMSTART_ALIGN);
	if (memblock_end_of_DRAM() - (phys_addr_t)memstart_addr > (phys_addr_t)linear_region_size)
		pr_warn("Memory doesn't fit in the linear mapping, VA_BITS too small\n");

	memblock_remove(max((phys_addr_t)memstart_addr + linear_region_size, __pa_symbol(_end)), PHYS_ADDR_MAX);
	if ((phys_addr_t)memstart_addr + linear_region_size < memblock_end_of_DRAM()) {
		/* Keep the top of memory, which holds the image. */
		memstart_addr = (s64)round_up(memblock_end_of_DRAM() - linear_region_size, MEMSTART_ALIGN);
		memblock_remove(0, (phys_addr_t)memstart_addr);
	}

	if (memory_limit != PHYS_ADDR_MAX) {
		memblock_mem_limit_remove_map(memory_limit);
		memblock_add(__pa_symbol(_text), (phys_addr_t)(_end - _text));
	}

	if (phys_initrd_size) {
		phys_addr_t base = phys_initrd_start & ~(phys_addr_t)(PAGE_SIZE - 1);
		phys_addr_t end = (phys_initrd_start + phys_initrd_size + PAGE_SIZE - 1) & ~(phys_addr_t)(PAGE_SIZE - 1);
		phys_addr_t size = end - base;
		if (base < memblock_start_of_DRAM() || base + size > memblock_start_of_DRAM() + linear_region_size) {
			pr_warn("initrd not fully accessible via the linear mapping -- please check your bootloader ...\n");
			phys_initrd_size = 0;
		} else {
			/* Counted as memory even where a limit cut it. */
			memblock_remove(base, size);
			memblock_add(base, size);
			memblock_reserve(base, size);
		}
	}

	memblock_reserve(__pa_symbol(_stext), (phys_addr_t)(_end - _stext));

	if (phys_initrd_size) {
		initrd_start = (unsigned long)phys_to_virt(phys_initrd_start);
		initrd_end = initrd_start + phys_initrd_size;
	}
	early_init_fdt_scan_reserved_mem();

	high_memory = (char *)phys_to_virt(memblock_end_of_DRAM() - 1) + 1;
}

namespace {

void __init zone_sizes_init(void)
{
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {};
	max_zone_pfns[ZONE_DMA] = PFN_DOWN(arm64_dma_phys_limit);
	max_zone_pfns[ZONE_DMA32] = PFN_DOWN(max_zone_phys(32));
	max_zone_pfns[ZONE_NORMAL] = max_pfn;
	free_area_init(max_zone_pfns);
}

} // namespace

void __init bootmem_init(void)
{
	min_low_pfn = (unsigned long)(memblock_start_of_DRAM() >> PAGE_SHIFT);
	max_pfn = max_low_pfn = (unsigned long)(memblock_end_of_DRAM() >> PAGE_SHIFT);

	/* Nodes from the device tree's memory nodes; without a NUMA
	 * description all memory is node 0. */
	if (!arm64_dt_numa_init())
		memblock_set_node(0, PHYS_ADDR_MAX, &memblock.memory, 0);

	/* The device tree's and the IORT's DMA ranges narrow this once their
	 * parsers exist; until then devices reach 32 bits. */
	zone_dma_bits = (u32)DMA32_LIMIT_BITS;
	arm64_dma_phys_limit = max_zone_phys(zone_dma_bits);
	if (!arm64_dma_phys_limit)
		arm64_dma_phys_limit = max_zone_phys(32);

	/* Memory sections and their page map, then the zones. */
	sparse_init();
	zone_sizes_init();

	memblock_dump_all();
}

/* All free boot memory goes to the page allocator.  The bounce-buffer pool
 * comes first here once its code exists. */
void __init mem_init(void)
{
	memblock_free_all();
}

void dump_mem_limit(void)
{
	if (memory_limit != PHYS_ADDR_MAX)
		pr_emerg("Memory Limit: %llu MB\n", (unsigned long long)(memory_limit >> 20));
	else
		pr_emerg("Memory Limit: none\n");
}

extern "C" char init_thread_union[];

/* The image's init sections go back to the page allocator through their
 * linear-map addresses, poisoned so that a stale call into them faults. */
void free_initmem(void)
{
	void *lm_init_begin = __va(__pa_symbol(__init_begin));
	void *lm_init_end = __va(__pa_symbol(init_thread_union));
	free_reserved_area(lm_init_begin, lm_init_end, 0xcc, "unused kernel");
}
