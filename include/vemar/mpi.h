/* Multi-precision signed integers and elliptic-curve point arithmetic over
 * prime fields, for the public-key algorithms of the crypto layer.  Values
 * live behind `MPI` handles; limbs are 64-bit, least significant first. */
#pragma once

#include <vemar/types.h>
#include <vemar/compiler.h>

typedef unsigned long mpi_limb_t;
typedef mpi_limb_t *mpi_ptr_t;
typedef int mpi_size_t;

struct scatterlist;

#define BYTES_PER_MPI_LIMB 8
#define BITS_PER_MPI_LIMB 64
static_assert(sizeof(mpi_limb_t) == BYTES_PER_MPI_LIMB);

/* Largest value the byte and buffer readers accept. */
#define MAX_EXTERN_MPI_BITS 16384
/* Longest hexadecimal text mpi_fromstr accepts. */
#define MAX_EXTERN_SCAN_BYTES (16 * 1024 * 1024)

/* Limb count below which multiplication stays schoolbook. */
#define KARATSUBA_THRESHOLD 16

/* Flag bits of an integer. */
#define MPI_FLAG_OPAQUE 1U
#define MPI_FLAG_SECURE 2U
#define MPI_FLAG_SENSITIVE 4U
#define MPI_FLAG_CONST 16U

struct mpi_int {
	int alloced; /* limbs allocated */
	int nlimbs;  /* limbs in use; 0 is the value 0 */
	int nbits;   /* set only by some readers */
	int sign;    /* non-zero: negative */
	unsigned flags;
	mpi_limb_t *d;
};
typedef struct mpi_int *MPI;

/* Selectors of the shared constants. */
enum gcry_mpi_constants {
	MPI_C_ZERO,
	MPI_C_ONE,
	MPI_C_TWO,
	MPI_C_THREE,
	MPI_C_FOUR,
	MPI_C_EIGHT,
};
#define MPI_NUMBER_OF_CONSTANTS 6

/* Output formats of mpi_print. */
enum gcry_mpi_format : int {
	GCRYMPI_FMT_NONE = 0,
	GCRYMPI_FMT_STD = 1,
	GCRYMPI_FMT_PGP = 2,
	GCRYMPI_FMT_SSH = 3,
	GCRYMPI_FMT_HEX = 4,
	GCRYMPI_FMT_USG = 5,
};

struct mpi_barrett_ctx {
	MPI m;
	int m_copied;
	int k;
	MPI y;
	MPI r1;
	MPI r2;
	MPI r3; /* scratch for the quotient estimate */
};
typedef struct mpi_barrett_ctx *mpi_barrett_t;

/* Chain of scratch buffers for multiplying operands of unequal size. */
struct karatsuba_ctx {
	struct karatsuba_ctx *next;
	mpi_ptr_t tspace;
	mpi_size_t tspace_size;
	mpi_ptr_t tp;
	mpi_size_t tp_size;
};

struct mpi_point {
	MPI x;
	MPI y;
	MPI z;
};
typedef struct mpi_point *MPI_POINT;

enum gcry_mpi_ec_models {
	MPI_EC_WEIERSTRASS = 0,
	MPI_EC_MONTGOMERY = 1,
	MPI_EC_EDWARDS = 2,
};

enum ecc_dialects {
	ECC_DIALECT_STANDARD = 0,
	ECC_DIALECT_ED25519 = 1,
};

#define MPI_EC_SCRATCH 12

struct mpi_ec_context {
	enum gcry_mpi_ec_models model;
	enum ecc_dialects dialect;
	int flags;
	unsigned int nbits; /* field size in bits */

	MPI p;
	MPI a;
	MPI b;
	struct mpi_point *G;
	MPI n;
	unsigned int h;

	MPI d;
	struct mpi_point *Q;

	struct {
		struct {
			unsigned int a_is_pminus3 : 1;
			unsigned int two_inv_p : 1;
		} valid;
		int a_is_pminus3;
		MPI two_inv_p;
		mpi_barrett_t p_barrett;
		MPI scratch[MPI_EC_SCRATCH];
	} t;

	/* Points of small order on a Montgomery curve (null-terminated). */
	const char *const *bad_points;

