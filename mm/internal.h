/* What the files of mm/ share among themselves and nobody else uses: the
 * page-table steps the page cache's fault-around takes inside the fault
 * path's locking rules. */
#pragma once

#include <vemar/mm_space.h>

__BEGIN_DECLS

/* Installs the fault's pre-allocated last-level table if the middle entry
 * is empty; true when the middle entry now points to a last-level table. */
bool fault_prepare_pte_table(struct fault_desc *vmf);
/* Maps and locks the last-level entry of addr (vmf->ptl is set). */
pteval_t *fault_pte_offset_map_lock(struct fault_desc *vmf, unsigned long addr);
bool fault_pte_none(const pteval_t *pte);
/* Maps and locks the last-level entry of addr under a middle entry that
 * points to a table (the protection change walks with it). */
pteval_t *pte_map_lock(pteval_t *pmd, unsigned long addr, spinlock_t **ptlp);
__END_DECLS
