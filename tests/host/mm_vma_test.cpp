// The VMA set and its neighbours on the host: merge and split as a case
// table, the gap tree's invariants under random map/unmap against a page
// model, the unmapped-area searches against brute force, the protection
// map, ASID generations rolling over on emulated CPUs, and the user-copy
// algorithms' partial results over a fake user space with a faulting page.
// stand-ins: host_slab host_percpu_alloc
#include <gtest/gtest.h>
#include "host_support.h"
#include <cstring>
#include <map>
#include <set>
#include <vector>
#include <vemar/mm_space.h>
#include <vemar/sched.h>
#include <vemar/uaccess.h>
#include <vemar/cpumask.h>
#include <vemar/errno.h>
#include <vemar/err.h>
#include <asm/mmu_context.h>
#include <asm/percpu.h>
#include "../../arch/arm64/lib/uaccess_template.h"

namespace {

alignas(64) struct task_struct the_task;

constexpr unsigned long kPage = 4096;

} // namespace

extern "C" struct task_struct *get_current(void)
{
	return &the_task;
}

/* The committed-pages counter registers for CPU hot-plug; nothing is
 * plugged here.  Weak: when the hot-plug code is linked in (through the
 * file table's deferred release), its own registration is used. */
extern "C" __attribute__((weak)) int __cpuhp_setup_state(int, const char *, bool, int (*)(unsigned int), int (*)(unsigned int), bool)
{
	return 0;
}

namespace {

struct VmaSet : ::testing::Test {
	struct mm_struct *mm = nullptr;
	static void SetUpTestSuite()
	{
		the_task.thread_info.preempt_count = 1ULL << 32;
		host_set_cpus_online(4);
		mm_caches_init();
		anon_vma_init();
		mmap_init();
	}
	void SetUp() override
	{
		the_task.mm = nullptr;
		mm = mm_alloc();
		ASSERT_NE(mm, nullptr);
		arch_pick_mmap_layout(mm);
		vmacache_flush(&the_task);
		the_task.mm = mm;
		the_task.active_mm = mm;
	}
	void TearDown() override
	{
		EXPECT_EQ(validate_mm(mm), 0);
		the_task.mm = nullptr;
		the_task.active_mm = nullptr;
		mmput(mm);
	}
	unsigned long map(unsigned long addr, unsigned long len, unsigned long prot = PROT_READ | PROT_WRITE,
			  unsigned long flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED)
	{
		unsigned long populate;
		down_write(&mm->mmap_lock);
		unsigned long r = do_mmap(nullptr, addr, len, prot, flags, 0, &populate, nullptr);
		up_write(&mm->mmap_lock);
		return r;
	}
	int unmap(unsigned long addr, unsigned long len) { return vm_munmap(addr, len); }
	std::vector<std::pair<unsigned long, unsigned long>> layout()
	{
		std::vector<std::pair<unsigned long, unsigned long>> v;
		for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next)
			v.emplace_back(vma->vm_start, vma->vm_end);
		return v;
	}
};

constexpr unsigned long B = 0x100000; // base of the case table's ranges
constexpr unsigned long P = kPage;
constexpr unsigned long RW = PROT_READ | PROT_WRITE, RO = PROT_READ;

enum class op { map, unmap, anon };
struct step {
	op what;
	unsigned long addr, len, prot;
	long result;
};
struct merge_case {
	const char *name;
	std::vector<step> steps;
	std::vector<std::pair<unsigned long, unsigned long>> expect;
};

