/* Address spaces in the test image: a test-built address space is made the
 * running task's own, anonymous memory is mapped in it, and real faults are
 * taken through the user-copy routines (first touch, the zero page,
 * copy-on-write after a fork copy, stack growth, a special mapping); then
 * the bad-input rules of mmap, munmap and brk, and the user copies' answers
 * for kernel pointers and holes.  The benchmark counts guest instructions
 * per anonymous and per copy-on-write fault. */
#include <vemar/ktest.h>
#include <vemar/mm_space.h>
#include <vemar/mm.h>
#include <vemar/sched.h>
#include <vemar/uaccess.h>
#include <vemar/string.h>
#include <vemar/err.h>
#include <vemar/errno.h>
#include <asm/mmu_context.h>
#include "mm_cases.h"

namespace {

constexpr unsigned long kPage = 4096;

unsigned long map_anon(unsigned long len, unsigned long prot = PROT_READ | PROT_WRITE,
		       unsigned long flags = MAP_PRIVATE | MAP_ANONYMOUS, unsigned long addr = 0)
{
	return vm_mmap_pgoff(nullptr, addr, len, prot, flags, 0);
}

long anon_pages(struct mm_struct *mm)
{
	sync_mm_rss(mm);
	return (long)get_mm_counter(mm, MM_ANONPAGES);
}

bool is_err(unsigned long v) { return IS_ERR_VALUE(v); }

} // namespace

KTEST(mm, first_touch_reads_zero_page_then_write_allocates)
{
	user_mm_scope s;
	KT_EXPECT(s.mm());
	if (!s.mm())
		return;
	unsigned long a = map_anon(16 * kPage);
	KT_EXPECT(!is_err(a));
	u8 buf[64];
	memset(buf, 0x5a, sizeof(buf));
	KT_EXPECT_EQ(copy_from_user(buf, (const void *)(a + 100), sizeof(buf)), 0);
	bool zero = true;
	for (u8 b : buf)
		zero &= b == 0;
	KT_EXPECT(zero);
	KT_EXPECT_EQ(anon_pages(s.mm()), 0);

	static const char msg[] = "hello, user page";
	KT_EXPECT_EQ(copy_to_user((void *)(a + 100), msg, sizeof(msg)), 0);
	char back[sizeof(msg)] = {};
	KT_EXPECT_EQ(copy_from_user(back, (const void *)(a + 100), sizeof(back)), 0);
	KT_EXPECT(!memcmp(back, msg, sizeof(msg)));
	KT_EXPECT_EQ(anon_pages(s.mm()), 1);
	KT_EXPECT_EQ(validate_mm(s.mm()), 0);

	/* A write spanning two pages faults in the second one as well. */
	u64 w = 0x1122334455667788ULL;
	KT_EXPECT_EQ(copy_to_user((void *)(a + 2 * kPage - 4), &w, sizeof(w)), 0);
	KT_EXPECT_EQ(anon_pages(s.mm()), 3);
	KT_EXPECT_EQ(vm_munmap(a, 16 * kPage), 0);
	KT_EXPECT_EQ(anon_pages(s.mm()), 0);
}

KTEST(mm, cow_after_fork_copy_keeps_both_sides)
{
	user_mm_scope s;
	if (!s.mm())
		KT_SKIP("no address space");
	unsigned long a = map_anon(4 * kPage);
	KT_EXPECT(!is_err(a));
	u64 v = 0xaaaa0001;
	KT_EXPECT_EQ(copy_to_user((void *)a, &v, sizeof(v)), 0);

	struct mm_struct *child = dup_mm(current, s.mm());
	KT_EXPECT(child);
	if (!child)
		return;
	KT_EXPECT_EQ(get_mm_counter(child, MM_ANONPAGES), 1);
	KT_EXPECT_EQ(validate_mm(child), 0);

	/* The parent's write copies: the child still holds the page. */
	v = 0xbbbb0002;
	KT_EXPECT_EQ(copy_to_user((void *)a, &v, sizeof(v)), 0);

	user_mm_scope::enter(child);
	u64 r = 0;
	KT_EXPECT_EQ(copy_from_user(&r, (const void *)a, sizeof(r)), 0);
	KT_EXPECT_EQ(r, 0xaaaa0001);
	/* The child is now the last holder: its write reuses the page. */
	v = 0xcccc0003;
	KT_EXPECT_EQ(copy_to_user((void *)a, &v, sizeof(v)), 0);
	KT_EXPECT_EQ(copy_from_user(&r, (const void *)a, sizeof(r)), 0);
	KT_EXPECT_EQ(r, 0xcccc0003);
	/* A page the parent never touched is still the zero page. */
	KT_EXPECT_EQ(copy_from_user(&r, (const void *)(a + kPage), sizeof(r)), 0);
	KT_EXPECT_EQ(r, 0);
	sync_mm_rss(child);

	user_mm_scope::enter(s.mm());
	KT_EXPECT_EQ(copy_from_user(&r, (const void *)a, sizeof(r)), 0);
	KT_EXPECT_EQ(r, 0xbbbb0002);
	mmput(child);
}