	/* Field operations, each result reduced mod p. */
	void (*addm)(MPI w, MPI u, MPI v, struct mpi_ec_context *ctx);
	void (*subm)(MPI w, MPI u, MPI v, struct mpi_ec_context *ctx);
	void (*mulm)(MPI w, MPI u, MPI v, struct mpi_ec_context *ctx);
	void (*mul2)(MPI w, MPI u, struct mpi_ec_context *ctx);
	void (*pow2)(MPI w, const MPI b, struct mpi_ec_context *ctx);
};

__BEGIN_DECLS

/* Allocation and copying */
mpi_ptr_t mpi_alloc_limb_space(unsigned nlimbs);
void mpi_free_limb_space(mpi_ptr_t a);
void mpi_assign_limb_space(MPI a, mpi_ptr_t ap, unsigned nlimbs);
MPI mpi_alloc(unsigned nlimbs);
MPI mpi_alloc_like(MPI a);
MPI mpi_alloc_set_ui(unsigned long u);
void mpi_free(MPI a);
int mpi_resize(MPI a, unsigned nlimbs);
MPI mpi_set(MPI w, MPI u);
MPI mpi_set_ui(MPI w, unsigned long u);
MPI mpi_copy(MPI a);
void mpi_snatch(MPI w, MPI u);
void mpi_clear(MPI a);
void mpi_swap_cond(MPI a, MPI b, unsigned long swap);
void mpi_normalize(MPI a);
/* Creates the shared constants (run as a level-2 initcall). */
int mpi_init(void);
MPI mpi_const(enum gcry_mpi_constants no);

/* Bits */
unsigned mpi_get_nbits(MPI a);
int mpi_test_bit(MPI a, unsigned int n);
void mpi_set_bit(MPI a, unsigned int n);
void mpi_set_highbit(MPI a, unsigned int n);
void mpi_clear_highbit(MPI a, unsigned int n);
void mpi_clear_bit(MPI a, unsigned int n);
void mpi_rshift_limbs(MPI a, unsigned int count);
void mpi_lshift_limbs(MPI a, unsigned int count);
void mpi_rshift(MPI x, MPI a, unsigned int n);
void mpi_lshift(MPI x, MPI a, unsigned int n);

/* Comparison */
int mpi_cmp(MPI u, MPI v);
int mpi_cmpabs(MPI u, MPI v);
int mpi_cmp_ui(MPI u, unsigned long v);

/* Arithmetic */
void mpi_add(MPI w, MPI u, MPI v);
void mpi_add_ui(MPI w, MPI u, unsigned long v);
void mpi_sub(MPI w, MPI u, MPI v);
void mpi_sub_ui(MPI w, MPI u, unsigned long v);
void mpi_mul(MPI w, MPI u, MPI v);
void mpi_addm(MPI w, MPI u, MPI v, MPI m);
void mpi_subm(MPI w, MPI u, MPI v, MPI m);
void mpi_mulm(MPI w, MPI u, MPI v, MPI m);
void mpi_tdiv_r(MPI rem, MPI num, MPI den);
void mpi_tdiv_qr(MPI quot, MPI rem, MPI num, MPI den);
void mpi_fdiv_r(MPI rem, MPI dividend, MPI divisor);
void mpi_fdiv_q(MPI quot, MPI dividend, MPI divisor);
void mpi_fdiv_qr(MPI quot, MPI rem, MPI dividend, MPI divisor);
void mpi_mod(MPI rem, MPI dividend, MPI divisor);
int mpi_invm(MPI x, MPI a, MPI n);
int mpi_powm(MPI res, MPI base, MPI exp, MPI mod);
mpi_barrett_t mpi_barrett_init(MPI m, int copy);
void mpi_barrett_free(mpi_barrett_t ctx);
void mpi_mod_barrett(MPI r, MPI x, mpi_barrett_t ctx);
void mpi_mul_barrett(MPI w, MPI u, MPI v, mpi_barrett_t ctx);

/* Conversion */
MPI mpi_read_raw_data(const void *xbuffer, size_t nbytes);
MPI mpi_read_from_buffer(const void *xbuffer, unsigned *ret_nread);
int mpi_read_buffer(MPI a, uint8_t *buf, unsigned buf_len, unsigned *nbytes, int *sign);
void *mpi_get_buffer(MPI a, unsigned *nbytes, int *sign);
int mpi_write_to_sgl(MPI a, struct scatterlist *sgl, unsigned nbytes, int *sign);
MPI mpi_read_raw_from_sgl(struct scatterlist *sgl, unsigned int nbytes);
int mpi_fromstr(MPI val, const char *str);
MPI mpi_scanval(const char *string);
int mpi_print(enum gcry_mpi_format format, unsigned char *buffer, size_t buflen, size_t *nwritten, MPI a);

