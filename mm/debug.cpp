/* Page diagnostics: the state of one page descriptor in the kernel log,
 * printed when a check finds a page in an impossible state.  Only words of
 * the descriptor itself are read, so a corrupt descriptor cannot fault it. */
#include <vemar/mm.h>
#include <vemar/printk.h>
#include <vemar/hexdump.h>

void dump_page(struct page *page, const char *reason)
{
	if (page->flags == ~0UL) {
		pr_warn("page:%p is uninitialized and poisoned", page);
	} else {
		struct page *head = compound_head(page);
		bool compound = PageCompound(page);
		struct address_space *mapping;
		if (page < head || page >= head + MAX_ORDER_NR_PAGES) {
			unsigned long m = (unsigned long)page->mapping;
			mapping = (m & PAGE_MAPPING_ANON) ? nullptr : (struct address_space *)(m & ~PAGE_MAPPING_FLAGS);
			head = page;
			compound = false;
		} else {
			/* The page cache joins later: only anonymous and movable
			 * bits can be told apart here. */
			unsigned long m = (unsigned long)head->mapping;
			mapping = (m & PAGE_MAPPING_ANON) ? nullptr : (struct address_space *)(m & ~PAGE_MAPPING_FLAGS);
		}
		int mapcount = PageSlab(head) ? 0 : page_mapcount(page);
		pr_warn("page:%p refcount:%d mapcount:%d mapping:%p index:%#lx pfn:%#lx\n", page, page_ref_count(head),
			mapcount, mapping, page->index, page_to_pfn(page));
		if (compound) {
			if (compound_order(head) > 1)
				pr_warn("head:%p order:%u compound_mapcount:%d compound_pincount:%d\n", head,
					compound_order(head), head[1].compound_mapcount + 1, head[2].compound_pincount);
			else
				pr_warn("head:%p order:%u compound_mapcount:%d\n", head, compound_order(head),
					head[1].compound_mapcount + 1);
		}
		if (head->memcg)
			pr_warn("memcg:%lx\n", head->memcg);
		unsigned long m = (unsigned long)page->mapping;
		const char *type = (m & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_FLAGS ? "ksm "
				   : (m & PAGE_MAPPING_ANON)			? "anon "
										: "";
		bool cma = pfn_valid(page_to_pfn(page)) && get_pageblock_migratetype(page) == MT_CMA;
		pr_warn("%sflags: %#lx(%pGp)%s\n", type, head->flags, &head->flags, cma ? " CMA" : "");
		print_hex_dump(KERN_WARNING, "raw: ", DUMP_PREFIX_NONE, 32, sizeof(unsigned long), page,
			       sizeof(struct page), false);
		if (head != page)
			print_hex_dump(KERN_WARNING, "head: ", DUMP_PREFIX_NONE, 32, sizeof(unsigned long), head,
				       sizeof(struct page), false);
	}
	if (reason)
		pr_warn("page dumped because: %s\n", reason);
}