KTEST(mm, munmap_and_mmap_bad_input)
{
	user_mm_scope s;
	if (!s.mm())
		KT_SKIP("no address space");
	unsigned long a = map_anon(8 * kPage);
	KT_EXPECT(!is_err(a));
	struct {
		unsigned long addr, len, prot, flags, pgoff;
		long expect;
	} const mmap_cases[] = {
		{ 0, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, 0, -EINVAL },
		{ 0, kPage, PROT_READ, MAP_ANONYMOUS, 0, -EINVAL },
		{ 0, kPage, PROT_READ, 0xf | MAP_ANONYMOUS, 0, -EINVAL },
		{ 0, ~0UL - 4094, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, 0, -ENOMEM },
		{ 0xffff000000000000UL, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, -ENOMEM },
		{ (1UL << 48) - kPage, 2 * kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, -ENOMEM },
		{ a + 1, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, -EINVAL },
		{ a, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, 0, -EEXIST },
		{ 0, kPage, PROT_READ, MAP_SHARED | MAP_ANONYMOUS | MAP_GROWSDOWN, 0, -EINVAL },
		{ 0, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, ~0UL, -EOVERFLOW },
		{ 0, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, 0, -EINVAL },
		{ 0, kPage, PROT_READ, MAP_PRIVATE, 0, -EBADF },
	};
	for (const auto &c : mmap_cases) {
		unsigned long r;
		if (c.pgoff || (c.flags & MAP_HUGETLB) || !(c.flags & MAP_ANONYMOUS))
			r = ksys_mmap_pgoff(c.addr, c.len, c.prot, c.flags, 3, c.pgoff);
		else
			r = map_anon(c.len, c.prot, c.flags, c.addr);
		if ((long)r != c.expect)
			ktest_printf("mmap(%lx, %lx, %lx, %lx) gave %ld\n", c.addr, c.len, c.prot, c.flags, (long)r);
		KT_EXPECT_EQ((long)r, c.expect);
	}
	KT_EXPECT_EQ(s.mm()->map_count, 1);

	struct {
		unsigned long start, len;
		int expect;
	} const munmap_cases[] = {
		{ a + 1, kPage, -EINVAL },
		{ a, 0, -EINVAL },
		{ 0xffff000000000000UL, kPage, -EINVAL },
		{ a, ~0UL - a + 1, -EINVAL },
		{ a + 64 * kPage, kPage, 0 },
		{ a + 3 * kPage, kPage, 0 },
	};
	for (const auto &c : munmap_cases)
		KT_EXPECT_EQ(vm_munmap(c.start, c.len), c.expect);
	/* The middle unmap split the mapping in two. */
	KT_EXPECT_EQ(s.mm()->map_count, 2);
	KT_EXPECT_EQ(validate_mm(s.mm()), 0);
	struct vm_area_struct *v = find_vma(s.mm(), a);
	KT_EXPECT(v && v->vm_start == a && v->vm_end == a + 3 * kPage);
	v = find_vma(s.mm(), a + 3 * kPage);
	KT_EXPECT(v && v->vm_start == a + 4 * kPage);
	/* Mapping the hole again merges all three. */
	KT_EXPECT_EQ(map_anon(kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, a + 3 * kPage),
		     a + 3 * kPage);
	KT_EXPECT_EQ(s.mm()->map_count, 1);
	KT_EXPECT_EQ(validate_mm(s.mm()), 0);
}

