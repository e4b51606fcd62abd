/* Virtually contiguous kernel memory: the allocator of kernel virtual
 * ranges outside the linear map (vmalloc window and module window), the
 * vm_struct areas that own them, vmalloc memory built from single pages,
 * vmap of caller-owned pages, the page-table primitives of those mappings
 * and the lazy freeing of ranges.  Callers: every subsystem that needs large
 * or virtually contiguous memory, the I/O remapper, the module loader, the
 * per-CPU allocator. */
#pragma once

#include <vemar/types.h>
#include <vemar/gfp.h>
#include <vemar/list.h>
#include <vemar/rbtree.h>
#include <vemar/spinlock.h>
#include <vemar/atomic.h>
#include <vemar/percpu.h>
#include <asm/memory.h>

struct page;
struct notifier_block;
struct kmem_cache;

/* Area flags (vm_struct.flags). */
#define AREA_IOREMAP 0x1UL
#define AREA_VMALLOC 0x2UL
#define AREA_VMAP 0x4UL
#define AREA_USERMAP 0x8UL
#define AREA_DMA_COHERENT 0x10UL
#define AREA_UNINITIALIZED 0x20UL
#define AREA_NO_GUARD 0x40UL
#define AREA_FLUSH_RESET_PERMS 0x100UL
#define AREA_MAP_PUT_PAGES 0x200UL
#define AREA_NO_HUGE_VMAP 0x400UL

/* One owned range of kernel virtual addresses. */
struct vm_struct {
	struct vm_struct *next; /* vmlist: early areas only */
	unsigned long addr;
	unsigned long size;     /* with the trailing guard page unless AREA_NO_GUARD */
	unsigned long flags;
	struct page **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;  /* I/O remappings */
	const void *caller;
};

/* A busy, free or lazily freed range [start, end): its node in exactly one
 * of the three trees and the address-sorted list that mirrors it. */
struct vmap_area {
	unsigned long start;
	unsigned long end;
	struct rbtree_node rb_link;
	struct list_head list_link;
	union {
		unsigned long max_free_below; /* free tree: largest hole in the subtree */
		struct vm_struct *owner_vm;   /* busy tree: the owning area, or null */
	};
};

/* The usable size: without the guard page. */
static inline unsigned long get_vm_area_size(const struct vm_struct *area)
{
	return (area->flags & AREA_NO_GUARD) ? area->size : area->size - PAGE_SIZE;
}

static inline bool is_vmalloc_addr(const void *x)
{
	return (unsigned long)x - VMALLOC_START < VMALLOC_END - VMALLOC_START;
}

static inline bool is_vmalloc_or_module_addr(const void *x)
{
	return (unsigned long)x - MODULES_VADDR < VMALLOC_END - MODULES_VADDR;
}

__BEGIN_DECLS
/* Range allocator. */
struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp);
struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags,
				     unsigned long start, unsigned long end, int node, gfp_t gfp, const void *caller);
struct vm_struct *get_vm_area(unsigned long size, unsigned long flags);
struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller);
struct vm_struct *find_vm_area(const void *addr);
struct vm_struct *remove_vm_area(const void *addr);
void free_vm_area(struct vm_struct *area);
void vm_area_add_early(struct vm_struct *vm);
void vm_area_register_early(struct vm_struct *vm, size_t align);
void vmalloc_init(void);
int register_vmap_purge_notifier(struct notifier_block *nb);
int unregister_vmap_purge_notifier(struct notifier_block *nb);

/* Lazy freeing. */
void free_vmap_area_noflush(struct vmap_area *va);
bool __purge_vmap_area_lazy(unsigned long start, unsigned long end);
unsigned long lazy_max_pages(void);
void vm_unmap_aliases(void);

/* Vmalloc memory and vmap. */
void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			   gfp_t gfp, u64 prot, unsigned long area_flags, int node, const void *caller);
void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp, int node, const void *caller);
void *__vmalloc(unsigned long size, gfp_t gfp);
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vzalloc_node(unsigned long size, int node);
void *vmalloc_no_huge(unsigned long size);
void *vmalloc_user(unsigned long size);
void *vmalloc_32(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void *vmap(struct page **pages, unsigned int count, unsigned long flags, u64 prot);
void vunmap(const void *addr);
void vfree(const void *addr);
void vfree_atomic(const void *addr);
struct page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
unsigned long vmalloc_nr_pages(void);

/* Page-table primitives of kernel mappings (no TLB flush but vunmap_range's). */
int vmap_pages_range_noflush(unsigned long addr, unsigned long end, u64 prot, struct page **pages,
			     unsigned int page_shift);
void vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range(unsigned long start, unsigned long end);
int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, u64 prot);
extern unsigned int ioremap_max_page_shift;

/* The allocator's state, for its tests and the introspection files. */
extern spinlock_t vmap_area_lock, free_vmap_area_lock, purge_vmap_area_lock;
extern struct rb_root vmap_area_root, free_vmap_area_root, purge_vmap_area_root;
extern struct list_head vmap_area_list, free_vmap_area_list, purge_vmap_area_list;
extern atomic_long_t vmap_lazy_nr;
extern atomic_long_t nr_vmalloc_pages;
extern struct kmem_cache *vmap_area_cachep;
/* One spare record per CPU for splitting a hole in two. */
DECLARE_PER_CPU(struct vmap_area *, ne_fit_preload_node);
extern bool vmap_initialized;
extern struct vm_struct *vmlist;
extern unsigned long vm_init_off;
__END_DECLS
