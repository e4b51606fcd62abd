/* User address spaces: the address-space record (mm_struct), its mappings
 * (vm_area_struct) kept in an address-ordered list and a gap-augmented tree,
 * the anonymous reverse map (anon_vma, anon_vma_chain), the fault
 * descriptor and results, the TLB gather, and the operations that create,
 * change, fault, copy and tear down mappings.  Callers: the process code
 * (fork, exit, exec), the architecture's abort handler, the system calls
 * mmap, munmap and brk, and drivers that map pages into user space. */
#pragma once

#include <vemar/types.h>
#include <vemar/list.h>
#include <vemar/rbtree.h>
#include <vemar/atomic.h>
#include <vemar/spinlock.h>
#include <vemar/rwsem.h>
#include <vemar/mm_types.h>
#include <vemar/gfp.h>
#include <vemar/page-flags.h>

struct file;
struct address_space;
struct task_struct;
struct pt_regs;
struct mm_struct;
struct vm_area_struct;
struct fault_desc;
struct user_namespace;
struct mempolicy;

typedef u64 pteval_t;
typedef unsigned int vm_fault_t;

/* VMA flag word. */
#define VM_NONE 0x00000000UL
#define VM_READ 0x00000001UL
#define VM_WRITE 0x00000002UL
#define VM_EXEC 0x00000004UL
#define VM_SHARED 0x00000008UL
#define VM_MAYREAD 0x00000010UL
#define VM_MAYWRITE 0x00000020UL
#define VM_MAYEXEC 0x00000040UL
#define VM_MAYSHARE 0x00000080UL
#define VM_GROWSDOWN 0x00000100UL
#define VM_UFFD_MISSING 0x00000200UL
#define VM_PFNMAP 0x00000400UL
#define VM_UFFD_WP 0x00001000UL
#define VM_LOCKED 0x00002000UL
#define VM_IO 0x00004000UL
#define VM_SEQ_READ 0x00008000UL
#define VM_RAND_READ 0x00010000UL
#define VM_DONTCOPY 0x00020000UL
#define VM_DONTEXPAND 0x00040000UL
#define VM_LOCKONFAULT 0x00080000UL
#define VM_ACCOUNT 0x00100000UL
#define VM_NORESERVE 0x00200000UL
#define VM_HUGETLB 0x00400000UL
#define VM_SYNC 0x00800000UL
#define VM_ARCH_1 0x01000000UL
#define VM_WIPEONFORK 0x02000000UL
#define VM_DONTDUMP 0x04000000UL
#define VM_MIXEDMAP 0x10000000UL
#define VM_HUGEPAGE 0x20000000UL
#define VM_NOHUGEPAGE 0x40000000UL
#define VM_MERGEABLE 0x80000000UL
#define VM_MTE 0x100000000UL
#define VM_MTE_ALLOWED 0x200000000UL
#define VM_SPECIAL (VM_IO | VM_DONTEXPAND | VM_PFNMAP | VM_MIXEDMAP)
static_assert(VM_SPECIAL == 0x10044400UL);
#define VM_DATA_DEFAULT_FLAGS (VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC)
static_assert(VM_DATA_DEFAULT_FLAGS == 0x73);

/* Protection and map flags of mmap requests. */
#define PROT_NONE 0x0
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define PROT_EXEC 0x4
#define PROT_BTI 0x10
#define PROT_MTE 0x20
#define MAP_SHARED 0x01
#define MAP_PRIVATE 0x02
#define MAP_SHARED_VALIDATE 0x03
#define MAP_TYPE 0x0f
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
#define MAP_GROWSDOWN 0x0100
#define MAP_LOCKED 0x2000
#define MAP_NORESERVE 0x4000
#define MAP_POPULATE 0x8000
#define MAP_NONBLOCK 0x10000
#define MAP_HUGETLB 0x40000
#define MAP_SYNC 0x80000
#define MAP_FIXED_NOREPLACE 0x100000
#define LEGACY_MAP_MASK 0x7c07f933UL

