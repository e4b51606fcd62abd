// Integers to and from scatter lists: right-aligned writes across entry
// boundaries, reads that skip leading zeros, the size checks, and reads
// of random byte strings against the flat-buffer reader.
// stand-ins: host_printk host_pages host_page_desc host_slab
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <vemar/lib_page.h>
#include <vemar/mpi.h>
#include <vemar/scatterlist.h>
#include "support/host_support.h"

namespace {

/* A scatter list over fragments of one page, of the given lengths. */
struct sg_fixture {
	struct page *pg;
	unsigned char *base;
	std::vector<struct scatterlist> sg;
	explicit sg_fixture(std::vector<unsigned> lens)
	{
		pg = alloc_pages(GFP_KERNEL, 0);
		base = (unsigned char *)page_address(pg);
		memset(base, 0xee, PAGE_SIZE);
		sg.resize(lens.size());
		sg_init_table(sg.data(), (unsigned)lens.size());
		unsigned off = 3;
		for (size_t i = 0; i < lens.size(); i++) {
			sg_set_buf(&sg[i], base + off, lens[i]);
			off += lens[i] + 5; /* gaps between the fragments */
		}
	}
	~sg_fixture() { __free_pages(pg, 0); }
	std::vector<unsigned char> bytes()
	{
		std::vector<unsigned char> out;
		for (auto &s : sg)
			for (unsigned i = 0; i < s.length; i++)
				out.push_back(((unsigned char *)sg_virt(&s))[i]);
		return out;
	}
	void fill(const std::vector<unsigned char> &v)
	{
		size_t k = 0;
		for (auto &s : sg)
			for (unsigned i = 0; i < s.length && k < v.size(); i++)
				((unsigned char *)sg_virt(&s))[i] = v[k++];
	}
};

TEST(MpiSgl, WriteIsRightAligned)
{
	const uint8_t raw[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
	MPI a = mpi_read_raw_data(raw, sizeof(raw));
	a->sign = 1;
	sg_fixture f({ 7, 5, 8 });
	int sign = 0;
	ASSERT_EQ(mpi_write_to_sgl(a, f.sg.data(), 20, &sign), 0);
	EXPECT_EQ(sign, 1);
	std::vector<unsigned char> want(11, 0);
	want.insert(want.end(), raw, raw + 9);
	EXPECT_EQ(f.bytes(), want);
	EXPECT_EQ(f.base[2], 0xee); /* nothing outside the fragments */
	EXPECT_EQ(f.base[3 + 7], 0xee);

	/* smaller than the used limbs, even if the value would fit */
	EXPECT_EQ(mpi_write_to_sgl(a, f.sg.data(), 15, &sign), -75);
	/* larger than the list */
	EXPECT_EQ(mpi_write_to_sgl(a, f.sg.data(), 21, &sign), -22);
	mpi_free(a);
}

TEST(MpiSgl, ReadSkipsLeadingZeros)
{
	sg_fixture f({ 4, 3, 9 });
	f.fill({ 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33 });
	MPI a = mpi_read_raw_from_sgl(f.sg.data(), 16);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->nlimbs, 2);
	EXPECT_EQ(a->d[1], 0x123456u);
	EXPECT_EQ(a->d[0], 0x789abcdef0112233u);
	EXPECT_EQ(a->nbits, 64 + 21);
	mpi_free(a);

	/* a shorter length reads a prefix */
	a = mpi_read_raw_from_sgl(f.sg.data(), 7);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->nlimbs, 1);
	EXPECT_EQ(a->d[0], 0x1234u);
	mpi_free(a);

	f.fill(std::vector<unsigned char>(16, 0));
	a = mpi_read_raw_from_sgl(f.sg.data(), 16);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->nlimbs, 0);
	mpi_free(a);

	EXPECT_EQ(mpi_read_raw_from_sgl(f.sg.data(), 17), nullptr);
}

TEST(MpiSgl, ReadTooLarge)
{
	sg_fixture f({ 1500, 1000 });
	f.fill(std::vector<unsigned char>(2500, 0x80));
	host_log.clear();
	EXPECT_EQ(mpi_read_raw_from_sgl(f.sg.data(), 2049), nullptr);
	EXPECT_NE(host_log.find("MPI: mpi too large (16392 bits)\n"), std::string::npos);
	MPI a = mpi_read_raw_from_sgl(f.sg.data(), 2048);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(mpi_get_nbits(a), 16384u);
	mpi_free(a);
}

TEST(MpiSgl, RandomMatchesFlatReader)
{
	std::mt19937 rng(5);
	for (int round = 0; round < 200; round++) {
		std::vector<unsigned> lens;
		unsigned total = 0;
		for (int i = 0, n = 1 + rng() % 5; i < n; i++) {
			lens.push_back(1 + rng() % 40);
			total += lens.back();
		}
		std::vector<unsigned char> v(total);
		unsigned zeros = rng() % (total + 1);
		for (unsigned i = 0; i < total; i++)
			v[i] = i < zeros ? 0 : (unsigned char)rng();
		sg_fixture f(lens);
		f.fill(v);
		MPI a = mpi_read_raw_from_sgl(f.sg.data(), total);
		MPI b = mpi_read_raw_data(v.data(), v.size());
		ASSERT_TRUE(a && b);
		EXPECT_EQ(mpi_cmp(a, b), 0) << round;
		EXPECT_EQ(a->nbits, b->nbits);
		/* and back: a list of exactly used limbs x 8 bytes or more */
		sg_fixture g({ (unsigned)b->nlimbs * 8 + 3 });
		ASSERT_EQ(mpi_write_to_sgl(b, g.sg.data(), (unsigned)b->nlimbs * 8 + 3, nullptr), 0);
		MPI c = mpi_read_raw_from_sgl(g.sg.data(), (unsigned)b->nlimbs * 8 + 3);
		ASSERT_TRUE(c);
		EXPECT_EQ(mpi_cmp(b, c), 0);
		mpi_free(a);
		mpi_free(b);
		mpi_free(c);
	}
}

} // namespace
