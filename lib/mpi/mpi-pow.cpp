/* Modular exponentiation, left to right over the exponent's bits, on limb
 * arrays with a normalised modulus so each reduction is one long division. */
#include "mpi-internal.h"
#include <vemar/errno.h>
#include <vemar/slab.h>

using namespace mpi_detail;

namespace {

/* Reduce {xp, xsize} modulo the normalised {mp, msize}; the remainder is
 * left in the low msize limbs.  qp takes the (discarded) quotient. */
void reduce(mpi_ptr_t qp, mpi_ptr_t xp, mpi_size_t xsize, mpi_ptr_t mp, mpi_size_t msize)
{
	mpihelp_divrem(qp, 0, xp, xsize, mp, msize);
}

} // namespace

extern "C" int mpi_powm(MPI res, MPI base, MPI exp, MPI mod)
{
	mpi_normalize(mod);
	mpi_normalize(exp);
	mpi_normalize(base);
	const mpi_size_t msize = mod->nlimbs, esize = exp->nlimbs;
	const mpi_size_t size = 2 * msize;
	const int msign = mod->sign;
	const bool negative_result = base->sign && esize && (exp->d[0] & 1);
	int err = -ENOMEM;

	if (!msize)
		return -EINVAL;

	if (!esize) {
		/* x^0 = 1, except that everything is 0 modulo 1. */
		const bool one = msize == 1 && mod->d[0] == 1;
		if (mpi_resize(res, 1) < 0)
			return -ENOMEM;
		res->d[0] = one ? 0 : 1;
		res->nlimbs = one ? 0 : 1;
		res->sign = 0;
		return 0;
	}

	/* Everything is computed in private limbs, so any of the inputs may
	 * also be res. */
	mpi_ptr_t mp = mpi_alloc_limb_space(msize);
	mpi_ptr_t bp = mpi_alloc_limb_space(base->nlimbs > msize ? base->nlimbs : msize);
	mpi_ptr_t rp = mpi_alloc_limb_space(size + 1);
	mpi_ptr_t xp = mpi_alloc_limb_space(size + 1);
	/* quotient scratch: the base may be far longer than the modulus */
	mpi_ptr_t qp = mpi_alloc_limb_space((base->nlimbs > size ? base->nlimbs : size) + 2);
	mpi_ptr_t tspace = nullptr;
	mpi_size_t tsize = 0;
	struct karatsuba_ctx karactx = {};
	mpi_size_t bsize = base->nlimbs, rsize;
	unsigned mod_shift_cnt;

	if (!mp || !bp || !rp || !xp || !qp)
		goto out;

	mod_shift_cnt = clz_limb(mod->d[msize - 1]);
	if (mod_shift_cnt)
		mpihelp_lshift(mp, mod->d, msize, mod_shift_cnt);
	else
		MPN_COPY(mp, mod->d, msize);

	MPN_COPY(bp, base->d, bsize);
	if (bsize > msize) {
		/* (m << s) is a multiple of m, so reducing by it is safe. */
		reduce(qp, bp, bsize, mp, msize);
		bsize = msize;
		MPN_NORMALIZE(bp, bsize);
	}
	if (!bsize) {
		res->nlimbs = 0;
		res->sign = 0;
		err = 0;
		goto out;
	}

	MPN_COPY(rp, bp, bsize);
	rsize = bsize;
	{
		mpi_size_t i = esize - 1;
		mpi_limb_t e = exp->d[i];
		int c = (int)clz_limb(e);
		e = (e << c) << 1; /* the top set bit is the initial rp = base */
		c = BITS_PER_MPI_LIMB - 1 - c;

		for (;;) {
			while (c) {
				mpi_size_t xsize;
				if (rsize < KARATSUBA_THRESHOLD) {
					mpih_sqr_n_basecase(xp, rp, rsize);
				} else {
					if (!tspace || tsize < 2 * rsize) {
						mpi_free_limb_space(tspace);
						tsize = 2 * rsize;
						tspace = mpi_alloc_limb_space(tsize);
						if (!tspace)
							goto out;
					}
					mpih_sqr_n(xp, rp, rsize, tspace);
				}
				xsize = 2 * rsize;
				if (xsize > msize) {
					reduce(qp, xp, xsize, mp, msize);
					xsize = msize;
				}
				mpi_ptr_t tp = rp;
				rp = xp;
				xp = tp;
				rsize = xsize;

				if ((long)e < 0) {
					/* rsize >= bsize always holds here. */
					if (bsize < KARATSUBA_THRESHOLD) {
						mpi_limb_t tmp;
						if (mpihelp_mul(xp, rp, rsize, bp, bsize, &tmp) < 0)
							goto out;
					} else {
						if (mpihelp_mul_karatsuba_case(xp, rp, rsize, bp, bsize, &karactx) < 0)
							goto out;
					}
					xsize = rsize + bsize;
					if (xsize > msize) {
						reduce(qp, xp, xsize, mp, msize);
						xsize = msize;
					}
					tp = rp;
					rp = xp;
					xp = tp;
					rsize = xsize;
				}
				e <<= 1;
				c--;
			}
			i--;
			if (i < 0)
				break;
			e = exp->d[i];
			c = BITS_PER_MPI_LIMB;
		}
	}

	/* The reductions were modulo m << s; one last one modulo m. */
	if (mod_shift_cnt) {
		mpi_limb_t carry = mpihelp_lshift(rp, rp, rsize, mod_shift_cnt);
		if (carry)
			rp[rsize++] = carry;
		if (rsize >= msize) {
			reduce(qp, rp, rsize, mp, msize);
			rsize = msize;
		}
		mpihelp_rshift(rp, rp, rsize, mod_shift_cnt);
	} else if (rsize >= msize) {
		reduce(qp, rp, rsize, mp, msize);
		rsize = msize;
	}
	MPN_NORMALIZE(rp, rsize);

	if (negative_result && rsize) {
		/* (-b)^odd = -(b^odd) = m - (b^odd mod m) */
		mpihelp_sub(rp, mod->d, msize, rp, rsize);
		rsize = msize;
		MPN_NORMALIZE(rp, rsize);
	}

	mpi_assign_limb_space(res, rp, size + 1);
	rp = nullptr;
	res->nlimbs = rsize;
	res->sign = rsize && negative_result ? msign : 0;
	err = 0;
out:
	mpihelp_release_karatsuba_ctx(&karactx);
	mpi_free_limb_space(tspace);
	mpi_free_limb_space(mp);
	mpi_free_limb_space(bp);
	mpi_free_limb_space(rp);
	mpi_free_limb_space(xp);
	mpi_free_limb_space(qp);
	return err;
}
