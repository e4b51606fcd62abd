// Multi-precision integers: arithmetic checked against python's integers
// over random operands (tests/host/mpi_cases.py), then the conversions,
// print formats, bit operations and documented corner cases.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <vemar/err.h>
#include <vemar/mpi.h>
#include <vemar/slab.h>
#include "support/host_support.h"
#include "support/mpi_test_util.h"

namespace {

std::vector<std::vector<std::string>> reference_cases()
{
	return python_rows("mpi_cases.py", 7);
}

TEST(Mpi, ArithmeticMatchesReference)
{
	auto rows = reference_cases();
	ASSERT_GT(rows.size(), 1500u) << "python3 reference script did not run";
	std::map<std::string, int> seen;
	for (auto &r : rows) {
		const std::string &op = r[0];
		seen[op]++;
		SCOPED_TRACE(op + " " + r[1] + " " + r[2]);
		mpi_ptr a = H(r[1]), b = H(r[2]);
		mpi_ptr w(mpi_alloc(0)), w2(mpi_alloc(0));
		if (op == "add") {
			mpi_add(w.get(), a.get(), b.get());
			EXPECT_EQ(hex(w.get()), r[3]);
		} else if (op == "sub") {
			mpi_sub(w.get(), a.get(), b.get());
			EXPECT_EQ(hex(w.get()), r[3]);
		} else if (op == "mul") {
			mpi_mul(w.get(), a.get(), b.get());
			EXPECT_EQ(hex(w.get()), r[3]);
		} else if (op == "cmp" || op == "cmpabs") {
			int c = op == "cmp" ? mpi_cmp(a.get(), b.get()) : mpi_cmpabs(a.get(), b.get());
			int want = r[3] == "1" ? 1 : r[3] == "-1" ? -1 : 0;
			EXPECT_EQ((c > 0) - (c < 0), want);
		} else if (op == "tdiv") {
			mpi_tdiv_qr(w.get(), w2.get(), a.get(), b.get());
			EXPECT_EQ(hex(w.get()), r[3]);
			EXPECT_EQ(hex(w2.get()), r[4]);
		} else if (op == "fdiv") {
			mpi_fdiv_qr(w.get(), w2.get(), a.get(), b.get());
			EXPECT_EQ(hex(w.get()), r[3]);
			EXPECT_EQ(hex(w2.get()), r[4]);
			mpi_fdiv_r(w2.get(), a.get(), b.get());
			EXPECT_EQ(hex(w2.get()), r[4]);
		} else if (op == "lshift" || op == "rshift") {
			unsigned s = (unsigned)std::stoul(r[2], nullptr, 16);
			if (op == "lshift")
				mpi_lshift(w.get(), a.get(), s);
			else
				mpi_rshift(w.get(), a.get(), s);
			EXPECT_EQ(hex(w.get()), r[3]);
			/* in place as well */
			if (op == "lshift")
				mpi_lshift(a.get(), a.get(), s);
			else
				mpi_rshift(a.get(), a.get(), s);
			EXPECT_EQ(hex(a.get()), r[3]);
		} else if (op == "addm" || op == "subm" || op == "mulm") {
			mpi_ptr m = H(r[3]);
			if (op == "addm")
				mpi_addm(w.get(), a.get(), b.get(), m.get());
			else if (op == "subm")
				mpi_subm(w.get(), a.get(), b.get(), m.get());
			else
				mpi_mulm(w.get(), a.get(), b.get(), m.get());
			EXPECT_EQ(hex(w.get()), r[4]);
		} else if (op == "powm") {
			mpi_ptr m = H(r[3]);
			EXPECT_EQ(mpi_powm(w.get(), a.get(), b.get(), m.get()), 0);
			EXPECT_EQ(hex(w.get()), r[4]);
			/* result aliasing the base */
			EXPECT_EQ(mpi_powm(a.get(), a.get(), b.get(), m.get()), 0);
			EXPECT_EQ(hex(a.get()), r[4]);
		} else if (op == "barrett") {
			mpi_barrett_t ctx = mpi_barrett_init(b.get(), 1);
			ASSERT_NE(ctx, nullptr);
			mpi_mod_barrett(w.get(), a.get(), ctx);
			EXPECT_EQ(hex(w.get()), r[3]);
			mpi_barrett_free(ctx);
		} else if (op == "invm") {
			EXPECT_EQ(mpi_invm(w.get(), a.get(), b.get()), 1);
			EXPECT_EQ(hex(w.get()), r[3]);
		} else {
			ADD_FAILURE() << "unknown op " << op;
		}
	}
	for (const char *op : { "add", "mul", "tdiv", "fdiv", "powm", "invm", "barrett", "mulm" })
		EXPECT_GT(seen[op], 0) << op;
}

TEST(Mpi, AliasedOperands)
{
	mpi_ptr a = H("-123456789abcdef0123456789abcdef");
	mpi_add(a.get(), a.get(), a.get());
	EXPECT_EQ(hex(a.get()), "-2468acf13579bde02468acf13579bde");
	mpi_mul(a.get(), a.get(), a.get());
	EXPECT_EQ(hex(a.get()), "52d9b70cfdab372a1e359256a49eae5343ddff86503bb7297882243ca9484");
	mpi_sub(a.get(), a.get(), a.get());
	EXPECT_EQ(hex(a.get()), "0");
	EXPECT_EQ(a->sign, 0);

	mpi_ptr n = H("1000"), d = H("7");
	mpi_tdiv_qr(n.get(), d.get(), n.get(), d.get()); /* quotient into n, remainder into d */
	EXPECT_EQ(hex(n.get()), "249");
	EXPECT_EQ(hex(d.get()), "1");
	mpi_ptr x = H("-7"), y = H("3");
	mpi_fdiv_qr(y.get(), x.get(), x.get(), y.get());
	EXPECT_EQ(hex(y.get()), "-3");
	EXPECT_EQ(hex(x.get()), "2");
}

TEST(Mpi, DivisionSignConventions)
{
	struct {
		const char *n, *d, *tq, *tr, *fq, *fr;
	} rows[] = {
		{ "-7", "3", "-2", "-1", "-3", "2" },
		{ "7", "-3", "-2", "1", "-3", "-2" },
		{ "-7", "-3", "2", "-1", "2", "-1" },
		{ "6", "-3", "-2", "0", "-2", "0" },
		{ "2", "5", "0", "2", "0", "2" },
		{ "-2", "5", "0", "-2", "-1", "3" },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(std::string(r.n) + " / " + r.d);
		mpi_ptr n = H(r.n), d = H(r.d), q(mpi_alloc(0)), rem(mpi_alloc(0));
		mpi_tdiv_qr(q.get(), rem.get(), n.get(), d.get());
		EXPECT_EQ(hex(q.get()), r.tq);
		EXPECT_EQ(hex(rem.get()), r.tr);
		mpi_tdiv_r(rem.get(), n.get(), d.get());
		EXPECT_EQ(hex(rem.get()), r.tr);
		mpi_fdiv_qr(q.get(), rem.get(), n.get(), d.get());
		EXPECT_EQ(hex(q.get()), r.fq);
		EXPECT_EQ(hex(rem.get()), r.fr);
		mpi_fdiv_q(q.get(), n.get(), d.get());
		EXPECT_EQ(hex(q.get()), r.fq);
		mpi_mod(rem.get(), n.get(), d.get());
		EXPECT_EQ(hex(rem.get()), r.fr);
	}
}

TEST(Mpi, PowmCorners)
{
	mpi_ptr r(mpi_alloc(0));
	EXPECT_EQ(mpi_powm(r.get(), H("5").get(), H("0").get(), H("1").get()), 0);
	EXPECT_EQ(hex(r.get()), "0");
	EXPECT_EQ(mpi_powm(r.get(), H("5").get(), H("0").get(), H("9").get()), 0);
	EXPECT_EQ(hex(r.get()), "1");
	EXPECT_EQ(mpi_powm(r.get(), H("-2").get(), H("3").get(), H("b").get()), 0);
	EXPECT_EQ(hex(r.get()), "3");
	EXPECT_EQ(mpi_powm(r.get(), H("-2").get(), H("2").get(), H("b").get()), 0);
	EXPECT_EQ(hex(r.get()), "4");
	EXPECT_EQ(mpi_powm(r.get(), H("16").get(), H("5").get(), H("b").get()), 0); /* base = 2m */
	EXPECT_EQ(hex(r.get()), "0");
	EXPECT_EQ(mpi_powm(r.get(), H("c").get(), H("1").get(), H("b").get()), 0); /* base > m, same size */
	EXPECT_EQ(hex(r.get()), "1");
	EXPECT_EQ(mpi_powm(r.get(), H("2").get(), H("3").get(), H("0").get()), -22);
}

TEST(Mpi, InvmCorners)
{
	mpi_ptr x = H("1234");
	EXPECT_EQ(mpi_invm(x.get(), H("0").get(), H("7").get()), 0);
	EXPECT_EQ(hex(x.get()), "1234");
	EXPECT_EQ(mpi_invm(x.get(), H("3").get(), H("1").get()), 0);
	EXPECT_EQ(hex(x.get()), "1234");
	EXPECT_EQ(mpi_invm(x.get(), H("3").get(), H("7").get()), 1);
	EXPECT_EQ(hex(x.get()), "5");
	EXPECT_EQ(mpi_invm(x.get(), H("a").get(), H("7").get()), 1); /* a above n */
	EXPECT_EQ(hex(x.get()), "5");
	EXPECT_EQ(mpi_invm(x.get(), H("-3").get(), H("7").get()), 1);
	EXPECT_EQ(hex(x.get()), "2");
	/* No inverse: reported as such rather than a wrong value. */
	EXPECT_EQ(mpi_invm(x.get(), H("6").get(), H("9").get()), 0);
	EXPECT_EQ(mpi_invm(x.get(), H("4").get(), H("8").get()), 0);
}

TEST(Mpi, ReadRawData)
{
	const uint8_t bytes[] = { 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09 };
	mpi_ptr a(mpi_read_raw_data(bytes, sizeof(bytes)));
	ASSERT_TRUE(a);
	EXPECT_EQ(hex(a.get()), "10203040506070809");
	EXPECT_EQ(a->nlimbs, 2);
	EXPECT_EQ(a->nbits, 65);
	mpi_ptr z(mpi_read_raw_data(bytes, 2));
	ASSERT_TRUE(z);
	EXPECT_EQ(z->nlimbs, 0);

	std::vector<uint8_t> big(2049, 0xff);
	host_log.clear();
	EXPECT_EQ(mpi_read_raw_data(big.data(), big.size()), nullptr);
	EXPECT_NE(host_log.find("MPI: mpi too large (16392 bits)\n"), std::string::npos);
	mpi_ptr ok(mpi_read_raw_data(big.data(), 2048));
	EXPECT_TRUE(ok);
}

TEST(Mpi, ReadFromBuffer)
{
	const uint8_t good[] = { 0x00, 0x09, 0x01, 0xff, 0xee };
	unsigned len = sizeof(good);
	MPI a = mpi_read_from_buffer(good, &len);
	ASSERT_FALSE(IS_ERR_OR_NULL(a));
	EXPECT_EQ(hex(a), "1ff");
	EXPECT_EQ(len, 4u);
	mpi_free(a);

	len = 1;
	EXPECT_EQ(PTR_ERR(mpi_read_from_buffer(good, &len)), -22);

	const uint8_t huge[] = { 0x40, 0x01, 0x01 };
	len = sizeof(huge);
	host_log.clear();
	EXPECT_EQ(PTR_ERR(mpi_read_from_buffer(huge, &len)), -22);
	EXPECT_NE(host_log.find("MPI: mpi too large (16385 bits)\n"), std::string::npos);

	const uint8_t past[] = { 0x00, 0x11, 0x01, 0x02 };
	len = sizeof(past);
	host_log.clear();
	EXPECT_EQ(PTR_ERR(mpi_read_from_buffer(past, &len)), -22);
	EXPECT_NE(host_log.find("MPI: mpi larger than buffer nbytes=3 ret_nread=4\n"), std::string::npos);
}

TEST(Mpi, ReadBufferAndGetBuffer)
{
	mpi_ptr a = H("-10203040506070809");
	uint8_t buf[16];
	unsigned n = 0;
	int sign = 0;
	EXPECT_EQ(mpi_read_buffer(a.get(), buf, 8, &n, &sign), -75);
	EXPECT_EQ(n, 9u);
	EXPECT_EQ(mpi_read_buffer(a.get(), buf, 9, &n, &sign), 0);
	EXPECT_EQ(n, 9u);
	EXPECT_EQ(sign, 1);
	const uint8_t want[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
	EXPECT_EQ(memcmp(buf, want, 9), 0);

	mpi_ptr zero = H("0");
	EXPECT_EQ(mpi_read_buffer(zero.get(), buf, 0, &n, nullptr), 0);
	EXPECT_EQ(n, 0u);

	uint8_t *p = (uint8_t *)mpi_get_buffer(a.get(), &n, &sign);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(n, 9u);
	EXPECT_EQ(memcmp(p, want, 9), 0);
	kfree(p);
	p = (uint8_t *)mpi_get_buffer(zero.get(), &n, nullptr);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(n, 0u);
	kfree(p);
}

TEST(Mpi, FromStrAndScanval)
{
	struct {
		const char *text;
		int ret;
		const char *value;
	} rows[] = {
		{ "0x1f", 0, "1f" },
		{ "-0XAbC", -22, "0" }, /* only a lower-case x prefix */
		{ "-0xAbC", 0, "-abc" },
		{ "abc", 0, "abc" },
		{ "123456789abcdef01", 0, "123456789abcdef01" }, /* odd digit count over a limb */
		{ "00000000000000000000000000000000ff", 0, "ff" },
		{ "-0", 0, "0" },
		{ "", 0, "0" },
		{ "12g4", -22, "0" },
		{ "0x 1", -22, "0" },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.text);
		mpi_ptr v = H("77");
		EXPECT_EQ(mpi_fromstr(v.get(), r.text), r.ret);
		EXPECT_EQ(hex(v.get()), r.value);
		MPI s = mpi_scanval(r.text);
		EXPECT_EQ(s != nullptr, r.ret == 0);
		if (s)
			EXPECT_EQ(hex(s), r.value);
		mpi_free(s);
	}
}

TEST(Mpi, PrintFormats)
{
	struct {
		enum gcry_mpi_format fmt;
		const char *value;
		std::vector<uint8_t> bytes;
		int ret;
	} rows[] = {
		{ GCRYMPI_FMT_STD, "7f", { 0x7f }, 0 },
		{ GCRYMPI_FMT_STD, "80", { 0x00, 0x80 }, 0 },
		{ GCRYMPI_FMT_STD, "0", {}, 0 },
		{ GCRYMPI_FMT_STD, "-1", { 0xff }, 0 },
		{ GCRYMPI_FMT_STD, "-80", { 0x80 }, 0 },
		{ GCRYMPI_FMT_STD, "-81", { 0xff, 0x7f }, 0 },
		{ GCRYMPI_FMT_STD, "-100", { 0xff, 0x00 }, 0 },
		{ GCRYMPI_FMT_PGP, "1ff", { 0x00, 0x09, 0x01, 0xff }, 0 },
		{ GCRYMPI_FMT_PGP, "0", { 0x00, 0x00 }, 0 },
		{ GCRYMPI_FMT_PGP, "-5", {}, -22 },
		{ GCRYMPI_FMT_SSH, "80", { 0, 0, 0, 2, 0x00, 0x80 }, 0 },
		{ GCRYMPI_FMT_SSH, "-81", { 0, 0, 0, 2, 0xff, 0x7f }, 0 },
		{ GCRYMPI_FMT_SSH, "0", { 0, 0, 0, 0 }, 0 },
		{ GCRYMPI_FMT_HEX, "1ab", { '0', '1', 'A', 'B', 0 }, 0 },
		{ GCRYMPI_FMT_HEX, "-ff", { '-', '0', '0', 'F', 'F', 0 }, 0 },
		{ GCRYMPI_FMT_HEX, "0", { '0', '0', 0 }, 0 },
		{ GCRYMPI_FMT_USG, "-1ff", { 0x01, 0xff }, 0 },
		{ GCRYMPI_FMT_NONE, "1", {}, -22 },
		{ (enum gcry_mpi_format)9, "1", {}, -22 },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(std::to_string(r.fmt) + " " + r.value);
		mpi_ptr a = H(r.value);
		size_t n = 99;
		unsigned char buf[32];
		int ret = mpi_print(r.fmt, buf, sizeof(buf), &n, a.get());
		EXPECT_EQ(ret, r.ret);
		if (ret) {
			EXPECT_EQ(n, 0u);
			continue;
		}
		ASSERT_EQ(n, r.bytes.size());
		EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), r.bytes);
		/* without a buffer: only the size */
		n = 99;
		EXPECT_EQ(mpi_print(r.fmt, nullptr, 0, &n, a.get()), 0);
		EXPECT_EQ(n, r.bytes.size());
		/* one byte short: -7 and nothing written */
		if (!r.bytes.empty()) {
			memset(buf, 0x5a, sizeof(buf));
			n = 99;
			EXPECT_EQ(mpi_print(r.fmt, buf, r.bytes.size() - 1, &n, a.get()), -7);
			EXPECT_EQ(n, 0u);
			EXPECT_EQ(buf[0], 0x5a);
		}
	}
}

