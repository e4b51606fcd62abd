// I/O vector iterators: copies across segment boundaries and user faults,
// advance, revert and restore against a flat model, imports from user
// arrays, inspection helpers, page copies, discard and XArray iterators.
// stand-ins: host_pages host_page_desc host_slab
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <vemar/checksum.h>
#include <vemar/errno.h>
#include <vemar/uio.h>
#include <vemar/xarray.h>
#include <vemar/radix-tree.h>
#include <vemar/rcupdate.h>
#include <asm/thread_info.h>
#include <vemar/slab.h>
#include "host_fixtures.h"
#include "host_support.h"

static size_t smin(size_t a, size_t b) { return a < b ? a : b; }

/* "User memory": any byte at or past fault_at faults. */
static const char *fault_at;
static unsigned long fake_user(char *to, const char *from, unsigned long n, const char *user)
{
	unsigned long ok = n;
	if (fault_at && user + n > fault_at)
		ok = user < fault_at ? (unsigned long)(fault_at - user) : 0;
	if (from)
		memcpy(to, from, ok);
	else
		memset(to, 0, ok);
	return n - ok;
}
extern "C" unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n)
{
	return fake_user((char *)to, (const char *)from, n, (const char *)from);
}
extern "C" unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n)
{
	return fake_user((char *)to, (const char *)from, n, (const char *)to);
}
extern "C" unsigned long __arch_clear_user(void *to, unsigned long n)
{
	return fake_user((char *)to, nullptr, n, (const char *)to);
}
extern "C" size_t fault_in_readable(const char *u, size_t n)
{
	return fault_at && u + n > fault_at ? (size_t)(u + n - (u > fault_at ? u : fault_at)) : 0;
}
extern "C" size_t fault_in_writeable(char *u, size_t n)
{
	return fault_in_readable(u, n);
}

