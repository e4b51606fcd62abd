/* Handing out the pages under an I/O iterator without moving it: user
 * segments are pinned through the user page tables, page segments are
 * referenced.  Apart from the copies so that their users need not link the
 * address-space code. */
#include <vemar/uio.h>
#include <vemar/errno.h>
#include <vemar/kernel.h>
#include <vemar/mm.h>
#include <vemar/mm_space.h>
#include <vemar/rwsem.h>
#include <vemar/sched.h>

namespace {
/* User addresses end at 1 << 48. */
constexpr unsigned long USER_VA_END = 1UL << 48;
} // namespace

ssize_t iov_iter_get_pages(struct iov_iter *i, struct page **pages, size_t maxsize, unsigned maxpages, size_t *start)
{
	if (maxsize > i->count)
		maxsize = i->count;
	if (!maxsize || !maxpages)
		return 0;
	if (iter_is_iovec(i)) {
		const struct iovec *p = i->iov;
		size_t skip = i->iov_offset;
		while (p->iov_len == skip) {
			p++;
			skip = 0;
		}
		unsigned long addr = (unsigned long)p->iov_base + skip;
		size_t len = min(p->iov_len - skip, maxsize);
		*start = addr & (PAGE_SIZE - 1);
		unsigned long n = DIV_ROUND_UP(*start + len, PAGE_SIZE);
		if (n > maxpages) {
			n = maxpages;
			len = n * PAGE_SIZE - *start;
		}
		if (addr + len < addr || addr + len > USER_VA_END)
			return -EFAULT;
		struct mm_struct *mm = current->mm;
		if (!mm)
			return -EFAULT;
		unsigned int gup = iov_iter_rw(i) == READ ? FOLL_WRITE : 0;
		down_read(&mm->mmap_lock);
		long got = get_user_pages_remote(mm, addr, n, gup, pages, nullptr, nullptr);
		up_read(&mm->mmap_lock);
		if (got <= 0)
			return got ? got : -EFAULT;
		return (ssize_t)min(len, (size_t)got * PAGE_SIZE - *start);
	}
	if (iov_iter_is_bvec(i)) {
		const struct bio_vec *bv = i->bvec;
		size_t skip = i->iov_offset;
		while (bv->bv_len == skip) {
			bv++;
			skip = 0;
		}
		size_t offset = bv->bv_offset + skip;
		struct page *page = nth_page(bv->bv_page, offset / PAGE_SIZE);
		*start = offset % PAGE_SIZE;
		size_t len = min(min((size_t)bv->bv_len - skip, maxsize), (size_t)PAGE_SIZE - *start);
		get_page(page);
		pages[0] = page;
		return (ssize_t)len;
	}
	/* Kernel vectors, discard and the rest have no pages to hand out;
	 * pipe and XArray iterators are not pinned by any caller yet. */
	return -EFAULT;
}
