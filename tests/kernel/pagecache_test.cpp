/* The page cache in the test image: ramfs files written and read back
 * across page boundaries, reads at and past the end, truncation down and
 * up with the zeroed tail, file mappings faulted in from a test-built
 * address space (private and shared, the bus error past the end, the
 * unmapping by truncation), the page lock handed between two tasks, and
 * the benchmark of a cached 4 KiB read. */
#include <vemar/ktest.h>
#include <vemar/pagemap.h>
#include <vemar/file.h>
#include <vemar/fs.h>
#include <vemar/init_syscalls.h>
#include <vemar/kthread.h>
#include <vemar/uaccess.h>
#include <vemar/string.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include "mm_cases.h"

namespace {

constexpr size_t kPage = 4096;

struct file *make_file(const char *name)
{
	(void)init_mkdir("/pct", 0755);
	return filp_open(name, O_CREAT | O_RDWR | O_TRUNC, 0644);
}

u8 pattern(loff_t pos) { return (u8)((pos * 7 + 3) ^ (pos >> 8)); }

bool check_pattern(const u8 *buf, size_t len, loff_t pos)
{
	for (size_t i = 0; i < len; i++)
		if (buf[i] != pattern(pos + (loff_t)i))
			return false;
	return true;
}

bool all_zero(const u8 *buf, size_t len)
{
	for (size_t i = 0; i < len; i++)
		if (buf[i])
			return false;
	return true;
}

int set_size(struct file *f, loff_t size)
{
	return do_truncate(&init_user_ns, f->f_path.dentry, size, 0, f);
}

} // namespace

KTEST(pagecache, write_and_read_back_across_pages)
{
	struct file *f = make_file("/pct/a");
	KT_ASSERT(!IS_ERR(f));
	struct inode *inode = file_inode(f);

	/* 10000 bytes from 4090: pages 0 to 3, both ends partial. */
	static u8 buf[10000], back[14200];
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = pattern(4090 + (loff_t)i);
	loff_t pos = 4090;
	KT_EXPECT_EQ(kernel_write(f, buf, sizeof(buf), &pos), (long)sizeof(buf));
	KT_EXPECT_EQ(pos, 14090);
	KT_EXPECT_EQ(i_size_read(inode), 14090);
	KT_EXPECT_EQ(inode->i_mapping->cached_pages, 4ul);

	memset(back, 0x5a, sizeof(back));
	pos = 0;
	KT_EXPECT_EQ(kernel_read(f, back, sizeof(back), &pos), 14090);
	KT_EXPECT_EQ(pos, 14090);
	KT_EXPECT(all_zero(back, 4090));
	KT_EXPECT(check_pattern(back + 4090, sizeof(buf), 4090));

	/* A rewrite in the middle of a page keeps its neighbours. */
	u8 mid[3] = {1, 2, 3};
	pos = 8190;
	KT_EXPECT_EQ(kernel_write(f, mid, sizeof(mid), &pos), 3);
	u8 around[7];
	pos = 8188;
	KT_EXPECT_EQ(kernel_read(f, around, sizeof(around), &pos), 7);
	KT_EXPECT_EQ(around[0], pattern(8188));
	KT_EXPECT_EQ(around[1], pattern(8189));
	KT_EXPECT_EQ(around[2], 1);
	KT_EXPECT_EQ(around[4], 3);
	KT_EXPECT_EQ(around[5], pattern(8193));
	KT_EXPECT_EQ(inode->i_mapping->cached_pages, 4ul);
	fput(f);
	KT_EXPECT_EQ(init_unlink("/pct/a"), 0);
}

KTEST(pagecache, reads_at_and_past_the_end)
{
	struct file *f = make_file("/pct/b");
	KT_ASSERT(!IS_ERR(f));
	const char ten[] = "0123456789";
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_write(f, ten, 10, &pos), 10);

	struct {
		loff_t pos;
		size_t len;
		long expect;
	} cases[] = {
		{5, 100, 5},		  /* a 10-byte file from 5 with a 100-byte buffer */
		{10, 100, 0},		  /* at the end */
		{4096, 10, 0},		  /* a page past the end */
		{1LL << 62, 10, 0},	  /* far past it */
		{0x7ffffffffffffff0LL, 1, 0}, /* near the largest size */
	};
	for (auto &c : cases) {
		char buf[100];
		loff_t p = c.pos;
		KT_EXPECT_EQ(kernel_read(f, buf, c.len, &p), c.expect);
		KT_EXPECT_EQ(p, c.pos + c.expect);
		if (c.expect == 5)
			KT_EXPECT(!memcmp(buf, "56789", 5));
	}
	/* Reading past the end creates no pages. */
	KT_EXPECT_EQ(file_inode(f)->i_mapping->cached_pages, 1ul);
	fput(f);
	KT_EXPECT_EQ(init_unlink("/pct/b"), 0);
}

