/* Elliptic-curve point arithmetic over prime fields: Weierstrass curves in
 * Jacobian coordinates, twisted Edwards curves in projective coordinates
 * and Montgomery curves through the x-only ladder.  Field arithmetic goes
 * through the context's operation table so that the two special primes
 * get their fixed-size reductions. */
#include "mpi-internal.h"
#include <vemar/errno.h>
#include <vemar/printk.h>
#include <vemar/slab.h>

using namespace mpi_detail;

namespace {

/* ---- generic field operations ---- */

void ec_mod(MPI w, struct mpi_ec_context *ec)
{
	if (ec->t.p_barrett)
		mpi_mod_barrett(w, w, ec->t.p_barrett);
	else
		mpi_mod(w, w, ec->p);
	/* Barrett keeps the sign of a negative input; fields want [0, p). */
	if (mpi_is_neg(w))
		mpi_add(w, w, ec->p);
}

void ec_addm(MPI w, MPI u, MPI v, struct mpi_ec_context *ctx)
{
	mpi_add(w, u, v);
	ec_mod(w, ctx);
}

void ec_subm(MPI w, MPI u, MPI v, struct mpi_ec_context *ec)
{
	mpi_sub(w, u, v);
	while (mpi_is_neg(w))
		mpi_add(w, w, ec->p);
	ec_mod(w, ec);
}

void ec_mulm(MPI w, MPI u, MPI v, struct mpi_ec_context *ctx)
{
	mpi_mul(w, u, v);
	ec_mod(w, ctx);
}

void ec_mul2(MPI w, MPI u, struct mpi_ec_context *ctx)
{
	mpi_lshift(w, u, 1);
	ec_mod(w, ctx);
}

void ec_pow2(MPI w, const MPI b, struct mpi_ec_context *ctx)
{
	mpi_mul(w, b, b);
	ec_mod(w, ctx);
}

void ec_powm(MPI w, MPI b, MPI e, struct mpi_ec_context *ctx)
{
	mpi_powm(w, b, e, ctx->p);
	if (mpi_is_neg(w))
		mpi_add(w, w, ctx->p);
}

void ec_invm(MPI x, MPI a, struct mpi_ec_context *ctx)
{
	if (!mpi_invm(x, a, ctx->p))
		pr_err("ec_invm: inverse does not exist:\n");
}

/* ---- fixed-size arithmetic for 2^255 - 19 and 2^448 - 2^224 - 1 ---- */

constexpr int LIMB25519 = 4;
constexpr int LIMB448 = 7;
constexpr int FOLD_LIMBS = 16;

constexpr mpi_limb_t p25519[LIMB25519] = { 0xffffffffffffffedUL, ~0UL, ~0UL, 0x7fffffffffffffffUL };
constexpr mpi_limb_t p448[LIMB448] = { ~0UL, ~0UL, ~0UL, 0xfffffffeffffffffUL, ~0UL, ~0UL, ~0UL };

/* Copy a reduced, non-negative field element into n zero-padded limbs;
 * anything else (which the fixed paths are not built for) is refused so
 * the caller can fall back to the generic operation. */
bool load(mpi_limb_t *dst, MPI u, int n)
{
	mpi_normalize(u);
	if (u->nlimbs > n || mpi_is_neg(u))
		return false;
	for (int i = 0; i < n; i++)
		dst[i] = i < u->nlimbs ? u->d[i] : 0;
	return true;
}

void store(MPI w, const mpi_limb_t *src, int n)
{
	if (mpi_resize(w, n) < 0)
		return;
	for (int i = 0; i < n; i++)
		w->d[i] = src[i];
	w->nlimbs = n;
	w->sign = 0;
	mpi_normalize(w);
}

/* {r, n + 1} -= p when it is at least p, by mask: the same limbs are
 * touched either way. */
void cond_sub_p(mpi_limb_t *r, const mpi_limb_t *p, int n)
{
	mpi_limb_t t[LIMB448 + 1];
	mpi_limb_t borrow = mpihelp_sub_n(t, r, (mpi_ptr_t)p, n);
	borrow = mpihelp_sub_1(t + n, r + n, 1, borrow);
	mpi_limb_t keep = (mpi_limb_t)0 - borrow; /* all ones: r < p, keep r */
	for (int i = 0; i <= n; i++)
		r[i] = (r[i] & keep) | (t[i] & ~keep);
}

/* x (FOLD_LIMBS limbs) mod 2^255 - 19: 2^255 = 19, folded a fixed number
 * of times so the work does not depend on the value. */
void reduce_25519(mpi_limb_t *r, mpi_limb_t *x)
{
	for (int round = 0; round < 3; round++) {
		/* high part: x >> 255 */
		mpi_limb_t hi[FOLD_LIMBS];
		MPN_ZERO(hi, FOLD_LIMBS);
		mpihelp_rshift(hi, x + 3, FOLD_LIMBS - 3, 63);
		x[3] &= 0x7fffffffffffffffUL;
		MPN_ZERO(x + 4, FOLD_LIMBS - 4);
		mpi_limb_t t[FOLD_LIMBS];
		MPN_ZERO(t, FOLD_LIMBS);
		t[FOLD_LIMBS - 1] = mpihelp_mul_1(t, hi, FOLD_LIMBS - 1, 19);
		mpihelp_add_n(x, x, t, FOLD_LIMBS);
	}
	/* x < 2^255 + small: at most one subtraction of p. */
	cond_sub_p(x, p25519, LIMB25519);
	MPN_COPY(r, x, LIMB25519);
}

/* x mod 2^448 - 2^224 - 1 with 2^448 = 2^224 + 1: x = L + H + H * 2^224. */
void reduce_448(mpi_limb_t *r, mpi_limb_t *x)
{
	for (int round = 0; round < 4; round++) {
		mpi_limb_t hi[FOLD_LIMBS], t[FOLD_LIMBS];
		MPN_ZERO(hi, FOLD_LIMBS);
		MPN_COPY(hi, x + LIMB448, FOLD_LIMBS - LIMB448);
		MPN_ZERO(x + LIMB448, FOLD_LIMBS - LIMB448);
		mpihelp_add_n(x, x, hi, FOLD_LIMBS);
		/* hi << 224 = (hi << 32) placed three limbs up */
		MPN_ZERO(t, FOLD_LIMBS);
		mpi_limb_t shifted[FOLD_LIMBS];
		shifted[FOLD_LIMBS - 3] = 0;
		mpi_limb_t cy = mpihelp_lshift(shifted, hi, FOLD_LIMBS - 4, 32);
		shifted[FOLD_LIMBS - 4] = cy;
		MPN_COPY(t + 3, shifted, FOLD_LIMBS - 3);
		mpihelp_add_n(x, x, t, FOLD_LIMBS);
	}
	/* x < 2p now, possibly with bit 448 set: two conditional
	 * subtractions over eight limbs cover it. */
	cond_sub_p(x, p448, LIMB448);
	cond_sub_p(x, p448, LIMB448);
	MPN_COPY(r, x, LIMB448);
}

template <int N, void (*Reduce)(mpi_limb_t *, mpi_limb_t *), const mpi_limb_t *P>
struct special_field {
	static void addm(MPI w, MPI u, MPI v, struct mpi_ec_context *ctx)
	{
		mpi_limb_t a[N], b[N], x[FOLD_LIMBS];
		if (!load(a, u, N) || !load(b, v, N)) {
			ec_addm(w, u, v, ctx);
			return;
		}
		MPN_ZERO(x, FOLD_LIMBS);
		x[N] = mpihelp_add_n(x, a, b, N);
		Reduce(x, x);
		store(w, x, N);
	}
	static void subm(MPI w, MPI u, MPI v, struct mpi_ec_context *ctx)
	{
		mpi_limb_t a[N], b[N], t[N];
		if (!load(a, u, N) || !load(b, v, N)) {
			ec_subm(w, u, v, ctx);
			return;
		}
		mpi_limb_t borrow = mpihelp_sub_n(a, a, b, N);
		/* add p back when the difference went negative */
		mpi_limb_t mask = (mpi_limb_t)0 - borrow;
		for (int i = 0; i < N; i++)
			t[i] = P[i] & mask;
		mpihelp_add_n(a, a, t, N);
		store(w, a, N);
	}
	static void mulm(MPI w, MPI u, MPI v, struct mpi_ec_context *ctx)
	{
		mpi_limb_t a[N], b[N], x[FOLD_LIMBS], top;
		if (!load(a, u, N) || !load(b, v, N)) {
			ec_mulm(w, u, v, ctx);
			return;
		}
		MPN_ZERO(x, FOLD_LIMBS);
		mpihelp_mul(x, a, N, b, N, &top);
		Reduce(x, x);
		store(w, x, N);
	}
	static void mul2(MPI w, MPI u, struct mpi_ec_context *ctx)
	{
		addm(w, u, u, ctx);
	}
	static void pow2(MPI w, const MPI b, struct mpi_ec_context *ctx)
	{
		mulm(w, b, b, ctx);
	}
};

using field_25519 = special_field<LIMB25519, reduce_25519, p25519>;
using field_448 = special_field<LIMB448, reduce_448, p448>;

bool equals_limbs(MPI p, const mpi_limb_t *limbs, int n)
{
	mpi_normalize(p);
	if (p->nlimbs != n || p->sign)
		return false;
	return !mpihelp_cmp(p->d, (mpi_ptr_t)limbs, n);
}

/* x coordinates of the points of small order, checked by key exchange. */
const char *const curve25519_bad_points[] = {
	"0x0000000000000000000000000000000000000000000000000000000000000000",
	"0x0000000000000000000000000000000000000000000000000000000000000001",
	"0x00b8495f16056286fdb1329ceb8d09da6ac49ff1fae35616aeb8413b7c7aebe0",
	"0x57119fd0dd4e22d8868e1c58c45c44045bef839c55b1d0b1248c50a3bc959c5f",
	"0x7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec",
	"0x7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",
	"0x7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee",
	nullptr,
};

const char *const curve448_bad_points[] = {
	"0x00000000000000000000000000000000000000000000000000000000"
	"00000000000000000000000000000000000000000000000000000000",
	"0x00000000000000000000000000000000000000000000000000000000"
	"00000000000000000000000000000000000000000000000000000001",
	"0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffe"
	"fffffffffffffffffffffffffffffffffffffffffffffffffffffffe",
	"0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffe"
	"ffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
	"0x00000000000000000000000000000000000000000000000000000001"
	"00000000000000000000000000000000000000000000000000000000",
	nullptr,
};

/* ---- helpers on the context ---- */

int ec_get_a_is_pminus3(struct mpi_ec_context *ec)
{
	if (!ec->t.valid.a_is_pminus3) {
		ec->t.valid.a_is_pminus3 = 1;
		MPI tmp = mpi_alloc_like(ec->p);
		if (!tmp)
			return 0;
		mpi_sub_ui(tmp, ec->p, 3);
		ec->t.a_is_pminus3 = !mpi_cmp(ec->a, tmp);
		mpi_free(tmp);
	}
	return ec->t.a_is_pminus3;
}

MPI ec_get_two_inv_p(struct mpi_ec_context *ec)
{
	if (!ec->t.valid.two_inv_p) {
		ec->t.valid.two_inv_p = 1;
		if (!ec->t.two_inv_p)
			ec->t.two_inv_p = mpi_alloc(0);
		MPI two = mpi_alloc_set_ui(2);
		if (ec->t.two_inv_p && two)
			ec_invm(ec->t.two_inv_p, two, ec);
		mpi_free(two);
	}
	return ec->t.two_inv_p;
}

void point_set(MPI_POINT d, MPI_POINT s)
{
	mpi_set(d->x, s->x);
	mpi_set(d->y, s->y);
	mpi_set(d->z, s->z);
}

void point_resize(MPI_POINT p, struct mpi_ec_context *ctx)
{
	unsigned nlimbs = (unsigned)ctx->p->nlimbs;
	mpi_resize(p->x, nlimbs);
	mpi_resize(p->y, nlimbs);
	mpi_resize(p->z, nlimbs);
}

void point_swap_cond(MPI_POINT d, MPI_POINT s, unsigned long swap)
{
	mpi_swap_cond(d->x, s->x, swap);
	mpi_swap_cond(d->y, s->y, swap);
	mpi_swap_cond(d->z, s->z, swap);
}

/* Scratch integers for the Montgomery ladder, which has no context scratch. */
struct scratch {
	MPI v[MPI_EC_SCRATCH] = {};
	bool ok = true;
	explicit scratch(struct mpi_ec_context *ctx)
	{
		for (auto &m : v) {
			m = mpi_alloc((unsigned)ctx->p->nlimbs * 2 + 1);
			ok = ok && m;
		}
	}
	~scratch()
	{
		for (auto &m : v)
			mpi_free(m);
	}
	MPI operator[](int i) const { return v[i]; }
};

/* ---- Weierstrass, Jacobian coordinates ---- */

void dup_point_weierstrass(MPI_POINT result, MPI_POINT point, struct mpi_ec_context *ctx)
{
	if (!mpi_cmp_ui(point->y, 0) || !mpi_cmp_ui(point->z, 0)) {
		/* doubling a point of order 2, or infinity: infinity */
		mpi_set_ui(result->x, 1);
		mpi_set_ui(result->y, 1);
		mpi_set_ui(result->z, 0);
		return;
	}
	MPI *s = ctx->t.scratch;
	MPI t1 = s[0], t2 = s[1], l1 = s[2], l2 = s[3], l3 = s[4];
	MPI x3 = s[5], y3 = s[6], z3 = s[7];
	MPI x = point->x, y = point->y, z = point->z;

	if (ec_get_a_is_pminus3(ctx)) {
		/* L1 = 3(X - Z^2)(X + Z^2) */
		ctx->pow2(t1, z, ctx);
		ctx->subm(l1, x, t1, ctx);
		ctx->addm(t2, x, t1, ctx);
		ctx->mulm(l1, l1, t2, ctx);
		ctx->addm(t2, l1, l1, ctx);
		ctx->addm(l1, l1, t2, ctx);
	} else {
		/* L1 = 3X^2 + aZ^4 */
		ctx->pow2(l1, x, ctx);
		ctx->addm(t2, l1, l1, ctx);
		ctx->addm(l1, l1, t2, ctx);
		ctx->pow2(t1, z, ctx);
		ctx->pow2(t1, t1, ctx);
		ctx->mulm(t1, t1, ctx->a, ctx);
		ctx->addm(l1, l1, t1, ctx);
	}
	/* Z3 = 2YZ */
	ctx->mulm(z3, y, z, ctx);
	ctx->mul2(z3, z3, ctx);
	/* L2 = 4XY^2 */
	ctx->pow2(t2, y, ctx);
	ctx->mulm(l2, t2, x, ctx);
	ctx->mul2(l2, l2, ctx);
	ctx->mul2(l2, l2, ctx);
	/* X3 = L1^2 - 2L2 */
	ctx->pow2(x3, l1, ctx);
	ctx->mul2(t1, l2, ctx);
	ctx->subm(x3, x3, t1, ctx);
	/* L3 = 8Y^4 */
	ctx->pow2(t2, t2, ctx);
	ctx->mul2(l3, t2, ctx);
	ctx->mul2(l3, l3, ctx);
	ctx->mul2(l3, l3, ctx);
	/* Y3 = L1(L2 - X3) - L3 */
	ctx->subm(y3, l2, x3, ctx);
	ctx->mulm(y3, y3, l1, ctx);
	ctx->subm(y3, y3, l3, ctx);

	mpi_set(result->x, x3);
	mpi_set(result->y, y3);
	mpi_set(result->z, z3);
}

void add_points_weierstrass(MPI_POINT result, MPI_POINT p1, MPI_POINT p2, struct mpi_ec_context *ctx)
{
	MPI x1 = p1->x, y1 = p1->y, z1 = p1->z;
	MPI x2 = p2->x, y2 = p2->y, z2 = p2->z;

	if (!mpi_cmp_ui(z1, 0)) {
		point_set(result, p2);
		return;
	}
	if (!mpi_cmp_ui(z2, 0)) {
		point_set(result, p1);
		return;
	}
	MPI *s = ctx->t.scratch;
	MPI l1 = s[0], l2 = s[1], l3 = s[2], l4 = s[3], l5 = s[4], l6 = s[5], l7 = s[6], l8 = s[7],
	    l9 = s[8], t1 = s[9], t2 = s[10], x3 = s[11];

	/* l1 = x1 z2^2, l2 = x2 z1^2, l3 = l1 - l2 */
	ctx->pow2(t1, z2, ctx);
	ctx->mulm(l1, x1, t1, ctx);
	ctx->pow2(t2, z1, ctx);
	ctx->mulm(l2, x2, t2, ctx);
	ctx->subm(l3, l1, l2, ctx);
	/* l4 = y1 z2^3, l5 = y2 z1^3, l6 = l4 - l5 */
	ctx->mulm(t1, t1, z2, ctx);
	ctx->mulm(l4, y1, t1, ctx);
	ctx->mulm(t2, t2, z1, ctx);
	ctx->mulm(l5, y2, t2, ctx);
	ctx->subm(l6, l4, l5, ctx);

	if (!mpi_cmp_ui(l3, 0)) {
		if (!mpi_cmp_ui(l6, 0)) {
			/* same point */
			dup_point_weierstrass(result, p1, ctx);
		} else {
			/* opposite points */
			mpi_set_ui(result->x, 1);
			mpi_set_ui(result->y, 1);
			mpi_set_ui(result->z, 0);
		}
		return;
	}
	/* l7 = l1 + l2, l8 = l4 + l5 */
	ctx->addm(l7, l1, l2, ctx);
	ctx->addm(l8, l4, l5, ctx);
	/* z3 = z1 z2 l3 (kept in l9 until the inputs are consumed) */
	ctx->mulm(l9, z1, z2, ctx);
	ctx->mulm(l9, l9, l3, ctx);
	/* x3 = l6^2 - l7 l3^2 */
	ctx->pow2(t1, l6, ctx);
	ctx->pow2(t2, l3, ctx);
	ctx->mulm(t2, t2, l7, ctx);
	ctx->subm(x3, t1, t2, ctx);
	/* t2 = l7 l3^2 - 2 x3 = l9' ; y3 = (l9' l6 - l8 l3^3) / 2 */
	ctx->mul2(t1, x3, ctx);
	ctx->subm(t1, t2, t1, ctx);
	ctx->mulm(t1, t1, l6, ctx);
	ctx->pow2(t2, l3, ctx);
	ctx->mulm(t2, t2, l3, ctx);
	ctx->mulm(t2, t2, l8, ctx);
	ctx->subm(t1, t1, t2, ctx);
	ctx->mulm(t1, t1, ec_get_two_inv_p(ctx), ctx);

	mpi_set(result->x, x3);
	mpi_set(result->y, t1);
	mpi_set(result->z, l9);
}

/* ---- twisted Edwards, projective coordinates ---- */

/* a*c, with a = -1 for the Ed25519 dialect */
void edwards_times_a(MPI w, MPI c, struct mpi_ec_context *ctx)
{
	if (ctx->dialect == ECC_DIALECT_ED25519) {
		ctx->subm(w, ctx->p, c, ctx);
	} else {
		ctx->mulm(w, ctx->a, c, ctx);
	}
}

void dup_point_edwards(MPI_POINT result, MPI_POINT point, struct mpi_ec_context *ctx)
{
	MPI *s = ctx->t.scratch;
	MPI B = s[0], C = s[1], D = s[2], E = s[3], F = s[4], H = s[5], J = s[6];
	MPI X3 = s[7], Y3 = s[8], Z3 = s[9];
	MPI X1 = point->x, Y1 = point->y, Z1 = point->z;

	/* B = (X1 + Y1)^2, C = X1^2, D = Y1^2, E = aC, F = E + D */
	ctx->addm(B, X1, Y1, ctx);
	ctx->pow2(B, B, ctx);
	ctx->pow2(C, X1, ctx);
	ctx->pow2(D, Y1, ctx);
	edwards_times_a(E, C, ctx);
	ctx->addm(F, E, D, ctx);
	/* H = Z1^2, J = F - 2H */
	ctx->pow2(H, Z1, ctx);
	ctx->mul2(J, H, ctx);
	ctx->subm(J, F, J, ctx);
	/* X3 = (B - C - D) J, Y3 = F (E - D), Z3 = F J */
	ctx->subm(X3, B, C, ctx);
	ctx->subm(X3, X3, D, ctx);
	ctx->mulm(X3, X3, J, ctx);
	ctx->subm(Y3, E, D, ctx);
	ctx->mulm(Y3, Y3, F, ctx);
	ctx->mulm(Z3, F, J, ctx);

	mpi_set(result->x, X3);
	mpi_set(result->y, Y3);
	mpi_set(result->z, Z3);
}

void add_points_edwards(MPI_POINT result, MPI_POINT p1, MPI_POINT p2, struct mpi_ec_context *ctx)
{
	MPI *s = ctx->t.scratch;
	MPI A = s[0], B = s[1], C = s[2], D = s[3], E = s[4], F = s[5], G = s[6], tmp = s[7];
	MPI X3 = s[8], Y3 = s[9], Z3 = s[10];
	MPI X1 = p1->x, Y1 = p1->y, Z1 = p1->z;
	MPI X2 = p2->x, Y2 = p2->y, Z2 = p2->z;

	/* A = Z1 Z2, B = A^2, C = X1 X2, D = Y1 Y2, E = d C D */
	ctx->mulm(A, Z1, Z2, ctx);
	ctx->pow2(B, A, ctx);
	ctx->mulm(C, X1, X2, ctx);
	ctx->mulm(D, Y1, Y2, ctx);
	ctx->mulm(E, ctx->b, C, ctx);
	ctx->mulm(E, E, D, ctx);
	/* F = B - E, G = B + E */
	ctx->subm(F, B, E, ctx);
	ctx->addm(G, B, E, ctx);
	/* X3 = A F ((X1 + Y1)(X2 + Y2) - C - D) */
	ctx->addm(tmp, X1, Y1, ctx);
	ctx->addm(X3, X2, Y2, ctx);
	ctx->mulm(X3, X3, tmp, ctx);
	ctx->subm(X3, X3, C, ctx);
	ctx->subm(X3, X3, D, ctx);
	ctx->mulm(X3, X3, F, ctx);
	ctx->mulm(X3, X3, A, ctx);
	/* Y3 = A G (D - aC) */
	edwards_times_a(tmp, C, ctx);
	ctx->subm(Y3, D, tmp, ctx);
	ctx->mulm(Y3, Y3, G, ctx);
	ctx->mulm(Y3, Y3, A, ctx);
	/* Z3 = F G */
	ctx->mulm(Z3, F, G, ctx);

	mpi_set(result->x, X3);
	mpi_set(result->y, Y3);
	mpi_set(result->z, Z3);
}

/* ---- Montgomery ladder step ---- */

/* prd = 2 * p1 and sum = p1 + p2 on X/Z coordinates, where dif is the x
 * coordinate of p2 - p1 (the base point throughout the ladder). */
void montgomery_ladder(MPI_POINT prd, MPI_POINT sum, MPI_POINT p1, MPI_POINT p2, MPI dif_x,
		       struct mpi_ec_context *ctx, scratch &s)
{
	MPI A = s[0], AA = s[1], B = s[2], BB = s[3], E = s[4], C = s[5], D = s[6], DA = s[7], CB = s[8],
	    t = s[9];