TEST(Mpi, BitOperations)
{
	mpi_ptr a = H("0");
	mpi_set_bit(a.get(), 130);
	EXPECT_EQ(hex(a.get()), "400000000000000000000000000000000");
	EXPECT_EQ(mpi_get_nbits(a.get()), 131u);
	EXPECT_TRUE(mpi_test_bit(a.get(), 130));
	EXPECT_FALSE(mpi_test_bit(a.get(), 129));
	EXPECT_FALSE(mpi_test_bit(a.get(), 5000));
	mpi_set_bit(a.get(), 3);
	mpi_clear_bit(a.get(), 130);
	EXPECT_EQ(hex(a.get()), "8");
	EXPECT_EQ(a->nlimbs, 1);

	mpi_ptr b = H("ffffffffffffffffffffffff");
	mpi_set_highbit(b.get(), 40);
	EXPECT_EQ(hex(b.get()), "1ffffffffff");
	mpi_set_highbit(b.get(), 100);
	EXPECT_EQ(hex(b.get()), "1000000000000001ffffffffff");
	mpi_clear_highbit(b.get(), 8);
	EXPECT_EQ(hex(b.get()), "ff");
	mpi_clear_highbit(b.get(), 900); /* beyond the value: unchanged */
	EXPECT_EQ(hex(b.get()), "ff");
	mpi_clear_highbit(b.get(), 0);
	EXPECT_EQ(hex(b.get()), "0");

	mpi_ptr c = H("123");
	mpi_lshift_limbs(c.get(), 2);
	EXPECT_EQ(hex(c.get()), "12300000000000000000000000000000000");
	mpi_rshift_limbs(c.get(), 1);
	EXPECT_EQ(hex(c.get()), "1230000000000000000");
	mpi_rshift_limbs(c.get(), 5);
	EXPECT_EQ(hex(c.get()), "0");
	EXPECT_EQ(mpi_get_nbits(c.get()), 0u);
}

