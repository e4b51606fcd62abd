/* Limb-array arithmetic under the integer layer: carries, shifts,
 * schoolbook and Karatsuba products, and long division.  Every routine
 * works in place when the result is the first operand. */
#include "mpi-internal.h"
#include <vemar/errno.h>
#include <vemar/slab.h>

using namespace mpi_detail;

typedef unsigned __int128 mpi_dlimb_t;

extern "C" {

mpi_limb_t mpihelp_add_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2)
{
	mpi_limb_t carry = s2;
	for (mpi_size_t i = 0; i < s1_size; i++) {
		mpi_limb_t x = s1[i] + carry;
		carry = x < carry;
		res[i] = x;
	}
	return carry;
}

mpi_limb_t mpihelp_add_n(mpi_ptr_t res, mpi_ptr_t s1, mpi_ptr_t s2, mpi_size_t size)
{
	mpi_limb_t carry = 0;
	for (mpi_size_t i = 0; i < size; i++) {
		mpi_limb_t a = s1[i], b = s2[i];
		mpi_limb_t x = a + carry;
		carry = x < carry;
		x += b;
		carry += x < b;
		res[i] = x;
	}
	return carry;
}

mpi_limb_t mpihelp_add(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_ptr_t s2, mpi_size_t s2_size)
{
	mpi_limb_t cy = s2_size ? mpihelp_add_n(res, s1, s2, s2_size) : 0;
	if (s1_size > s2_size)
		cy = mpihelp_add_1(res + s2_size, s1 + s2_size, s1_size - s2_size, cy);
	return cy;
}

mpi_limb_t mpihelp_sub_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2)
{
	mpi_limb_t borrow = s2;
	for (mpi_size_t i = 0; i < s1_size; i++) {
		mpi_limb_t a = s1[i];
		res[i] = a - borrow;
		borrow = a < borrow;
	}
	return borrow;
}

mpi_limb_t mpihelp_sub_n(mpi_ptr_t res, mpi_ptr_t s1, mpi_ptr_t s2, mpi_size_t size)
{
	mpi_limb_t borrow = 0;
	for (mpi_size_t i = 0; i < size; i++) {
		mpi_limb_t a = s1[i], b = s2[i];
		mpi_limb_t x = a - b;
		mpi_limb_t bw = a < b;
		bw += x < borrow;
		res[i] = x - borrow;
		borrow = bw;
	}
	return borrow;
}

mpi_limb_t mpihelp_sub(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_ptr_t s2, mpi_size_t s2_size)
{
	mpi_limb_t cy = s2_size ? mpihelp_sub_n(res, s1, s2, s2_size) : 0;
	if (s1_size > s2_size)
		cy = mpihelp_sub_1(res + s2_size, s1 + s2_size, s1_size - s2_size, cy);
	return cy;
}

/* cnt is 1..63; walks from the top so wp may equal up or lie above it. */
mpi_limb_t mpihelp_lshift(mpi_ptr_t wp, mpi_ptr_t up, mpi_size_t usize, unsigned cnt)
{
	const unsigned sh2 = BITS_PER_MPI_LIMB - cnt;
	mpi_limb_t high = up[usize - 1];
	mpi_limb_t ret = high >> sh2;
	for (mpi_size_t i = usize - 1; i > 0; i--) {
		mpi_limb_t low = up[i - 1];
		wp[i] = (high << cnt) | (low >> sh2);
		high = low;
	}
	wp[0] = high << cnt;
	return ret;
}

/* cnt is 1..63; walks from the bottom so wp may equal up or lie below it.
 * Returns the bits shifted out, in the top of the limb. */
mpi_limb_t mpihelp_rshift(mpi_ptr_t wp, mpi_ptr_t up, mpi_size_t usize, unsigned cnt)
{
	const unsigned sh2 = BITS_PER_MPI_LIMB - cnt;
	mpi_limb_t low = up[0];
	mpi_limb_t ret = low << sh2;
	for (mpi_size_t i = 1; i < usize; i++) {
		mpi_limb_t high = up[i];
		wp[i - 1] = (low >> cnt) | (high << sh2);
		low = high;
	}
	wp[usize - 1] = low >> cnt;
	return ret;
}

