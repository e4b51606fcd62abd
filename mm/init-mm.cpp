/* The kernel's own address space: no mappings of its own beyond the
 * kernel's page tables, whose root starts as the boot tables and becomes
 * swapper_pg_dir once paging_init has built it.  Its counts never reach
 * zero. */
#include <vemar/mm_space.h>
#include <asm/pgtable.h>

struct mm_struct init_mm = {
	.mmap = nullptr,
	.mm_rb = { nullptr },
	.vmacache_seqnum = 0,
	.get_unmapped_area = nullptr,
	.mmap_base = 0,
	.mmap_legacy_base = 0,
	.task_size = 0,
	.highest_vm_end = 0,
	.pgd = init_pg_dir,
	.mm_users = ATOMIC_INIT(2),
	.mm_count = ATOMIC_INIT(1),
	.pgtables_bytes = ATOMIC_LONG_INIT(0),
	.map_count = 0,
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.write_protect_seq = 0,
	.mmap_lock = __RWSEM_INITIALIZER(init_mm.mmap_lock),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
};

void setup_initial_init_mm(void *start_code, void *end_code, void *end_data, void *brk)
{
	init_mm.start_code = (unsigned long)start_code;
	init_mm.end_code = (unsigned long)end_code;
	init_mm.end_data = (unsigned long)end_data;
	init_mm.brk = (unsigned long)brk;
}
