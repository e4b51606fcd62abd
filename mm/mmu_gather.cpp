/* The TLB gather: one bulk unmap collects the range whose entries were
 * cleared, the level of those entries, the pages whose last mapping went
 * and the page-table pages removed; it flushes the TLB once for the range
 * and only then frees the pages, and frees table pages only after an RCU
 * grace period, so that no CPU can reach a freed page through a stale TLB
 * entry or a lockless table walk. */
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/gfp.h>
#include <vemar/rcupdate.h>
#include <vemar/smp.h>
#include <asm/tlbflush.h>
#include <asm/pgtable.h>

struct table_batch {
	struct rcu_head rcu;
	unsigned int nr;
	struct page *tables[];
};

namespace {

constexpr unsigned int kBatchMax = (PAGE_SIZE - __builtin_offsetof(struct gather_batch, pages)) / sizeof(void *);
constexpr unsigned int kTableBatchMax = (PAGE_SIZE - sizeof(struct table_batch)) / sizeof(void *);
static_assert(kBatchMax == 510);
static_assert(kTableBatchMax == 509);

void __tlb_reset_range(struct tlb_gather *tlb)
{
	if (tlb->fullmm) {
		tlb->start = tlb->end = ~0UL;
	} else {
		tlb->start = TASK_SIZE_64;
		tlb->end = 0;
	}
	tlb->freed_tables = 0;
	tlb->cleared_ptes = 0;
	tlb->cleared_pmds = 0;
	tlb->cleared_puds = 0;
	tlb->cleared_p4ds = 0;
}

inline unsigned long mm_asid_id(struct mm_struct *mm) { return (unsigned long)atomic64_read(&mm->context.id); }

void tlb_flush(struct tlb_gather *tlb)
{
	struct mm_struct *mm = tlb->mm;
	if (tlb->fullmm) {
		if (tlb->freed_tables)
			flush_tlb_mm(mm);
		return;
	}
	unsigned long stride = 1UL << 12;
	if (tlb->cleared_ptes)
		stride = 1UL << 12;
	else if (tlb->cleared_pmds)
		stride = 1UL << 21;
	else if (tlb->cleared_puds)
		stride = 1UL << 30;
	else if (tlb->cleared_p4ds)
		stride = 1UL << 39;
	__flush_tlb_user_range(mm_asid_id(mm), tlb->start, tlb->end, stride, !tlb->freed_tables);
}

void tlb_flush_mmu_tlbonly(struct tlb_gather *tlb)
{
	if (!(tlb->freed_tables || tlb->cleared_ptes || tlb->cleared_pmds || tlb->cleared_puds || tlb->cleared_p4ds))
		return;
	tlb_flush(tlb);
	/* MMU notifiers have no subscribers yet. */
	__tlb_reset_range(tlb);
}

void tlb_remove_table_rcu(struct rcu_head *head)
{
	struct table_batch *batch = container_of(head, struct table_batch, rcu);
	for (unsigned int i = 0; i < batch->nr; i++)
		__free_pages(batch->tables[i], 0);
	free_pages((unsigned long)batch, 0);
}

void tlb_table_flush(struct tlb_gather *tlb)
{
	if (tlb->batch) {
		call_rcu(&tlb->batch->rcu, tlb_remove_table_rcu);
		tlb->batch = nullptr;
	}
}

void tlb_batch_pages_flush(struct tlb_gather *tlb)
{
	for (struct gather_batch *batch = &tlb->local; batch && batch->nr; batch = batch->next) {
		for (unsigned int i = 0; i < batch->nr; i++)
			put_page(batch->pages[i]);
		batch->nr = 0;
	}
	tlb->active = &tlb->local;
}

void __tlb_gather_mmu(struct tlb_gather *tlb, struct mm_struct *mm, bool fullmm)
{
	tlb->mm = mm;
	tlb->fullmm = fullmm;
	tlb->need_flush_all = 0;
	tlb->batch = nullptr;
	tlb->batch_count = 0;
	tlb->local.next = nullptr;
	tlb->local.nr = 0;
	tlb->local.max = GATHER_LOCAL_PAGES;
	tlb->active = &tlb->local;
	__tlb_reset_range(tlb);
	atomic_inc(&mm->gathers_pending);
}

} // namespace

void flush_tlb_mm(struct mm_struct *mm)
{
	__flush_tlb_asid(mm_asid_id(mm));
}

void flush_tlb_page(struct vm_area_struct *vma, unsigned long addr)
{
	__flush_tlb_user_page(mm_asid_id(vma->vm_mm), addr);
}

void tlb_gather_mmu(struct tlb_gather *tlb, struct mm_struct *mm)
{
	__tlb_gather_mmu(tlb, mm, false);
}

void tlb_gather_mmu_fullmm(struct tlb_gather *tlb, struct mm_struct *mm)
{
	__tlb_gather_mmu(tlb, mm, true);
}

bool __tlb_remove_page_size(struct tlb_gather *tlb, struct page *page, int)
{
	struct gather_batch *batch = tlb->active;
	batch->pages[batch->nr++] = page;
	if (batch->nr == batch->max) {
		if (batch->next) {
			tlb->active = batch->next;
			return false;
		}
		if (tlb->batch_count == GATHER_MAX_BATCHES)
			return true;
		auto *n = (struct gather_batch *)__get_free_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
		if (!n)
			return true;
		tlb->batch_count++;
		n->next = nullptr;
		n->nr = 0;
		n->max = kBatchMax;
		batch->next = n;
		tlb->active = n;
	}
	return false;
}

void tlb_remove_table(struct tlb_gather *tlb, struct page *table)
{
	if (!tlb->batch) {
		tlb->batch = (struct table_batch *)__get_free_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
		if (!tlb->batch) {
			tlb_flush_mmu_tlbonly(tlb);
			/* No walker runs locklessly on these tables yet (the
			 * fast get-user-pages path is not built), so after
			 * the flush nothing can reach the table. */
			__free_pages(table, 0);
			return;
		}
		tlb->batch->nr = 0;
	}
	tlb->batch->tables[tlb->batch->nr++] = table;
	if (tlb->batch->nr == kTableBatchMax) {
		tlb_flush_mmu_tlbonly(tlb);
		tlb_table_flush(tlb);
	}
}

void tlb_flush_mmu(struct tlb_gather *tlb)
{
	tlb_flush_mmu_tlbonly(tlb);
	tlb_table_flush(tlb);
	tlb_batch_pages_flush(tlb);
}

void tlb_finish_mmu(struct tlb_gather *tlb)
{
	if (atomic_read(&tlb->mm->gathers_pending) > 1) {
		/* Another gather of this address space is open: flush it
		 * all. */
		tlb->fullmm = 1;
		tlb->freed_tables = 1;
		tlb->cleared_ptes = tlb->cleared_pmds = tlb->cleared_puds = tlb->cleared_p4ds = 0;
		tlb->start = tlb->end = ~0UL;
	}
	tlb_flush_mmu(tlb);
	struct gather_batch *batch = tlb->local.next;
	while (batch) {
		struct gather_batch *next = batch->next;
		free_pages((unsigned long)batch, 0);
		batch = next;
	}
	tlb->local.next = nullptr;
	atomic_dec(&tlb->mm->gathers_pending);
}
