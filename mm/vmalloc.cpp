/* Vmalloc memory and vmap: ranges of the range allocator (vmap_area.cpp)
 * backed by single pages, or by pages the caller owns, and mapped with 4 KiB
 * entries; their freeing, deferred where the unmapping cannot run.  The
 * page-table walks are the architecture's (arch/arm64/mm/vmap.cpp). */
#include <vemar/vmalloc.h>
#include <vemar/slab.h>
#include <vemar/mm.h>
#include <vemar/kernel.h>
#include <vemar/bug.h>
#include <vemar/llist.h>
#include <vemar/printk.h>
#include <vemar/preempt.h>
#include <vemar/percpu.h>
#include <vemar/init.h>
#include <asm/pgtable-prot.h>
#include <asm/tlbflush.h>

/* The kernel's normal read-write, never-executable protection. */
#define PAGE_KERNEL KPROT_RW

atomic_long_t nr_vmalloc_pages = ATOMIC_LONG_INIT(0);
unsigned int ioremap_max_page_shift = 63;

namespace {

/* "nohugeiomap": I/O remappings with 4 KiB entries only. */
int __init set_nohugeiomap(char *)
{
	ioremap_max_page_shift = PAGE_SHIFT;
	return 0;
}

/* Blocks freed where the unmapping cannot run: their first word links them. */
struct vfree_deferred {
	struct llist_head list;
};
DEFINE_PER_CPU(struct vfree_deferred, vfree_deferred);

/* Readers that skip the lock test this flag: the area is complete once it
 * is clear. */
void clear_vm_uninitialized_flag(vm_struct *vm)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	vm->flags &= ~AREA_UNINITIALIZED;
}

int vmap_pages_range(unsigned long addr, unsigned long end, u64 prot, struct page **pages, unsigned int page_shift)
{
	return vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
}

/* Pages for an area: bulk batches on a given node, then one by one. */
unsigned int vm_area_alloc_pages(gfp_t gfp, int nid, unsigned int nr_pages, struct page **pages)
{
	unsigned int nr_allocated = 0;
	if (nid != NUMA_NO_NODE) {
		while (nr_allocated < nr_pages) {
			unsigned int nr_request = min(100U, nr_pages - nr_allocated);
			unsigned int nr = (unsigned int)__alloc_pages_bulk(gfp, nid, nullptr, (int)nr_request, nullptr,
									    pages + nr_allocated);
			nr_allocated += nr;
			if (nr != nr_request)
				break;
		}
	}
	while (nr_allocated < nr_pages) {
		struct page *page = nid == NUMA_NO_NODE ? alloc_pages(gfp, 0) : alloc_pages_node(nid, gfp, 0);
		if (unlikely(!page))
			break;
		pages[nr_allocated++] = page;
	}
	return nr_allocated;
}

void __vunmap(const void *addr, bool deallocate_pages)
{
	if (!addr)
		return;
	if (WARN(offset_in_page(addr), "Trying to vfree() bad address (%p)\n", addr))
		return;
	vm_struct *area = find_vm_area(addr);
	if (unlikely(!area)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}

	remove_vm_area(addr);
	/* No alias of the pages may survive their reuse.  The linear-map
	 * permissions were never changed: nothing to reset. */
	if (area->flags & AREA_FLUSH_RESET_PERMS)
		vm_unmap_aliases();

	if (deallocate_pages) {
		for (unsigned int i = 0; i < area->nr_pages; i++) {
			struct page *page = area->pages[i];
			BUG_ON(!page);
			__free_pages(page, 0);
		}
		atomic_long_sub((long)area->nr_pages, &nr_vmalloc_pages);
		kvfree(area->pages);
	}
	kfree(area);
}

void __vfree_deferred(const void *addr)
{
	struct vfree_deferred *p = this_cpu_ptr(&vfree_deferred);
	llist_add((struct llist_node *)addr, &p->list);
	/* Until work queues exist the list is drained here when that is
	 * allowed, else by the next deferred free from process context. */
	if (in_interrupt())
		return;
	struct llist_node *t = llist_del_all(&p->list);
	while (t) {
		struct llist_node *next = t->next;
		__vunmap(t, true);
		t = next;
	}
}

