/* The architecture's rules for /dev/mem: which physical ranges it may read,
 * write and map, and with which attributes. */
#pragma once

#include <vemar/types.h>
#include <vemar/mm_space.h>

struct file;

__BEGIN_DECLS
/* The range is memory the boot allocator knows, covered by the linear map. */
bool valid_phys_addr_range(phys_addr_t addr, size_t size);
/* The range may be mapped through /dev/mem. */
bool valid_mmap_phys_addr_range(unsigned long pfn, size_t size);
/* 0: denied (RAM, exclusively claimed I/O), 1: allowed, 2: restricted
 * (reads as zeros, writes skipped). */
int devmem_is_allowed(unsigned long pfn);
int phys_mem_access_prot_allowed(struct file *file, unsigned long pfn, unsigned long size, pteval_t *prot);
pteval_t phys_mem_access_prot(struct file *file, unsigned long pfn, unsigned long size, pteval_t prot);
__END_DECLS