KTEST(mm, brk_moves_within_its_rules)
{
	user_mm_scope s;
	if (!s.mm())
		KT_SKIP("no address space");
	struct mm_struct *mm = s.mm();
	const unsigned long base = 0x10000000UL;
	mm->start_brk = mm->brk = base;
	mm->start_data = mm->end_data = base;

	KT_EXPECT_EQ(do_sys_brk(base - 1), base);
	KT_EXPECT_EQ(do_sys_brk(base + 3 * kPage + 10), base + 3 * kPage + 10);
	u64 v = 42, r = 0;
	KT_EXPECT_EQ(copy_to_user((void *)(base + 3 * kPage), &v, sizeof(v)), 0);
	KT_EXPECT_EQ(copy_from_user(&r, (const void *)(base + 3 * kPage), sizeof(r)), 0);
	KT_EXPECT_EQ(r, 42);
	/* A shrink of less than a page only stores the break. */
	KT_EXPECT_EQ(do_sys_brk(base + 3 * kPage + 1), base + 3 * kPage + 1);
	KT_EXPECT_EQ(find_vma(mm, base)->vm_end, base + 4 * kPage);
	KT_EXPECT_EQ(do_sys_brk(base + kPage), base + kPage);
	KT_EXPECT_EQ(find_vma(mm, base)->vm_end, base + kPage);
	KT_EXPECT_EQ(copy_from_user(&r, (const void *)(base + 3 * kPage), sizeof(r)), sizeof(r));

	/* Growth must leave one free page before the next mapping. */
	unsigned long blocker = map_anon(kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, base + 8 * kPage);
	KT_EXPECT_EQ(blocker, base + 8 * kPage);
	KT_EXPECT_EQ(do_sys_brk(base + 8 * kPage), base + kPage);
	KT_EXPECT_EQ(do_sys_brk(base + 7 * kPage), base + 7 * kPage);
	KT_EXPECT_EQ(validate_mm(mm), 0);
}

KTEST(mm, user_copies_refuse_kernel_pointers_and_holes)
{
	user_mm_scope s;
	if (!s.mm())
		KT_SKIP("no address space");
	unsigned long a = map_anon(2 * kPage);
	KT_EXPECT(!is_err(a));
	KT_EXPECT_EQ(vm_munmap(a + kPage, kPage), 0);

	static u64 kernel_word = 0x1234;
	const void *kp = &kernel_word;
	char buf[32];
	ktest_capture_start();
	KT_EXPECT_EQ(copy_from_user(buf, kp, 8), 8);
	KT_EXPECT_EQ(copy_to_user((void *)kp, buf, 8), 8);
	KT_EXPECT_EQ(clear_user((void *)kp, 8), 8);
	KT_EXPECT_EQ(strncpy_from_user(buf, (const char *)kp, sizeof(buf)), -EFAULT);
	KT_EXPECT_EQ(strnlen_user((const char *)kp, 32), 0);
	KT_EXPECT_EQ(check_zeroed_user(kp, 8), -EFAULT);
	u64 val = 1;
	KT_EXPECT_EQ(get_user_u64(&val, kp), -EFAULT);
	KT_EXPECT_EQ(put_user_u64(0, (void *)kp), -EFAULT);
	KT_EXPECT_EQ(kernel_word, 0x1234);

	/* Across the hole: the copies stop at the page end. */
	const unsigned long edge = a + kPage;
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(copy_to_user((void *)(edge - 8), buf, 16), 8);
	KT_EXPECT_EQ(copy_from_user(buf, (const void *)(edge - 8), 16), 8);
	KT_EXPECT_EQ(copy_from_user(buf, (const void *)edge, 8), 8);
	/* A string running into the hole has no end: -14. */
	KT_EXPECT_EQ(strncpy_from_user(buf, (const char *)(edge - 5), sizeof(buf)), -EFAULT);
	KT_EXPECT_EQ(strnlen_user((const char *)(edge - 5), 32), 0);
	/* One ending 3 bytes before the hole is copied whole. */
	static const char tail[] = "abcd";
	KT_EXPECT_EQ(copy_to_user((void *)(edge - 8), tail, sizeof(tail)), 0);
	KT_EXPECT_EQ(strncpy_from_user(buf, (const char *)(edge - 8), sizeof(buf)), 4);
	KT_EXPECT(!memcmp(buf, tail, sizeof(tail)));
	KT_EXPECT_EQ(strnlen_user((const char *)(edge - 8), 32), 5);
	/* Clearing 5 bytes that end one byte before the hole clears them
	 * all; 3 bytes whose last one is in the hole leave 1. */
	KT_EXPECT_EQ(clear_user((void *)(edge - 6), 5), 0);
	KT_EXPECT_EQ(clear_user((void *)(edge - 2), 3), 1);
	KT_EXPECT_EQ(check_zeroed_user((const void *)(edge - 3), 3), 1);
	KT_EXPECT_EQ(check_zeroed_user((const void *)(edge - 7), 3), 0);
	KT_EXPECT_EQ(check_zeroed_user((const void *)(edge - 3), 4), -EFAULT);
	const char *log = ktest_capture_stop();
	KT_EXPECT(!ktest_text_contains(log, "Unable to handle"));
	KT_EXPECT(!ktest_text_contains(log, "Oops"));
}