namespace {

struct segs {
	std::vector<std::vector<char>> bufs;
	std::vector<struct iovec> iov;
	explicit segs(std::vector<size_t> lens)
	{
		for (size_t l : lens)
			bufs.emplace_back(l + 1);
		for (size_t k = 0; k < lens.size(); k++)
			iov.push_back({ bufs[k].data(), lens[k] });
	}
	size_t total() const
	{
		size_t t = 0;
		for (auto &v : iov)
			t += v.iov_len;
		return t;
	}
	char *at(size_t pos)
	{
		for (auto &v : iov) {
			if (pos < v.iov_len)
				return (char *)v.iov_base + pos;
			pos -= v.iov_len;
		}
		return nullptr;
	}
};

TEST(IovIter, UserFaultMidSecondSegment)
{
	segs s({ 10, 20, 30 });
	struct iov_iter it;
	iov_iter_init(&it, READ, s.iov.data(), 3, s.total());
	char src[60];
	for (int k = 0; k < 60; k++)
		src[k] = (char)k;
	fault_at = (const char *)s.iov[1].iov_base + 7;
	EXPECT_EQ(_copy_to_iter(src, 60, &it), 17u);
	fault_at = nullptr;
	EXPECT_EQ(it.count, 43u);
	EXPECT_EQ(it.nr_segs, 2u);
	EXPECT_EQ(it.iov, &s.iov[1]);
	EXPECT_EQ(it.iov_offset, 7u);
	EXPECT_EQ(*s.at(16), 16);
	EXPECT_EQ(_copy_to_iter(src + 17, 43, &it), 43u);
	for (int k = 0; k < 60; k++)
		EXPECT_EQ(*s.at((size_t)k), (char)k);
	EXPECT_EQ(it.count, 0u);

	/* A range outside user space copies nothing. */
	struct iovec bad = { (void *)0xffff000000001000UL, 16 };
	iov_iter_init(&it, WRITE, &bad, 1, 16);
	char dst[16];
	EXPECT_EQ(_copy_from_iter(dst, 16, &it), 0u);
	EXPECT_EQ(it.count, 16u);
}

TEST(IovIter, AdvanceRevertRestoreKvec)
{
	segs s({ 10, 0, 20, 30 });
	struct iov_iter it;
	iov_iter_kvec(&it, WRITE, (const struct kvec *)s.iov.data(), 4, 60);
	struct iov_iter_saved st;
	iov_iter_save_state(&it, &st);
	iov_iter_advance(&it, 10);
	/* Exactly the first segment: the next non-empty segment, offset 0. */
	EXPECT_EQ(it.nr_segs, 2u);
	EXPECT_EQ(it.kvec, (const struct kvec *)&s.iov[2]);
	EXPECT_EQ(it.iov_offset, 0u);
	iov_iter_advance(&it, 25);
	EXPECT_EQ(it.kvec, (const struct kvec *)&s.iov[3]);
	EXPECT_EQ(it.iov_offset, 5u);
	iov_iter_revert(&it, 0);
	EXPECT_EQ(it.iov_offset, 5u);
	iov_iter_revert(&it, 3);
	EXPECT_EQ(it.iov_offset, 2u);
	iov_iter_revert(&it, 12);
	EXPECT_EQ(it.kvec, (const struct kvec *)&s.iov[2]);
	EXPECT_EQ(it.iov_offset, 10u);
	EXPECT_EQ(it.count, 40u);
	host_warn_count = 0;
	iov_iter_revert(&it, 2147479553UL);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(it.count, 40u);
	iov_iter_restore(&it, &st);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(it.kvec, (const struct kvec *)&s.iov[0]);
	EXPECT_EQ(it.count, 60u);
	iov_iter_advance(&it, 1000);
	EXPECT_EQ(it.count, 0u);

	struct iov_iter d;
	iov_iter_discard(&d, READ, 100);
	iov_iter_save_state(&d, &st);
	iov_iter_restore(&d, &st);
	iov_iter_restore(&d, &st);
	EXPECT_EQ(host_warn_count, 2);
	char junk[200] = {};
	EXPECT_EQ(_copy_to_iter(junk, 60, &d), 60u);
	EXPECT_EQ(iov_iter_zero(200, &d), 40u);
	EXPECT_EQ(d.count, 0u);
}

/* Random copies, advances and reverts over kvec and bvec iterators
 * against a flat byte model of the segments. */
TEST(IovIter, RandomOpsAgainstFlatModel)
{
	std::mt19937 rng(21);
	struct page *blk = alloc_pages(GFP_KERNEL, 3);
	char *pages = (char *)page_address(blk);
	for (int iter = 0; iter < 200; iter++) {
		bool use_bvec = iter % 2;
		unsigned n = 1 + rng() % 6;
		std::vector<size_t> lens;
		for (unsigned k = 0; k < n; k++)
			lens.push_back(rng() % 3 == 0 ? 0 : 1 + rng() % 3000);
		segs s(lens);
		std::vector<struct bio_vec> bv;
		std::vector<char *> where; /* byte address of each model position */
		size_t off = rng() % 512;
		for (unsigned k = 0; k < n; k++) {
			if (use_bvec) {
				bv.push_back({ nth_page(blk, off / PAGE_SIZE), (unsigned)lens[k], (unsigned)(off % PAGE_SIZE) });
				for (size_t b = 0; b < lens[k]; b++)
					where.push_back(pages + off + b);
				off += lens[k] + rng() % 64;
			} else {
				for (size_t b = 0; b < lens[k]; b++)
					where.push_back(s.bufs[k].data() + b);
			}
		}
		size_t total = where.size();
		struct iov_iter it;
		if (use_bvec)
			iov_iter_bvec(&it, READ, bv.data(), n, total);
		else
			iov_iter_kvec(&it, READ, (const struct kvec *)s.iov.data(), n, total);
		size_t pos = 0;
		for (int op = 0; op < 30; op++) {
			size_t amount = rng() % 4000;
			switch (rng() % 4) {
			case 0: {
				std::vector<char> src(amount + 1);
				for (auto &c : src)
					c = (char)rng();
				size_t got = _copy_to_iter(src.data(), amount, &it);
				ASSERT_EQ(got, smin(amount, total - pos));
				for (size_t b = 0; b < got; b++)
					ASSERT_EQ(*where[pos + b], src[b]);
				pos += got;
				break;
			}
			case 1: {
				std::vector<char> dst(amount + 1);
				size_t got = _copy_from_iter(dst.data(), amount, &it);
				ASSERT_EQ(got, smin(amount, total - pos));
				for (size_t b = 0; b < got; b++)
					ASSERT_EQ(dst[b], *where[pos + b]);
				pos += got;
				break;
			}
			case 2:
				iov_iter_advance(&it, amount);
				pos += smin(amount, total - pos);
				break;
			case 3:
				amount = smin(amount, pos);
				iov_iter_revert(&it, amount);
				pos -= amount;
				break;
			}
			ASSERT_EQ(it.count, total - pos);
			if (pos < total) {
				/* The iterator's current byte is the model's. */
				char probe;
				struct iov_iter copy = it;
				ASSERT_EQ(_copy_from_iter(&probe, 1, &copy), 1u);
				ASSERT_EQ(probe, *where[pos]);
			}
		}
	}
	__free_pages(blk, 3);
}

TEST(IovIter, ImportIovec)
{
	std::vector<char> a(100), b(100);
	std::vector<struct iovec> uv(1025, { a.data(), 10 });
	struct iovec fast[UIO_FASTIOV];
	struct iovec *iov = fast;
	struct iov_iter it;
	EXPECT_EQ(import_iovec(READ, uv.data(), 1025, UIO_FASTIOV, &iov, &it), -EINVAL);
	EXPECT_EQ(iov, nullptr);

	iov = fast;
	EXPECT_EQ(import_iovec(READ, uv.data(), 0, UIO_FASTIOV, &iov, &it), 0);
	EXPECT_EQ(iov, nullptr);
	EXPECT_EQ(it.count, 0u);

	iov = fast;
	EXPECT_EQ(import_iovec(WRITE, uv.data(), 4, UIO_FASTIOV, &iov, &it), 40);
	EXPECT_EQ(iov, nullptr);
	EXPECT_EQ(it.iov, fast);

	std::vector<struct iovec> big = { { a.data(), 1UL << 30 }, { b.data(), 1UL << 30 }, { a.data(), 5000 },
					  { b.data(), 7 } };
	iov = fast;
	EXPECT_EQ(import_iovec(READ, big.data(), 4, 2, &iov, &it), (ssize_t)MAX_RW_COUNT);
	ASSERT_NE(iov, nullptr);
	EXPECT_NE(iov, fast);
	EXPECT_EQ(iov[3].iov_len, 0u);
	EXPECT_EQ(it.count, (size_t)MAX_RW_COUNT);
	kfree(iov);

	std::vector<struct iovec> neg = { { a.data(), 1 }, { b.data(), (size_t)-1 } };
	iov = fast;
	EXPECT_EQ(import_iovec(READ, neg.data(), 2, UIO_FASTIOV, &iov, &it), -EINVAL);
	std::vector<struct iovec> kaddr = { { (void *)0xffff800000000000UL, 8 } };
	iov = fast;
	EXPECT_EQ(import_iovec(READ, kaddr.data(), 1, UIO_FASTIOV, &iov, &it), -EFAULT);
	EXPECT_EQ(iov, nullptr);
	fault_at = (const char *)&uv[1];
	iov = fast;
	EXPECT_EQ(import_iovec(READ, uv.data(), 3, UIO_FASTIOV, &iov, &it), -EFAULT);
	fault_at = nullptr;

	/* 32-bit entries are widened: only possible for low addresses, so
	 * check the shape with length-only segments at address 0x1000. */
	u32 compat[4] = { 0x1000, 5, 0x2000, 0x80000000u };
	iov = fast;
	EXPECT_EQ(__import_iovec(READ, (const struct iovec *)compat, 1, UIO_FASTIOV, &iov, &it, true), 5);
	EXPECT_EQ(fast[0].iov_base, (void *)0x1000);
	iov = fast;
	EXPECT_EQ(__import_iovec(READ, (const struct iovec *)compat, 2, UIO_FASTIOV, &iov, &it, true), -EINVAL);
	host_thread_info()->flags |= 1UL << 22;
	iov = fast;
	EXPECT_EQ(import_iovec(READ, (const struct iovec *)compat, 1, UIO_FASTIOV, &iov, &it), 5);
	host_thread_info()->flags &= ~(1UL << 22);

	struct iovec one;
	EXPECT_EQ(import_single_range(READ, a.data(), 4UL << 30, &one, &it), 0);
	EXPECT_EQ(it.count, (size_t)MAX_RW_COUNT);
	EXPECT_EQ(import_single_range(READ, (void *)0xfffffffffffff000UL, 16, &one, &it), -EFAULT);
}

TEST(IovIter, InspectionHelpers)
{
	std::vector<struct iovec> v = { { (void *)0x10000, 0x1000 }, { (void *)0x20000, 0 }, { (void *)0x30200, 0x200 },
					{ (void *)0x40000, 0x3000 } };
	struct iov_iter it;
	iov_iter_init(&it, READ, v.data(), 4, 0x1000 + 0x200 + 0x100);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 0x1000u);
	EXPECT_EQ(iov_iter_alignment(&it), 0x10000UL | 0x1000 | 0x30200 | 0x200 | 0x40000 | 0x100);
	EXPECT_EQ(iov_iter_gap_alignment(&it), (0x30200UL | 0x11000) | (0x40000UL | 0x30400));
	EXPECT_EQ(iov_iter_npages(&it, 100), 3);
	EXPECT_EQ(iov_iter_npages(&it, 2), 2);
	iov_iter_advance(&it, 0x1100);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 0x100u);
	EXPECT_EQ(iov_iter_alignment(&it), 0x30300UL | 0x100 | 0x40000 | 0x100);

	struct kvec kv = { (void *)0x5000, 10 };
	iov_iter_kvec(&it, READ, &kv, 1, 10);
	host_warn_count = 0;
	EXPECT_EQ(iov_iter_gap_alignment(&it), 0xffffffffUL);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 10u);

	iov_iter_discard(&it, READ, 99);
	EXPECT_EQ(iov_iter_alignment(&it), 0UL);
	EXPECT_EQ(iov_iter_npages(&it, 10), 0);

	struct iov_iter dup;
	iov_iter_init(&it, READ, v.data(), 4, 0x1300);
	iov_iter_advance(&it, 0x1000);
	const void *copy = dup_iter(&dup, &it, GFP_KERNEL);
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(dup.iov, it.iov);
	EXPECT_EQ(dup.iov[0].iov_base, v[2].iov_base);
	EXPECT_EQ(dup.nr_segs, 2u);
	kfree(copy);
	iov_iter_discard(&it, READ, 1);
	EXPECT_EQ(dup_iter(&dup, &it, GFP_KERNEL), nullptr);

	std::vector<char> buf(100);
	struct iovec u[2] = { { buf.data(), 50 }, { buf.data() + 50, 50 } };
	iov_iter_init(&it, READ, u, 2, 100);
	EXPECT_EQ(fault_in_iov_iter_writeable(&it, 100), 0u);
	fault_at = buf.data() + 70;
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 120), 50u);
	fault_at = nullptr;
	iov_iter_kvec(&it, READ, &kv, 1, 10);
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 10), 0u);
}