mpi_limb_t mpihelp_mul_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2)
{
	mpi_limb_t carry = 0;
	for (mpi_size_t i = 0; i < s1_size; i++) {
		mpi_dlimb_t p = (mpi_dlimb_t)s1[i] * s2 + carry;
		res[i] = (mpi_limb_t)p;
		carry = (mpi_limb_t)(p >> 64);
	}
	return carry;
}

mpi_limb_t mpihelp_addmul_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2)
{
	mpi_limb_t carry = 0;
	for (mpi_size_t i = 0; i < s1_size; i++) {
		/* a*b + c + d never exceeds 2^128 - 1 */
		mpi_dlimb_t p = (mpi_dlimb_t)s1[i] * s2 + carry + res[i];
		res[i] = (mpi_limb_t)p;
		carry = (mpi_limb_t)(p >> 64);
	}
	return carry;
}

mpi_limb_t mpihelp_submul_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2)
{
	mpi_limb_t carry = 0;
	for (mpi_size_t i = 0; i < s1_size; i++) {
		mpi_dlimb_t p = (mpi_dlimb_t)s1[i] * s2 + carry;
		mpi_limb_t lo = (mpi_limb_t)p;
		carry = (mpi_limb_t)(p >> 64);
		mpi_limb_t r = res[i];
		res[i] = r - lo;
		carry += r < lo;
	}
	return carry;
}

int mpihelp_cmp(mpi_ptr_t op1_ptr, mpi_ptr_t op2_ptr, mpi_size_t size)
{
	for (mpi_size_t i = size - 1; i >= 0; i--) {
		if (op1_ptr[i] != op2_ptr[i])
			return op1_ptr[i] > op2_ptr[i] ? 1 : -1;
	}
	return 0;
}

} // extern "C"

namespace {

/* prodp gets usize + vsize limbs; usize >= vsize >= 1. */
void mul_basecase(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t usize, mpi_ptr_t vp, mpi_size_t vsize)
{
	prodp[usize] = mpihelp_mul_1(prodp, up, usize, vp[0]);
	for (mpi_size_t i = 1; i < vsize; i++)
		prodp[usize + i] = mpihelp_addmul_1(prodp + i, up, usize, vp[i]);
}

void mul_n_recurse(mpi_ptr_t prodp, mpi_ptr_t up, mpi_ptr_t vp, mpi_size_t size, mpi_ptr_t tspace)
{
	if (size < KARATSUBA_THRESHOLD)
		mul_basecase(prodp, up, size, vp, size);
	else
		mpihelp_mul_n(prodp, up, vp, size, tspace);
}

void sqr_n_recurse(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t size, mpi_ptr_t tspace)
{
	if (size < KARATSUBA_THRESHOLD)
		mpih_sqr_n_basecase(prodp, up, size);
	else
		mpih_sqr_n(prodp, up, size, tspace);
}

} // namespace

