// Elliptic-curve point arithmetic against affine reference results from
// python (tests/host/ec_cases.py) on Weierstrass (a = p - 3, a = 0, a
// generic negative a), twisted Edwards (Ed25519 dialect and a 448-bit
// curve) and Montgomery curves over both special primes.
// stand-ins: host_printk host_slab
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <vemar/mpi.h>
#include "support/host_support.h"
#include "support/mpi_test_util.h"

namespace {

std::vector<std::vector<std::string>> reference_cases()
{
	return python_rows("ec_cases.py", 5);
}

struct point_holder {
	MPI_POINT p;
	explicit point_holder(const std::string &x, const std::string &y, const std::string &z)
	{
		p = mpi_point_new(0);
		mpi_set(p->x, H(x).get());
		mpi_set(p->y, H(y).get());
		mpi_set(p->z, H(z).get());
	}
	point_holder() { p = mpi_point_new(256); }
	~point_holder() { mpi_point_release(p); }
};

/* The affine form of r as "x y", "x" for Montgomery, or "inf". */
std::string affine(MPI_POINT r, struct mpi_ec_context *ctx)
{
	mpi_ptr x(mpi_alloc(0)), y(mpi_alloc(0));
	if (ctx->model == MPI_EC_MONTGOMERY) {
		if (!mpi_cmp_ui(r->z, 0))
			return hex(r->x) == "1" ? "inf" : "bad-infinity";
		if (mpi_ec_get_affine(x.get(), nullptr, r, ctx))
			return "fail";
		return hex(x.get());
	}
	if (mpi_ec_get_affine(x.get(), y.get(), r, ctx))
		return "inf";
	return hex(x.get()) + " " + hex(y.get());
}

TEST(Ec, PointArithmeticMatchesReference)
{
	auto rows = reference_cases();
	ASSERT_GT(rows.size(), 250u) << "python3 reference script did not run";
	struct mpi_ec_context ctx = {};
	bool have = false;
	std::string curve;
	std::map<std::string, int> seen;
	for (auto &r : rows) {
		if (r[0] == "curve") {
			if (have)
				mpi_ec_deinit(&ctx);
			curve = r[1];
			mpi_ptr p = H(r[4]), a = H(r[5]), b = H(r[6]);
			mpi_ec_init(&ctx, (enum gcry_mpi_ec_models)std::stoi(r[2]),
				    (enum ecc_dialects)std::stoi(r[3]), 0, p.get(), a.get(), b.get());
			have = true;
			continue;
		}
		SCOPED_TRACE(curve + ": " + r[0] + " " + r[1]);
		seen[curve + " " + r[0]]++;
		auto want = [&](size_t i) {
			if (ctx.model == MPI_EC_MONTGOMERY)
				return r[i];
			return r[i] == "inf" ? std::string("inf") : r[i] + " " + r[i + 1];
		};
		point_holder res;
		if (r[0] == "mul") {
			point_holder in(r[2], r[3], r[4]);
			mpi_ec_mul_point(res.p, H(r[1]).get(), in.p, &ctx);
			EXPECT_EQ(affine(res.p, &ctx), want(5));
			if (ctx.model == MPI_EC_EDWARDS && r[1] == "0") {
				/* the neutral point (0 : 1 : 1), projectively */
				EXPECT_EQ(hex(res.p->x), "0");
				EXPECT_EQ(mpi_cmp(res.p->y, res.p->z), 0);
				EXPECT_NE(mpi_cmp_ui(res.p->z, 0), 0);
			}
			if (ctx.model != MPI_EC_EDWARDS && r[1] == "0")
				EXPECT_EQ(mpi_cmp_ui(res.p->z, 0), 0);
			/* in place (small scalars only: the long ones add time, not cover) */
			if (r[1].size() == 1) {
				mpi_ec_mul_point(in.p, H(r[1]).get(), in.p, &ctx);
				EXPECT_EQ(affine(in.p, &ctx), want(5));
			}
		} else if (r[0] == "add") {
			point_holder p1(r[1], r[2], r[3]), p2(r[4], r[5], r[6]);
			mpi_ec_add_points(res.p, p1.p, p2.p, &ctx);
			EXPECT_EQ(affine(res.p, &ctx), want(7));
		} else if (r[0] == "dup") {
			point_holder p1(r[1], r[2], r[3]);
			mpi_ec_dup_point(res.p, p1.p, &ctx);
			EXPECT_EQ(affine(res.p, &ctx), want(4));
			mpi_ec_dup_point(p1.p, p1.p, &ctx);
			EXPECT_EQ(affine(p1.p, &ctx), want(4));
		} else if (r[0] == "on") {
			point_holder p1(r[1], r[2], r[3]);
			EXPECT_EQ(mpi_ec_curve_point(p1.p, &ctx), r[4] == "1");
		}
	}
	if (have)
		mpi_ec_deinit(&ctx);
	for (const char *c : { "p256", "secp256k1", "m127", "ed25519", "ed448", "curve25519", "curve448" })
		EXPECT_GT(seen[std::string(c) + " mul"], 15) << c;
}

TEST(Ec, ContextSetUp)
{
	struct mpi_ec_context ctx;
	mpi_ptr p = H("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
	mpi_ptr a = H("1db41"), b = H("1");
	mpi_ec_init(&ctx, MPI_EC_MONTGOMERY, ECC_DIALECT_STANDARD, 0, p.get(), a.get(), b.get());
	EXPECT_EQ(ctx.nbits, 255u);
	ASSERT_NE(ctx.bad_points, nullptr);
	int n = 0;
	while (ctx.bad_points[n])
		n++;
	EXPECT_EQ(n, 7);
	EXPECT_EQ(ctx.t.scratch[0], nullptr);
	mpi_ec_deinit(&ctx);

	/* Ed25519: the field size is 256 whatever p's length; a negative a
	 * becomes p - |a|. */
	mpi_ptr m1 = H("-1");
	mpi_ec_init(&ctx, MPI_EC_EDWARDS, ECC_DIALECT_ED25519, 0, p.get(), m1.get(), b.get());
	EXPECT_EQ(ctx.nbits, 256u);
	EXPECT_EQ(hex(ctx.a), "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec");
	EXPECT_EQ(ctx.bad_points, nullptr);
	for (auto *s : ctx.t.scratch)
		EXPECT_NE(s, nullptr);
	mpi_ec_deinit(&ctx);

	mpi_ptr q = H("fffffffffffffffffffffffffffffffffffffffffffffffffffffffe"
		      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
	mpi_ec_init(&ctx, MPI_EC_MONTGOMERY, ECC_DIALECT_STANDARD, 0, q.get(), a.get(), b.get());
	ASSERT_NE(ctx.bad_points, nullptr);
	auto mul448 = ctx.mulm;
	mpi_ec_deinit(&ctx);

	/* the two special primes get their own field operations */
	mpi_ec_init(&ctx, MPI_EC_MONTGOMERY, ECC_DIALECT_STANDARD, 0, p.get(), a.get(), b.get());
	auto mul25519 = ctx.mulm;
	mpi_ec_deinit(&ctx);
	mpi_ptr generic = H("7fffffffffffffffffffffffffffffff");
	mpi_ec_init(&ctx, MPI_EC_WEIERSTRASS, ECC_DIALECT_STANDARD, 0, generic.get(), a.get(), b.get());
	EXPECT_EQ(ctx.bad_points, nullptr);
	EXPECT_NE(ctx.mulm, mul448);
	EXPECT_NE(ctx.mulm, mul25519);
	EXPECT_NE(mul448, mul25519);
	/* an unreduced operand still comes out reduced */
	mpi_ec_deinit(&ctx);
	mpi_ec_init(&ctx, MPI_EC_EDWARDS, ECC_DIALECT_ED25519, 0, p.get(), a.get(), b.get());
	mpi_ptr big = H("-123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123"), w(mpi_alloc(0));
	ctx.mulm(w.get(), big.get(), big.get(), &ctx);
	mpi_ptr want(mpi_alloc(0));
	mpi_mulm(want.get(), big.get(), big.get(), p.get());
	EXPECT_EQ(mpi_cmp(w.get(), want.get()), 0);
	ctx.subm(w.get(), H("1").get(), H("2").get(), &ctx);
	EXPECT_EQ(hex(w.get()), "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec");
	mpi_ec_deinit(&ctx);
}

TEST(Ec, AffineCornerCases)
{
	struct mpi_ec_context ctx;
	mpi_ptr p = H("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
	mpi_ptr a = H("1db41"), b = H("1");
	mpi_ec_init(&ctx, MPI_EC_MONTGOMERY, ECC_DIALECT_STANDARD, 0, p.get(), a.get(), b.get());
	point_holder pt("9", "0", "1");
	mpi_ptr x(mpi_alloc(0)), y(mpi_alloc(0));
	host_log.clear();
	EXPECT_EQ(mpi_ec_get_affine(x.get(), y.get(), pt.p, &ctx), -1);
	EXPECT_NE(host_log.find("mpi_ec_get_affine: Getting Y-coordinate on Montgomery is not supported\n"),
		  std::string::npos);
	EXPECT_EQ(mpi_ec_get_affine(x.get(), nullptr, pt.p, &ctx), 0);
	EXPECT_EQ(hex(x.get()), "9");
	EXPECT_TRUE(mpi_ec_curve_point(pt.p, &ctx));
	point_holder inf("1", "0", "0");
	EXPECT_EQ(mpi_ec_get_affine(x.get(), nullptr, inf.p, &ctx), -1);
	EXPECT_FALSE(mpi_ec_curve_point(inf.p, &ctx));
	mpi_ec_deinit(&ctx);

	/* A Jacobian point whose z has no inverse (z = p is refused before
	 * that by the range check; z = 2p - p... use a composite modulus). */
	mpi_ptr n = H("f"), wa = H("1"), wb = H("1");
	mpi_ec_init(&ctx, MPI_EC_WEIERSTRASS, ECC_DIALECT_STANDARD, 0, n.get(), wa.get(), wb.get());
	point_holder noinv("1", "1", "3");
	host_log.clear();
	mpi_ec_get_affine(x.get(), y.get(), noinv.p, &ctx);
	EXPECT_NE(host_log.find("ec_invm: inverse does not exist:\n"), std::string::npos);
	mpi_ec_deinit(&ctx);
}

} // namespace