TEST(IovIter, PageCopiesCheckTheRange)
{
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	char *kaddr = (char *)page_address(p);
	for (int k = 0; k < 4096; k++)
		kaddr[k] = (char)(k * 3);
	std::vector<char> out(5000);
	struct kvec kv = { out.data(), out.size() };
	struct iov_iter it;
	iov_iter_kvec(&it, READ, &kv, 1, out.size());
	host_warn_count = 0;
	EXPECT_EQ(copy_page_to_iter(p, 4000, 97, &it), 0u);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_EQ(copy_page_to_iter(p, 4000, 96, &it), 96u);
	EXPECT_EQ(out[5], (char)(4005 * 3));
	iov_iter_kvec(&it, WRITE, &kv, 1, 10);
	out[0] = 42;
	EXPECT_EQ(copy_page_from_iter_atomic(p, 7, 50, &it), 10u);
	EXPECT_EQ(kaddr[7], 42);
	__free_pages(p, 0);
}

TEST(IovIter, XarrayPages)
{
	radix_tree_init();
	struct xarray xa;
	xa_init(&xa);
	struct page *a = alloc_pages(GFP_KERNEL, 0), *b = alloc_pages(GFP_KERNEL, 0);
	ASSERT_EQ(xa_store(&xa, 3, a, GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 4, b, GFP_KERNEL), nullptr);
	struct iov_iter it;
	iov_iter_xarray(&it, READ, &xa, 3 * 4096 + 4000, 5000);
	EXPECT_EQ(iov_iter_npages(&it, 10), 3);
	EXPECT_EQ(iov_iter_alignment(&it), (3UL * 4096 + 4000) | 5000);
	std::vector<char> src(5000, 'q');
	/* Page 5 is a hole: the copy stops at the end of page 4. */
	EXPECT_EQ(_copy_to_iter(src.data(), 5000, &it), 96u + 4096);
	EXPECT_EQ(((char *)page_address(a))[4095], 'q');
	EXPECT_EQ(((char *)page_address(b))[0], 'q');
	iov_iter_revert(&it, 100);
	EXPECT_EQ(it.iov_offset, 4092u);
	EXPECT_EQ(it.count, 5000u - 4092);
	xa_destroy(&xa);
	rcu_barrier();
	__free_pages(a, 0);
	__free_pages(b, 0);
}

