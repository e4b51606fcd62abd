/* Reading and writing another address space: page by page through
 * get-user-pages, under its map lock, to or from a kernel buffer.  Used by
 * the proc files that show another process's arguments and environment
 * and by its mem file. */
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/lib_page.h>
#include <vemar/rwsem.h>
#include <vemar/sched.h>
#include <vemar/string.h>
#include <vemar/pagemap.h>

int __access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	if (down_read_killable(&mm->mmap_lock))
		return 0;
	char *p = (char *)buf;
	bool write = gup_flags & FOLL_WRITE;
	while (len > 0) {
		struct page *page;
		struct vm_area_struct *vma;
		long got = get_user_pages_remote(mm, addr, 1, gup_flags, &page, &vma, nullptr);
		if (got < 1)
			break;
		unsigned long offset = addr & (PAGE_SIZE - 1);
		int bytes = (int)(PAGE_SIZE - offset);
		if (bytes > len)
			bytes = len;
		char *kaddr = (char *)page_address(page) + offset;
		if (write) {
			copy_to_user_page(vma, page, addr, kaddr, p, (unsigned long)bytes);
			set_page_dirty_lock(page);
		} else {
			memcpy(p, kaddr, (size_t)bytes);
		}
		put_page(page);
		len -= bytes;
		p += bytes;
		addr += (unsigned long)bytes;
	}
	up_read(&mm->mmap_lock);
	return (int)(p - (char *)buf);
}

int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	return __access_remote_vm(mm, addr, buf, len, gup_flags);
}

int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	struct mm_struct *mm = get_task_mm(tsk);
	if (!mm)
		return 0;
	int ret = __access_remote_vm(mm, addr, buf, len, gup_flags);
	mmput(mm);
	return ret;
}