void *__vmalloc_area_node(vm_struct *area, gfp_t gfp_mask, u64 prot, int node)
{
	const gfp_t nested_gfp = (gfp_mask & GFP_RECLAIM_MASK) | __GFP_ZERO;
	const gfp_t orig_gfp = gfp_mask;
	unsigned long addr = area->addr;
	unsigned long size = get_vm_area_size(area);
	unsigned int nr_small_pages = (unsigned int)(size >> PAGE_SHIFT);
	unsigned long array_size = (unsigned long)nr_small_pages * sizeof(struct page *);

	gfp_mask |= __GFP_NOWARN;
	if (!(gfp_mask & (GFP_DMA | GFP_DMA32)))
		gfp_mask |= __GFP_HIGHMEM;

	/* A large array is vmalloc memory itself; each level is 512 times
	 * smaller, so the nesting ends. */
	if (array_size > PAGE_SIZE)
		area->pages = (struct page **)__vmalloc_node_range(array_size, 1, VMALLOC_START, VMALLOC_END,
								   nested_gfp, PAGE_KERNEL, 0, node, area->caller);
	else
		area->pages = (struct page **)kmalloc(array_size, nested_gfp);
	if (!area->pages) {
		warn_alloc(orig_gfp, nullptr, "vmalloc error: size %lu, failed to allocated page array size %lu",
			   (unsigned long)nr_small_pages * PAGE_SIZE, array_size);
		free_vm_area(area);
		return nullptr;
	}

	area->nr_pages = vm_area_alloc_pages(gfp_mask, node, nr_small_pages, area->pages);
	atomic_long_add((long)area->nr_pages, &nr_vmalloc_pages);

	if (area->nr_pages != nr_small_pages) {
		warn_alloc(orig_gfp, nullptr, "vmalloc error: size %lu, page order %u, failed to allocate pages",
			   (unsigned long)area->nr_pages * PAGE_SIZE, 0U);
		__vunmap((const void *)area->addr, true);
		return nullptr;
	}
	if (vmap_pages_range(addr, addr + size, prot, area->pages, PAGE_SHIFT) < 0) {
		warn_alloc(orig_gfp, nullptr, "vmalloc error: size %lu, failed to map pages",
			   (unsigned long)area->nr_pages * PAGE_SIZE);
		__vunmap((const void *)area->addr, true);
		return nullptr;
	}
	return (void *)addr;
}

} // namespace

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			   gfp_t gfp, u64 prot, unsigned long area_flags, int node, const void *caller)
{
	unsigned long real_size = size;
	size = PAGE_ALIGN(size);
	if (WARN_ON_ONCE(!size))
		return nullptr;
	if ((size >> PAGE_SHIFT) > totalram_pages()) {
		warn_alloc(gfp, nullptr, "vmalloc error: size %lu, exceeds total pages", real_size);
		return nullptr;
	}
	vm_struct *area = __get_vm_area_node(real_size, align, AREA_VMALLOC | AREA_UNINITIALIZED | area_flags, start,
					     end, node, gfp, caller);
	if (!area) {
		warn_alloc(gfp, nullptr, "vmalloc error: size %lu, vm_struct allocation failed", real_size);
		return nullptr;
	}
	void *addr = __vmalloc_area_node(area, gfp, prot, node);
	if (!addr)
		return nullptr;
	clear_vm_uninitialized_flag(area);
	return addr;
}

void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp, int node, const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_START, VMALLOC_END, gfp, PAGE_KERNEL, 0, node, caller);
}

void *__vmalloc(unsigned long size, gfp_t gfp)
{
	return __vmalloc_node(size, 1, gfp, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vzalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, node, __builtin_return_address(0));
}

void *vzalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, node, __builtin_return_address(0));
}

void *vmalloc_no_huge(unsigned long size)
{
	return __vmalloc_node_range(size, 1, VMALLOC_START, VMALLOC_END, GFP_KERNEL, PAGE_KERNEL, AREA_NO_HUGE_VMAP,
				    NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_user(unsigned long size)
{
	return __vmalloc_node_range(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, GFP_KERNEL | __GFP_ZERO, PAGE_KERNEL,
				    AREA_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_32(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_DMA32, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_32_user(unsigned long size)
{
	return __vmalloc_node_range(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, GFP_KERNEL | GFP_DMA32 | __GFP_ZERO,
				    PAGE_KERNEL, AREA_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmap(struct page **pages, unsigned int count, unsigned long flags, u64 prot)
{
	if (count > totalram_pages())
		return nullptr;
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	vm_struct *area = get_vm_area_caller(size, flags, __builtin_return_address(0));
	if (!area)
		return nullptr;
	unsigned long addr = area->addr;
	if (vmap_pages_range(addr, addr + size, prot | PTE_PXN, pages, PAGE_SHIFT) < 0) {
		vunmap((const void *)addr);
		return nullptr;
	}
	if (flags & AREA_MAP_PUT_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return (void *)addr;
}

void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	if (addr)
		__vunmap(addr, false);
}

void vfree(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	if (unlikely(in_interrupt()))
		__vfree_deferred(addr);
	else
		__vunmap(addr, true);
}

void vfree_atomic(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	__vfree_deferred(addr);
}

void vunmap_range(unsigned long start, unsigned long end)
{
	vunmap_range_noflush(start, end);
	flush_tlb_kernel_range(start, end);
}

unsigned long vmalloc_to_pfn(const void *addr)
{
	return page_to_pfn(vmalloc_to_page(addr));
}

unsigned long vmalloc_nr_pages(void)
{
	return (unsigned long)atomic_long_read(&nr_vmalloc_pages);
}

early_param("nohugeiomap", set_nohugeiomap);