TEST_F(VmaSet, MergeAndSplitCaseTable)
{
	const std::vector<merge_case> cases = {
		{ "adjacent compatible mappings merge",
		  { { op::map, B, 2 * P, RW, (long)B }, { op::map, B + 2 * P, 2 * P, RW, (long)(B + 2 * P) } },
		  { { B, B + 4 * P } } },
		{ "a new range merges in front of its successor",
		  { { op::map, B + 2 * P, 2 * P, RW, (long)(B + 2 * P) }, { op::map, B, 2 * P, RW, (long)B } },
		  { { B, B + 4 * P } } },
		{ "different protections stay apart",
		  { { op::map, B, 2 * P, RW, (long)B }, { op::map, B + 2 * P, 2 * P, RO, (long)(B + 2 * P) } },
		  { { B, B + 2 * P }, { B + 2 * P, B + 4 * P } } },
		{ "filling the hole between two neighbours leaves one mapping",
		  { { op::map, B, P, RW, (long)B },
		    { op::map, B + 2 * P, P, RW, (long)(B + 2 * P) },
		    { op::map, B + P, P, RW, (long)(B + P) } },
		  { { B, B + 3 * P } } },
		{ "unmapping the middle splits",
		  { { op::map, B, 4 * P, RW, (long)B }, { op::unmap, B + P, P, 0, 0 } },
		  { { B, B + P }, { B + 2 * P, B + 4 * P } } },
		{ "unmapping head and tail shrinks",
		  { { op::map, B, 4 * P, RW, (long)B }, { op::unmap, B, P, 0, 0 }, { op::unmap, B + 3 * P, P, 0, 0 } },
		  { { B + P, B + 3 * P } } },
		{ "unmapping across two mappings trims both",
		  { { op::map, B, 2 * P, RW, (long)B },
		    { op::map, B + 2 * P, 2 * P, RO, (long)(B + 2 * P) },
		    { op::unmap, B + P, 2 * P, 0, 0 } },
		  { { B, B + P }, { B + 3 * P, B + 4 * P } } },
		{ "neighbours with different anon_vmas: the new range joins one",
		  { { op::map, B, P, RW, (long)B },
		    { op::anon, B, 0, 0, 0 },
		    { op::map, B + 2 * P, P, RW, (long)(B + 2 * P) },
		    { op::anon, B + 2 * P, 0, 0, 0 },
		    { op::map, B + P, P, RW, (long)(B + P) } },
		  { { B, B + 2 * P }, { B + 2 * P, B + 3 * P } } },
		{ "a fixed mapping over part of another replaces that part",
		  { { op::map, B, 4 * P, RW, (long)B }, { op::map, B + P, 2 * P, RO, (long)(B + P) } },
		  { { B, B + P }, { B + P, B + 3 * P }, { B + 3 * P, B + 4 * P } } },
		{ "munmap of nothing and bad arguments",
		  { { op::unmap, B, P, 0, 0 }, { op::unmap, B + 1, P, 0, -EINVAL }, { op::unmap, B, 0, 0, -EINVAL } },
		  {} },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		for (const auto &s : c.steps) {
			long r = 0;
			if (s.what == op::map)
				r = (long)map(s.addr, s.len, s.prot);
			else if (s.what == op::unmap)
				r = unmap(s.addr, s.len);
			else
				r = anon_vma_prepare(find_vma(mm, s.addr));
			EXPECT_EQ(r, s.result);
			EXPECT_EQ(validate_mm(mm), 0);
		}
		EXPECT_EQ(layout(), c.expect);
		EXPECT_EQ(mm->map_count, (int)c.expect.size());
	}
}

TEST_F(VmaSet, CloseOperationNeverMerges)
{
	static const struct vm_operations_struct ops = { .close = [](struct vm_area_struct *) {} };
	struct vm_area_struct *vma = vm_area_alloc(mm);
	vma->vm_start = B;
	vma->vm_end = B + P;
	vma->vm_flags = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
	vma->vm_ops = &ops;
	down_write(&mm->mmap_lock);
	EXPECT_EQ(insert_vm_struct(mm, vma), 0);
	up_write(&mm->mmap_lock);
	EXPECT_EQ(map(B + P, P), B + P);
	EXPECT_EQ(mm->map_count, 2);
}

TEST_F(VmaSet, SplitRespectsTheMapCountLimit)
{
	int saved = sysctl_max_map_count;
	EXPECT_EQ(map(B, 8 * P), B);
	sysctl_max_map_count = 1;
	EXPECT_EQ(unmap(B + P, P), -ENOMEM);
	EXPECT_EQ(split_vma(mm, find_vma(mm, B), B + P, 0), -ENOMEM);
	/* A head or tail needs no extra mapping. */
	EXPECT_EQ(unmap(B, P), 0);
	EXPECT_EQ(unmap(B + 7 * P, P), 0);
	sysctl_max_map_count = 2;
	EXPECT_EQ(split_vma(mm, find_vma(mm, B + P), B + 2 * P, 0), 0);
	EXPECT_EQ(mm->map_count, 2);
	sysctl_max_map_count = saved;
}

TEST_F(VmaSet, FindVmaAndPrevAtTheEdges)
{
	EXPECT_EQ(map(B, P), B);
	EXPECT_EQ(map(B + 4 * P, P), B + 4 * P);
	struct vm_area_struct *prev = nullptr;
	EXPECT_EQ(find_vma(mm, B + 2 * P)->vm_start, B + 4 * P);
	EXPECT_EQ(find_vma_prev(mm, B + 8 * P, &prev), nullptr);
	ASSERT_NE(prev, nullptr);
	EXPECT_EQ(prev->vm_start, B + 4 * P);
}

