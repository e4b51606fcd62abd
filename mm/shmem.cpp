/* tmpfs: files in memory that page out to swap (swap is not built, so
 * their pages stay), with size, inode and mode limits per mount. */
#include <vemar/pagemap.h>

extern const struct address_space_operations shmem_aops;
const struct address_space_operations shmem_aops = {
	.set_page_dirty = __set_page_dirty_no_writeback,
};