/* Fault flags and results. */
#define FAULT_FLAG_WRITE 0x1u
#define FAULT_FLAG_MKWRITE 0x2u
#define FAULT_FLAG_ALLOW_RETRY 0x4u
#define FAULT_FLAG_RETRY_NOWAIT 0x8u
#define FAULT_FLAG_KILLABLE 0x10u
#define FAULT_FLAG_TRIED 0x20u
#define FAULT_FLAG_USER 0x40u
#define FAULT_FLAG_REMOTE 0x80u
#define FAULT_FLAG_INSTRUCTION 0x100u
#define FAULT_FLAG_INTERRUPTIBLE 0x200u
#define FAULT_FLAG_DEFAULT (FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | FAULT_FLAG_INTERRUPTIBLE)
static_assert(FAULT_FLAG_DEFAULT == 0x214);

#define VM_FAULT_OOM 0x0001u
#define VM_FAULT_SIGBUS 0x0002u
#define VM_FAULT_MAJOR 0x0004u
#define VM_FAULT_WRITE 0x0008u
#define VM_FAULT_HWPOISON 0x0010u
#define VM_FAULT_HWPOISON_LARGE 0x0020u
#define VM_FAULT_SIGSEGV 0x0040u
#define VM_FAULT_NOPAGE 0x0100u
#define VM_FAULT_LOCKED 0x0200u
#define VM_FAULT_RETRY 0x0400u
#define VM_FAULT_FALLBACK 0x0800u
#define VM_FAULT_DONE_COW 0x1000u
#define VM_FAULT_ERROR 0x0873u
static_assert(VM_FAULT_ERROR == (VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE |
				 VM_FAULT_SIGSEGV | VM_FAULT_FALLBACK));

/* The operations of a mapping, slots in the documented order; an empty slot
 * means the caller's default. */
struct vm_operations_struct {
	void (*open)(struct vm_area_struct *vma);
	void (*close)(struct vm_area_struct *vma);
	int (*may_split)(struct vm_area_struct *vma, unsigned long addr);
	int (*mremap)(struct vm_area_struct *vma);
	int (*protection_check)(struct vm_area_struct *vma, unsigned long newflags);
	vm_fault_t (*fault)(struct fault_desc *vmf);
	vm_fault_t (*huge_entry_fault)(struct fault_desc *vmf, int size);
	vm_fault_t (*map_pages)(struct fault_desc *vmf, unsigned long start_pgoff, unsigned long end_pgoff);
	unsigned long (*pagesize)(struct vm_area_struct *vma);
	vm_fault_t (*page_mkwrite)(struct fault_desc *vmf);
	vm_fault_t (*pfn_write_notify)(struct fault_desc *vmf);
	int (*access)(struct vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
	const char *(*name)(struct vm_area_struct *vma);
	int (*set_policy)(struct vm_area_struct *vma, struct mempolicy *new_pol);
	struct mempolicy *(*get_policy)(struct vm_area_struct *vma, unsigned long addr);
	struct page *(*special_page_lookup)(struct vm_area_struct *vma, unsigned long addr);
};

/* One generation of anonymous memory of a process family. */
struct anon_vma {
	struct anon_vma *root;
	struct rw_semaphore rwsem;
	atomic_t refcount;
	unsigned long child_count;
	unsigned long active_vma_count;
	struct anon_vma *parent;
	struct rb_root_cached rb_root;
};

/* Links one VMA to one anon_vma it may map pages of. */
struct anon_vma_chain {
	struct vm_area_struct *vma;
	struct anon_vma *anon_vma;
	struct list_head same_vma;
	struct rbtree_node rb;
	unsigned long rb_subtree_last;
};

struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct vm_area_struct *vm_next, *vm_prev;
	struct rbtree_node vm_rb;
	/* Largest gap below any VMA of this node's subtree. */
	unsigned long rb_subtree_gap;
	struct mm_struct *vm_mm;
	pteval_t vm_page_prot;
	unsigned long vm_flags;
	struct {
		struct rbtree_node rb;
		unsigned long rb_subtree_last;
	} shared;
	struct list_head anon_vma_chain;
	struct anon_vma *anon_vma;
	const struct vm_operations_struct *vm_ops;
	unsigned long vm_pgoff;
	struct file *vm_file;
	void *vm_private_data;
	atomic_long_t swap_readahead_info;
	struct mempolicy *vm_policy;
};