/* Random fixed maps and unmaps against a page model. */
TEST_F(VmaSet, GapTreeInvariantsUnderRandomChanges)
{
	constexpr unsigned long kSpan = 512;
	std::map<unsigned long, unsigned long> model; // page -> prot
	unsigned long seed = 12345;
	auto rnd = [&](unsigned long n) {
		seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
		return (seed >> 33) % n;
	};
	for (int i = 0; i < 600; i++) {
		unsigned long first = rnd(kSpan), pages = 1 + rnd(16);
		if (first + pages > kSpan)
			pages = kSpan - first;
		unsigned long addr = B + first * P;
		if (rnd(3)) {
			unsigned long prot = rnd(2) ? RW : RO;
			ASSERT_EQ(map(addr, pages * P, prot), addr);
			for (unsigned long p = first; p < first + pages; p++)
				model[p] = prot;
		} else {
			ASSERT_EQ(unmap(addr, pages * P), 0);
			for (unsigned long p = first; p < first + pages; p++)
				model.erase(p);
		}
		ASSERT_EQ(validate_mm(mm), 0) << "after step " << i;
	}
	for (unsigned long p = 0; p < kSpan; p++) {
		struct vm_area_struct *vma = find_vma(mm, B + p * P);
		bool mapped = vma && vma->vm_start <= B + p * P;
		ASSERT_EQ(mapped, model.count(p) == 1) << "page " << p;
		if (mapped)
			EXPECT_EQ(vma->vm_flags & 0x7, model[p]);
	}
	/* Neighbours with equal flags were merged. */
	for (struct vm_area_struct *v = mm->mmap; v && v->vm_next; v = v->vm_next)
		EXPECT_FALSE(v->vm_end == v->vm_next->vm_start && v->vm_flags == v->vm_next->vm_flags);
}

TEST_F(VmaSet, UnmappedAreaSearchMatchesBruteForce)
{
	/* Holes of varying size between one-page mappings. */
	const unsigned long holes[] = { 1, 3, 2, 8, 1, 5, 16, 2 };
	unsigned long a = B;
	for (unsigned long h : holes) {
		ASSERT_EQ(map(a, P), a);
		a += P + h * P;
	}
	ASSERT_EQ(map(a, P), a);
	const unsigned long top = a + P;
	auto free_at = [&](unsigned long start, unsigned long len) {
		struct vm_area_struct *v = find_vma(mm, start);
		return !v || v->vm_start >= start + len;
	};
	for (unsigned long len = P; len <= 17 * P; len += P) {
		struct vm_unmapped_area_info up = { 0, len, B, top, 0, 0 };
		unsigned long want = (unsigned long)-ENOMEM;
		for (unsigned long s = B; s + len <= top; s += P)
			if (free_at(s, len)) {
				want = s;
				break;
			}
		EXPECT_EQ(vm_unmapped_area(&up), want) << "bottom-up len " << len;

		struct vm_unmapped_area_info down = { VM_UNMAPPED_AREA_TOPDOWN, len, B, top, 0, 0 };
		want = (unsigned long)-ENOMEM;
		for (unsigned long s = top - len; s >= B; s -= P)
			if (free_at(s, len)) {
				want = s;
				break;
			}
		EXPECT_EQ(vm_unmapped_area(&down), want) << "top-down len " << len;

		/* Aligned requests give aligned, free ranges. */
		for (unsigned long flags : { 0UL, (unsigned long)VM_UNMAPPED_AREA_TOPDOWN }) {
			struct vm_unmapped_area_info al = { flags, len, B, top, P, 0 };
			unsigned long r = vm_unmapped_area(&al);
			if (IS_ERR_VALUE(r))
				continue;
			EXPECT_EQ(r & (2 * P - 1), 0u);
			EXPECT_TRUE(free_at(r, len));
			EXPECT_LE(r + len, top);
		}
	}
	/* Above the highest mapping there is always room bottom-up. */
	struct vm_unmapped_area_info big = { 0, 64 * P, B, 1UL << 40, 0, 0 };
	EXPECT_EQ(vm_unmapped_area(&big), top);
}