TEST(IovIter, ChecksummingCopiesMatchWholeBufferSum)
{
	std::mt19937 rng(5);
	for (int iter = 0; iter < 50; iter++) {
		std::vector<size_t> lens;
		for (int k = 0; k < 5; k++)
			lens.push_back(rng() % 40);
		segs s(lens);
		size_t total = s.total();
		std::vector<char> src(total + 1);
		for (auto &c : src)
			c = (char)rng();
		struct iov_iter it;
		iov_iter_kvec(&it, READ, (const struct kvec *)s.iov.data(), lens.size(), total);
		struct csum_state st = { 0, 0 };
		/* Two calls, the first ending at an odd byte. */
		size_t first = total ? rng() % total : 0;
		EXPECT_EQ(csum_and_copy_to_iter(src.data(), first, &st, &it), first);
		EXPECT_EQ(csum_and_copy_to_iter(src.data() + first, total - first, &st, &it), total - first);
		EXPECT_EQ(st.off, total);
		EXPECT_EQ(csum_fold(st.csum), csum_fold(csum_partial(src.data(), (int)total, 0)));
		for (size_t b = 0; b < total; b++)
			ASSERT_EQ(*s.at(b), src[b]);

		std::vector<char> back(total + 1);
		iov_iter_kvec(&it, WRITE, (const struct kvec *)s.iov.data(), lens.size(), total);
		u32 sum = 0;
		EXPECT_EQ(csum_and_copy_from_iter(back.data(), total, &sum, &it), total);
		EXPECT_EQ(csum_fold(sum), csum_fold(csum_partial(src.data(), (int)total, 0)));
	}
	struct iov_iter d;
	iov_iter_discard(&d, READ, 10);
	struct csum_state st = { 0, 0 };
	host_warn_count = 0;
	EXPECT_EQ(csum_and_copy_to_iter("abc", 3, &st, &d), 0u);
	EXPECT_EQ(host_warn_count, 1);
}

} // namespace