KTEST(pagecache, truncate_down_then_up_zeroes_the_tail)
{
	struct file *f = make_file("/pct/c");
	KT_ASSERT(!IS_ERR(f));
	struct address_space *mapping = f->f_mapping;
	static u8 buf[3 * kPage];
	memset(buf, 0xab, sizeof(buf));
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_write(f, buf, sizeof(buf), &pos), (long)sizeof(buf));
	KT_EXPECT_EQ(mapping->cached_pages, 3ul);

	/* To 5000: page 2 goes, bytes 904..4095 of page 1 are zeroed. */
	KT_EXPECT_EQ(set_size(f, 5000), 0);
	KT_EXPECT_EQ(i_size_read(file_inode(f)), 5000);
	KT_EXPECT_EQ(mapping->cached_pages, 2ul);
	struct page *p1 = find_get_page(mapping, 1);
	KT_ASSERT(p1);
	const u8 *k = static_cast<const u8 *>(page_address(p1));
	KT_EXPECT_EQ(k[903], 0xab);
	KT_EXPECT(all_zero(k + 904, kPage - 904));
	put_page(p1);

	/* Back up to three pages: the old data past 5000 does not return. */
	KT_EXPECT_EQ(set_size(f, (loff_t)sizeof(buf)), 0);
	memset(buf, 0x11, sizeof(buf));
	pos = 0;
	KT_EXPECT_EQ(kernel_read(f, buf, sizeof(buf), &pos), (long)sizeof(buf));
	bool head = true;
	for (size_t i = 0; i < 5000; i++)
		head &= buf[i] == 0xab;
	KT_EXPECT(head);
	KT_EXPECT(all_zero(buf + 5000, sizeof(buf) - 5000));

	/* To zero: every page goes. */
	KT_EXPECT_EQ(set_size(f, 0), 0);
	KT_EXPECT_EQ(mapping->cached_pages, 0ul);
	fput(f);
	KT_EXPECT_EQ(init_unlink("/pct/c"), 0);
}

KTEST(pagecache, unlinked_file_frees_its_pages)
{
	unsigned long before = ktest_free_pages();
	struct file *f = make_file("/pct/d");
	KT_ASSERT(!IS_ERR(f));
	static u8 buf[16 * kPage];
	memset(buf, 0x42, sizeof(buf));
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_write(f, buf, sizeof(buf), &pos), (long)sizeof(buf));
	KT_EXPECT_EQ(f->f_mapping->cached_pages, 16ul);
	KT_EXPECT_EQ(init_unlink("/pct/d"), 0);
	/* Still open: the data is still there. */
	pos = 15 * kPage;
	u8 c = 0;
	KT_EXPECT_EQ(kernel_read(f, &c, 1, &pos), 1);
	KT_EXPECT_EQ(c, 0x42);
	fput(f);
	/* A kernel thread's last fput is finished by delayed work: run it
	 * now, so that a loaded machine does not measure before it ran. */
	flush_delayed_fput();
	ktest_rcu_barrier();
	/* The slab may keep some of what it took, but not the 16 pages. */
	unsigned long after = ktest_free_pages();
	KT_EXPECT(after + 8 > before);
}