TEST_F(VmaSet, StackGuardGapNarrowsTheHoleBelowAStack)
{
	const unsigned long stack = B + 0x400000;
	ASSERT_EQ(map(stack, P, RW, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_GROWSDOWN), stack);
	struct vm_unmapped_area_info down = { VM_UNMAPPED_AREA_TOPDOWN, P, B, stack + P, 0, 0 };
	EXPECT_EQ(vm_unmapped_area(&down), stack - stack_guard_gap - P);
	/* A hint inside the guard gap is not taken. */
	unsigned long r = get_unmapped_area(nullptr, stack - P, P, 0, 0);
	EXPECT_NE(r, stack - P);
}

TEST(VmaProt, PageProtectionOfEveryFlagCombination)
{
	const struct {
		unsigned long flags;
		pteval_t prot;
	} cases[] = {
		{ 0, 0x460000000000f82UL },
		{ VM_READ, 0x60000000000fc3UL },
		{ VM_WRITE, 0x60000000000fc3UL },
		{ VM_READ | VM_WRITE, 0x60000000000fc3UL },
		{ VM_EXEC, 0x20000000000fc3UL },
		{ VM_EXEC | VM_READ, 0x20000000000fc3UL },
		{ VM_EXEC | VM_WRITE, 0x20000000000fc3UL },
		{ VM_EXEC | VM_READ | VM_WRITE, 0x20000000000fc3UL },
		{ VM_SHARED, 0x460000000000f82UL },
		{ VM_SHARED | VM_READ, 0x60000000000fc3UL },
		{ VM_SHARED | VM_WRITE, 0x68000000000fc3UL },
		{ VM_SHARED | VM_READ | VM_WRITE, 0x68000000000fc3UL },
		{ VM_SHARED | VM_EXEC, 0x20000000000fc3UL },
		{ VM_SHARED | VM_EXEC | VM_READ, 0x20000000000fc3UL },
		{ VM_SHARED | VM_EXEC | VM_WRITE, 0x28000000000fc3UL },
		{ VM_SHARED | VM_EXEC | VM_READ | VM_WRITE, 0x28000000000fc3UL },
		{ VM_READ | VM_ARCH_1, 0x60000000000fc3UL | (1UL << 50) },
		{ VM_READ | VM_MTE, 0x60000000000fc7UL },
		{ VM_READ | VM_MAYWRITE | VM_LOCKED, 0x60000000000fc3UL },
	};
	for (const auto &c : cases)
		EXPECT_EQ(vm_get_page_prot(c.flags), c.prot) << std::hex << c.flags;
}

/* ASIDs on emulated CPUs: 8-bit ASIDs, so a generation holds 255. */
TEST(Asid, GenerationsRollOverKeepingLiveAsids)
{
	host_set_cpus_online(4);
	host_asid_field = 0;
	asids_init();
	static pteval_t pgd[512];
	std::vector<struct mm_struct> mms(600);
	for (auto &m : mms) {
		memset((void *)&m, 0, sizeof(m));
		m.pgd = pgd;
	}
	auto asid = [](struct mm_struct &m) { return (u64)atomic64_read(&m.context.id); };
	auto run = [&](unsigned int cpu, struct mm_struct &m) {
		host_set_cpu(cpu);
		check_and_switch_context(&m);
		return asid(m);
	};

	/* CPU 1 keeps running mms[0]; CPU 0 pins mms[1]. */
	u64 first = run(1, mms[0]);
	host_set_cpu(0);
	unsigned long pinned = arm64_mm_context_get(&mms[1]);
	EXPECT_NE(pinned, 0u);
	std::set<u64> seen;
	unsigned int flushes_before[4];
	for (unsigned int c = 0; c < 4; c++)
		flushes_before[c] = host_local_tlb_flushes[c];
	u64 gen0 = first >> 8;
	for (size_t i = 2; i < mms.size(); i++) {
		u64 a = run(0, mms[i]);
		EXPECT_NE(a & 0xff, 0u) << "index 0 is never handed out";
		if ((a >> 8) == gen0)
			EXPECT_TRUE(seen.insert(a & 0xff).second) << "index reused within a generation";
	}
	u64 gen = asid(mms.back()) >> 8;
	EXPECT_GE(gen, gen0 + 2) << "600 address spaces need at least two rollovers";
	/* CPU 1 never switched: its ASID was reserved at each rollover, and
	 * switching to it again keeps the index with the new generation. */
	u64 again = run(1, mms[0]);
	EXPECT_EQ(again & 0xff, first & 0xff);
	EXPECT_EQ(again >> 8, gen);
	EXPECT_EQ(host_local_tlb_flushes[1], flushes_before[1] + 1);
	EXPECT_GT(host_local_tlb_flushes[0], flushes_before[0]);
	/* The pinned address space keeps its index across rollovers. */
	u64 p = run(2, mms[1]);
	EXPECT_EQ(p & 0xff, pinned);
	host_set_cpu(0);
	arm64_mm_context_put(&mms[1]);
}