/* The architecture's part of an address space: its ASID (generation and
 * index), the pins of devices that share it, and where the vDSO text and
 * the 32-bit signal page are mapped (null when not). */
typedef struct {
	atomic64_t id;
	atomic_t pinned;
	void *vdso;
	void *sigpage;
} mm_context_t;

#define MM_SAVED_AUXV 46

struct mm_struct {
	struct vm_area_struct *mmap;
	struct rb_root mm_rb;
	u64 vmacache_seqnum;
	unsigned long (*get_unmapped_area)(struct file *filp, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	unsigned long mmap_base;
	unsigned long mmap_legacy_base;
	unsigned long task_size;
	unsigned long highest_vm_end;
	pteval_t *pgd;
	atomic_t mm_users;
	atomic_t mm_count;
	atomic_long_t pgtables_bytes;
	int map_count;
	spinlock_t page_table_lock;
	unsigned int write_protect_seq;
	struct rw_semaphore mmap_lock;
	struct list_head mmlist;
	unsigned long hiwater_rss;
	unsigned long hiwater_vm;
	unsigned long total_vm;
	unsigned long locked_vm;
	atomic64_t pinned_vm;
	unsigned long data_vm;
	unsigned long exec_vm;
	unsigned long stack_vm;
	unsigned long def_flags;
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	unsigned long saved_auxv[MM_SAVED_AUXV];
	atomic_long_t rss_stat[NR_MM_COUNTERS];
	void *binfmt;
	mm_context_t context;
	unsigned long flags;
	void *core_state;
	void *ioctx_table;
	struct task_struct *owner;
	struct user_namespace *user_ns;
	struct file *exe_file;
	void *notifier_subscriptions;
	atomic_t gathers_pending;
	void *uprobes_state;
	atomic_long_t hugetlb_usage;
	/* Work record of the asynchronous release (a work_item once the
	 * workqueues exist). */
	unsigned long async_put_work[4];
	/* The CPUs this address space ran on; sized for every possible CPU. */
	unsigned long cpu_bitmap[];
};

/* Address-space flag bits. */
#define MMF_DUMPABLE_BITS 2
#define MMF_DUMP_FILTER_MASK 0x7fcUL
#define MMF_INIT_MASK (0x7ffUL | (1UL << 24))
#define MMF_VM_MERGEABLE 16
#define MMF_VM_HUGEPAGE 17
#define MMF_OOM_SKIP 21
#define MMF_UNSTABLE 22
#define MMF_DISABLE_THP 24
#define MMF_OOM_VICTIM 25
#define MMF_MULTIPROCESS 27
#define MMF_HAS_PINNED 28

/* The descriptor of one page fault, on the faulting stack. */
struct fault_desc {
	struct vm_area_struct *vma;
	gfp_t gfp_mask;
	unsigned long pgoff;
	unsigned long address;
	unsigned int flags;
	pteval_t *pmd;
	pteval_t *pud;
	pteval_t orig_pte;
	struct page *cow_page;
	struct page *page;
	pteval_t *pte;
	spinlock_t *ptl;
	struct page *prealloc_pte;
};

/* One bulk unmap: the range to flush and the pages and tables to free
 * after the flush. */
#define GATHER_LOCAL_PAGES 8
/* The local batch holds 8 pages; a batch page holds as many as fit in
 * 4 KiB after the header. */
struct gather_batch {
	struct gather_batch *next;
	unsigned int nr;
	unsigned int max;
	struct page *pages[GATHER_LOCAL_PAGES];
};
#define GATHER_MAX_BATCHES 19
struct table_batch;

struct tlb_gather {
	struct mm_struct *mm;
	struct table_batch *batch;
	unsigned long start;
	unsigned long end;
	unsigned int fullmm : 1;
	unsigned int need_flush_all : 1;
	unsigned int freed_tables : 1;
	unsigned int cleared_ptes : 1;
	unsigned int cleared_pmds : 1;
	unsigned int cleared_puds : 1;
	unsigned int cleared_p4ds : 1;
	unsigned int batch_count;
	struct gather_batch *active;
	struct gather_batch local;
};

/* Placement request of the unmapped-area search. */
struct vm_unmapped_area_info {
#define VM_UNMAPPED_AREA_TOPDOWN 1
	unsigned long flags;
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
};

/* A kernel-provided mapping (signal page, vDSO). */
struct vm_special_mapping {
	const char *name;
	struct page **pages;
	vm_fault_t (*fault)(const struct vm_special_mapping *sm, struct vm_area_struct *vma, struct fault_desc *vmf);
	int (*mremap)(const struct vm_special_mapping *sm, struct vm_area_struct *new_vma);
};

#define TASK_SIZE_64 (1UL << 48)
#define DEFAULT_MAP_WINDOW_64 (1UL << 48)

__BEGIN_DECLS
extern struct mm_struct init_mm;
extern int sysctl_max_map_count;
extern unsigned long stack_guard_gap;
extern unsigned long mmap_min_addr;
extern unsigned long default_dump_filter;
extern int randomize_va_space;
extern unsigned long zero_pfn;
extern unsigned long fault_around_bytes;
extern const pteval_t protection_map[16];
extern unsigned long sysctl_user_reserve_kbytes, sysctl_admin_reserve_kbytes;
extern const struct vm_operations_struct dummy_vm_ops;

/* Address-space objects. */
void mm_caches_init(void);
struct mm_struct *mm_alloc(void);
struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns);
struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm);
void mmput(struct mm_struct *mm);
void mmput_async(struct mm_struct *mm);
void __mmput(struct mm_struct *mm);
void __mmdrop(struct mm_struct *mm);
struct mm_struct *get_task_mm(struct task_struct *task);
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode);
/* Copies between a buffer and another address space; bytes moved. */
int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags);
int __access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags);
int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags);
void mm_release(struct task_struct *tsk, struct mm_struct *mm);
void exit_mm_release(struct task_struct *tsk, struct mm_struct *mm);
void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm);
struct vm_area_struct *vm_area_alloc(struct mm_struct *mm);
struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig);
void vm_area_free(struct vm_area_struct *vma);