/* Elliptic curves */
void mpi_ec_init(struct mpi_ec_context *ctx, enum gcry_mpi_ec_models model, enum ecc_dialects dialect,
		 int flags, MPI p, MPI a, MPI b);
void mpi_ec_deinit(struct mpi_ec_context *ctx);
MPI_POINT mpi_point_new(unsigned int nbits);
void mpi_point_release(MPI_POINT p);
void mpi_point_init(MPI_POINT p);
void mpi_point_free_parts(MPI_POINT p);
int mpi_ec_get_affine(MPI x, MPI y, MPI_POINT point, struct mpi_ec_context *ctx);
void mpi_ec_dup_point(MPI_POINT result, MPI_POINT point, struct mpi_ec_context *ctx);
void mpi_ec_add_points(MPI_POINT result, MPI_POINT p1, MPI_POINT p2, struct mpi_ec_context *ctx);
void mpi_ec_mul_point(MPI_POINT result, MPI scalar, MPI_POINT point, struct mpi_ec_context *ctx);
int mpi_ec_curve_point(MPI_POINT point, struct mpi_ec_context *ctx);

/* Limb-level routines; sizes are limb counts, results are carries/borrows. */
mpi_limb_t mpihelp_add_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2);
mpi_limb_t mpihelp_add_n(mpi_ptr_t res, mpi_ptr_t s1, mpi_ptr_t s2, mpi_size_t size);
mpi_limb_t mpihelp_add(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_ptr_t s2, mpi_size_t s2_size);
mpi_limb_t mpihelp_sub_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2);
mpi_limb_t mpihelp_sub_n(mpi_ptr_t res, mpi_ptr_t s1, mpi_ptr_t s2, mpi_size_t size);
mpi_limb_t mpihelp_sub(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_ptr_t s2, mpi_size_t s2_size);
mpi_limb_t mpihelp_lshift(mpi_ptr_t wp, mpi_ptr_t up, mpi_size_t usize, unsigned cnt);
mpi_limb_t mpihelp_rshift(mpi_ptr_t wp, mpi_ptr_t up, mpi_size_t usize, unsigned cnt);
mpi_limb_t mpihelp_mul_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2);
mpi_limb_t mpihelp_addmul_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2);
mpi_limb_t mpihelp_submul_1(mpi_ptr_t res, mpi_ptr_t s1, mpi_size_t s1_size, mpi_limb_t s2);
int mpihelp_mul(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t usize, mpi_ptr_t vp, mpi_size_t vsize,
		mpi_limb_t *_result);
void mpih_sqr_n_basecase(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t size);
void mpih_sqr_n(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t size, mpi_ptr_t tspace);
void mpihelp_mul_n(mpi_ptr_t prodp, mpi_ptr_t up, mpi_ptr_t vp, mpi_size_t size, mpi_ptr_t tspace);
int mpihelp_mul_karatsuba_case(mpi_ptr_t prodp, mpi_ptr_t up, mpi_size_t usize, mpi_ptr_t vp,
			       mpi_size_t vsize, struct karatsuba_ctx *ctx);
void mpihelp_release_karatsuba_ctx(struct karatsuba_ctx *ctx);
mpi_limb_t mpihelp_divrem(mpi_ptr_t qp, mpi_size_t qextra_limbs, mpi_ptr_t np, mpi_size_t nsize,
			  mpi_ptr_t dp, mpi_size_t dsize);
mpi_limb_t mpihelp_divmod_1(mpi_ptr_t quot_ptr, mpi_ptr_t dividend_ptr, mpi_size_t dividend_size,
			    mpi_limb_t divisor_limb);
mpi_limb_t mpihelp_mod_1(mpi_ptr_t dividend_ptr, mpi_size_t dividend_size, mpi_limb_t divisor_limb);
int mpihelp_cmp(mpi_ptr_t op1_ptr, mpi_ptr_t op2_ptr, mpi_size_t size);

__END_DECLS

static inline int mpi_is_neg(MPI a)
{
	return a->sign && a->nlimbs;
}