TEST(Mpi, CopySetSwapAndCompareUi)
{
	mpi_ptr a = H("-abcdef0123456789abcdef"), b = H("42");
	mpi_ptr c(mpi_copy(a.get()));
	EXPECT_EQ(hex(c.get()), "-abcdef0123456789abcdef");
	mpi_set(b.get(), a.get());
	EXPECT_EQ(hex(b.get()), "-abcdef0123456789abcdef");
	mpi_set_ui(b.get(), 17);
	EXPECT_EQ(hex(b.get()), "11");

	mpi_swap_cond(a.get(), b.get(), 0);
	EXPECT_EQ(hex(a.get()), "-abcdef0123456789abcdef");
	mpi_swap_cond(a.get(), b.get(), 1);
	EXPECT_EQ(hex(a.get()), "11");
	EXPECT_EQ(hex(b.get()), "-abcdef0123456789abcdef");

	MPI d = mpi_copy(b.get());
	mpi_snatch(c.get(), d);
	EXPECT_EQ(hex(c.get()), "-abcdef0123456789abcdef");

	EXPECT_EQ(mpi_cmp_ui(H("0").get(), 0), 0);
	EXPECT_LT(mpi_cmp_ui(H("0").get(), 1), 0);
	EXPECT_LT(mpi_cmp_ui(H("-5").get(), 1), 0);
	EXPECT_GT(mpi_cmp_ui(H("10000000000000000").get(), ~0UL), 0);
	EXPECT_EQ(mpi_cmp_ui(H("ffffffffffffffff").get(), ~0UL), 0);

	mpi_ptr e = H("fffffffffffffffff");
	mpi_add_ui(e.get(), e.get(), 1);
	EXPECT_EQ(hex(e.get()), "100000000000000000");
	mpi_sub_ui(e.get(), e.get(), 1);
	EXPECT_EQ(hex(e.get()), "fffffffffffffffff");
	mpi_ptr f = H("3");
	mpi_sub_ui(f.get(), f.get(), 5);
	EXPECT_EQ(hex(f.get()), "-2");

	mpi_ptr g(mpi_alloc(2));
	EXPECT_EQ(mpi_resize(g.get(), 1), 0);
	EXPECT_EQ(g->alloced, 2);
	EXPECT_EQ(mpi_resize(g.get(), 9), 0);
	EXPECT_EQ(g->alloced, 9);
	for (int i = 2; i < 9; i++)
		EXPECT_EQ(g->d[i], 0u);
}

