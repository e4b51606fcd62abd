/* The integer layer: allocation, bit access, comparison, signed
 * arithmetic, division, inverse and Barrett reduction.  Limb arrays are
 * always released with the zeroing free: they may hold key material. */
#include "mpi-internal.h"
#include <vemar/errno.h>
#include <vemar/init.h>
#include <vemar/printk.h>
#include <vemar/slab.h>

using namespace mpi_detail;

namespace {

constinit MPI constants[MPI_NUMBER_OF_CONSTANTS];

} // namespace

extern "C" {

mpi_ptr_t mpi_alloc_limb_space(unsigned nlimbs)
{
	size_t len = (size_t)nlimbs * BYTES_PER_MPI_LIMB;
	if (!len)
		return nullptr;
	return (mpi_ptr_t)kmalloc(len, GFP_KERNEL);
}

void mpi_free_limb_space(mpi_ptr_t a)
{
	if (a)
		kfree_sensitive(a);
}

void mpi_assign_limb_space(MPI a, mpi_ptr_t ap, unsigned nlimbs)
{
	mpi_free_limb_space(a->d);
	a->d = ap;
	a->alloced = (int)nlimbs;
}

MPI mpi_alloc(unsigned nlimbs)
{
	MPI a = (MPI)kmalloc(sizeof(*a), GFP_KERNEL);
	if (!a)
		return nullptr;
	if (nlimbs) {
		a->d = mpi_alloc_limb_space(nlimbs);
		if (!a->d) {
			kfree(a);
			return nullptr;
		}
	} else {
		a->d = nullptr;
	}
	a->alloced = (int)nlimbs;
	a->nlimbs = 0;
	a->sign = 0;
	a->flags = 0;
	a->nbits = 0;
	return a;
}

MPI mpi_alloc_like(MPI a)
{
	MPI b = mpi_alloc(a->alloced);
	if (b)
		b->flags = a->flags & ~MPI_FLAG_CONST;
	return b;
}

MPI mpi_alloc_set_ui(unsigned long u)
{
	MPI w = mpi_alloc(1);
	if (!w)
		return nullptr;
	w->d[0] = u;
	w->nlimbs = u ? 1 : 0;
	w->sign = 0;
	return w;
}

void mpi_free(MPI a)
{
	if (!a)
		return;
	if (a->flags & ~(MPI_FLAG_OPAQUE | MPI_FLAG_SECURE | MPI_FLAG_SENSITIVE)) {
		pr_info("invalid flag value in mpi\n");
		/* A shared constant outlives every user: never release it. */
		if (a->flags & MPI_FLAG_CONST)
			return;
	}
	mpi_free_limb_space(a->d);
	kfree(a);
}

int mpi_resize(MPI a, unsigned nlimbs)
{
	if (nlimbs <= (unsigned)a->alloced)
		return 0;
	mpi_ptr_t p = (mpi_ptr_t)kcalloc(nlimbs, BYTES_PER_MPI_LIMB, GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	if (a->d) {
		MPN_COPY(p, a->d, a->alloced);
		mpi_free_limb_space(a->d);
	}
	a->d = p;
	a->alloced = (int)nlimbs;
	return 0;
}

void mpi_clear(MPI a)
{
	if (!a)
		return;
	a->nlimbs = 0;
	a->flags = 0;
	a->sign = 0;
}

MPI mpi_set(MPI w, MPI u)
{
	mpi_size_t usize = u->nlimbs;
	if (!w) {
		w = mpi_alloc(usize);
		if (!w)
			return nullptr;
	}
	if (w == u)
		return w;
	if (mpi_resize(w, usize) < 0)
		return w;
	MPN_COPY(w->d, u->d, usize);
	w->nlimbs = usize;
	w->flags = u->flags & ~MPI_FLAG_CONST;
	w->sign = u->sign;
	return w;
}

MPI mpi_set_ui(MPI w, unsigned long u)
{
	if (!w)
		return mpi_alloc_set_ui(u);
	if (mpi_resize(w, 1) < 0)
		return w;
	w->d[0] = u;
	w->nlimbs = u ? 1 : 0;
	w->sign = 0;
	w->flags = 0;
	return w;
}

MPI mpi_copy(MPI a)
{
	if (!a)
		return nullptr;
	MPI b = mpi_alloc(a->nlimbs);
	if (!b)
		return nullptr;
	b->nlimbs = a->nlimbs;
	b->sign = a->sign;
	b->flags = a->flags & ~MPI_FLAG_CONST;
	MPN_COPY(b->d, a->d, a->nlimbs);
	return b;
}

/* w takes over u's limbs; u itself is released. */
void mpi_snatch(MPI w, MPI u)
{
	if (w) {
		mpi_assign_limb_space(w, u->d, (unsigned)u->alloced);
		w->nlimbs = u->nlimbs;
		w->sign = u->sign;
		w->flags = u->flags & ~MPI_FLAG_CONST;
		u->alloced = 0;
		u->nlimbs = 0;
		u->d = nullptr;
	}
	mpi_free(u);
}

/* Exchange a and b when swap is non-zero, touching the same limbs either
 * way so that the choice leaves no trace in timing. */
void mpi_swap_cond(MPI a, MPI b, unsigned long swap)
{
	mpi_size_t nlimbs = a->alloced < b->alloced ? a->alloced : b->alloced;
	if (a->nlimbs > nlimbs || b->nlimbs > nlimbs) {
		/* Both must hold the longer value; grow (not constant-time,
		 * but callers size their operands up front). */
		nlimbs = a->nlimbs > b->nlimbs ? a->nlimbs : b->nlimbs;
		if (mpi_resize(a, nlimbs) < 0 || mpi_resize(b, nlimbs) < 0)
			return;
	}
	const mpi_limb_t mask = (mpi_limb_t)0 - (mpi_limb_t)(swap != 0);
	for (mpi_size_t i = 0; i < nlimbs; i++) {
		mpi_limb_t x = mask & (a->d[i] ^ b->d[i]);
		a->d[i] ^= x;
		b->d[i] ^= x;
	}
	unsigned int xn = (unsigned int)mask & (unsigned int)(a->nlimbs ^ b->nlimbs);
	a->nlimbs ^= (int)xn;
	b->nlimbs ^= (int)xn;
	unsigned int xs = (unsigned int)mask & (unsigned int)(a->sign ^ b->sign);
	a->sign ^= (int)xs;
	b->sign ^= (int)xs;
}

void mpi_normalize(MPI a)
{
	MPN_NORMALIZE(a->d, a->nlimbs);
}

int mpi_init(void)
{
	static const unsigned long values[MPI_NUMBER_OF_CONSTANTS] = { 0, 1, 2, 3, 4, 8 };
	for (int i = 0; i < MPI_NUMBER_OF_CONSTANTS; i++) {
		if (constants[i])
			continue;
		constants[i] = mpi_alloc_set_ui(values[i]);
		if (!constants[i]) {
			pr_err("MPI: can't initialize mpi_const\n");
			return -ENOMEM;
		}
		constants[i]->flags |= MPI_FLAG_CONST;
	}
	return 0;
}
postcore_initcall(mpi_init);

MPI mpi_const(enum gcry_mpi_constants no)
{
	if ((int)no < 0 || (int)no >= MPI_NUMBER_OF_CONSTANTS) {
		pr_err("MPI: invalid mpi_const selector %d\n", (int)no);
		return nullptr;
	}
	if (!constants[no]) {
		pr_err("MPI: MPI subsystem not initialized\n");
		return nullptr;
	}
	return constants[no];
}

/* ---- bits ---- */

unsigned mpi_get_nbits(MPI a)
{
	mpi_normalize(a);
	if (!a->nlimbs)
		return 0;
	mpi_limb_t top = a->d[a->nlimbs - 1];
	return (unsigned)a->nlimbs * BITS_PER_MPI_LIMB - clz_limb(top);
}

int mpi_test_bit(MPI a, unsigned int n)
{
	unsigned limbno = n / BITS_PER_MPI_LIMB;
	if (limbno >= (unsigned)a->nlimbs)
		return 0;
	return (a->d[limbno] >> (n % BITS_PER_MPI_LIMB)) & 1;
}

void mpi_set_bit(MPI a, unsigned int n)
{
	unsigned limbno = n / BITS_PER_MPI_LIMB;
	if (limbno >= (unsigned)a->nlimbs) {
		if (mpi_resize(a, limbno + 1) < 0)
			return;
		MPN_ZERO(a->d + a->nlimbs, limbno + 1 - a->nlimbs);
		a->nlimbs = (int)limbno + 1;
	}
	a->d[limbno] |= (mpi_limb_t)1 << (n % BITS_PER_MPI_LIMB);
}

void mpi_set_highbit(MPI a, unsigned int n)
{
	unsigned limbno = n / BITS_PER_MPI_LIMB, bitno = n % BITS_PER_MPI_LIMB;
	if (limbno >= (unsigned)a->nlimbs) {
		if (mpi_resize(a, limbno + 1) < 0)
			return;
		MPN_ZERO(a->d + a->nlimbs, limbno + 1 - a->nlimbs);
	}
	a->nlimbs = (int)limbno + 1;
	mpi_limb_t keep = bitno == BITS_PER_MPI_LIMB - 1 ? ~(mpi_limb_t)0 : ((mpi_limb_t)1 << (bitno + 1)) - 1;
	a->d[limbno] = (a->d[limbno] & keep) | ((mpi_limb_t)1 << bitno);
}

void mpi_clear_highbit(MPI a, unsigned int n)
{
	unsigned limbno = n / BITS_PER_MPI_LIMB, bitno = n % BITS_PER_MPI_LIMB;
	if (limbno >= (unsigned)a->nlimbs)
		return;
	a->d[limbno] &= ((mpi_limb_t)1 << bitno) - 1;
	a->nlimbs = (int)limbno + 1;
	mpi_normalize(a);
}

void mpi_clear_bit(MPI a, unsigned int n)
{
	unsigned limbno = n / BITS_PER_MPI_LIMB;
	if (limbno >= (unsigned)a->nlimbs)
		return;
	a->d[limbno] &= ~((mpi_limb_t)1 << (n % BITS_PER_MPI_LIMB));
	mpi_normalize(a);
}

void mpi_rshift_limbs(MPI a, unsigned int count)
{
	if (count >= (unsigned)a->nlimbs) {
		a->nlimbs = 0;
		return;
	}
	MPN_COPY(a->d, a->d + count, a->nlimbs - (int)count);
	a->nlimbs -= (int)count;
}

void mpi_lshift_limbs(MPI a, unsigned int count)
{
	if (!count || !a->nlimbs)
		return;
	if (mpi_resize(a, a->nlimbs + count) < 0)
		return;
	MPN_COPY(a->d + count, a->d, a->nlimbs);
	MPN_ZERO(a->d, count);
	a->nlimbs += (int)count;
}

/* x = a >> n on the magnitude; the sign follows a. */
void mpi_rshift(MPI x, MPI a, unsigned int n)
{
	const unsigned nlimbs = n / BITS_PER_MPI_LIMB, nbits = n % BITS_PER_MPI_LIMB;
	if (x != a) {
		if (!mpi_set(x, a))
			return;
	}
	mpi_rshift_limbs(x, nlimbs);
	if (nbits && x->nlimbs) {
		mpihelp_rshift(x->d, x->d, x->nlimbs, nbits);
		mpi_normalize(x);
	}
	if (!x->nlimbs)
		x->sign = 0;
}

void mpi_lshift(MPI x, MPI a, unsigned int n)
{
	const unsigned nlimbs = n / BITS_PER_MPI_LIMB, nbits = n % BITS_PER_MPI_LIMB;
	if (x != a) {
		if (!mpi_set(x, a))
			return;
	}
	if (!x->nlimbs)
		return;
	if (nbits) {
		if (mpi_resize(x, x->nlimbs + 1) < 0)
			return;
		mpi_limb_t cy = mpihelp_lshift(x->d, x->d, x->nlimbs, nbits);
		if (cy)
			x->d[x->nlimbs++] = cy;
	}
	mpi_lshift_limbs(x, nlimbs);
}

/* ---- comparison ---- */

int mpi_cmpabs(MPI u, MPI v)
{
	mpi_normalize(u);
	mpi_normalize(v);
	if (u->nlimbs != v->nlimbs)
		return u->nlimbs < v->nlimbs ? -1 : 1;
	return u->nlimbs ? mpihelp_cmp(u->d, v->d, u->nlimbs) : 0;
}

int mpi_cmp(MPI u, MPI v)
{
	mpi_normalize(u);
	mpi_normalize(v);
	const bool uneg = mpi_is_neg(u), vneg = mpi_is_neg(v);
	if (uneg != vneg)
		return vneg ? 1 : -1;
	int c = mpi_cmpabs(u, v);
	return uneg ? -c : c;
}

int mpi_cmp_ui(MPI u, unsigned long v)
{
	mpi_normalize(u);
	if (!u->nlimbs)
		return v ? -1 : 0;
	if (u->sign)
		return -1;
	if (u->nlimbs > 1)
		return 1;
	if (u->d[0] == v)
		return 0;
	return u->d[0] > v ? 1 : -1;
}

/* ---- addition and subtraction ---- */

void mpi_add(MPI w, MPI u, MPI v)
{
	mpi_normalize(u);
	mpi_normalize(v);
	if (u->nlimbs < v->nlimbs) {
		MPI t = u;
		u = v;
		v = t;
	}
	mpi_size_t usize = u->nlimbs, vsize = v->nlimbs;
	int usign = u->sign, vsign = v->sign;
	if (mpi_resize(w, usize + 1) < 0)
		return;
	mpi_ptr_t wp = w->d, up = u->d, vp = v->d;
	mpi_size_t wsize;
	int wsign;

	if (!vsize) {
		MPN_COPY(wp, up, usize);
		wsize = usize;
		wsign = usign;
	} else if (usign != vsign) {
		if (usize != vsize) {
			mpihelp_sub(wp, up, usize, vp, vsize);
			wsize = usize;
			wsign = usign;
		} else if (mpihelp_cmp(up, vp, usize) < 0) {
			mpihelp_sub_n(wp, vp, up, usize);
			wsize = usize;
			wsign = vsign;
		} else {
			mpihelp_sub_n(wp, up, vp, usize);
			wsize = usize;
			wsign = usign;
		}
	} else {
		wp[usize] = mpihelp_add(wp, up, usize, vp, vsize);
		wsize = usize + 1;
		wsign = usign;
	}
	MPN_NORMALIZE(wp, wsize);
	w->nlimbs = wsize;
	w->sign = wsize ? wsign : 0;
}

void mpi_sub(MPI w, MPI u, MPI v)
{
	if (u == v) {
		w->nlimbs = 0;
		w->sign = 0;
		return;
	}
	if (v == w) {
		/* w = u + (-w): the negation may be done in place */
		w->sign = !w->sign;
		mpi_add(w, u, w);
		return;
	}
	/* A negated view of v sharing its limbs; mpi_add writes only w. */
	struct mpi_int neg = *v;
	neg.sign = !neg.sign;
	mpi_add(w, u, &neg);
}

void mpi_add_ui(MPI w, MPI u, unsigned long v)
{
	struct mpi_int tmp = {};
	mpi_limb_t limb = v;
	tmp.alloced = 1;
	tmp.nlimbs = v ? 1 : 0;
	tmp.d = &limb;
	mpi_add(w, u, &tmp);
}

void mpi_sub_ui(MPI w, MPI u, unsigned long v)
{
	struct mpi_int tmp = {};
	mpi_limb_t limb = v;
	tmp.alloced = 1;
	tmp.nlimbs = v ? 1 : 0;
	tmp.sign = 1;
	tmp.d = &limb;
	mpi_add(w, u, &tmp);
}

/* ---- multiplication ---- */

void mpi_mul(MPI w, MPI u, MPI v)
{
	mpi_normalize(u);
	mpi_normalize(v);
	if (u->nlimbs < v->nlimbs) {
		MPI t = u;
		u = v;
		v = t;
	}
	mpi_size_t usize = u->nlimbs, vsize = v->nlimbs;
	int sign = u->sign ^ v->sign;
	if (!vsize) {
		w->nlimbs = 0;
		w->sign = 0;
		return;
	}
	mpi_size_t wsize = usize + vsize;
	/* Always build the product in fresh limbs: the operands may be w. */
	mpi_ptr_t wp = mpi_alloc_limb_space(wsize);
	if (!wp)
		return;
	mpi_limb_t top;
	if (mpihelp_mul(wp, u->d, usize, v->d, vsize, &top) < 0) {
		mpi_free_limb_space(wp);
		return;
	}
	mpi_assign_limb_space(w, wp, wsize);
	if (!top)
		wsize--;
	w->nlimbs = wsize;
	MPN_NORMALIZE(w->d, w->nlimbs);
	w->sign = w->nlimbs ? sign : 0;
}

void mpi_addm(MPI w, MPI u, MPI v, MPI m)
{
	mpi_add(w, u, v);
	mpi_mod(w, w, m);
}

void mpi_subm(MPI w, MPI u, MPI v, MPI m)
{
	mpi_sub(w, u, v);
	mpi_mod(w, w, m);
}

void mpi_mulm(MPI w, MPI u, MPI v, MPI m)
{
	mpi_mul(w, u, v);
	mpi_mod(w, w, m);
}

/* ---- division ---- */

/* Truncating division; quot may be null.  The quotient's sign is the
 * product of the signs, the remainder's that of num. */
void mpi_tdiv_qr(MPI quot, MPI rem, MPI num, MPI den)
{
	mpi_normalize(num);
	mpi_normalize(den);
	mpi_size_t nsize = num->nlimbs, dsize = den->nlimbs;
	const int sign_rem = num->sign, sign_quot = num->sign ^ den->sign;

	if (!dsize)
		return; /* callers guarantee a non-zero divisor */

	if (nsize < dsize) {
		if (rem != num)
			mpi_set(rem, num);
		rem->sign = rem->nlimbs ? sign_rem : 0;
		if (quot) {
			quot->nlimbs = 0;
			quot->sign = 0;
		}
		return;
	}

	const unsigned shift = clz_limb(den->d[dsize - 1]);
	/* Field-sized divisions are frequent: keep them off the allocator. */
	constexpr mpi_size_t ONSTACK = 20;
	mpi_limb_t n_buf[ONSTACK], d_buf[ONSTACK], q_buf[ONSTACK];
	const bool small = nsize + 1 <= ONSTACK;
	mpi_ptr_t np = small ? n_buf : mpi_alloc_limb_space(nsize + 1);
	mpi_ptr_t dp = small ? d_buf : mpi_alloc_limb_space(dsize);
	mpi_ptr_t qp = small ? q_buf : mpi_alloc_limb_space(nsize - dsize + 1);
	if (!np || !dp || !qp)
		goto out;

	{
		mpi_size_t wsize = nsize;
		if (shift) {
			mpihelp_lshift(dp, den->d, dsize, shift);
			mpi_limb_t cy = mpihelp_lshift(np, num->d, nsize, shift);
			if (cy)
				np[wsize++] = cy;
		} else {
			MPN_COPY(dp, den->d, dsize);
			MPN_COPY(np, num->d, nsize);
		}
		mpi_size_t qsize = wsize - dsize;
		mpi_limb_t q_top = mpihelp_divrem(qp, 0, np, wsize, dp, dsize);
		if (q_top)
			qp[qsize++] = q_top;

		if (quot) {
			if (mpi_resize(quot, qsize ? qsize : 1) < 0)
				goto out;
			MPN_COPY(quot->d, qp, qsize);
			quot->nlimbs = qsize;
			mpi_normalize(quot);
			quot->sign = quot->nlimbs ? sign_quot : 0;
		}

		mpi_size_t rsize = dsize;
		if (shift)
			mpihelp_rshift(np, np, rsize, shift);
		MPN_NORMALIZE(np, rsize);
		if (mpi_resize(rem, rsize ? rsize : 1) < 0)
			goto out;
		MPN_COPY(rem->d, np, rsize);
		rem->nlimbs = rsize;
		rem->sign = rsize ? sign_rem : 0;
	}
out:
	if (small) {
		/* the remainder and quotient may be key material */
		wipe(n_buf, sizeof(n_buf));
		wipe(q_buf, sizeof(q_buf));
		wipe(d_buf, sizeof(d_buf));
	} else {
		mpi_free_limb_space(np);
		mpi_free_limb_space(dp);
		mpi_free_limb_space(qp);
	}
}

void mpi_tdiv_r(MPI rem, MPI num, MPI den)
{
	mpi_tdiv_qr(nullptr, rem, num, den);
}

void mpi_fdiv_qr(MPI quot, MPI rem, MPI dividend, MPI divisor)
{
	const int divisor_sign = divisor->sign;
	MPI tmp = nullptr;
	if (quot == divisor || rem == divisor) {
		tmp = mpi_copy(divisor);
		if (!tmp)
			return;
		divisor = tmp;
	}
	const bool differ = (divisor_sign ^ dividend->sign) != 0;
	mpi_tdiv_qr(quot, rem, dividend, divisor);
	if (differ && rem->nlimbs) {
		mpi_sub_ui(quot, quot, 1);
		mpi_add(rem, rem, divisor);
	}
	mpi_free(tmp);
}

void mpi_fdiv_q(MPI quot, MPI dividend, MPI divisor)
{
	MPI tmp = mpi_alloc(0);
	if (!tmp)
		return;
	mpi_fdiv_qr(quot, tmp, dividend, divisor);
	mpi_free(tmp);
}

void mpi_fdiv_r(MPI rem, MPI dividend, MPI divisor)
{
	const int divisor_sign = divisor->sign;
	MPI tmp = nullptr;
	if (rem == divisor) {
		tmp = mpi_copy(divisor);
		if (!tmp)
			return;
		divisor = tmp;
	}
	const bool differ = (divisor_sign ^ dividend->sign) != 0;
	mpi_tdiv_r(rem, dividend, divisor);
	if (differ && rem->nlimbs)
		mpi_add(rem, rem, divisor);
	mpi_free(tmp);
}

void mpi_mod(MPI rem, MPI dividend, MPI divisor)
{
	mpi_fdiv_r(rem, dividend, divisor);
}

/* ---- modular inverse ---- */

namespace {

/* One halving step of the binary extended Euclid: w /= 2 while keeping
 * c*x + d*y = w (d is null in the short variant, where only c*x = w mod y
 * with y odd is kept). */
void invm_halve(MPI w, MPI c, MPI d, MPI x, MPI y)
{
	mpi_rshift(w, w, 1);
	if (mpi_test_bit(c, 0) || (d && mpi_test_bit(d, 0))) {
		mpi_add(c, c, y);
		if (d)
			mpi_sub(d, d, x);
	}
	mpi_rshift(c, c, 1);
	if (d)
		mpi_rshift(d, d, 1);
}

} // namespace

/*
 * Binary extended Euclid on x = a mod n and y = n: A*x + B*y = u and
 * C*x + D*y = v throughout.  With an odd modulus the coefficients of y are
 * not needed (2 is invertible mod y); an even modulus needs them to keep
 * the halving exact.  The coefficient of x is brought into [0, n).
 */
int mpi_invm(MPI x, MPI a, MPI n)
{
	if (!mpi_cmp_ui(a, 0))
		return 0;
	if (!mpi_cmp_ui(n, 1))
		return 0;

	MPI y = mpi_copy(n), xx = mpi_alloc(0), u = mpi_alloc(0), v = mpi_alloc(0);
	MPI A = mpi_alloc_set_ui(1), B = mpi_alloc_set_ui(0), C = mpi_alloc_set_ui(0), D = mpi_alloc_set_ui(1);
	int ret = 0;
	if (!y || !xx || !u || !v || !A || !B || !C || !D)
		goto out;
	y->sign = 0;
	mpi_mod(xx, a, y);
	/* A common factor 2 (or x = 0) means there is no inverse. */
	if (!xx->nlimbs || (!mpi_test_bit(xx, 0) && !mpi_test_bit(y, 0)))
		goto out;
	{
		const bool full = !mpi_test_bit(y, 0);
		mpi_set(u, xx);
		mpi_set(v, y);
		do {
			while (u->nlimbs && !mpi_test_bit(u, 0))
				invm_halve(u, A, full ? B : nullptr, xx, y);
			while (v->nlimbs && !mpi_test_bit(v, 0))
				invm_halve(v, C, full ? D : nullptr, xx, y);
			if (mpi_cmp(u, v) >= 0) {
				mpi_sub(u, u, v);
				mpi_sub(A, A, C);
				if (full)
					mpi_sub(B, B, D);
			} else {
				mpi_sub(v, v, u);
				mpi_sub(C, C, A);
				if (full)
					mpi_sub(D, D, B);
			}
		} while (u->nlimbs);
		/* v is now gcd(x, y). */
		if (mpi_cmp_ui(v, 1))
			goto out;
	}
	mpi_mod(C, C, y);
	mpi_set(x, C);
	ret = 1;
out:
	mpi_free(y);
	mpi_free(xx);
	mpi_free(u);
	mpi_free(v);
	mpi_free(A);
	mpi_free(B);
	mpi_free(C);
	mpi_free(D);
	return ret;
}

/* ---- Barrett reduction ---- */

mpi_barrett_t mpi_barrett_init(MPI m, int copy)
{
	mpi_normalize(m);
	mpi_barrett_t ctx = (mpi_barrett_t)kzalloc(sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return nullptr;
	if (copy) {
		ctx->m = mpi_copy(m);
		ctx->m_copied = 1;
	} else {
		ctx->m = m;
	}
	ctx->k = m->nlimbs;
	MPI tmp = mpi_alloc(ctx->k + 1);
	ctx->y = mpi_alloc(ctx->k + 1);
	ctx->r1 = mpi_alloc(2 * ctx->k + 1);
	ctx->r2 = mpi_alloc(2 * ctx->k + 1);
	ctx->r3 = mpi_alloc(2 * ctx->k + 1);
	if (!ctx->m || !tmp || !ctx->y || !ctx->r1 || !ctx->r2 || !ctx->r3) {
		mpi_free(tmp);
		mpi_barrett_free(ctx);
		return nullptr;
	}
	/* y = b^(2k) / m */
	mpi_set_ui(tmp, 1);
	mpi_lshift_limbs(tmp, 2 * ctx->k);
	mpi_fdiv_q(ctx->y, tmp, ctx->m);
	mpi_free(tmp);
	return ctx;
}

void mpi_barrett_free(mpi_barrett_t ctx)
{
	if (!ctx)
		return;
	mpi_free(ctx->y);
	mpi_free(ctx->r1);
	mpi_free(ctx->r2);
	mpi_free(ctx->r3);
	if (ctx->m_copied)
		mpi_free(ctx->m);
	kfree(ctx);
}

void mpi_mod_barrett(MPI r, MPI x, mpi_barrett_t ctx)
{
	MPI m = ctx->m, y = ctx->y, r1 = ctx->r1, r2 = ctx->r2;
	const int k = ctx->k;

	mpi_normalize(x);
	if (x->nlimbs > 2 * k) {
		mpi_mod(r, x, m);
		return;
	}
	const int sign = x->sign;

	/* q3 = ((x / b^(k-1)) * y) / b^(k+1) */
	mpi_set(r2, x);
	r2->sign = 0;
	mpi_rshift_limbs(r2, k - 1);
	mpi_mul(r2, r2, y);
	mpi_rshift_limbs(r2, k + 1);

	/* r1 = x mod b^(k+1) */
	mpi_set(r1, x);
	r1->sign = 0;
	if (r1->nlimbs > k + 1) {
		r1->nlimbs = k + 1;
		mpi_normalize(r1);
	}

	/* r2 = q3 * m mod b^(k+1) */
	mpi_mul(r2, r2, m);
	if (r2->nlimbs > k + 1) {
		r2->nlimbs = k + 1;
		mpi_normalize(r2);
	}

	mpi_sub(r, r1, r2);
	if (mpi_is_neg(r)) {
		MPI tmp = ctx->r3;
		mpi_set_ui(tmp, 1);
		mpi_lshift_limbs(tmp, k + 1);
		mpi_add(r, r, tmp);
	}
	while (mpi_cmp(r, m) >= 0)
		mpi_sub(r, r, m);
	r->sign = r->nlimbs ? sign : 0;
}

void mpi_mul_barrett(MPI w, MPI u, MPI v, mpi_barrett_t ctx)
{
	mpi_mul(w, u, v);
	mpi_mod_barrett(w, w, ctx);
}

} // extern "C"