extern "C" {

void mpih_sqr_n_basecase(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t size)
{
	mul_basecase(prodp, up, size, up, size);
}

/*
 * Karatsuba on two halves: with U = U1*B + U0 and V = V1*B + V0,
 * U*V = (B^2 + B)*U1*V1 + B*(U1 - U0)*(V0 - V1) + (B + 1)*U0*V0.
 * The product area holds the high product while the middle term is
 * formed in tspace; tspace needs 2 * size limbs over the recursion.
 */
void mpihelp_mul_n(mpi_ptr_t prodp, mpi_ptr_t up, mpi_ptr_t vp, mpi_size_t size, mpi_ptr_t tspace)
{
	if (up == vp) {
		mpih_sqr_n(prodp, up, size, tspace);
		return;
	}
	if (size & 1) {
		/* Peel the top limb off each operand and add its partial products. */
		mpi_size_t esize = size - 1;
		mul_n_recurse(prodp, up, vp, esize, tspace);
		prodp[2 * esize] = mpihelp_addmul_1(prodp + esize, up, esize, vp[esize]);
		prodp[esize + size] = mpihelp_addmul_1(prodp + esize, vp, size, up[esize]);
		return;
	}
	mpi_size_t hsize = size >> 1;
	mpi_limb_t cy;
	int negflg;

	mul_n_recurse(prodp + size, up + hsize, vp + hsize, hsize, tspace);

	if (mpihelp_cmp(up + hsize, up, hsize) >= 0) {
		mpihelp_sub_n(prodp, up + hsize, up, hsize);
		negflg = 0;
	} else {
		mpihelp_sub_n(prodp, up, up + hsize, hsize);
		negflg = 1;
	}
	if (mpihelp_cmp(vp + hsize, vp, hsize) >= 0) {
		mpihelp_sub_n(prodp + hsize, vp + hsize, vp, hsize);
		negflg ^= 1;
	} else {
		mpihelp_sub_n(prodp + hsize, vp, vp + hsize, hsize);
	}
	mul_n_recurse(tspace, prodp, prodp + hsize, hsize, tspace + size);

	MPN_COPY(prodp + hsize, prodp + size, hsize);
	cy = mpihelp_add_n(prodp + size, prodp + size, prodp + size + hsize, hsize);
	if (negflg)
		cy -= mpihelp_sub_n(prodp + hsize, prodp + hsize, tspace, size);
	else
		cy += mpihelp_add_n(prodp + hsize, prodp + hsize, tspace, size);

	mul_n_recurse(tspace, up, vp, hsize, tspace + size);
	cy += mpihelp_add_n(prodp + hsize, prodp + hsize, tspace, size);
	if (cy)
		mpihelp_add_1(prodp + hsize + size, prodp + hsize + size, hsize, cy);

	MPN_COPY(prodp, tspace, hsize);
	cy = mpihelp_add_n(prodp + hsize, prodp + hsize, tspace + hsize, hsize);
	if (cy)
		mpihelp_add_1(prodp + size, prodp + size, size, 1);
}

/* The same split for U*U: the middle term -(U1 - U0)^2 is always subtracted. */
void mpih_sqr_n(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t size, mpi_ptr_t tspace)
{
	if (size & 1) {
		mpi_size_t esize = size - 1;
		sqr_n_recurse(prodp, up, esize, tspace);
		prodp[2 * esize] = mpihelp_addmul_1(prodp + esize, up, esize, up[esize]);
		prodp[esize + size] = mpihelp_addmul_1(prodp + esize, up, size, up[esize]);
		return;
	}
	mpi_size_t hsize = size >> 1;
	mpi_limb_t cy;

	sqr_n_recurse(prodp + size, up + hsize, hsize, tspace);
	if (mpihelp_cmp(up + hsize, up, hsize) >= 0)
		mpihelp_sub_n(prodp, up + hsize, up, hsize);
	else
		mpihelp_sub_n(prodp, up, up + hsize, hsize);
	sqr_n_recurse(tspace, prodp, hsize, tspace + size);

	MPN_COPY(prodp + hsize, prodp + size, hsize);
	cy = mpihelp_add_n(prodp + size, prodp + size, prodp + size + hsize, hsize);
	cy -= mpihelp_sub_n(prodp + hsize, prodp + hsize, tspace, size);

	sqr_n_recurse(tspace, up, hsize, tspace + size);
	cy += mpihelp_add_n(prodp + hsize, prodp + hsize, tspace, size);
	if (cy)
		mpihelp_add_1(prodp + hsize + size, prodp + hsize + size, hsize, cy);

	MPN_COPY(prodp, tspace, hsize);
	cy = mpihelp_add_n(prodp + hsize, prodp + hsize, tspace + hsize, hsize);
	if (cy)
		mpihelp_add_1(prodp + size, prodp + size, size, 1);
}

/*
 * usize >= vsize >= KARATSUBA_THRESHOLD: multiply u in vsize-limb chunks.
 * Scratch buffers are kept in ctx (and a chained ctx for the short tail)
 * so that repeated calls reuse them; the caller frees the chain.
 */
int mpihelp_mul_karatsuba_case(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t usize, mpi_ptr_t vp,
			       mpi_size_t vsize, struct karatsuba_ctx *ctx)
{
	mpi_limb_t cy;

	if (!ctx->tspace || ctx->tspace_size < vsize) {
		if (ctx->tspace)
			mpi_free_limb_space(ctx->tspace);
		ctx->tspace = mpi_alloc_limb_space(2 * vsize);
		if (!ctx->tspace)
			return -ENOMEM;
		ctx->tspace_size = vsize;
	}
	mpihelp_mul_n(prodp, up, vp, vsize, ctx->tspace);

	prodp += vsize;
	up += vsize;
	usize -= vsize;
	if (usize >= vsize) {
		if (!ctx->tp || ctx->tp_size < vsize) {
			if (ctx->tp)
				mpi_free_limb_space(ctx->tp);
			ctx->tp = mpi_alloc_limb_space(2 * vsize);
			if (!ctx->tp) {
				mpi_free_limb_space(ctx->tspace);
				ctx->tspace = nullptr;
				return -ENOMEM;
			}
			ctx->tp_size = vsize;
		}
		do {
			mpihelp_mul_n(ctx->tp, up, vp, vsize, ctx->tspace);
			cy = mpihelp_add_n(prodp, prodp, ctx->tp, vsize);
			mpihelp_add_1(prodp + vsize, ctx->tp + vsize, vsize, cy);
			prodp += vsize;
			up += vsize;
			usize -= vsize;
		} while (usize >= vsize);
	}

	if (usize) {
		if (usize < KARATSUBA_THRESHOLD) {
			mpi_limb_t tmp;
			if (mpihelp_mul(ctx->tspace, vp, vsize, up, usize, &tmp) < 0)
				return -ENOMEM;
		} else {
			if (!ctx->next) {
				ctx->next = (struct karatsuba_ctx *)kzalloc(sizeof(*ctx), GFP_KERNEL);
				if (!ctx->next)
					return -ENOMEM;
			}
			if (mpihelp_mul_karatsuba_case(ctx->tspace, vp, vsize, up, usize, ctx->next) < 0)
				return -ENOMEM;
		}
		cy = mpihelp_add_n(prodp, prodp, ctx->tspace, vsize);
		mpihelp_add_1(prodp + vsize, ctx->tspace + vsize, usize, cy);
	}
	return 0;
}

void mpihelp_release_karatsuba_ctx(struct karatsuba_ctx *ctx)
{
	struct karatsuba_ctx *next;

	if (ctx->tp)
		mpi_free_limb_space(ctx->tp);
	if (ctx->tspace)
		mpi_free_limb_space(ctx->tspace);
	for (ctx = ctx->next; ctx; ctx = next) {
		next = ctx->next;
		if (ctx->tp)
			mpi_free_limb_space(ctx->tp);
		if (ctx->tspace)
			mpi_free_limb_space(ctx->tspace);
		kfree(ctx);
	}
}

/* prodp gets usize + vsize limbs (usize >= vsize); *_result the top limb. */
int mpihelp_mul(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t usize, mpi_ptr_t vp, mpi_size_t vsize,
		mpi_limb_t *_result)
{
	if (vsize < KARATSUBA_THRESHOLD) {
		if (!vsize) {
			*_result = 0;
			return 0;
		}
		mul_basecase(prodp, up, usize, vp, vsize);
		*_result = prodp[usize + vsize - 1];
		return 0;
	}
	struct karatsuba_ctx ctx = {};
	int err = mpihelp_mul_karatsuba_case(prodp, up, usize, vp, vsize, &ctx);
	mpihelp_release_karatsuba_ctx(&ctx);
	if (err)
		return err;
	*_result = prodp[usize + vsize - 1];
	return 0;
}

mpi_limb_t mpihelp_divmod_1(mpi_ptr_t quot_ptr, mpi_ptr_t dividend_ptr, mpi_size_t dividend_size,
			    mpi_limb_t divisor_limb)
{
	if (!dividend_size)
		return 0;
	unsigned shift = clz_limb(divisor_limb);
	mpi_limb_t r;
	if (shift) {
		/* Divide (dividend << shift) by the normalised divisor: the
		 * quotient is the same and the remainder comes out shifted. */
		const mpi_limb_t d = divisor_limb << shift;
		mpi_limb_t n1 = dividend_ptr[dividend_size - 1];
		r = n1 >> (BITS_PER_MPI_LIMB - shift);
		for (mpi_size_t i = dividend_size - 1; i > 0; i--) {
			mpi_limb_t n0 = dividend_ptr[i - 1];
			quot_ptr[i] = udiv_qrnnd(&r, r, (n1 << shift) | (n0 >> (BITS_PER_MPI_LIMB - shift)), d);
			n1 = n0;
		}
		quot_ptr[0] = udiv_qrnnd(&r, r, n1 << shift, d);
		return r >> shift;
	}
	r = 0;
	for (mpi_size_t i = dividend_size - 1; i >= 0; i--)
		quot_ptr[i] = udiv_qrnnd(&r, r, dividend_ptr[i], divisor_limb);
	return r;
}

mpi_limb_t mpihelp_mod_1(mpi_ptr_t dividend_ptr, mpi_size_t dividend_size, mpi_limb_t divisor_limb)
{
	if (!dividend_size)
		return 0;
	unsigned shift = clz_limb(divisor_limb);
	mpi_limb_t r;
	if (shift) {
		const mpi_limb_t d = divisor_limb << shift;
		mpi_limb_t n1 = dividend_ptr[dividend_size - 1];
		r = n1 >> (BITS_PER_MPI_LIMB - shift);
		for (mpi_size_t i = dividend_size - 1; i > 0; i--) {
			mpi_limb_t n0 = dividend_ptr[i - 1];
			udiv_qrnnd(&r, r, (n1 << shift) | (n0 >> (BITS_PER_MPI_LIMB - shift)), d);
			n1 = n0;
		}
		udiv_qrnnd(&r, r, n1 << shift, d);
		return r >> shift;
	}
	r = 0;
	for (mpi_size_t i = dividend_size - 1; i >= 0; i--)
		udiv_qrnnd(&r, r, dividend_ptr[i], divisor_limb);
	return r;
}

/*
 * Divide {np, nsize} by the normalised {dp, dsize} (top bit set,
 * nsize >= dsize).  The quotient's nsize - dsize low limbs go to
 * qp[qextra_limbs...] (qextra_limbs fraction limbs below them), its top
 * limb (0 or 1) is returned, and the remainder is left in np[0..dsize).
 * With qextra_limbs > 0, np must have room for nsize + 1 limbs.
 */
mpi_limb_t mpihelp_divrem(mpi_ptr_t qp, mpi_size_t qextra_limbs, mpi_ptr_t np, mpi_size_t nsize,
			  mpi_ptr_t dp, mpi_size_t dsize)
{
	mpi_limb_t most_significant_q_limb = 0;

	if (dsize == 1) {
		const mpi_limb_t d = dp[0];
		mpi_limb_t r = np[nsize - 1];
		if (r >= d) {
			r -= d;
			most_significant_q_limb = 1;
		}
		qp += qextra_limbs;
		for (mpi_size_t i = nsize - 2; i >= 0; i--)
			qp[i] = udiv_qrnnd(&r, r, np[i], d);
		qp -= qextra_limbs;
		for (mpi_size_t i = qextra_limbs - 1; i >= 0; i--)
			qp[i] = udiv_qrnnd(&r, r, 0, d);
		np[0] = r;
		return most_significant_q_limb;
	}

	/* Knuth's algorithm D over a window of dsize + 1 remainder limbs. */
	const mpi_limb_t dx = dp[dsize - 1];
	const mpi_limb_t d1 = dp[dsize - 2];
	np += nsize - dsize;
	if (mpihelp_cmp(np, dp, dsize) >= 0) {
		mpihelp_sub_n(np, np, dp, dsize);
		most_significant_q_limb = 1;
	}
	for (mpi_size_t i = qextra_limbs + nsize - dsize - 1; i >= 0; i--) {
		if (i >= qextra_limbs) {
			np--;
		} else {
			MPN_COPY(np + 1, np, dsize);
			np[0] = 0;
		}
		const mpi_limb_t n1 = np[dsize];
		const mpi_limb_t n0 = np[dsize - 1];
		const mpi_limb_t n2 = np[dsize - 2];
		mpi_limb_t q, r;
		bool check = true;
		if (n1 == dx) {
			q = ~(mpi_limb_t)0;
			r = n0 + dx;
			check = r >= dx; /* no overflow of the partial remainder */
		} else {
			q = udiv_qrnnd(&r, n1, n0, dx);
		}
		/* At most two corrections make q exact or one too large. */
		while (check && (mpi_dlimb_t)q * d1 > (((mpi_dlimb_t)r << 64) | n2)) {
			q--;
			mpi_limb_t old = r;
			r += dx;
			if (r < old)
				break;
		}
		mpi_limb_t cy = mpihelp_submul_1(np, dp, dsize, q);
		if (n1 != cy) {
			/* The estimate was one too large: add the divisor back. */
			mpihelp_add_n(np, np, dp, dsize);
			q--;
		}
		np[dsize] = 0;
		qp[i] = q;
	}
	return most_significant_q_limb;
}

} // extern "C"