	ctx->addm(A, p1->x, p1->z, ctx);
	ctx->subm(B, p1->x, p1->z, ctx);
	ctx->addm(C, p2->x, p2->z, ctx);
	ctx->subm(D, p2->x, p2->z, ctx);
	ctx->pow2(AA, A, ctx);
	ctx->pow2(BB, B, ctx);
	ctx->subm(E, AA, BB, ctx);
	ctx->mulm(DA, D, A, ctx);
	ctx->mulm(CB, C, B, ctx);

	/* sum: X = (DA + CB)^2, Z = dif_x (DA - CB)^2 */
	ctx->addm(t, DA, CB, ctx);
	ctx->pow2(sum->x, t, ctx);
	ctx->subm(t, DA, CB, ctx);
	ctx->pow2(t, t, ctx);
	ctx->mulm(sum->z, t, dif_x, ctx);

	/* product: X = AA BB, Z = E (AA + a24 E) with a24 = ctx->a */
	ctx->mulm(prd->x, AA, BB, ctx);
	ctx->mulm(t, ctx->a, E, ctx);
	ctx->addm(t, t, AA, ctx);
	ctx->mulm(prd->z, t, E, ctx);
}

} // namespace

extern "C" {

void mpi_point_init(MPI_POINT p)
{
	p->x = mpi_alloc(0);
	p->y = mpi_alloc(0);
	p->z = mpi_alloc(0);
}

void mpi_point_free_parts(MPI_POINT p)
{
	mpi_free(p->x);
	p->x = nullptr;
	mpi_free(p->y);
	p->y = nullptr;
	mpi_free(p->z);
	p->z = nullptr;
}

MPI_POINT mpi_point_new(unsigned int nbits)
{
	MPI_POINT p = (MPI_POINT)kmalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return nullptr;
	unsigned nlimbs = DIV_ROUND_UP(nbits, BITS_PER_MPI_LIMB);
	p->x = mpi_alloc(nlimbs);
	p->y = mpi_alloc(nlimbs);
	p->z = mpi_alloc(nlimbs);
	if (!p->x || !p->y || !p->z) {
		mpi_point_release(p);
		return nullptr;
	}
	return p;
}

void mpi_point_release(MPI_POINT p)
{
	if (!p)
		return;
	mpi_point_free_parts(p);
	kfree(p);
}

void mpi_ec_init(struct mpi_ec_context *ctx, enum gcry_mpi_ec_models model, enum ecc_dialects dialect,
		 int flags, MPI p, MPI a, MPI b)
{
	memset(ctx, 0, sizeof(*ctx));
	ctx->model = model;
	ctx->dialect = dialect;
	ctx->flags = flags;
	ctx->nbits = dialect == ECC_DIALECT_ED25519 ? 256 : mpi_get_nbits(p);
	ctx->p = mpi_copy(p);
	ctx->a = mpi_alloc(0);
	ctx->b = mpi_alloc(0);
	if (!ctx->p || !ctx->a || !ctx->b)
		return;
	/* A negative coefficient stands for p - |value|. */
	if (a) {
		if (mpi_is_neg(a))
			mpi_add(ctx->a, p, a);
		else
			mpi_set(ctx->a, a);
	}
	if (b) {
		if (mpi_is_neg(b))
			mpi_add(ctx->b, p, b);
		else
			mpi_set(ctx->b, b);
	}

	ctx->addm = ec_addm;
	ctx->subm = ec_subm;
	ctx->mulm = ec_mulm;
	ctx->mul2 = ec_mul2;
	ctx->pow2 = ec_pow2;

	const bool is25519 = equals_limbs(ctx->p, p25519, LIMB25519);
	const bool is448 = equals_limbs(ctx->p, p448, LIMB448);
	if (is25519) {
		ctx->addm = field_25519::addm;
		ctx->subm = field_25519::subm;
		ctx->mulm = field_25519::mulm;
		ctx->mul2 = field_25519::mul2;
		ctx->pow2 = field_25519::pow2;
	} else if (is448) {
		ctx->addm = field_448::addm;
		ctx->subm = field_448::subm;
		ctx->mulm = field_448::mulm;
		ctx->mul2 = field_448::mul2;
		ctx->pow2 = field_448::pow2;
	}

	const unsigned nlimbs = (unsigned)ctx->p->nlimbs;
	if (model == MPI_EC_MONTGOMERY) {
		if (is25519)
			ctx->bad_points = curve25519_bad_points;
		else if (is448)
			ctx->bad_points = curve448_bad_points;
	} else {
		for (auto &t : ctx->t.scratch)
			t = mpi_alloc(nlimbs);
	}
	mpi_resize(ctx->a, nlimbs);
	mpi_resize(ctx->b, nlimbs);
}

void mpi_ec_deinit(struct mpi_ec_context *ctx)
{
	mpi_barrett_free(ctx->t.p_barrett);
	mpi_free(ctx->p);
	mpi_free(ctx->a);
	mpi_free(ctx->b);
	mpi_point_release(ctx->G);
	mpi_free(ctx->n);
	mpi_free(ctx->d);
	mpi_point_release(ctx->Q);
	mpi_free(ctx->t.two_inv_p);
	for (auto &t : ctx->t.scratch) {
		mpi_free(t);
		t = nullptr;
	}
	memset(ctx, 0, sizeof(*ctx));
}

int mpi_ec_get_affine(MPI x, MPI y, MPI_POINT point, struct mpi_ec_context *ctx)
{
	if (!mpi_cmp_ui(point->z, 0))
		return -1;

	switch (ctx->model) {
	case MPI_EC_WEIERSTRASS: {
		MPI z1 = mpi_alloc(0), z2 = mpi_alloc(0);
		if (!z1 || !z2) {
			mpi_free(z1);
			mpi_free(z2);
			return -1;
		}
		ec_invm(z1, point->z, ctx);
		ctx->mulm(z2, z1, z1, ctx);
		if (x)
			ctx->mulm(x, point->x, z2, ctx);
		if (y) {
			ctx->mulm(z2, z2, z1, ctx);
			ctx->mulm(y, point->y, z2, ctx);
		}
		mpi_free(z1);
		mpi_free(z2);
		return 0;
	}
	case MPI_EC_MONTGOMERY:
		if (x)
			mpi_set(x, point->x);
		if (y) {
			pr_err("%s: Getting Y-coordinate on %s is not supported\n", "mpi_ec_get_affine",
			       "Montgomery");
			return -1;
		}
		return 0;
	case MPI_EC_EDWARDS: {
		MPI z = mpi_alloc(0);
		if (!z)
			return -1;
		ec_invm(z, point->z, ctx);
		if (x)
			ctx->mulm(x, point->x, z, ctx);
		if (y)
			ctx->mulm(y, point->y, z, ctx);
		mpi_free(z);
		return 0;
	}
	}
	return -1;
}

void mpi_ec_dup_point(MPI_POINT result, MPI_POINT point, struct mpi_ec_context *ctx)
{
	switch (ctx->model) {
	case MPI_EC_WEIERSTRASS:
		dup_point_weierstrass(result, point, ctx);
		break;
	case MPI_EC_EDWARDS:
		dup_point_edwards(result, point, ctx);
		break;
	case MPI_EC_MONTGOMERY:
		/* only inside the ladder */
		break;
	}
}

void mpi_ec_add_points(MPI_POINT result, MPI_POINT p1, MPI_POINT p2, struct mpi_ec_context *ctx)
{
	switch (ctx->model) {
	case MPI_EC_WEIERSTRASS:
		add_points_weierstrass(result, p1, p2, ctx);
		break;
	case MPI_EC_EDWARDS:
		add_points_edwards(result, p1, p2, ctx);
		break;
	case MPI_EC_MONTGOMERY:
		/* the ladder's differential addition is used instead */
		break;
	}
}

void mpi_ec_mul_point(MPI_POINT result, MPI scalar, MPI_POINT point, struct mpi_ec_context *ctx)
{
	if (ctx->model == MPI_EC_EDWARDS) {
		unsigned nbits = mpi_cmp(scalar, ctx->p) >= 0 ? mpi_get_nbits(scalar) : mpi_get_nbits(ctx->p);
		struct mpi_point base;
		mpi_point_init(&base);
		point_set(&base, point); /* result may be point */
		mpi_set_ui(result->x, 0);
		mpi_set_ui(result->y, 1);
		mpi_set_ui(result->z, 1);
		point_resize(result, ctx);
		for (int j = (int)nbits - 1; j >= 0; j--) {
			mpi_ec_dup_point(result, result, ctx);
			if (mpi_test_bit(scalar, (unsigned)j))
				mpi_ec_add_points(result, result, &base, ctx);
		}
		mpi_point_free_parts(&base);
		return;
	}

	if (ctx->model == MPI_EC_MONTGOMERY) {
		scratch s(ctx);
		struct mpi_point p1, p2, p1_, p2_;
		mpi_point_init(&p1);
		mpi_point_init(&p2);
		mpi_point_init(&p1_);
		mpi_point_init(&p2_);
		MPI base_x = mpi_copy(point->x);
		if (!s.ok || !base_x || !p1.x || !p1.y || !p1.z || !p2.x || !p2.y || !p2.z || !p1_.x ||
		    !p1_.y || !p1_.z || !p2_.x || !p2_.y || !p2_.z)
			goto mont_out;
		{
			unsigned nbits = mpi_get_nbits(scalar);
			/* q1 = infinity (1 : 0), q2 = the point (x : 1) */
			mpi_set_ui(p1.x, 1);
			mpi_set_ui(p1.z, 0);
			mpi_set(p2.x, base_x);
			mpi_set_ui(p2.z, 1);
			point_resize(&p1, ctx);
			point_resize(&p2, ctx);
			point_resize(&p1_, ctx);
			point_resize(&p2_, ctx);
			MPI_POINT q1 = &p1, q2 = &p2, prd = &p1_, sum = &p2_;
			for (int j = (int)nbits - 1; j >= 0; j--) {
				unsigned long sw = (unsigned long)mpi_test_bit(scalar, (unsigned)j);
				point_swap_cond(q1, q2, sw);
				montgomery_ladder(prd, sum, q1, q2, base_x, ctx, s);
				point_swap_cond(prd, sum, sw);
				MPI_POINT t = q1;
				q1 = prd;
				prd = t;
				t = q2;
				q2 = sum;
				sum = t;
			}
			/* after an odd number of rounds q1 is p1_: bring it home */
			point_swap_cond(&p1, &p1_, nbits & 1);

			mpi_clear(result->y);
			if (!mpi_cmp_ui(p1.z, 0)) {
				mpi_set_ui(result->x, 1);
				mpi_set_ui(result->z, 0);
			} else {
				MPI z = mpi_alloc(0);
				if (z) {
					ec_invm(z, p1.z, ctx);
					ctx->mulm(result->x, p1.x, z, ctx);
					mpi_set_ui(result->z, 1);
					mpi_free(z);
				}
			}
		}
mont_out:
		mpi_free(base_x);
		mpi_point_free_parts(&p1);
		mpi_point_free_parts(&p2);
		mpi_point_free_parts(&p1_);
		mpi_point_free_parts(&p2_);
		return;
	}

	/* Weierstrass: signed-digit double-and-add over h = 3k. */
	MPI x1 = mpi_alloc_like(ctx->p), y1 = mpi_alloc_like(ctx->p), h = mpi_alloc_like(ctx->p),
	    k = mpi_copy(scalar), yy = mpi_copy(point->y);
	struct mpi_point p2, p1inv;
	mpi_point_init(&p2);
	mpi_point_init(&p1inv);
	if (!x1 || !y1 || !h || !k || !yy || !p2.x || !p2.y || !p2.z || !p1inv.x || !p1inv.y || !p1inv.z)
		goto w_out;
	{
		MPI px = mpi_copy(point->x), pz = mpi_copy(point->z); /* result may be point */
		if (!px || !pz) {
			mpi_free(px);
			mpi_free(pz);
			goto w_out;
		}
		if (mpi_is_neg(k)) {
			k->sign = 0;
			ec_subm(yy, ctx->p, yy, ctx);
		}
		if (!mpi_cmp_ui(pz, 1)) {
			mpi_set(x1, px);
			mpi_set(y1, yy);
		} else {
			MPI z1 = mpi_alloc(0), z2 = mpi_alloc(0);
			if (z1 && z2) {
				ec_invm(z2, pz, ctx);
				ctx->mulm(z1, z2, z2, ctx);
				ctx->mulm(x1, px, z1, ctx);
				ctx->mulm(z2, z2, z1, ctx);
				ctx->mulm(y1, yy, z2, ctx);
			}
			mpi_free(z1);
			mpi_free(z2);
		}

		/* h = 3k: bits where h and k differ give the signed digits */
		mpi_set(h, k);
		mpi_add(h, h, k);
		mpi_add(h, h, k);
		const unsigned loops = mpi_get_nbits(h);
		if (loops < 2) {
			mpi_clear(result->x);
			mpi_clear(result->y);
			mpi_clear(result->z);
		} else {
			mpi_set(result->x, px);
			mpi_set(result->y, yy);
			mpi_set(result->z, pz);
			point_resize(result, ctx);
			mpi_set(p2.x, x1);
			mpi_set(p2.y, y1);
			mpi_set_ui(p2.z, 1);
			mpi_set(p1inv.x, x1);
			ec_subm(p1inv.y, ctx->p, y1, ctx);
			mpi_set_ui(p1inv.z, 1);
			for (int i = (int)loops - 2; i > 0; i--) {
				mpi_ec_dup_point(result, result, ctx);
				const int hb = mpi_test_bit(h, (unsigned)i), kb = mpi_test_bit(k, (unsigned)i);
				if (hb && !kb)
					mpi_ec_add_points(result, result, &p2, ctx);
				else if (!hb && kb)
					mpi_ec_add_points(result, result, &p1inv, ctx);
			}
		}
		mpi_free(px);
		mpi_free(pz);
	}
w_out:
	mpi_free(x1);
	mpi_free(y1);
	mpi_free(h);
	mpi_free(k);
	mpi_free(yy);
	mpi_point_free_parts(&p2);
	mpi_point_free_parts(&p1inv);
}

int mpi_ec_curve_point(MPI_POINT point, struct mpi_ec_context *ctx)
{
	if (mpi_cmpabs(point->x, ctx->p) >= 0 || mpi_cmpabs(point->y, ctx->p) >= 0 ||
	    mpi_cmpabs(point->z, ctx->p) >= 0)
		return 0;

	MPI x = mpi_alloc(0), y = mpi_alloc(0), w = mpi_alloc(0), xx = mpi_alloc(0);
	int res = 0;
	if (!x || !y || !w || !xx)
		goto out;

	switch (ctx->model) {
	case MPI_EC_WEIERSTRASS:
		if (mpi_ec_get_affine(x, y, point, ctx))
			goto out;
		/* y^2 = x^3 + a x + b */
		ctx->pow2(w, x, ctx);
		ctx->mulm(w, w, x, ctx);
		ctx->mulm(xx, ctx->a, x, ctx);
		ctx->addm(w, w, xx, ctx);
		ctx->addm(w, w, ctx->b, ctx);
		ctx->pow2(y, y, ctx);
		res = !mpi_cmp(y, w);
		break;
	case MPI_EC_MONTGOMERY: {
		if (mpi_ec_get_affine(x, nullptr, point, ctx))
			goto out;
		/* w = (A x + x^2 + 1) x / B with A = 4a + 2, B = 1/b */
		ctx->mul2(w, ctx->a, ctx);
		ctx->mul2(w, w, ctx);
		mpi_add_ui(w, w, 2);
		ec_mod(w, ctx);
		ctx->mulm(w, w, x, ctx);
		ctx->pow2(xx, x, ctx);
		ctx->addm(w, w, xx, ctx);
		mpi_add_ui(w, w, 1);
		ec_mod(w, ctx);
		ctx->mulm(w, w, x, ctx);
		ctx->mulm(w, w, ctx->b, ctx);
		/* Euler's criterion: w is a square exactly when w^((p-1)/2) = 1 */
		mpi_sub_ui(xx, ctx->p, 1);
		mpi_rshift(xx, xx, 1);
		ec_powm(w, w, xx, ctx);
		res = !mpi_cmp_ui(w, 1);
		break;
	}
	case MPI_EC_EDWARDS:
		if (mpi_ec_get_affine(x, y, point, ctx))
			goto out;
		/* a x^2 + y^2 - b x^2 y^2 = 1 */
		ctx->pow2(x, x, ctx);
		ctx->pow2(y, y, ctx);
		ctx->mulm(w, ctx->b, x, ctx);
		ctx->mulm(w, w, y, ctx);
		if (ctx->dialect == ECC_DIALECT_ED25519)
			ctx->subm(x, ctx->p, x, ctx);
		else
			ctx->mulm(x, x, ctx->a, ctx);
		ctx->addm(x, x, y, ctx);
		ctx->subm(x, x, w, ctx);
		res = !mpi_cmp_ui(x, 1);
		break;
	}
out:
	mpi_free(x);
	mpi_free(y);
	mpi_free(w);
	mpi_free(xx);
	return res;
}

} // extern "C"
