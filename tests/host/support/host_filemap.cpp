/* Host layer: the page-table side of the page cache.  Host tests that link
 * the file layer (mm/filemap.cpp, mm/truncate.cpp) have no page tables
 * (mm/memory.cpp is machine code), so file faults find no table to fill
 * and unmapping a file range has nothing to unmap.  The page reference
 * drop frees through the page allocator as mm/memory.cpp does.  Weak, so a
 * test can observe them with its own. */
#include <vemar/mm.h>
#include <vemar/pagemap.h>
#include "../../../mm/internal.h"

extern "C" {
__attribute__((weak)) void put_page(struct page *page)
{
	page = compound_head(page);
	if (put_page_testzero(page)) {
		page_mapcount_reset(page);
		__free_pages_ok(page, 0, 0);
	}
}
__attribute__((weak)) void do_set_pte(struct fault_desc *, struct page *, unsigned long) {}
__attribute__((weak)) bool fault_prepare_pte_table(struct fault_desc *) { return false; }
__attribute__((weak)) pteval_t *fault_pte_offset_map_lock(struct fault_desc *, unsigned long) { return nullptr; }
__attribute__((weak)) bool fault_pte_none(const pteval_t *) { return true; }
__attribute__((weak)) void unmap_mapping_pages(struct address_space *, unsigned long, unsigned long, bool) {}
__attribute__((weak)) void unmap_mapping_range(struct address_space *, loff_t, loff_t, int) {}
__attribute__((weak)) void unmap_mapping_page(struct page *) {}
}
