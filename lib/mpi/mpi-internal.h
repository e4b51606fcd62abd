/* Helpers shared by the multi-precision files only: limb copies, the
 * double-limb division step and the normalisation shift. */
#pragma once

#include <vemar/mpi.h>
#include <vemar/kernel.h>
#include <vemar/string.h>

/* Empty copies happen with zero-limb values, whose limb pointer may be null. */
static inline void MPN_COPY(mpi_limb_t *d, const mpi_limb_t *s, long n)
{
	if (n > 0)
		memmove(d, s, (size_t)n * BYTES_PER_MPI_LIMB);
}
static inline void MPN_ZERO(mpi_limb_t *d, long n)
{
	if (n > 0)
		memset(d, 0, (size_t)n * BYTES_PER_MPI_LIMB);
}
#define MPN_NORMALIZE(d, n)                    \
	do {                                   \
		while ((n) > 0 && !(d)[(n) - 1]) \
			(n)--;                 \
	} while (0)

namespace mpi_detail {

/* Clear scratch limbs in a way the compiler may not drop as a dead store. */
inline void wipe(void *p, size_t len)
{
	memset(p, 0, len);
	__asm__ __volatile__("" : : "r"(p) : "memory");
}

inline unsigned clz_limb(mpi_limb_t x)
{
	return x ? (unsigned)__builtin_clzl(x) : BITS_PER_MPI_LIMB;
}

/* (n1:n0) / d for a divisor with its top bit set and n1 < d.  Built from
 * half-limb steps so that no 128-by-64 division helper is needed. */
inline mpi_limb_t udiv_qrnnd(mpi_limb_t *r, mpi_limb_t n1, mpi_limb_t n0, mpi_limb_t d)
{
	const mpi_limb_t d1 = d >> 32, d0 = d & 0xffffffffUL;
	mpi_limb_t q1 = n1 / d1, r1 = n1 - q1 * d1;
	mpi_limb_t m = q1 * d0;
	r1 = (r1 << 32) | (n0 >> 32);
	if (r1 < m) {
		q1--;
		r1 += d;
		if (r1 >= d && r1 < m) {
			q1--;
			r1 += d;
		}
	}
	r1 -= m;
	mpi_limb_t q0 = r1 / d1, r0 = r1 - q0 * d1;
	m = q0 * d0;
	r0 = (r0 << 32) | (n0 & 0xffffffffUL);
	if (r0 < m) {
		q0--;
		r0 += d;
		if (r0 >= d && r0 < m) {
			q0--;
			r0 += d;
		}
	}
	r0 -= m;
	*r = r0;
	return (q1 << 32) | q0;
}

/* Karatsuba squaring/multiplication scratch size for n limbs. */
inline mpi_size_t mul_tspace_limbs(mpi_size_t n)
{
	return 2 * n;
}

} // namespace mpi_detail