TEST(Mpi, SharedConstants)
{
	host_log.clear();
	EXPECT_EQ(mpi_const(MPI_C_ONE), nullptr);
	EXPECT_NE(host_log.find("MPI: MPI subsystem not initialized\n"), std::string::npos);
	ASSERT_EQ(mpi_init(), 0);
	const char *want[] = { "0", "1", "2", "3", "4", "8" };
	for (int i = 0; i < MPI_NUMBER_OF_CONSTANTS; i++) {
		MPI c = mpi_const((enum gcry_mpi_constants)i);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(hex(c), want[i]);
		EXPECT_TRUE(c->flags & MPI_FLAG_CONST);
	}
	host_log.clear();
	EXPECT_EQ(mpi_const((enum gcry_mpi_constants)6), nullptr);
	EXPECT_NE(host_log.find("MPI: invalid mpi_const selector 6\n"), std::string::npos);
	/* A constant survives a stray free (ASan would see a use after free). */
	host_log.clear();
	mpi_free(mpi_const(MPI_C_TWO));
	EXPECT_NE(host_log.find("invalid flag value in mpi\n"), std::string::npos);
	EXPECT_EQ(hex(mpi_const(MPI_C_TWO)), "2");
}

TEST(Mpi, LimbDivisionWithFractionLimbs)
{
	/* 10 / 3 with two fraction limbs: quotient limbs 3.5555.. in base 2^64 */
	mpi_limb_t n[3] = { 10, 0, 0 };
	mpi_limb_t d = 3UL << 62; /* normalised 3: divide 10 << 62 */
	mpi_limb_t q[3];
	n[0] = 10UL << 60;
	mpi_limb_t top = mpihelp_divrem(q, 2, n, 1, &d, 1);
	/* (10 << 60) / (3 << 62) = 0.8333... = 0xd555...5 / 2^64 */
	EXPECT_EQ(top, 0u);
	EXPECT_EQ(q[1], 0xd555555555555555UL);
	EXPECT_EQ(q[0], 0x5555555555555555UL);
	EXPECT_EQ(mpihelp_mod_1(n, 0, 7), 0u);
	mpi_limb_t big[2] = { 5, 1 }; /* 2^64 + 5 */
	EXPECT_EQ(mpihelp_mod_1(big, 2, 7), (unsigned long)(((unsigned __int128)1 << 64 | 5) % 7));
}

} // namespace