/* VMA lookup cache and generic page-table helpers. */
void vmacache_update(unsigned long addr, struct vm_area_struct *newvma);
/* Empties a task's cache: whoever gives a task another address space (fork
 * for the child, exec, a kernel thread adopting one) calls it, since a new
 * address space's sequence number starts from 0 again. */
void vmacache_flush(struct task_struct *tsk);
struct vm_area_struct *vmacache_find(struct mm_struct *mm, unsigned long addr);
pteval_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pteval_t *ptep);
void pgd_clear_bad(pteval_t *pgd);
void pud_clear_bad(pteval_t *pud);
void pmd_clear_bad(pteval_t *pmd);

/* Interval trees. */
void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root_cached *root);
void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
				    struct rb_root_cached *root);
void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root_cached *root);
struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
						    unsigned long last);
struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node, unsigned long start,
						   unsigned long last);
void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root);
void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root);
struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
							 unsigned long last);
struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node, unsigned long start,
							unsigned long last);

/* Anonymous reverse map. */
void anon_vma_init(void);
int __anon_vma_prepare(struct vm_area_struct *vma);
int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma);
void unlink_anon_vmas(struct vm_area_struct *vma);
void __put_anon_vma(struct anon_vma *anon_vma);
struct anon_vma *page_get_anon_vma(struct page *page);
void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound);
void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound);
void do_page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, int flags);
void page_add_file_rmap(struct page *page, bool compound);
void page_remove_rmap(struct page *page, bool compound);
void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma);