KTEST(pagecache, file_mapping_faults)
{
	struct file *f = make_file("/pct/m");
	KT_ASSERT(!IS_ERR(f));
	static u8 buf[2 * kPage + 100];
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = pattern((loff_t)i);
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_write(f, buf, sizeof(buf), &pos), (long)sizeof(buf));

	user_mm_scope s;
	KT_ASSERT(s.mm());
	/* Four pages over a file of three (the last one partial). */
	unsigned long a = vm_mmap_pgoff(f, 0, 4 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE, 0);
	KT_ASSERT(!IS_ERR_VALUE(a));
	static u8 back[2 * kPage + 100];
	KT_EXPECT_EQ(copy_from_user(back, (const void *)a, sizeof(back)), 0ul);
	KT_EXPECT(check_pattern(back, sizeof(back), 0));
	/* The rest of the last file page reads as zeroes. */
	u8 tail[16];
	KT_EXPECT_EQ(copy_from_user(tail, (const void *)(a + 3 * kPage - 16), 16), 0ul);
	KT_EXPECT(all_zero(tail, 16));
	/* A page wholly past the end of the file is a bus error. */
	KT_EXPECT_EQ(copy_from_user(tail, (const void *)(a + 3 * kPage), 1), 1ul);
	sync_mm_rss(s.mm());
	KT_EXPECT_EQ(get_mm_counter(s.mm(), MM_FILEPAGES), 3ul);

	/* A private write makes a copy; the file keeps its data. */
	u8 x = 0xee;
	KT_EXPECT_EQ(copy_to_user((void *)(a + 10), &x, 1), 0ul);
	u8 y = 0;
	KT_EXPECT_EQ(copy_from_user(&y, (const void *)(a + 10), 1), 0ul);
	KT_EXPECT_EQ(y, 0xee);
	pos = 10;
	KT_EXPECT_EQ(kernel_read(f, &y, 1, &pos), 1);
	KT_EXPECT_EQ(y, pattern(10));
	sync_mm_rss(s.mm());
	KT_EXPECT_EQ(get_mm_counter(s.mm(), MM_ANONPAGES), 1ul);
	KT_EXPECT_EQ(vm_munmap(a, 4 * kPage), 0);

	/* A shared writable mapping writes into the file's pages. */
	a = vm_mmap_pgoff(f, 0, 3 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	KT_ASSERT(!IS_ERR_VALUE(a));
	KT_EXPECT(mapping_mapped(f->f_mapping));
	KT_EXPECT_EQ(copy_to_user((void *)(a + kPage + 1), &x, 1), 0ul);
	pos = kPage + 1;
	KT_EXPECT_EQ(kernel_read(f, &y, 1, &pos), 1);
	KT_EXPECT_EQ(y, 0xee);
	struct page *pg = find_get_page(f->f_mapping, 1);
	KT_ASSERT(pg);
	KT_EXPECT(PageDirty(pg));
	KT_EXPECT(page_mapped(pg));
	put_page(pg);

	/* Truncation takes the pages out of the mapping too. */
	KT_EXPECT_EQ(set_size(f, 100), 0);
	KT_EXPECT_EQ(copy_from_user(tail, (const void *)(a + kPage), 1), 1ul);
	KT_EXPECT_EQ(copy_from_user(tail, (const void *)a, 1), 0ul);
	KT_EXPECT_EQ(tail[0], pattern(0));
	KT_EXPECT_EQ(f->f_mapping->cached_pages, 1ul);
	KT_EXPECT_EQ(vm_munmap(a, 3 * kPage), 0);
	KT_EXPECT(!mapping_mapped(f->f_mapping));
	KT_EXPECT_EQ(validate_mm(s.mm()), 0);

	/* Bad requests against the file's open mode and size. */
	struct file *ro = filp_open("/pct/m", O_RDONLY, 0);
	KT_ASSERT(!IS_ERR(ro));
	KT_EXPECT_EQ((long)vm_mmap_pgoff(ro, 0, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, 0), -EACCES);
	KT_EXPECT_EQ((long)vm_mmap_pgoff(ro, 0, kPage, PROT_READ, MAP_PRIVATE | MAP_GROWSDOWN, 0), -EINVAL);
	KT_EXPECT_EQ((long)vm_mmap_pgoff(ro, 0, kPage, PROT_READ, MAP_PRIVATE, 1UL << 52), -EOVERFLOW);
	fput(ro);
	fput(f);
	KT_EXPECT_EQ(init_unlink("/pct/m"), 0);
}

namespace {
struct lock_race {
	struct page *page;
	int got;
};

int take_page_lock(void *arg)
{
	auto *r = static_cast<lock_race *>(arg);
	lock_page(r->page);
	__atomic_store_n(&r->got, 1, __ATOMIC_RELEASE);
	unlock_page(r->page);
	return 0;
}
} // namespace

KTEST(pagecache, page_lock_sleeps_and_is_handed_on)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT(page);
	lock_page(page);
	lock_race r = {page, 0};
	struct task_struct *t = kthread_run(take_page_lock, &r, "kt-pagelock");
	KT_ASSERT(!IS_ERR(t));
	/* Wait (bounded) until the other task sleeps on the lock and has
	 * marked the waiter bit: on another CPU it may start late. */
	for (int i = 0; i < 1000000 && !PageWaiters(page); i++)
		schedule();
	for (int i = 0; i < 50; i++)
		schedule();
	KT_EXPECT_EQ(__atomic_load_n(&r.got, __ATOMIC_ACQUIRE), 0);
	KT_EXPECT(PageWaiters(page));
	unlock_page(page);
	for (int i = 0; i < 100000 && !__atomic_load_n(&r.got, __ATOMIC_ACQUIRE); i++)
		schedule();
	KT_EXPECT_EQ(__atomic_load_n(&r.got, __ATOMIC_ACQUIRE), 1);
	for (int i = 0; i < 1000000 && PageLocked(page); i++)
		schedule();
	KT_EXPECT(!PageLocked(page));
	KT_EXPECT(!PageWaiters(page));
	/* Nobody waits now: an unlock touches no queue. */
	KT_EXPECT(trylock_page(page));
	unlock_page(page);
	__free_pages(page, 0);
}

KTEST(bench, pagecache_read_4k_cached)
{
	struct file *f = make_file("/pct/bench");
	KT_ASSERT(!IS_ERR(f));
	static u8 buf[kPage];
	memset(buf, 0x33, sizeof(buf));
	loff_t pos = 0;
	KT_EXPECT_EQ(kernel_write(f, buf, sizeof(buf), &pos), (long)kPage);
	constexpr int kOps = 2000;
	long bad = 0;
	u64 t0 = ktest_counter();
	for (int i = 0; i < kOps; i++) {
		pos = 0;
		if (kernel_read(f, buf, kPage, &pos) != (long)kPage)
			bad++;
	}
	u64 t1 = ktest_counter();
	KT_EXPECT_EQ(bad, 0);
	u64 insns = ktest_ticks_to_insns(t1 - t0);
	ktest_printf("bench: pagecache_read_4k_cached %d reads %llu instructions (%llu per read)\n", kOps,
		     (unsigned long long)insns, (unsigned long long)(insns / kOps));
	fput(f);
	KT_EXPECT_EQ(init_unlink("/pct/bench"), 0);
}