/* A starting CPU is checked against the boot CPU's ASID width: as wide
 * or wider goes on, narrower parks (the park returns here). */
TEST(Asid, NarrowerStartingCpuParks)
{
	host_asid_field = 2;
	asids_init();
	jmp_buf parked;
	host_park_jump = &parked;
	bool did_park = false;
	if (setjmp(parked) == 0) {
		verify_cpu_asid_bits();
		host_asid_field = 0;
		verify_cpu_asid_bits();
	} else {
		did_park = true;
	}
	host_park_jump = nullptr;
	EXPECT_TRUE(did_park);
	EXPECT_EQ(host_asid_field, 0u) << "the 16-bit CPU went on";
	/* An 8-bit boot CPU accepts a 16-bit one. */
	asids_init();
	host_asid_field = 2;
	verify_cpu_asid_bits();
}

/* A fake user space: three pages, the last of which faults. */
alignas(4096) char fake_user[3 * 4096];
inline bool faults(const char *p, unsigned int size)
{
	const char *hole = fake_user + 2 * 4096;
	return p + size > hole && p < hole + 4096;
}
struct fake_user_side {
	static bool load(unsigned int size, const char *p, u64 *lo, u64 *hi)
	{
		if (faults(p, size))
			return false;
		return uaccess_impl::kernel_side::load(size, p, lo, hi);
	}
	static bool store(unsigned int size, char *p, u64 lo, u64 hi)
	{
		if (faults(p, size))
			return false;
		return uaccess_impl::kernel_side::store(size, p, lo, hi);
	}
};

TEST(UserCopy, PartialResultsAtAFaultPage)
{
	char *hole = fake_user + 2 * 4096;
	static char kbuf[8192];
	struct {
		long offset_from_hole; // start of the user range
		unsigned long n;
	} const cases[] = { { -2048, 4096 }, { -1, 64 }, { -17, 16 }, { -16, 16 }, { -100, 200 }, { 0, 8 },
			    { -4096, 4096 }, { -3, 3 }, { -4000, 4001 } };
	for (const auto &c : cases) {
		char *u = hole + c.offset_from_hole;
		memset(fake_user, 'u', 2 * 4096);
		memset(kbuf, 'k', sizeof(kbuf));
		unsigned long left = uaccess_impl::copy_template<fake_user_side, uaccess_impl::kernel_side>(kbuf, u, c.n);
		unsigned long in_hole = u + c.n > hole ? (unsigned long)(u + c.n - (hole > u ? hole : u)) : 0;
		EXPECT_GE(left, in_hole) << c.offset_from_hole;
		if (in_hole)
			EXPECT_LT(left, c.n + (u >= hole ? 1 : 0)) << c.offset_from_hole;
		else
			EXPECT_EQ(left, 0u);
		for (unsigned long i = 0; i < c.n - left; i++)
			ASSERT_EQ(kbuf[i], 'u') << "copied bytes are in place";

		memset(kbuf, 'k', sizeof(kbuf));
		left = uaccess_impl::copy_template<uaccess_impl::kernel_side, fake_user_side>(u, kbuf, c.n);
		EXPECT_GE(left, in_hole);
		for (unsigned long i = 0; i < c.n - left; i++)
			ASSERT_EQ(u[i], 'k');
	}
	/* A first byte in the hole: nothing is copied. */
	EXPECT_EQ((uaccess_impl::copy_template<fake_user_side, uaccess_impl::kernel_side>(kbuf, hole, 100)), 100u);
	EXPECT_EQ((uaccess_impl::copy_template<fake_user_side, uaccess_impl::kernel_side>(kbuf, hole, 0)), 0u);

	const struct {
		long offset_from_hole;
		unsigned long n, left;
	} clears[] = { { -6, 5, 0 }, { -2, 3, 1 }, { -3, 5, 5 }, { -4, 5, 1 }, { -16, 16, 0 }, { -12, 20, 12 },
		       { -1, 1, 0 }, { 0, 1, 1 }, { -40, 48, 8 } };
	for (const auto &c : clears) {
		memset(fake_user, 'u', 2 * 4096);
		char *u = hole + c.offset_from_hole;
		EXPECT_EQ(uaccess_impl::clear_template<fake_user_side>(u, c.n), c.left) << c.offset_from_hole << "+" << c.n;
	}
}

} // namespace
