/* Reading another address space: page by page through get-user-pages,
 * under its map lock, into a kernel buffer.  Used by the proc files that
 * show another process's arguments and environment. */
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/lib_page.h>
#include <vemar/rwsem.h>
#include <vemar/sched.h>
#include <vemar/string.h>

int __access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	/* Writing into another address space needs the instruction-cache
	 * maintenance of the architecture's user-page copy, which nothing
	 * asks for yet (the proc "mem" file and tracing): writes move
	 * nothing. */
	if (gup_flags & FOLL_WRITE)
		return 0;
	if (down_read_killable(&mm->mmap_lock))
		return 0;
	char *p = (char *)buf;
	while (len > 0) {
		struct page *page;
		long got = get_user_pages_remote(mm, addr, 1, gup_flags, &page, nullptr, nullptr);
		if (got < 1)
			break;
		unsigned long offset = addr & (PAGE_SIZE - 1);
		int bytes = (int)(PAGE_SIZE - offset);
		if (bytes > len)
			bytes = len;
		memcpy(p, (char *)page_address(page) + offset, (size_t)bytes);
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