/* TLB gather. */
void tlb_gather_mmu(struct tlb_gather *tlb, struct mm_struct *mm);
void tlb_gather_mmu_fullmm(struct tlb_gather *tlb, struct mm_struct *mm);
bool __tlb_remove_page_size(struct tlb_gather *tlb, struct page *page, int page_size);
void tlb_remove_table(struct tlb_gather *tlb, struct page *table);
void tlb_flush_mmu(struct tlb_gather *tlb);
void tlb_finish_mmu(struct tlb_gather *tlb);
/* Every TLB entry of an address space, on all CPUs. */
void flush_tlb_mm(struct mm_struct *mm);
void flush_tlb_page(struct vm_area_struct *vma, unsigned long addr);

/* VMA set. */
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev);
void vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
	      struct rbtree_node **rb_link, struct rbtree_node *rb_parent);
void __vma_link_rb(struct mm_struct *mm, struct vm_area_struct *vma, struct rbtree_node **rb_link,
		   struct rbtree_node *rb_parent);
int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		 struct vm_area_struct *insert, struct vm_area_struct *expand);
struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				 unsigned long end, unsigned long vm_flags, struct anon_vma *anon_vma,
				 struct file *file, unsigned long pgoff, struct mempolicy *policy);
struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma);
int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below);
int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma);
void unlink_file_vma(struct vm_area_struct *vma);
/* Test hook: checks the list, tree, gaps and counts of an address space
 * and returns the number of broken invariants (0 when sound). */
int validate_mm(struct mm_struct *mm);

/* Creating mappings. */
unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long pgoff, unsigned long *populate, struct list_head *uf);
unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff, struct list_head *uf);
unsigned long ksys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
			      unsigned long fd, unsigned long pgoff);
unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff);
unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags);
unsigned long arch_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				     unsigned long pgoff, unsigned long flags);
unsigned long arch_get_unmapped_area_topdown(struct file *file, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags);
unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info);
pteval_t vm_get_page_prot(unsigned long vm_flags);
bool vma_wants_writenotify(struct vm_area_struct *vma, pteval_t vm_page_prot);
void vma_set_page_prot(struct vm_area_struct *vma);
void mmap_init(void);
void setup_initial_init_mm(void *start_code, void *end_code, void *end_data, void *brk);
void proc_caches_init(void);
/* The default layout of a new address space (top-down below the stack). */
void arch_pick_mmap_layout(struct mm_struct *mm);

/* Unmapping, brk, stacks, exit. */
int __do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf, bool downgrade);
int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf);
int __vm_munmap(unsigned long start, size_t len, bool downgrade);
int vm_munmap(unsigned long start, size_t len);
void unmap_region(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
		  unsigned long start, unsigned long end);
unsigned long do_sys_brk(unsigned long brk);
int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags);
int vm_brk(unsigned long addr, unsigned long len);
int expand_downwards(struct vm_area_struct *vma, unsigned long address);
int expand_stack(struct vm_area_struct *vma, unsigned long address);
struct vm_area_struct *find_extend_vma(struct mm_struct *mm, unsigned long addr);
void exit_mmap(struct mm_struct *mm);
struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
						unsigned long vm_flags, const struct vm_special_mapping *sm);
int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long vm_flags,
			    struct page **pages);
bool vma_is_special_mapping(const struct vm_area_struct *vma, const struct vm_special_mapping *sm);
bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages);
/* Changing protection. */
int mprotect_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start,
		   unsigned long end, unsigned long newflags);
unsigned long change_protection(struct vm_area_struct *vma, unsigned long start, unsigned long end,
				pteval_t newprot, unsigned long mode);
void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages);

/* Faults. */
vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
			   struct pt_regs *regs);