KTEST(mm, stack_grows_down_on_fault)
{
	user_mm_scope s;
	if (!s.mm())
		KT_SKIP("no address space");
	unsigned long a = map_anon(kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN);
	KT_EXPECT(!is_err(a));
	struct vm_area_struct *v = find_vma(s.mm(), a);
	unsigned long pgoff = v->vm_pgoff;
	u64 x = 7;
	KT_EXPECT_EQ(copy_to_user((void *)(a - 16), &x, sizeof(x)), 0);
	KT_EXPECT_EQ(v->vm_start, a - kPage);
	KT_EXPECT_EQ(v->vm_pgoff, pgoff - 1);
	KT_EXPECT_EQ(validate_mm(s.mm()), 0);
}

namespace {
struct page *special_pages[2];
struct vm_special_mapping special_desc = { "[test]", special_pages, nullptr, nullptr };
}

KTEST(mm, special_mapping_faults_from_its_pages)
{
	user_mm_scope s;
	if (!s.mm())
		KT_SKIP("no address space");
	struct page *pg = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
	KT_EXPECT(pg);
	if (!pg)
		return;
	memcpy(page_address(pg), "special", 8);
	special_pages[0] = pg;
	special_pages[1] = nullptr;
	const unsigned long at = 0x20000000UL;
	down_write(&s.mm()->mmap_lock);
	struct vm_area_struct *vma = _install_special_mapping(s.mm(), at, 2 * kPage, VM_READ | VM_MAYREAD, &special_desc);
	up_write(&s.mm()->mmap_lock);
	KT_EXPECT(!IS_ERR(vma));
	KT_EXPECT(vma_is_special_mapping(vma, &special_desc));
	char buf[8];
	KT_EXPECT_EQ(copy_from_user(buf, (const void *)at, 8), 0);
	KT_EXPECT(!memcmp(buf, "special", 8));
	/* Beyond the page array: a bus error, so the copy fails. */
	KT_EXPECT_EQ(copy_from_user(buf, (const void *)(at + kPage), 8), 8);
	/* It cannot be split. */
	KT_EXPECT_EQ(vm_munmap(at + kPage, kPage), -EINVAL);
	KT_EXPECT_EQ(vm_munmap(at, 2 * kPage), 0);
	__free_pages(pg, 0);
}

KTEST(bench, anon_and_cow_faults)
{
	constexpr unsigned long kPages = 256;
	user_mm_scope s;
	if (!s.mm())
		KT_SKIP("no address space");
	unsigned long a = map_anon(kPages * kPage);
	KT_EXPECT(!is_err(a));
	u8 one = 1;
	/* Warm the tables and the page lists with one page. */
	KT_EXPECT_EQ(copy_to_user((void *)a, &one, 1), 0);
	u64 t0 = ktest_counter();
	for (unsigned long i = 1; i < kPages; i++)
		copy_to_user((void *)(a + i * kPage), &one, 1);
	u64 t1 = ktest_counter();
	/* The same single-byte copies with the pages present. */
	for (unsigned long i = 1; i < kPages; i++)
		copy_to_user((void *)(a + i * kPage), &one, 1);
	u64 t2 = ktest_counter();
	KT_EXPECT_EQ(anon_pages(s.mm()), kPages);

	struct mm_struct *child = dup_mm(current, s.mm());
	KT_EXPECT(child);
	if (!child)
		return;
	u64 t3 = ktest_counter();
	for (unsigned long i = 1; i < kPages; i++)
		copy_to_user((void *)(a + i * kPage), &one, 1);
	u64 t4 = ktest_counter();
	mmput(child);

	u64 base = ktest_ticks_to_insns(t2 - t1);
	u64 anon = ktest_ticks_to_insns(t1 - t0), cow = ktest_ticks_to_insns(t4 - t3);
	ktest_printf("bench: anon_fault %lu faults %llu instructions (%llu per fault, %llu without the copy)\n",
		     kPages - 1, anon, anon / (kPages - 1), (anon - base) / (kPages - 1));
	ktest_printf("bench: cow_fault %lu faults %llu instructions (%llu per fault, %llu without the copy)\n",
		     kPages - 1, cow, cow / (kPages - 1), (cow - base) / (kPages - 1));
}
