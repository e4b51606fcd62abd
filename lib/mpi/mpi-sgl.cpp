/* Integers to and from scatter lists: the crypto layer's requests carry
 * their operands as scatter lists of big-endian bytes. */
#include "mpi-internal.h"
#include <vemar/errno.h>
#include <vemar/printk.h>
#include <vemar/scatterlist.h>
#include <vemar/slab.h>

namespace {

/* Byte-at-a-time access to a scatter list through a mapping cursor. */
struct sg_byte_stream {
	struct sg_map_cursor miter;
	uint8_t *p = nullptr;
	size_t left = 0;

	sg_byte_stream(struct scatterlist *sgl, int nents, unsigned int dir)
	{
		sg_miter_start(&miter, sgl, (unsigned int)nents, SG_MITER_ATOMIC | dir);
	}
	~sg_byte_stream() { sg_miter_stop(&miter); }
	bool refill()
	{
		while (!left) {
			if (!sg_miter_next(&miter))
				return false;
			p = (uint8_t *)miter.addr;
			left = miter.length;
		}
		return true;
	}
	bool put(uint8_t b)
	{
		if (!refill())
			return false;
		*p++ = b;
		left--;
		return true;
	}
	bool get(uint8_t *b)
	{
		if (!refill())
			return false;
		*b = *p++;
		left--;
		return true;
	}
};

} // namespace

extern "C" {

/* The value, big-endian and right-aligned in nbytes of the list: leading
 * zero bytes first, then every used limb whole. */
int mpi_write_to_sgl(MPI a, struct scatterlist *sgl, unsigned nbytes, int *sign)
{
	const unsigned n = (unsigned)a->nlimbs * BYTES_PER_MPI_LIMB;
	if (sign)
		*sign = a->sign;
	if (nbytes < n)
		return -EOVERFLOW;
	const int nents = sg_nents_for_len(sgl, nbytes);
	if (nents < 0)
		return -EINVAL;

	sg_byte_stream out(sgl, nents, SG_MITER_TO_SG);
	for (unsigned i = 0; i < nbytes - n; i++)
		if (!out.put(0))
			return -EINVAL;
	for (int i = a->nlimbs - 1; i >= 0; i--) {
		const mpi_limb_t alimb = a->d[i];
		for (int b = BYTES_PER_MPI_LIMB - 1; b >= 0; b--)
			if (!out.put((uint8_t)(alimb >> (8 * b))))
				return -EINVAL;
	}
	return 0;
}

MPI mpi_read_raw_from_sgl(struct scatterlist *sgl, unsigned int nbytes)
{
	const int ents = sg_nents_for_len(sgl, nbytes);
	if (ents < 0)
		return nullptr;

	sg_byte_stream in(sgl, ents, SG_MITER_FROM_SG);
	uint8_t first = 0;
	unsigned len = nbytes;
	/* skip leading zero bytes */
	while (len) {
		if (!in.get(&first))
			return nullptr;
		if (first)
			break;
		len--;
	}
	if (!len)
		return mpi_alloc(0);

	unsigned nbits = len * 8;
	if (nbits > MAX_EXTERN_MPI_BITS) {
		pr_info("MPI: mpi too large (%u bits)\n", nbits);
		return nullptr;
	}
	nbits -= __builtin_clz(first) - (32 - 8);

	const unsigned nlimbs = DIV_ROUND_UP(len, BYTES_PER_MPI_LIMB);
	MPI val = mpi_alloc(nlimbs);
	if (!val)
		return nullptr;
	val->nbits = (int)nbits;
	val->nlimbs = (int)nlimbs;

	bool have_first = true;
	for (int limb = (int)nlimbs - 1; limb >= 0; limb--) {
		unsigned take = (limb == (int)nlimbs - 1 && len % BYTES_PER_MPI_LIMB) ? len % BYTES_PER_MPI_LIMB
										  : BYTES_PER_MPI_LIMB;
		mpi_limb_t a = 0;
		for (unsigned j = 0; j < take; j++) {
			uint8_t b;
			if (have_first) {
				b = first;
				have_first = false;
			} else if (!in.get(&b)) {
				mpi_free(val);
				return nullptr;
			}
			a = (a << 8) | b;
		}
		val->d[limb] = a;
	}
	return val;
}

} // extern "C"