void sync_mm_rss(struct mm_struct *mm);
void add_mm_counter_fast(struct mm_struct *mm, int member, int val);
vm_fault_t anonymous_fault(struct fault_desc *vmf);
vm_fault_t file_fault(struct fault_desc *vmf);
vm_fault_t do_wp_page(struct fault_desc *vmf);
vm_fault_t finish_fault(struct fault_desc *vmf);
void do_set_pte(struct fault_desc *vmf, struct page *page, unsigned long addr);

/* Teardown. */
void unmap_vmas(struct tlb_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		unsigned long end_addr);
void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size);
void free_pgtables(struct tlb_gather *tlb, struct vm_area_struct *vma, unsigned long floor,
		   unsigned long ceiling);
void free_pgd_range(struct tlb_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);
struct page *vm_normal_page(struct vm_area_struct *vma, unsigned long addr, pteval_t pte);
void print_bad_pte(struct vm_area_struct *vma, unsigned long addr, pteval_t pte, struct page *page);
int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma);

/* Inserting pages and frames; table allocation. */
int __pud_alloc(struct mm_struct *mm, pteval_t *pgd, unsigned long address);
int __pmd_alloc(struct mm_struct *mm, pteval_t *pud, unsigned long address);
int __pte_alloc(struct mm_struct *mm, pteval_t *pmd);
int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);
int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages, unsigned long *num);
int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num);
int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num);
vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pteval_t prot);
vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn);
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    pteval_t prot);
int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
			    unsigned long size, pteval_t prot);

/* Page references of mapped pages. */
void put_page(struct page *page);

/* Pages of another address space, and moving entries (exec's stack). */
#define FOLL_WRITE 0x01U
#define FOLL_FORCE 0x10U
#define FOLL_COW 0x4000U
#define FOLL_ANON 0x8000U
long get_user_pages_remote(struct mm_struct *mm, unsigned long start, unsigned long nr_pages,
			   unsigned int gup_flags, struct page **pages, struct vm_area_struct **vmas, int *locked);
/* Copies len bytes into a user page through its kernel address, keeping
 * the instruction cache coherent when the area is executable. */
void copy_to_user_page(struct vm_area_struct *vma, struct page *page, unsigned long uaddr, void *dst,
		       const void *src, unsigned long len);
unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr,
			       struct vm_area_struct *new_vma, unsigned long new_addr, unsigned long len,
			       bool need_rmap_locks);
__END_DECLS

static inline void mmgrab(struct mm_struct *mm) { atomic_inc(&mm->mm_count); }
static inline void mmget(struct mm_struct *mm) { atomic_inc(&mm->mm_users); }
static inline void mmdrop(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_count))
		__mmdrop(mm);
}
static inline int anon_vma_prepare(struct vm_area_struct *vma)
{
	if (vma->anon_vma)
		return 0;
	return __anon_vma_prepare(vma);
}
static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> 12;
}
static inline bool vma_is_anonymous(const struct vm_area_struct *vma) { return !vma->vm_ops; }
static inline unsigned long get_mm_counter(struct mm_struct *mm, int member)
{
	long v = atomic_long_read(&mm->rss_stat[member]);
	return v < 0 ? 0 : (unsigned long)v;
}
static inline void add_mm_counter(struct mm_struct *mm, int member, long value)
{
	atomic_long_add(value, &mm->rss_stat[member]);
}
static inline unsigned long get_mm_rss(struct mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
	       get_mm_counter(mm, MM_SHMEMPAGES);
}
static inline void update_hiwater_rss(struct mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm);
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}
static inline void update_hiwater_vm(struct mm_struct *mm)
{
	if (mm->hiwater_vm < mm->total_vm)
		mm->hiwater_vm = mm->total_vm;
}
static inline bool PageAnon(const struct page *page)
{
	const struct page *head = compound_head(page);
	return ((unsigned long)head->mapping & 1UL) != 0;
}
/* Removes the tag byte of a user address; kernel addresses keep theirs. */
static inline unsigned long untagged_addr(unsigned long addr)
{
	return (unsigned long)((long)(addr << 8) >> 8) & addr;
}
